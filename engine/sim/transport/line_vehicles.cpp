// Line vehicles: spawning on a leg, the legs appended one after another, halts, reversals and
// breakdowns.
#include "engine/sim/transport/line_vehicles.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/side_systems.h"
#include "engine/sim/transport/aircraft.h"
#include "engine/sim/transport/jam_relief.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/traffic.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/unit_poses.h"
#include "engine/runtime/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk::engine::sim {

namespace {



// Sums the lengths of the units themselves, without couplings or gaps; an empty consist gives 0.
float totalLength(const SimState& state, const std::vector<Unit>& units) {
    float total = 0;
    for (const Unit& u : units) total += unitLength(state, u);
    return total;
}

// Pointer arithmetic on the table: `vehicle` must be the element inside state.vehicles. A copy of
// it, or a reference kept while the vector grew, gives a meaningless index.
int vehicleIndex(const SimState& state, const VehicleState& vehicle) {
    return static_cast<int>(&vehicle - state.vehicles.data());
}

// The straightest successor of a node that has a lane running back beside it; -1 for none.
int straightestSuccessor(const SimState& state, int node) {
    const LaneNode& n = nodeAt(state, node);
    int best = -1;
    // Starting at 0.9 rejects sharp bends: with unit tangents a successor may turn by about 25
    // degrees at most. Nothing above that leaves `best` at -1.
    float bestDot = 0.9f;
    for (int next : n.next) {
        const LaneNode& s = nodeAt(state, next);
        // Changing to another lane type or onto a removed lane would lead the vehicle off its own
        // network, so both are passed over.
        if ((s.flags & kLaneTypeMask) != (n.flags & kLaneTypeMask) || (s.flags & kLaneRemoved)) continue;
        const float dot = n.t1.x * s.t0.x + n.t1.y * s.t0.y + n.t1.z * s.t0.z;
        // The lane beside it is required because reverseConsist looks up the opposites of the
        // nodes collected through this function. On equal dots the earlier successor stays, since
        // the comparison is strict.
        if (dot > bestDot && oppositeNode(state.graph, next) >= 0) {
            best = next;
            bestDot = dot;
        }
    }
    return best;
}

// Runs back over the lane: starts where `other` ends and ends where it starts.
bool runsBackOver(const LaneNode& node, const LaneNode& other) {
    // The distances are squared, so 0.04 lets the ends lie up to 0.2 units apart. This compares
    // geometry and not lane type, so it also matches lanes that oppositeNode does not pair.
    return distSq(node.p0, other.p1) < 0.04f && distSq(node.p1, other.p0) < 0.04f;
}

// The environment is read once, on the first call; a change made while the process runs has no
// effect.
bool debugHalt() {
    static const bool on = envVar("VESK_DEBUG_HALT") != nullptr;
    return on;
}

// -1 means no item was chosen, which stepVehicle tests with >= 0. Text that is no number becomes 0
// through atoi and therefore selects item 0.
int debugCameraItem() {
    static const int item = [] {
        const char* v = envVar("VESK_DEBUG_CAMERA");
        return v ? std::atoi(v) : -1;
    }();
    return item;
}

// Seconds the followed vehicle has to spend driving before the test breaks it down. Any negative
// value, and -1 when the variable is unset, turns the test off.
float testBreakdownAt() {
    static const float t = [] {
        const char* v = envVar("VESK_TEST_BREAKDOWN");
        return v ? static_cast<float>(std::atof(v)) : -1.0f;
    }();
    return t;
}

// Process-wide, never reset: the breakdown test fires once per process.
float g_breakdownTestClock = 0;
bool g_breakdownTestDone = false;
// Counts failed spawns over all vehicles, and only while sim debugging is on, so that one log line
// in 300 failures is written.
std::uint64_t g_spawnFailures = 0;
// Numbers the halt screenshots, so that later halts do not reuse an earlier name.
int g_haltShots = 0;

// The Ref is a copy on purpose: the script may add vehicles and move the table, and the copy keeps
// the object alive until the event returns. Destroyed objects get no event.
void fire(script::VM& vm, SimState& state, int vehicle, const char16_t* event) {
    const script::Ref<script::Object> obj = state.vehicles[static_cast<std::size_t>(vehicle)].object;
    if (obj && !obj->destroyed) vm.fireEvent(obj.get(), event, {});
}

// The hook is optional; without one the simulation runs on silently.
void sound(script::VM& vm, SimState& state, int vehicle, SimSoundEvent event) {
    if (const auto play = sideSystems().vehicleSound) play(vm, state, vehicle, event);
}

// The breakdown is only noted here. The vehicle drives on to its next halt, where stepVehicle
// takes the -1 as one second of door opening before the 60 second wait begins.
void breakDown(SimState& state, VehicleState& v) {
    v.breakdown = 1;
    v.stopTime = -1;
    state.breakdownCount += 1;
}

// Measures where the consist stands relative to its platform, by projecting the first and last
// unit onto the platform node's direction. The platform is the end of the leg from prevStop, so
// this has to run before the departure moves prevStop on.
void logHaltPosition(const SimState& state, const VehicleState& v, const LineState& line, const Mover& mv) {
    if (v.prevStop < 0 || static_cast<std::size_t>(v.prevStop) >= line.stops.size() || mv.track.nodes.empty()) return;
    const int platform = line.stops[static_cast<std::size_t>(v.prevStop)].legEnd;
    if (platform < 0) return;
    const LaneNode& p = nodeAt(state, platform);
    const render::Vec3 c{(p.p0.x + p.p1.x) * 0.5f, (p.p0.y + p.p1.y) * 0.5f, (p.p0.z + p.p1.z) * 0.5f};
    render::Vec3 d{p.p1.x - p.p0.x, p.p1.y - p.p0.y, p.p1.z - p.p0.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len > 0) d = {d.x / len, d.y / len, d.z / len};
    auto along = [&](const render::Vec3& q) { return (q.x - c.x) * d.x + (q.y - c.y) * d.y + (q.z - c.z) * d.z; };
    // `at` is the rear end of a unit on the track. With pos 100 and lengths 10 and 8 the lead
    // covers 100 to 110, and the second unit starts at 100 - 8 = 92.
    float front = 0, rear = 0, at = mv.pos;
    bool lastFound = false;
    for (std::size_t i = 0; i < mv.units.size(); ++i) {
        const Unit& u = mv.units[i];
        if (i > 0) at -= unitLength(state, u);
        const UnitModel* m = unitModelOf(state, u);
        // Units without a model are skipped for the pose, but their length has already been taken
        // off `at`, so the units behind them stay in place.
        if (!m) continue;
        const float a = along(unitPose(state, mv, u, at).pos);
        if (i == 0) front = a + m->frontOffset;
        rear = a - m->rearOffset;
        lastFound = true;
    }
    if (!lastFound) rear = 0;
    logWrite(LogLevel::Info,
             formatString("sim: halt at: line %d type %d stop %d platform %d: front %+.1f rear %+.1f middle %+.1f "
                          "(units along the platform node from its centre)",
                          v.line, static_cast<int>(line.type), v.nextStop, platform, double(front), double(rear), double((front + rear) / 2)));
}

} // namespace

