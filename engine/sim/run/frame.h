#pragma once
// The simulation's frame (tickSimulation, declared in simulation.h) and the per-frame step of the
// movers' animated parts.
#include "engine/sim/state.h"

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// A frame that is not paused, with the frame time already scaled by the time speed: the test
// hooks (with a grid), the jam clock, the sub-steps, the once-per-frame steps and the statistics.
// tickSimulation calls it; benchmarks call it on a state of their own (grid may be null).
void runSimulationFrame(script::VM& vm, GridObj* grid, SimState& state, float scaled);

// Advances rotors, wheels and bogies of the placed movers by dt; a frame time that is not finite
// changes nothing.
void stepAnimatedParts(SimState& state, float dt);

} // namespace vesk::engine
