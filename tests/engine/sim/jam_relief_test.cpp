// Jam detection and relief of line vehicles on a synthetic street: a bus behind a parked car is
// detected after 120 s, the relief clears the car or, when it cannot, takes the bus off the map
// to come back two stops on; keep marks; the jam clock's summary and the VESK_TEST_JAM run.
#include "engine/sim/jam_relief.h"

#include "core/format.h"
#include "engine/sim/line_vehicles.h"
#include "engine/sim/traffic.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using testing::HasSubstr;
using testing::Not;

namespace {

// Eastbound lanes E0..E11 (6 long) and westbound lanes back over the same ends; a line of `type`
// whose stop 0 runs east from E0 to E10 and stop 1 west from W10 to W0, with a third stop when
// asked (a leg from E0 again).
struct JamStreet : SimGame {
    std::vector<int> east, west;
    int l = -1;
    int car = -1;  // a unit model 4 long
    explicit JamStreet(int type = 0, int stops = 2) {
        for (int i = 0; i < 12; ++i) {
            const float x = 6.0f * static_cast<float>(i);
            east.push_back(lane({x, 0, 0}, {x + 6, 0, 0}, kLaneRoad));
            west.push_back(lane({x + 6, 0, 0}, {x, 0, 0}, kLaneRoad));
        }
        car = model("jamCar", unitModel(2, 2));
        l = line(type);
        std::vector<int> out(east.begin() + 1, east.begin() + 11), back;
        for (int i = 9; i >= 0; --i) back.push_back(west[static_cast<std::size_t>(i)]);
        stop(l, east[0], out);
        stop(l, west[10], back);
        for (int i = 2; i < stops; ++i) stop(l, east[0], out);
    }
    LineState& theLine() { return s.lines[static_cast<std::size_t>(l)]; }
    void step(int v, float dt = 0.1f) { stepVehicle(vm(), s, theLine(), v, dt); }
    // Steps `v` (and the jam clock) until `done`; false after `limit` steps.
    template <typename Done>
    bool runUntil(int v, Done done, int limit = 4000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            stepJamTest(vm(), s, 0.1f);
            step(v);
        }
        return done();
    }
    // A bus under way on its first leg.
    int movingBus() {
        const int v = vehicle(l, {Unit{car}});
        EXPECT_TRUE(runUntil(v, [&] { return moverOf(v).state == 1 && moverOf(v).speed >= 1.0f; }));
        return v;
    }
    std::string log() { return g.log(); }
};

TEST(JamRelief, AParkedCarAheadIsDetectedAt120SecondsAndSentOff) {
    JamStreet st;
    const int v = st.movingBus();
    const int parked = parkCar(st.vm(), st.s, {Unit{st.car}}, st.east[7]);
    ASSERT_GE(parked, 0);
    ASSERT_TRUE(st.runUntil(v, [&] { return st.veh(v).jamStood > 0; }));
    // Not yet at 119 s.
    for (int i = 0; i < 1185; ++i) st.step(v);
    EXPECT_EQ(st.veh(v).inRelief, 0);
    EXPECT_THAT(st.log(), Not(HasSubstr("has stood")));
    ASSERT_TRUE(st.runUntil(v, [&] { return st.veh(v).inRelief == 1; }, 200));
    const std::string detected = st.log();
    EXPECT_THAT(detected, HasSubstr("sim: jam relief: bus 0 (line 0, stops 0 -> 1) has stood 120 s at ("));
    EXPECT_THAT(detected, HasSubstr(formatString("in its way: parked car %d (standing", parked)));
    EXPECT_THAT(detected, HasSubstr("1 vehicles in the jam within 60 units (1 road vehicles, 1 of them to clear; 0 line vehicles)"));
    // The first clearing runs in the detecting sub-step: a parked car with nowhere to drive leaves.
    EXPECT_THAT(detected, HasSubstr(formatString(" parked car %d (standing", parked)));
    EXPECT_THAT(detected, HasSubstr("leaves the map: no route from the opposite lane (in the way, 1 hops"));
    EXPECT_EQ(st.s.movers[static_cast<std::size_t>(parked)].state, 0);
    // The bus drives on; 20 units later the relief is over.
    ASSERT_TRUE(st.runUntil(v, [&] { return st.veh(v).inRelief == 0; }, 600));
    EXPECT_THAT(st.log(), HasSubstr("sim: jam relief: bus 0 (line 0) moves again after 1 cars turned or sent off"));
    EXPECT_TRUE(st.veh(v).jamNodes.empty());
}

TEST(JamRelief, StandingAtTheEndOfTheUsableRunNeverCounts) {
    JamStreet st;
    const int v = st.movingBus();
    // Limit the bus to the node it is on: nothing free ahead, so it waits without a jam.
    Mover& mv = st.moverOf(v);
    mv.limit = static_cast<int>(mv.track.at(mv.pos));
    for (int i = 0; i < 2000; ++i) {
        st.moverOf(v).limit = static_cast<int>(st.moverOf(v).track.at(st.moverOf(v).pos));
        st.step(v);
    }
    EXPECT_EQ(st.veh(v).jamStood, 0.0f);
    EXPECT_EQ(st.veh(v).inRelief, 0);
}

