#pragma once
// Background traffic: road trips from a road start to a road end, trains across the railway,
// boats on the water lanes and parked cars, kept near targets set by the traffic density and the
// map's lanes; the free-running movers' sub-step; and the two operations every track relies on,
// appending a node and taking a mover off the lanes.
//
// Spawns fail silently (no source, a taken start, no path, no model) and are retried next sub-step.
#include "engine/sim/state.h"

#include <vector>

namespace vesk::engine::sim {

// Appends a lane node to the track; it starts where the previous node ends.
void appendTrackNode(Track& track, const SimState& state, int node);
// Takes a placed mover off the lanes: "onCrashEnd" for a crashed one, its nodes released, its
// counters and controller dropped; a line vehicle keeps its slot. Nothing for an unplaced mover.
void despawn(script::VM& vm, SimState& state, int m);
// One entry of a non-empty source list, chosen by one draw.
template <typename List>
int pickSource(SimState& state, const List& list) {
    return static_cast<int>(list[static_cast<std::size_t>(rnd(state)) % list.size()]);
}
// A script array member of the vehicles object (`hold` keeps it alive); null when absent or no array.
const script::ArrayObj* vehiclesArray(script::VM& vm, SimState& state, const char16_t* name, script::Value& hold);
// A new placed mover on [start] + path; its index.
int spawnTraffic(script::VM& vm, SimState& state, const std::vector<Unit>& consist, int start,
                 const std::vector<int>& path, bool train);
// The units of a script array of template names ("!name": reversed); names without a model are left out.
std::vector<Unit> consistOf(script::VM& vm, SimState& state, const script::Value& array);
// A parked mover in the middle of the node; -1 when the node is taken.
int parkCar(script::VM& vm, SimState& state, const std::vector<Unit>& consist, int node);
// One background road trip; its mover, -1 when none was made.
int spawnRoadTrip(script::VM& vm, SimState& state);
// At most one train, at most one boat.
void spawnTrain(script::VM& vm, SimState& state);
void spawnBoat(script::VM& vm, SimState& state);
// The mover's vehicle controller object, when its lead model has a display name.
void attachController(script::VM& vm, SimState& state, int m);
// One sub-step of background traffic: moves and retires free movers, then tops up the numbers.
void stepTraffic(script::VM& vm, SimState& state, float dt);

} // namespace vesk::engine::sim
