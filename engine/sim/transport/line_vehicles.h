#pragma once
// The vehicles of the transport lines: each drives a mover over its line's legs, leg by leg, halts
// at every platform with a dwell that keeps the vehicles spaced by the line's interval, opens and
// closes its doors, reverses where the line runs back, breaks down and is repaired, and reports
// jams. Events on the vehicle object: "onSpawn", "onUnspawn", "onBroken", "onFixed", "onJammed".
//
// Main thread only; an event's script may change the state, so callers hold indices, not
// references, across these calls.
#include "engine/sim/state.h"

namespace vesk::engine::sim {

// Line-type masks hold one bit per type (type mod 32); -1 accepts every type.
inline bool lineTypeInMask(std::int32_t mask, std::int32_t type) {
    return ((static_cast<std::uint32_t>(mask) >> (static_cast<std::uint32_t>(type) & 31u)) & 1u) != 0;
}
inline bool lineTypeInMask(std::int32_t mask, LineType type) { return (static_cast<std::uint32_t>(mask) & lineTypeBit(type)) != 0; }
// A line runs unless its object's member "active" is present and false; a line without an
// object does not run.
bool lineActive(script::VM& vm, const LineState& line);
// The same through a hint for the member (MemberHint), for a reader that asks every line on each call.
bool lineActive(script::VM& vm, const LineState& line, MemberHint& hint);
// One sub-step of a line: stop timers, the interval and, with two stops or more, its vehicles.
void stepLine(script::VM& vm, SimState& state, LineState& line, float dt);
// One sub-step of line vehicle `vehicle`.
void stepVehicle(script::VM& vm, SimState& state, LineState& line, int vehicle, float dt);
// Makes the next vehicle of `line` (number `lineIndex`, the vehicle's index being the state's
// vehicle count) from `v`, which brings what the caller knows of it (units, capacity,
// attractiveness, saved counters): no previous, next or respawn stop, its doors shut, its object
// of class `cls` under the line's object (linked to `owner` when given) with "line" and
// "condition" 1, and a mover of its own marked as a line vehicle. Appends it to the state's and
// the line's vehicles and returns its index. Places nothing: spawnLineVehicle does.
std::int32_t addLineVehicle(script::VM& vm, SimState& state, LineState& line, std::int32_t lineIndex,
                            const script::ClassInfo* cls, const std::shared_ptr<SimState>& owner, VehicleState v);
// Places the vehicle's mover at the start of the leg of `stop`; false when the line has no stops,
// that leg is unreachable or the vehicle has no mover.
bool spawnLineVehicle(SimState& state, VehicleState& vehicle, LineState& line, int stop);
// Appends the leg of `stop` to the mover's track and sets its limit.
void appendLeg(SimState& state, VehicleState& vehicle, const LineState& line, int stop);
// Runs the track on past the next platform, so that the consist halts with its middle there (or
// straight on, so that it can reverse onto the next leg).
void appendHalfLength(SimState& state, VehicleState& vehicle, const LineState& line, int stop);
// Reverses the consist at the platform where the leg of `stop` starts; false when no lane runs
// back under it.
bool reverseConsist(SimState& state, VehicleState& vehicle, LineState& line, int stop);
// The door animation position at time t of a halt of `dwell` seconds; -1 for doors at rest.
float doorPhaseAt(const SimState& state, const VehicleState& vehicle, float t, float dwell);

} // namespace vesk::engine::sim
