#pragma once
// Cell and polygon geometry of the import's placing stages: positions are doubles in cells of the
// grid being built (cell (i, j) covers [i, i+1) x [j, j+1)); heights are the map's terrain units.
// A map without terrain reads as height 0 everywhere. Pure: nothing here changes the map.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

struct GridData;

// The terrain height sample of cell (x, z): 0 when the map has no terrain or the cell lies
// outside it.
std::int32_t osmTerrainHeight(const GridData& map, std::int32_t x, std::int32_t z);
// The integer mean (truncated toward zero) of the samples (x, z), (x + 1, z), (x, z + 1) and
// (x + 1, z + 1) that lie inside the grid; 512 when none does.
std::int32_t osmCornerMeanHeight(const GridData& map, std::int32_t x, std::int32_t z);
// The highest sample over x0 .. min(W - 1, x0 + dx) by z0 .. min(L - 1, z0 + dz), both ends
// included; -32768 when that rectangle is empty. A start below 0 is read from 0.
std::int32_t osmMaxHeightInRect(const GridData& map, std::int32_t x0, std::int32_t z0, std::int32_t dx, std::int32_t dz);
// Even-odd test along +x: an edge counts when exactly one end lies strictly above the point's z
// and it crosses that z strictly to the right of the point. An empty outline holds nothing.
bool osmInsidePolygon(const std::vector<OsmPoint>& outline, OsmPoint point);

} // namespace vesk::engine
