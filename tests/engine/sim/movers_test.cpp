// Lane claims and movers over small hand-made lane graphs: merges, junctions, marks, crashes,
// weather, limits, track compaction and seeded runs of many movers checked for the claim
// invariants after every step.
#include "engine/sim/inline_nodes.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/movers.h"
#include "engine/sim/traffic.h"
#include "engine/sim/traffic_maps.h"
#include "engine/sim/unit_poses.h"
#include "tests/engine/lane_fixture.h"
#include "tests/engine/scripted_game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using testing::HasSubstr;

namespace {

// A unit model 4 long (2 before and 2 behind its reference point).
UnitModel carModel() {
    UnitModel m;
    m.frontOffset = 2;
    m.rearOffset = 2;
    m.acceleration = 2;
    m.braking = 1;
    m.turning = 1;
    m.speed = 1;
    return m;
}

// A state on a 32 x 32 map with one car model and lanes added by the test.
struct Lanes {
    SimState own;
    SimState& s;
    Lanes() : s(own) { init(); }
    explicit Lanes(SimState& state) : s(state) { init(); }
    void init() {
        s.graph = emptyGraph(32, 32);
        s.nodeRt.clear();
        s.models.push_back(carModel());
    }
    // A straight road lane 6 long along x at row z, starting at x.
    int road(float x, float z, std::uint32_t flags = kLaneRoad) {
        const int n = addLane(s.graph, straightLane({x, 0, z}, {x + 6, 0, z}, flags));
        s.nodeRt.resize(s.graph.nodes.size());
        return n;
    }
    // A chain of `count` road lanes from x along row z.
    std::vector<int> chain(float x, float z, int count) {
        std::vector<int> nodes;
        for (int i = 0; i < count; ++i) nodes.push_back(road(x + 6.0f * static_cast<float>(i), z));
        return nodes;
    }
    // An active mover of `units` cars on the track at `pos`, its body claimed.
    int place(const std::vector<int>& track, float pos, std::size_t units = 1) {
        const int m = newMover(s);
        Mover& mv = s.movers[static_cast<std::size_t>(m)];
        mv.units.assign(units, Unit{0});
        mv.track.nodes = track;
        float start = 0;
        for (int n : track) {
            mv.track.starts.push_back(start);
            start += s.graph.nodes[static_cast<std::size_t>(n)].length;
        }
        mv.pos = pos;
        mv.state = MoverState::Active;
        mv.bodyNodes = lengthNodesOf(s, mv.units, true);
        claimBody(s, m);
        return m;
    }
    Mover& mover(int m) { return s.movers[static_cast<std::size_t>(m)]; }
    NodeRt& rt(int node) { return s.nodeRt[static_cast<std::size_t>(node)]; }
    // A mover of its own holding the node.
    int block(int node) {
        const int m = place({node}, 0);
        EXPECT_EQ(rt(node).owner, m);
        return m;
    }
};

TEST(Movers, TwoMoversAtAMergeTheSecondWaitsAndTakesOver) {
    Lanes l;
    const std::vector<int> a = l.chain(0, 0, 2), b = l.chain(0, 12, 2), tail = l.chain(12, 6, 2);
    const int first = l.place({a[0], a[1], tail[0], tail[1]}, 0);
    const int second = l.place({b[0], b[1], tail[0], tail[1]}, 0);
    claimAhead(l.s, first);
    claimAhead(l.s, second);
    EXPECT_EQ(l.rt(tail[0]).owner, first);
    EXPECT_EQ(l.rt(b[1]).owner, second);
    EXPECT_EQ(l.rt(tail[0]).waiter, second);
    EXPECT_EQ(l.mover(second).waitNode, tail[0]);
    EXPECT_EQ(l.mover(second).claimEnd, 2);
    // The first lets go: the node passes to the waiter without a gap.
    releaseNode(l.s, first, tail[0]);
    EXPECT_EQ(l.rt(tail[0]).owner, second);
    EXPECT_EQ(l.rt(tail[0]).waiter, -1);
    EXPECT_EQ(l.mover(second).waitNode, -1);
    // Further claims go on from there.
    claimAhead(l.s, second);
    EXPECT_EQ(l.mover(second).claimEnd, 3);
}

TEST(Movers, ACarBeforeABlockedJunctionClaimsNoneOfIt) {
    Lanes l;
    std::vector<int> road = l.chain(0, 0, 2);
    const int junction = l.road(12, 0, kLaneRoad | kLaneJunction);
    const int exit = l.road(18, 0);
    const int car = l.place({road[0], road[1], junction, exit}, 0);
    const int blocker = l.block(exit);
    for (int step = 0; step < 20; ++step) moveMover(l.s, car, 0.1f);
    EXPECT_EQ(l.rt(junction).owner, -1);
    EXPECT_EQ(l.mover(car).claimEnd, 2);
    EXPECT_LE(l.mover(car).pos + 4, 12.0f);  // its front stays before the junction
    // The exit frees up: the car claims into the junction together with the exit.
    releaseAll(l.s, blocker);
    claimAhead(l.s, car);
    EXPECT_EQ(l.rt(junction).owner, car);
    EXPECT_EQ(l.rt(exit).owner, car);
}

TEST(Movers, ABlockedLineVehicleMarksItsNodeAndTrafficKeepsOut) {
    Lanes l;
    const std::vector<int> line = l.chain(0, 0, 2);
    const int platform = l.road(12, 0);
    const int across = l.road(12, 3);  // crosses the platform lane
    l.s.graph.nodes[static_cast<std::size_t>(platform)].crossings = {across};
    l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {platform};
    const int blocker = l.block(platform);
    const int bus = l.place({line[0], line[1], platform}, 0);
    l.mover(bus).lineVehicle = 1;
    claimAhead(l.s, bus);
    EXPECT_EQ(l.rt(platform).mark, 1u);
    EXPECT_TRUE(isMarked(l.s, across));
    // It queued at the node: the blocker lets go and the node is the line vehicle's at once.
    releaseAll(l.s, blocker);
    EXPECT_EQ(l.rt(platform).owner, bus);
    EXPECT_FALSE(canEnter(l.s, platform, 99, false));
    EXPECT_FALSE(canEnter(l.s, across, 99, true));
    // It passes and lets go: the mark goes with it.
    releaseAll(l.s, bus);
    EXPECT_EQ(l.rt(platform).mark, 0u);
    EXPECT_TRUE(canEnter(l.s, platform, 99, false));
    EXPECT_TRUE(canEnter(l.s, across, 99, false));
}

// Refused right behind a junction (where it does not queue), the line vehicle's mark outlasts the
// blocker: traffic keeps out of the node and its crossings until the line vehicle has passed.
TEST(Movers, AMarkAloneKeepsTrafficOutUntilTheLineVehiclePasses) {
    Lanes l;
    const std::vector<int> road = l.chain(0, 0, 2);
    const int junction = l.road(12, 0, kLaneRoad | kLaneJunction);
    const int platform = l.road(18, 0);
    const int across = l.road(18, 3);
    l.s.graph.nodes[static_cast<std::size_t>(platform)].crossings = {across};
    l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {platform};
    const int blocker = l.block(platform);
    const int bus = l.place({road[0], road[1], junction, platform}, 0);
    l.mover(bus).lineVehicle = 1;
    claimAhead(l.s, bus);
    EXPECT_EQ(l.rt(platform).mark, 1u);
    EXPECT_EQ(l.rt(platform).waiter, -1);
    EXPECT_EQ(l.rt(junction).owner, -1);
    releaseAll(l.s, blocker);
    EXPECT_EQ(l.rt(platform).owner, -1);
    EXPECT_EQ(l.rt(platform).mark, 1u);
    EXPECT_FALSE(canEnter(l.s, platform, 99, false));
    EXPECT_FALSE(canEnter(l.s, across, 99, false));
    EXPECT_TRUE(canEnter(l.s, across, 99, true));
    claimAhead(l.s, bus);
    EXPECT_EQ(l.rt(junction).owner, bus);
    EXPECT_EQ(l.rt(platform).owner, bus);
    releaseAll(l.s, bus);
    EXPECT_EQ(l.rt(platform).mark, 0u);
    EXPECT_TRUE(canEnter(l.s, across, 99, false));
}

// Who may enter a node under a mark, its own or a crossing's: a lane with flag 0x20 ignores its
// own mark (any blocked mover marks it, so the mark must not lock out the rest), but a marked
// crossing still keeps out movers without priority.
TEST(Movers, MarksRefuseByLaneFlagAndPriority) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool markSelf, markCrossing, priority, enters;
    } cases[] = {
        {"plain lane, marked", kLaneRoad, true, false, false, false},
        {"plain lane, marked, priority", kLaneRoad, true, false, true, true},
        {"plain lane, crossing marked", kLaneRoad, false, true, false, false},
        {"plain lane, crossing marked, priority", kLaneRoad, false, true, true, true},
        {"0x20 lane, marked", kLaneRoad | kLaneRefused, true, false, false, true},
        {"0x20 lane, crossing marked", kLaneRoad | kLaneRefused, false, true, false, false},
        {"0x20 lane, both marked", kLaneRoad | kLaneRefused, true, true, false, false},
        {"0x20 lane, crossing marked, priority", kLaneRoad | kLaneRefused, false, true, true, true},
        {"0x20 lane, unmarked", kLaneRoad | kLaneRefused, false, false, false, true},
    };
    for (const Case& c : cases) {
        Lanes l;
        const int node = l.road(0, 0, c.flags);
        const int across = l.road(0, 3);
        l.s.graph.nodes[static_cast<std::size_t>(node)].crossings = {across};
        l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {node};
        l.rt(node).mark = c.markSelf;
        l.rt(across).mark = c.markCrossing;
        EXPECT_EQ(canEnter(l.s, node, 99, c.priority), c.enters) << c.name;
    }
}

