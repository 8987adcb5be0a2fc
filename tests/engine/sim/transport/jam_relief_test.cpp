// Jam detection and relief of line vehicles on a synthetic street: a bus behind a parked car is
// detected after 120 s, the relief clears the car or, when it cannot, takes the bus off the map
// to come back two stops on; keep marks; the jam clock's summary and the VESK_TEST_JAM run.
#include "engine/sim/transport/jam_relief.h"

#include "core/format.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/traffic.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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
    std::vector<int> cars;  // road movers the steps move along with the vehicle
    explicit JamStreet(LineType type = LineType::Bus, int stops = 2, const std::string& extra = "") : SimGame(extra) {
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
    void step(int v, float dt = 0.1f) {
        stepVehicle(vm(), s, theLine(), v, dt);
        for (const int c : cars)
            if (s.movers[static_cast<std::size_t>(c)].state == MoverState::Active) moveMover(s, c, dt);
    }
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
        EXPECT_TRUE(runUntil(v, [&] { return moverOf(v).state == MoverState::Active && moverOf(v).speed >= 1.0f; }));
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
    EXPECT_EQ(st.s.movers[static_cast<std::size_t>(parked)].state, MoverState::Free);
    // The bus drives on; 20 units later the relief is over.
    ASSERT_TRUE(st.runUntil(v, [&] { return st.veh(v).inRelief == 0; }, 600));
    EXPECT_THAT(st.log(), HasSubstr("sim: jam relief: bus 0 (line 0) moves again after 1 cars turned or sent off"));
    EXPECT_TRUE(st.veh(v).jamNodes.empty());
}

// The first "[t=N s]" at or after `from` in `text`; -1 when none.
int jamClockAt(const std::string& text, std::size_t from) {
    const std::size_t at = text.find("[t=", from);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 3);
}

// Each occurrence of `what` in `text`, in order.
std::vector<std::size_t> jamLinesOf(const std::string& text, const std::string& what) {
    std::vector<std::size_t> out;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) out.push_back(at);
    return out;
}

std::string jamPrinted(const JamStreet& st) {
    std::string out;
    for (const std::string& line : st.g.printed) out += line + "\n";
    return out;
}

const char* const kJamWatcher =
    "function watchJam($o) {\n"
    "  event $o.onVeskJamMoved :: ($p) { print(\"jam moved\"); };\n"
    "  event $o.onJammed :: () { print(\"jammed\"); };\n"
    "}\n"
    "function saveGameData($name) { print(\"saved \" + $name); }\n";

// A bus of the street with a script object whose jam events the watcher prints; stops 0 and 1
// cannot be reached when it first comes on, so its run begins at stop 2 (of three).
int watchedBusFromStopTwo(JamStreet& st) {
    LineState& line = st.theLine();
    line.stops[0].legReachable = 0;
    line.stops[1].legReachable = 0;
    const int v = st.vehicle(st.l, {Unit{st.car}});
    st.veh(v).object = st.object("gsTransportVehicle");
    st.g.call(st.g.engine->root.get(), u"watchJam", {script::Value::object(st.veh(v).object.get())});
    EXPECT_TRUE(st.runUntil(v, [&] { return st.moverOf(v).state == MoverState::Active && st.moverOf(v).speed >= 1.0f; }));
    line.stops[0].legReachable = 1;
    line.stops[1].legReachable = 1;
    return v;
}

// Road cars along the leg the bus is on, from its start, moved by the steps, until `count` are on.
void queueCarsBehind(JamStreet& st, int v, int count) {
    const LineStopState& leg = st.theLine().stops[static_cast<std::size_t>(st.veh(v).prevStop)];
    const int start = leg.legStart;
    const std::vector<int> path = leg.legPath;
    for (int i = 0; i < 3000 && static_cast<int>(st.cars.size()) < count; ++i) {
        if (st.s.nodeRt[static_cast<std::size_t>(start)].owner < 0 && st.s.nodeRt[static_cast<std::size_t>(path.front())].owner < 0)
            st.cars.push_back(spawnTraffic(st.vm(), st.s, {Unit{st.car}}, start, path, false));
        stepJamTest(st.vm(), st.s, 0.1f);
        st.step(v);
    }
    EXPECT_EQ(static_cast<int>(st.cars.size()), count);
}

