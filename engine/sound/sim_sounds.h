#pragma once
// The simulation's sounds: vehicle voices, door bells and ambient item loops of a running map.
#include "engine/sim/neighbours.h"
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// The simulation's sound voices, made by simSoundsTick on first use.
struct SimSounds {};

} // namespace vesk::engine
