#pragma once
// The simulation's frame (tickSimulation, declared in simulation.h) and the per-frame step of the
// movers' animated parts.
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// Advances rotors, wheels and bogies of the placed movers by dt; a frame time that is not finite
// changes nothing.
void stepAnimatedParts(SimState& state, float dt);

} // namespace vesk::engine