// A train standing on the street ahead of the bus holds it up, and the relief may not clear a
// train: cars queued behind the bus go one every 3 s, and 30 s after the relief began the bus
// leaves with its riders getting off, to come back two stops on from the stop it last left.
TEST(JamRelief, ABusThatStillStandsAfter30SecondsOfReliefComesBackTwoStopsOn) {
    JamStreet st(LineType::Bus, 3, kJamWatcher);
    const int v = watchedBusFromStopTwo(st);
    ASSERT_EQ(st.veh(v).prevStop, 2);
    const int train = spawnTraffic(st.vm(), st.s, {Unit{st.car}}, st.east[8], {}, true);
    // The street's west end is a road exit: a car turned round onto the westbound lane drives there.
    st.s.roadEnds = {static_cast<std::uint32_t>(st.west[0])};
    queueCarsBehind(st, v, 3);
    Citizen rider;
    rider.active = 1;
    rider.vehicle = v;
    st.s.citizens = {rider, rider};
    const std::size_t before = st.log().size();
    ASSERT_TRUE(st.runUntil(v, [&] { return st.moverOf(v).state == MoverState::Free; }, 3000));
    const std::string log = st.log().substr(before);
    EXPECT_THAT(log, HasSubstr("sim: jam relief: bus 0 (line 0, stops 2 -> 0) has stood 120 s at ("));
    EXPECT_THAT(log, HasSubstr(formatString("in its way: train %d (standing", train)));
    // A clearing line every 3 s while there is a car to clear; the train stays.
    const std::vector<std::size_t> cleared = jamLinesOf(log, "sim: jam relief: bus 0: car ");
    ASSERT_GE(cleared.size(), 3u) << log;
    for (std::size_t i = 1; i < cleared.size(); ++i) {
        const int gap = jamClockAt(log, cleared[i]) - jamClockAt(log, cleared[i - 1]);
        EXPECT_TRUE(gap >= 2 && gap <= 4) << gap << " s between clearings " << i - 1 << " and " << i;
    }
    EXPECT_THAT(log, HasSubstr(" turns round (waiting in the jam, "));
    for (const int c : st.cars) {
        const Mover& mv = st.s.movers[static_cast<std::size_t>(c)];
        if (mv.state != MoverState::Active) continue;
        EXPECT_NE(std::find(st.west.begin(), st.west.end(), mv.track.nodes.front()), st.west.end()) << "car " << c;
        EXPECT_EQ(mv.track.nodes.back(), st.west[0]) << "car " << c;
    }
    EXPECT_EQ(st.s.movers[static_cast<std::size_t>(train)].state, MoverState::Active);
    EXPECT_THAT(log, HasSubstr(formatString("still stands 30 s after the relief began (%zu cars turned or sent off): it leaves "
                                            "the map at (",
                                            cleared.size())));
    EXPECT_THAT(log, HasSubstr("), 2 riders get off and plan again; it spawns again at stop 1 (stops 2 -> 0 when it stopped)"));
    for (const Citizen& c : st.s.citizens) EXPECT_EQ(c.vehicle, -1);
    EXPECT_EQ(occurrences(jamPrinted(st), "jammed"), 1u);
    // Back at stop 1 with the event through the script's handler; no keep mark is left behind.
    ASSERT_TRUE(st.runUntil(v, [&] { return st.moverOf(v).state == MoverState::Active; }, 100));
    EXPECT_THAT(st.log(), HasSubstr("sim: jam relief: bus 0 (line 0) spawns again at stop 1 ("));
    EXPECT_EQ(st.veh(v).prevStop, 1);
    EXPECT_EQ(occurrences(jamPrinted(st), "jam moved\n"), 1u);
    EXPECT_EQ(st.veh(v).inRelief, 0);
    EXPECT_EQ(st.veh(v).respawnStop, -1);
    for (const NodeRt& rt : st.s.nodeRt) EXPECT_EQ(rt.keep, -1);
}

