// Snowplows and the curve-lane test traffic through the simulation frame, each switch setting in a
// process of its own (the VESK_ switches are read once per process): plows leave every 2 s in
// their colours, the camera follows one, VESK_TEST_PLOWS only tops up a positive count, and the
// curve test vehicles keep their number on curve lanes of their kind.
#include "engine/sim/run/simulation.h"
#include "engine/sim/transport/snowplows.h"
#include "engine/sim/unit_poses.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::HasSubstr;

namespace {

// MAIN.$gameUI.setCameraPos, recording its calls.
struct PlowCameraMain {
    // The class info is declared before ui, which is built on its address. Members are destroyed
    // in reverse order, so the struct's own reference to ui goes before the class does.
    script::ClassInfo cls{"testPlowCameraMain"};
    script::Ref<script::Object> main, ui;
    // The list is a function-local static, so the lambda below reaches it without a capture. It is
    // shared by the whole process, which is why PlowRoads empties it when it is built.
    static std::vector<render::Vec3>& calls() {
        static std::vector<render::Vec3> list;
        return list;
    }
    explicit PlowCameraMain(script::VM& vm) {
        script::MethodInfo m;
        m.name = u"setCameraPos";
        // The script call passes x, z and a flag. Only the flag's type is checked; x and z are
        // stored as a point at height 0, so tests can compare them with a unit's pose but must
        // leave y out.
        m.body = [](script::VM& v, script::Object*, int argc, const Value* args) {
            EXPECT_EQ(argc, 3);
            EXPECT_TRUE(args[2].is(script::Tag::Bool));
            calls().push_back({v.toFloat(args[0]), 0, v.toFloat(args[1])});
            return Value();
        };
        cls.methods[u"setCameraPos"] = std::move(m);
        // MAIN itself needs no class, because gameUI is set on it as a variable. Only the object
        // holding setCameraPos needs one, as the method is found through its class.
        main = vm.newObject(nullptr, nullptr);
        ui = script::Ref<script::Object>(new script::Object(&cls));
        vm.globals[u"MAIN"] = Value::object(main.get());
        main->var(u"gameUI") = Value::object(ui.get());
    }
};

// A 1200 x 1200 map: six entry lanes from x = -556 merge into one road of 6-unit lanes to an exit
// at x = 544 (a minute's drive).
struct PlowRoads {
    // The game has to be declared before the camera, since the camera's initialiser already takes
    // its vm.
    SimGame t;
    PlowCameraMain camera{t.vm()};
    // The entries are mover slots, not ids. A slot is noted once, so a later plow in the same slot
    // would not be added again.
    std::vector<int> plows;  // in the order they left
    float clock = 0;
    PlowRoads() {
        t.s.graph = emptyGraph(400, 400);
        t.s.nodeRt.clear();
        t.model("era4-suv", unitModel(2, 2));
        // The six lanes start at different z but all end at (-550, 0, 0), where the single road
        // begins. Each lane's node index is registered as a place where road traffic may enter.
        for (float z : {-3.0f, -2.0f, -1.0f, 1.0f, 2.0f, 3.0f})
            t.s.roadStarts.push_back(static_cast<std::uint32_t>(t.lane({-556, 0, z}, {-550, 0, 0})));
        int last = -1;
        // Lane k runs from x = -550 + 6k to -544 + 6k, so each begins where the one before ended.
        // After the loop `last` is lane 182, which runs from 542 to 548 and becomes the only exit.
        for (int k = 0; k < 183; ++k) last = t.lane({-550 + 6.0f * k, 0, 0}, {-544 + 6.0f * k, 0, 0});
        t.s.roadEnds.push_back(static_cast<std::uint32_t>(last));
        // The version is bumped once, after the last change to lanes, starts and ends and before
        // the first tick.
        bumpLaneVersion(t.s.graph);
        PlowCameraMain::calls().clear();
    }
    // Ticks of 0.1 s for `seconds`, noting the plows as they leave and when.
    void run(float seconds, std::vector<float>* times = nullptr) {
        // The product is cut to a whole number of ticks: run(1) makes 10 and run(20) makes 200.
        const int ticks = static_cast<int>(seconds * 10);
        for (int i = 0; i < ticks; ++i) {
            tickSimulation(t.vm(), t.grid(), 0.1f);
            // Adding 0.1f over and over gathers rounding error, so times taken from this clock
            // need a small tolerance.
            clock += 0.1f;
            for (std::size_t m = 0; m < t.s.movers.size(); ++m) {
                const Mover& mv = t.s.movers[m];
                // Movers are scanned after the tick, so a plow's time is the end of the tick in
                // which it became active. Plows that leave in the same tick are noted in slot
                // order.
                if (mv.state == MoverState::Active && mv.plow && std::find(plows.begin(), plows.end(), static_cast<int>(m)) == plows.end()) {
                    plows.push_back(static_cast<int>(m));
                    if (times) times->push_back(clock);
                }
            }
        }
    }
    // The mover must have at least one unit, as must the one given to poseOf. The cast makes the
    // paint comparable with the unsigned colour constants.
    std::uint32_t paintOf(int m) const { return static_cast<std::uint32_t>(t.s.movers[static_cast<std::size_t>(m)].units.front().paint); }
    render::Vec3 poseOf(int m) const {
        const Mover& mv = t.s.movers[static_cast<std::size_t>(m)];
        // This takes the pose at the mover's present position, so it matches a camera call only if
        // no tick has run since that call.
        return unitPose(t.s, mv, mv.units.front(), mv.pos).pos;
    }
};

// The parent test below starts this one by name in a child process with the switches set. Run
// directly as a disabled test it returns at once, because the switches would be missing.
TEST(Snowplows, DISABLED_SixPlowsChild) {
    if (!isChildProcess()) return;
    PlowRoads r;
    r.t.set(r.t.grid(), u"veskSnowplows", Value::integer(6));
    std::vector<float> times;
    // Running second by second ends the wait soon after the sixth plow, with 50 s as the limit.
    // The size check after it stops the test before the fixed indices are used.
    for (int second = 0; second < 50 && r.plows.size() < 6; ++second) r.run(1, &times);
    ASSERT_EQ(r.plows.size(), 6u);
    EXPECT_EQ(r.t.s.plowCount, 6u);
    EXPECT_EQ(r.t.s.roadVehicles, 0u) << "plows are not counted as road cars";
    // Times fall on 0.1 s ticks, so a gap one tick short would be about 1.9 and fail, while 1.95
    // still forgives the rounding of the summed clock.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1.95f) << "plow " << i;
    // Colours go by the order of leaving: the fifth plow, index 4, is purple and the other five
    // are orange.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(r.paintOf(r.plows[i]), i == 4 ? kPlowPurple : kPlowOrange) << "plow " << i;
    // VESK_DEBUG_FOLLOW_PLOW=2: the third plow in mover order, on every tick.
    std::vector<int> order = r.plows;
    // Leaving order and slot order may differ, and the switch counts by slot, so the copy is
    // sorted before its third entry is taken.
    std::sort(order.begin(), order.end());
    ASSERT_FALSE(PlowCameraMain::calls().empty());
    // The last recorded call belongs to the last tick run, and no tick has followed, so the pose
    // computed now must agree with it.
    const render::Vec3 at = PlowCameraMain::calls().back(), want = r.poseOf(order[2]);
    EXPECT_FLOAT_EQ(at.x, want.x);
    EXPECT_FLOAT_EQ(at.z, want.z);
    const std::string log = r.t.g.log();
    std::size_t lines = 0;
    // Searching on from p + 1 steps past the match just counted; searching from p would find it
    // for ever.
    for (std::size_t p = log.find("snowplows: plow "); p != std::string::npos; p = log.find("snowplows: plow ", p + 1)) ++lines;
    EXPECT_EQ(lines, 6u) << log;
    EXPECT_THAT(log, HasSubstr(" m away; 6 on the streets"));
}

// A failed check in the child shows only as a non-zero exit code, so the child's output is
// attached to the message.
TEST(Snowplows, SixPlowsLeaveTwoSecondsApartInTheirColours) {
    ChildOptions o;
    o.env["VESK_DEBUG_FOLLOW_PLOW"] = "2";
    o.env["VESK_DEBUG_TRAFFIC_MAPS"] = "";
    const ChildResult r = runTestInChild("Snowplows.DISABLED_SixPlowsChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(Snowplows, DISABLED_FollowPurpleChild) {
    if (!isChildProcess()) return;
    PlowRoads r;
    r.t.set(r.t.grid(), u"veskSnowplows", Value::integer(5));
    // The loop looks once a second and plows leave 2 s apart, so it stops before the fifth can
    // leave. That makes the check for no camera calls meaningful: four orange plows are out, but
    // no purple one.
    for (int second = 0; second < 60 && r.plows.size() < 4; ++second) r.run(1);
    ASSERT_EQ(r.plows.size(), 4u);
    EXPECT_TRUE(PlowCameraMain::calls().empty()) << "no purple plow yet";
    // Twenty seconds are far more than the 2 s the fifth plow needs. The count must then be
    // exactly 5, the number asked for.
    r.run(20);
    ASSERT_EQ(r.plows.size(), 5u);
    ASSERT_EQ(r.paintOf(r.plows[4]), kPlowPurple);
    ASSERT_FALSE(PlowCameraMain::calls().empty());
    const render::Vec3 at = PlowCameraMain::calls().back(), want = r.poseOf(r.plows[4]);
    EXPECT_FLOAT_EQ(at.x, want.x);
    EXPECT_FLOAT_EQ(at.z, want.z);
}

TEST(Snowplows, CameraFollowsThePurplePlow) {
    ChildOptions o;
    o.env["VESK_DEBUG_FOLLOW_PLOW"] = "purple";
    const ChildResult r = runTestInChild("Snowplows.DISABLED_FollowPurpleChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(Snowplows, DISABLED_TestPlowsChild) {
    if (!isChildProcess()) return;
    PlowRoads r;
    // These 20 s with no count set would be enough for several plows if the switch acted by
    // itself.
    r.run(20);
    EXPECT_TRUE(r.plows.empty()) << "\"veskSnowplows\" 0: the switch asks for nothing";
    r.t.set(r.t.grid(), u"veskSnowplows", Value::integer(1));
    r.run(20);
    // Three plows already prove the point: a count of 1 would not bring out three, so the number
    // must come from the switch. Waiting for all eight is not needed.
    EXPECT_GE(r.plows.size(), 3u) << "any positive count: the switch's 8";
}

TEST(Snowplows, TestPlowsSwitchOnlyReplacesAPositiveCount) {
    ChildOptions o;
    o.env["VESK_TEST_PLOWS"] = "8";
    const ChildResult r = runTestInChild("Snowplows.DISABLED_TestPlowsChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Curve test traffic. A ring of curve road lanes: east along z = 0 and west along z = 3, joined by
// U-turns; beside it two tram rings, one laid on a railway track.
struct CurveRings {
    SimGame t;
    int car = -1, tram = -1;
    std::vector<int> roadRing, tramRing, railTramRing;

    // The lanes join end to end into a closed loop of 14 nodes: six of 6 units east from x = 0 to
    // 36, a bend to z0 + 3, six back west and a bend down to z0.
    std::vector<int> ring(float z0, std::uint32_t flags, std::uint8_t railTwin) {
        std::vector<int> nodes;
        const Vec3 east{1, 0, 0}, west{-1, 0, 0};
        for (int k = 0; k < 6; ++k) nodes.push_back(t.lane({6.0f * k, 0, z0}, {6.0f * (k + 1), 0, z0}, flags));
        nodes.push_back(addLane(t.s.graph, bentLane(flags, {36, 0, z0}, {36, 0, z0 + 3}, east, west)));
        for (int k = 6; k > 0; --k) nodes.push_back(t.lane({6.0f * k, 0, z0 + 3}, {6.0f * (k - 1), 0, z0 + 3}, flags));
        nodes.push_back(addLane(t.s.graph, bentLane(flags, {0, 0, z0 + 3}, {0, 0, z0}, west, east)));
        // addLane is given only the graph, so the per-node runtime table is resized here to keep
        // one entry for each node, the bends included.
        t.s.nodeRt.resize(t.s.graph.nodes.size());
        for (int n : nodes) t.s.graph.nodes[static_cast<std::size_t>(n)].railTwin = railTwin;
        return nodes;
    }
    CurveRings() {
        // Only the models are made here. The rings wait for addCurves, so that a test can first
        // tick a map without curves.
        car = t.model("era4-suv", unitModel(2, 2));
        tram = t.model("tram-01", unitModel(2, 2));
    }
    // The rings lie 20 apart in z and are 3 wide (0 to 3, 20 to 23, 40 to 43), so they never
    // touch. All nodes of a ring go into curveNodes, the straight ones too.
    void addCurves() {
        roadRing = ring(0, kLaneRoad, 0);
        tramRing = ring(20, kLaneTram, 0);
        railTramRing = ring(40, kLaneTram, 1);
        for (const auto* r : {&roadRing, &tramRing, &railTramRing})
            t.s.graph.curveNodes.insert(t.s.graph.curveNodes.end(), r->begin(), r->end());
        bumpLaneVersion(t.s.graph);
    }
    int alive(int model) const {
        int n = 0;
        // Each comparison adds 0 or 1. The test for an empty unit list must come before front().
        for (const Mover& mv : t.s.movers) n += mv.state == MoverState::Active && !mv.units.empty() && mv.units.front().model == model;
        return n;
    }
};

TEST(CurveTestTraffic, DISABLED_KeepsItsNumberChild) {
    if (!isChildProcess()) return;
    CurveRings c;
    for (int i = 0; i < 50; ++i) tickSimulation(c.t.vm(), c.t.grid(), 0.1f);
    EXPECT_EQ(c.alive(c.car) + c.alive(c.tram), 0) << "no curved roads, no test vehicles";
    c.addCurves();
    int most = 0;
    const std::set<int> railTram(c.railTramRing.begin(), c.railTramRing.end());
    // 600 ticks are 60 s. The upper limits are checked after every tick, since a brief excess
    // would be gone by the end.
    for (int i = 0; i < 600; ++i) {
        tickSimulation(c.t.vm(), c.t.grid(), 0.1f);
        most = std::max(most, c.alive(c.car));
        ASSERT_LE(c.alive(c.car), 3) << "tick " << i;
        ASSERT_LE(c.alive(c.tram), 2) << "tick " << i;
        for (const Mover& mv : c.t.s.movers)
            if (mv.state == MoverState::Active && !mv.units.empty() && mv.units.front().model == c.tram)
                for (int n : mv.track.nodes) ASSERT_EQ(railTram.count(n), 0u) << "a tram on a railway track's tram lane";
    }
    // The checks in the loop would also pass with no cars at all; this one proves that the full
    // number was reached.
    EXPECT_EQ(most, 3);
    // At most 3 cars and 2 trams live at once, so a sixth spawn can only be a replacement.
    EXPECT_GT(c.t.s.spawnedCount, 5u) << "arrived test vehicles are replaced";
    EXPECT_THAT(c.t.g.log(), HasSubstr("curve cars: tram "));
}

TEST(CurveTestTraffic, ThreeCarsAndTramsOffRailwayTracks) {
    ChildOptions o;
    o.env["VESK_TEST_CURVE_CARS"] = "3";
    o.env["VESK_TEST_CURVE_TRAMS"] = "2";
    const ChildResult r = runTestInChild("CurveTestTraffic.DISABLED_KeepsItsNumberChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(CurveTestTraffic, DISABLED_TurnChild) {
    if (!isChildProcess()) return;
    CurveRings c;
    c.addCurves();
    for (int i = 0; i < 100; ++i) tickSimulation(c.t.vm(), c.t.grid(), 0.1f);
    const std::string log = c.t.g.log();
    std::size_t lines = 0;
    // Each match is cut out up to its line end, and lines without a lane count are skipped, as
    // they describe no route. The remaining ones must give a distance of 1 m.
    for (std::size_t p = log.find("curve cars: car "); p != std::string::npos; p = log.find("curve cars: car ", p + 1)) {
        const std::string line = log.substr(p, log.find('\n', p) - p);
        if (line.find(" lanes, ") == std::string::npos) continue;
        ++lines;
        EXPECT_THAT(line, HasSubstr(", 1 m ("));
    }
    // Without this the loop would pass on a log that has no route line.
    EXPECT_GE(lines, 1u) << log;
}

TEST(CurveTestTraffic, TurningCarsEndBesideTheirStart) {
    ChildOptions o;
    o.env["VESK_TEST_CURVE_CARS"] = "1";
    o.env["VESK_TEST_CURVE_TURN"] = "1";
    const ChildResult r = runTestInChild("CurveTestTraffic.DISABLED_TurnChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

} // namespace
