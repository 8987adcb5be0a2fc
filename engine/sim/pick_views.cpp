// What picking reads of the simulation beyond the pedestrians: the vehicles' pick views and the
// stop controllers of map items.
#include "engine/sim/sim_state.h"
#include "engine/tools/neighbours.h"

namespace vesk::engine {

std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;

void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull) {
    if (forEachSimVehicleOverride) forEachSimVehicleOverride(grid, fn, cull);
}

script::Object* simStopController(GridObj* grid, int item) {
    SimState* state = sim::simOf(grid);
    if (!state || item < 0) return nullptr;
    const auto found = state->stopByItem.find(static_cast<std::uint32_t>(item));
    if (found == state->stopByItem.end() || found->second < 0 ||
        static_cast<std::size_t>(found->second) >= state->stopObjects.size())
        return nullptr;
    return state->stopObjects[static_cast<std::size_t>(found->second)].get();
}

} // namespace vesk::engine
