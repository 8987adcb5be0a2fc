#pragma once
// Small in-memory maps and straight curve records for the curve network tests.
#include "engine/map/grid.h"

#include <cmath>
#include <cstdint>

namespace vesk::test {

using Curve = engine::GridData::CurveRoad;

// A w x h map of cell size c, flat at height 0, with heights and cell flags and no curves.
inline engine::GridData curveMap(int w, int h, float c) {
    engine::GridData map;
    map.width = w;
    map.height = h;
    map.cellSize = c;
    map.heights.assign(map.cells(), 0);
    map.cellFlags.assign(map.cells(), 0);
    return map;
}

// A straight curve from (x0, z0) to (x1, z1) at height y, directions along it, handles a third of
// its length.
inline Curve straightCurve(float x0, float z0, float x1, float z1, int kind = 0, std::uint8_t flags = 0, float y = 0.0f) {
    Curve c;
    const float dx = x1 - x0, dz = z1 - z0;
    const float len = std::sqrt(dx * dx + dz * dz);
    c.startPoint = {x0, y, z0};
    c.endPoint = {x1, y, z1};
    c.startDir = c.endDir = {dx / len, dz / len};
    c.startHandle = c.endHandle = len / 3.0f;
    c.kind = kind;
    c.flags = flags;
    return c;
}

// A straight curve leaving (x, z) at `degrees` (0 along +x, 90 along +z) for `length`.
inline Curve armCurve(float x, float z, float degrees, float length, int kind = 0, std::uint8_t flags = 0) {
    const double a = degrees * 3.14159265358979 / 180.0;
    return straightCurve(x, z, x + length * static_cast<float>(std::cos(a)), z + length * static_cast<float>(std::sin(a)),
                         kind, flags);
}

// The same curve run the other way.
inline Curve reversedCurve(const Curve& c) {
    Curve r = c;
    r.startPoint = c.endPoint;
    r.endPoint = c.startPoint;
    r.startDir = {-c.endDir[0], -c.endDir[1]};
    r.endDir = {-c.startDir[0], -c.startDir[1]};
    r.startHandle = c.endHandle;
    r.endHandle = c.startHandle;
    return r;
}

} // namespace vesk::test
