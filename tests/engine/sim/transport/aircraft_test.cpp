// Run-time flight nodes, the straight walk along runways, and pending airplane routes.
#include "engine/sim/transport/aircraft.h"

#include "core/vfs.h"
#include "engine/sim/inline_nodes.h"
#include "render/vec3_ops.h"
#include "script/vm.h"
#include "tests/engine/lane_fixture.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/log_capture.h"
#include "engine/sim/transport/line_stops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;

namespace {

// A state on a 32 x 32 map of 3-unit cells with lanes added by the test.
struct AirLanes {
    SimState s;
    AirLanes() { s.graph = emptyGraph(32, 32); }
    int lane(Vec3 a, Vec3 b, std::uint32_t flags = kLaneRoad) {
        const int n = addLane(s.graph, straightLane(a, b, flags));
        s.nodeRt.resize(s.graph.nodes.size());
        return n;
    }
    // `count` lanes 4 long along x from x0 at row z, linked end to start.
    std::vector<int> runway(float x0, float z, int count) {
        std::vector<int> nodes;
        for (int i = 0; i < count; ++i) {
            const float x = x0 + 4.0f * static_cast<float>(i);
            nodes.push_back(lane({x, 0, z}, {x + 4, 0, z}));
        }
        return nodes;
    }
    const LaneNode& node(int n) const { return s.graph.nodes[static_cast<std::size_t>(n)]; }
};

float airDistance(Vec3 a, Vec3 b) { return render::len(render::sub(a, b)); }

TEST(Aircraft, HelicopterLegIsTangentContinuousRunTimeNodesThenTheTarget) {
    struct Case {
        const char* name;
        Vec3 toStart, toEnd;
        std::size_t flightNodes;
    };
    // From a lane ending at (0, 0, 0): k = (int)(distance / 20) + 5 flight nodes.
    const Case cases[] = {
        {"0 apart", {0, 0, 0}, {4, 0, 0}, 5},
        {"19 apart", {19, 0, 0}, {23, 0, 0}, 5},
        {"60 apart", {0, 0, 60}, {0, 0, 64}, 8},
    };
    for (const Case& c : cases) {
        AirLanes l;
        const int from = l.lane({-4, 0, 0}, {0, 0, 0});
        const int to = l.lane(c.toStart, c.toEnd);
        std::vector<int> out{99};
        helicopterLeg(l.s, from, to, out);
        ASSERT_EQ(out.size(), c.flightNodes + 1) << c.name;
        EXPECT_EQ(out.back(), to) << c.name;
        Vec3 end = l.node(from).p1;
        for (std::size_t i = 0; i < c.flightNodes; ++i) {
            const LaneNode& n = l.node(out[i]);
            EXPECT_EQ(n.flags, 0x2004000u) << c.name << " node " << i;
            EXPECT_EQ(airDistance(n.p0, end), 0.0f) << c.name << " node " << i;
            EXPECT_FLOAT_EQ(n.length, airDistance(n.p0, n.p1)) << c.name;
            EXPECT_FLOAT_EQ(n.curveSpeed, 30.0f);
            const float s = 2.0f * static_cast<float>(i + 1) / static_cast<float>(c.flightNodes) - 1.0f;
            EXPECT_FLOAT_EQ(n.speed, 6.0f - 5.0f * s * s * s * s) << c.name << " node " << i;
            EXPECT_NEAR(render::len(n.t1), 1.0f, 1e-5f);
            end = n.p1;
        }
        // The flight rises 100 units above the stops between them and lands on the target's start.
        EXPECT_LT(airDistance(end, l.node(to).p0), 1e-4f) << c.name;
        EXPECT_GT(l.node(out[c.flightNodes / 2]).p1.y, 30.0f) << c.name;
        // Lane searches and cell queries never see a flight node.
        std::vector<int> seen;
        l.s.graph.query(0, 0, 32, 32, 0, seen);
        for (std::size_t i = 0; i < c.flightNodes; ++i)
            EXPECT_EQ(std::count(seen.begin(), seen.end(), out[i]), 0) << c.name;
    }
    AirLanes l;
    const int a = l.lane({0, 0, 0}, {4, 0, 0});
    std::vector<int> out{1};
    helicopterLeg(l.s, -1, a, out);
    EXPECT_TRUE(out.empty());
    helicopterLeg(l.s, a, 77, out);
    EXPECT_TRUE(out.empty());
}

TEST(Aircraft, FlightNodesReuseFreedSlotsLastFirst) {
    AirLanes l;
    const int a = l.lane({0, 0, 0}, {4, 0, 0});
    const int f1 = addFlightNode(l.s, a, {10, 5, 0}, {0, 0, 0}, 0x2004000u, 30, 6);
    const int f2 = addFlightNode(l.s, f1, {20, 5, 0}, {2, 0, 0}, 0x2004000u | 0x80u, 30, 6);
    EXPECT_EQ(l.node(f1).t1.z, -1.0f);  // a degenerate direction
    EXPECT_EQ(l.node(f2).t0.z, -1.0f);
    EXPECT_EQ(l.node(f2).t1.x, 1.0f);
    EXPECT_EQ(l.node(f2).flags, 0x2004000u);
    freeInlineNode(l.s, f1);
    freeInlineNode(l.s, f2);
    EXPECT_EQ(addFlightNode(l.s, a, {1, 1, 1}, {1, 0, 0}, 0x2004000u, 30, 6), f2);
    EXPECT_EQ(addFlightNode(l.s, a, {1, 1, 1}, {1, 0, 0}, 0x2004000u, 30, 6), f1);
}

TEST(Aircraft, BezierLengthSumsEightChords) {
    EXPECT_FLOAT_EQ(bezierLength({0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}), 30.0f);
    EXPECT_FLOAT_EQ(bezierLength({1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}), 0.0f);
    // A half loop: the chords cut the corners, so the sum stays below the control polygon.
    const float loop = bezierLength({0, 0, 0}, {0, 0, 40}, {40, 0, 40}, {40, 0, 0});
    EXPECT_GT(loop, 40.0f);
    EXPECT_LT(loop, 120.0f);
}

TEST(Aircraft, WalkStraightFollowsTheBestAlignedLaneFifteenSteps) {
    AirLanes l;
    const std::vector<int> run = l.runway(-40, 0, 20);
    // A taxiway turning off the fifth runway node's end: worse aligned, never taken.
    const int side = l.lane({-20, 0, 0}, {-20, 0, 4});
    EXPECT_EQ(walkStraight(l.s.graph, run[0], false), run[15]);
    EXPECT_EQ(walkStraight(l.s.graph, run[4], false), run[19]);
    EXPECT_EQ(walkStraight(l.s.graph, run[5], false), -1);  // 14 steps reach the runway's end
    EXPECT_EQ(walkStraight(l.s.graph, run[19], true), run[4]);
    EXPECT_EQ(walkStraight(l.s.graph, run[14], true), -1);
    EXPECT_EQ(walkStraight(l.s.graph, side, false), -1);
    EXPECT_EQ(walkStraight(l.s.graph, -1, false), -1);
    // A lane running against the chord (dot below 0) is no candidate even when linked.
    AirLanes u;
    const int a = u.lane({0, 0, 0}, {4, 0, 0});
    u.lane({4, 0, 0}, {0, 0, 0.5f});
    EXPECT_EQ(walkStraight(u.s.graph, a, false), -1);
}

// A pending route names lane nodes of the map as it was; after a map edit (a new lane version)
// it is dropped, so a node closed by the edit cannot hold all air traffic up for good.
TEST(Aircraft, PendingRoutesAreDroppedWhenTheLanesChange) {
    Vfs vfs;
    script::VM vm{vfs};
    AirLanes l;
    const std::vector<int> run = l.runway(-40, 0, 4);
    for (AirRoute& r : l.s.airRoutes) {
        r.ids = {run[0], run[1], run[2], run[3]};
        r.nodes = {run[3]};
        r.laneVersion = l.s.graph.version;
    }
    stepAircraft(vm, l.s);
    EXPECT_EQ(l.s.airRoutes[kArrivalRoute].ids[0], run[0]);
    EXPECT_EQ(l.s.airRoutes[kDepartureRoute].ids[0], run[0]);
    bumpLaneVersion(l.s.graph);
    stepAircraft(vm, l.s);
    for (const AirRoute& r : l.s.airRoutes) {
        EXPECT_EQ(r.ids, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
        EXPECT_TRUE(r.nodes.empty());
    }
}

// An airport on the 64 x 64 grid: landing entries A, each with a runway R1..R30 of 4-unit air
// lanes and an arrival stand G after it (the first one's nodes kept); the grid's airplanes are "plane" (a model 4 long).
struct Airport : SimGame {
    int entry = -1, stand = -1;
    std::vector<int> runway;  // runway[i] is R(i + 1)
    int plane = -1;
    explicit Airport(int entries = 1) {
        for (int e = 0; e < entries; ++e) {
            const float z = 12.0f * static_cast<float>(e);
            const int a = lane({-64, 0, z}, {-60, 0, z}, kLaneAir | 0x10000u);
            if (e == 0) entry = a;
            std::vector<int> r;
            for (int i = 0; i < 30; ++i) {
                const float x = -60.0f + 4.0f * static_cast<float>(i);
                r.push_back(lane({x, 0, z}, {x + 4, 0, z}, kLaneAir));
            }
            if (e == 0) runway = r;
        }
        // A stand after each runway.
        for (int e = 0; e < entries; ++e) {
            const float z = 12.0f * static_cast<float>(e);
            const int g = lane({60, 0, z}, {64, 0, z}, kLaneAir | 0x20000u | 0x40u);
            if (e == 0) stand = g;
        }
        collectSources(s);
        // A seed whose first draw is even: the first airplane arrives.
        for (SimState probe; probe.seed = s.seed, rnd(probe) % 2 != 0;) s.seed += 1;
        plane = model("plane", unitModel(2, 2));
        const script::Value vehicles = vm().getMember(script::Value::object(grid()), u"vehicles");
        g.call(vehicles.objectPtr(), u"setAirplanes", {script::Value::string(u"plane")});
    }
    int flying() const {
        int n = 0;
        for (const Mover& mv : s.movers) n += mv.state == MoverState::Active && mv.aircraft;
        return n;
    }
};

TEST(Aircraft, AnArrivalFliesInOverTheRunwayToItsStand) {
    Airport ap;
    ASSERT_EQ(ap.s.airStarts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(ap.entry)});
    // The draws in order: kind (even: arrival), model, entry, stand, r1, r2, height; then the
    // spawn's own two (the mover's id and its unit's seed).
    SimState probe;
    probe.seed = ap.s.seed;
    std::vector<int> draws;
    for (int i = 0; i < 9; ++i) draws.push_back(rnd(probe));
    ASSERT_EQ(draws[0] % 2, 0) << "the fixture's seed must draw an arrival first";
    stepAircraft(ap.vm(), ap.s);
    ASSERT_EQ(ap.flying(), 1);
    EXPECT_EQ(ap.s.aircraftCount, 1u);
    EXPECT_EQ(ap.s.seed, probe.seed) << "nine draws, no more";
    int m = -1;
    for (std::size_t i = 0; i < ap.s.movers.size(); ++i)
        if (ap.s.movers[i].aircraft) m = static_cast<int>(i);
    const Mover& mv = ap.s.movers[static_cast<std::size_t>(m)];
    EXPECT_FLOAT_EQ(mv.speed, 15.0f);
    const std::vector<int>& track = mv.track.nodes;
    ASSERT_GT(track.size(), 32u);
    // ... 15 runway nodes from the touchdown R15, the roll end R30 (walks of 15 from A), the stand.
    EXPECT_EQ(track.back(), ap.stand);
    EXPECT_EQ(track[track.size() - 2], ap.runway[29]);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(track[track.size() - 17 + static_cast<std::size_t>(i)], ap.runway[14 + static_cast<std::size_t>(i)]);
    // Before them the flight: the entry node, the curve and 15 glide nodes, all run-time and
    // owned by the plane, as is every node of its track.
    const std::size_t flight = track.size() - 17;
    const float height = 150.0f + static_cast<float>(draws[6]) / 32767.0f * 50.0f;
    EXPECT_FLOAT_EQ(ap.s.graph.nodes[static_cast<std::size_t>(track[0])].p1.y, height);
    EXPECT_NEAR(ap.s.graph.nodes[static_cast<std::size_t>(track[0])].length, 12.0f, 1e-4f);
    for (std::size_t i = 0; i < flight; ++i) {
        const LaneNode& n = ap.s.graph.nodes[static_cast<std::size_t>(track[i])];
        EXPECT_EQ(n.flags, kLaneAir | 0x10000u | kLaneRuntime) << i;
        EXPECT_EQ(n.speed, 6.0f);
        EXPECT_EQ(n.curveSpeed, 20.0f);
        if (i > 0) EXPECT_EQ(n.p0.x, ap.s.graph.nodes[static_cast<std::size_t>(track[i - 1])].p1.x) << i;
    }
    const LaneNode& lastGlide = ap.s.graph.nodes[static_cast<std::size_t>(track[flight - 1])];
    EXPECT_NEAR(lastGlide.p1.x, ap.s.graph.nodes[static_cast<std::size_t>(ap.runway[14])].p0.x, 1e-3f);
    for (const int n : track) EXPECT_EQ(ap.s.nodeRt[static_cast<std::size_t>(n)].owner, m);
    // The flight nodes are in no cell list and on no searched path.
    std::vector<int> seen;
    ap.s.graph.query(0, 0, 64, 64, 0, seen);
    for (std::size_t i = 0; i < flight; ++i) EXPECT_EQ(std::count(seen.begin(), seen.end(), track[i]), 0);
    std::vector<int> path;
    float cost = 0;
    ASSERT_TRUE(ap.s.graph.search(ap.entry, ap.stand, false, path, cost));
    for (std::size_t i = 0; i < flight; ++i) EXPECT_EQ(std::count(path.begin(), path.end(), track[i]), 0);
    // One landing entry: one aircraft at a time.
    for (int i = 0; i < 20; ++i) stepAircraft(ap.vm(), ap.s);
    EXPECT_EQ(ap.flying(), 1);
}

TEST(Aircraft, AnArrivalWhoseTouchdownIsTakenStaysPendingAndHoldsDeparturesBack) {
    Airport ap;
    // A departure stand and a take-off exit too, so a departure could be drawn.
    ap.s.gateStarts = {static_cast<std::uint32_t>(ap.stand)};
    ap.s.airEnds = {static_cast<std::uint32_t>(ap.runway[29])};
    ap.s.nodeRt[static_cast<std::size_t>(ap.runway[20])].owner = 77;
    SimState probe;
    probe.seed = ap.s.seed;
    ASSERT_EQ(rnd(probe) % 2, 0) << "the fixture's seed must draw an arrival first";
    stepAircraft(ap.vm(), ap.s);
    const AirRoute& pending = ap.s.airRoutes[kArrivalRoute];
    EXPECT_EQ(pending.ids, (std::array<std::int32_t, 4>{ap.entry, ap.runway[14], ap.runway[29], ap.stand}));
    EXPECT_EQ(pending.nodes, std::vector<std::int32_t>{ap.stand});
    EXPECT_EQ(ap.flying(), 0);
    // Each later call draws only the model, tries the arrival again and never a departure.
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t before = ap.s.seed;
        stepAircraft(ap.vm(), ap.s);
        SimState one;
        one.seed = before;
        rnd(one);
        EXPECT_EQ(ap.s.seed, one.seed) << "call " << i;
        EXPECT_EQ(ap.s.airRoutes[kDepartureRoute].ids[0], -1);
        EXPECT_EQ(ap.flying(), 0);
    }
    ap.s.nodeRt[static_cast<std::size_t>(ap.runway[20])].owner = -1;
    stepAircraft(ap.vm(), ap.s);
    EXPECT_EQ(ap.flying(), 1);
    EXPECT_EQ(ap.s.airRoutes[kArrivalRoute].ids[0], -1);
}

