#pragma once
// Map-cell arithmetic shared by the lane graph's lookups and linking (internal to engine/sim).
#include "engine/sim/lane_graph.h"

namespace vesk::engine::sim {

// A world-derived value as a cell index, truncated toward zero. Infinite, NaN and far values
// saturate at -+2^24 (NaN low), so no float reaches int out of range and box arithmetic around
// the result cannot overflow; a node with such a point is filed at the grid's edge and never
// matches a box of the map.
inline int truncCell(double v) {
    constexpr double kFar = 16777216.0;
    if (!(v > -kFar)) return -16777216;
    if (v > kFar) return 16777216;
    return static_cast<int>(v);
}

// Sets the node's map cell: that of its midpoint, rounded to nearest.
inline void setNodeCell(const LaneGraph& graph, LaneNode& node) {
    node.cellX = truncCell(static_cast<float>(graph.width) + (node.p0.x + node.p1.x) / graph.cellSize + 0.5f) >> 1;
    node.cellZ = truncCell(static_cast<float>(graph.height) + (node.p0.z + node.p1.z) / graph.cellSize + 0.5f) >> 1;
}

// The cell of a world coordinate as the box lookups use it: trunc(size / 2) + trunc(w / cellSize).
inline int pointCell(std::int32_t size, float w, float cellSize) {
    return size / 2 + truncCell(w / cellSize);
}

// Coarse cell list index of a map cell, held to the coarse grid. The grid must not be empty.
inline int coarseCellOf(const LaneGraph& graph, int cellX, int cellZ) {
    int cx = cellX >> 3, cz = cellZ >> 3;
    cx = cx < 0 ? 0 : (cx >= graph.cellsX ? graph.cellsX - 1 : cx);
    cz = cz < 0 ? 0 : (cz >= graph.cellsZ ? graph.cellsZ - 1 : cz);
    return cx + cz * graph.cellsX;
}

inline std::uint32_t linkClass(std::uint32_t flags) { return flags & kLaneLinkMask; }

} // namespace vesk::engine::sim
