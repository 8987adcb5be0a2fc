/*
 * Footprint outlines are split into triangles by clipping ears, tested for containing a point, and
 * cut by planes. A passage is first turned into an arch profile across its width, then into planes
 * that point outwards, one pair along the walls, one pair at the ends and one per arch segment.
 * The polygon clip takes such planes and keeps what lies strictly inside all of them. The
 * functions hold no shared state, and an empty result stands for a refused passage or a polygon
 * with nothing left.
 */
#include "engine/buildings/outline_geometry.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

constexpr int kMaxEars = 10000;

// The float coordinates are widened to double so that the cross products below lose less to
// rounding.
struct P2 {
    double x, z;
};

P2 pointAt(const Outline& o, std::uint64_t i) { return {o[i].first, o[i].second}; }

// a x b = a.x·b.z - a.z·b.x
double cross2(P2 a, P2 b) { return a.x * b.z - a.z * b.x; }
P2 sub2(P2 a, P2 b) { return {a.x - b.x, a.z - b.z}; }

// Q inside the triangle P, C, N or on its border.
bool inClosedTriangle(P2 p, P2 c, P2 n, P2 q) {
    // All three signs agree only for a triangle given counter-clockwise, which the convexity test
    // in triangulateOutline establishes first. Because 0 counts as inside, a point that touches
    // the border also blocks an ear.
    return cross2(sub2(c, p), sub2(q, p)) >= 0 && cross2(sub2(n, c), sub2(q, c)) >= 0 &&
           cross2(sub2(p, n), sub2(q, n)) >= 0;
}

} // namespace

bool pointInOutline(const Outline& outline, float px, float pz) {
    bool inside = false;
    const std::size_t n = outline.size();
    // j trails i by one and starts at the last corner, so the closing edge is tested first. For an
    // empty outline n - 1 wraps round, but the loop body never runs.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto [xi, zi] = outline[i];
        const auto [xj, zj] = outline[j];
        // The first comparison is true only when zi and zj differ, so the division is never by 0,
        // and a corner exactly at pz is not counted for both of its edges. In a square from 0 to 2
        // the point (1, 1) crosses only the edge at x = 2, so it is inside.
        if ((zi > pz) != (zj > pz) && px < xi + (xj - xi) * (pz - zi) / (zj - zi)) inside = !inside;
    }
    return inside;
}

bool triangulateOutline(const Outline& outline, OutlineTriangles& triangles) {
    const std::size_t n = outline.size();
    if (n > kMaxTriangulatedCorners) return false;
    // The remaining corners in outline order; clipping an ear erases from the middle: O(n).
    std::vector<std::uint64_t> left(n);
    for (std::size_t i = 0; i < n; ++i) left[i] = i;
    int ears = 0;
    while (left.size() > 3) {
        // Reaching the cap means the outline is not done: a roof with holes must not pass as whole.
        if (ears >= kMaxEars) return false;
        const std::size_t m = left.size();
        bool clipped = false;
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t ip = left[(i + m - 1) % m], ic = left[i], in = left[(i + 1) % m];
            const P2 p = pointAt(outline, ip), c = pointAt(outline, ic), nx = pointAt(outline, in);
            // The cross product is twice the area of the corner's triangle. Reflex and straight
            // corners fail the test, and the negated form turns down NaN as well.
            if (!(cross2(sub2(c, p), sub2(nx, p)) > 1e-9)) continue;
            bool blocked = false;
            for (std::uint64_t q : left) {
                // The ear's own corners are left out by index, not by position, so another corner
                // at the same place still takes part in the test.
                if (q == ip || q == ic || q == in) continue;
                if (inClosedTriangle(p, c, nx, pointAt(outline, q))) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            // The indices refer to the original outline, not to the shrinking list. A square clips
            // corner 0 first, giving {3, 0, 1}, and the remaining {1, 2, 3} is added after the
            // loop.
            triangles.push_back({ip, ic, in});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
            ++ears;
            clipped = true;
            // The search starts again from the first remaining corner, because removing one
            // changes the angle at both neighbours.
            break;
        }
        if (!clipped) return false;
    }
    if (left.size() == 3) triangles.push_back({left[0], left[1], left[2]});
    return true;
}

