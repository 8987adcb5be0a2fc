#pragma once
// The walk surface: stamping map items, curved roads and junctions into the walk grid, and its
// partial rebuild after map edits. Not built yet: the stamps accept nothing and the rebuild is
// recorded (sim_calls.h); the grid keeps the open land and closed water the loader gives it.
#include "engine/sim/sim_state.h"

#include <map>
#include <string>

namespace vesk::engine::sim {

// Per template name, the water cells its items made walkable.
using WaterTally = std::map<std::string, int>;

// Stamps one item into the cells of the rectangle its footprint covers; false when the item is
// not eligible. `ownHeight` tells whether it stands at its own height.
bool stampItemWalk(SimState& state, int item, int x0, int y0, int x1, int y1, bool& ownHeight, WaterTally* tally);
// Stamps the curved roads, then the junctions, into the rectangle.
void stampCurveWalk(SimState& state, int x0, int y0, int x1, int y1);
// Re-stamps the map cell rectangle (inclusive) after an edit.
void restampWalk(SimState& state, int x0, int y0, int x1, int y1);

} // namespace vesk::engine::sim
