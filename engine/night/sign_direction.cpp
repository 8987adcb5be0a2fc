// The dominant direction of a sign model. Every face's support is first bounded: a tree over the
// normals (each turned to one half of the sphere; a cone is searched about its axis and about the
// opposite one) tells, for a group of nearby normals, which nodes lie surely inside or surely
// outside the aligned cone of all of them; the points of the other nodes are classed the same way
// one by one, and only those near the cone's rim are tested against each face of the group, so
// each face gets the exact sum of its aligned areas (within the float error). A float sum in face
// order of m positive terms lies within m * 2^-24 (relative) of that sum, so only faces whose
// bound reaches the best lower bound can be the first of the largest support; their supports are
// then summed exactly as the plain pass sums them.
#include "engine/night/sign_direction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::engine::nightmask {

namespace {

// Below this many faces the plain pass is cheaper than the bounds.
constexpr std::size_t kSignDirectFaces = 256;
// Points of a tree leaf at most (unless all of one direction), and the lanes of the point tests.
constexpr std::uint32_t kSignLeafEntries = 32;
constexpr std::uint32_t kSignLanes = 4;
// Points of a group of faces whose bounds are found together.
constexpr std::uint32_t kSignGroupEntries = 64;
typedef float SignLanes __attribute__((vector_size(4 * kSignLanes)));
typedef std::int32_t SignLaneMask __attribute__((vector_size(4 * kSignLanes)));
// Angle (radians) kept clear of the cone's rim before a face counts as surely in or out: far
// above the float rounding of a dot product of two unit normals (a few 1e-7).
constexpr double kSignRimMargin = 1e-4;
constexpr double kSignPi = 3.14159265358979323846;
// The lanes' own numbers, to mask the lanes past a range's end.
constexpr SignLaneMask kSignLaneIndex = {0, 1, 2, 3};
// How far a float dot product of a turned normal and a rounded unit centre may lie from the
// cosine of their angle: 1e-5 from the normal's length, a few 1e-7 from the rounding.
constexpr double kSignPointError = 2e-5;

// The least float at or above v, and the largest at or below.
float signFloatAbove(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) >= v ? f : std::nextafter(f, 2.0f);
}
float signFloatBelow(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) <= v ? f : std::nextafter(f, -2.0f);
}

// Supports of the candidates (face indices), each summed over every face in face order. Eight
// candidates are measured at once, each with its own sum, so every sum is the one a face alone
// would get.
void signExactSupports(const SignFaces& f, const std::uint32_t* candidates, std::size_t m, float* out) {
    constexpr std::size_t kBlock = 8;
    for (std::size_t first = 0; first < m; first += kBlock) {
        const std::size_t count = std::min(kBlock, m - first);
        float rx[kBlock] = {}, ry[kBlock] = {}, rz[kBlock] = {}, support[kBlock] = {};
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t c = candidates[first + j];
            rx[j] = f.x[c];
            ry[j] = f.y[c];
            rz[j] = f.z[c];
        }
        for (std::size_t i = 0; i < f.count; ++i) {
            const float sx = f.x[i], sy = f.y[i], sz = f.z[i], a = f.area[i];
            for (std::size_t j = 0; j < kBlock; ++j) {
                const float d = sx * rx[j] + sy * ry[j] + sz * rz[j];
                support[j] += std::fabs(d) > 0.9f ? a : 0.0f;
            }
        }
        for (std::size_t j = 0; j < count; ++j) out[first + j] = support[j];
    }
}

// The first candidate (in the given order) of the largest support.
std::ptrdiff_t signFirstLargest(const SignFaces& f, const std::vector<std::uint32_t>& candidates, float& best) {
    std::vector<float> support(candidates.size());
    signExactSupports(f, candidates.data(), candidates.size(), support.data());
    float top = -1;
    std::ptrdiff_t found = -1;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (support[k] > top) {
            top = support[k];
            found = static_cast<std::ptrdiff_t>(candidates[k]);
        }
    if (found >= 0) best = top;
    return found;
}

// Every point of a node lies within `radius` of its unit centre (radius pi: anywhere).
struct SignNode {
    double cx = 1, cy = 0, cz = 0;
    double radius = kSignPi, cosRadius = -1, sinRadius = 0;
    double area = 0;
    std::uint32_t begin = 0, end = 0;
    std::int32_t left = -1, right = -1;
};

