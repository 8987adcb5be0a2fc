// What picking reads of the simulation beyond the pedestrians: the vehicles' pick views (the stop
// controllers of map items come from the line queries).
#include "engine/sim/sim_state.h"
#include "engine/tools/neighbours.h"

namespace vesk::engine {

std::function<void(GridObj*, const std::function<void(const SimVehicleView&)>&, const SimPickCull*)>
    forEachSimVehicleOverride;

void forEachSimVehicle(GridObj* grid, const std::function<void(const SimVehicleView&)>& fn, const SimPickCull* cull) {
    if (forEachSimVehicleOverride) forEachSimVehicleOverride(grid, fn, cull);
}

} // namespace vesk::engine