// Three buses of one line behind a train; a second street crosses the node the train holds, and
// a bus of another line stands on that crossing. The first bus is held up by both, so it is not
// detected while the crossing bus is in relief; the third, held up only by the second, is. When
// the crossing bus has left, the second is detected with the longer standstill: at 30 s of its
// own relief the third waits for it, saying so once, and leaves only after it.
TEST(JamRelief, OfTwoInReliefInARowTheOneThatStoodLessWaits) {
    JamStreet st;
    // The crossing street: north to south through the node east[8] (x 48..54), its fourth lane
    // crossing it; a train stands on the lane after that, and later one on east[8].
    std::vector<int> north;
    for (int i = 0; i < 8; ++i) {
        const float z = -21.0f + 6.0f * static_cast<float>(i);
        north.push_back(st.lane({51, 0, z}, {51, 0, z + 6}, kLaneRoad));
    }
    const int x = north[3];
    st.s.graph.nodes[static_cast<std::size_t>(x)].crossings.push_back(st.east[8]);
    st.s.graph.nodes[static_cast<std::size_t>(st.east[8])].crossings.push_back(x);
    const int cross = st.line(LineType::Bus);
    st.stop(cross, north[0], std::vector<int>(north.begin() + 1, north.end()));
    st.stop(cross, north[0], std::vector<int>(north.begin() + 1, north.end()));
    spawnTraffic(st.vm(), st.s, {Unit{st.car}}, north[4], {}, true);
    const int c = st.vehicle(cross, {Unit{st.car}});
    const auto stepCross = [&] { stepVehicle(st.vm(), st.s, st.s.lines[static_cast<std::size_t>(cross)], c, 0.1f); };
    for (int i = 0; i < 2000 && !(st.moverOf(c).state == MoverState::Active && st.moverOf(c).speed < 0.1f && st.veh(c).jamStood > 1.0f); ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        stepCross();
    }
    ASSERT_EQ(st.s.nodeRt[static_cast<std::size_t>(x)].owner, st.veh(c).mover) << "the crossing bus stands on the crossing";
    // Only now the train on the street: the crossing bus got onto the crossing while it was free.
    spawnTraffic(st.vm(), st.s, {Unit{st.car}}, st.east[8], {}, true);
    const int a = st.vehicle(st.l, {Unit{st.car}});
    const int b = st.vehicle(st.l, {Unit{st.car}});
    const std::size_t before = st.log().size();
    // Until the crossing bus and both buses of the street have been taken off.
    const int respawnedBefore = jamStats().respawned;
    for (int i = 0; i < 6000 && jamStats().respawned - respawnedBefore < 3; ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        stepCross();
        st.step(a);
        st.step(b);
    }
    const std::string log = st.log().substr(before);
    const std::size_t crossLeaves = log.find(formatString("sim: jam relief: bus %d (line %d) still stands", c, cross));
    const std::size_t aDetected = log.find(formatString("sim: jam relief: bus %d (line 0, stops", a));
    const std::size_t bDetected = log.find(formatString("sim: jam relief: bus %d (line 0, stops", b));
    const std::size_t aLeaves = log.find(formatString("sim: jam relief: bus %d (line 0) still stands", a));
    const std::size_t bLeaves = log.find(formatString("sim: jam relief: bus %d (line 0) still stands", b));
    const std::string waits = formatString("sim: jam relief: bus %d (line 0) waits for bus %d (line 0) ahead of it, in relief for longer", b, a);
    ASSERT_NE(crossLeaves, std::string::npos) << log;
    ASSERT_NE(aDetected, std::string::npos) << log;
    ASSERT_NE(bDetected, std::string::npos) << log;
    EXPECT_LT(bDetected, crossLeaves) << log;
    EXPECT_GT(aDetected, crossLeaves) << "the one held by a relief ahead is not detected meanwhile\n" << log;
    EXPECT_EQ(occurrences(log, waits), 1u) << log;
    ASSERT_NE(aLeaves, std::string::npos) << log;
    ASSERT_NE(bLeaves, std::string::npos) << log;
    EXPECT_LT(log.find(waits), aLeaves);
    EXPECT_LT(aLeaves, bLeaves);
}