// A face's normal turned into the half of the sphere where its first nonzero coordinate is
// positive, as a unit vector, with the face's area.
struct SignPoint {
    double ux, uy, uz;
    float area;
    std::uint32_t face;
};

// A tree over the turned normals only: the opposite directions are the same tree seen from the
// opposite side, so a cone is searched twice, about its axis and about the opposite one.
struct SignTree {
    std::vector<SignPoint> points;  // in tree order once built
    std::vector<SignNode> nodes;

    void build() {
        nodes.clear();
        build(0, static_cast<std::uint32_t>(points.size()));
    }

    // Puts the point of rank mid by the coordinate at mid, the ones before it no larger, the ones
    // after it no smaller, as nth_element does, but by partitions that do not branch on the
    // points (the splits' comparisons are coin tosses). Rounds beyond what a fair pivot needs
    // are left to nth_element, which bounds the work.
    void select(std::uint32_t begin, std::uint32_t end, std::uint32_t mid, double SignPoint::*coordinate) {
        SignPoint* const p = points.data();
        const auto less = [coordinate](const SignPoint& a, const SignPoint& b) { return a.*coordinate < b.*coordinate; };
        for (int round = 0; end - begin > 16; ++round) {
            if (round == 48) {
                std::nth_element(p + begin, p + mid, p + end, less);
                return;
            }
            const double a = p[begin].*coordinate, b = p[begin + (end - begin) / 2].*coordinate, c = p[end - 1].*coordinate;
            const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
            // [begin, store) below the pivot, [store, i) not below it.
            std::uint32_t store = begin;
            for (std::uint32_t i = begin; i < end; ++i) {
                const bool below = p[i].*coordinate < pivot;
                std::swap(p[store], p[i]);
                store += below;
            }
            if (mid < store) {
                end = store;
                continue;
            }
            if (store == begin) {
                // The pivot is the least: the points equal to it go first.
                for (std::uint32_t i = begin; i < end; ++i) {
                    const bool equal = !(pivot < p[i].*coordinate);
                    std::swap(p[store], p[i]);
                    store += equal;
                }
                if (mid < store) return;
            }
            begin = store;
        }
        std::sort(p + begin, p + end, less);
    }

    // A node's centre is its points' mean direction, its radius their largest angle from it.
    std::int32_t build(std::uint32_t begin, std::uint32_t end) {
        const auto index = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        SignNode node;
        node.begin = begin;
        node.end = end;
        double sx = 0, sy = 0, sz = 0;
        double lo[3] = {2, 2, 2}, hi[3] = {-2, -2, -2};
        for (std::uint32_t i = begin; i < end; ++i) {
            const SignPoint& e = points[i];
            sx += e.ux;
            sy += e.uy;
            sz += e.uz;
            node.area += e.area;
            lo[0] = std::min(lo[0], e.ux);
            hi[0] = std::max(hi[0], e.ux);
            lo[1] = std::min(lo[1], e.uy);
            hi[1] = std::max(hi[1], e.uy);
            lo[2] = std::min(lo[2], e.uz);
            hi[2] = std::max(hi[2], e.uz);
        }
        const double norm = std::sqrt(sx * sx + sy * sy + sz * sz);
        const bool centred = norm > 1e-6 * static_cast<double>(end - begin);
        double radius = kSignPi;
        if (centred) {
            node.cx = sx / norm;
            node.cy = sy / norm;
            node.cz = sz / norm;
            double nearest = 1;
            for (std::uint32_t i = begin; i < end; ++i) {
                const SignPoint& e = points[i];
                nearest = std::min(nearest, e.ux * node.cx + e.uy * node.cy + e.uz * node.cz);
            }
            radius = std::acos(std::clamp(nearest, -1.0, 1.0));
        }
        node.radius = std::min(kSignPi, radius + 1e-9);
        node.cosRadius = std::cos(node.radius);
        node.sinRadius = std::sin(node.radius);
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
        if (end - begin > kSignLeafEntries && hi[axis] > lo[axis]) {
            const std::uint32_t mid = begin + (end - begin) / 2;
            select(begin, end, mid, axis == 0 ? &SignPoint::ux : axis == 1 ? &SignPoint::uy : &SignPoint::uz);
            node.left = build(begin, mid);
            node.right = build(mid, end);
        }
        nodes[static_cast<std::size_t>(index)] = node;
        return index;
    }
};

