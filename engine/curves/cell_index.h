#pragma once
// World coordinates to cell indices for the curve code. Internal to engine/curves.
#include "engine/map/grid.h"

#include <cmath>

namespace vesk::engine {

// floor(v) clamped to [0, size - 1] in double before it becomes an int; NaN gives 0.
inline int clampedCell(double v, int size) {
    v = std::floor(v);
    if (v > static_cast<double>(size) - 1.0) v = static_cast<double>(size) - 1.0;
    if (!(v > 0.0)) return 0;
    return static_cast<int>(v);
}

// The clamped cell rectangle of the world bounds [minX, maxX] x [minZ, maxZ] widened by margin.
inline void boundsToCells(const GridData& map, double minX, double minZ, double maxX, double maxZ, double margin,
                          int& x0, int& z0, int& x1, int& z1) {
    const double c = map.cellSize;
    const double halfW = static_cast<double>(map.width) * 0.5, halfH = static_cast<double>(map.height) * 0.5;
    x0 = clampedCell((minX - margin) / c + halfW, map.width);
    z0 = clampedCell((minZ - margin) / c + halfH, map.height);
    x1 = clampedCell((maxX + margin) / c + halfW, map.width);
    z1 = clampedCell((maxZ + margin) / c + halfH, map.height);
}

} // namespace vesk::engine
