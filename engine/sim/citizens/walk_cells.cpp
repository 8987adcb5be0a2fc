// Walk-cell lookups on the layered walk grid.
#include "engine/sim/citizens/walk_cells.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/lane_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk::engine::sim {

namespace {


// Finds the value, layer and height of walk cells and moves a walker's path on by one cell. A map
// cell holds 4 x 4 walk cells, so coordinates are shifted by 2 for the cell and masked with 3 for
// the slot. Layer 0 is the ground; layer n is element n - 1 of the cell's upper layers, reached
// through walkLayerIndex. walkStep chains the lookups: walkLayerAt picks a layer near the current
// height, then walkHeight gives the height that the following step compares against.
const GridData* walkMapOf(const SimState& state) { return state.grid ? state.grid->data.get() : nullptr; }

// The cell's upper layers; null when it lies outside the walk grid or never had any.
const std::vector<WalkLayer>* cellLayers(const SimState& state, int column, int row) {
    if (column < 0 || row < 0 || column >= state.walkWidth || row >= state.walkLength) return nullptr;
    const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(column);
    if (cell >= state.walkLayerIndex.size()) return nullptr;
    // A negative index marks a cell without upper layers.
    const std::int32_t index = state.walkLayerIndex[cell];
    if (index < 0 || static_cast<std::size_t>(index) >= state.walkLayers.size()) return nullptr;
    return &state.walkLayers[static_cast<std::size_t>(index)];
}

// Clamping repeats the edge height for the corners past the last column or row. The map must be at
// least 1 x 1; walkHeight returns earlier for an empty one.
float terrainAt(const GridData& map, int column, int row) {
    column = std::clamp(column, 0, map.width - 1);
    row = std::clamp(row, 0, map.height - 1);
    const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(column);
    return i < map.heights.size() ? static_cast<float>(map.heights[i]) : 0.0f;
}

} // namespace

// Tries three sources in turn: the upper layer named by packedY, the stored ground height of the
// cell, then the terrain. A layer the cell lacks falls through to the ground instead of failing.
float walkHeight(const SimState& state, int x, int packedY) {
    const GridData* map = walkMapOf(state);
    const int width = map ? map->width : state.walkWidth;
    const int height = map ? map->height : state.walkLength;
    if (width <= 0 || height <= 0) return 0;
    const int column = std::clamp(x >> 2, 0, width - 1);
    // The mask drops the layer bits: packed 8232 is y 40 on layer 1, and 8232 >> 2 = 2058, masked
    // to row 10.
    const int row = std::min((packedY >> 2) & 0x7FF, height - 1);
    if (packedY > 8191) {
        const std::size_t n = static_cast<std::size_t>(packedY >> 13);
        if (const std::vector<WalkLayer>* layers = cellLayers(state, column, row); layers && layers->size() >= n)
            return static_cast<float>((*layers)[n - 1].height);
    }
    if (!state.walkCellHeight.empty() && column < state.walkWidth && row < state.walkLength) {
        const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(column);
        // A negative stored height means none, and the terrain is used.
        if (cell < state.walkCellHeight.size() && state.walkCellHeight[cell] >= 0) return static_cast<float>(state.walkCellHeight[cell]);
    }
    if (!map) return 0;
    const float h00 = terrainAt(*map, column, row), h10 = terrainAt(*map, column + 1, row);
    const float h01 = terrainAt(*map, column, row + 1), h11 = terrainAt(*map, column + 1, row + 1);
    // Samples at the walk cell's centre, so the weights run from 0.125 to 0.875 and blend all four
    // corners.
    const float u = (static_cast<float>(x & 3) + 0.5f) / 4, v = (static_cast<float>(packedY & 3) + 0.5f) / 4;
    return (h01 * (1 - u) + h11 * u) * v + (h00 * (1 - u) + h10 * u) * (1 - v);
}