TEST(JamRelief, KeptForHoldsOnlyForAnotherLineVehicleInRelief) {
    JamStreet st;
    const int v = st.movingBus();
    const int m = st.veh(v).mover;
    const int parked = parkCar(st.vm(), st.s, {Unit{st.car}}, st.east[9]);
    struct Case {
        const char* name;
        int keep;
        int asker;
        bool inRelief;
        bool want;
    };
    const Case cases[] = {
        {"no mark", -1, parked, true, false},
        {"own mark", m, m, true, false},
        {"bus in relief", m, parked, true, true},
        {"bus not in relief", m, parked, false, false},
        {"a parked car's mark", parked, m, true, false},
        {"no such mover", 999, parked, true, false},
    };
    for (const Case& c : cases) {
        st.veh(v).inRelief = c.inRelief ? 1 : 0;
        NodeRt rt;
        rt.keep = c.keep;
        EXPECT_EQ(keptFor(st.s, rt, c.asker), c.want) << c.name;
    }
    st.moverOf(v).state = 0;
    st.veh(v).inRelief = 1;
    NodeRt rt;
    rt.keep = m;
    EXPECT_FALSE(keptFor(st.s, rt, parked)) << "off the map";
}

TEST(JamRelief, DISABLED_MetroWatchChild) {
    if (!isChildProcess()) return;
    JamStreet st(2);
    const int v = st.movingBus();
    const int parked = parkCar(st.vm(), st.s, {Unit{st.car}}, st.east[7]);
    st.runUntil(v, [&] { return st.veh(v).inRelief == 1; });
    for (int i = 0; i < 400; ++i) st.step(v);
    std::printf("parked %d\n", st.s.movers[static_cast<std::size_t>(parked)].state);
    std::printf("%s", st.log().c_str());
}

