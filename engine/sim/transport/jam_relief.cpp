/*
 * Finds buses, trams and metro trains that stand still although their road ahead is free, and
 * dissolves the jam around buses and trams. stepJamRelief drives it per vehicle: it measures
 * standing by the odometer, starts the relief, reserves the blocked nodes and turns or removes one
 * car at a time, chosen by surveyJam. If that brings no progress, the vehicle leaves the map, and
 * jamRespawnStop and jamRespawned handle its return. Progress lives in VehicleState, reservations
 * in NodeRt::keep, totals in the process-wide JamStats. stepJamTest advances the clock used in the
 * logs and runs an optional staged jam.
 */
#include "engine/sim/transport/jam_relief.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/traffic.h"
#include "engine/sim/unit_poses.h"
#include "render/vec3_ops.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace vesk::engine::sim {

namespace {

using render::Vec3;

constexpr float kJamDetectAfter = 120.0f;  // s stood with free road ahead
// The first car goes in the step of detection, so roughly ten can be cleared before
// kJamRemoveAfter is reached.
constexpr float kJamClearEvery = 3.0f;
// Counted from the last unit of progress, not from the start of the relief: stepJamRelief restarts
// it whenever the vehicle has moved on by one unit.
constexpr float kJamRemoveAfter = 30.0f;   // s of relief without progress
constexpr float kJamNear = 60.0f;          // survey radius, world units
constexpr float kJamMovedEnds = 20.0f;     // units since the relief began that end it

// The VESK_TEST_JAM run: one per process.
struct JamTest {
    // `read` marks the variable as parsed, `made` the test car as placed and `saved` the save as
    // attempted. `hard` pins the car, so the relief cannot clear it and the vehicle has to be
    // respawned.
    bool read = false, active = false, hard = false, save = false, saved = false, made = false;
    LineType lineType = LineType::Tram;
    int pinnedCar = -1;
    int vehicle = -1;
    // Seconds since the jammed vehicle left the map; negative while that observation is not
    // running.
    float watch = -1.0f;
    int plannedSnapshot = 0;
    float tryClock = 0;
};

JamTest& jamTest() {
    static JamTest test;
    return test;
}

bool jamTestActive() { return jamTest().active; }

bool moverValid(const SimState& state, int m) { return m >= 0 && static_cast<std::size_t>(m) < state.movers.size(); }
bool onMap(const SimState& state, int m) { return moverValid(state, m) && state.movers[static_cast<std::size_t>(m)].state == MoverState::Active; }
// Checks both arrays because callers go on to read the lane from the graph and its owner from
// nodeRt.
bool nodeValid(const SimState& state, int n) {
    return n >= 0 && static_cast<std::size_t>(n) < state.graph.nodes.size() && static_cast<std::size_t>(n) < state.nodeRt.size();
}

// Read once per process. Unset, empty or beginning with '0' leaves the relief on; any other text
// turns it off.
bool noJamRelief() {
    static const bool off = [] {
        const char* v = envVar("VESK_NO_JAM_RELIEF");
        return v && *v && *v != '0';
    }();
    return off;
}

// Such lines are still detected and counted, but no car is cleared and no vehicle respawned for
// them.
bool reliefWatchedOnly(const LineState& line) { return noJamRelief() || line.type == LineType::Metro; }

const char* jamTypeWord(LineType type) { return type == LineType::Bus ? "bus" : type == LineType::Tram ? "tram" : "metro train"; }
const char* jamTypeWord(int type) { return jamTypeWord(static_cast<LineType>(type)); }

// Parked, crashed and pinned cars also pass; clearOneCar filters out the last two itself.
bool isRoadMover(const Mover& mv) { return !mv.lineVehicle && !mv.rail && !mv.boat && !mv.aircraft; }

// Clamped to the last node, so a position past the end of the track still gives a valid index; -1
// for an empty track.
int trackIndexUnder(const Mover& mv) {
    return mv.track.nodes.empty() ? -1 : static_cast<int>(std::min(mv.track.at(mv.pos), mv.track.nodes.size() - 1));
}

Vec3 headPoint(const SimState& state, const Mover& mv) {
    if (mv.track.nodes.empty() || mv.units.empty() || !unitModelOf(state, mv.units.front())) return {};
    return unitPose(state, mv, mv.units.front(), mv.pos).pos;
}

// The first node from the mover's claims on that it does not own and may not enter: index range
// [max(claimEnd, 0), that + 8 + reach), not past the usable limit. -1 when none.
int firstBlockedNode(SimState& state, int m) {
    const Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const int s = std::max(mv.claimEnd, 0);
    const int stop = lastUsable(mv);
    // With claimEnd 4 and bodyNodes 2 this looks at indices 4 to 13. A node the mover already owns
    // does not block it, so ownership is tested before canEnter.
    for (int i = s; i < s + 8 + mv.bodyNodes && i <= stop; ++i) {
        const int n = mv.track.nodes[static_cast<std::size_t>(i)];
        if (!nodeValid(state, n)) continue;
        if (state.nodeRt[static_cast<std::size_t>(n)].owner != m && !canEnter(state, n, m, true)) return n;
    }
    return -1;
}

// Collects who holds up a standing mover: the owner of its first blocked node, the owners of the
// nodes crossing that one, and the owner of the node it waits for. A parked or moving mover has no
// blockers. The list can also be empty for a blocked mover, when the way is refused without an
// owner.
std::vector<int> blockersOf(SimState& state, int m) {
    std::vector<int> out;
    if (!onMap(state, m)) return out;
    const Mover& mv = state.movers[static_cast<std::size_t>(m)];
    if (mv.parked || mv.track.nodes.empty() || mv.speed >= 0.1f) return out;
    const auto add = [&](int b) {
        // Drops the mover itself, repeats and the owner value -1 of free nodes, so callers get
        // distinct movers on the map.
        if (b != m && onMap(state, b) && std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    };
    if (const int n = firstBlockedNode(state, m); n >= 0) {
        add(state.nodeRt[static_cast<std::size_t>(n)].owner);
        for (const int c : nodeAt(state, n).crossings)
            if (nodeValid(state, c)) add(state.nodeRt[static_cast<std::size_t>(c)].owner);
    }
    const int wait = state.movers[static_cast<std::size_t>(m)].waitNode;
    if (nodeValid(state, wait)) add(state.nodeRt[static_cast<std::size_t>(wait)].owner);
    return out;
}

// Words a list of movers for the log. Indices must be valid; an empty list is worded too, as a
// block that no mover causes.
std::string describeMovers(const SimState& state, const std::vector<int>& movers) {
    if (movers.empty()) return " nobody (a marker or the junction rule)";
    std::string out;
    for (const int m : movers) {
        const Mover& mv = state.movers[static_cast<std::size_t>(m)];
        if (mv.lineVehicle) {
            int line = -1, type = -1;
            if (mv.vehicle >= 0 && static_cast<std::size_t>(mv.vehicle) < state.vehicles.size()) {
                line = state.vehicles[static_cast<std::size_t>(mv.vehicle)].line;
                if (line >= 0 && static_cast<std::size_t>(line) < state.lines.size()) type = static_cast<int>(state.lines[static_cast<std::size_t>(line)].type);
            }
            out += formatString(" line vehicle %d (line %d, type %d)", mv.vehicle, line, type);
            continue;
        }
        const int at = trackIndexUnder(mv);
        const int node = at < 0 ? -1 : mv.track.nodes[static_cast<std::size_t>(at)];
        const unsigned flags = nodeValid(state, node) ? nodeAt(state, node).flags : 0;
        out += formatString(" %s %d%s (standing %.0f s, %zu nodes to go, citizen %d, node %d flags %x)",
                            mv.rail ? "train" : mv.parked ? "parked car" : "car", m,
                            mv.testPinned ? " (test pin)" : mv.crashed ? " (crashed)" : "", double(mv.stuckTime),
                            mv.track.nodes.size() - 1 - static_cast<std::size_t>(std::max(at, 0)), mv.citizen, node, flags);
    }
    return out;
}

void releaseKeeps(SimState& state, VehicleState& v) {
    for (const int n : v.jamNodes)
        if (nodeValid(state, n) && state.nodeRt[static_cast<std::size_t>(n)].keep == v.mover)
            state.nodeRt[static_cast<std::size_t>(n)].keep = -1;
    v.jamNodes.clear();
}

void keepWayFree(SimState& state, int vehicle) {
    VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    // Reservations are rebuilt on each call: without this release, nodes the vehicle has already
    // passed would stay reserved for it.
    releaseKeeps(state, v);
    const int n = firstBlockedNode(state, v.mover);
    if (n < 0) return;
    const auto keep = [&](int node) {
        NodeRt& rt = state.nodeRt[static_cast<std::size_t>(node)];
        // The first reservation wins. A node kept for another vehicle is not taken over and not
        // listed, so releaseKeeps will not free it by mistake.
        if (rt.keep >= 0) return;
        rt.keep = v.mover;
        v.jamNodes.push_back(node);
    };
    keep(n);
    for (const int c : nodeAt(state, n).crossings)
        if (nodeValid(state, c)) keep(c);
}

// The line vehicle in relief that holds this one up (older only: one that stood longer, or as
// long with a lower index); -1 for none.
int otherInRelief(SimState& state, int vehicle, bool olderOnly) {
    const VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    for (const int b : blockersOf(state, v.mover)) {
        const Mover& mv = state.movers[static_cast<std::size_t>(b)];
        const int o = mv.vehicle;
        if (!mv.lineVehicle || o == vehicle || o < 0 || static_cast<std::size_t>(o) >= state.vehicles.size()) continue;
        const VehicleState& other = state.vehicles[static_cast<std::size_t>(o)];
        if (!other.inRelief || other.line < 0 || static_cast<std::size_t>(other.line) >= state.lines.size()) continue;
        // A vehicle that is merely watched gets no help, so waiting for it could last forever; it
        // does not count as being in relief here.
        if (reliefWatchedOnly(state.lines[static_cast<std::size_t>(other.line)])) continue;
        // The index breaks ties, so two vehicles blocking each other cannot both wait: if 3 and 7
        // have each stood 130 s, 7 waits for 3 and 3 goes ahead.
        if (olderOnly && !(other.jamStood > v.jamStood || (other.jamStood == v.jamStood && o < vehicle))) continue;
        return o;
    }
    return -1;
}

// Closes a relief: frees the reservations, counts the outcome and resets the relief fields. It
// leaves jamStood alone, since the log prints it; stepJamRelief clears it afterwards.
void endRelief(SimState& state, const LineState& line, int vehicle, const char* reason) {
    VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    JamStats& st = jamStats();
    releaseKeeps(state, v);
    if (reliefWatchedOnly(line)) {
        st.endedByThemselves += 1;
        logWrite(LogLevel::Info, formatString("sim: jam (%s): %s %d (line %d) %s by itself, %.0f s after it stopped [t=%.0f s]",
                                              line.type == LineType::Metro ? "metro, watched only" : "relief off", jamTypeWord(line.type),
                                              vehicle, v.line, reason, double(v.jamStood), double(st.clock)));
    } else {
        st.resolved += 1;
        logWrite(LogLevel::Info,
                 formatString("sim: jam relief: %s %d (line %d) %s after %d cars turned or sent off [t=%.0f s; so far %d "
                              "detected, %d resolved, %d respawned]",
                              jamTypeWord(line.type), vehicle, v.line, reason, v.reliefCleared, double(st.clock), st.detected,
                              st.resolved, st.respawned));
    }
    // Reset after the log lines, which still need the number of cleared cars.
    v.inRelief = 0;
    v.reliefCleared = 0;
    v.reliefTime = v.reliefTimer = 0;
}

// The lane running back beside `g` when no opposite lane shares its ends; -1 for none.
int laneBeside(const SimState& state, int g) {
    // Compares the lanes near `g` on the ground plane and keeps the closest one that has matching
    // flags, runs the other way, lies at about the same height and overlaps it lengthwise.
    // Candidates 8 units or more to the side are refused.
    const LaneNode& n = nodeAt(state, g);
    const Vec3 dir = render::sub(n.p1, n.p0);
    const float dl = std::sqrt(dir.x * dir.x + dir.z * dir.z);
    // A lane without ground length has no direction, and dividing by it would spoil the tests
    // below.
    if (dl <= 0) return -1;
    const Vec3 u{dir.x / dl, 0, dir.z / dl};
    const Vec3 mid = render::scaled(render::add(n.p0, n.p1), 0.5f);
    std::vector<int> around;
    state.graph.query(n.cellX, n.cellZ, 0, 0, 0, around);
    int best = -1;
    float bestLateral = 8.0f;
    for (const int q : around) {
        if (q == g || !nodeValid(state, q)) continue;
        const LaneNode& c = nodeAt(state, q);
        if ((c.flags & 0x1000F900u) != (n.flags & 0x1000F900u) || (c.flags & 0x08000090u)) continue;
        const Vec3 cd = render::sub(c.p1, c.p0);
        const float cl = std::sqrt(cd.x * cd.x + cd.z * cd.z);
        // The cosine between the two directions must be -0.9 or less, which allows about 26
        // degrees away from exactly opposite.
        if (cl <= 0 || (cd.x * u.x + cd.z * u.z) / cl > -0.9f) continue;
        const Vec3 cm = render::scaled(render::add(c.p0, c.p1), 0.5f);
        // Keeps lanes on another level, such as a bridge above, from being taken for a neighbour.
        if (std::fabs(cm.y - mid.y) > 2.0f) continue;
        const Vec3 off = render::sub(cm, mid);
        const float along = off.x * u.x + off.z * u.z;
        // The middles may be shifted along the lane by half its length plus 1: for a lane of 20
        // units, by up to 11.
        if (std::fabs(along) > n.length * 0.5f + 1.0f) continue;
        // The cross product with the unit direction gives the sideways distance between the
        // middles.
        const float lateral = std::fabs(off.x * u.z - off.z * u.x);
        if (lateral < bestLateral) {
            best = q;
            bestLateral = lateral;
        }
    }
    return best;
}

// Takes one road car out of the jam. It is turned round onto the opposite lane if that lane is
// free and has a route onward; otherwise it leaves the map. `reason` holds why turning is
// impossible and ends up in the log; while it is null, turning is still possible.
void clearOneCar(script::VM& vm, SimState& state, const LineState& line, int vehicle) {
    moversChanged(state);
    const int m0 = state.vehicles[static_cast<std::size_t>(vehicle)].mover;
    const JamSurvey survey = surveyJam(state, m0);
    const JamMember* pick = nullptr;
    // Members come sorted, so the first that qualifies is the most useful one: a car in the
    // vehicle's way before one merely waiting, then the fewest hops, then the nearest.
    for (const JamMember& j : survey.members) {
        const Mover& mv = state.movers[static_cast<std::size_t>(j.mover)];
        if (mv.state == MoverState::Active && isRoadMover(mv) && !mv.crashed && !mv.testPinned) {
            pick = &j;
            break;
        }
    }
    // With nothing to clear, neither the counters nor the map change; the relief time runs on
    // towards the respawn.
    if (!pick) return;
    const int car = pick->mover;
    Mover* mv = &state.movers[static_cast<std::size_t>(car)];
    // Position and description are taken now because the car may be gone or on another lane by the
    // time they are logged.
    const Vec3 head = headPoint(state, *mv);
    const std::string what = describeMovers(state, {car});
    const char* reason = nullptr;
    const UnitModel* model = mv->units.empty() ? nullptr : unitModelOf(state, mv->units.front());
    // These cars are not turned: a parked car belonging to a citizen, and anything with several
    // units or without a model, whose length would not be known here.
    if (mv->parked && mv->citizen >= 0) reason = "a citizen's parked car";
    else if (mv->units.size() > 1 || !model) reason = "a consist of several cars";
    bool turned = false;
    if (!reason) {
        const float carLength = model->frontOffset + model->rearOffset;
        // The middle of the car decides which lane it is on, so a car straddling two lanes is
        // turned from the one holding its larger part.
        const std::size_t k = std::min(mv->track.at(mv->pos + carLength / 2), mv->track.nodes.size() - 1);
        const int g = mv->track.nodes[k];
        const float offset = mv->pos - mv->track.starts[k];
        int b = oppositeNode(state.graph, g);
        if (b < 0) {
            reason = "no opposite lane";
            // The fallback to a neighbouring lane is not tried inside junctions. If it finds one,
            // the reason set above is withdrawn below.
            if (!(nodeAt(state, g).flags & kLaneJunction)) b = laneBeside(state, g);
        }
        if (b >= 0) {
            reason = nullptr;
            std::vector<int> path;
            float cost = 0;
            if (!canEnter(state, b, car, true)) reason = "the opposite lane is taken";
            else {
                const int last = mv->track.nodes.back();
                // A driving car keeps its destination if the opposite lane leads there. A parked
                // one has none, so its path stays empty and it is given an exit below.
                if (!mv->parked && nodeValid(state, last) && last != b) state.graph.search(b, last, false, path, cost);
                if (path.empty()) {
                    reason = "no route from the opposite lane";
                    // Up to eight exits are tried, ending at the first with a route. Without any
                    // road ends the car keeps its reason and is sent off.
                    for (int attempt = 0; attempt < 8 && path.empty() && !state.roadEnds.empty(); ++attempt) {
                        const int exit = pickSource(state, state.roadEnds);
                        if (exit != b) state.graph.search(b, exit, false, path, cost);
                    }
                }
                if (!path.empty()) {
                    reason = nullptr;
                    // A car longer than the opposite lane reaches into the next one, so that lane
                    // has to be free too.
                    if (carLength > nodeAt(state, b).length && !canEnter(state, path.front(), car, true))
                        reason = "the opposite lane is taken";
                }
            }
            if (!reason) {
                // Must come before the track is replaced: the claims are recorded as index range
                // [firstHeld, claimEnd) on the old track and could not be found again on the new
                // one.
                releaseAll(state, car);
                mv = &state.movers[static_cast<std::size_t>(car)];
                if (mv->parked) {
                    mv->parked = 0;
                    // A parked car that turns becomes moving traffic, so it joins the count here.
                    state.roadVehicles += 1;
                }
                mv->track = Track{};
                appendTrackNode(mv->track, state, b);
                for (const int n : path) appendTrackNode(mv->track, state, n);
                // Mirrors the car's place onto the opposite lane. With offset 10, a car 5 long and
                // a lane of 40 the result is 25: it covered 10 to 15 and now covers 25 to 30.
                // Negative results, as on a shorter lane, start at 0.
                mv->pos = std::max(0.0f, nodeAt(state, b).length - offset - carLength);
                mv->speed = 0;
                mv->stuckTime = 0;
                mv->limit = -1;
                mv->waitNode = -1;
                // The claim range restarts at the head of the new track; claimBody then takes the
                // nodes under the car, so that no other mover enters them.
                mv->firstHeld = 0;
                mv->claimEnd = 0;
                claimBody(state, car);
                turned = true;
            }
        }
    }
    if (!turned) {
        mv = &state.movers[static_cast<std::size_t>(car)];
        if (mv->citizen < 0) despawn(vm, state, car);
        else if (mv->parked) {
            const int citizen = mv->citizen;
            // The link is cut before the despawn, which then sees a car without a citizen. The
            // citizen's own record is cleaned up afterwards.
            mv->citizen = -1;
            despawn(vm, state, car);
            // Changes the citizen just if he still points at this car; by now the record could
            // refer to another mover.
            if (static_cast<std::size_t>(citizen) < state.citizens.size() && state.citizens[static_cast<std::size_t>(citizen)].mover == car) {
                state.citizens[static_cast<std::size_t>(citizen)].mover = -1;
                state.citizens[static_cast<std::size_t>(citizen)].flags &= ~kCitizenParked;
            }
        } else {
            // A car still driven by a citizen goes through carArrived instead of a bare despawn,
            // because somebody is tied to its trip.
            carArrived(vm, state, car, true);
        }
    }
    VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    JamStats& st = jamStats();
    // Counts turned and removed cars alike; stepJamTest waits for 3 of them before it saves.
    v.reliefCleared += 1;
    (turned ? st.turned : st.sentOff) += 1;
    logWrite(LogLevel::Info,
             formatString("sim: jam relief: %s %d:%s at (%.0f, %.0f) %s%s%s (%s, %d hops, %.0f units away; %d road vehicles "
                          "and %d line vehicles left in the jam) [t=%.0f s]",
                          jamTypeWord(line.type), vehicle, what.c_str(), double(head.x), double(head.z),
                          turned ? "turns round" : "leaves the map", turned ? "" : ": ", turned ? "" : reason,
                          pick->side == 0 ? "in the way" : "waiting in the jam", pick->hops, double(std::sqrt(pick->distSq)),
                          survey.roadVehicles - 1, survey.lineVehicles, double(st.clock)));
    requestShots(state, std::string("jam-") + (turned ? "turn" : "leave") + "-" + std::to_string(v.reliefCleared) + "-", 3);
}

// Last resort: takes the vehicle off the map and sets where it shall return. The order matters:
// head position and reservations need the old mover, and the riders must get off before it is
// despawned. `v` is fetched again after each call that could change the vehicles.
void respawnJammed(script::VM& vm, SimState& state, LineState& line, int vehicle) {
    VehicleState* v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    const Vec3 head = headPoint(state, state.movers[static_cast<std::size_t>(v->mover)]);
    releaseKeeps(state, *v);
    if (!v->jammedFired && v->object) {
        // The copied reference keeps the script object alive while its handler runs. The event
        // fires at most once per standstill, since jammedFired is cleared only by progress or a
        // respawn.
        const script::Ref<script::Object> obj = v->object;
        if (!obj->destroyed) vm.fireEvent(obj.get(), u"onJammed", {});
        v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    }
    v->jammedFired = 1;
    const int riders = evacuateRiders(state, vehicle, head);
    v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    v->hold = 0;
    // A stop still naming this vehicle as docked would otherwise stay occupied by one that is no
    // longer there.
    for (LineStopState& stop : line.stops)
        if (stop.dockedVehicle == vehicle) stop.dockedVehicle = -1;
    despawn(vm, state, v->mover);
    v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    v->stopTime = 0;
    v->broken = 0;
    v->halted = 0;
    v->doorPhase = -1.0f;
    if (const script::Ref<script::Object> obj = v->object; obj && !obj->destroyed) {
        vm.fireEvent(obj.get(), u"onUnspawn", {});
        v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    }
    const int stops = static_cast<int>(line.stops.size());
    // Skips the stop the jam lies before. With 5 stops and prevStop 3 the result is 0; an unknown
    // prevStop of -1 counts as 0 and gives 2. Without stops, -1 tells jamRespawnStop that no place
    // is wanted.
    v->respawnStop = stops > 0 ? (std::max(v->prevStop, 0) + 2) % stops : -1;
    v->respawnWait = 0;
    JamStats& st = jamStats();
    st.respawned += 1;
    logWrite(LogLevel::Info,
             formatString("sim: jam relief: %s %d (line %d) still stands 30 s after the relief began (%d cars turned or sent "
                          "off): it leaves the map at (%.0f, %.0f), %d riders get off and plan again; it spawns again at stop "
                          "%d (stops %d -> %d when it stopped) [t=%.0f s]",
                          jamTypeWord(line.type), vehicle, v->line, v->reliefCleared, double(head.x), double(head.z), riders,
                          v->respawnStop, v->prevStop, v->nextStop, double(st.clock)));
    v->inRelief = 0;
    v->reliefCleared = 0;
    requestShots(state, "jam-respawn-off-", 1);
}

// The second detection line when nothing is in the vehicle's way: the nodes ahead and what
// crosses them.
void logTrackAhead(SimState& state, const LineState& line, int vehicle) {
    const VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    const int m = v.mover;
    const Mover& mv = state.movers[static_cast<std::size_t>(m)];
    const int at = trackIndexUnder(mv);
    std::string nodes;
    // Lists up to seven nodes from the head on; nothing when the track is empty and `at` is -1.
    for (int i = std::max(at, 0); at >= 0 && i < at + 7 && i < static_cast<int>(mv.track.nodes.size()); ++i) {
        const int n = mv.track.nodes[static_cast<std::size_t>(i)];
        if (!nodeValid(state, n)) continue;
        const NodeRt rt = state.nodeRt[static_cast<std::size_t>(n)];
        const bool enter = canEnter(state, n, m, true);
        nodes += formatString(" [%d node %d flags %x occ %d mark %d keep %d enter %d", i, n, nodeAt(state, n).flags, rt.owner,
                              static_cast<int>(rt.mark), rt.keep, enter ? 1 : 0);
        // Crossing nodes are listed just for nodes the vehicle may not enter, where they can
        // explain the refusal.
        if (!enter)
            for (const int c : nodeAt(state, n).crossings) {
                if (!nodeValid(state, c)) continue;
                const int owner = state.nodeRt[static_cast<std::size_t>(c)].owner;
                const unsigned cf = nodeAt(state, c).flags;
                if (owner < 0 && !(cf & 0x20000000u)) continue;
                if (onMap(state, owner) || moverValid(state, owner)) {
                    const Mover& o = state.movers[static_cast<std::size_t>(owner)];
                    const auto it = std::find(o.track.nodes.begin(), o.track.nodes.end(), c);
                    // Shows where the crossing lies on its owner's track; -1 means the owner holds
                    // a node that is not on its track at all.
                    const int idx = it == o.track.nodes.end() ? -1 : static_cast<int>(it - o.track.nodes.begin());
                    nodes += formatString("; crossing %d flags %x occ %d (%s, at %d of its track, holds [%d, %d))", c, cf, owner,
                                          o.state != MoverState::Free ? "live" : "dead", idx, o.firstHeld, o.claimEnd);
                } else {
                    nodes += formatString("; crossing %d flags %x occ %d (-, at -1 of its track, holds [0, 0))", c, cf, owner);
                }
            }
        nodes += "]";
    }
    logWrite(LogLevel::Info,
             formatString("sim: jam relief: %s %d: head at %d, holds [%d, %d), usable to %d, %zu nodes, speed %.2f, free ahead "
                          "%.1f:%s",
                          jamTypeWord(line.type), vehicle, at, mv.firstHeld, mv.claimEnd, lastUsable(mv), mv.track.nodes.size(),
                          double(mv.speed), double(freeAhead(state, mv)), nodes.c_str()));
}

// Starts the relief and logs the jam once. The timers start at 0, so the first car is cleared in
// the same step, and `odo` becomes the base for the 20 units that end the relief. Lines that are
// only watched come through here too.
void detectJam(SimState& state, LineState& line, int vehicle, float odo) {
    VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
    v.inRelief = 1;
    v.reliefTime = v.reliefTimer = 0;
    v.reliefOdometer = odo;
    v.reliefCleared = 0;
    JamStats& st = jamStats();
    st.detected += 1;
    const JamSurvey survey = surveyJam(state, v.mover);
    const Vec3 head = headPoint(state, state.movers[static_cast<std::size_t>(v.mover)]);
    const char* mode = !reliefWatchedOnly(line) ? "relief" : line.type == LineType::Metro ? "(metro, watched only) detected" : "(relief off) detected";
    logWrite(LogLevel::Info,
             formatString("sim: jam %s: %s %d (line %d, stops %d -> %d) has stood %.0f s at (%.0f, %.0f); in its way:%s; %zu "
                          "vehicles in the jam within %.0f units (%d road vehicles, %d of them to clear; %d line vehicles) "
                          "[t=%.0f s, detection %d]",
                          mode, jamTypeWord(line.type), vehicle, v.line, v.prevStop, v.nextStop, double(v.jamStood),
                          double(head.x), double(head.z), describeMovers(state, survey.inItsWay).c_str(), survey.members.size(),
                          double(kJamNear), survey.roadVehicles, survey.toClear, survey.lineVehicles, double(st.clock),
                          st.detected));
    requestShots(state, "jam-detect-", 1);
    if (survey.inItsWay.empty()) logTrackAhead(state, line, vehicle);
}

// One attempt of the jam test to park a car across the way of a moving bus or tram.
void parkTestCar(script::VM& vm, SimState& state, JamTest& test) {
    // Needs a car of a single unit: first one from the road consists, else a copy of one already
    // driving or parked on the map. If neither exists, the attempt ends and stepJamTest tries
    // again later.
    std::vector<Unit> consist;
    for (const std::vector<Unit>& c : state.roadConsists)
        if (c.size() == 1) {
            consist = c;
            break;
        }
    if (consist.empty())
        for (const Mover& mv : state.movers)
            if (mv.state == MoverState::Active && isRoadMover(mv) && mv.units.size() == 1) {
                consist = mv.units;
                break;
            }
    if (consist.empty()) return;
    for (std::size_t l = 0; l < state.lines.size(); ++l) {
        const LineState& line = state.lines[l];
        if (line.type != test.lineType || line.deleted) continue;
        for (const int vehicle : line.vehicles) {
            if (state.followVehicle >= 0 && vehicle != state.followVehicle) continue;
            if (vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) continue;
            const VehicleState& v = state.vehicles[static_cast<std::size_t>(vehicle)];
            if (!onMap(state, v.mover) || v.halted) continue;
            const Mover& mv = state.movers[static_cast<std::size_t>(v.mover)];
            // A vehicle that already stands would not show that the test car caused the jam, so
            // only one at speed 1 or more is used.
            if (mv.speed < 1.0f) continue;
            const int h = mv.claimEnd;
            const int stop = lastUsable(mv);
            int own = -1, crossing = -1;
            // Looks past the claimed nodes, so that the car does not land on a node the vehicle
            // already holds. With claimEnd 5 it checks indices 6 to 15, and accepts a place on the
            // path itself from 8 on.
            for (int j = h + 1; h < stop && j <= h + 10 && j <= stop && crossing < 0; ++j) {
                const int n = mv.track.nodes[static_cast<std::size_t>(j)];
                if (!nodeValid(state, n) || state.nodeRt[static_cast<std::size_t>(n)].owner >= 0) continue;
                if (own < 0 && j >= h + 3 && !(nodeAt(state, n).flags & kLaneJunction)) own = n;
                for (const int c : nodeAt(state, n).crossings)
                    if (nodeValid(state, c) && (nodeAt(state, c).flags & 0x1800F900u) == 0x100u &&
                        state.nodeRt[static_cast<std::size_t>(c)].owner < 0) {
                        crossing = c;
                        break;
                    }
            }
            // A car on a crossing road is preferred. The vehicle's own path is used only once the
            // clock has passed 90 s.
            const int node = crossing >= 0 ? crossing : jamStats().clock > 90.0f ? own : -1;
            if (node < 0) continue;
            const int car = parkCar(vm, state, consist, node);
            if (car < 0) continue;
            state.movers[static_cast<std::size_t>(car)].testPinned = test.hard ? 1 : 0;
            test.made = true;
            test.pinnedCar = car;
            test.vehicle = vehicle;
            const Vec3 at = nodeAt(state, node).p0;
            logWrite(LogLevel::Info,
                     formatString("sim: test jam: car %d parked on %s node %d at (%.0f, %.0f) across the way of %s %d (line %d)%s "
                                  "[t=%.0f s]",
                                  car, node == crossing ? "a crossing road" : "its path's", node, double(at.x), double(at.z),
                                  jamTypeWord(line.type), vehicle, static_cast<int>(l), test.hard ? ", pinned" : "",
                                  double(jamStats().clock)));
            requestShots(state, "jam-placed-", 1);
            return;
        }
    }
}

} // namespace

// Builds who blocks whom among the movers within 60 units of `m0`, then walks that graph twice.
// Side 0 are the movers that hold m0 up, directly or through others; side 1 is the rest of the jam
// connected to them. inItsWay lists the direct blockers even when they lie outside the radius,
// while members does not.
JamSurvey surveyJam(SimState& state, int m0) {
    JamSurvey out;
    const auto startOf = [&](const Mover& mv) {
        const int n = laneUnder(mv);
        return nodeValid(state, n) ? nodeAt(state, n).p0 : Vec3{};
    };
    const Vec3 ref = startOf(state.movers[static_cast<std::size_t>(m0)]);
    std::unordered_map<int, float> near;
    std::unordered_map<int, std::vector<int>> blockers, blockedBy;
    for (std::size_t i = 0; i < state.movers.size(); ++i) {
        const Mover& mv = state.movers[i];
        if (mv.state != MoverState::Active || mv.track.nodes.empty() || mv.boat || mv.aircraft) continue;
        const Vec3 p = startOf(mv);
        const float dx = p.x - ref.x, dz = p.z - ref.z;
        const float d2 = dx * dx + dz * dz;
        // m0 is kept whatever its distance, since both walks start from it.
        if (d2 <= kJamNear * kJamNear || static_cast<int>(i) == m0) {
            near[static_cast<int>(i)] = d2;
            blockers[static_cast<int>(i)] = blockersOf(state, static_cast<int>(i));
        }
    }
    for (const auto& [i, list] : blockers)
        for (const int b : list) blockedBy[b].push_back(i);
    // blockedBy is filled in hash order: sort each list so the passes do not depend on it.
    for (auto& [b, list] : blockedBy) std::sort(list.begin(), list.end());
    out.inItsWay = blockers[m0];
    std::vector<int> queue{m0};
    std::unordered_map<int, JamMember> reached{{m0, {m0, 0, 0, near[m0]}}};
    const auto reach = [&](int v, int from, int side) {
        // The first visit wins, so hops is the shortest chain within its pass, and a mover found
        // in the way is not demoted to side 1 later.
        if (!near.count(v) || reached.count(v)) return;
        reached[v] = {v, side, reached[from].hops + 1, near[v]};
        queue.push_back(v);
    };
    // The queue grows while it is being read, hence the index loop: iterators would become invalid
    // on a push.
    for (std::size_t q = 0; q < queue.size(); ++q)
        for (const int v : blockers[queue[q]]) reach(v, queue[q], 0);
    // Starts over from m0 and follows the links in both directions, which adds the vehicles
    // queueing behind as well.
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const int u = queue[q];
        for (const int v : blockers[u]) reach(v, u, 1);
        if (const auto it = blockedBy.find(u); it != blockedBy.end())
            for (const int v : it->second) reach(v, u, 1);
    }
    // Begins at 1 because entry 0 is m0 itself, which is not a member of its own jam.
    for (std::size_t q = 1; q < queue.size(); ++q) {
        const JamMember& j = reached[queue[q]];
        out.members.push_back(j);
        const Mover& mv = state.movers[static_cast<std::size_t>(j.mover)];
        if (mv.lineVehicle) out.lineVehicles += 1;
        else if (mv.state == MoverState::Active && !mv.rail && !mv.boat && !mv.aircraft) {
            out.roadVehicles += 1;
            // The same exceptions as in clearOneCar, so toClear is the number of cars the relief
            // could take away.
            if (!mv.crashed && !mv.testPinned) out.toClear += 1;
        }
    }
    // Side comes first: a car in the way 3 hops off is cleared before one waiting in the jam 1 hop
    // off.
    std::stable_sort(out.members.begin(), out.members.end(), [](const JamMember& a, const JamMember& b) {
        if (a.side != b.side) return a.side < b.side;
        if (a.hops != b.hops) return a.hops < b.hops;
        return a.distSq < b.distSq;
    });
    return out;
}

