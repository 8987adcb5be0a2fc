// The simulation frame: the order of the steps per sub-step and per frame, the sub-step count for
// frame times and time speeds (also ones that do not fit an int), paused frames, the lines' step
// and interval, and the animated parts.
#include "engine/sim/run/simulation.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/run/frame.h"
#include "tests/engine/sim_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::ElementsAre;

namespace {

// Listed in call order: the first test appends these names after its last sub-step and compares
// the whole log, so moving or adding an entry changes the order that is required.
const std::vector<std::string> kOncePerFrame = {"stepBuildingPass",  "stepAnimatedParts", "syncVehicleFields",
                                                "syncCharacterFields", "simSoundsTick",    "simParticlesTick",
                                                "stepSnowplows",     "simTrafficMapsTick"};

TEST(SimTick, OrderOfTheStepsInAFrameOfTwoSubSteps) {
    SimGame t;
    t.line(LineType::Bus);
    const int inactive = t.line(LineType::Bus);
    // The switched-off line stands between two running ones, so each sub-step must log stepLine
    // twice, not three times.
    t.set(t.s.lines[static_cast<std::size_t>(inactive)].object.get(), u"active", Value::boolean(false));
    t.line(LineType::Tram);
    CallLog log;
    tickSimulation(t.vm(), t.grid(), 0.2f);
    std::vector<std::string> want = {"stepJamTest"};
    // A frame of 0.2 is cut into two sub-steps of 0.1. All six calls of the first sub-step come
    // before any of the second; stepJamTest runs once, ahead of both.
    for (int i = 0; i < 2; ++i)
        for (const char* c : {"stepDoors", "stepCitizens", "stepTraffic", "stepAircraft", "stepLine", "stepLine"}) want.push_back(c);
    want.insert(want.end(), kOncePerFrame.begin(), kOncePerFrame.end());
    EXPECT_EQ(log.names(), want);
    // Per sub-step calls must carry 0.1 and the listed frame calls the undivided 0.2. Names in
    // neither condition, such as stepAircraft or stepSnowplows, are checked for order only.
    for (const auto& [name, dt] : log.calls) {
        if (name == "stepDoors" || name == "stepCitizens" || name == "stepTraffic" || name == "stepLine") {
            EXPECT_FLOAT_EQ(dt, 0.1f) << name;
        }
        if (name == "stepJamTest" || name == "stepBuildingPass" || name == "simSoundsTick" || name == "simTrafficMapsTick") {
            EXPECT_FLOAT_EQ(dt, 0.2f) << name;
        }
    }
}

// One row: the frame time and speed that go in, then the expected number of sub-steps and the
// length of each. With setSpeed false, speed appears only in the failure label.
struct SubSteps {
    float dt;
    bool setSpeed;  // else "timeSpeed" is absent
    float speed;
    int steps;
    float sub;
};

TEST(SimTick, SubStepsForFrameTimesAndTimeSpeeds) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows with sub-steps agree with one plus the whole 0.2s in dt times speed: 0.19999 gives
    // 1, 0.2 gives 2, and 0.1 at speed 4 makes 0.4, which gives 3 of 0.4 / 3. A product that is
    // not finite, or one like 1e29 that is too large for an int, gives no sub-steps.
    const SubSteps cases[] = {
        {1.0f / 60, false, 0, 1, 1.0f / 60}, {0.2f, false, 0, 2, 0.1f}, {0.19999f, false, 0, 1, 0.19999f},
        {0.1f, true, 4.0f, 3, 0.4f / 3},      {0.1f, true, nan, 0, 0},  {0.1f, true, inf, 0, 0},
        {0.1f, true, 1e30f, 0, 0},            {std::numeric_limits<float>::quiet_NaN(), false, 0, 0, 0},
    };
    for (const SubSteps& c : cases) {
        SimGame t;
        // Rows without a speed leave the member unset, and their expected values are those of
        // speed 1.
        if (c.setSpeed) t.set(t.grid(), u"timeSpeed", Value::number(c.speed));
        CallLog log;
        tickSimulation(t.vm(), t.grid(), c.dt);
        const std::string label = "dt " + std::to_string(c.dt) + " speed " + std::to_string(c.speed);
        // stepTraffic runs once per sub-step, so its count is the sub-step count.
        EXPECT_EQ(log.count("stepTraffic"), static_cast<std::size_t>(c.steps)) << label;
        for (const auto& [name, dt] : log.calls) {
            if (name == "stepDoors") {
                EXPECT_FLOAT_EQ(dt, c.sub) << label;
            }
        }
        // The frame is not paused: the once-per-frame calls run all the same.
        EXPECT_EQ(log.count("simTrafficMapsTick"), 1u) << label;
    }
}

