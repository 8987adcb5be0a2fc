#pragma once
// Small vector helpers and world-to-cell conversion of the curve code; the particle emitters and
// natives use them too.
#include "engine/map/grid.h"
#include "render/math.h"

#include <cmath>

namespace vesk::engine {

// Divided by its length when that is above 0, else as it is.
inline render::Vec3 normalised(render::Vec3 v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 0.0f) v = {v.x / len, v.y / len, v.z / len};
    return v;
}

// (x, 0, z) divided by its length when that is above 0, else as it is.
inline render::Vec3 groundUnit(float x, float z) {
    const float len = std::sqrt(x * x + z * z);
    if (len > 0.0f) return {x / len, 0.0f, z / len};
    return {x, 0.0f, z};
}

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