// For callers without a hint to keep: the temporary one is dropped, so nothing carries over to the
// next lookup.
bool lineActive(script::VM& vm, const LineState& line) {
    MemberHint once;
    return lineActive(vm, line, once);
}

bool lineActive(script::VM& vm, const LineState& line, MemberHint& hint) {
    // A line without a script object is inactive, whereas an object whose `active` member is
    // missing or undefined counts as active. Only a defined value that converts to false switches
    // it off.
    if (!line.object) return false;
    static const MemberKey activeName{u"active"};
    // The stored member resolved, none when undefined (templateMember), then resolved once more.
    const script::Value* slot = memberSlot(line.object.get(), activeName, hint);
    if (!slot) return true;
    const script::Value active = vm.resolve(*slot);
    if (active.isUndefined()) return true;
    const script::Value v = vm.resolve(active);
    return v.is(script::Tag::Undefined) || v.toBool();
}

// Advances the stop timers, works out the time between vehicles and then steps the line's
// vehicles. Four stops with legs of 25 give 4 * (25 + 5) = 120; with three vehicles the interval
// is 40, which stepVehicle uses to set the dwell.
void stepLine(script::VM& vm, SimState& state, LineState& line, float dt) {
    recordSimCall("stepLine", dt);
    float sum = 0;
    for (LineStopState& stop : line.stops) {
        // The timers run even on a line without vehicles; stepVehicle sets them back to 0 on
        // departure.
        stop.timer += dt;
        sum += stop.legCost + 5.0f;
    }
    // Must precede the division by the number of vehicles.
    if (line.vehicles.empty()) return;
    line.interval = sum / static_cast<float>(line.vehicles.size());
    if (line.stops.size() < 2) return;
    // Stepping a vehicle fires script events that may move state.lines, so the index is taken
    // first and `line` is not touched again. The loop also reads the vehicle count afresh on each
    // pass.
    const auto index = static_cast<std::size_t>(&line - state.lines.data());
    for (std::size_t i = 0; i < state.lines[index].vehicles.size(); ++i)
        stepVehicle(vm, state, state.lines[index], state.lines[index].vehicles[i], dt);
}

// Maps the time `t` since the halt began to a position in the door animation: opening takes the
// first second, closing the last one before `dwell`. -1 stands for no door pose, as with a lead
// unit that has no model or no doorOpenStart.
float doorPhaseAt(const SimState& state, const VehicleState& vehicle, float t, float dwell) {
    if (vehicle.units.empty()) return -1;
    const UnitModel* m = unitModelOf(state, vehicle.units.front());
    if (!m || !m->templateObject || !state.vm) return -1;
    script::VM& vm = *state.vm;
    script::Object* tpl = m->templateObject;
    const float openStart = fieldFloat(vm, tpl, u"doorOpenStart", -1);
    if (openStart < 0) return -1;
    const float openLen = fieldFloat(vm, tpl, u"doorOpenLen", 0);
    // With doorOpenStart 10 and doorOpenLen 5, t = 0.5 gives 12.5 and a negative t stays at 10.
    if (t < 1) return openStart + std::max(t, 0.0f) * openLen;
    const float closeStart = fieldFloat(vm, tpl, u"doorCloseStart", -1);
    // A model without a closing animation stays in the open pose to the end of the halt.
    if (t <= dwell - 1 || closeStart < 0) return openStart + openLen;
    // With dwell 8, doorCloseStart 20 and doorCloseLen 5, t = 7.5 gives 20 + 0.5 * 5 = 22.5. The
    // min holds the final pose once t passes the dwell.
    return closeStart + std::min(t - dwell + 1, 1.0f) * fieldFloat(vm, tpl, u"doorCloseLen", 0);
}