// A car (no line vehicle) refused at a node marks it only on a 0x20 lane; the mark goes when the
// node is let go.
TEST(Movers, OrdinaryCarsMarkOnlyRefusedLanes) {
    for (const std::uint32_t flags : {kLaneRoad, kLaneRoad | kLaneRefused}) {
        Lanes l;
        const std::vector<int> road = l.chain(0, 0, 2);
        const int ahead = l.road(12, 0, flags);
        const int blocker = l.block(ahead);
        const int car = l.place({road[0], road[1], ahead}, 0);
        claimAhead(l.s, car);
        const bool refusedLane = (flags & kLaneRefused) != 0;
        EXPECT_EQ(l.rt(ahead).mark, refusedLane ? 1u : 0u) << std::hex << flags;
        releaseAll(l.s, blocker);
        claimAhead(l.s, car);
        ASSERT_EQ(l.rt(ahead).owner, car) << std::hex << flags;
        releaseAll(l.s, car);
        EXPECT_EQ(l.rt(ahead).mark, 0u) << std::hex << flags;
    }
}

// A car refused at a node another mover holds, right at its claim front, queues there unless the
// node or a crossing of it is marked; a mark it needs priority for (a line vehicle, or a mover
// holding a marked node). The priority is that of the car's claims before it marks the node.
TEST(Movers, WhoQueuesAtAHeldNode) {
    struct Case {
        const char* name;
        std::uint32_t flags;  // of the held node
        bool lineVehicle, markHeld, markCrossing, markOwnNode, crossesOwnNode, queues;
    } cases[] = {
        {"plain lane, nothing marked", kLaneRoad, false, false, false, false, false, true},
        {"plain lane, held node marked", kLaneRoad, false, true, false, false, false, false},
        {"plain lane, its crossing marked", kLaneRoad, false, false, true, false, false, false},
        {"plain lane, marked, the car on a marked node", kLaneRoad, false, true, false, true, false, true},
        {"0x20 lane: the car's own mark keeps it out", kLaneRoad | kLaneRefused, false, false, false, false, false, false},
        {"0x20 lane, the car on a marked node", kLaneRoad | kLaneRefused, false, false, false, true, false, true},
        {"0x20 lane crossing the car's node: its new mark gives no priority", kLaneRoad | kLaneRefused, false, false, false, false, true,
         false},
        {"line vehicle, held node marked", kLaneRoad, true, true, false, false, false, true},
        {"line vehicle, 0x20 lane", kLaneRoad | kLaneRefused, true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        Lanes l;
        const std::vector<int> road = l.chain(0, 0, 2);
        const int held = l.road(12, 0, c.flags);
        const int across = l.road(12, 3);
        l.s.graph.nodes[static_cast<std::size_t>(held)].crossings = {across};
        l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {held};
        if (c.crossesOwnNode) {
            l.s.graph.nodes[static_cast<std::size_t>(held)].crossings.push_back(road[0]);
            l.s.graph.nodes[static_cast<std::size_t>(road[0])].crossings = {held};
        }
        const int blocker = l.block(held);
        // Its body reaches into the second lane: the held node is the first it asks for.
        const int car = l.place({road[0], road[1], held}, 3);
        l.mover(car).lineVehicle = c.lineVehicle;
        l.rt(held).mark = c.markHeld;
        l.rt(across).mark = c.markCrossing;
        l.rt(road[0]).mark = c.markOwnNode;
        claimAhead(l.s, car);
        ASSERT_EQ(l.rt(held).owner, blocker) << c.name;
        EXPECT_EQ(l.mover(car).claimEnd, 2) << c.name;
        EXPECT_EQ(l.rt(held).waiter, c.queues ? car : -1) << c.name;
        EXPECT_EQ(l.mover(car).waitNode, c.queues ? held : -1) << c.name;
    }
}

// Whether a car may enter the free node ahead when marks lie on it or on its crossings: it needs
// priority (a line vehicle, or a car holding a marked node), and only a mark makes the priority
// matter. A crossing held by a tram twin further down the list is counted as a shared-track wait
// only when the car gets past the marked crossing before it.
TEST(Movers, WhoEntersAFreeNodeUnderAMark) {
    struct Case {
        const char* name;
        bool lineVehicle, markOwnNode, markAhead, markCrossing, twinHeldBehindCrossing, enters;
        std::uint64_t railWaits;
    } cases[] = {
        {"nothing marked", false, false, false, false, false, true, 0},
        {"the node marked", false, false, true, false, false, false, 0},
        {"the node marked, the car on a marked node", false, true, true, false, false, true, 0},
        {"the node marked, a line vehicle", true, false, true, false, false, true, 0},
        {"a crossing marked", false, false, false, true, false, false, 0},
        {"a crossing marked, the car on a marked node", false, true, false, true, false, true, 0},
        {"a crossing marked, a tram twin held behind it", false, false, false, true, true, false, 0},
        {"a crossing marked, a tram twin held behind it, priority", false, true, false, true, true, false, 1},
    };
    for (const Case& c : cases) {
        Lanes l;
        const std::vector<int> road = l.chain(0, 0, 2);
        const int ahead = l.road(12, 0);
        const int across = l.road(12, 3);
        const int twin = l.road(12, 6);
        l.s.graph.nodes[static_cast<std::size_t>(ahead)].crossings = {across, twin};
        l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {ahead};
        l.s.graph.nodes[static_cast<std::size_t>(twin)].crossings = {ahead};
        l.s.graph.nodes[static_cast<std::size_t>(twin)].railTwin = 1;
        if (c.twinHeldBehindCrossing) l.block(twin);
        const int car = l.place({road[0], road[1], ahead}, 3);
        l.mover(car).lineVehicle = c.lineVehicle;
        l.rt(road[0]).mark = c.markOwnNode;
        l.rt(ahead).mark = c.markAhead;
        l.rt(across).mark = c.markCrossing;
        const std::uint64_t waits = g_railShareWaits;
        claimAhead(l.s, car);
        EXPECT_EQ(l.rt(ahead).owner, c.enters ? car : -1) << c.name;
        EXPECT_EQ(l.mover(car).claimEnd, c.enters ? 3 : 2) << c.name;
        EXPECT_EQ(g_railShareWaits - waits, c.railWaits) << c.name;
    }
}

// How far a mover claims depends on the junction-free nodes it already holds ahead: a mover that
// slowed down and holds more than its stopping distance claims nothing new, one that holds one node
// too few claims on; a junction among its claims counts only the nodes behind it.
TEST(Movers, ClaimsAheadGrowOnlyToTheStoppingDistance) {
    struct Case {
        const char* name;
        float speed;         // while the claims are made
        int heldAhead;       // junction-free nodes then held past the one under the car
        int junctionAt;      // track index of a junction lane, -1 none
        int claimEndAfter;   // once the car has stopped (needs its body node and one more)
    } cases[] = {
        {"fast: long claims are kept once stopped", 18, 5, -1, 6},
        {"stopped: its body node and one more", 0, 2, -1, 3},
        {"fast, a junction on the way: five past it", 18, 8, 3, 9},
        {"a junction right ahead: three past it", 6, 5, 2, 6},
    };
    for (const Case& c : cases) {
        Lanes l;
        std::vector<int> road;
        for (int i = 0; i < 12; ++i)
            road.push_back(l.road(6.0f * static_cast<float>(i), 0, i == c.junctionAt ? kLaneRoad | kLaneJunction : kLaneRoad));
        const int car = l.place(road, 0);
        l.mover(car).speed = c.speed;
        claimAhead(l.s, car);
        EXPECT_EQ(l.mover(car).claimEnd - 1, c.heldAhead) << c.name;
        l.mover(car).speed = 0;
        claimAhead(l.s, car);
        EXPECT_EQ(l.mover(car).claimEnd, c.claimEndAfter) << c.name;
        for (int i = 0; i < l.mover(car).claimEnd; ++i) EXPECT_EQ(l.rt(road[static_cast<std::size_t>(i)]).owner, car) << c.name << " " << i;
    }
}

TEST(Movers, RailShareWaitsCountRefusalsAtTramTwins) {
    Lanes l;
    const int tram = l.road(0, 0, kLaneTram);
    const int rail = l.road(0, 0.5f, kLaneRailway);
    l.s.graph.nodes[static_cast<std::size_t>(tram)].railTwin = 1;
    l.s.graph.nodes[static_cast<std::size_t>(tram)].crossings = {rail};
    l.s.graph.nodes[static_cast<std::size_t>(rail)].crossings = {tram};
    l.block(rail);
    const std::uint64_t before = g_railShareWaits;
    EXPECT_FALSE(canEnter(l.s, tram, 99, true));
    EXPECT_EQ(g_railShareWaits, before + 1);
}

TEST(Movers, NoClaimLanesAndLimits) {
    Lanes l;
    std::vector<int> road = l.chain(0, 0, 5);
    l.s.graph.nodes[static_cast<std::size_t>(road[4])].flags |= kLaneNoClaim;
    EXPECT_FALSE(canEnter(l.s, road[4], 0, true));
    const int car = l.place(road, 0);
    l.mover(car).limit = 2;
    for (int step = 0; step < 200; ++step) moveMover(l.s, car, 0.1f);
    EXPECT_EQ(l.mover(car).claimEnd, 3);
    EXPECT_EQ(l.rt(road[3]).owner, -1);
    // It brakes to a stop one unit before the end of the limit's node, and never passes it.
    EXPECT_NEAR(l.mover(car).pos + 4, 17.0f, 1e-3f);
    EXPECT_NEAR(freeAhead(l.s, l.mover(car)), 0.0f, 1e-3f);
    EXPECT_GT(l.mover(car).stuckTime, 0.0f);
}

TEST(Movers, SnowSlowsRoadsNotRails) {
    Lanes l;
    const int road = l.road(0, 0);
    const int rail = l.road(0, 6, kLaneRailway);
    const int car = l.place({road}, 0);
    const int train = l.place({rail}, 0);
    l.mover(train).rail = 1;
    EXPECT_EQ(roadWeatherFactor(l.s, l.mover(car)), 1.0f);
    l.s.roadSpeed = 0.1f;
    l.s.roadSpeedCleared = 0.8f;
    EXPECT_EQ(roadWeatherFactor(l.s, l.mover(car)), 0.3f);
    EXPECT_EQ(roadWeatherFactor(l.s, l.mover(train)), 1.0f);
    l.s.trafficMaps = std::make_shared<TrafficMaps>();
    l.s.trafficMaps->cleared.assign(l.s.graph.nodes.size(), 0.0f);
    l.s.trafficMaps->cleared[static_cast<std::size_t>(road)] = 0.9f;
    EXPECT_EQ(roadWeatherFactor(l.s, l.mover(car)), 0.8f);
    // The target speed is scaled: 0.3 of it on an uncleared road.
    l.s.trafficMaps.reset();
    const Mover& mv = l.mover(car);
    const float target = targetSpeed(l.s, mv, l.s.models[0]);
    l.mover(car).speed = 100;
    moveMover(l.s, car, 0.01f);
    EXPECT_FLOAT_EQ(l.mover(car).speed, 0.3f * target);
}

TEST(Movers, SlotsAreReusedWithTheDefaults) {
    Lanes l;
    const int a = newMover(l.s);
    const int b = newMover(l.s);
    EXPECT_EQ(b, a + 1);
    l.mover(a).speed = 5;
    l.mover(a).controller = script::Ref<script::Object>(new script::Object(nullptr));
    l.mover(a).units.push_back(Unit{0});
    l.s.freeMovers.push_back(static_cast<std::uint32_t>(a));
    EXPECT_EQ(newMover(l.s), a);
    EXPECT_TRUE(l.s.freeMovers.empty());
    const Mover& m = l.mover(a);
    EXPECT_EQ(m.speed, 0.0f);
    EXPECT_FALSE(m.controller);
    EXPECT_TRUE(m.units.empty());
    EXPECT_EQ(m.limit, -1);
    EXPECT_EQ(m.doorPhase, -1.0f);
    EXPECT_EQ(m.rotor, -1.0f);
    EXPECT_EQ(m.waitNode, -1);
}

TEST(Movers, OnlyActiveMovingMoversStartACrash) {
    struct Case {
        MoverState state;
        std::uint8_t parked, crashed;
        bool crashes;
    } cases[] = {{MoverState::Active, 0, 0, true},
                 {MoverState::Free, 0, 0, false},
                 {MoverState::Active, 1, 0, false},
                 {MoverState::Active, 0, 1, false}};
    for (const Case& c : cases) {
        Lanes l;
        const int m = newMover(l.s);
        Mover& mv = l.mover(m);
        mv.state = c.state;
        mv.parked = c.parked;
        mv.crashed = c.crashed;
        mv.speed = 10;
        const std::uint32_t seed = l.s.seed;
        startCrash(l.s, m, 0.5f);
        EXPECT_EQ(l.mover(m).crashed != 0, c.crashes || c.crashed);
        EXPECT_EQ(l.s.seed != seed, c.crashes);  // two draws only for a new crash
        if (c.crashes) {
            EXPECT_LE(std::abs(l.mover(m).drift.x), 2.0f);
            EXPECT_EQ(l.mover(m).drift.y, 0.0f);
        }
    }
    Lanes l;
    startCrash(l.s, -1, 1);
    startCrash(l.s, 5, 1);
}

TEST(Movers, SpeedsAndCaps) {
    Lanes l;
    LaneNode node = straightLane({0, 0, 0}, {6, 0, 0}, kLaneRoad, 6);
    node.curveSpeed = 3;
    UnitModel m = carModel();
    EXPECT_EQ(nodeCap(node, m), 3.0f);
    m.turning = 0.1f;
    EXPECT_EQ(nodeCap(node, m), 1.5f);
    m.turning = 4;
    EXPECT_EQ(nodeCap(node, m), 6.0f);
    // Units: lead 4 long, trail 2 x 4; by length ceil(12 / 6 - 0.01) = 2 nodes.
    std::vector<Unit> units(3, Unit{0});
    EXPECT_EQ(lengthNodesOf(l.s, units, false), 1);
    EXPECT_EQ(lengthNodesOf(l.s, units, true), 2);
    Mover mv;
    mv.units = units;
    EXPECT_EQ(trailLength(l.s, mv), 8.0f);
    mv.units.push_back(Unit{-1});
    EXPECT_EQ(trailLength(l.s, mv), 14.0f);
}

// A lead unit about as long as two lanes with one body node (a bus whose model counts one node):
// claiming two nodes past the one under its rear used to end its claims where its front must stop
// at or before the next node, so it crept towards that node and never entered it.
TEST(Movers, ALeadUnitLongerThanItsLookAheadStillDrivesOn) {
    struct Case {
        float length;
        float lane;
    };
    for (const Case c : {Case{4, 6}, Case{10, 5.5f}, Case{11, 6}, Case{13, 6}, Case{20, 5.5f}}) {
        SCOPED_TRACE(c.length);
        Lanes l;
        UnitModel bus = carModel();
        bus.frontOffset = bus.rearOffset = c.length / 2;
        l.s.models.push_back(bus);
        std::vector<int> road;
        for (int i = 0; i < 12; ++i) {
            const float x = c.lane * static_cast<float>(i);
            road.push_back(addLane(l.s.graph, straightLane({x, 0, 0}, {x + c.lane, 0, 0}, kLaneRoad)));
        }
        l.s.nodeRt.resize(l.s.graph.nodes.size());
        const int m = l.place(road, 0);
        l.mover(m).units = {Unit{1}};
        l.mover(m).bodyNodes = 1;
        releaseAll(l.s, m);
        claimBody(l.s, m);
        for (int step = 0; step < 600; ++step) moveMover(l.s, m, 0.1f);
        // It runs to the end of its track, its front 1 before the last node's end.
        EXPECT_NEAR(l.mover(m).pos + c.length, 12 * c.lane - 1, 0.05f);
    }
}

// A reckless mover runs into a node held by another mover, one of whose crossings is held by a
// third; a script handler on the vehicles object counts "onCrashBegin".
TEST(Movers, ARecklessMoverCrashesWithTheOwnersOfWhatBlocksIt) {
    ScriptedGame g("$g = new_grid(this);\n$g.setSize(32, 32);\n$crashes = 0;\n$v = $g.vehicles;\n"
                   "event $v.onCrashBegin :: ($c) { $crashes = $crashes + 1; print(\"crash \" + $c.isVehicle); }\n");
    ASSERT_EQ(g.errors, std::vector<std::string>{});
    ASSERT_TRUE(simOf(g.grid()));
    SimState& s = *simOf(g.grid());
    ASSERT_TRUE(s.vehiclesObject);
    Lanes l(s);
    const std::vector<int> road = l.chain(0, 0, 2);
    const int blocked = l.road(12, 0);
    const int across = l.road(12, 1);
    l.s.graph.nodes[static_cast<std::size_t>(blocked)].crossings = {across};
    l.s.graph.nodes[static_cast<std::size_t>(across)].crossings = {blocked};
    const int owner = l.block(blocked);
    const int crossing = l.block(across);
    const int reckless = l.place({road[0], road[1], blocked}, 7.5f);  // front half a unit before its claims end
    l.mover(reckless).reckless = 1;
    l.mover(reckless).speed = 3;
    for (int step = 0; step < 3; ++step) moveMover(l.s, reckless, 0.1f);
    EXPECT_EQ(s.crashCount, 1u);
    for (int m : {reckless, owner, crossing}) EXPECT_EQ(s.movers[static_cast<std::size_t>(m)].crashed, 1) << m;
    EXPECT_EQ(g.printed, std::vector<std::string>{"crash true"});
    EXPECT_EQ(g.vm().toInt(*g.engine->root->findVar(u"crashes")), 1);
    // A crashed mover claims nothing more.
    EXPECT_EQ(s.movers[static_cast<std::size_t>(reckless)].claimEnd, 2);
    const Mover& r = s.movers[static_cast<std::size_t>(reckless)];
    EXPECT_TRUE(r.controller);
    EXPECT_EQ(g.vm().toInt(*r.controller->findVar(u"<mover>")), reckless);
    // It shows where the mover stands: the lead unit's centre, 2 past its rear at 8.
    const script::FieldInfo* position = r.controller->cls->findField(u"position");
    ASSERT_TRUE(position);
    EXPECT_EQ(position->get(g.vm(), r.controller.get()).component(0), 10.0f);
}

TEST(Movers, TrackCompactionKeepsThePlace) {
    Lanes l;
    const std::vector<int> road = l.chain(-150, 0, 60);
    const int car = l.place(road, 0, 2);
    l.mover(car).limit = 55;
    // World x of the lead unit's rear: the lanes run straight along +x.
    auto worldX = [&](const Mover& mv) {
        const std::size_t i = mv.track.at(mv.pos);
        return l.s.graph.nodes[static_cast<std::size_t>(mv.track.nodes[i])].p0.x + (mv.pos - mv.track.starts[i]);
    };
    std::size_t trims = 0;
    for (int step = 0; step < 2000; ++step) {
        const Mover before = l.mover(car);
        moveMover(l.s, car, 0.1f);
        const Mover& after = l.mover(car);
        ASSERT_LT(after.firstHeld, 34);
        EXPECT_NEAR(worldX(after) - worldX(before), after.odometer - before.odometer, 1e-3f) << step;
        if (after.track.nodes.size() == before.track.nodes.size()) continue;
        ++trims;
        // Two passed entries stay; everything shifts by the entries dropped.
        const int dropped = static_cast<int>(before.track.nodes.size() - after.track.nodes.size());
        EXPECT_EQ(after.track.starts.front(), 0.0f);
        EXPECT_EQ(after.limit, 55 - dropped);
        EXPECT_EQ(after.track.nodes[static_cast<std::size_t>(after.limit)], road[55]);
    }
    EXPECT_EQ(trims, 1u);
    // Driven to its limit: the front stops one unit before the end of the limit's node.
    EXPECT_NEAR(worldX(l.mover(car)) + 4, l.s.graph.nodes[static_cast<std::size_t>(road[55])].p1.x - 1, 1e-2f);

    // trimTrack alone: the same nodes under pos, claimEnd and limit at the same offsets.
    Mover mv;
    mv.track.nodes = road;
    for (int i = 0; i < 60; ++i) mv.track.starts.push_back(6.0f * static_cast<float>(i) + 0.5f);
    mv.pos = 6.0f * 40 + 2.25f;
    mv.firstHeld = 36;
    mv.claimEnd = 43;
    mv.limit = 50;
    mv.units = {Unit{0}};
    const PlacedPose posed = unitPose(l.s, mv, mv.units[0], mv.pos);
    trimTrack(mv);
    // The pose is the same to the bit.
    const PlacedPose trimmed = unitPose(l.s, mv, mv.units[0], mv.pos);
    for (auto [a, b] : {std::pair{trimmed.pos, posed.pos}, std::pair{trimmed.dir, posed.dir}}) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
    }
    EXPECT_EQ(mv.firstHeld, 2);
    EXPECT_EQ(mv.claimEnd, 9);
    EXPECT_EQ(mv.limit, 16);
    EXPECT_EQ(mv.track.nodes.front(), road[34]);
    EXPECT_EQ(mv.track.nodes[mv.track.at(mv.pos)], road[40]);
    EXPECT_EQ(mv.pos - mv.track.starts[mv.track.at(mv.pos)], 1.75f);
    Mover kept = mv;
    trimTrack(kept);  // fewer than 34 passed: nothing
    EXPECT_EQ(kept.track.nodes, mv.track.nodes);
}