// A seeded run with many jams: four buses go round the street while parked cars and standing
// trains appear on free lanes (trains go again after a while). After every sub-step each keep
// mark names a line vehicle on the map whose relief is under way, and only such a vehicle has
// kept nodes.
TEST(JamRelief, InASeededRunWithManyJamsNoKeepMarkOutlivesItsRelief) {
    JamStreet st;
    std::vector<int> buses;
    for (int i = 0; i < 4; ++i) buses.push_back(st.vehicle(st.l, {Unit{st.car}}));
    std::mt19937 draws(97);
    std::vector<int> lanes = st.east;
    lanes.insert(lanes.end(), st.west.begin(), st.west.end());
    std::vector<std::pair<int, int>> trains;  // mover, sub-steps left
    const int detectedBefore = jamStats().detected;
    for (int i = 0; i < 30000; ++i) {
        if (i % 200 == 100) {
            const int node = lanes[draws() % lanes.size()];
            if (st.s.nodeRt[static_cast<std::size_t>(node)].owner < 0) {
                if (draws() % 2 == 0) parkCar(st.vm(), st.s, {Unit{st.car}}, node);
                else trains.emplace_back(spawnTraffic(st.vm(), st.s, {Unit{st.car}}, node, {}, true), 600 + static_cast<int>(draws() % 1400));
            }
        }
        for (auto& [train, left] : trains)
            if (--left == 0) despawn(st.vm(), st.s, train);
        stepJamTest(st.vm(), st.s, 0.1f);
        for (const int v : buses) st.step(v);
        for (std::size_t n = 0; n < st.s.nodeRt.size(); ++n)
            if (st.s.nodeRt[n].keep >= 0) ASSERT_TRUE(keptFor(st.s, st.s.nodeRt[n], -1)) << "node " << n << " at sub-step " << i;
        for (const int v : buses)
            if (!st.veh(v).jamNodes.empty()) ASSERT_EQ(st.veh(v).inRelief, 1) << "bus " << v << " at sub-step " << i;
    }
    EXPECT_GE(jamStats().detected - detectedBefore, 5);
}

// Progress is read from the mover's odometer: a bus behind a train whose odometer creeps on by
// the amounts of the table, one sub-step each. Below 1 unit since the last mark the standing
// time keeps growing; 1 unit resets it outside a relief, resets only the relief time inside one,
// and 20 units since the relief began end it.
TEST(JamRelief, CreepingCountsAsStandingUntilOneUnit) {
    JamStreet st;
    const int v = st.movingBus();
    spawnTraffic(st.vm(), st.s, {Unit{st.car}}, st.east[8], {}, true);
    ASSERT_TRUE(st.runUntil(v, [&] { return st.moverOf(v).speed < 0.1f && st.veh(v).jamStood > 10.0f; }));
    const auto creep = [&](float units) {
        st.moverOf(v).odometer += units;
        stepJamRelief(st.vm(), st.s, st.theLine(), v, 0.1f);
    };
    // A whole unit first sets the mark where the odometer is: the creeping below is all there is.
    creep(1.0f);
    const float stood = st.veh(v).jamStood;
    creep(0.6f);
    creep(0.3f);
    EXPECT_NEAR(st.veh(v).jamStood, stood + 0.2f, 1e-4f) << "0.9 units in all: still standing";
    creep(0.2f);
    EXPECT_NEAR(st.veh(v).jamStood, 0.1f, 1e-4f) << "1.1 units: progress, then this sub-step's standing";
    ASSERT_TRUE(st.runUntil(v, [&] { return st.veh(v).inRelief == 1 && st.veh(v).reliefTime > 5.0f; }));
    creep(1.0f);
    EXPECT_NEAR(st.veh(v).reliefTime, 0.1f, 1e-4f);
    creep(0.9f);
    EXPECT_NEAR(st.veh(v).reliefTime, 0.2f, 1e-4f) << "0.9 units: the relief time runs on";
    const float inRelief = st.veh(v).jamStood;
    creep(0.2f);
    EXPECT_NEAR(st.veh(v).reliefTime, 0.1f, 1e-4f) << "1 unit resets the relief time";
    EXPECT_NEAR(st.veh(v).jamStood, inRelief + 0.1f, 1e-3f) << "but not the standing time in a relief";
    creep(16.5f);
    EXPECT_EQ(st.veh(v).inRelief, 1) << "18.6 units since the relief began";
    creep(2.0f);
    EXPECT_EQ(st.veh(v).inRelief, 0) << "20.6 units";
    EXPECT_THAT(st.log(), HasSubstr("sim: jam relief: bus 0 (line 0) moves again after 0 cars turned or sent off"));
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
    st.moverOf(v).state = MoverState::Free;
    st.veh(v).inRelief = 1;
    NodeRt rt;
    rt.keep = m;
    EXPECT_FALSE(keptFor(st.s, rt, parked)) << "off the map";
}

