#pragma once
// Arithmetic on Vec3 shared by the renderer's and the engine's geometry code (particles, curves,
// lanes, poses).
#include "render/math.h"

#include <cmath>

namespace vesk::render {

inline Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 scaled(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline Vec3 neg(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float len(Vec3 a) { return std::sqrt(dot(a, a)); }
inline float distSq(Vec3 a, Vec3 b) {
    const Vec3 d = sub(a, b);
    return dot(d, d);
}

} // namespace vesk::render