// One record per process, so the counts and the clock carry on when the simulation state is
// replaced.
JamStats& jamStats() {
    static JamStats stats;
    return stats;
}

// Does nothing outside the jam test. A new request replaces one whose pictures are not all taken
// yet.
void requestShots(SimState& state, const std::string& label, int count) {
    if (!jamTestActive()) return;
    state.shotsLeft = count;
    state.shotFrame = 0;
    state.shotName = label;
}

// True when the node is reserved for another line vehicle that is on the map and still in relief.
// A mark left behind by one that is gone or finished does not count, so stale marks block nobody.
bool keptFor(const SimState& state, const NodeRt& rt, int mover) {
    if (rt.keep < 0 || rt.keep == mover || !onMap(state, rt.keep)) return false;
    const Mover& mv = state.movers[static_cast<std::size_t>(rt.keep)];
    if (!mv.lineVehicle || mv.vehicle < 0 || static_cast<std::size_t>(mv.vehicle) >= state.vehicles.size()) return false;
    return state.vehicles[static_cast<std::size_t>(mv.vehicle)].inRelief != 0;
}

// One step of a vehicle's jam watch. True means that the vehicle has left the map and its mover
// must not be used any more; false covers both normal driving and a relief in progress.
bool stepJamRelief(script::VM& vm, SimState& state, LineState& line, int vehicle, float dt) {
    recordSimCall("stepJamRelief", dt);
    if (line.type > LineType::Metro || vehicle < 0 || static_cast<std::size_t>(vehicle) >= state.vehicles.size()) return false;
    VehicleState* v = &state.vehicles[static_cast<std::size_t>(vehicle)];
    if (!onMap(state, v->mover)) return false;
    const float odo = state.movers[static_cast<std::size_t>(v->mover)].odometer;
    // An odometer below the mark would hide all movement until it caught up, so the mark is pulled
    // down to it.
    if (v->jamMark > odo) v->jamMark = odo;
    if (odo - v->jamMark >= 1.0f) {
        v->jamMark = odo;
        v->jammedFired = 0;
        if (v->inRelief) {
            // Each unit of progress grants another 30 s before the respawn, but the relief itself
            // ends only after 20 units, so a vehicle that creeps forward keeps being helped.
            v->reliefTime = 0;
            if (odo - v->reliefOdometer >= kJamMovedEnds) endRelief(state, line, vehicle, "moves again");
        }
        // Standing time survives small moves during a relief, because otherInRelief compares it to
        // decide who goes first.
        if (!v->inRelief) v->jamStood = 0;
    }
    const Mover& mv = state.movers[static_cast<std::size_t>(v->mover)];
    if (!v->halted && !v->broken && !mv.crashed) {
        // All paths inside this block return, so `mv` is not read again after the calls that may
        // change the movers.
        if (freeAhead(state, mv) > 1.5f) {
            v->jamStood += dt;
            if (!v->inRelief) {
                if (v->jamStood < kJamDetectAfter) return false;
                // A blocker already in relief is left to finish first. The standing time keeps
                // growing meanwhile, so this vehicle's own relief can start as soon as the other's
                // ends.
                if (!reliefWatchedOnly(line) && otherInRelief(state, vehicle, false) >= 0) return false;
                detectJam(state, line, vehicle, odo);
            }
            if (reliefWatchedOnly(line)) return false;
            v->reliefTime += dt;
            v->reliefTimer -= dt;
            // Reserved before clearing, so that no other traffic moves into the gap that a removed
            // car leaves.
            keepWayFree(state, vehicle);
            if (v->reliefTimer <= 0) {
                v->reliefTimer = kJamClearEvery;
                clearOneCar(vm, state, line, vehicle);
                v = &state.vehicles[static_cast<std::size_t>(vehicle)];
            }
            if (!onMap(state, v->mover)) return true;
            if (v->reliefTime < kJamRemoveAfter) return false;
            if (const int other = otherInRelief(state, vehicle, true); other >= 0) {
                // True only in the step that crosses 30 s, so the wait is logged once. With dt 0.5
                // the first check sees 29.5; the clamp below then makes the next one see 30.
                if (v->reliefTime - dt < kJamRemoveAfter) {
                    const VehicleState& o = state.vehicles[static_cast<std::size_t>(other)];
                    const int otherType = o.line >= 0 && static_cast<std::size_t>(o.line) < state.lines.size()
                                              ? static_cast<int>(state.lines[static_cast<std::size_t>(o.line)].type)
                                              : -1;
                    logWrite(LogLevel::Info, formatString("sim: jam relief: %s %d (line %d) waits for %s %d (line %d) ahead of it, "
                                                          "in relief for longer [t=%.0f s]",
                                                          jamTypeWord(line.type), vehicle, v->line, jamTypeWord(otherType), other,
                                                          o.line, double(jamStats().clock)));
                }
                // Holding the time at the limit lets the respawn follow at once when the older
                // vehicle is out of the way.
                v->reliefTime = kJamRemoveAfter;
                return false;
            }
            respawnJammed(vm, state, line, vehicle);
            return true;
        }
    }
    // Reached when the vehicle is halted, broken down or crashed, or has little free room ahead.
    // The first three end a running relief, since it then stands for a reason of its own.
    if (v->inRelief) {
        if (v->halted) endRelief(state, line, vehicle, "reached its stop");
        else if (v->broken) endRelief(state, line, vehicle, "stands broken down at its stop");
        else if (mv.crashed) endRelief(state, line, vehicle, "crashed");
    }
    if (v->halted || v->broken || mv.crashed) {
        // Standing at a stop, broken down or crashed is not a jam, so the count begins afresh
        // afterwards.
        v->jamStood = 0;
        v->jamMark = odo;
    }
    return false;
}

