#pragma once
// Lookups on the walk grid: the height of a walk cell, the layer at a height, one decoded step.
#include "engine/sim/state.h"

namespace vesk::engine::sim {

// Two heights (1/256 of a cell) are on one level when they differ by at most this.
constexpr int kWalkStepLimit = 160;

// The 2-bit walk value of slot `slot` (0..15) of a cell word.
constexpr int walkValue(std::uint32_t bits, int slot) { return static_cast<int>((bits >> (2 * slot)) & 3u); }

// The walk-cell steps of directions 0..7, as (dx, dy).
inline constexpr int kWalkDx[8] = {1, 0, -1, 0, 1, 1, -1, -1};
inline constexpr int kWalkDy[8] = {0, 1, 0, -1, 1, -1, 1, -1};

// The walk value of walk cell (x, y) on `layer` (0 the ground, n the cell's n-th upper layer); 0
// outside the walk grid and for a layer the cell does not have.
int walkValueAt(const SimState& state, int x, int y, int layer);
// The height of walk cell x on packed y (y | layer << 13), in 1/256 of a cell.
float walkHeight(const SimState& state, int x, int packedY);
// The layer at height h (0 ground, n the n-th upper layer), -1 none; `groundFallback` takes a
// walkable ground at any height.
int walkLayerAt(const SimState& state, int x, int y, bool groundFallback, float h);

struct WalkStepContext {
    int& x;
    int& y;
    float& height;
    int& layer;
    const SimState& state;
    Walker& walker;
};
// Moves one step in direction d (0..7), finds its layer and height and appends it to the path.
void walkStep(WalkStepContext& c, int d);

// The walk cell coordinate of a world coordinate on an axis of `cells` map cells:
// round(4 x (world / cell size + cells / 2)), halves away from zero, kept within the walk grid
// (0 to 4 x cells - 1, and at most `limit`), so that a point on or past the map's edge lands on
// its outermost walk cell.
int walkCellOf(float world, float cellSize, int cells, int limit);

// The world point of walk cell (x, packed y): x and z of its centre, height from walkHeight.
render::Vec3 walkPoint(const SimState& state, int x, int packedY);

} // namespace vesk::engine::sim
