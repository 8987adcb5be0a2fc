// The tick's test hooks and statistics log, each in a process of its own (the switches are read
// once per process): the statistics every 600th frame with a bus line halting and departing, the
// test line's explicit stops, and the camera and terminus hooks that have nothing to act on.
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/run/simulation.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/synthetic_city.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::HasSubstr;

namespace {

// MAIN with the members the hooks call: $linepanel.createLine (makes a line of the simulation),
// $grid.getGridObject, $gameUI.setCameraPos (prints where it moves).
struct Main {
    script::ClassInfo cls{"testMain"};
    script::Ref<script::Object> main, holder;
    explicit Main(SimGame& t) {
        auto method = [&](const char16_t* name, script::NativeFn body) {
            script::MethodInfo m;
            m.name = name;
            m.body = std::move(body);
            cls.methods[name] = std::move(m);
        };
        method(u"createLine", [&t](script::VM&, script::Object*, int, const Value* args) {
            const int l = t.line(static_cast<LineType>(args[0].is(script::Tag::Int) ? args[0].asInt() : 0));
            return Value::object(t.s.lines[static_cast<std::size_t>(l)].object.get());
        });
        method(u"getGridObject", [](script::VM&, script::Object*, int, const Value*) { return Value::integer(0); });
        method(u"setCameraPos", [](script::VM& vm, script::Object*, int, const Value* args) {
            std::printf("camera %.1f %.1f\n", double(vm.toFloat(args[0])), double(vm.toFloat(args[1])));
            return Value();
        });
        script::VM& vm = t.vm();
        main = vm.newObject(nullptr, nullptr);
        holder = script::Ref<script::Object>(new script::Object(&cls));
        vm.globals[u"MAIN"] = Value::object(main.get());
        // "$x" reads the variable x.
        for (const char16_t* name : {u"linepanel", u"grid", u"gameUI"}) main->var(name) = Value::object(holder.get());
    }
};

// A two-stop bus line over a two-way road of eight 6-unit lanes each way, one bus.
void busLine(SimGame& t) {
    std::vector<int> east, west;
    for (int i = 0; i < 8; ++i) {
        const float x = 6.0f * static_cast<float>(i);
        east.push_back(t.lane({x, 0, 0}, {x + 6, 0, 0}));
        west.push_back(t.lane({x + 6, 0, 0}, {x, 0, 0}));
    }
    const int model = t.model("bus", unitModel(1, 1));
    const int l = t.line(LineType::Bus);
    t.stop(l, east[0], {east[1], east[2], east[3], east[4], east[5]});
    t.stop(l, west[5], {west[4], west[3], west[2], west[1], west[0]});
    t.vehicle(l, {Unit{model}, Unit{model}});
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SimHooks, DISABLED_DebugSimChild) {
    if (!isChildProcess()) return;
    SimGame t;
    busLine(t);
    for (int f = 0; f < 1200; ++f) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    // Paused frames do not count.
    t.set(t.grid(), u"timeSpeed", Value::number(0));
    for (int f = 0; f < 700; ++f) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    std::fputs(t.g.log().c_str(), stdout);
}

TEST(SimHooks, DebugSimLogsHaltsDeparturesAndStatisticsEvery600Frames) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_SIM", "1");
    const ChildResult r = runTestInChild("SimHooks.DISABLED_DebugSimChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Interval (10 + 5) x 2 for one vehicle: the dwell starts at 15 s and shrinks as the stop's timer runs.
    EXPECT_THAT(r.out, HasSubstr("sim: vehicle 0 (line 0) halts at stop 1 (dwell 15.0 s)"));
    EXPECT_THAT(r.out, HasSubstr("sim: vehicle 0 departs stop 1 after "));
    EXPECT_THAT(r.out, HasSubstr(" s (0 aboard, 0 boarded here so far, 0 still waiting)"));
    EXPECT_THAT(r.out, HasSubstr("sim: vehicle 0 turns round at stop 1"));
    EXPECT_EQ(occurrences(r.out, "sim: traffic "), 2u) << r.out;
    EXPECT_EQ(occurrences(r.out, "; 0 overlapping pairs"), 2u);
    EXPECT_THAT(r.out, HasSubstr("sim: traffic 0 road (0 citizen cars, avg -1; 0 background at density 1.00), 0 trains, 0 boats (cap 0), "
                                 "0 aircraft (runway entries 0, gates 0/0, exits 0); 0 spawned, 0 despawned (0 stuck); "
                                 "0 overlapping pairs"));
    EXPECT_THAT(r.out, HasSubstr("passengers 0/0; parked: 0 now"));
    EXPECT_THAT(r.out, HasSubstr("sim: 0 marked nodes; waiting > 10 s: 0 behind a vehicle"));
}

// The synthetic city's street loop with its road traffic, and a two-stop bus line with one bus made
// here: the first road lane and the first later one 4 to 6 lanes ahead that leads back to it are
// the platforms.
TEST(SimHooks, DISABLED_DebugSimCityChild) {
    if (!isChildProcess()) return;
    SimGame t;
    static const script::ClassInfo lineClass("syntheticLine");
    CityOptions o;
    o.blocks = 3;
    o.busLines = 0;
    o.cars = 30;
    const SyntheticCity city = buildSyntheticCity(t.s, o, &lineClass);
    std::vector<int> roads;
    for (std::size_t i = 0; i < t.s.graph.nodes.size(); ++i)
        if (t.s.graph.nodes[i].flags == kLaneRoad) roads.push_back(static_cast<int>(i));
    std::vector<int> there, back;
    float time = 0;
    int a = -1, b = -1;
    for (std::size_t i = 0; i < roads.size() && b < 0; ++i)
        for (std::size_t j = i + 1; j < roads.size() && b < 0; ++j)
            if (t.s.graph.search(roads[i], roads[j], false, there, time) && there.size() >= 4 && there.size() <= 6 &&
                t.s.graph.search(roads[j], roads[i], false, back, time) ) {
                a = roads[i];
                b = roads[j];
            }
    ASSERT_GE(b, 0);
    const int l = t.line(LineType::Bus);
    t.stop(l, a, there);
    t.stop(l, b, back);
    t.vehicle(l, {Unit{city.busModel}});
    for (int f = 0; f < 1200; ++f) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    std::fputs(t.g.log().c_str(), stdout);
}

TEST(SimHooks, DebugSimOnTheSyntheticCityHaltsDepartsAndKeepsTrafficApart) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_SIM", "1");
    const ChildResult r = runTestInChild("SimHooks.DISABLED_DebugSimCityChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("sim: vehicle 0 (line 0) halts at stop 1 (dwell "));
    EXPECT_THAT(r.out, HasSubstr("sim: vehicle 0 departs stop 1 after "));
    EXPECT_EQ(occurrences(r.out, "sim: traffic "), 2u) << r.out;
    EXPECT_EQ(occurrences(r.out, "; 0 overlapping pairs"), 2u) << r.out;
    // Cars are on the streets when the statistics are taken.
    EXPECT_THAT(r.out, testing::Not(HasSubstr("sim: traffic 0 road"))) << r.out;
}

TEST(SimHooks, DISABLED_LineItemsChild) {
    if (!isChildProcess()) return;
    SimGame t;
    Main main(t);
    for (int f = 0; f < 61; ++f) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    for (const LineState& line : t.s.lines) {
        std::printf("line stops:");
        for (const LineStopState& stop : line.stops) std::printf(" %d%s", stop.item, isTemporaryStop(stop) ? "t" : "");
        std::printf("%s\n", line.closed ? " closed" : "");
    }
    std::fputs(t.g.log().c_str(), stdout);
}

TEST(SimHooks, TestLineWithExplicitItemsClosesTheLoop) {
    ChildOptions options;
    options.env.emplace("VESK_TEST_LINE", "0");
    options.env.emplace("VESK_TEST_LINE_ITEMS", "12,15,12");
    const ChildResult r = runTestInChild("SimHooks.DISABLED_LineItemsChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // 12 and 15 are added, 12 again closes the loop, and the closing 12 once more is refused.
    EXPECT_THAT(r.out, HasSubstr("line stops: 12 15 closed\n"));
    EXPECT_EQ(occurrences(r.out, "line stops:"), 1u);
    EXPECT_THAT(r.out, HasSubstr("test: line 0 (type 0) with 3 stops and a bus01"));
}

TEST(SimHooks, DISABLED_CameraAndTerminusChild) {
    if (!isChildProcess()) return;
    SimGame t;
    Main main(t);
    busLine(t);
    for (int f = 0; f < 400; ++f) tickSimulation(t.vm(), t.grid(), 1.0f / 60);
    std::printf("stops %zu\n", t.s.lines[0].stops.size());
    std::fputs(t.g.log().c_str(), stdout);
}

TEST(SimHooks, CameraPastTheItemsAndTerminusOnTwoStopsDoNothing) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_CAMERA", "99");
    options.env.emplace("VESK_TEST_TERMINUS", "0");
    const ChildResult r = runTestInChild("SimHooks.DISABLED_CameraAndTerminusChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("stops 2\n"));
    EXPECT_EQ(r.out.find("camera "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("test terminus"), std::string::npos);
}

} // namespace