// Runs the clock and the summaries in any case; the rest needs VESK_TEST_JAM. The test goes
// through three stages: place a car, wait until the relief has taken the vehicle off the map, then
// observe for 160 s.
void stepJamTest(script::VM& vm, SimState& state, float dt) {
    recordSimCall("stepJamTest", dt);
    // A step that is not a finite number (a script's time speed) would make the clock NaN for the
    // rest of the process.
    if (!std::isfinite(dt)) dt = 0;
    JamStats& st = jamStats();
    const float next = std::min(st.clock + dt, 1e9f);
    // Logs once per 600 s: going from 599.9 to 600.1 changes the whole quotient from 0 to 1.
    if (std::trunc(st.clock / 600.0f) != std::trunc(next / 600.0f))
        logWrite(LogLevel::Info,
                 formatString("sim: jam summary at t=%.0f s: %d detected, %d resolved after clearing, %d respawned, %d cars turned, "
                              "%d sent off, %d ended by themselves (watched only); passengers %d boarded, %d alighted",
                              double(next), st.detected, st.resolved, st.respawned, st.turned, st.sentOff, st.endedByThemselves,
                              state.boardedCount, state.alightedCount));
    st.clock = next;
    JamTest& test = jamTest();
    if (!test.read) {
        test.read = true;
        if (const char* v = envVar("VESK_TEST_JAM"); v && *v) {
            test.active = true;
            char* end = nullptr;
            const long number = std::strtol(v, &end, 10);
            // Bus needs a leading '0' and the value 0, so "0" and "0hard" choose buses. "hard"
            // alone also parses as 0 but begins with a letter and chooses trams.
            test.lineType = v[0] == '0' && number == 0 ? LineType::Bus : LineType::Tram;
            test.hard = std::strstr(v, "hard") != nullptr;
            test.save = std::strstr(v, "save") != nullptr;
        }
    }
    if (!test.active) return;
    if (!test.made) {
        // Waits 15 s, then makes one attempt per second until a car is placed.
        if (st.clock < 15.0f) return;
        test.tryClock += dt;
        if (test.tryClock < 1.0f) return;
        test.tryClock = 0;
        parkTestCar(vm, state, test);
        return;
    }
    // Saves once, after the relief has cleared three cars, so that the save holds a relief in
    // progress.
    if (test.save && !test.saved && test.vehicle >= 0 && static_cast<std::size_t>(test.vehicle) < state.vehicles.size() &&
        state.vehicles[static_cast<std::size_t>(test.vehicle)].reliefCleared >= 3) {
        test.saved = true;
        logWrite(LogLevel::Info, formatString("sim: test jam: saving as jamsave in the middle of the relief of vehicle %d [t=%.0f s]",
                                              test.vehicle, double(st.clock)));
        if (script::Value* main = vm.findGlobal(u"MAIN")) {
            // The tick runs outside any script thread: a missing "$main" or "saveGameData", or an
            // error inside it, is reported and the simulation goes on.
            try {
                const script::Value root = vm.getMember(*main, u"$main");
                const script::Value save = vm.getMember(root, u"saveGameData");
                vm.call(save, {script::Value::string(u"jamsave")});
            } catch (const script::ScriptError& e) {
                vm.report(e.what(), nullptr);
            }
        }
    }
    if (test.pinnedCar >= 0 && st.respawned > 0) {
        // Just the pinned car of a hard run is removed here, as clearOneCar passes it over; left
        // in place, it would hold up the returning vehicle too. An unpinned one stays, but the
        // observation starts all the same.
        if (onMap(state, test.pinnedCar) && state.movers[static_cast<std::size_t>(test.pinnedCar)].testPinned) {
            logWrite(LogLevel::Info, formatString("sim: test jam: the pinned car %d goes now that vehicle %d has left",
                                                  test.pinnedCar, test.vehicle));
            despawn(vm, state, test.pinnedCar);
        }
        test.pinnedCar = -1;
        test.watch = 0;
        test.plannedSnapshot = state.replannedCount;
    } else if (test.watch < 0) {
        return;
    }
    const float g = test.watch, h = g + dt;
    test.watch = h;
    // Fires when an 8 s mark is crossed: from 15.9 to 16.1 the quotient goes from 1 to 2, and the
    // label carries the 2.
    if (static_cast<int>(h / 8.0f) > static_cast<int>(g / 8.0f))
        requestShots(state, "jam-ticker-" + std::to_string(static_cast<int>(h / 8.0f)) + "-", 1);
    if (g < 30.0f && h >= 30.0f) {
        int riding = 0;
        for (const Citizen& c : state.citizens)
            if (c.active && c.vehicle == test.vehicle) riding += 1;
        logWrite(LogLevel::Info,
                 formatString("sim: test jam: 30 s after the respawn: %d citizens planned again since (%d evacuated in all so far), "
                              "%d ride vehicle %d now [t=%.0f s]",
                              state.replannedCount - test.plannedSnapshot, state.evacuatedCount, riding, test.vehicle,
                              double(st.clock)));
    }
    if (h >= 160.0f) test.watch = -1.0f;
}

