#include "engine/sim/transport_load.h"

namespace vesk::engine::sim {

std::function<void(script::VM&, GridObj*, SimState&, const Bytes&)> loadTransportOverride;

void loadTransport(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file) {
    if (loadTransportOverride) loadTransportOverride(vm, grid, state, file);
}

} // namespace vesk::engine::sim
