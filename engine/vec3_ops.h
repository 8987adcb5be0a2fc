/*
 * Plain value arithmetic: arguments are copied and each call returns a new result, with len and
 * distSq built on dot.
 */
#pragma once
// Arithmetic on render::Vec3 shared by the engine's geometry code (curves, lanes, poses).
#include "render/math.h"

#include <cmath>

namespace vesk::engine {

inline render::Vec3 add(render::Vec3 a, render::Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline render::Vec3 sub(render::Vec3 a, render::Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline render::Vec3 scaled(render::Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline render::Vec3 neg(render::Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(render::Vec3 a, render::Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping the two flips the sign.
inline render::Vec3 cross(render::Vec3 a, render::Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float len(render::Vec3 a) { return std::sqrt(dot(a, a)); }
// No square root, so compare it with a squared limit: (0,0,0) to (3,4,0) gives 25, not 5.
inline float distSq(render::Vec3 a, render::Vec3 b) {
    const render::Vec3 d = sub(a, b);
    return dot(d, d);
}

} // namespace vesk::engine