// Picks where a removed vehicle returns: the wanted stop, or the next one in line order with a
// reachable leg. From stop 4 of 5 it tries 4, 0, 1, 2, 3. Each call adds to the wait, and after
// 120 s it gives up and returns -1, as it does when no stop is wanted.
int jamRespawnStop(SimState&, VehicleState& vehicle, LineState& line, float dt) {
    if (vehicle.respawnStop < 0 || line.stops.empty()) return -1;
    vehicle.respawnWait += dt;
    if (vehicle.respawnWait > 120.0f) return -1;
    const int n = static_cast<int>(line.stops.size());
    for (int i = 0; i < n; ++i) {
        const int s = (vehicle.respawnStop + i) % n;
        const LineStopState& stop = line.stops[static_cast<std::size_t>(s)];
        if (stop.legReachable == 1 && stop.legStart >= 0) return s;
    }
    return -1;
}

// Resets the vehicle's whole jam state after it has spawned, whether or not a jam was the cause.
// The wanted stop and the wait are copied first because the log still needs them.
void jamRespawned(script::VM& vm, SimState& state, VehicleState& vehicle, int index) {
    recordSimCall("jamRespawned", 0);
    releaseKeeps(state, vehicle);
    const int wasStop = vehicle.respawnStop;
    const float waited = vehicle.respawnWait;
    vehicle.jamStood = vehicle.jamMark = 0;
    vehicle.inRelief = 0;
    vehicle.reliefTime = vehicle.reliefTimer = vehicle.reliefOdometer = 0;
    vehicle.reliefCleared = 0;
    vehicle.jammedFired = 0;
    vehicle.respawnStop = -1;
    vehicle.respawnWait = 0;
    // No stop was wanted, so this spawn did not follow a jam: the fields are reset, but nothing is
    // logged and no event is sent.
    if (wasStop == -1) return;
    const Vec3 head = onMap(state, vehicle.mover) ? headPoint(state, state.movers[static_cast<std::size_t>(vehicle.mover)]) : Vec3{};
    const int type = vehicle.line >= 0 && static_cast<std::size_t>(vehicle.line) < state.lines.size()
                         ? static_cast<int>(state.lines[static_cast<std::size_t>(vehicle.line)].type)
                         : -1;
    logWrite(LogLevel::Info,
             formatString("sim: jam relief: %s %d (line %d) spawns again at stop %d (%.0f, %.0f) after %.1f s, on to stop %d "
                          "[t=%.0f s]",
                          jamTypeWord(type), index, vehicle.line, vehicle.prevStop, double(head.x), double(head.z), double(waited),
                          vehicle.nextStop, double(jamStats().clock)));
    if (const script::Ref<script::Object> obj = vehicle.object; obj && !obj->destroyed)
        vm.fireEvent(obj.get(), u"onVeskJamMoved", {script::Value::vector(head.x, head.y, head.z)});
    requestShots(state, "jam-respawn-on-", 4);
}

} // namespace vesk::engine::sim
