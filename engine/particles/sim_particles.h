#pragma once
// The simulation's particles: vehicles, trees, items, fires and boat wakes of a running map.
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// The simulation's live particle systems, made by simParticlesTick on first use.
struct SimParticles {};

// Once per frame. Not built yet: the call is recorded (sim_calls.h).
void simParticlesTick(script::VM& vm, GridObj* grid, SimState& state, float dt);

} // namespace vesk::engine