TEST(Aircraft, TwoLandingEntriesLetTwoAircraftFly) {
    Airport ap(3);
    ASSERT_EQ(ap.s.airStarts.size(), 3u);
    for (int i = 0; i < 200; ++i) stepAircraft(ap.vm(), ap.s);
    EXPECT_EQ(ap.flying(), 2);
    EXPECT_EQ(ap.s.aircraftCount, 2u);
}

// The airport with a departure side: a stand leading onto a second runway D0..D31 of 4-unit air
// lanes, the last a take-off exit. A seed whose first draw is odd sends a departure.
TEST(Aircraft, ADepartureTaxisFromItsStandAndClimbsOutBeyondTheMapEdge) {
    Airport ap;
    const int standS = ap.lane({-68, 0, 36}, {-64, 0, 36}, kLaneAir | 0x10000u | 0x40u);
    std::vector<int> d;
    for (int i = 0; i < 32; ++i) {
        const float x = -64.0f + 4.0f * static_cast<float>(i);
        d.push_back(ap.lane({x, 0, 36}, {x + 4, 0, 36}, kLaneAir | (i == 31 ? 0x20000u : 0u)));
    }
    collectSources(ap.s);
    ASSERT_EQ(ap.s.gateStarts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(standS)});
    ASSERT_EQ(ap.s.airEnds, std::vector<std::uint32_t>{static_cast<std::uint32_t>(d[31])});
    for (SimState probe; probe.seed = ap.s.seed, rnd(probe) % 2 == 0;) ap.s.seed += 1;
    // The draws in order: kind (odd: departure), model, stand, exit, r1, r2, height; then the
    // spawn's own two.
    SimState probe;
    probe.seed = ap.s.seed;
    std::vector<int> draws;
    for (int i = 0; i < 9; ++i) draws.push_back(rnd(probe));
    stepAircraft(ap.vm(), ap.s);
    ASSERT_EQ(ap.flying(), 1);
    EXPECT_EQ(ap.s.seed, probe.seed) << "nine draws, no more";
    const Mover* plane = nullptr;
    for (const Mover& mv : ap.s.movers)
        if (mv.aircraft) plane = &mv;
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane->speed, 0.0f);
    // The stand, the taxi path to the run start D1 (two below the rotation node D16, fifteen back
    // from the exit), the run D2..D16, then 15 lift-off nodes and the climb.
    const std::vector<int>& track = plane->track.nodes;
    ASSERT_GT(track.size(), 33u);
    EXPECT_EQ(track[0], standS);
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(track[1 + static_cast<std::size_t>(i)], d[static_cast<std::size_t>(i)]) << i;
    for (std::size_t i = 18; i < track.size(); ++i) {
        const LaneNode& n = ap.s.graph.nodes[static_cast<std::size_t>(track[i])];
        EXPECT_EQ(n.flags, kLaneAir | 0x20000u | kLaneRuntime) << i;
        EXPECT_EQ(n.curveSpeed, 30.0f) << i;
    }
    // The climb ends at the far point drawn with r1 and the height, beyond the edge opposite
    // the exit's end.
    const float r1 = -0.5f + static_cast<float>(draws[4]) / 32767.0f;
    const float height = 150.0f + static_cast<float>(draws[6]) / 32767.0f * 50.0f;
    const Vec3 dir = render::scaled(Vec3{64, 0, 36}, 1.0f / render::len(Vec3{64, 0, 36}));
    const Vec3 d1{dir.x - r1 * dir.z, 0, dir.z + r1 * dir.x};
    const float reach = -0.8f * 64.0f * 3.0f;
    const Vec3 end = ap.s.graph.nodes[static_cast<std::size_t>(track.back())].p1;
    EXPECT_NEAR(end.x, reach * d1.x, 1e-2f);
    EXPECT_NEAR(end.y, height, 1e-2f);
    EXPECT_NEAR(end.z, reach * d1.z, 1e-2f);
}