std::int32_t addLineVehicle(script::VM& vm, SimState& state, LineState& line, std::int32_t lineIndex,
                            const script::ClassInfo* cls, const std::shared_ptr<SimState>& owner, VehicleState v) {
    // `v` arrives by value with its units filled in by the caller; the line, stop and door fields
    // are overwritten here, so whatever the caller put in them is lost.
    v.line = lineIndex;
    v.prevStop = v.nextStop = -1;
    v.doorPhase = -1.0f;
    v.respawnStop = -1;
    // The future index is handed to the script object, the mover and the line before the vehicle
    // is stored. No other vehicle may be appended before the push_back below, or all three would
    // point at the wrong entry.
    const auto index = static_cast<std::int32_t>(state.vehicles.size());
    v.object = vm.newObject(cls, line.object.get());
    if (TransportObj* t = transport(v.object.get())) {
        if (owner) t->sim = owner;
        t->index = index;
    }
    script::Object* obj = v.object.get();
    putMember(vm, obj, u"line", line.object ? script::Value::object(line.object.get()) : script::Value::null());
    putMember(vm, obj, u"condition", script::Value::number(1.0f));
    const int m = newMover(state);
    // Accessed by index because newMover may have grown the mover table.
    state.movers[static_cast<std::size_t>(m)].lineVehicle = 1;
    state.movers[static_cast<std::size_t>(m)].vehicle = index;
    v.mover = m;
    line.vehicles.push_back(index);
    state.vehicles.push_back(std::move(v));
    return index;
}

// Puts the vehicle at the start of the leg that leaves `stop`, discarding its former position.
// False when the stop index is out of range, the leg is unreachable or has no start, or the
// vehicle has no mover. It does not test whether the start is occupied; stepVehicle does that
// afterwards with canEnter.
bool spawnLineVehicle(SimState& state, VehicleState& vehicle, LineState& line, int stop) {
    moversChanged(state);
    if (line.stops.empty() || stop < 0 || static_cast<std::size_t>(stop) >= line.stops.size()) return false;
    const LineStopState& s = line.stops[static_cast<std::size_t>(stop)];
    if (s.legReachable != 1 || vehicle.mover < 0 || s.legStart < 0) return false;
    // Has to come before the mover is overwritten, since the reset wipes the track and claimEnd
    // that say what it was holding.
    releaseAll(state, vehicle.mover);
    Mover& mv = state.movers[static_cast<std::size_t>(vehicle.mover)];
    // A fresh Mover drops the old speed, limit, stuck time and crash flag. The links to the
    // vehicle and the units go with it and must be set again below.
    mv = Mover{};
    mv.lineVehicle = 1;
    mv.vehicle = vehicleIndex(state, vehicle);
    mv.units = vehicle.units;
    const UnitModel* lead = vehicle.units.empty() ? nullptr : unitModelOf(state, vehicle.units.front());
    const int d = lead ? lead->length : 1;
    // Bus and tram, with the types ordered before them, rely on the lead model's length alone.
    // Others count nodes of 6 units, nearly rounded up: a 40 unit train gives 6.67 + 0.99, cut to
    // 7.
    const int c = line.type <= LineType::Tram ? 0 : static_cast<int>(totalLength(state, vehicle.units) / 6 + 0.99f);
    mv.bodyNodes = std::max(c, d);
    // legPath does not hold the start node, so it goes in by itself before appendLeg adds the
    // rest.
    appendTrackNode(mv.track, state, s.legStart);
    vehicle.skipNodes = 0;
    vehicle.prevStop = stop;
    // The modulo closes the line into a ring: after the last stop comes stop 0.
    vehicle.nextStop = (stop + 1) % static_cast<int>(line.stops.size());
    appendLeg(state, vehicle, line, stop);
    state.movers[static_cast<std::size_t>(vehicle.mover)].state = MoverState::Active;
    return true;
}

// Extends the track with the leg from `stop` to the one after it and sets the limit, the last node
// the vehicle may drive to. The track must already reach the leg's start, either through spawning
// or through the previous leg.
void appendLeg(SimState& state, VehicleState& vehicle, const LineState& line, int stop) {
    if (vehicle.mover < 0 || stop < 0 || static_cast<std::size_t>(stop) >= line.stops.size()) return;
    const LineStopState& s = line.stops[static_cast<std::size_t>(stop)];
    Mover& mv = state.movers[static_cast<std::size_t>(vehicle.mover)];
    // Flights get their nodes from helicopterLeg instead of legPath and end at the landing place,
    // with no extension for the consist's length.
    if (line.type == LineType::Air) {
        std::vector<int> flight;
        helicopterLeg(state, s.legStart, s.legEnd, flight);
        for (int node : flight) appendTrackNode(mv.track, state, node);
        mv.limit = static_cast<int>(mv.track.nodes.size()) - 1;
        vehicle.skipNodes = 0;
        return;
    }
    // The first skipNodes nodes were already appended when the previous leg was laid. With a path
    // of 20 and skipNodes 3, adding starts at index 3; starting at 0 would put three nodes on the
    // track twice.
    for (std::size_t i = static_cast<std::size_t>(std::max(vehicle.skipNodes, 0)); i < s.legPath.size(); ++i)
        appendTrackNode(mv.track, state, s.legPath[i]);
    // The limit is first set to the platform, because appendHalfLength adds its own nodes to this
    // value.
    mv.limit = static_cast<int>(mv.track.nodes.size()) - 1;
    vehicle.skipNodes = 0;
    appendHalfLength(state, vehicle, line, stop);
}