// Square rings of road lanes (8 lanes a side), each crossing the others where their sides meet (the
// crossing lanes are junctions); dozens of movers of one to three cars drive round them.
struct Rings : Lanes {
    std::vector<std::vector<int>> rings;
    static std::vector<Vec3> square(float x0, float z0, float side) {
        std::vector<Vec3> corners = {{x0, 0, z0}, {x0 + side, 0, z0}, {x0 + side, 0, z0 + side}, {x0, 0, z0 + side}};
        std::vector<Vec3> points;
        for (std::size_t c = 0; c < 4; ++c) {
            const Vec3 a = corners[c], b = corners[(c + 1) % 4];
            for (int k = 0; k < 8; ++k) {
                const float t = static_cast<float>(k) / 8;
                points.push_back({a.x + (b.x - a.x) * t, 0, a.z + (b.z - a.z) * t});
            }
        }
        return points;
    }
    std::vector<int> ring(const std::vector<Vec3>& points) {
        std::vector<int> nodes;
        for (std::size_t i = 0; i < points.size(); ++i)
            nodes.push_back(addLane(s.graph, straightLane(points[i], points[(i + 1) % points.size()], kLaneRoad)));
        return nodes;
    }
    // Rings of side 48 with their corners at the given points (no two sides on one line).
    explicit Rings(const std::vector<std::pair<float, float>>& corners) {
        for (const auto& [x, z] : corners) rings.push_back(ring(square(x, z, 48)));
        findCrossingPairs(s.graph, 0);
        for (LaneNode& n : s.graph.nodes)
            if (!n.crossings.empty()) n.flags |= kLaneJunction;
        s.nodeRt.assign(s.graph.nodes.size(), NodeRt{});
        s.models.push_back(carModel());
        s.models[1].frontOffset = s.models[1].rearOffset = 1;  // a short one, 2 long
        s.models[1].acceleration = 4;
    }
};

