// Stops and line legs: legs between platforms on small hand-made lane graphs, bus platforms at
// tram stops, opposite lanes, and the stop controllers of stop items.
#include "engine/sim/lane_build.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/transport/load.h"
#include "engine/sim/transport_obj.h"
#include "tests/engine/lane_fixture.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::HasSubstr;

namespace {

// A state on a 32 x 32 map; lanes added by the test.
struct Legs {
    SimState s;
    Legs() { s.graph = emptyGraph(32, 32); }
    int lane(Vec3 p0, Vec3 p1, std::uint32_t flags = kLaneRoad) {
        const int n = addLane(s.graph, straightLane(p0, p1, flags));
        s.nodeRt.resize(s.graph.nodes.size());
        return n;
    }
    // A lane with the given end directions (a U-turn when they oppose).
    int bend(Vec3 p0, Vec3 p1, Vec3 t0, Vec3 t1) {
        const int i = addLane(s.graph, bentLane(kLaneRoad, p0, p1, t0, t1));
        s.nodeRt.resize(s.graph.nodes.size());
        return i;
    }
    static LineState line(LineType type, std::vector<int> platforms, bool closed = false) {
        LineState l;
        l.type = type;
        l.closed = closed ? 1 : 0;
        for (int p : platforms) {
            LineStopState stop;
            stop.platform = p;
            l.stops.push_back(stop);
        }
        return l;
    }
};

TEST(LineLegs, LegsOfOpenClosedAndSingleStopLines) {
    Legs g;
    // A loop of four lanes: a -> b -> c -> d -> a, turning round at both ends.
    const int a = g.lane({0, 0, 0}, {6, 0, 0}), b = g.lane({6, 0, 0}, {12, 0, 0});
    const int c = g.bend({12, 0, 0}, {12, 0, 6}, {1, 0, 0}, {-1, 0, 0});
    const int d = g.bend({12, 0, 6}, {0, 0, 0}, {-1, 0, 0}, {1, 0, 0});
    (void)c;
    (void)d;
    LineState open = Legs::line(LineType::Bus, {a, b});
    EXPECT_TRUE(computeSegment(g.s, open, 0));
    EXPECT_EQ(open.stops[0].legPath, (std::vector<int>{b}));
    EXPECT_GT(open.stops[0].legCost, 0.0f);
    EXPECT_EQ(open.stops[0].legStart, a);
    EXPECT_EQ(open.stops[0].legEnd, b);
    // The last stop of an open line has no leg.
    EXPECT_FALSE(computeSegment(g.s, open, 1));
    EXPECT_EQ(open.stops[1].legStart, b);
    EXPECT_EQ(open.stops[1].legEnd, -1);
    EXPECT_FALSE(computeSegment(g.s, open, 2));
    // Closed: the last leg runs back to the first stop.
    LineState closed = Legs::line(LineType::Bus, {a, b}, true);
    EXPECT_TRUE(computeSegment(g.s, closed, 1));
    EXPECT_EQ(closed.stops[1].legEnd, a);
    EXPECT_EQ(closed.stops[1].legPath.size(), 3u);  // c, d, a
    // One stop: no leg, open or closed.
    for (bool isClosed : {false, true}) {
        LineState one = Legs::line(LineType::Bus, {a}, isClosed);
        one.stops[0].legReachable = 1;
        EXPECT_FALSE(computeSegment(g.s, one, 0));
        EXPECT_EQ(one.stops[0].legStart, a);
        EXPECT_EQ(one.stops[0].legEnd, -1);
        EXPECT_TRUE(one.stops[0].legPath.empty());
    }
    // No path: unreachable with cost 0.
    const int lone = g.lane({0, 0, 30}, {6, 0, 30});
    LineState cut = Legs::line(LineType::Bus, {a, lone});
    EXPECT_EQ(segmentBetween(g.s, cut, cut.stops[0], cut.stops[1], &cut.stops[0]), 0.0f);
    EXPECT_EQ(cut.stops[0].legReachable, 0);
    EXPECT_EQ(cut.stops[0].legCost, 0.0f);
}

TEST(LineLegs, AirLegsAreStraight) {
    Legs g;
    const int p = g.lane({0, 0, 0}, {6, 0, 0}, kLaneAir | kLanePlatform);
    const int q = g.lane({30, 0, 8}, {36, 0, 8}, kLaneAir | kLanePlatform);
    LineState air = Legs::line(LineType::Air, {p, q});
    air.stops[0].legPath = {7};
    EXPECT_TRUE(computeSegment(g.s, air, 0));
    EXPECT_TRUE(air.stops[0].legPath.empty());
    EXPECT_FLOAT_EQ(air.stops[0].legCost, std::sqrt(24.0f * 24 + 8 * 8) / 6);  // (6, 0, 0) to (30, 0, 8)
    EXPECT_EQ(air.stops[0].legStart, p);
    EXPECT_EQ(air.stops[0].legEnd, q);
}

TEST(LineLegs, AlternativesAndTiesOnMetroLines) {
    Legs g;
    // Two equal ways from the platform's area to the next stop: platform p and other-direction
    // platform alt both reach q in one lane of the same length.
    const int p = g.lane({0, 0, 0}, {6, 0, 0}, kLaneMetro | kLanePlatform);
    const int alt = g.lane({0, 0, 12}, {6, 0, 12}, kLaneMetro | kLaneOtherPlatform);
    const int q = g.lane({6, 0, 0}, {12, 0, 0}, kLaneMetro | kLanePlatform);
    const int q2 = g.lane({6, 0, 12}, {12, 0, 12}, kLaneMetro | kLanePlatform);
    LineState metro = Legs::line(LineType::Metro, {p, q});
    metro.stops[0].altPlatform = alt;
    metro.stops[1].altPlatform = q2;
    EXPECT_TRUE(computeSegment(g.s, metro, 0));
    EXPECT_EQ(metro.stops[0].legStart, p);  // the first of the equal legs wins
    EXPECT_EQ(metro.stops[0].legEnd, q);
    // Without alternatives (a bus line) only the platforms count.
    LineState bus = Legs::line(LineType::Bus, {alt, q});
    EXPECT_FALSE(computeSegment(g.s, bus, 0));
    bus.stops[1].altPlatform = q2;
    EXPECT_FALSE(computeSegment(g.s, bus, 0));
    // With alternatives the other-direction platform of the next stop is reached.
    LineState metro2 = Legs::line(LineType::Metro, {alt, q});
    metro2.stops[1].altPlatform = q2;
    EXPECT_TRUE(computeSegment(g.s, metro2, 0));
    EXPECT_EQ(metro2.stops[0].legEnd, q2);
}

TEST(LineLegs, BusPlatformsUnderTramPlatforms) {
    Legs g;
    // Cells of the 32 x 32 map (3 units): cell (16, 16) starts at world (0, 0).
    const int road = g.lane({0.5f, 0, 1.5f}, {5.5f, 0, 1.5f}, kLaneRoad | kLanePlatform);
    const int tram = g.lane({0.6f, 0.5f, 1.6f}, {5.4f, 0.5f, 1.4f}, kLaneTram | kLanePlatform);
    const int farRoad = g.lane({0.5f, 0, 4.5f}, {5.5f, 0, 4.5f}, kLaneRoad | kLanePlatform);  // no tram on it
    (void)tram;
    (void)farRoad;
    EXPECT_EQ(busPlatformInFootprint(g.s, 16, 16, 2, 2, {3, 0, 3}), road);
    EXPECT_EQ(busPlatformInFootprint(g.s, 20, 20, 2, 2, {3, 0, 3}), -1);  // outside the footprint
    g.s.graph.nodes[static_cast<std::size_t>(road)].flags |= kLaneClosed;
    EXPECT_EQ(busPlatformInFootprint(g.s, 16, 16, 2, 2, {3, 0, 3}), -1);
}

TEST(LineLegs, OppositeLanes) {
    Legs g;
    const int there = g.lane({0, 0, 0}, {6, 0, 0});
    const int tramBack = g.lane({6, 0, 0}, {0, 0, 0}, kLaneTram);
    const int back = g.lane({6.1f, 0, 0}, {0, 0, 0.1f});
    EXPECT_EQ(oppositeNode(g.s.graph, there), back);
    EXPECT_EQ(oppositeNode(g.s.graph, tramBack), -1);
}

// A game whose template "stop" (2 x 1 cells, a bus stop) and "house" are placed on a map; the
// grid's "transportStopCreated" handler prints what it gets.
struct StopGame {
    ScriptedGame g;
    explicit StopGame(const std::string& handlerExtra = "")
        : g("$g = new_grid(this);\n$g.setSize(16, 16);\n"
            "$g.loadGridObject(\"stop\", \"/m/stop.object\");\n$g.loadGridObject(\"house\", \"/m/house.object\");\n"
            "event $g.transportStopCreated :: ($s) { print(\"stop \" + $s.type + \" \" + $s.catchmentArea); " + handlerExtra + " }\n",
            {{"m/stop.object", "x"},
             {"m/stop.script", "this.type = 2;\nthis.flags = 8192;\nthis.width = 2;\n"},
             {"m/house.object", "x"},
             {"m/house.script", "this.type = 20;\nthis.flags = 8192;\n"}}) {
        GridData& map = *g.grid()->data;
        map.templateNames = {"stop", "house"};
        for (std::uint16_t t : {0, 1, 0}) {
            GridData::Item item;
            item.templateIndex = t;
            item.x = 4;
            item.z = 6;
            item.rotation = 1;
            item.height = 512;
            map.items.push_back(item);
        }
        map.items[2].flags = 0x100000;
    }
};

TEST(StopControllers, StopItemsGetControllersOnce) {
    StopGame s;
    ASSERT_EQ(s.g.errors, std::vector<std::string>{});
    SimState& st = *simOf(s.g.grid());
    EXPECT_TRUE(registerStop(s.g.vm(), s.g.grid(), st, 0));
    EXPECT_FALSE(registerStop(s.g.vm(), s.g.grid(), st, 0));  // has one already
    EXPECT_FALSE(registerStop(s.g.vm(), s.g.grid(), st, 1));  // type 20 is no stop kind
    EXPECT_FALSE(registerStop(s.g.vm(), s.g.grid(), st, 2));  // no lanes, no stop
    EXPECT_FALSE(registerStop(s.g.vm(), s.g.grid(), st, 9));
    EXPECT_EQ(s.g.printed, std::vector<std::string>{"stop 0 100.000"});
    ASSERT_EQ(st.stopObjects.size(), 1u);
    EXPECT_EQ(st.stopByItem.at(0), 0);
    script::Object* stop = st.stopObjects[0].get();
    TransportObj* t = transport(stop);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->index, 0);
    EXPECT_EQ(t->sim.lock().get(), &st);
    const Value pos = s.g.vm().getMember(Value::object(stop), u"position");
    // Rotated: 1 x 2 cells at (4, 6) on a 16 x 16 map of 3-unit cells, at the base height.
    ASSERT_TRUE(pos.is(script::Tag::Vector));
    EXPECT_FLOAT_EQ(pos.component(0), (1 + 8 - 16) * 3 * 0.5f);
    EXPECT_FLOAT_EQ(pos.component(1), 512 * 3 / 256.0f);
    EXPECT_FLOAT_EQ(pos.component(2), (2 + 12 - 16) * 3 * 0.5f);
    const Value q = s.g.vm().getMember(Value::object(stop), u"orientation");
    ASSERT_TRUE(q.is(script::Tag::Quat));
    EXPECT_NEAR(q.component(1), -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.component(3), std::sqrt(0.5f), 1e-6f);
    ASSERT_TRUE(stop->findVar(u"<item>"));
    EXPECT_EQ(s.g.vm().toInt(*stop->findVar(u"<item>")), 0);
}

