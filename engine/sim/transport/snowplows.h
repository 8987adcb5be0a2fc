#pragma once
// Snowplows, the road speed factors under snow, and the curve-lane test traffic that runs in the
// same step.
#include "engine/sim/state.h"

#include <cstdint>
#include <optional>

namespace vesk::engine {

// Plow paint colours.
constexpr std::uint32_t kPlowOrange = 0xFFE8780Cu;
constexpr std::uint32_t kPlowPurple = 0xFF7A2FC0u;

// Once per simulation tick, before the traffic maps: reads "veskSnowplows", "veskRoadSpeed" and
// "veskRoadSpeedCleared" of the grid into the state, logs the road speeds (VESK_DEBUG_ROAD_SPEED),
// runs the curve-lane test traffic, sends out a plow every 2 s while fewer are out than wanted,
// and follows one with the camera (VESK_DEBUG_FOLLOW_PLOW). `grid` may be null.
void stepSnowplows(script::VM& vm, GridObj* grid, SimState& state, float dt);

// The test drivers' own generator (plows and curve test traffic), process-wide: seed x 1664525 +
// 1013904223, yielding seed >> 8. Main thread only.
std::uint32_t testRandom();
// Restarts testRandom at its first seed (tests and benchmarks that need a known sequence).
void resetTestRandom();

// A test vehicle may start on the node: it may be entered by a new vehicle and has no owner.
bool laneFreeForNewVehicle(SimState& state, int node);

// Number of plows wanted for a "veskSnowplows" value: truncated toward zero; not finite counts
// as 0, beyond the int range as the nearest int limit.
int plowsWantedOf(float value);
// A road speed factor as the scripts set it: clamped to [0.3, 1]; NaN counts as 1.
float roadSpeedFactorOf(float value);

// Keeps the VESK_TEST_CURVE_* test vehicles driving on the lanes of curved roads.
void stepCurveTestTraffic(script::VM& vm, GridObj* grid, SimState& state, float dt);

} // namespace vesk::engine
