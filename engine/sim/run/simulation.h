#pragma once
// The simulation of a grid: built when a map is installed, stepped by the grid's tick.
#include "core/bytes.h"
#include "engine/map/neighbours.h"

#include <functional>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// loadSimulation and tickSimulation: declared with the map model that calls them (engine/map/neighbours.h).

class GridObj;
struct SimState;

} // namespace vesk::engine