TEST(StopControllers, AHandlerThatInstallsAnotherMapEndsTheWalk) {
    StopGame s("$g.setSize(12, 12);");
    GridData& map = *s.g.grid()->data;
    map.items[1] = map.items[0];
    map.items[2] = map.items[0];
    const std::shared_ptr<SimState> held = s.g.grid()->simulation;
    loadTransport(s.g.vm(), s.g.grid(), *held, {});
    EXPECT_EQ(s.g.printed.size(), 1u);
    EXPECT_EQ(held->stopObjects.size(), 1u);
    EXPECT_EQ(s.g.grid()->data->width, 12);
}

TEST(StopControllers, RelinkCountsUnreachableLegs) {
    StopGame s;
    SimState& st = *simOf(s.g.grid());
    struct Case {
        std::size_t stops;
        bool closed;
        long unreachable;
    } cases[] = {{1, false, 0}, {1, true, 1}, {2, false, 1}, {2, true, 2}, {3, false, 2}};
    for (const Case& c : cases) {
        LineState line = Legs::line(LineType::Bus, std::vector<int>(c.stops, -1), c.closed);
        for (LineStopState& stop : line.stops) stop.item = 0;  // no lanes near: no platform
        EXPECT_EQ(relinkLine(s.g.vm(), s.g.grid(), st, line), c.unreachable) << c.stops << c.closed;
        for (const LineStopState& stop : line.stops) EXPECT_EQ(stop.platform, -1);
    }
    EXPECT_THAT(s.g.log(), testing::Not(HasSubstr("legs:")));  // only with VESK_DEBUG_LEGS
}

