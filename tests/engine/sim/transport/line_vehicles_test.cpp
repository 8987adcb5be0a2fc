// Line vehicles on a straight two-way road (or water, or air lanes): spawning, halts and dwell
// times, holds of another vehicle, reversal at the ends, water lines placed anew, unreachable
// legs, breakdowns and helicopters waiting for their rotor.
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/run/frame.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;
using testing::HasSubstr;

namespace {

// Eastbound lanes E0..E7 at x = 6i .. 6i + 6 and westbound lanes W0..W7 over the same ends; a line
// whose stop 0 runs east from E0 to the platform E5 and stop 1 west from W5 to the platform W0.
struct Road : SimGame {
    std::vector<int> east, west;
    int l = -1;
    int a = -1, b = -1;  // two unit models 2 long
    explicit Road(LineType type = LineType::Bus, bool secondLegReachable = true) {
        const std::uint32_t flags = type == LineType::Water ? kLaneWater : type == LineType::Air ? kLaneAir : kLaneRoad;
        for (int i = 0; i < 8; ++i) {
            const float x = 6.0f * static_cast<float>(i);
            east.push_back(lane({x, 0, 0}, {x + 6, 0, 0}, flags));
            west.push_back(lane({x + 6, 0, 0}, {x, 0, 0}, flags));
        }
        a = model("unitA", unitModel(1, 1));
        b = model("unitB", unitModel(1, 1));
        l = line(type);
        stop(l, east[0], {east[1], east[2], east[3], east[4], east[5]});
        stop(l, west[5], {west[4], west[3], west[2], west[1], west[0]}, secondLegReachable);
    }
    int bus() { return vehicle(l, {Unit{a}, Unit{b}}); }
    void step(int v, float dt = 0.1f) { stepVehicle(vm(), s, s.lines[static_cast<std::size_t>(l)], v, dt); }
    // Steps until the condition holds; false after `limit` steps.
    bool runUntil(int v, const std::function<bool()>& done, int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            step(v);
        }
        return done();
    }
    // Seconds the vehicle stands halted from now on.
    float haltTime(int v) {
        EXPECT_TRUE(runUntil(v, [&] { return veh(v).halted == 1; }));
        float t = 0;
        while (veh(v).halted && t < 100) {
            step(v);
            t += 0.1f;
        }
        return t;
    }
    LineStopState& stopAt(int i) { return s.lines[static_cast<std::size_t>(l)].stops[static_cast<std::size_t>(i)]; }
};

TEST(LineVehicles, SpawnsOnTheFirstReachableLegAndHaltsAtTheNextPlatform) {
    Road r;
    const int v = r.bus();
    r.step(v);
    const Mover& mv = r.moverOf(v);
    ASSERT_EQ(mv.state, MoverState::Active);
    EXPECT_EQ(mv.lineVehicle, 1);
    EXPECT_EQ(mv.vehicle, v);
    EXPECT_EQ(mv.track.nodes, (std::vector<int>{r.east[0], r.east[1], r.east[2], r.east[3], r.east[4], r.east[5]}));
    EXPECT_EQ(mv.limit, 5);
    EXPECT_EQ(r.veh(v).prevStop, 0);
    EXPECT_EQ(r.veh(v).nextStop, 1);
    EXPECT_EQ(r.s.nodeRt[static_cast<std::size_t>(r.east[0])].owner, r.veh(v).mover);
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    // The front of the lead unit stands within 1.5 (plus 1) of the platform's end.
    EXPECT_GT(r.moverOf(v).pos + 2 + 1, 36 - 1.5f);
    EXPECT_EQ(r.moverOf(v).speed, 0);
}

TEST(LineVehicles, DwellKeepsTheIntervalWithinFourToFifteenSeconds) {
    struct Case {
        float interval, timer, dwell;
    };
    for (const Case c : {Case{20, 3, 15}, Case{20, 30, 4}, Case{5, 0, 9}}) {
        Road r;
        const int v = r.bus();
        r.s.lines[0].interval = c.interval;
        r.stopAt(1).timer = c.timer;
        const float halted = r.haltTime(v);
        // The first halted step already counts its 0.1 s.
        EXPECT_NEAR(halted, c.dwell - 0.1f, 0.11f) << c.timer;
    }
}