int walkValueAt(const SimState& state, int x, int y, int layer) {
    if (x < 0 || y < 0 || x >= 4 * state.walkWidth || y >= 4 * state.walkLength) return 0;
    // Walk cell (6, 5) lies in map cell (1, 1) at slot 1 * 4 + 2 = 6, which is bits 12 and 13 of
    // the word.
    const int slot = (y & 3) * 4 + (x & 3);
    if (layer <= 0) {
        const std::size_t cell = static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x >> 2);
        return cell < state.walkBits.size() ? walkValue(state.walkBits[cell], slot) : 0;
    }
    const std::vector<WalkLayer>* layers = cellLayers(state, x >> 2, y >> 2);
    if (!layers || static_cast<std::size_t>(layer) > layers->size()) return 0;
    return walkValue((*layers)[static_cast<std::size_t>(layer) - 1].bits, slot);
}

// The ground is tested first, then the upper layers by index; the first within the limit wins,
// even if a later one is closer in height.
int walkLayerAt(const SimState& state, int x, int y, bool groundFallback, float h) {
    if (x < 0 || y < 0 || x >= 4 * state.walkWidth || y >= 4 * state.walkLength) return -1;
    const int slot = (y & 3) * 4 + (x & 3);
    const std::size_t cell = static_cast<std::size_t>(y >> 2) * static_cast<std::size_t>(state.walkWidth) + static_cast<std::size_t>(x >> 2);
    const bool ground = cell < state.walkBits.size() && walkValue(state.walkBits[cell], slot) != 0;
    if (ground && std::fabs(walkHeight(state, x, y) - h) <= kWalkStepLimit) return 0;
    if (const std::vector<WalkLayer>* layers = cellLayers(state, x >> 2, y >> 2)) {
        for (std::size_t i = 0; i < layers->size(); ++i)
            if (walkValue((*layers)[i].bits, slot) != 0 && std::fabs(static_cast<float>((*layers)[i].height) - h) <= kWalkStepLimit)
                return static_cast<int>(i) + 1;
        return groundFallback && ground ? 0 : -1;
    }
    return groundFallback && ground ? 0 : -1;
}

void walkStep(WalkStepContext& c, int d) {
    d &= 7;
    c.x += kWalkDx[d];
    c.y += kWalkDy[d];
    int layer = walkLayerAt(c.state, c.x, c.y, c.layer == 0, c.height);
    // With no layer found the step lands on the ground, so the path goes on. The lookup above
    // needs the old layer and height, hence both are replaced only afterwards.
    if (layer < 0) layer = 0;
    c.layer = layer;
    c.height = walkHeight(c.state, c.x, c.y | layer << 13);
    c.walker.path.push_back(walkPos(c.x, c.y, layer));
}

int walkCellOf(float world, float cellSize, int cells, int limit) {
    // World 3 with cell size 3 on 100 cells gives (50 + 1) * 4 = 204; the upper bound there is 399
    // unless `limit` is lower.
    const double v = std::round((static_cast<double>(cells) * 0.5 + static_cast<double>(world) / cellSize) * 4.0);
    const double top = std::min(static_cast<double>(cells) * 4.0 - 1.0, static_cast<double>(limit));
    if (!(v > 0) || top < 0) return 0;  // also NaN
    return static_cast<int>(std::min(v, top));
}

// World 0 is the middle of the map: with width 100, x 200 gives 0.125 cells past it, the centre of
// that walk cell. Heights are in 1/256 of a cell, so they scale by the same cell size.
render::Vec3 walkPoint(const SimState& state, int x, int packedY) {
    const GridData* map = walkMapOf(state);
    const float s = map ? laneCellSize(*map) : 3.0f;
    const float w = static_cast<float>(map ? map->width : state.walkWidth);
    const float hgt = static_cast<float>(map ? map->height : state.walkLength);
    const int y = packedY & 0x1FFF;
    return {((static_cast<float>(x) - 2 * w) * 0.25f + 0.125f) * s, walkHeight(state, x, packedY) * s / 256.0f,
            ((static_cast<float>(y) - 2 * hgt) * 0.25f + 0.125f) * s};
}

} // namespace vesk::engine::sim
