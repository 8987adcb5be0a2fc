#pragma once
// The walk surface: stamping map items, curved roads and junctions into the layered walk grid,
// its partial rebuild after map edits, and the walk cells where pedestrians enter items.
#include "engine/sim/state.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine::sim {

// Per template name, the water cells its items made walkable.
using WaterTally = std::map<std::string, int>;

// Walk positions hold x in 16 bits and y in 13: larger maps get no walk grid.
constexpr int kWalkMaxMapWidth = 16384;
constexpr int kWalkMaxMapLength = 2048;
bool walkGridFits(const GridData& map);

// The walk grid sized to the map: land open ground, water closed, no heights, decks or access
// lists. A map that does not fit gets an empty grid (walkWidth 0).
void resetWalkGrid(SimState& state, const GridData& map);
// Stamps one item into the cells of the rectangle its footprint covers and rebuilds its access
// list; false when the item is not eligible. `ownHeight` tells whether it stands at its own
// height. Nothing when the grid does not match the map.
bool stampItemWalk(SimState& state, int item, int x0, int y0, int x1, int y1, bool& ownHeight, WaterTally* tally);
// Stamps the curved roads, then the junctions, into the rectangle.
void stampCurveWalk(SimState& state, int x0, int y0, int x1, int y1);
// Re-stamps the map cell rectangle (inclusive, clamped to the map) after an edit and sends the
// walkers whose remaining path enters it on new paths. Looks at every item and curve of the map.
void restampWalk(SimState& state, int x0, int y0, int x1, int y1);
// restampWalk for each rectangle (x0, y0, x1, y1) in turn, with the same result, the items, curves
// and junctions near each one found through an index of the map made once for the list.
void restampWalkAreas(SimState& state, const std::vector<std::array<int, 4>>& rects);
// The walk cell where a pedestrian enters or leaves the item: a verified access point (one of
// them drawn with rnd), else the nearest pavement in rings around it, else its centre.
WalkPos itemEntrance(SimState& state, int item);

} // namespace vesk::engine::sim
