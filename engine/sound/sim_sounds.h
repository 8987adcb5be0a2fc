#pragma once
// The simulation's sounds: vehicle voices, door bells and ambient item loops of a running map.
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// The simulation's sound voices, made by simSoundsTick on first use.
struct SimSounds {};

// Once per frame (with 0 in a paused frame). Not built yet: the call is recorded (sim_calls.h).
void simSoundsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);
// Plays a line vehicle's sound. Not built yet: the call is recorded with the event as its step.
void simSoundVehicleEvent(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event);

} // namespace vesk::engine
