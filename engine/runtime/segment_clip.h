#pragma once
// The part of a segment over an axis-aligned rectangle (slab method), for float or double.
#include <algorithm>
#include <utility>

namespace vesk::engine {

// The fractions t0..t1 (within 0..1) of the segment from `from` along `delta` that lie inside
// lo..hi on both axes; false when no part does. An axis without movement must lie inside.
template <typename T>
bool clipSegmentToRect(const T (&from)[2], const T (&delta)[2], const T (&lo)[2], const T (&hi)[2], T& t0, T& t1) {
    t0 = 0;
    t1 = 1;
    for (int axis = 0; axis < 2; ++axis) {
        if (delta[axis] == 0) {
            if (from[axis] < lo[axis] || from[axis] > hi[axis]) return false;
            continue;
        }
        T a = (lo[axis] - from[axis]) / delta[axis], b = (hi[axis] - from[axis]) / delta[axis];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

} // namespace vesk::engine
