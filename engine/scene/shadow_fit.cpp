/*
 * Fits a perspective light camera at the sun's position around the part of the view that receives
 * shadows, and derives the matrices and parameters for drawing and reading the shadow map.
 * fitShadow collects eight points, either the view frustum's corners or its footprint on a ground
 * plane, aims the light at them and sets its angle and depth range from their spread. It then
 * projects the footprint with the finished light matrices, and trapezoidWarp turns the result into
 * a second projection that spreads it over the whole map. The warp depends on the order of the
 * four corners, which is fixed where the corner directions are built.
 */
#include "engine/scene/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk::engine {

using render::Mat4;
using render::Vec3;

namespace {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector stays as it is.
Vec3 normalise(Vec3 v) {
    const float length = std::sqrt(dot(v, v));
    return length > 0 ? v * (1.0f / length) : v;
}

struct P2 {
    float x = 0, y = 0;
};
P2 operator+(P2 a, P2 b) { return {a.x + b.x, a.y + b.y}; }
P2 operator-(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
P2 operator*(P2 a, float s) { return {a.x * s, a.y * s}; }
float dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
float cross(P2 a, P2 b) { return a.x * b.y - a.y * b.x; }
P2 normalise(P2 v) {
    const float length = std::sqrt(dot(v, v));
    return length > 0 ? v * (1.0f / length) : v;
}

// The point in the light's normalised image coordinates; the divide is skipped near w = 0.
P2 imagePoint(const Mat4& viewProjection, Vec3 p) {
    // Column-major storage: m[12] to m[15] hold the translation column. The third row is not
    // needed for an image position.
    const float* m = viewProjection.m;
    const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    if (std::fabs(w) < 0.00001f) return {x, y};
    return {x / w, y / w};
}

// The perspective warp that maps the trapezoid q onto the light image's square, or the identity
// when the trapezoid is degenerate.
Mat4 trapezoidWarp(const P2 q[4]) {
    const Mat4 identity;
    // Zero when the two sides are parallel, so they have no meeting point; a rectangle therefore
    // gets the identity.
    const float det = cross(q[2] - q[3], q[0] - q[1]);
    if (det == 0) return identity;
    // Where the lines Q0Q1 and Q3Q2 meet.
    const P2 d1 = q[1] - q[0];
    const P2 c = q[0] + d1 * (cross(q[3] - q[0], q[2] - q[3]) / det);
    // Half of the edge Q2Q0. l(p) is a scaled distance from the line through c parallel to that
    // edge: zero at c and equal at Q0 and Q2. Using it as the new w makes the two sides that meet
    // at c parallel after the divide.
    const P2 h = (q[0] - q[2]) * 0.5f;
    const float k = h.y * c.x - h.x * c.y;
    const auto l = [&](P2 p) { return h.y * p.x - h.x * p.y - k; };
    const float l0 = l(q[0]);
    if (l0 + l(q[2]) == 0 || l0 == 0) return identity;
    // Shear that makes u(Q0) and u(Q2) opposite. Since u and l both vanish at c, u/l is constant
    // along each side: after scaling by u0 and l0, the side Q0Q1 lands on x = 1 and Q3Q2 on x =
    // -1.
    const float s = -(dot(h, q[0] - c) + dot(h, q[2] - c)) / (l0 + l(q[2]));
    const float hc = dot(h, c);
    const auto u = [&](P2 p) { return (h.x + s * h.y) * p.x + (h.y - s * h.x) * p.y - s * k - hc; };
    const float u0 = u(q[0]);
    if (u0 == 0) return identity;
    const auto a = [&](P2 p) { return l(p) / l0; };
    const float a3 = a(q[3]);
    if (a3 == 0) return identity;
    const float a0 = a(q[0]);
    // Places the edges at y = 1 and y = -1. a0 is 1 by construction; with a3 = 0.5, g = -2.5, b3 =
    // 0.25 and g2 = -2, so y = g2 * (1 + (1 + g) * a) / a gives 1 at Q0 and -1 at Q3. b3 is zero
    // when a3 is 1, that is when both edges are equally far from c.
    const float g = -((a0 + 1) / a0 + (a3 + 1) / a3) / 2;
    const float b3 = a3 * (1 + g) + 1;
    if (b3 == 0) return identity;
    const float g2 = -a3 / b3;

    // Rows 0, 1 and 3 are u, the y expression and l written out as coefficients of x, y and 1. Row
    // 2 passes z through.
    Mat4 w;
    w.at(0, 0) = (h.x + s * h.y) / u0;
    w.at(0, 1) = (h.y - s * h.x) / u0;
    w.at(0, 2) = 0;
    w.at(0, 3) = (-s * k - hc) / u0;
    w.at(1, 0) = g2 * ((1 + g) * h.y / l0);
    w.at(1, 1) = g2 * (-(1 + g) * h.x / l0);
    w.at(1, 2) = 0;
    w.at(1, 3) = g2 * (1 - (1 + g) * k / l0);
    w.at(2, 0) = 0;
    w.at(2, 1) = 0;
    w.at(2, 2) = 1;
    w.at(2, 3) = 0;
    w.at(3, 0) = h.y / l0;
    w.at(3, 1) = -h.x / l0;
    w.at(3, 2) = 0;
    w.at(3, 3) = -k / l0;
    // Overflow on a nearly flat trapezoid.
    for (float value : w.m)
        if (!std::isfinite(value)) return identity;
    return w;
}

// Growth for one side: with a margin of 0.1, a distance of 0.05 gives 0.05, one of 0.3 gives 0.1,
// and a negative one gives none.
float growth(float value, float margin) { return value >= 0 ? std::min(margin, value) : 0.0f; }

} // namespace

// Returns whether the fit is usable; `out` is filled in either case, so the caller must check the
// result before using it.
bool fitShadow(const ShadowFitIn& in, ShadowFitOut& out) {
    // Camera frame and the four corner directions of its frustum.
    const Vec3 d = normalise(in.target - in.eye);
    // The field of view is in degrees and spans the vertical; `aspect` widens it sideways.
    const float t = std::tan(in.fov * 0.017453292f * 0.5f);
    const Vec3 r = normalise(cross(d, in.up));
    const Vec3 h = r * (in.aspect * t);
    const Vec3 v = normalise(cross(h, d)) * t;
    // Order: top right, bottom right, top left, bottom left. Entries 0 and 2 are thus the upper
    // edge and 1 and 3 the lower one, which the trapezoid code relies on. The directions have
    // length 1 along d, not overall, so multiplying by a distance reaches the plane at that depth.
    const Vec3 c[4] = {d + h + v, d + h - v, d - h + v, d - h - v};

    Vec3 points[8];
    Vec3 ground[4];
    if (in.clipToGround) {
        const float plane = in.target.y + in.groundOffset;
        for (int i = 0; i < 4; ++i) {
            const float drop = c[i].y * in.farDistance;
            const Vec3 far = in.eye + c[i] * in.farDistance;
            // The ray's meeting point with the plane, in far distances along the ray. A ray that
            // never meets it ahead (a corner above the horizon) would meet it behind the eye and
            // turn the footprint away from the view: it keeps its far point.
            const float along = drop == 0 ? -1.0f : (plane - in.eye.y) / drop;
            // With the eye 10 above the plane, c.y = -0.1 and a far distance of 1000, drop is -100
            // and along is 0.1, so the point lies at depth 100. along may exceed 1, which puts the
            // point past the far distance.
            ground[i] = along >= 0 ? in.eye + c[i] * (in.farDistance * along) : far;
            // Stored twice so that the mean and the ranges below can run over eight points in both
            // cases; the doubling does not shift the mean.
            points[2 * i] = points[2 * i + 1] = ground[i];
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            points[2 * i] = in.eye + c[i] * in.nearDistance;
            points[2 * i + 1] = in.eye + c[i] * in.farDistance;
        }
    }

    // The light's axes, turned three times towards the middle of the points' image.
    Vec3 centre;
    for (const Vec3& p : points) centre = centre + p;
    centre = centre * (1.0f / 8.0f);
    Vec3 z = normalise(centre - in.sun);
    Vec3 x = normalise(cross(Vec3{1, 0, 0}, z));
    Vec3 y = cross(x, z);
    float minDepth = 0, maxDepth = 0, rangeX = 0, rangeY = 0;
    for (int pass = 0; pass < 3; ++pass) {
        // Repeated because turning the axis changes the perspective, so the middle of the old
        // image is not exactly the middle of the new one. The ranges and depths used afterwards
        // come from the start of the last pass, before its final turn.
        float loX = 100000.0f, loY = 100000.0f, hiX = -100000.0f, hiY = -100000.0f;
        minDepth = 1000000.0f;
        maxDepth = 0;
        for (const Vec3& p : points) {
            const Vec3 q = p - in.sun;
            const float depth = dot(q, z);
            // Tangents of the angles off the light's axis, which is why z + x * mx + y * my below
            // points at the middle of the box.
            const float ix = dot(q, x) / depth, iy = dot(q, y) / depth;
            loX = std::min(loX, ix);
            hiX = std::max(hiX, ix);
            loY = std::min(loY, iy);
            hiY = std::max(hiY, iy);
            minDepth = std::min(minDepth, depth);
            maxDepth = std::max(maxDepth, depth);
        }
        rangeX = hiX - loX;
        rangeY = hiY - loY;
        const float mx = (loX + hiX) * 0.5f, my = (loY + hiY) * 0.5f;
        z = normalise(z + x * mx + y * my);
        y = normalise(cross(x, z));
        // After this the axes satisfy y cross z = x, whereas the starting set had x cross z = y.
        // The view rows y, x, -z depend on it to form a rotation without mirroring.
        x = cross(y, z);
    }
    out.axisZ = z;
    out.axisX = x;
    out.axisY = y;

    out.nearDistance = minDepth * 0.99f;
    out.farDistance = maxDepth * 1.01f;
    // atan of half the range is the half angle, so the factor 3 gives one and a half times the
    // full angle. A range of 0.2 spans about 11.4 degrees and yields about 17.1.
    const float fovRaw = std::atan(std::max(rangeX, rangeY) * 0.5f) * 3.0f * 57.29578f;
    out.fov = fovRaw >= 0.001f ? fovRaw : 0.001f;  // NaN fails the test too

    Mat4& view = out.view;
    view = Mat4{};
    // The light looks along its negative third axis, so the projection's -1 in the last row makes
    // w the depth along z. The translation puts the sun at the origin.
    const Vec3 rows[3] = {y, x, z * -1.0f};
    for (int row = 0; row < 3; ++row) {
        view.at(row, 0) = rows[row].x;
        view.at(row, 1) = rows[row].y;
        view.at(row, 2) = rows[row].z;
        view.at(row, 3) = -dot(rows[row], in.sun);
    }
    const float aspect = float(in.mapWidth) / float(std::max(1, in.mapHeight));
    const float cot = 1.0f / std::tan(out.fov * 3.1415927f / 360.0f);
    const float n = out.nearDistance, f = out.farDistance;
    Mat4& projection = out.projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    projection.at(0, 0) = cot / aspect;
    projection.at(1, 1) = cot;
    projection.at(2, 2) = (f + n) / (n - f);
    projection.at(3, 2) = -1;
    projection.at(2, 3) = 2 * f * n / (n - f);

    Mat4 viewProjection;
    render::matMul(viewProjection, projection, view);
    P2 p[4];
    for (int i = 0; i < 4; ++i) {
        // Without the ground plane these are the far and near points of the two right-hand
        // corners; they are reported in `corners` but build no trapezoid.
        const Vec3 world = in.clipToGround ? ground[i]
                                           : in.eye + c[i / 2] * (i % 2 == 0 ? in.farDistance : in.nearDistance);
        p[i] = imagePoint(viewProjection, world);
        out.corners[i][0] = p[i].x;
        out.corners[i][1] = p[i].y;
    }
    const P2 e = imagePoint(viewProjection, in.eye);
    out.eyePoint[0] = e.x;
    out.eyePoint[1] = e.y;

    out.warp = Mat4{};
    for (auto& corner : out.trapezoid) corner[0] = corner[1] = 0;
    if (in.clipToGround) {
        // Grow the trapezoid by at most the margin so that it takes in the eye point.
        const P2 m02 = (p[0] + p[2]) * 0.5f, m13 = (p[1] + p[3]) * 0.5f;
        // nAxis runs from the middle of the upper edge to that of the lower one; e02 and e13 run
        // along the edges towards corners 0 and 1.
        const P2 nAxis = normalise(m13 - m02), e02 = normalise(p[0] - p[2]), e13 = normalise(p[1] - p[3]);
        const float a0 = growth(dot(nAxis, m02 - e), in.margin), a1 = growth(dot(nAxis, e - m13), in.margin);
        // Sideways distances are taken from the edge's middle, not its end, so an eye point that
        // is off centre widens the edge even when it lies within it.
        const float b0 = growth(dot(e02, e - m02), in.margin), c1 = growth(dot(e02, m02 - e), in.margin);
        const float b1 = growth(dot(e13, m13 - e), in.margin), c0 = growth(dot(e13, e - m13), in.margin);
        P2 q[4];
        q[0] = p[0] - nAxis * a0 + e02 * b0;
        q[2] = p[2] - nAxis * a0 - e02 * c1;
        q[1] = p[1] + nAxis * a1 + e13 * c0;
        q[3] = p[3] + nAxis * a1 - e13 * b1;
        for (int i = 0; i < 4; ++i) {
            out.trapezoid[i][0] = q[i].x;
            out.trapezoid[i][1] = q[i].y;
        }
        out.warp = trapezoidWarp(q);
    }

    out.params[0] = 0.5f / float(std::max(1, in.mapWidth));
    // -1 means no limit. A limit of 200 gives -140, -200 and 3e-8; without one the light's own far
    // distance is used, and parameters 1 and 2 are equal.
    if (in.maxDistance != -1.0f) {
        out.params[1] = -0.7f * in.maxDistance;
        out.params[2] = -in.maxDistance;
        out.params[3] = in.maxDistance * 1.5e-10f;
    } else {
        out.params[1] = out.params[2] = -out.farDistance;
        out.params[3] = out.farDistance * 1.5e-10f;
    }
    // maxDepth stays 0 when no point lies in front of the sun along its axis, and a NaN angle
    // fails both tests.
    return maxDepth > 0 && (std::isfinite(fovRaw) || fovRaw < 0.001f);
}

// Formats one comparison and reports its outcome in `ok`. snprintf cuts a line that would exceed
// the buffer, so a long label costs the end of the line.
std::string shadowCheckLine(const char* label, float got, float want, float tolerance, bool& ok) {
    ok = std::fabs(got - want) <= tolerance;  // false for NaN
    char line[128];
    std::snprintf(line, sizeof line, "%-22s %14.6f  want %14.6f  %s\n", label, double(got), double(want),
                  ok ? "ok" : "DIFF");
    return line;
}

} // namespace vesk::engine