TEST(LineVehicles, AVehicleWaitsWhileAnotherHoldsTheStop) {
    Road r;
    const int v = r.bus();
    const int other = r.bus();  // never stepped: stands for the vehicle docked at the stop
    r.stopAt(1).dockedVehicle = other;
    for (int i = 0; i < 600; ++i) r.step(v);
    const float pos = r.moverOf(v).pos;
    for (int i = 0; i < 50; ++i) r.step(v);
    EXPECT_EQ(r.veh(v).halted, 0);
    EXPECT_GT(pos + 2 + 1, 36 - 1.5f);
    EXPECT_NEAR(r.moverOf(v).pos, pos, 1e-3f);  // at its limit
    // The other releases the stop: the vehicle halts and docks once it stood 1 s.
    r.stopAt(1).dockedVehicle = -1;
    r.step(v);
    EXPECT_EQ(r.veh(v).halted, 1);
    for (int i = 0; i < 11; ++i) r.step(v);
    EXPECT_EQ(r.stopAt(1).dockedVehicle, v);
}

TEST(LineVehicles, DocksFromOneSecondAndReleasesAtDwellLessOne) {
    Road r;
    const int v = r.bus();
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    std::vector<std::pair<float, int>> seen;
    while (r.veh(v).halted) {
        seen.emplace_back(r.veh(v).stopTime, r.stopAt(1).dockedVehicle);
        r.step(v);
    }
    for (const auto& [t, docked] : seen) {
        if (t < 0.95f || t > 3.05f) {
            EXPECT_EQ(docked, -1) << t;  // dwell 4
        } else if (t > 1.05f && t < 2.95f) {
            EXPECT_EQ(docked, v) << t;
        }
    }
    EXPECT_EQ(r.stopAt(1).timer, 0);  // nobody holds it after the departure
}

TEST(LineVehicles, ATerminusReversesTheConsist) {
    Road r;
    const int v = r.bus();
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    const float front = r.moverOf(v).pos + 2;
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 0; }));
    const VehicleState& veh = r.veh(v);
    ASSERT_EQ(veh.units.size(), 2u);
    EXPECT_EQ(veh.units[0].model, r.b);
    EXPECT_EQ(veh.units[1].model, r.a);
    EXPECT_EQ(veh.units[0].reversed, 1);
    EXPECT_EQ(veh.units[1].reversed, 1);
    const Mover& mv = r.moverOf(v);
    EXPECT_EQ(mv.units[0].model, r.b);
    EXPECT_EQ(mv.track.nodes.front(), r.west[5]);
    EXPECT_EQ(mv.track.nodes.back(), r.west[0]);
    EXPECT_EQ(veh.prevStop, 1);
    EXPECT_EQ(veh.nextStop, 0);
    // The new lead's front stands where the old consist's rear end stood: 36 - (front - 4).
    EXPECT_NEAR(mv.pos + 2, 36 - (front - 4), 1e-4f);
    // And on the way back it turns again at the first platform.
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).nextStop == 1; }));
    EXPECT_EQ(r.veh(v).units[0].model, r.a);
    EXPECT_EQ(r.veh(v).units[0].reversed, 0);
}

TEST(LineVehicles, AWaterLineIsPlacedAnewAtTheNextLegStart) {
    Road r(LineType::Water);
    const int v = r.bus();
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 0; }));
    const Mover& mv = r.moverOf(v);
    EXPECT_EQ(mv.track.nodes.front(), r.west[5]);
    EXPECT_FLOAT_EQ(mv.pos, 0);
    EXPECT_EQ(r.veh(v).units[0].model, r.a);
    EXPECT_EQ(r.veh(v).units[0].reversed, 0);
}

