#pragma once
// Placing a map file's saved traffic and transport lines on a new simulation.
#include "core/bytes.h"

#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;

namespace sim {
// Fills the transport and traffic of a freshly built state from the map file's bytes.
void loadTransport(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file);
// The saved sections are not read yet: after registering the stops, loadTransport only calls
// this when a test installed it.
extern std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)> loadTransportOverride;
} // namespace sim

} // namespace vesk::engine
