#pragma once
// Air traffic: airplanes on run-time lane nodes, helicopter flights of air lines.
#include "engine/sim/sim_state.h"

#include <vector>

namespace vesk::engine::sim {

// One sub-step of air traffic. Not built yet: the call is recorded (sim_calls.h).
void stepAircraft(script::VM& vm, SimState& state);
// The aircraft's flight is over: stuck more than 60 s, or within 5 track nodes of its end, slower
// than 0.1 and either higher than 20 or stuck more than 6 s.
bool aircraftDone(const SimState& state, const Mover& mover);
// The lane nodes of a flight from `from` to `to` (nothing when either is negative). Until the
// flights get run-time nodes of their own, the route the lane search finds.
void helicopterLeg(SimState& state, int from, int to, std::vector<int>& out);

} // namespace vesk::engine::sim
