#pragma once
// Map-cell arithmetic shared by the lane graph's lookups and linking (internal to engine/sim).
#include "engine/sim/lane_graph.h"

#include <array>
#include <cstddef>
#include <cstdint>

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

// Calls visit(int node) for each filed node whose cell lies in [x - 3, x + w + 3] x
// [z - 3, z + h + 3], walking coarse rows, then columns, then each list newest first.
template <class Visit>
void forEachFiledLane(const LaneGraph& graph, int x, int z, int w, int h, Visit&& visit) {
    if (graph.cellHeads.empty() || graph.cellLanes.size() != graph.cellHeads.size()) return;
    // 64-bit box edges: callers' boxes plus the margin never overflow.
    const std::int64_t x0 = std::int64_t{x} - 3, x1 = std::int64_t{x} + w + 3;
    const std::int64_t z0 = std::int64_t{z} - 3, z1 = std::int64_t{z} + h + 3;
    const auto coarse = [](std::int64_t v, int cells) {
        return static_cast<int>(v >> 3 < 0 ? 0 : (v >> 3 >= cells ? cells - 1 : v >> 3));
    };
    if (x1 < x0 || z1 < z0) return;
    const int cx0 = coarse(x0, graph.cellsX), cx1 = coarse(x1, graph.cellsX);
    const int cz0 = coarse(z0, graph.cellsZ), cz1 = coarse(z1, graph.cellsZ);
    const auto spanX = static_cast<std::uint64_t>(x1 - x0), spanZ = static_cast<std::uint64_t>(z1 - z0);
    // The box test picks about one node in five of a list, in an order that follows placement:
    // taken as a branch it would mostly mispredict. Each block of a list is filtered without
    // branches into `hits`, which are then visited in order.
    constexpr std::size_t kBlock = 64;
    std::uint32_t hits[kBlock];
    for (int cz = cz0; cz <= cz1; ++cz) {
        for (int cx = cx0; cx <= cx1; ++cx) {
            const FiledLanes& list = graph.cellLanes[static_cast<std::size_t>(cx + cz * graph.cellsX)];
            for (std::size_t end = list.cells.size(); end > 0;) {
                const std::size_t begin = end > kBlock ? end - kBlock : 0;
                std::size_t count = 0;
                for (std::size_t k = end; k-- > begin;) {
                    hits[count] = static_cast<std::uint32_t>(k);
                    count += static_cast<std::size_t>(static_cast<std::uint64_t>(list.cells[k][0] - x0) <= spanX) &
                             static_cast<std::size_t>(static_cast<std::uint64_t>(list.cells[k][1] - z0) <= spanZ);
                }
                for (std::size_t k = 0; k < count; ++k) visit(list.nodes[hits[k]]);
                end = begin;
            }
        }
    }
}

// A world coordinate along one axis in coarse cells of the start and end lists:
// (w / cellSize + size / 2) / 8. Every step rounds, so it never decreases in w.
inline double endListCoordinate(double w, std::int32_t size, float cellSize) { return (w / cellSize + size * 0.5) / 8.0; }

// The coarse cell along one axis of a coordinate c (in coarse cells): floor(c) held to
// [0, cells - 1], NaN in 0. Never decreasing in c.
inline int endListAxisAt(double c, int cells) {
    // Between 1 and cells - 1 truncation is the floor; below (and NaN) the cell is 0.
    if (!(c >= 1.0) || cells <= 1) return 0;
    return c >= cells - 1 ? cells - 1 : static_cast<int>(c);
}

// The coarse cell along one axis of a world coordinate as the start and end lists file points.
// Never decreasing in w, so the cells of the points within a distance of p lie between those of
// p -+ that distance.
inline int endListAxis(double w, std::int32_t size, float cellSize, int cells) {
    return endListAxisAt(endListCoordinate(w, size, cellSize), cells);
}

// Where a coordinate c (in coarse cells) lies along one axis of coarse cell `cell` (see
// FiledEnds::places): floor(256 * (c - cell)) held to [0, 255], NaN 0. Never decreasing in c, so
// the places of the points within a distance of p lie between those of p -+ that distance.
inline std::uint32_t endListPlaceAt(double c, int cell) {
    const double t = (c - cell) * 256.0;
    if (!(t >= 0.0)) return 0;
    return t >= 255.0 ? 255u : static_cast<std::uint32_t>(t);
}

inline std::uint32_t endListPlace(double w, std::int32_t size, float cellSize, int cell) {
    return endListPlaceAt(endListCoordinate(w, size, cellSize), cell);
}

// The start or end list of coarse cell (x, z).
inline std::size_t endListAt(const LaneGraph& graph, int x, int z) {
    return static_cast<std::size_t>(x) + static_cast<std::size_t>(z) * static_cast<std::size_t>(graph.cellsX);
}

// The start or end list a point is filed in. The grid must not be empty.
inline std::size_t endListOf(const LaneGraph& graph, const render::Vec3& p) {
    return endListAt(graph, endListAxis(p.x, graph.width, graph.cellSize, graph.cellsX),
                     endListAxis(p.z, graph.height, graph.cellSize, graph.cellsZ));
}

// The start or end list a point is filed in (as endListOf) and its place there.
struct EndListSpot {
    std::size_t list = 0;
    std::array<std::uint8_t, 2> place{};
};
inline EndListSpot endListSpotOf(const LaneGraph& graph, const render::Vec3& p) {
    const double cx = endListCoordinate(p.x, graph.width, graph.cellSize), cz = endListCoordinate(p.z, graph.height, graph.cellSize);
    const int x = endListAxisAt(cx, graph.cellsX), z = endListAxisAt(cz, graph.cellsZ);
    return {endListAt(graph, x, z), {static_cast<std::uint8_t>(endListPlaceAt(cx, x)), static_cast<std::uint8_t>(endListPlaceAt(cz, z))}};
}

} // namespace vesk::engine::sim