// Two bus stops (items 0 and 3, the second 4 cells east of the first) with road platforms joined
// by three lanes; the child relinks the open line and prints the log's "legs: " lines.
TEST(StopControllers, DISABLED_RelinkLogsLegs) {
    StopGame s;
    GridData& map = *s.g.grid()->data;
    map.items.push_back(map.items[0]);
    map.items[3].x = 8;
    SimState& st = *simOf(s.g.grid());
    // Stop references at (-10.5, 6, -3) and (1.5, 6, -3).
    std::vector<int> lanes;
    for (int i = 0; i < 5; ++i) {
        const float x = -12.0f + 3.0f * static_cast<float>(i);
        const bool platform = i == 0 || i == 4;
        lanes.push_back(addLane(st.graph, straightLane({x, 6, -3}, {x + 3, 6, -3}, kLaneRoad | (platform ? kLanePlatform : 0))));
    }
    st.nodeRt.resize(st.graph.nodes.size());
    LineState line = Legs::line(LineType::Bus, {-1, -1});
    line.stops[0].item = 0;
    line.stops[1].item = 3;
    std::printf("lanes %d %d unreachable %ld\n", lanes[0], lanes[4], relinkLine(s.g.vm(), s.g.grid(), st, line));
    std::istringstream log(s.g.log());
    for (std::string text; std::getline(log, text);)
        if (text.find("legs: ") != std::string::npos) std::printf("%s\n", text.c_str());
}