// The first broken claim invariant, or "".
std::string claimInvariantError(const SimState& s) {
    for (std::size_t node = 0; node < s.nodeRt.size(); ++node) {
        const NodeRt& rt = s.nodeRt[node];
        if (rt.owner >= 0) {
            const Mover& o = s.movers[static_cast<std::size_t>(rt.owner)];
            if (o.state != MoverState::Active) return "node " + std::to_string(node) + " held by an inactive mover";
            // A node handed over to its waiter lies at the waiter's claim front until it claims on.
            bool held = false;
            for (int i = o.firstHeld; i <= o.claimEnd && i < static_cast<int>(o.track.nodes.size()) && !held; ++i)
                held = o.track.nodes[static_cast<std::size_t>(i)] == static_cast<int>(node);
            if (!held) return "node " + std::to_string(node) + " held outside its owner's claims";
        }
        if (rt.waiter >= 0 && s.movers[static_cast<std::size_t>(rt.waiter)].waitNode != static_cast<int>(node))
            return "waiter of node " + std::to_string(node) + " waits elsewhere";
    }
    for (std::size_t m = 0; m < s.movers.size(); ++m) {
        const Mover& mv = s.movers[m];
        if (mv.waitNode >= 0 && s.nodeRt[static_cast<std::size_t>(mv.waitNode)].waiter != static_cast<int>(m))
            return "mover " + std::to_string(m) + " waits unrecorded";
        if (mv.firstHeld > mv.claimEnd) return "mover " + std::to_string(m) + " holds a negative stretch";
        // Its body: every node from its last unit's rear to its lead unit's front is its own.
        const std::size_t from = mv.track.at(std::max(0.0f, mv.pos - trailLength(s, mv)));
        const std::size_t to = mv.track.at(mv.pos + unitLength(s, mv.units.front()));
        for (std::size_t i = from; i <= to; ++i)
            if (s.nodeRt[static_cast<std::size_t>(mv.track.nodes[i])].owner != static_cast<int>(m))
                return "mover " + std::to_string(m) + " stands on node " + std::to_string(mv.track.nodes[i]) + " it does not hold";
    }
    return "";
}