TEST(SimTick, APausedFrameStepsDoorsAndSoundsWithZeroOnly) {
    // Zero and below pause the frame, minus infinity included. NaN and plus infinity do not: they
    // run no sub-steps but still make the once-per-frame calls.
    for (const float speed : {0.0f, -2.0f, -std::numeric_limits<float>::infinity()}) {
        SimGame t;
        t.line(LineType::Bus);
        t.set(t.grid(), u"timeSpeed", Value::number(speed));
        CallLog log;
        tickSimulation(t.vm(), t.grid(), 0.5f);
        // The whole log is compared, so the bus line must not be stepped, and the two calls that
        // remain get 0, not the frame time of 0.5.
        EXPECT_EQ(log.calls, (std::vector<std::pair<std::string, float>>{{"stepDoors", 0.0f}, {"simSoundsTick", 0.0f}})) << speed;
    }
    // No frame time, or no simulation: nothing at all.
    SimGame t;
    CallLog log;
    tickSimulation(t.vm(), t.grid(), 0);
    tickSimulation(t.vm(), t.grid(), -1);
    tickSimulation(t.vm(), nullptr, 1);
    EXPECT_TRUE(log.calls.empty());
}

TEST(SimLines, IntervalFromLegCostsAndVehicleCount) {
    SimGame t;
    const int l = t.line(LineType::Bus);
    t.stop(l, -1, {});
    t.stop(l, -1, {});
    t.s.lines[0].stops[0].legCost = 30;
    t.s.lines[0].stops[1].legCost = 50;
    for (int i = 0; i < 4; ++i) t.vehicle(l, {});
    stepLine(t.vm(), t.s, t.s.lines[0], 0.25f);
    // The leg costs alone would give 80 / 4 = 20. The expected value fits 5 more per stop: (30 +
    // 50 + 2 * 5) / 4 = 22.5.
    EXPECT_FLOAT_EQ(t.s.lines[0].interval, 22.5f);
    EXPECT_FLOAT_EQ(t.s.lines[0].stops[0].timer, 0.25f);
    EXPECT_FLOAT_EQ(t.s.lines[0].stops[1].timer, 0.25f);
}

TEST(SimLines, OneStopGetsAnIntervalButNoVehicleStep) {
    SimGame t;
    const int model = t.model("bus", unitModel(2, 2));
    const int l = t.line(LineType::Bus);
    t.stop(l, -1, {});
    t.s.lines[0].stops[0].legCost = 15;
    // Unplaced vehicles under repair: a step would advance their repair clocks.
    for (int i = 0; i < 2; ++i) t.veh(t.vehicle(l, {Unit{model}})).breakdown = 1;
    stepLine(t.vm(), t.s, t.s.lines[0], 0.5f);
    // The same sum with one stop and two vehicles: (15 + 5) / 2 = 10.
    EXPECT_FLOAT_EQ(t.s.lines[0].interval, 10.0f);
    EXPECT_FLOAT_EQ(t.veh(0).stopTime, 0);
    // With a second stop they are stepped.
    t.stop(l, -1, {});
    stepLine(t.vm(), t.s, t.s.lines[0], 0.5f);
    // Exactly one step's worth: the earlier call with a single stop added nothing to the clock.
    EXPECT_FLOAT_EQ(t.veh(0).stopTime, 0.5f);
    EXPECT_FLOAT_EQ(t.veh(1).stopTime, 0.5f);
}