// On a map two cells wide the far point lies 4.8 units beyond the centre; with a runway high up
// and a height draw near it the approach curve is under 10 units long and has no nodes: the first
// glide node runs from the end of the entry node.
TEST(Aircraft, AnApproachCurveUnderTenUnitsHasNoNodes) {
    SimGame tiny;
    tiny.s.graph = emptyGraph(2, 2);
    tiny.s.nodeRt.clear();
    const int entry = tiny.lane({-0.5f, 160, 0}, {0.5f, 160, 0}, kLaneAir | 0x10000u);
    std::vector<int> run;
    for (int i = 0; i < 31; ++i) {
        const float x = 0.5f + static_cast<float>(i);
        run.push_back(tiny.lane({x, 160, 0}, {x + 1, 160, 0}, kLaneAir));
    }
    const int stand = tiny.lane({31.5f, 160, 0}, {32.5f, 160, 0}, kLaneAir | 0x20000u | 0x40u);
    collectSources(tiny.s);
    tiny.model("plane", unitModel(0.2f, 0.2f));
    const script::Value vehicles = tiny.vm().getMember(script::Value::object(tiny.grid()), u"vehicles");
    tiny.g.call(vehicles.objectPtr(), u"setAirplanes", {script::Value::string(u"plane")});
    // A seed drawing an arrival and a height within 1.5 of the glide's top (175).
    for (;; tiny.s.seed += 1) {
        SimState probe;
        probe.seed = tiny.s.seed;
        std::vector<int> draws;
        for (int i = 0; i < 7; ++i) draws.push_back(rnd(probe));
        const float height = 150.0f + static_cast<float>(draws[6]) / 32767.0f * 50.0f;
        if (draws[0] % 2 == 0 && std::fabs(height - 175.0f) < 1.5f) break;
    }
    stepAircraft(tiny.vm(), tiny.s);
    const Mover* plane = nullptr;
    for (const Mover& mv : tiny.s.movers)
        if (mv.aircraft) plane = &mv;
    ASSERT_TRUE(plane);
    // The entry node, 15 glide nodes, the touchdown R14 and 14 more, the roll end R29, the taxi
    // path R30 and the stand.
    const std::vector<int>& track = plane->track.nodes;
    ASSERT_EQ(track.size(), 1u + 15u + 15u + 1u + 2u);
    EXPECT_EQ(track[16], run[14]);
    EXPECT_EQ(track[31], run[29]);
    EXPECT_EQ(track.back(), stand);
    const LaneNode& first = tiny.s.graph.nodes[static_cast<std::size_t>(track[0])];
    const LaneNode& glide = tiny.s.graph.nodes[static_cast<std::size_t>(track[1])];
    EXPECT_EQ(glide.p0.x, first.p1.x);
    EXPECT_EQ(glide.p0.y, first.p1.y);
    const Vec3 top = render::add(tiny.s.graph.nodes[static_cast<std::size_t>(entry)].p0, Vec3{0, 15, 0});
    const Vec3 touchdown = tiny.s.graph.nodes[static_cast<std::size_t>(run[14])].p0;
    EXPECT_NEAR(glide.p1.x, top.x + (touchdown.x - top.x) / 15.0f, 1e-4f);
    EXPECT_NEAR(glide.p1.y, top.y + (touchdown.y - top.y) / 15.0f, 1e-4f);
}

TEST(Aircraft, AnUnknownAirplaneTemplateSpawnsNothingAndWarnsOnce) {
    Airport ap;
    const script::Value vehicles = ap.vm().getMember(script::Value::object(ap.grid()), u"vehicles");
    ap.g.call(vehicles.objectPtr(), u"setAirplanes", {});
    ap.g.call(vehicles.objectPtr(), u"setAirplanes", {script::Value::string(u"nowhere")});
    for (int i = 0; i < 10; ++i) stepAircraft(ap.vm(), ap.s);
    EXPECT_EQ(ap.flying(), 0);
    EXPECT_EQ(occurrences(ap.g.log(), "vehicle model nowhere: no template"), 1u);
}

} // namespace
