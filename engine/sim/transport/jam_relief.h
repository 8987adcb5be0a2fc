#pragma once
// Jam detection and relief of line vehicles: a bus, tram or metro train that has stood 120 s with
// free road ahead is jammed; the relief keeps the node in front of it free, turns round or sends
// off one road vehicle every 3 s, and after 30 s takes the vehicle off the map to come back two
// stops on. Metro lines (and every line under VESK_NO_JAM_RELIEF) are only watched. Also the
// jam clock, its summary every 600 s, and the VESK_TEST_JAM test. Main thread only.
#include "engine/sim/state.h"

#include <string>
#include <vector>

namespace vesk::engine::sim {

// True when the keep mark names another mover that is on the map, is a line vehicle and whose
// vehicle is in relief; canEnter refuses such a node.
bool keptFor(const SimState& state, const NodeRt& rt, int mover);

// Process-wide jam counts (not per grid), never reset.
struct JamStats {
    float clock = 0;  // simulated seconds, advanced by stepJamTest
    int detected = 0, resolved = 0, turned = 0, sentOff = 0, respawned = 0, endedByThemselves = 0;
};
JamStats& jamStats();

// One mover of a jam survey: side 0 lies ahead in the chain of blockers, side 1 was reached
// through what blocks or is blocked by the chain.
struct JamMember {
    int mover = -1;
    int side = 0;
    int hops = 0;      // from the surveyed mover
    float distSq = 0;  // to it, in the ground plane
};

struct JamSurvey {
    std::vector<JamMember> members;  // by side, hops, then distance
    std::vector<int> inItsWay;       // what blocks the surveyed mover itself
    int lineVehicles = 0, roadVehicles = 0, toClear = 0;
};

// The movers within 60 units that block the surveyed one or each other, nearest in the chain
// first. Visits every mover once; run at a detection and once per 3 s of each relief.
JamSurvey surveyJam(SimState& state, int mover);

// One sub-step of watching and relieving a line vehicle whose mover is on the map; true when the
// caller must not move it this sub-step (it was taken off the map).
bool stepJamRelief(script::VM& vm, SimState& state, LineState& line, int vehicle, float dt);
// The jam clock of simulated time, its summary every 600 s and the VESK_TEST_JAM hook; once per
// non-paused frame before the sub-steps, with the whole scaled step.
void stepJamTest(script::VM& vm, SimState& state, float dt);
// The stop where a vehicle taken off by the relief comes back; -1 for any usable stop.
int jamRespawnStop(SimState& state, VehicleState& vehicle, LineState& line, float dt);
// After the vehicle was placed again: clears its jam state; after a removal logs it and fires
// "onVeskJamMoved" with the head point.
void jamRespawned(script::VM& vm, SimState& state, VehicleState& vehicle, int index);

// Asks the vehicle drawing for `count` screenshots labelled `label`, only while the jam test runs.
void requestShots(SimState& state, const std::string& label, int count);

} // namespace vesk::engine::sim
