#pragma once
// The shared mechanics of everything that drives on lanes: a mover may only drive on lane nodes
// it holds, and a node has at most one holder (NodeRt::owner). A mover claims nodes ahead of its
// lead unit, never stops inside a junction (flag 0x10), queues as the one waiter of a node held
// by another, and gives back the nodes its last unit has passed.
//
// All functions take the state and a mover number m (an index into SimState::movers) that must
// be valid; main thread only.
#include "engine/sim/state.h"

#include <cstdint>
#include <vector>

namespace vesk::engine::sim {

// Refusals because a crossing was held, where the node or the crossing is a tram lane on a
// railway track. Process-wide, never reset.
extern std::uint64_t g_railShareWaits;

// Lengths of all units but the lead; 0 for fewer than two.
float trailLength(const SimState& state, const Mover& mover);
// The larger of the lead model's "length" (1 without one) and, with `byLength`, the consist's
// length in nodes of 6 units.
int lengthNodesOf(const SimState& state, const std::vector<Unit>& units, bool byLength);
// Brings SimState::laneDrive up to the graph: all of it for a new graph version, else the nodes
// appended since.
void refreshLaneDrive(SimState& state);
// `limit` when set and on the track, else the last track index (-1 for an empty track).
int lastUsable(const Mover& mover);
// The track's node and start at an index, read where the step keeps copies of them.
int trackNode(const Mover& mover, int index);
float trackStart(const Mover& mover, int index);
// The node or one of its crossings is marked.
bool isMarked(const SimState& state, int node);
// May m take the node now.
bool canEnter(SimState& state, int node, int m, bool priority);
// m gives the node up as owner or waiter; a waiter takes it over at once.
void releaseNode(SimState& state, int m, int node);
// Extends m's claims along its track.
void claimAhead(SimState& state, int m);
// Gives up everything m holds or waits for.
void releaseAll(SimState& state, int m);
// Claims the free nodes under m's whole consist (the track must not be empty).
void claimBody(SimState& state, int m);
float nodeCap(const LaneDrive& node, const UnitModel& model);
float nodeCap(const LaneNode& node, const UnitModel& model);
// The speed the mover aims for: the node caps ahead and stopping at the end of its claims.
float targetSpeed(const SimState& state, const Mover& mover, const UnitModel& model);
// Drops passed track entries once 34 have gathered, keeping two.
void trimTrack(Mover& mover);
// Distance from the lead unit's front (plus 1) to the end of the last usable node.
float freeAhead(const SimState& state, const Mover& mover);
void startCrash(SimState& state, int m, float dt);
// A crash of m at a node: m, the node's owner and the owners of its crossings crash.
void crash(SimState& state, int m, int node, float dt);
// The script object that stands for the mover, made on demand for traffic; null without one.
script::Object* vehicleController(script::VM& vm, SimState& state, int m);
// Snow slow-down on roads, 0.3 .. 1.
float roadWeatherFactor(const SimState& state, const Mover& mover);
// One step: claim, pick a speed, drive, release what lies behind. Movers whose lead unit has no
// model do not move.
void moveMover(SimState& state, int m, float dt);
// Cache hints for a loop that steps the movers in index order, called once per index i before
// mover i steps (the loads of moveMover wait on memory once the movers and the lanes they hold
// outgrow the cache). It works in stages on movers 12, 8, 4 and 2 places ahead: their consists
// and track entries, then the lane nodes they hold, then the list of the claim front's crossings
// and those crossings. A hint only: it reads what the step reads and changes nothing.
void prefetchMoversAhead(const SimState& state, std::size_t i);
// A fresh mover slot with the defaults (a freed one when there is one).
int newMover(SimState& state);

} // namespace vesk::engine::sim