TEST(StopControllers, VeskDebugLegsLogsEveryStop) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_LEGS", "");
    const ChildResult r = runTestInChild("StopControllers.DISABLED_RelinkLogsLegs", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_THAT(r.out, HasSubstr("lanes 0 4 unreachable 0\n"));
    EXPECT_THAT(r.out, HasSubstr("legs: line type 0 stop 0 (item 0): platform 0 alt -1; leg 0 -> 4, 4 nodes, cost "));
    EXPECT_THAT(r.out, HasSubstr(", reachable\n"));
    EXPECT_THAT(r.out, HasSubstr("legs: line type 0 stop 1 (item 3): platform 4 alt -1; leg 4 -> -1, 0 nodes, cost 0, "
                                 "unreachable\n"));
}

// Platforms of tram and bus lines at a tram stop ("tramstop", type 10) and a train station item
// ("station-track") on a 16 x 16 map, both 1 x 1 cells at (6, 6): their reference point is
// (-4.5, y, -4.5), and platforms count as near within 9 units.
struct PlatformGame {
    ScriptedGame g;
    SimState* s = nullptr;
    float y = 0;
    PlatformGame()
        : g("$g = new_grid(this);\n$g.setSize(16, 16);\n"
            "$g.loadGridObject(\"tramstop\", \"/m/tramstop.object\");\n"
            "$g.loadGridObject(\"station-track\", \"/m/station.object\");\n",
            {{"m/tramstop.object", "x"},
             {"m/tramstop.script", "this.type = 10;\nthis.flags = 8192;\n"},
             {"m/station.object", "x"},
             {"m/station.script", "this.type = 4;\n"}}) {
        GridData& map = *g.grid()->data;
        map.templateNames = {"tramstop", "station-track"};
        for (std::uint16_t t : {0, 1}) {
            GridData::Item item;
            item.templateIndex = t;
            item.x = 6;
            item.z = 6;
            item.height = map.baseHeight;
            map.items.push_back(item);
        }
        s = simOf(g.grid());
        y = static_cast<float>(itemHeight(map, map.items[0], 0, 10)) * map.cellSize / 256;
    }
    // What the station's template script sets as its connection sides.
    void stationConnections(std::uint32_t connections) {
        g.vm().setMember(script::Value::object(g.grid()->templateObjects.at("station-track").get()), u"connections",
                         script::Value::integer(static_cast<std::int32_t>(connections)));
    }
    int lane(float x0, float z0, float x1, float z1, std::uint32_t flags, bool twin = false) {
        const int n = addLane(s->graph, straightLane({x0, y, z0}, {x1, y, z1}, flags));
        s->graph.nodes[static_cast<std::size_t>(n)].railTwin = twin ? 1 : 0;
        s->nodeRt.resize(s->graph.nodes.size());
        return n;
    }
    LineStopState platforms(LineType lineType, int item) {
        LineState line;
        line.type = lineType;
        LineStopState stop;
        stop.item = item;
        stopPlatforms(g.vm(), g.grid(), *s, line, stop);
        return stop;
    }
};