// -1 for a normal whose first nonzero coordinate is negative, else +1. Negating a normal's floats
// negates every dot product with it exactly, so either direction of a face stands for it.
float signTurn(float x, float y, float z) {
    const float first = x != 0 ? x : y != 0 ? y : z;
    return first < 0 ? -1.0f : 1.0f;
}

// The folded direction of a normal (sign and zero signs dropped): faces of equal keys have the
// same aligned faces, since -(a * b) and a * (-b) round alike and zeros add nothing.
std::array<std::uint32_t, 3> signDirectionKey(float x, float y, float z) {
    const float turn = signTurn(x, y, z);
    const float folded[3] = {turn * x + 0.0f, turn * y + 0.0f, turn * z + 0.0f};
    std::array<std::uint32_t, 3> key;
    std::memcpy(key.data(), folded, sizeof folded);
    return key;
}

} // namespace

std::ptrdiff_t signDominantFaceAllPairs(const SignFaces& faces, float& best) {
    std::vector<std::uint32_t> all(faces.count);
    for (std::size_t i = 0; i < faces.count; ++i) all[i] = static_cast<std::uint32_t>(i);
    return signFirstLargest(faces, all, best);
}

std::ptrdiff_t signDominantFace(const SignFaces& faces, float& best) {
    const std::size_t n = faces.count;
    const double unit = std::ldexp(1.0, -24);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += faces.area[i];
    // Tiny models, models whose float sums could overflow and models too large for the error
    // bound to stay small: the plain pass.
    if (n <= kSignDirectFaces || !(total < 1e37) || static_cast<double>(n) * unit > 1e-2)
        return signDominantFaceAllPairs(faces, best);

    // The turned normals, in tree order once the tree is built: floats as given, negated where
    // turned, so that a dot product with them is the plain pass's, or exactly its negation.
    SignTree tree;
    tree.points.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float turn = signTurn(faces.x[i], faces.y[i], faces.z[i]);
        const double x = turn * faces.x[i], y = turn * faces.y[i], z = turn * faces.z[i];
        const double length = std::sqrt(x * x + y * y + z * z);
        // The rim margin below holds for unit normals only.
        if (!(std::fabs(length - 1) <= 1e-5)) return signDominantFaceAllPairs(faces, best);
        tree.points[i] = {x / length, y / length, z / length, faces.area[i], static_cast<std::uint32_t>(i)};
    }
    tree.nodes.reserve(4 * n / kSignLeafEntries + 8);
    tree.build();
    // One lane of room past the end: the point tests read whole lanes from a leaf's start.
    std::vector<float> turnedX(n + kSignLanes), turnedY(n + kSignLanes), turnedZ(n + kSignLanes),
        turnedArea(n + kSignLanes);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t face = tree.points[k].face;
        const float turn = signTurn(faces.x[face], faces.y[face], faces.z[face]);
        turnedX[k] = turn * faces.x[face];
        turnedY[k] = turn * faces.y[face];
        turnedZ[k] = turn * faces.z[face];
        turnedArea[k] = faces.area[face];
    }

    // A float sum of at most m positive terms (and any zeros), in any order, lies within
    // gamma = m u / (1 - m u) (relative) of its exact value: the plain pass's supports do, m being
    // the face's aligned faces, and so do the band sums below (four float lanes); the double sums
    // add their own small error. The bounds below hold the plain pass's support whatever the two
    // errors.
    const double tiny = (4 * static_cast<double>(n) + 64) * std::ldexp(1.0, -52);
    const auto slackOf = [&](std::uint32_t count) {
        const double m = static_cast<double>(count) * unit;
        const double gamma = m / (1 - m) + tiny;
        return 2 * gamma / (1 - gamma) + 1e-15;
    };
    // The best lower bound so far of the largest support; faces left out by it hold -1.
    double floor = 0;
    std::vector<double> sum(n, 0.0);
    std::vector<std::uint32_t> terms(n, 0);  // a face's aligned faces at most
    std::vector<std::int32_t> stack;
    // The points near a group's rim, as floats facing the cone's side, padded to whole lanes
    // with points that never pass (no direction, no area). Each point is written to the next
    // slot and kept only if it is near the rim: room for every point of both sides, and a lane.
    std::vector<float> bandX(2 * n + 2 * kSignLanes), bandY(2 * n + 2 * kSignLanes), bandZ(2 * n + 2 * kSignLanes),
        bandArea(2 * n + 2 * kSignLanes);
    const double aligned = std::acos(static_cast<double>(0.9f));
    // Groups: the largest nodes of at most kSignGroupEntries points (or leaves), in tree order.
    std::vector<std::int32_t> groups, pending{0};
    while (!pending.empty()) {
        const SignNode& node = tree.nodes[static_cast<std::size_t>(pending.back())];
        const std::int32_t at = pending.back();
        pending.pop_back();
        if (node.left < 0 || node.end - node.begin <= kSignGroupEntries) {
            groups.push_back(at);
        } else {
            pending.push_back(node.right);
            pending.push_back(node.left);
        }
    }
    for (const std::int32_t groupIndex : groups) {
        const SignNode& group = tree.nodes[static_cast<std::size_t>(groupIndex)];
        // A node within inner of the group's centre is inside every face's cone; one beyond
        // outer is outside all of them.
        const double inner = aligned - kSignRimMargin - group.radius, outer = aligned + kSignRimMargin + group.radius;
        const double cosInner = std::cos(inner), sinInner = std::sin(inner);
        const double cosOuter = std::cos(outer), sinOuter = std::sin(outer);
        // The same for single points, tested in float: a float dot product of a turned normal
        // (within 1e-5 of unit length) and the rounded centre lies within 2e-5 of the cosine of
        // their angle, and can never pass 2.
        const float insideAbove = inner > 0 ? signFloatAbove(cosInner + kSignPointError) : 2.0f;
        const float outsideBelow = outer < kSignPi ? signFloatBelow(cosOuter - kSignPointError) : -2.0f;
        double inside = 0;
        SignLanes insidePoints = {};
        SignLaneMask insidePointCount = {};
        SignLanes nearArea = {};
        std::uint32_t insideCount = 0, bandCount = 0;
        for (const double side : {1.0, -1.0}) {
            const double gx = side * group.cx, gy = side * group.cy, gz = side * group.cz;
            const float fx = static_cast<float>(gx), fy = static_cast<float>(gy), fz = static_cast<float>(gz);
            const float flip = static_cast<float>(side);
            stack.assign(1, 0);
            while (!stack.empty()) {
                const SignNode& node = tree.nodes[static_cast<std::size_t>(stack.back())];
                stack.pop_back();
                const double dot = gx * node.cx + gy * node.cy + gz * node.cz;
                if (node.radius <= inner && dot > cosInner * node.cosRadius + sinInner * node.sinRadius) {
                    inside += node.area;
                    insideCount += node.end - node.begin;
                    continue;
                }
                if (outer + node.radius <= kSignPi && dot < cosOuter * node.cosRadius - sinOuter * node.sinRadius) continue;
                if (node.left >= 0) {
                    stack.push_back(node.left);
                    stack.push_back(node.right);
                    continue;
                }
                // A lane at a time; lanes past the leaf's end count nowhere. A point near the rim is
                // written to the next slot and kept.
                for (std::uint32_t k = node.begin; k < node.end; k += kSignLanes) {
                    SignLanes x, y, z, area;
                    std::memcpy(&x, &turnedX[k], sizeof x);
                    std::memcpy(&y, &turnedY[k], sizeof y);
                    std::memcpy(&z, &turnedZ[k], sizeof z);
                    std::memcpy(&area, &turnedArea[k], sizeof area);
                    const SignLanes d = x * fx + y * fy + z * fz;
                    const SignLaneMask valid = kSignLaneIndex < static_cast<std::int32_t>(node.end - k);
                    const SignLaneMask in = (d > insideAbove) & valid;
                    const SignLaneMask near = ~(d > insideAbove) & ~(d < outsideBelow) & valid;
                    insidePoints += reinterpret_cast<SignLanes>(reinterpret_cast<SignLaneMask>(area) & in);
                    insidePointCount -= in;
                    nearArea += reinterpret_cast<SignLanes>(reinterpret_cast<SignLaneMask>(area) & near);
                    for (std::uint32_t l = 0; l < kSignLanes; ++l) {
                        bandX[bandCount] = flip * x[l];
                        bandY[bandCount] = flip * y[l];
                        bandZ[bandCount] = flip * z[l];
                        bandArea[bandCount] = area[l];
                        bandCount += static_cast<std::uint32_t>(near[l]) & 1u;
                    }
                }
            }
        }
        for (std::uint32_t l = 0; l < kSignLanes; ++l) {
            inside += insidePoints[l];
            insideCount += static_cast<std::uint32_t>(insidePointCount[l]);
        }
        // No face of the group can reach the largest support if even all the band's area added
        // to what is surely inside stays below a support already found.
        double upper = inside;
        for (std::uint32_t l = 0; l < kSignLanes; ++l) upper += nearArea[l];
        if (upper * (1 + slackOf(insideCount + bandCount)) < floor) {
            for (std::uint32_t k = group.begin; k < group.end; ++k) sum[tree.points[k].face] = -1;
            continue;
        }
        const std::uint32_t bandEnd = (bandCount + kSignLanes - 1) / kSignLanes * kSignLanes;
        for (std::uint32_t k = bandCount; k < bandEnd; ++k) bandX[k] = bandY[k] = bandZ[k] = bandArea[k] = 0.0f;
        const float* const bx = bandX.data();
        const float* const by = bandY.data();
        const float* const bz = bandZ.data();
        const float* const ba = bandArea.data();
        // The group's faces against the band, four points at a time: a point passes as the plain
        // pass's |d| > 0.9 does (a point of the opposite side holds -d). Four of the group's faces
        // at once: four sums that do not wait on each other.
        constexpr std::uint32_t kTogether = 4;
        for (std::uint32_t first = group.begin; first < group.end; first += kTogether) {
            const std::uint32_t count = std::min(kTogether, group.end - first);
            float rx[kTogether] = {}, ry[kTogether] = {}, rz[kTogether] = {};
            for (std::uint32_t k = 0; k < count; ++k) {
                rx[k] = turnedX[first + k];
                ry[k] = turnedY[first + k];
                rz[k] = turnedZ[first + k];
            }
            SignLanes lane[kTogether] = {};
            for (std::uint32_t i = 0; i < bandEnd; i += kSignLanes) {
                SignLanes x, y, z, area;
                std::memcpy(&x, bx + i, sizeof x);
                std::memcpy(&y, by + i, sizeof y);
                std::memcpy(&z, bz + i, sizeof z);
                std::memcpy(&area, ba + i, sizeof area);
                for (std::uint32_t k = 0; k < kTogether; ++k) {
                    const SignLanes d = x * rx[k] + y * ry[k] + z * rz[k];
                    const SignLaneMask pass = d > 0.9f;
                    lane[k] += reinterpret_cast<SignLanes>(reinterpret_cast<SignLaneMask>(area) & pass);
                }
            }
            for (std::uint32_t k = 0; k < count; ++k) {
                double s = inside;
                for (std::uint32_t l = 0; l < kSignLanes; ++l) s += lane[k][l];
                const std::uint32_t face = tree.points[first + k].face;
                sum[face] = s;
                terms[face] = insideCount + bandCount;
                floor = std::max(floor, s * (1 - slackOf(terms[face])));
            }
        }
    }

    std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>> running;
    for (std::size_t i = 0; i < n; ++i)
        if (sum[i] >= 0 && sum[i] * (1 + slackOf(terms[i])) >= floor)
            running.emplace_back(signDirectionKey(faces.x[i], faces.y[i], faces.z[i]), static_cast<std::uint32_t>(i));
    // Of faces sharing a direction the first stands for all: the later ones tie at most.
    std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> candidates;
    for (std::size_t k = 0; k < running.size(); ++k)
        if (k == 0 || running[k].first != running[k - 1].first) candidates.push_back(running[k].second);
    std::sort(candidates.begin(), candidates.end());
    return signFirstLargest(faces, candidates, best);
}

} // namespace vesk::engine::nightmask
