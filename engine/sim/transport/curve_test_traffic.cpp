// Test traffic on the lanes of curved roads: with VESK_TEST_CURVE_CARS (TRAMS, METRO, TRAINS)
// set to a number, that many test vehicles of the kind keep driving between random curve lanes
// (every lane with VESK_TEST_ALL_LANES), turning round with VESK_TEST_CURVE_TURN.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/sim/movers.h"
#include "engine/sim/transport/snowplows.h"
#include "engine/sim/traffic.h"
#include "engine/sim/unit_poses.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace vesk::engine {

namespace {

// One row per vehicle kind, holding its settings and its running state. Both timers grow by dt
// while the row's variable is set: spawnTimer counts from the last spawn attempt, logTimer from
// the last position log.
struct CurveTestKind {
    const char* variable;
    std::uint32_t laneMask;
    const char* templateName;
    const char* word;
    float spawnTimer = 0, logTimer = 0;
    std::vector<int> movers;  // live test movers
};

// Process-wide: the rows keep their movers across maps (dropped once no longer on the map).
CurveTestKind g_curveKinds[] = {
    {"VESK_TEST_CURVE_CARS", kLaneRoad, "era4-suv", "car", 0, 0, {}},
    {"VESK_TEST_CURVE_TRAMS", kLaneTram, "tram-01", "tram", 0, 0, {}},
    {"VESK_TEST_CURVE_METRO", kLaneMetro, "metro-01", "metro", 0, 0, {}},
    {"VESK_TEST_CURVE_TRAINS", kLaneRailway, "diesel-locomotive", "train", 0, 0, {}},
};
// Scratch list 0, 1, 2, ... of node indices, refilled by curveCandidates under
// VESK_TEST_ALL_LANES. It has file scope so that the pointer taken to it there outlives the branch
// that fills it.
std::vector<int> g_allLaneList;

// Squared distance with height ignored, so callers compare against squares: the 16 in
// planCurveVehicle means 4 units on the ground.
float curveGroundDist2(const render::Vec3& a, const render::Vec3& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z);
}

// An empty path counts as no route even when the search reports success, so callers may rely on at
// least one lane in `path`. The travel time is dropped.
bool curveRoute(const SimState& state, int from, int to, std::vector<int>& path) {
    float time = 0;
    return state.graph.search(from, to, false, path, time) && !path.empty();
}

// Indexes state.movers without a range check, so it has to run after stepCurveTestTraffic has
// erased the stale indices from kind.movers.
void logCurveMovers(const SimState& state, CurveTestKind& kind) {
    for (int m : kind.movers) {
        const sim::Mover& mv = state.movers[static_cast<std::size_t>(m)];
        if (mv.units.empty() || mv.track.nodes.empty() || !sim::unitModelOf(state, mv.units.front())) continue;
        const sim::PlacedPose pose = sim::unitPose(state, mv, mv.units.front(), mv.pos);
        const int node = sim::laneUnder(mv);
        const bool junction = node >= 0 && static_cast<std::size_t>(node) < state.graph.nodes.size() &&
                              (sim::nodeAt(state, node).flags & kLaneJunction);
        logWrite(LogLevel::Info, formatString("curve cars: %s %d at %.1f %.1f speed %.2f node %d%s", kind.word, m,
                                              static_cast<double>(pose.pos.x), static_cast<double>(pose.pos.z),
                                              static_cast<double>(mv.speed), node, junction ? " (junction)" : ""));
    }
}

std::vector<int> curveCandidates(const SimState& state, const CurveTestKind& kind) {
    const std::vector<int>* all = &state.graph.curveNodes;
    if (envVar("VESK_TEST_ALL_LANES")) {
        g_allLaneList.resize(state.graph.nodes.size());
        std::iota(g_allLaneList.begin(), g_allLaneList.end(), 0);
        all = &g_allLaneList;
    }
    const bool train = kind.laneMask == kLaneRailway, tram = kind.laneMask == kLaneTram;
    std::vector<int> kept;
    for (int i : *all) {
        if (i < 0 || static_cast<std::size_t>(i) >= state.graph.nodes.size()) continue;
        const LaneNode& n = sim::nodeAt(state, i);
        // Junction lanes are refused as start or target; a route found later may still run through
        // them.
        if (n.flags & (kLaneJunction | kLaneRemoved)) continue;
        // Trains need the type bits to equal kLaneRailway exactly, so a lane that has another type
        // bit as well is refused. The other kinds accept any lane that shares a bit with their
        // mask, and trams also skip nodes with a railTwin.
        if (train ? (n.flags & kLaneTypeMask) != kLaneRailway : !(n.flags & kind.laneMask) || (tram && n.railTwin != 0))
            continue;
        kept.push_back(i);
    }
    return kept;
}