TEST(Movers, SeededRunsKeepTheClaimInvariants) {
    struct Layout {
        const char* title;
        std::vector<std::pair<float, float>> corners;
        std::size_t spacing, minMovers;
        int steps;
    } layouts[] = {{"two rings crossing twice", {{-40, -40}, {-16, -16}}, 3, 12, 1500},
                   {"lattice of four rings", {{-44, -44}, {-30, -32}, {-18, -20}, {-6, -8}}, 2, 24, 4000}};
    for (const Layout& layout : layouts) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(layout.title) + ", seed " + std::to_string(seed));
            Rings r(layout.corners);
            std::mt19937 random(seed);
            // Movers start on every `spacing`th lane of each ring, away from the junctions.
            for (const std::vector<int>& ring : r.rings) {
                for (std::size_t start = 0; start < ring.size(); start += layout.spacing) {
                    if (r.s.graph.nodes[static_cast<std::size_t>(ring[start])].flags & kLaneJunction) continue;
                    std::vector<int> track;
                    for (int lap = 0; lap < 40; ++lap)
                        for (std::size_t i = 0; i < ring.size(); ++i) track.push_back(ring[(start + i) % ring.size()]);
                    const std::size_t cars = 1 + random() % 2;
                    const int m = r.place(track, cars > 1 ? 2.5f : 0.0f, cars);
                    for (Unit& u : r.mover(m).units) u.model = static_cast<std::int32_t>(random() % 2);
                    r.mover(m).speed = static_cast<float>(random() % 4);
                }
            }
            ASSERT_GE(r.s.movers.size(), layout.minMovers);
            ASSERT_EQ(claimInvariantError(r.s), "");
            float driven = 0;
            for (int step = 0; step < layout.steps; ++step) {
                const std::size_t m = random() % r.s.movers.size();
                moveMover(r.s, static_cast<int>(m), 0.05f + static_cast<float>(random() % 10) * 0.01f);
                const std::string error = claimInvariantError(r.s);
                ASSERT_EQ(error, "") << "step " << step;
            }
            for (const Mover& mv : r.s.movers) driven += mv.odometer;
            EXPECT_GT(driven, 100.0f);  // the traffic moved
        }
    }
}

