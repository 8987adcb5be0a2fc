#pragma once
// Snowplows and the road speed factors under snow.
#include "engine/sim/sim_state.h"

namespace vesk::engine {

// Once per frame: moves the snowplows and sets roadSpeed and roadSpeedCleared. Not built yet: the
// call is recorded (sim_calls.h).
void stepSnowplows(script::VM& vm, GridObj* grid, SimState& state, float dt);

} // namespace vesk::engine