TEST(LineVehicles, AnUnreachableLegLeavesTheVehicleHaltingInPlace) {
    Road r(LineType::Bus, false);
    const int v = r.bus();
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 0; }));
    const float pos = r.moverOf(v).pos;
    const std::size_t track = r.moverOf(v).track.nodes.size();
    r.step(v);
    EXPECT_EQ(r.veh(v).halted, 1);  // at the following stop, without moving
    EXPECT_EQ(r.veh(v).nextStop, 0);
    EXPECT_FLOAT_EQ(r.moverOf(v).pos, pos);
    EXPECT_EQ(r.moverOf(v).track.nodes.size(), track);
}

TEST(LineVehicles, BreakdownDrawsFollowTheCondition) {
    for (const float condition : {0.0f, 0.99999f, 1.0f}) {
        Road r;
        const int v = r.bus();
        r.veh(v).object = r.object("gsTransportVehicle");
        r.set(r.veh(v).object.get(), u"condition", Value::number(condition));
        for (int i = 0; i < 9; ++i) r.step(v);
        EXPECT_EQ(r.veh(v).breakdown, 0) << condition;
        for (int i = 0; i < 30; ++i) r.step(v);
        EXPECT_EQ(r.veh(v).breakdown, condition == 0 ? 1 : 0) << condition;
        EXPECT_EQ(r.s.breakdownCount, condition == 0 ? 1 : 0) << condition;
        if (condition != 0) continue;
        // It runs on to its stop, stands 1 s, then 60 s broken, then halts as usual.
        ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).broken == 1; }));
        EXPECT_EQ(r.veh(v).halted, 0);
        ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).stopTime >= 59; }, 20));
        ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).broken == 0; }, 700));
        EXPECT_EQ(r.veh(v).breakdown, 0);
        r.set(r.veh(v).object.get(), u"condition", Value::number(1));
        r.step(v);
        EXPECT_EQ(r.veh(v).halted, 1);
    }
}

TEST(LineVehicles, AHelicopterWaitsForItsRotorAfterTheDwell) {
    Road r(LineType::Air, false);
    const int v = r.bus();
    ASSERT_TRUE(r.runUntil(v, [&] { return r.veh(v).halted == 1; }));
    for (int i = 0; i < 100; ++i) r.step(v);
    EXPECT_EQ(r.veh(v).halted, 1);
    EXPECT_EQ(r.veh(v).spinUp, 1);
    EXPECT_FLOAT_EQ(r.veh(v).stopTime, 4);
    EXPECT_FLOAT_EQ(r.veh(v).doorPhase, -1);
    EXPECT_EQ(r.stopAt(1).dockedVehicle, -1);
    // The rotor spins up while it waits; at full speed it leaves.
    for (int i = 0; i < 4; ++i) stepAnimatedParts(r.s, 1);
    EXPECT_FLOAT_EQ(r.moverOf(v).rotor, 12);
    r.step(v);
    EXPECT_EQ(r.veh(v).halted, 0);
    EXPECT_EQ(r.veh(v).spinUp, 0);
}

TEST(LineVehicles, DISABLED_TestBreakdownChild) {
    if (!isChildProcess()) return;
    Road r;
    const int v = r.bus(), w = r.bus();
    r.s.followVehicle = v;
    r.step(v);
    r.step(v);
    std::printf("first %d\n", r.veh(v).breakdown);
    r.s.followVehicle = w;
    for (int i = 0; i < 5; ++i) r.step(w);
    std::printf("second %d count %d\n", r.veh(w).breakdown, r.s.breakdownCount);
}

TEST(LineVehicles, TestBreakdownAtZeroBreaksTheFollowedVehicleOncePerProcess) {
    ChildOptions options;
    options.env.emplace("VESK_TEST_BREAKDOWN", "0");
    const ChildResult r = runTestInChild("LineVehicles.DISABLED_TestBreakdownChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("first 1\n"));
    EXPECT_THAT(r.out, HasSubstr("second 0 count 1\n"));
}

} // namespace
