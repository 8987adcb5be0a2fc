/*
 * Hands door building to an installed override, records each door step without touching the state,
 * and lends out the simulation's door times.
 */
#include "engine/sim/doors.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/sim_calls.h"
#include "engine/sim/sim_state.h"

namespace vesk::engine {

namespace sim {

std::function<void(script::VM&, GridObj*, SimState&)> buildDoorsOverride;

void buildDoors(script::VM& vm, GridObj* grid, SimState& state) {
    if (buildDoorsOverride) buildDoorsOverride(vm, grid, state);
}

void stepDoors(SimState&, float dt) { recordSimCall("stepDoors", dt); }

} // namespace sim

// The pointer leads into the live state, so it must not outlive that state.
const std::unordered_map<std::uint32_t, float>* simDoorTimes(GridObj* grid) {
    SimState* state = sim::simOf(grid);
    if (!state || !grid->data || grid->data->cells() == 0) return nullptr;
    return &state->doorTimes;
}

} // namespace vesk::engine
