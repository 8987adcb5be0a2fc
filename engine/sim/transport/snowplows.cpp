// Snowplows and road speed: the grid's three properties read each tick, plows sent out from road
// entries to distant road exits and painted, and the road-speed and follow-plow debugging.
#include "engine/sim/transport/snowplows.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/run/test_hooks.h"
#include "engine/sim/traffic.h"
#include "engine/sim/traffic_maps.h"
#include "engine/sim/unit_poses.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vesk::engine {

namespace {

// Both this generator state and the timers below are process-wide rather than part of SimState, so
// they carry over when a new state is stepped. resetTestRandom restarts only the generator, not
// the timers.
constexpr std::uint32_t kTestRandomSeed = 0x9E3779B9u;
std::uint32_t g_testSeed = kTestRandomSeed;

struct PlowTimers {
    float spawn = 0;
    float roadSpeedLog = 0;
};
PlowTimers g_plowTimers;

// A grid member converted as scripts convert to float, without raising; none when absent or
// when it does not convert.
std::optional<float> plowMemberFloat(script::VM& vm, GridObj* grid, std::u16string_view name) {
    const std::optional<script::Value> v = sim::quietMember(vm, grid, name);
    if (!v) return std::nullopt;
    try {
        return vm.toFloat(*v);
    } catch (const script::ScriptError&) {
        return std::nullopt;
    }
}

// Callers read units.front() on the strength of this test, so the check for an empty unit list has
// to stay in it.
bool plowOnMap(const sim::Mover& mv) { return mv.state == sim::MoverState::Active && mv.plow && !mv.units.empty(); }

// A lane counts as plowed strictly above 0.5. Without traffic maps, or for a node the cleared
// table does not reach, the answer is false.
bool plowedLane(const SimState& state, int node) {
    const TrafficMaps* maps = state.trafficMaps.get();
    return maps && node >= 0 && static_cast<std::size_t>(node) < maps->cleared.size() &&
           maps->cleared[static_cast<std::size_t>(node)] > 0.5f;
}

void logRoadSpeed(const SimState& state, float dt) {
    const char* value = envVar("VESK_DEBUG_ROAD_SPEED");
    if (!value) return;
    g_plowTimers.roadSpeedLog += dt;
    // With an empty variable the time still adds up but nothing is logged. The reset below is
    // reached only when a line is written, so giving the variable a value later can log on the
    // next tick.
    if (!(g_plowTimers.roadSpeedLog > 10.0f) || !*value) return;
    g_plowTimers.roadSpeedLog = 0;
    double sumRest = 0, sumPlowed = 0;
    int rest = 0, plowed = 0;
    for (const sim::Mover& mv : state.movers) {
        if (mv.state != sim::MoverState::Active || mv.parked || mv.rail || mv.boat || mv.aircraft) continue;
        const int node = sim::laneUnder(mv);
        if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) continue;
        if (!(sim::nodeAt(state, node).flags & (kLaneRoad | kLaneTram))) continue;
        if (plowedLane(state, node)) {
            sumPlowed += mv.speed;
            ++plowed;
        } else {
            sumRest += mv.speed;
            ++rest;
        }
    }
    logWrite(LogLevel::Info,
             formatString("road speed: factor %.2f, cleared %.2f; mean speed %.2f of %d vehicles, %.2f of %d on plowed lanes",
                          static_cast<double>(state.roadSpeed), static_cast<double>(state.roadSpeedCleared),
                          rest ? sumRest / rest : 0.0, rest, plowed ? sumPlowed / plowed : 0.0, plowed));
}

void sendOutPlow(script::VM& vm, GridObj* grid, SimState& state) {
    if (state.roadStarts.empty() || state.roadEnds.empty()) return;
    int model = sim::modelFor(vm, grid, state, "era4-suv");
    if (model < 0) model = sim::modelFor(vm, grid, state, "era3-suv-01");
    if (model < 0) return;
    const int start = static_cast<int>(state.roadStarts[testRandom() % state.roadStarts.size()]);
    // A busy entry ends the attempt before any exit is drawn; no other entry is tried until the
    // next attempt.
    if (!laneFreeForNewVehicle(state, start)) return;
    const render::Vec3 from = sim::nodeAt(state, start).p0;
    int target = -1;
    float best = 0;
    // Draws are with replacement, so an exit may come up twice. The farthest one at least 400 m
    // away (160000 is 400 squared) wins, with height ignored: an exit 300 m off in x and 400 m in
    // z gives 250000, or 500 m, and qualifies. If none of the 24 does, no plow goes out.
    for (int draw = 0; draw < 24; ++draw) {
        const int exit = static_cast<int>(state.roadEnds[testRandom() % state.roadEnds.size()]);
        if (exit < 0 || static_cast<std::size_t>(exit) >= state.graph.nodes.size()) continue;
        const render::Vec3 to = sim::nodeAt(state, exit).p0;
        const float d2 = (to.x - from.x) * (to.x - from.x) + (to.z - from.z) * (to.z - from.z);
        if (d2 >= 160000.0f && d2 >= best) {
            best = d2;
            target = exit;
        }
    }
    if (target < 0) return;
    std::vector<int> route;
    float time = 0;
    if (!state.graph.search(start, target, false, route, time) || route.empty()) return;
    sim::Unit unit;
    unit.model = model;
    const int m = sim::spawnTraffic(vm, state, {unit}, start, route, false);
    int others = 0;
    bool purpleOut = false;
    // The new mover is left out of the count, so purple needs four other plows on the map and none
    // of them purple. With four orange ones out the fifth is purple, and later ones are orange for
    // as long as it stays.
    for (std::size_t i = 0; i < state.movers.size(); ++i) {
        const sim::Mover& mv = state.movers[i];
        if (static_cast<int>(i) == m || !plowOnMap(mv)) continue;
        ++others;
        purpleOut = purpleOut || static_cast<std::uint32_t>(mv.units.front().paint) == kPlowPurple;
    }
    sim::Mover& plow = state.movers[static_cast<std::size_t>(m)];
    plow.plow = 1;
    // The mover now counts as a plow instead of a road vehicle; stepSnowplows compares plowCount
    // with the number wanted.
    state.roadVehicles -= 1;
    state.plowCount += 1;
    const std::uint32_t colour = others >= 4 && !purpleOut ? kPlowPurple : kPlowOrange;
    for (sim::Unit& u : plow.units) u.paint = static_cast<std::int32_t>(colour);
    if (envVar("VESK_DEBUG_TRAFFIC_MAPS"))
        logWrite(LogLevel::Info, formatString("snowplows: plow %d out at (%.0f, %.0f), %zu nodes, %.0f m away; %d on the streets",
                                              m, static_cast<double>(from.x), static_cast<double>(from.z), route.size(),
                                              std::sqrt(static_cast<double>(best)), static_cast<int>(state.plowCount)));
}