// A run-time node lives for its mover: released with it, then its slot is reused.
TEST(Movers, RunTimeNodesAreFreedWithTheirMoverAndReused) {
    Lanes l;
    const std::vector<int> road = l.chain(0, 0, 2);
    LaneNode extra = straightLane({12, 0, 0}, {18, 0, 4}, kLaneRoad | kLaneRemoved | 0x1000000u);
    extra.length = 1;
    extra.next = {road[0]};
    const int n = newInlineNode(l.s, extra);
    ASSERT_EQ(n, road.back() + 1);
    ASSERT_EQ(l.s.nodeRt.size(), l.s.graph.nodes.size());
    {
        const LaneNode& node = l.s.graph.nodes[static_cast<std::size_t>(n)];
        EXPECT_EQ(node.flags, kLaneRoad | kLaneRuntime);
        EXPECT_TRUE(node.next.empty());
        EXPECT_FLOAT_EQ(node.length, std::sqrt(52.0f));
        EXPECT_EQ(node.cellX, 21);  // midpoint (15, 2) on the 32 x 32 map of 3-unit cells
        EXPECT_EQ(node.cellZ, 16);
    }
    const int car = l.place({road[0], road[1], n}, 0);
    claimAhead(l.s, car);
    releaseAll(l.s, car);
    EXPECT_TRUE(l.s.graph.nodes[static_cast<std::size_t>(n)].flags & kLaneRemoved);
    EXPECT_EQ(l.s.freeInlineNodes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(n)});
    EXPECT_EQ(l.rt(n).owner, -1);
    // Freeing again, or freeing a map lane, changes nothing.
    freeInlineNode(l.s, n);
    freeInlineNode(l.s, road[0]);
    EXPECT_EQ(l.s.freeInlineNodes.size(), 1u);
    EXPECT_EQ(l.s.graph.nodes[static_cast<std::size_t>(road[0])].flags, kLaneRoad);
    l.rt(n).owner = 5;
    EXPECT_EQ(newInlineNode(l.s, straightLane({0, 0, 6}, {6, 0, 6}, kLaneRoad)), n);
    EXPECT_TRUE(l.s.freeInlineNodes.empty());
    EXPECT_EQ(l.rt(n).owner, -1);
    EXPECT_EQ(l.s.graph.nodes[static_cast<std::size_t>(n)].flags, kLaneRoad | kLaneRuntime);
    // A free slot past the node list is dropped: the node is appended.
    l.s.freeInlineNodes = {9999};
    EXPECT_EQ(newInlineNode(l.s, straightLane({0, 0, 9}, {6, 0, 9}, kLaneRoad)), n + 1);
    EXPECT_TRUE(l.s.freeInlineNodes.empty());
    EXPECT_EQ(l.s.nodeRt.size(), l.s.graph.nodes.size());
}