TEST(StopPlatforms, TramAndBusPlatformsAtATramStop) {
    PlatformGame p;
    ASSERT_EQ(p.g.errors, std::vector<std::string>{});
    ASSERT_TRUE(p.s);
    const int road = p.lane(-6, -4, -3, -4, kLaneRoad | kLanePlatform);
    const int tram = p.lane(-6, -4, -3, -4, kLaneTram | kLanePlatform);
    const int back = p.lane(-3, -5, -6, -5, kLaneTram | kLaneOtherPlatform);
    p.lane(20, 20, 23, 20, kLaneTram | kLaneOtherPlatform);
    LineStopState t = p.platforms(LineType::Tram, 0);
    EXPECT_EQ(t.platform, tram);
    EXPECT_EQ(t.altPlatform, back);
    // A bus halts on the road lane the tram platform lies on; no other-direction platform.
    LineStopState b = p.platforms(LineType::Bus, 0);
    EXPECT_EQ(b.platform, road);
    EXPECT_EQ(b.altPlatform, -1);
    // Without the road lane there: none.
    p.s->graph.nodes[static_cast<std::size_t>(road)].flags |= kLaneClosed;
    EXPECT_EQ(p.platforms(LineType::Bus, 0).platform, -1);
    // A metro line finds no metro platform; an item outside the map gives none at all.
    EXPECT_EQ(p.platforms(LineType::Metro, 0).platform, -1);
    EXPECT_EQ(p.platforms(LineType::Tram, 7).platform, -1);
}

// The station's nearest tram platform lies too far off: the platform is the railway twin that runs
// the way the item's connections point, nearest to the point 3 units to that side; the other
// direction is the twin running back over the same ends.
TEST(StopPlatforms, AStationFarFromTramPlatformsTakesARailwayTwin) {
    PlatformGame p;
    ASSERT_TRUE(p.s);
    const int farPlatform = p.lane(12, 12, 15, 12, kLaneTram | kLanePlatform);
    const int eastNorth = p.lane(-7.5f, -1.5f, -1.5f, -1.5f, kLaneTram, true);
    const int westNorth = p.lane(-1.5f, -1.5f, -7.5f, -1.5f, kLaneTram, true);
    const int eastSouth = p.lane(-7.5f, -7.5f, -1.5f, -7.5f, kLaneTram, true);
    const int westSouth = p.lane(-1.5f, -7.5f, -7.5f, -7.5f, kLaneTram, true);
    p.lane(-7.5f, -4.5f, -1.5f, -4.5f, kLaneTram);  // no twin: never taken
    struct Case {
        std::uint32_t connections;
        int platform, other;
    } cases[] = {{0x10, eastNorth, westNorth}, {0x50, eastNorth, westNorth}, {0x01, westSouth, eastSouth}};
    for (const Case& c : cases) {
        p.stationConnections(c.connections);
        const LineStopState st = p.platforms(LineType::Tram, 1);
        EXPECT_EQ(st.platform, c.platform) << c.connections;
        EXPECT_EQ(st.altPlatform, c.other) << c.connections;
    }
    // A bus line at the station halts on no tram twin; a tram stop item with the far platform only
    // finds no twin either when none runs its way.
    p.stationConnections(0x10);
    EXPECT_EQ(p.platforms(LineType::Bus, 1).platform, -1);
    for (int twin : {eastNorth, eastSouth}) p.s->graph.nodes[static_cast<std::size_t>(twin)].railTwin = 0;
    EXPECT_EQ(p.platforms(LineType::Tram, 1).platform, farPlatform);
}

} // namespace
