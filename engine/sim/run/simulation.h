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

class GridObj;
struct SimState;

// Builds a new simulation for the grid's current map from the file's simulation sections (when
// present) and stores it in the grid, replacing the old one. The grid runs it after each installed
// map (GridHooks::mapInstalled, installed by installEngineHooks).
void loadSimulation(script::VM& vm, GridObj* grid, const Bytes& file);
// One simulation frame of the grid; nothing when it has no simulation. The grid's frame
// (GridHooks::frame, frame.cpp).
void tickSimulation(script::VM& vm, GridObj* grid, float dt);

} // namespace vesk::engine