// Carries the track about half a consist beyond the platform, so that the middle of the vehicle
// and not its front halts there. What was added is remembered in skipNodes or extraNodes for the
// departure.
void appendHalfLength(SimState& state, VehicleState& vehicle, const LineState& line, int stop) {
    vehicle.skipNodes = 0;
    const int n = static_cast<int>(line.stops.size());
    if (n == 0 || vehicle.mover < 0 || stop < 0 || stop >= n) return;
    const LineStopState& next = line.stops[static_cast<std::size_t>((stop + 1) % n)];
    const int platform = line.stops[static_cast<std::size_t>(stop)].legEnd;
    Mover& mv = state.movers[static_cast<std::size_t>(vehicle.mover)];
    // The extension is valid only from the platform itself, so a track that ends elsewhere is left
    // as it is.
    if (vehicle.units.empty() || platform < 0 || mv.track.nodes.empty() || mv.track.nodes.back() != platform) return;
    // The shift rounds down: a length of 7 nodes gives 3 beyond the platform.
    const int half = lengthNodesOf(state, vehicle.units, true) >> 1;
    vehicle.extraNodes.clear();
    int added = 0;
    const char* how = "none: the next leg starts on another lane";
    if (next.legStart == platform) {
        // The line runs on through the platform, so the nodes are borrowed from the next leg, at
        // most as many as it has. appendLeg leaves them out later by way of skipNodes.
        added = std::min(half, static_cast<int>(next.legPath.size()));
        for (int i = 0; i < added; ++i) appendTrackNode(mv.track, state, next.legPath[static_cast<std::size_t>(i)]);
        vehicle.skipNodes = added;
        mv.limit += added;
        how = "next leg";
    } else if (next.legStart >= 0 && line.type != LineType::Water && line.type != LineType::Air) {
        // The next leg starts on another lane, as at a terminus. The search looks at the platform
        // and up to three straight successors for the node that this lane runs back over; if none
        // is found, the vehicle halts with its front at the platform.
        const LaneNode& back = nodeAt(state, next.legStart);
        int node = platform, found = -1;
        for (int k = 0; k <= 3 && node >= 0; ++k) {
            if (runsBackOver(nodeAt(state, node), back)) {
                found = k;
                break;
            }
            node = straightestSuccessor(state, node);
        }
        if (found >= 0) {
            int last = platform;
            // Goes on at least to the node where the return lane begins, even if half the consist
            // is shorter: half 1 and found 2 add two nodes. The loop ends early where no straight
            // successor exists.
            for (int i = 0; i < std::max(half, found); ++i) {
                last = straightestSuccessor(state, last);
                if (last < 0) break;
                appendTrackNode(mv.track, state, last);
                vehicle.extraNodes.push_back(last);
            }
            mv.limit += static_cast<int>(vehicle.extraNodes.size());
            vehicle.turnSteps = found;
            added = static_cast<int>(vehicle.extraNodes.size());
            how = "straight on before the turn";
        }
    }
    if (!debugHalt()) return;
    logWrite(LogLevel::Info, formatString("sim: halt length: line type %d, stop %d: %d of %d nodes past the platform (%s)",
                                          static_cast<int>(line.type), (stop + 1) % n, added, half, how));
    if (next.legStart >= 0 && next.legStart != platform) {
        const LaneNode& e = nodeAt(state, platform);
        const LaneNode& b = nodeAt(state, next.legStart);
        logWrite(LogLevel::Info,
                 formatString("sim: turn: platform %d %.1f,%.1f->%.1f,%.1f len %.1f; next leg %d %.1f,%.1f->%.1f,%.1f; opposite %d",
                              platform, double(e.p0.x), double(e.p0.z), double(e.p1.x), double(e.p1.z), double(e.length),
                              next.legStart, double(b.p0.x), double(b.p0.z), double(b.p1.x), double(b.p1.z),
                              oppositeNode(state.graph, platform)));
    }
}