void followPlow(script::VM& vm, const SimState& state) {
    const char* value = envVar("VESK_DEBUG_FOLLOW_PLOW");
    if (!value) return;
    const sim::Mover* picked = nullptr;
    if (std::strcmp(value, "purple") == 0) {
        for (const sim::Mover& mv : state.movers)
            if (plowOnMap(mv) && static_cast<std::uint32_t>(mv.units.front().paint) == kPlowPurple) {
                picked = &mv;
                break;
            }
    } else {
        // The number is how many plows to pass over in mover order: "2" drops to 1, then 0, and
        // picks the third. Text that is not a number reads as 0 and picks the first. With too few
        // plows out, the camera is left alone.
        long skip = std::strtol(value, nullptr, 10);
        for (const sim::Mover& mv : state.movers) {
            if (!plowOnMap(mv)) continue;
            if (skip-- <= 0) {
                picked = &mv;
                break;
            }
        }
    }
    if (picked) cameraToMover(vm, state, *picked);
}

} // namespace

std::uint32_t testRandom() {
    // The unsigned product wraps modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the shift drops them and results stay below 2^24.
    g_testSeed = g_testSeed * 1664525u + 1013904223u;
    return g_testSeed >> 8;
}

void resetTestRandom() { g_testSeed = kTestRandomSeed; }

bool laneFreeForNewVehicle(SimState& state, int node) {
    if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) return false;
    // A node beyond the end of nodeRt counts as having no owner, and canEnter then decides alone.
    const bool owned = static_cast<std::size_t>(node) < state.nodeRt.size() && state.nodeRt[static_cast<std::size_t>(node)].owner != -1;
    return !owned && sim::canEnter(state, node, -2, false);
}

int plowsWantedOf(float value) {
    if (!std::isfinite(value)) return 0;
    // INT_MAX has no exact float, so the test is against 2^31, the first value too large to
    // convert. -2^31 itself still fits and is converted below. Negative results are passed on and
    // simply mean that no plow is wanted.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value < -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

float roadSpeedFactorOf(float value) {
    // NaN has to be caught first: std::max(0.3f, NaN) yields 0.3, which would slow the roads
    // instead of leaving them at full speed.
    if (std::isnan(value)) return 1.0f;
    return std::min(1.0f, std::max(0.3f, value));
}

void stepSnowplows(script::VM& vm, GridObj* grid, SimState& state, float dt) {
    sim::recordSimCall("stepSnowplows", dt);
    int wanted = 0;
    float factor = 1.0f, cleared = 1.0f;
    if (grid) {
        if (const std::optional<float> v = plowMemberFloat(vm, grid, u"veskSnowplows")) wanted = plowsWantedOf(*v);
        factor = roadSpeedFactorOf(plowMemberFloat(vm, grid, u"veskRoadSpeed").value_or(1.0f));
        cleared = roadSpeedFactorOf(plowMemberFloat(vm, grid, u"veskRoadSpeedCleared").value_or(1.0f));
    }
    // Stored before the calls below because logRoadSpeed prints the factors from the state.
    // Without a grid, or with a member that is absent or does not convert, the factor is 1.
    state.roadSpeed = factor;
    state.roadSpeedCleared = cleared;
    logRoadSpeed(state, dt);
    stepCurveTestTraffic(vm, grid, state, dt);
    // The variable replaces the count only while the grid itself wants plows, so a grid set to 0
    // still gets none.
    if (const char* test = envVar("VESK_TEST_PLOWS"); test && wanted > 0) wanted = std::atoi(test);
    g_plowTimers.spawn += dt;
    if (wanted > static_cast<std::int64_t>(state.plowCount) && g_plowTimers.spawn >= 2.0f) {
        // Restarted before the attempt, so one that finds no model, free entry or distant exit
        // also waits 2 s for the next try. The timer runs on while no plow is needed, so the first
        // can leave as soon as it is wanted.
        g_plowTimers.spawn = 0;
        sendOutPlow(vm, grid, state);
    }
    followPlow(vm, state);
}

} // namespace vesk::engine
