#pragma once
// Air traffic: airplanes on run-time lane nodes, helicopter flights of air lines.
#include "engine/sim/state.h"

#include <cstdint>
#include <vector>

namespace vesk::engine::sim {

// Slots of SimState::airRoutes.
constexpr std::size_t kArrivalRoute = 0;
constexpr std::size_t kDepartureRoute = 1;

// One spawn attempt of an airplane: finds (or keeps pending) an arrival or a departure route and
// spawns on it once its map nodes are free. Draws from the simulation's generator.
void stepAircraft(script::VM& vm, SimState& state);
// The aircraft's flight is over: stuck more than 60 s, or within 5 track nodes of its end, slower
// than 0.1 and either higher than 20 or stuck more than 6 s.
bool aircraftDone(const SimState& state, const Mover& mover);

// Clears `out` and fills it with the run-time nodes of a flight from the end of `from` to the
// start of `to`, then `to` itself; nothing when either is not a node.
void helicopterLeg(SimState& state, int from, int to, std::vector<int>& out);

// A run-time node continuing `previous` (its start and start tangent are previous's end) to
// `point`, heading along `direction` (normalised; (0, 0, -1) when degenerate). Returns its id.
int addFlightNode(SimState& state, int previous, render::Vec3 point, render::Vec3 direction, std::uint32_t flags,
                  float curveSpeed, float speedCap);
// The node 15 steps on along the best-aligned successors (backwards: predecessors found in the
// start point's cell); -1 when a step finds none.
int walkStraight(const LaneGraph& graph, int node, bool backwards);
// Length of a cubic curve as the sum of 8 chords.
float bezierLength(render::Vec3 p0, render::Vec3 p1, render::Vec3 p2, render::Vec3 p3);
// An aircraft mover with one unit of `model` on `ids`, owning all of them at once.
void spawnAircraft(script::VM& vm, SimState& state, int model, const std::vector<int>& ids, float speed);

} // namespace vesk::engine::sim
