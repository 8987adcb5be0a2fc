#pragma once
// The building pass of the simulation: building fires and markers with their effects.
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// The building-fire state of one simulation, made by the building pass on first use.
struct SimFires {};

namespace sim {
// Once per frame. Not built yet: the call is recorded (sim_calls.h).
void stepBuildingPass(script::VM& vm, GridObj* grid, SimState& state, float dt);
} // namespace sim

} // namespace vesk::engine