std::vector<std::pair<float, float>> passageArchProfile(const GridData::ProcBuilding::Passage& passage) {
    const float w = passage.halfWidth, bottom = passage.bottom, top = passage.top;
    // A passage without width or height would divide 0 by 0 below.
    if (!std::isfinite(w) || !std::isfinite(bottom) || !std::isfinite(top) || !(w > 0) || !(top > bottom))
        return {};
    // The arch takes 45 % of the height, but at least 0.2 and at most 1 times the half width. At
    // the upper limit it is a half circle.
    const float rise = std::min(std::max((top - bottom) * 0.45f, 0.2f * w), w);
    // The radius of the circle through both wall tops and the crown: w = 2 and rise = 1 give 5 / 2
    // = 2.5, so the centre lies 2.5 below the top.
    const float r = (w * w + rise * rise) / (2 * rise);
    const float yc = top - r;
    const float theta = std::asin(std::clamp(w / r, 0.0f, 1.0f));
    if (!std::isfinite(r) || !std::isfinite(yc)) return {};
    std::vector<std::pair<float, float>> points(9);
    for (int i = 0; i <= 8; ++i) {
        const float a = static_cast<float>(i) * 2 * theta / 8 - theta;
        points[i] = {r * std::sin(a), yc + r * std::cos(a)};
    }
    // The sine and cosine can be off by a rounding step, so both ends are set to the exact width
    // and springing height.
    points[0].second = top - rise;
    points[8].second = top - rise;
    points[0].first = -w;
    points[8].first = w;
    return points;
}

std::vector<PassagePlane> passageClipPlanes(const GridData::ProcBuilding::Passage& passage) {
    const auto profile = passageArchProfile(passage);
    const float x0 = passage.x0, z0 = passage.z0, x1 = passage.x1, z1 = passage.z1;
    if (profile.empty() || !std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1))
        return {};
    // The lower bound avoids dividing by 0. When both ends coincide the direction is 0, the end
    // planes evaluate to 0 everywhere, and no point counts as inside.
    const float len = std::max(std::hypot(x1 - x0, z1 - z0), 0.0001f);
    const float dx = (x1 - x0) / len, dz = (z1 - z0) / len;
    // k is the offset of the centre line: z·dx - x·dz - k is the sideways distance s of the
    // profile, so the first two planes mean s < w and s > -w.
    const float k = z0 * dx - x0 * dz;
    const float w = passage.halfWidth;
    std::vector<PassagePlane> planes;
    planes.reserve(4 + profile.size() - 1);
    planes.push_back({-dz, 0, dx, -k - w});
    planes.push_back({dz, 0, -dx, k - w});
    planes.push_back({dx, 0, dz, -(x1 * dx + z1 * dz)});
    planes.push_back({-dx, 0, -dz, x0 * dx + z0 * dz});
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        const auto [s0, y0] = profile[i];
        const auto [s1, y1] = profile[i + 1];
        const float segLen = std::max(std::hypot(y1 - y0, s1 - s0), 0.000001f);
        float t = -(y1 - y0) / segLen;
        float m = (s1 - s0) / segLen;
        // m is the plane's height component; turning it to be positive makes the side below the
        // arch the inside. A level segment at height 3 gives y - 3 < 0.
        if (m < 0) {
            t = -t;
            m = -m;
        }
        planes.push_back({-t * dz, m, t * dx, -t * k - t * s0 - m * y0});
    }
    for (const PassagePlane& p : planes)
        if (!std::isfinite(p.a) || !std::isfinite(p.b) || !std::isfinite(p.c) || !std::isfinite(p.d)) return {};
    return planes;
}

Outline clipPolygonByPlanes(Outline polygon, std::span<const PassagePlane> planes) {
    Outline next;
    for (const PassagePlane& pl : planes) {
        next.clear();
        const std::size_t n = polygon.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto s = polygon[i];
            const auto e = polygon[(i + 1) % n];
            const float ds = pl.a * s.first + pl.c * s.second + pl.d;
            const float de = pl.a * e.first + pl.c * e.second + pl.d;
            // An inside start point is kept. The crossing point is added only when the edge
            // changes sides, and a point exactly on the plane counts as outside.
            if (ds < 0) {
                next.push_back(s);
                if (de < 0) continue;
            } else if (de >= 0) {
                continue;
            }
            // The two distances lie on different sides here, so their difference is not 0. With ds
            // = -1 and de = 3 the cut is at t = 0.25.
            const float t = ds / (ds - de);
            next.push_back({s.first + (e.first - s.first) * t, s.second + (e.second - s.second) * t});
        }
        if (next.size() < 3) return {};
        polygon.swap(next);
    }
    return polygon;
}

} // namespace vesk::engine