// Turns the vehicle round on the spot: the last unit becomes the lead and the track is replaced by
// the leg from `stop`, with the position mirrored so that the consist does not jump. False means
// it could not be done, and the caller then places the vehicle at the start of the leg.
bool reverseConsist(SimState& state, VehicleState& vehicle, LineState& line, int stop) {
    moversChanged(state);
    if (vehicle.mover < 0 || stop < 0 || static_cast<std::size_t>(stop) >= line.stops.size()) return false;
    const int m = vehicle.mover;
    {
        const Mover& mv = state.movers[static_cast<std::size_t>(m)];
        if (mv.units.empty() || mv.track.nodes.empty()) return false;
    }
    Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const float lead = unitLength(state, mv.units.front());
    // pos is the rear of the lead unit, so its length is added to find the node under the
    // vehicle's front.
    const std::size_t g = mv.track.at(mv.pos + lead);
    const int frontNode = mv.track.nodes[g];
    const float frontEnd = mv.track.starts[g] + nodeAt(state, frontNode).length;
    const LineStopState& s = line.stops[static_cast<std::size_t>(stop)];
    std::vector<int> route;
    if (vehicle.turnSteps < static_cast<int>(vehicle.extraNodes.size())) {
        for (int i = static_cast<int>(vehicle.extraNodes.size()) - 1; i > vehicle.turnSteps; --i) {
            const int back = oppositeNode(state.graph, vehicle.extraNodes[static_cast<std::size_t>(i)]);
            if (back < 0) {
                route.clear();
                break;
            }
            route.push_back(back);
        }
    }
    if (s.legStart >= 0) route.push_back(s.legStart);
    route.insert(route.end(), s.legPath.begin(), s.legPath.end());
    // Used up whether or not the turn succeeds, so that a later turn cannot pick up nodes from
    // this halt.
    vehicle.extraNodes.clear();
    const int u = oppositeNode(state.graph, frontNode);
    float walked = 0;
    bool found = false;
    // Looks for the lane back under the front among the first eight nodes of the new route.
    // `walked` becomes the length of route before it, the offset between the old track and the new
    // one.
    for (std::size_t i = 0; u >= 0 && i < std::min<std::size_t>(8, route.size()); ++i) {
        if (route[i] == u || runsBackOver(nodeAt(state, route[i]), nodeAt(state, frontNode))) {
            found = true;
            break;
        }
        walked += nodeAt(state, route[i]).length;
    }
    const int index = vehicleIndex(state, vehicle);
    if (!found) {
        if (debugSim())
            logWrite(LogLevel::Info, formatString("sim: vehicle %d cannot turn round at stop %d: its leg does not run back under it",
                                                  index, stop));
        return false;
    }
    releaseAll(state, m);
    // Both lengths describe the old order of units and must be taken before the consist is
    // swapped.
    const float rest = trailLength(state, mv);
    const float lastLength = unitLength(state, mv.units.back());
    std::vector<Unit> units(mv.units.rbegin(), mv.units.rend());
    // The order and each unit's direction flip together; with the order alone, the units would
    // face against the travel direction they had before.
    for (Unit& unit : units) unit.reversed = unit.reversed ? 0 : 1;
    mv.units = units;
    vehicle.units = std::move(units);
    mv.track = Track{};
    for (int node : route) appendTrackNode(mv.track, state, node);
    // The new position is the rear of the new lead, which is the old front of the last unit. With
    // frontEnd 120, walked 6, pos 100, rest 30 and a last unit of 10, that is 126 - (70 + 10) =
    // 46. The lead then reaches 56, where the old tail at 70 lands: 126 - 70.
    mv.pos = std::max(0.0f, frontEnd + walked - (std::max(mv.pos - rest, 0.0f) + lastLength));
    mv.speed = 0;
    mv.limit = static_cast<int>(mv.track.nodes.size()) - 1;
    appendHalfLength(state, vehicle, line, stop);
    // Comes last, since the claim depends on the final track, units and position.
    claimBody(state, m);
    if (debugSim()) logWrite(LogLevel::Info, formatString("sim: vehicle %d turns round at stop %d", index, stop));
    if (state.followVehicle == index) {
        state.shotsLeft = 16;
        state.shotName = "follow-turn-";
    }
    return true;
}