// Picks a start and a target by one of three strategies, then spawns if the start lane is free.
// `candidates` must not be empty, since its size is the divisor of the random draw; the caller
// asks for at least two.
void planCurveVehicle(script::VM& vm, SimState& state, CurveTestKind& kind, const std::vector<int>& candidates, int model) {
    int start = candidates[testRandom() % candidates.size()];
    int target = -1;
    float best = 0;
    std::vector<int> path, tried;
    if (envVar("VESK_TEST_CURVE_TURN")) {
        const LaneNode& s = sim::nodeAt(state, start);
        for (int c : candidates) {
            const LaneNode& n = sim::nodeAt(state, c);
            // Turning round means ending within 4 units of where the start lane begins, heading
            // back: for unit tangents a dot product under -0.5 is more than 120 degrees apart. The
            // first reachable match wins, and best = 1 merely gives the log a distance.
            if (curveGroundDist2(n.p1, s.p0) < 16.0f &&
                n.t1.x * s.t0.x + n.t1.y * s.t0.y + n.t1.z * s.t0.z < -0.5f && curveRoute(state, start, c, path)) {
                target = c;
                best = 1;
                break;
            }
        }
    } else if (kind.laneMask == kLaneRailway) {
        // Tries all ordered pairs and replaces the random start by the best one. The distance test
        // stands before the route search, so the costly search runs just for pairs that would beat
        // the current best. Starting at -1 lets a pair at distance 0 qualify.
        float most = -1;
        for (int a : candidates)
            for (int b : candidates) {
                const float d2 = curveGroundDist2(sim::nodeAt(state, a).p0, sim::nodeAt(state, b).p1);
                if (d2 > most && curveRoute(state, a, b, tried)) {
                    most = best = d2;
                    start = a;
                    target = b;
                    path = tried;
                }
            }
    } else {
        const render::Vec3 from = sim::nodeAt(state, start).p0;
        // Keeps the farthest reachable of 24 random targets. Searching into `tried` protects
        // `path`, which must stay the route of the best target when a later draw fails.
        for (int draw = 0; draw < 24; ++draw) {
            const int b = candidates[testRandom() % candidates.size()];
            const float d2 = curveGroundDist2(from, sim::nodeAt(state, b).p1);
            if (d2 > best && curveRoute(state, start, b, tried)) {
                best = d2;
                target = b;
                path = tried;
            }
        }
    }
    if (target >= 0 && laneFreeForNewVehicle(state, start)) {
        sim::Unit unit;
        unit.model = model;
        // The index is stored unchecked; if it is negative, the erase at the start of the next
        // step drops it before it is read.
        const int m = sim::spawnTraffic(vm, state, {unit}, start, path, false);
        kind.movers.push_back(m);
        int junctions = 0;
        for (int node : path)
            if (sim::nodeAt(state, node).flags & kLaneJunction) ++junctions;
        const render::Vec3 a = sim::nodeAt(state, start).p0, b = sim::nodeAt(state, target).p1;
        logWrite(LogLevel::Info, formatString("curve cars: %s %d, %zu lanes, %d through junctions, %.0f m (%.0f,%.0f to %.0f,%.0f)",
                                              kind.word, m, path.size(), junctions, std::sqrt(static_cast<double>(best)),
                                              static_cast<double>(a.x), static_cast<double>(a.z), static_cast<double>(b.x),
                                              static_cast<double>(b.z)));
    } else if (envVar("VESK_DEBUG_CURVES")) {
        logWrite(LogLevel::Info, formatString("curve cars: no route from lane %d to %d", start, target));
    }
}

} // namespace

void stepCurveTestTraffic(script::VM& vm, GridObj* grid, SimState& state, float dt) {
    for (CurveTestKind& kind : g_curveKinds) {
        const char* value = envVar(kind.variable);
        if (!value) continue;
        kind.spawnTimer += dt;
        // Must come before the count is compared with the wanted number: a vehicle that is no
        // longer active frees its place here, and a new one can replace it.
        std::erase_if(kind.movers, [&](int m) {
            return m < 0 || static_cast<std::size_t>(m) >= state.movers.size() || state.movers[static_cast<std::size_t>(m)].state != sim::MoverState::Active;
        });
        kind.logTimer += dt;
        if (kind.logTimer >= 1.0f && envVar("VESK_DEBUG_CURVES")) {
            kind.logTimer = 0;
            logCurveMovers(state, kind);
        }
        const std::vector<int> candidates = curveCandidates(state, kind);
        const int model = sim::modelFor(vm, grid, state, kind.templateName);
        // Adds at most one vehicle per half second and kind, so a value of 3 needs at least 1.5 s
        // to fill. Text that is not a number reads as 0 and spawns nothing.
        if (std::atoi(value) > static_cast<int>(kind.movers.size()) && kind.spawnTimer >= 0.5f && candidates.size() >= 2 &&
            model >= 0) {
            // Reset before planning, so a failed attempt also waits half a second and the route
            // searches do not run on each step.
            kind.spawnTimer = 0;
            planCurveVehicle(vm, state, kind, candidates, model);
        }
    }
}

} // namespace vesk::engine
