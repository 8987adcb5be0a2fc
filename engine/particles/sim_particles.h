#pragma once
// The simulation's particles: vehicles, trees, items, fires and boat wakes of a running map.
#include "engine/sim/neighbours.h"
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// The simulation's live particle systems, made by simParticlesTick on first use.
struct SimParticles {};

} // namespace vesk::engine