// The timer of each line's only stop shows whether the line was stepped, as stop timers advance
// even where one stop is too few to step vehicles. A line without the member runs, and integers 1
// and 0 switch it like booleans.
TEST(SimLines, ActiveMemberDecidesWhetherALineRuns) {
    SimGame t;
    const int absent = t.line(LineType::Bus), off = t.line(LineType::Bus), on = t.line(LineType::Bus), offAgain = t.line(LineType::Bus);
    // This becomes index 4 after the four lines above, which the loop to 5 and the last two checks
    // rely on.
    t.s.lines.emplace_back();  // no object: never runs
    t.set(t.s.lines[static_cast<std::size_t>(off)].object.get(), u"active", Value::boolean(false));
    t.set(t.s.lines[static_cast<std::size_t>(on)].object.get(), u"active", Value::integer(1));
    t.set(t.s.lines[static_cast<std::size_t>(offAgain)].object.get(), u"active", Value::integer(0));
    for (int l = 0; l < 5; ++l) t.stop(l, -1, {});
    // A frame of 0.1 is a single sub-step, so a running line's timer ends at exactly 0.1.
    tickSimulation(t.vm(), t.grid(), 0.1f);
    auto timer = [&](int l) { return t.s.lines[static_cast<std::size_t>(l)].stops[0].timer; };
    EXPECT_FLOAT_EQ(timer(absent), 0.1f);
    EXPECT_FLOAT_EQ(timer(off), 0);
    EXPECT_FLOAT_EQ(timer(on), 0.1f);
    EXPECT_FLOAT_EQ(timer(offAgain), 0);
    EXPECT_FLOAT_EQ(timer(4), 0);
    EXPECT_FALSE(lineActive(t.vm(), t.s.lines[4]));
}

TEST(SimTick, AnimatedPartsSpinUpStopAndFollowSpeed) {
    SimGame t;
    const int rotor = t.model("heli", unitModel(2, 2));
    UnitModel bogies = unitModel(2, 2);
    // Apart from the name, the front anchor is all that sets this model apart from the rotor
    // model; its parts are expected to follow the mover's speed instead of running at a fixed
    // rate.
    bogies.frontAnchor = 0.5f;
    const int train = t.model("train", bogies);
    const int lane = t.lane({0, 0, 0}, {6, 0, 0});
    // Puts an active mover with one unit of the model on the lane and returns its index. Speed,
    // crash state and rotor keep their defaults unless set below.
    auto place = [&](int model) {
        const int m = newMover(t.s);
        Mover& mv = t.s.movers[static_cast<std::size_t>(m)];
        mv.state = MoverState::Active;
        mv.units = {Unit{model}};
        mv.track.nodes = {lane};
        mv.track.starts = {0};
        return m;
    };
    const int free = place(rotor), crashed = place(rotor), fast = place(train), slow = place(train);
    t.s.movers[static_cast<std::size_t>(crashed)].crashed = 1;
    t.s.movers[static_cast<std::size_t>(crashed)].rotor = 8;
    t.s.movers[static_cast<std::size_t>(fast)].speed = 10;
    t.s.movers[static_cast<std::size_t>(slow)].speed = 2;
    stepAnimatedParts(t.s, 1);
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(free)].rotor, 12);  // a new rotor runs at once
    // The phase advances by rate times frame time: 12 * 1.
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(free)].rotorPhase, 12);
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(crashed)].rotor, 4);  // halves per second
    // The slow train's 4 is twice its speed of 2, but the fast one gets 14, not twice its 10.
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(fast)].rotor, 14);
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(slow)].rotor, 4);
    // A frame time that is not finite leaves the parts as they are.
    stepAnimatedParts(t.s, std::numeric_limits<float>::quiet_NaN());
    // Still the 12 of the first call; a NaN that reached the phase would fail this comparison.
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(free)].rotorPhase, 12);
}

} // namespace