// One time step of a vehicle, in order of precedence: waiting off the map, jam relief, crash,
// breakdown at a halt, driving, and finally the halt itself with its departure. The earlier cases
// return, so the later ones can rely on an active mover that has not crashed.
void stepVehicle(script::VM& vm, SimState& state, LineState& lineRef, int vehicle, float dt) {
    moversChanged(state);
    if (vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) return;
    // Events run scripts that may grow the tables: everything is looked up again after them.
    const auto lineIndex = static_cast<std::size_t>(&lineRef - state.lines.data());
    auto L = [&]() -> LineState& { return state.lines[lineIndex]; };
    auto V = [&]() -> VehicleState& { return state.vehicles[static_cast<std::size_t>(vehicle)]; };
    auto M = [&]() -> Mover& { return state.movers[static_cast<std::size_t>(V().mover)]; };
    {
        const VehicleState& v = V();
        if (v.units.empty() || !unitModelOf(state, v.units.front()) || v.mover < 0 ||
            static_cast<std::size_t>(v.mover) >= state.movers.size())
            return;
    }
    const int stopCount = static_cast<int>(L().stops.size());
    if (stopCount == 0) return;

    // Off the map, a broken vehicle first waits out its 60 seconds and makes no attempt to spawn.
    // The max lifts the -1 left by breakDown to 0 before counting.
    if (M().state == MoverState::Free) {
        if (V().breakdown == 1) {
            V().stopTime = std::max(V().stopTime, 0.0f) + dt;
            if (V().stopTime >= 60) {
                V().breakdown = 0;
                V().stopTime = 0;
                fire(vm, state, vehicle, u"onFixed");
            }
            return;
        }
        const int respawn = jamRespawnStop(state, V(), L(), dt);
        bool placed = false;
        for (int i = 1; i <= stopCount && !placed; ++i) {
            // A stop named by jamRespawnStop is the sole candidate; otherwise the stops are tried
            // in order from 0 until one takes the vehicle.
            const int s = respawn >= 0 ? respawn : i - 1;
            const LineStopState& stop = L().stops[static_cast<std::size_t>(s)];
            if (stop.legReachable == 1 && stop.legStart >= 0 && spawnLineVehicle(state, V(), L(), s)) {
                // Whether the first node is free is tested after placing, because the track exists
                // only then. If it is taken, the mover goes back to Free and the next stop is
                // tried.
                placed = canEnter(state, M().track.nodes.front(), V().mover, true);
                if (!placed) M().state = MoverState::Free;
            }
            if (respawn >= 0) break;
        }
        if (!placed) {
            if (debugSim() && g_spawnFailures++ % 300 == 0) {
                std::string why;
                for (const LineStopState& stop : L().stops) {
                    const int occupant = stop.legStart < 0 ? -2 : state.nodeRt[static_cast<std::size_t>(stop.legStart)].owner;
                    why += formatString(" [reach %d start %d occupant %d]", int(stop.legReachable), stop.legStart, occupant);
                }
                logWrite(LogLevel::Info, formatString("sim: vehicle %d cannot spawn:%s", vehicle, why.c_str()));
            }
            return;
        }
        claimBody(state, V().mover);
        fire(vm, state, vehicle, u"onSpawn");
        jamRespawned(vm, state, V(), vehicle);
    }

    // While relief is handling the vehicle, the normal driving and halting below must not run.
    if (stepJamRelief(vm, state, L(), vehicle, dt)) return;

    if (M().crashed) {
        moveMover(state, V().mover, dt);
        // A wreck stays on the map until it has been stuck for more than 60, then leaves. Its
        // docking is cleared at all stops, as other vehicles would otherwise wait for it, and the
        // halt fields are reset for the next spawn.
        if (M().stuckTime > 60) {
            fire(vm, state, vehicle, u"onUnspawn");
            for (LineStopState& stop : L().stops)
                if (stop.dockedVehicle == vehicle) stop.dockedVehicle = -1;
            despawn(vm, state, V().mover);
            V().stopTime = 0;
            V().broken = 0;
            V().halted = 0;
        }
        return;
    }

    if (!V().halted) {
        const Mover& mv = M();
        // A negative limit means the end of the track. The counts are in nodes, and the two flags
        // make each sound play once until the departure clears them.
        const int end = mv.limit < 0 ? static_cast<int>(mv.track.nodes.size()) - 1 : mv.limit;
        const int remaining = end - static_cast<int>(mv.track.at(mv.pos));
        if (remaining <= 31 && !V().announced) {
            V().announced = 1;
            sound(vm, state, vehicle, SimSoundEvent::Announcement);
        }
        if (remaining <= 7 && !V().bellRung) {
            V().bellRung = 1;
            sound(vm, state, vehicle, SimSoundEvent::Bell);
        }
    }

    float free = 0;
    {
        const Mover& mv = M();
        if (!mv.track.nodes.empty()) {
            const int last = static_cast<int>(mv.track.nodes.size()) - 1;
            const int k = mv.limit < 0 ? last : std::min(mv.limit, last);
            // Distance from one unit ahead of the front to the end of the limit node. If that node
            // ends at 100 and the lead is 15 long, pos 80 leaves 4 and the vehicle drives on,
            // while pos 83 leaves 1 and it has arrived once slow enough. An empty track leaves 0.
            free = mv.track.starts[static_cast<std::size_t>(k)] + nodeAt(state, mv.track.nodes[static_cast<std::size_t>(k)]).length -
                   (mv.pos + unitLength(state, mv.units.front()) + 1);
        }
    }
    const bool arrived = free < 1.5f && M().speed < 0.1f;
    // Cleared in every step that gets this far, so a door pose lasts only as long as a branch
    // below sets it again.
    V().doorPhase = -1;

    if (V().breakdown == 1 && arrived) {
        V().broken = 1;
        // The huge dwell keeps doorPhaseAt out of its closing second. While stopTime climbs from
        // -1 to 0 the doors open, and after that a fixed 1 holds them open.
        V().doorPhase = doorPhaseAt(state, V(), V().stopTime < 0 ? V().stopTime + 1 : 1, 1e9f);
        if (V().stopTime < 0) {
            V().stopTime += dt;
            if (V().stopTime >= 0) {
                // From here stopTime changes meaning and counts down the remaining repair time. At
                // its end it is 0, so the vehicle goes on with an ordinary halt in the next step.
                V().stopTime = 60;
                fire(vm, state, vehicle, u"onBroken");
            }
        } else {
            V().stopTime -= dt;
            if (V().stopTime <= 0) {
                VehicleState& v = V();
                v.breakdown = 0;
                v.broken = 0;
                v.stopTime = 0;
                v.hold = 0;
                M().stuckTime = 0;
                fire(vm, state, vehicle, u"onFixed");
            }
        }
        if (V().mover >= 0) M().speed = 0;
        return;
    }

    const int p = std::clamp(V().nextStop, 0, stopCount - 1);
    const int docked = L().stops[static_cast<std::size_t>(p)].dockedVehicle;
    const bool otherHolds = docked >= 0 && docked != vehicle;
    // Another vehicle docked at the stop keeps this one in the driving branch even at the end of
    // its track. Once halted it is no longer sent back by a later docking.
    if (!arrived || (otherHolds && !V().halted)) {
        const int savedLimit = M().limit;
        if (L().type == LineType::Air) {
            const Mover& mv = M();
            const int f = mv.claimEnd;
            const int item = L().stops[static_cast<std::size_t>(p)].item;
            int limit = lastUsable(mv);
            // Guarantees that the three nodes from f on exist before the loop below reads them.
            if (f + 2 < static_cast<int>(mv.track.nodes.size())) {
                for (std::size_t o = 0; o < state.vehicles.size(); ++o) {
                    const VehicleState& other = state.vehicles[o];
                    if (static_cast<int>(o) == vehicle || other.mover < 0 || other.line < 0 ||
                        static_cast<std::size_t>(other.line) >= state.lines.size())
                        continue;
                    const LineState& otherLine = state.lines[static_cast<std::size_t>(other.line)];
                    const Mover& om = state.movers[static_cast<std::size_t>(other.mover)];
                    if (otherLine.type != LineType::Air || om.state != MoverState::Active || om.track.nodes.empty() || other.nextStop < 0 ||
                        static_cast<std::size_t>(other.nextStop) >= otherLine.stops.size() ||
                        otherLine.stops[static_cast<std::size_t>(other.nextStop)].item != item)
                        continue;
                    const render::Vec3 at = nodeAt(state, om.track.nodes[om.track.at(om.pos)]).p0;
                    // Holds the aircraft one node short of the part it would enter next while
                    // another one bound for the same item is within 30 units of it (900 is the
                    // square). The other may belong to a different air line.
                    for (int j = f; j <= f + 2; ++j)
                        if (distSq(nodeAt(state, mv.track.nodes[static_cast<std::size_t>(j)]).p0, at) < 900.0f)
                            limit = std::min(limit, f - 1);
                }
            }
            M().limit = limit;
        }
        moveMover(state, V().mover, dt);
        // The holding limit applies to this one move. Left in place, the next step would take the
        // holding point for the stop and report an arrival.
        M().limit = savedLimit;

        const script::Object* obj = V().object.get();
        const float condition = obj ? fieldFloat(vm, obj, u"condition", 1) : 1.0f;
        const float testAt = testBreakdownAt();
        // With the test enabled, the followed vehicle is exempt from the random breakdowns below,
        // also after the test has fired.
        if (testAt >= 0 && state.followVehicle == vehicle) {
            if (!g_breakdownTestDone && !V().breakdown) {
                g_breakdownTestClock += dt;
                if (g_breakdownTestClock >= testAt) {
                    g_breakdownTestDone = true;
                    breakDown(state, V());
                }
            }
        } else if (!V().breakdown && condition < 0.99999f) {
            VehicleState& v = V();
            v.breakdownClock += dt;
            // One roll per full second, however long the step was; a dt of 2.5 gives at least two
            // rolls unless the first one succeeds.
            while (v.breakdownClock >= 1 && !v.breakdown) {
                v.breakdownClock -= 1;
                const float r = static_cast<float>(rnd(state));
                // The better the condition, the larger the factor and the rarer a breakdown. At
                // 0.5 it is about 1, a chance near 0.001 per roll if rnd spans 0 to 32767; at 0.9
                // it is about 9, a ninth of that. At 0 it is 0.00001, so the first roll succeeds.
                // Conditions near 1 were excluded above, which avoids dividing by zero.
                if ((r / 32767.0f) * (1.0f / (1.0f - condition) - 0.99999f) < 0.001f) breakDown(state, v);
            }
        }
        // Stuck for more than 180 although there is room ahead. Resetting stuckTime spaces out the
        // event, so it needs another such wait to fire again.
        if (M().stuckTime > 180 && freeAhead(state, M()) > 1.5f) {
            fire(vm, state, vehicle, u"onJammed");
            M().stuckTime = 0;
            V().jammed = 1;
        }
        return;
    }

    // Halting at stop p.
    const float dwell = std::clamp(L().interval + 4 - L().stops[static_cast<std::size_t>(p)].timer, 4.0f, 15.0f);
    // The dwell evens out the spacing: with an interval of 40, a stop last left 36 seconds ago
    // gives 8 seconds, one left 60 seconds ago the minimum of 4, and one left 10 seconds ago the
    // maximum of 15. `halted` is still 0 in the first step of a halt, so this block runs once per
    // halt.
    if (!V().halted) {
        if (debugSim())
            logWrite(LogLevel::Info, formatString("sim: vehicle %d (line %d) halts at stop %d (dwell %.1f s)", vehicle,
                                                  static_cast<int>(lineIndex), p, double(dwell)));
        if (state.shotsLeft <= 0 || L().type == LineType::Bus) {
            const LineStopState& stop = L().stops[static_cast<std::size_t>(p)];
            if (state.followVehicle == vehicle && L().type == LineType::Bus && stop.controller &&
                fieldInt(vm, stop.controller.get(), u"type", 0) == 1) {
                state.shotsLeft = 16;
                state.shotName = "follow-bustram-";
            } else if (debugCameraItem() >= 0 && debugCameraItem() == stop.item) {
                state.shotsLeft = 16;
                state.shotName = "halt-" + std::to_string(static_cast<int>(L().type)) + "-" + std::to_string(++g_haltShots) + "-";
            }
        }
        if (debugHalt() && !V().units.empty()) logHaltPosition(state, V(), L(), M());
    }
    V().halted = 1;
    // stopTime is exactly 0 only at the start of a halt, so this must come before dt is added.
    if (V().stopTime == 0) sound(vm, state, vehicle, SimSoundEvent::DoorOpen);
    V().stopTime += dt;
    if (V().hold != 0) {
        // A held vehicle stays just short of the closing second, with its doors open and its
        // docking kept. stuckTime serves as the hold's clock here and ends it after 30.
        V().stopTime = std::min(V().stopTime, dwell - 1);
        M().stuckTime += dt;
        if (M().stuckTime >= 30) V().hold = 0;
    } else {
        M().stuckTime = 0;
    }
    V().doorPhase = V().stopTime < dwell ? doorPhaseAt(state, V(), V().stopTime, dwell) : -1.0f;
    // An aircraft whose dwell is over waits for the rotor to reach 12. Pinning stopTime to the
    // dwell keeps it in this branch, and the stop is released on the first pass so that the doors
    // close once.
    if (V().stopTime >= dwell && L().type == LineType::Air && M().rotor < 12) {
        if (V().spinUp == 0 && L().stops[static_cast<std::size_t>(p)].dockedVehicle == vehicle) {
            L().stops[static_cast<std::size_t>(p)].dockedVehicle = -1;
            sound(vm, state, vehicle, SimSoundEvent::DoorClose);
        }
        V().spinUp = 1;
        V().stopTime = dwell;
        V().doorPhase = -1;
    } else if (V().stopTime >= dwell) {
        V().spinUp = 0;
        {
            const LineStopState& stop = L().stops[static_cast<std::size_t>(p)];
            if (debugSim())
                logWrite(LogLevel::Info,
                         formatString("sim: vehicle %d departs stop %d after %.1f s (%d aboard, %d boarded here so far, %d still waiting)",
                                      vehicle, p, double(V().stopTime), V().aboard, stop.boardedHere, stop.waiting[0]));
        }
        LineStopState& stop = L().stops[static_cast<std::size_t>(p)];
        // Usually released already in the closing second; this catches a long step that jumped
        // over it.
        if (stop.dockedVehicle == vehicle) {
            stop.dockedVehicle = -1;
            sound(vm, state, vehicle, SimSoundEvent::DoorClose);
        }
        // The timer restarts only if nobody else is docked, and the next vehicle's dwell is
        // measured from it.
        if (L().stops[static_cast<std::size_t>(p)].dockedVehicle < 0) L().stops[static_cast<std::size_t>(p)].timer = 0;
        VehicleState& v = V();
        v.bellRung = 0;
        v.announced = 0;
        v.halted = 0;
        // Charged in advance for the leg about to begin, at 6 per node: a path of 20 nodes adds
        // 120.
        v.odometer += 6.0f * static_cast<float>(L().stops[static_cast<std::size_t>(p)].legPath.size());
        // The platform the vehicle stands on now, the end of the leg just driven. It must be read
        // before prevStop is overwritten.
        const int prevPlatform = v.prevStop >= 0 && v.prevStop < stopCount ? L().stops[static_cast<std::size_t>(v.prevStop)].legEnd : -1;
        v.prevStop = p;
        v.nextStop = (p + 1) % stopCount;
        const LineStopState& leg = L().stops[static_cast<std::size_t>(p)];
        if (leg.legReachable == 1) {
            const int start = leg.legStart;
            // When the next leg starts on the same platform, the track simply continues. Otherwise
            // the consist turns round; on water, or if the turn fails, it is placed anew at the
            // leg's start and has to claim its nodes again.
            if (start < 0 || prevPlatform < 0 || start == prevPlatform) {
                appendLeg(state, v, L(), p);
            } else if (L().type == LineType::Water || !reverseConsist(state, v, L(), p)) {
                if (spawnLineVehicle(state, V(), L(), p)) claimBody(state, V().mover);
            }
        }
        V().stopTime = 0;
    } else if (V().stopTime >= 1) {
        // The vehicle is docked from the end of the opening second to the start of the closing
        // one. It takes the stop only if it is unoccupied, and gives it up only if it holds it
        // itself.
        LineStopState& stop = L().stops[static_cast<std::size_t>(p)];
        if (V().stopTime <= dwell - 1) {
            if (stop.dockedVehicle < 0) stop.dockedVehicle = vehicle;
        } else if (stop.dockedVehicle == vehicle) {
            stop.dockedVehicle = -1;
            sound(vm, state, vehicle, SimSoundEvent::DoorClose);
        }
    }
    // Keeps `arrived` true in the next step, since that test also requires a speed below 0.1.
    M().speed = 0;
}

} // namespace vesk::engine::sim