// Driving reads a lane's flags, caps and length from a packed copy of the lanes: a slot that a
// run-time node reuses, and a lane changed under a new graph version, are driven as they are now.
TEST(Movers, DrivingSeesLanesChangedAfterTheyWereCopied) {
    Lanes l;
    const std::vector<int> road = l.chain(0, 0, 2);
    const int n = newInlineNode(l.s, straightLane({12, 0, 0}, {18, 0, 0}, kLaneRoad));
    refreshLaneDrive(l.s);
    freeInlineNode(l.s, n);
    // The slot comes back twice as long, slow and closed to claims.
    ASSERT_EQ(newInlineNode(l.s, straightLane({12, 0, 0}, {24, 0, 0}, kLaneRoad | kLaneNoClaim, 2)), n);
    const int car = l.place({road[0], road[1], n}, 0);
    for (int i = 0; i < 100; ++i) moveMover(l.s, car, 0.1f);
    EXPECT_NE(l.rt(n).owner, car);
    EXPECT_FALSE(canEnter(l.s, n, car, true));
    const Mover& mv = l.mover(car);
    EXPECT_FLOAT_EQ(freeAhead(l.s, mv), 24.0f - (mv.pos + unitLength(l.s, mv.units.front()) + 1));
    // A map lane slowed in place under a new version.
    const int other = l.place({road[0]}, 0);
    releaseAll(l.s, car);
    claimBody(l.s, other);
    refreshLaneDrive(l.s);
    l.s.graph.nodes[static_cast<std::size_t>(road[0])].speed = 1.5f;
    bumpLaneVersion(l.s.graph);
    EXPECT_LE(targetSpeed(l.s, l.mover(other), l.s.models[0]), 1.5f);
    moveMover(l.s, other, 0.1f);
    EXPECT_EQ(l.s.laneDriveVersion, l.s.graph.version);
    EXPECT_LE(targetSpeed(l.s, l.mover(other), l.s.models[0]), 1.5f);
}

} // namespace