TEST(JamRelief, AMetroLineIsOnlyWatched) {
    const ChildResult r = runTestInChild("JamRelief.DISABLED_MetroWatchChild");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("sim: jam (metro, watched only) detected: metro train 0 (line 0, stops 0 -> 1) has stood 120 s"));
    EXPECT_THAT(r.out, HasSubstr("parked 1\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("leaves the map")));
}

TEST(JamRelief, DISABLED_ReliefOffChild) {
    if (!isChildProcess()) return;
    JamStreet st(0);
    const int v = st.movingBus();
    parkCar(st.vm(), st.s, {Unit{st.car}}, st.east[7]);
    st.runUntil(v, [&] { return st.veh(v).inRelief == 1; });
    for (int i = 0; i < 400; ++i) st.step(v);
    std::printf("%s", st.log().c_str());
}

TEST(JamRelief, VeskNoJamReliefOnlyWatches) {
    ChildOptions options;
    options.env.emplace("VESK_NO_JAM_RELIEF", "1");
    const ChildResult r = runTestInChild("JamRelief.DISABLED_ReliefOffChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("sim: jam (relief off) detected: bus 0 (line 0, stops 0 -> 1) has stood 120 s"));
    EXPECT_THAT(r.out, Not(HasSubstr("leaves the map")));
}

// The jam test on the street: a pinned car on the bus's own path (no crossing road here, so only
// after 90 s), the relief cannot clear it, the bus leaves after 30 s of relief and comes back.
TEST(JamRelief, DISABLED_TestJamHardChild) {
    if (!isChildProcess()) return;
    JamStreet st(0, 3);
    st.s.roadConsists = {{Unit{st.car}, Unit{st.car}}, {Unit{st.car}}};
    const int v = st.vehicle(st.l, {Unit{st.car}});
    for (int i = 0; i < 6000 && jamStats().respawned == 0; ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        st.step(v);
    }
    // One tick jumping past the whole 160-s watch still writes its 30-s line, once.
    stepJamTest(st.vm(), st.s, 200.0f);
    for (int i = 0; i < 3000; ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        st.step(v);
    }
    std::printf("respawned %d\n", jamStats().respawned);
    std::printf("%s", st.log().c_str());
}

TEST(JamRelief, TestJamHardPinsTheCarUntilTheBusHasLeft) {
    ChildOptions options;
    options.env.emplace("VESK_TEST_JAM", "0hard");
    const ChildResult r = runTestInChild("JamRelief.DISABLED_TestJamHardChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("respawned 1\n"));
    EXPECT_THAT(r.out, HasSubstr("on its path's node"));
    EXPECT_THAT(r.out, HasSubstr("across the way of bus 0 (line 0), pinned [t=9"));
    EXPECT_THAT(r.out, HasSubstr("(test pin)"));
    EXPECT_THAT(r.out, HasSubstr("0 of them to clear"));
    EXPECT_THAT(r.out, HasSubstr("still stands 30 s after the relief began (0 cars turned or sent off)"));
    EXPECT_THAT(r.out, HasSubstr("it spawns again at stop 2 (stops 0 -> 1 when it stopped)"));
    EXPECT_THAT(r.out, HasSubstr("sim: test jam: the pinned car "));
    EXPECT_THAT(r.out, HasSubstr("sim: jam relief: bus 0 (line 0) spawns again at stop 2 ("));
    EXPECT_EQ(occurrences(r.out, "sim: test jam: 30 s after the respawn:"), 1u);
}

TEST(JamRelief, ARemovedVehicleComesBackAtTheFirstUsableStopFromItsOwn) {
    JamStreet st(0, 3);
    LineState& line = st.theLine();
    const int v = st.vehicle(st.l, {Unit{st.car}});
    struct Case {
        const char* name;
        int respawnStop;
        float waited;
        std::vector<int> unusable;
        int want;
    };
    const Case cases[] = {
        {"its stop", 1, 0, {}, 1},
        {"going round past unusable stops", 1, 0, {1, 2}, 0},
        {"no usable stop", 2, 0, {0, 1, 2}, -1},
        {"none asked", -1, 0, {}, -1},
        {"after 120 s any stop", 2, 119.95f, {}, -1},
    };
    for (const Case& c : cases) {
        for (LineStopState& stop : line.stops) stop.legReachable = 1;
        for (const int u : c.unusable) line.stops[static_cast<std::size_t>(u)].legReachable = 0;
        st.veh(v).respawnStop = c.respawnStop;
        st.veh(v).respawnWait = c.waited;
        EXPECT_EQ(jamRespawnStop(st.s, st.veh(v), line, 0.1f), c.want) << c.name;
    }
}

// The line type the jam test works on, per VESK_TEST_JAM value: a street with a bus line and a
// tram line over the same lanes; the child prints its log.
TEST(JamRelief, DISABLED_TestJamLineTypeChild) {
    if (!isChildProcess()) return;
    JamStreet st(0);
    const int trams = st.line(1);
    std::vector<int> out(st.east.begin() + 1, st.east.begin() + 11), back;
    for (int i = 9; i >= 0; --i) back.push_back(st.west[static_cast<std::size_t>(i)]);
    st.stop(trams, st.east[0], out);
    st.stop(trams, st.west[10], back);
    st.s.roadConsists = {{Unit{st.car}}};
    const int bus = st.vehicle(st.l, {Unit{st.car}});
    const int tram = st.vehicle(trams, {Unit{st.car}});
    for (int i = 0; i < 2000; ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        st.step(bus);
        stepVehicle(st.vm(), st.s, st.s.lines[static_cast<std::size_t>(trams)], tram, 0.1f);
    }
    std::printf("%s", st.log().c_str());
}

TEST(JamRelief, TestJamPicksBusesForZeroAndTramsOtherwise) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "across the way of bus 0 (line 0)"},
        {"1", "across the way of tram 1 (line 1)"},
        {"tram", "across the way of tram 1 (line 1)"},
        {"x", "across the way of tram 1 (line 1)"},
    };
    for (const auto& [value, want] : cases) {
        ChildOptions options;
        options.env.emplace("VESK_TEST_JAM", value);
        const ChildResult r = runTestInChild("JamRelief.DISABLED_TestJamLineTypeChild", options);
        ASSERT_EQ(r.exitCode, 0) << value << r.out << r.err;
        EXPECT_EQ(occurrences(r.out, "sim: test jam: car "), 1u) << value;
        EXPECT_THAT(r.out, HasSubstr(want)) << value;
        // No crossing road on this street: only the vehicle's own path, and only after 90 s.
        EXPECT_THAT(r.out, HasSubstr("parked on its path's node")) << value;
        EXPECT_THAT(r.out, Not(HasSubstr("pinned"))) << value;
    }
}

TEST(JamRelief, DISABLED_SummaryChild) {
    if (!isChildProcess()) return;
    JamStreet st;
    for (int i = 0; i < 13; ++i) stepJamTest(st.vm(), st.s, 100.0f);
    std::printf("%s", st.log().c_str());
}

TEST(JamRelief, WithoutTheTestOnlyTheSummaryEvery600Seconds) {
    ChildOptions options;
    options.env.emplace("VESK_TEST_JAM", std::nullopt);
    const ChildResult r = runTestInChild("JamRelief.DISABLED_SummaryChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, "sim: jam summary at"), 2u) << r.out;
    EXPECT_THAT(r.out, HasSubstr("sim: jam summary at t=600 s: 0 detected, 0 resolved after clearing, 0 respawned, 0 cars "
                                 "turned, 0 sent off, 0 ended by themselves (watched only); passengers 0 boarded, 0 alighted"));
    EXPECT_THAT(r.out, HasSubstr("sim: jam summary at t=1200 s"));
    EXPECT_THAT(r.out, Not(HasSubstr("test jam")));
}

} // namespace