TEST(JamRelief, DISABLED_MetroWatchChild) {
    if (!isChildProcess()) return;
    JamStreet st(LineType::Metro);
    const int v = st.movingBus();
    const int parked = parkCar(st.vm(), st.s, {Unit{st.car}}, st.east[7]);
    st.runUntil(v, [&] { return st.veh(v).inRelief == 1; });
    for (int i = 0; i < 400; ++i) st.step(v);
    std::printf("parked %d\n", static_cast<int>(st.s.movers[static_cast<std::size_t>(parked)].state));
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
    JamStreet st(LineType::Bus);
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
    JamStreet st(LineType::Bus, 3);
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

// VESK_TEST_JAM with "save": a pinned car on the bus's path, three cars queued behind it for the
// relief to clear; the start script's "saveGameData" is called once the third has gone. Without
// JAM_CHILD_WITHOUT_SAVE the script has no such function.
TEST(JamRelief, DISABLED_TestJamSaveChild) {
    if (!isChildProcess()) return;
    const bool withSave = std::getenv("JAM_CHILD_WITHOUT_SAVE") == nullptr;
    // "MAIN" is the start script's object; its "$main" names it again (a cycle broken at the end).
    JamStreet st(LineType::Bus, 2, std::string(withSave ? kJamWatcher : "") + "$main = this;\n");
    st.s.roadConsists = {{Unit{st.car}}};
    const int v = st.vehicle(st.l, {Unit{st.car}});
    for (int i = 0; i < 3000 && st.log().find("sim: test jam: car ") == std::string::npos; i += 10)
        for (int k = 0; k < 10; ++k) {
            stepJamTest(st.vm(), st.s, 0.1f);
            st.step(v);
        }
    queueCarsBehind(st, v, 3);
    for (int i = 0; i < 4000 && jamStats().respawned == 0; ++i) {
        stepJamTest(st.vm(), st.s, 0.1f);
        st.step(v);
    }
    std::printf("respawned %d\n", jamStats().respawned);
    for (const std::string& line : st.g.printed) std::printf("printed: %s\n", line.c_str());
    for (const std::string& line : st.g.errors) std::printf("error: %s\n", line.c_str());
    std::printf("%s", st.log().c_str());
    st.g.engine->root->var(u"main") = script::Value();
}

TEST(JamRelief, TestJamSaveCallsTheScriptsSaveOnceInTheRelief) {
    for (const bool withSave : {true, false}) {
        ChildOptions options;
        options.env.emplace("VESK_TEST_JAM", "0hardsave");
        if (!withSave) options.env.emplace("JAM_CHILD_WITHOUT_SAVE", "1");
        const ChildResult r = runTestInChild("JamRelief.DISABLED_TestJamSaveChild", options);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("respawned 1\n")) << withSave;
        EXPECT_EQ(occurrences(r.out, "sim: test jam: saving as jamsave in the middle of the relief of vehicle 0 [t="), 1u)
            << withSave << r.out;
        if (withSave) {
            EXPECT_EQ(occurrences(r.out, "printed: saved jamsave\n"), 1u) << r.out;
        } else {
            // A start script without "saveGameData": reported, and the relief goes on.
            EXPECT_THAT(r.out, HasSubstr("error: ")) << r.out;
            EXPECT_THAT(r.out, HasSubstr("saveGameData")) << r.out;
        }
    }
}

TEST(JamRelief, ARemovedVehicleComesBackAtTheFirstUsableStopFromItsOwn) {
    JamStreet st(LineType::Bus, 3);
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
    JamStreet st(LineType::Bus);
    const int trams = st.line(LineType::Tram);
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