// The step keeps a copy of the track entries around the mover's body: a track replaced whole
// (a line vehicle turning round, a car sent round a jam) or grown at its end (the next leg) is
// driven as it is now, not as the copy had it.
TEST(Movers, DrivingFollowsATrackReplacedOrGrownAfterSteps) {
    Lanes l;
    const std::vector<int> first = l.chain(0, 0, 12), second = l.chain(0, 12, 12);
    auto trackOf = [&](const std::vector<int>& nodes) {
        Track t;
        for (int n : nodes) appendTrackNode(t, l.s, n);
        return t;
    };
    auto claimed = [&](const std::vector<int>& nodes, int m) {
        int count = 0;
        for (int n : nodes) count += l.rt(n).owner == m;
        return count;
    };
    // Replaced whole after a few steps: the claims, the place and the speed follow the new nodes.
    const int car = l.place(first, 0);
    l.mover(car).limit = 10;
    for (int step = 0; step < 5; ++step) moveMover(l.s, car, 0.1f);
    ASSERT_GT(l.mover(car).claimEnd, 1);
    releaseAll(l.s, car);
    l.mover(car).track = trackOf(second);
    l.mover(car).pos = 0;
    claimBody(l.s, car);
    EXPECT_EQ(freeAhead(l.s, l.mover(car)), 66.0f - 5);  // to the end of the limit's node, less the car and 1
    for (int step = 0; step < 30; ++step) moveMover(l.s, car, 0.1f);
    EXPECT_EQ(claimed(first, car), 0);
    EXPECT_GT(claimed(second, car), 1);
    const Mover& replaced = l.mover(car);
    EXPECT_GT(replaced.pos, 6.0f);
    EXPECT_NEAR(unitPose(l.s, replaced, replaced.units[0], replaced.pos).pos.z, 12.0f, 1e-4f);  // on the new row

    // Grown at its end after its first steps on one node: it drives on over the new nodes.
    const int other = l.place({first[0]}, 0);
    for (int step = 0; step < 5; ++step) moveMover(l.s, other, 0.1f);
    EXPECT_LE(l.mover(other).pos, 2.0f);  // its front stops before the end of its only node
    for (std::size_t i = 1; i < first.size(); ++i) appendTrackNode(l.mover(other).track, l.s, first[i]);
    for (int step = 0; step < 60; ++step) moveMover(l.s, other, 0.1f);
    const Mover& grown = l.mover(other);
    EXPECT_GT(grown.pos, 12.0f);
    EXPECT_EQ(l.rt(first[grown.track.at(grown.pos)]).owner, other);
}
