#pragma once
// Jam detection and relief of line vehicles, the jam clock and its summary. Not built yet: the
// steps are recorded (sim_calls.h) and answer that they handled nothing.
#include "engine/sim/sim_state.h"

namespace vesk::engine::sim {

// True when the jam relief handled the vehicle this sub-step; stepVehicle then does nothing more.
bool stepJamRelief(script::VM& vm, SimState& state, LineState& line, int vehicle, float dt);
// The jam clock of simulated time, its summary every 600 s and the VESK_TEST_JAM hook; once per
// non-paused frame before the sub-steps.
void stepJamTest(script::VM& vm, SimState& state, float dt);
// The stop where a vehicle taken off by the jam relief comes back; -1 for none.
int jamRespawnStop(SimState& state, VehicleState& vehicle, LineState& line, float dt);
// After the vehicle was placed again: clears its jam-relief state.
void jamRespawned(script::VM& vm, SimState& state, VehicleState& vehicle, int index);

} // namespace vesk::engine::sim
