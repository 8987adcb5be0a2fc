#pragma once
// A network of curve roads for the curve benchmarks: a 512 x 512 map of cell size 3 and curves
// between neighbours of a jittered lattice filling it, bent, whose ends meet in junctions of two
// to four arms.
#include "engine/curves/profile.h"
#include "engine/map/grid.h"

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace vesk::bench {

using engine::GridData;
using Curve = GridData::CurveRoad;

inline constexpr int kMapCells = 512;
inline constexpr float kCellSize = 3.0f;

inline Curve between(float x0, float z0, float x1, float z1, float bend, int kind) {
    Curve c;
    const float dx = x1 - x0, dz = z1 - z0;
    const float len = std::sqrt(dx * dx + dz * dz);
    const float ux = dx / len, uz = dz / len;
    // Turn the start direction by `bend` and the end direction back by it: an S-free arc.
    const float cs = std::cos(bend), sn = std::sin(bend);
    c.startPoint = {x0, 0.0f, z0};
    c.endPoint = {x1, 0.0f, z1};
    c.startDir = {ux * cs - uz * sn, ux * sn + uz * cs};
    c.endDir = {ux * cs + uz * sn, -ux * sn + uz * cs};
    c.startHandle = c.endHandle = len / 3.0f;
    c.kind = kind;
    return c;
}

inline GridData emptyMap() {
    GridData map;
    map.width = map.height = kMapCells;
    map.cellSize = kCellSize;
    map.heights.assign(map.cells(), 0);
    map.cellFlags.assign(map.cells(), 0);
    return map;
}

// `count` curves between neighbours of a jittered lattice filling the map; all small roads when
// `smallRoadsOnly`, else a mix of kinds 0, 1, 2 and 8.
inline GridData curveLattice(int count, bool smallRoadsOnly = false) {
    GridData map = emptyMap();
    std::mt19937 rng(57);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f), bend(-0.3f, 0.3f);
    const int side = static_cast<int>(std::ceil(std::sqrt(count / 2.0))) + 1;
    const float spacing = 1400.0f / static_cast<float>(side);
    std::vector<std::pair<float, float>> nodes;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            nodes.push_back({-700.0f + i * spacing + jitter(rng), -700.0f + j * spacing + jitter(rng)});
    const int kinds[] = {0, 0, 0, 0, 1, 1, 2, 8};
    for (int j = 0; j < side && static_cast<int>(map.curves.size()) < count; ++j) {
        for (int i = 0; i < side && static_cast<int>(map.curves.size()) < count; ++i) {
            const auto& a = nodes[static_cast<std::size_t>(j * side + i)];
            for (const auto& [di, dj] : {std::pair{1, 0}, std::pair{0, 1}}) {
                if (i + di >= side || j + dj >= side || static_cast<int>(map.curves.size()) >= count) continue;
                const auto& b = nodes[static_cast<std::size_t>((j + dj) * side + i + di)];
                const int kind = kinds[rng() % 8];
                const float turn = bend(rng);
                map.curves.push_back(between(a.first, a.second, b.first, b.second, turn, smallRoadsOnly ? 0 : kind));
            }
        }
    }
    return map;
}

// `count` one-way small roads of length 7 in rows of 200 across the map: each row a chain of
// straight curves that continue one another end to end (no junction between them), so that every
// curve's ends are looked for among the other one-way curves' ends. More curves make more rows,
// closer together: the road length grows with the count.
inline GridData oneWayChains(int count) {
    GridData map = emptyMap();
    constexpr int kPerRow = 200;
    constexpr float kLength = 7.0f;
    const int rows = (count + kPerRow - 1) / kPerRow;
    const float spacing = 1400.0f / static_cast<float>(rows);
    for (int j = 0; j < rows; ++j) {
        const float z = -700.0f + (static_cast<float>(j) + 0.5f) * spacing;
        for (int i = 0; i < kPerRow && static_cast<int>(map.curves.size()) < count; ++i) {
            const float x0 = -700.0f + static_cast<float>(i) * kLength;
            Curve c = between(x0, z, x0 + kLength, z, 0.0f, engine::kCurveSmallRoad);
            c.flags |= engine::kCurveOneWay;
            map.curves.push_back(c);
        }
    }
    return map;
}

} // namespace vesk::bench
