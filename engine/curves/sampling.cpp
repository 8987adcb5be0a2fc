#include "engine/curves/sampling.h"

#include "engine/curves/math.h"

#include <algorithm>
#include <utility>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>

namespace vesk::engine {

using render::Vec3;

namespace {

Vec3 lerp(const Vec3& a, const Vec3& b, float f) {
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// (-t.z, 0, t.x) divided by its ground length when that is above 0.
Vec3 sideOf(const Vec3& t) {
    Vec3 s{-t.z, 0.0f, t.x};
    const float len = std::sqrt(t.x * t.x + t.z * t.z);
    if (len > 0.0f) s = {s.x / len, 0.0f, s.z / len};
    return s;
}

// A segment count ceil(span / step) as the samplers take it: 1 when below 2, and 1 as well when
// no int holds it (a step of 0, NaN), so such a step gives the two ends instead of a huge list.
int segmentCount(float span, float step) {
    const double n = std::ceil(static_cast<double>(span) / static_cast<double>(step));
    if (!(n >= 2.0) || n >= static_cast<double>(INT_MAX)) return 1;
    return static_cast<int>(n);
}

} // namespace

std::vector<CurveSample> curveSamples(const GridData::CurveRoad& r) {
    const auto& p0 = r.startPoint;
    const auto& p3 = r.endPoint;
    const auto& d0 = r.startDir;
    const auto& d1 = r.endDir;
    const float c1x = p0[0] + r.startHandle * d0[0], c1z = p0[2] + r.startHandle * d0[1];
    const float c2x = p3[0] - r.endHandle * d1[0], c2z = p3[2] - r.endHandle * d1[1];
    const float rise = p3[1] - p0[1];

    std::vector<CurveSample> out(kCurveSampleCount);
    for (int i = 0; i < kCurveSampleCount; ++i) {
        const float t = static_cast<float>(i) * 0.00390625f;
        const float u = 1.0f - t;
        CurveSample& s = out[i];
        if (i == 0) {
            s.position = {p0[0], p0[1], p0[2]};
        } else if (i == kCurveSampleCount - 1) {
            s.position = {p3[0], p3[1], p3[2]};
        } else {
            s.position.x = u * u * u * p0[0] + 3.0f * u * u * t * c1x + 3.0f * u * t * t * c2x + t * t * t * p3[0];
            s.position.z = u * u * u * p0[2] + 3.0f * u * u * t * c1z + 3.0f * u * t * t * c2z + t * t * t * p3[2];
            s.position.y = p0[1] + rise * t * t * (3.0f - 2.0f * t);
        }
        Vec3 tangent;
        if (i == 0) {
            tangent = {d0[0], 0.0f, d0[1]};
        } else if (i == kCurveSampleCount - 1) {
            tangent = {d1[0], 0.0f, d1[1]};
        } else {
            tangent.x = 3.0f * u * u * (c1x - p0[0]) + 6.0f * u * t * (c2x - c1x) + 3.0f * t * t * (p3[0] - c2x);
            tangent.y = 6.0f * u * t * rise;
            tangent.z = 3.0f * u * u * (c1z - p0[2]) + 6.0f * u * t * (c2z - c1z) + 3.0f * t * t * (p3[2] - c2z);
        }
        s.tangent = normalised(tangent);
        s.side = sideOf(s.tangent);
        if (i > 0) {
            const Vec3& a = out[i - 1].position;
            const float dx = s.position.x - a.x, dy = s.position.y - a.y, dz = s.position.z - a.z;
            s.arc = out[i - 1].arc + std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return out;
}

float curveLength(const GridData::CurveRoad& curve) { return curveSamples(curve).back().arc; }

CurveSample curveAt(const std::vector<CurveSample>& samples, float s) {
    if (samples.empty()) return {};
    if (samples.front().arc >= s) return samples.front();
    if (s >= samples.back().arc) return samples.back();
    // arc[lo] < s <= arc[hi]; the first sample with arc >= s ends at hi.
    std::size_t lo = 0, hi = samples.size() - 1;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (samples[mid].arc >= s) hi = mid;
        else lo = mid;
    }
    const CurveSample& a = samples[hi - 1];
    const CurveSample& b = samples[hi];
    const float span = b.arc - a.arc;
    const float f = span != 0.0f ? (s - a.arc) / span : 0.0f;
    CurveSample out;
    out.position = lerp(a.position, b.position, f);
    out.tangent = normalised(lerp(a.tangent, b.tangent, f));
    out.side = sideOf(out.tangent);
    out.arc = s;
    return out;
}

std::vector<CurveSample> sampleCurve(const GridData::CurveRoad& curve, float step) {
    const std::vector<CurveSample> samples = curveSamples(curve);
    const float length = samples.back().arc;
    const int n = segmentCount(length, step);
    std::vector<CurveSample> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    out.push_back(samples.front());
    for (int i = 1; i < n; ++i) out.push_back(curveAt(samples, static_cast<float>(i) * length / static_cast<float>(n)));
    out.push_back(samples.back());
    return out;
}

std::vector<CurveSample> sampleCurveRange(const GridData::CurveRoad& curve, float from, float to, float step) {
    return sampleCurveRange(curveSamples(curve), from, to, step);
}

std::vector<CurveSample> sampleCurveRange(const std::vector<CurveSample>& samples, float from, float to, float step) {
    const float length = samples.back().arc;
    const float a = std::clamp(from, 0.0f, length);
    const float b = std::clamp(to, a, length);
    const int n = segmentCount(b - a, step);
    std::vector<CurveSample> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const float s = a + static_cast<float>(i) * (b - a) / static_cast<float>(n);
        if (s <= 0.0f) out.push_back(samples.front());
        else if (s >= length) out.push_back(samples.back());
        else out.push_back(curveAt(samples, s));
    }
    return out;
}

namespace {

// One query's bound per run: on the stack for a curve's usual number of runs, which the nearest
// searches meet for every slot of every cell a curve covers.
class RunBounds {
public:
    explicit RunBounds(std::size_t runs) : data_(stack_) {
        if (runs > kStackRuns) {
            heap_.resize(runs);
            data_ = heap_.data();
        }
    }
    RunBounds(const RunBounds&) = delete;
    RunBounds& operator=(const RunBounds&) = delete;
    double& operator[](std::size_t r) { return data_[r]; }

private:
    static constexpr std::size_t kStackRuns = 32;
    double stack_[kStackRuns];
    std::vector<double> heap_;
    double* data_;
};

// Four floats and four masks (all bits set or none) for the row-at-a-time nearest search; each
// operation rounds as the same scalar operation does.
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = std::int32_t __attribute__((vector_size(16)));

Float4 splat(float v) { return Float4{v, v, v, v}; }

// a where the mask is set, else b.
Float4 pick(Mask4 mask, Float4 a, Float4 b) {
    return std::bit_cast<Float4>((mask & std::bit_cast<Mask4>(a)) | (~mask & std::bit_cast<Mask4>(b)));
}

// The segments (k - 1, k) for k in [first, last) against the best squared distance so far: a
// segment strictly nearer takes over (the first of equal segments stays). Shared by both ways of
// finding the nearest point, so that they give the same answer.
void scanSegments(const std::vector<CurveSample>& samples, std::size_t first, std::size_t last, float x, float z,
                  float& best, float& distance, float& arc) {
    for (std::size_t k = first; k < last; ++k) {
        const CurveSample& a = samples[k - 1];
        const CurveSample& b = samples[k];
        const float ex = b.position.x - a.position.x, ez = b.position.z - a.position.z;
        const float len2 = ex * ex + ez * ez;
        float t = len2 != 0.0f ? ((x - a.position.x) * ex + (z - a.position.z) * ez) / len2 : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float qx = a.position.x + t * ex, qz = a.position.z + t * ez;
        const float d2 = (x - qx) * (x - qx) + (z - qz) * (z - qz);
        if (!(d2 < best)) continue;
        best = d2;
        arc = a.arc + t * (b.arc - a.arc);
        distance = std::sqrt(d2);
        if ((x - qx) * a.side.x + (z - qz) * a.side.z < 0.0f) distance = -distance;
    }
}

} // namespace

void curveNearest(const std::vector<CurveSample>& samples, float x, float z, float& distance, float& arc) {
    distance = 1e30f;
    arc = 0.0f;
    if (samples.size() < 2) return;
    float best = INFINITY;  // the square of the starting distance 1e30 is beyond a float
    scanSegments(samples, 1, samples.size(), x, z, best, distance, arc);
}

CurveNearestIndex::CurveNearestIndex(const std::vector<CurveSample>& samples) : samples_(samples) {
    for (std::size_t first = 1; first < samples.size(); first += kRunSegments) {
        Run run;
        run.first = first;
        run.last = std::min(samples.size(), first + kRunSegments);
        for (std::size_t i = first - 1; i < run.last; ++i) {
            const Vec3& p = samples[i].position;
            // A point that is not finite makes its segments lose every comparison: left out.
            if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
            run.minX = std::min(run.minX, static_cast<double>(p.x));
            run.maxX = std::max(run.maxX, static_cast<double>(p.x));
            run.minZ = std::min(run.minZ, static_cast<double>(p.z));
            run.maxZ = std::max(run.maxZ, static_cast<double>(p.z));
            maxAbs_ = std::max({maxAbs_, std::fabs(static_cast<double>(p.x)), std::fabs(static_cast<double>(p.z))});
        }
        runs_.push_back(run);
    }
}

double CurveNearestIndex::lowerBound(const Run& run, float x, float z) const {
    const double dx = std::max({run.minX - x, 0.0, x - run.maxX});
    const double dz = std::max({run.minZ - z, 0.0, z - run.maxZ});
    // The scan works in float: its nearest point may stray from the run's bounds, and its squared
    // distance round, by a few units in the last place of the coordinates involved.
    const double magnitude = std::fabs(x) + std::fabs(z) + std::max({std::fabs(run.minX), std::fabs(run.maxX)}) +
                             std::max({std::fabs(run.minZ), std::fabs(run.maxZ)});
    const double d = std::sqrt(dx * dx + dz * dz) - (1e-3 + 1e-5 * magnitude);
    return d > 0.0 ? d * d : 0.0;
}

void CurveNearestIndex::nearest(float x, float z, float& distance, float& arc) const {
    distance = 1e30f;
    arc = 0.0f;
    if (runs_.empty()) return;
    // A first answer from the run that may lie nearest bounds which runs can hold the nearest point.
    // The bounds of a curve's usual sample count stay on the stack: this runs for every slot of
    // every cell a curve covers.
    RunBounds bounds(runs_.size());
    std::size_t closest = 0;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        bounds[r] = lowerBound(runs_[r], x, z);
        if (bounds[r] < bounds[closest]) closest = r;
    }
    float bound = INFINITY, closestDistance = 1e30f, closestArc = 0.0f;
    scanSegments(samples_, runs_[closest].first, runs_[closest].last, x, z, bound, closestDistance, closestArc);
    // Then the runs in order, as the full scan takes them, leaving out those surely farther. A scan
    // from any best so far ends on the run's first nearest segment when that is strictly nearer,
    // else changes nothing: the closest run's answer from above is taken over in its place.
    float best = INFINITY;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        if (bounds[r] > static_cast<double>(bound)) continue;
        if (r != closest) {
            scanSegments(samples_, runs_[r].first, runs_[r].last, x, z, best, distance, arc);
        } else if (bound < best) {
            best = bound;
            distance = closestDistance;
            arc = closestArc;
        }
    }
}

double CurveNearestIndex::boxLowerBound(const Run& run, double x0, double z0, double x1, double z1) const {
    const double dx = std::max({run.minX - x1, 0.0, x0 - run.maxX});
    const double dz = std::max({run.minZ - z1, 0.0, z0 - run.maxZ});
    // The slack of lowerBound for the box's farthest corner from the origin.
    const double magnitude = std::max(std::fabs(x0), std::fabs(x1)) + std::max(std::fabs(z0), std::fabs(z1)) +
                             std::max({std::fabs(run.minX), std::fabs(run.maxX)}) +
                             std::max({std::fabs(run.minZ), std::fabs(run.maxZ)});
    const double d = std::sqrt(dx * dx + dz * dz) - (1e-3 + 1e-5 * magnitude);
    return d > 0.0 ? d * d : 0.0;
}

bool CurveNearestIndex::nearest16(const float xs[4], const float zs[4], float limit, float distance[16], float arc[16]) const {
    const auto oneByOne = [&] {
        for (int k = 0; k < 16; ++k) nearest(xs[k & 3], zs[k >> 2], distance[k], arc[k]);
        return true;
    };
    if (runs_.empty()) return oneByOne();
    const double x0 = std::min({xs[0], xs[1], xs[2], xs[3]}), x1 = std::max({xs[0], xs[1], xs[2], xs[3]});
    const double z0 = std::min({zs[0], zs[1], zs[2], zs[3]}), z1 = std::max({zs[0], zs[1], zs[2], zs[3]});
    const float cx = (xs[0] + xs[3]) / 2, cz = (zs[0] + zs[3]) / 2;
    double offset = 0.0;
    for (const double x : {x0, x1})
        for (const double z : {z0, z1}) offset = std::max(offset, std::hypot(x - cx, z - cz));
    if (!(offset <= 1e6)) return oneByOne();
    // Roundings grow with the coordinates of the points and of the samples.
    const double margin = 0.05 + 1e-5 * (std::fabs(x0) + std::fabs(x1) + std::fabs(z0) + std::fabs(z1) + 2 * maxAbs_);
    // Each run's bound for the whole box; the points are all farther than `limit` when every run is.
    RunBounds bounds(runs_.size());
    std::size_t closest = 0;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        bounds[r] = boxLowerBound(runs_[r], x0, z0, x1, z1);
        if (bounds[r] < bounds[closest]) closest = r;
    }
    const double beyond = static_cast<double>(limit) + margin;
    if (limit >= 0.0f && bounds[closest] > beyond * beyond) return false;
    // The middle's distance to the run that may lie nearest bounds every point's nearest distance:
    // no point lies farther from that segment than the middle does plus the point's offset (and a
    // margin for rounding).
    float centre = INFINITY, ignoredDistance = 0.0f, ignoredArc = 0.0f;
    scanSegments(samples_, runs_[closest].first, runs_[closest].last, cx, cz, centre, ignoredDistance, ignoredArc);
    if (!(centre < INFINITY)) return oneByOne();
    const double reach = std::sqrt(static_cast<double>(centre)) + offset + margin;
    const double upper = reach * reach;
    // A segment whose box lies farther than that (and lowerBound's rounding margin) from the box
    // of the points cannot hold any point's nearest point either.
    const double segmentReach = reach + 1e-3 + 1e-5 * (std::max(std::fabs(x0), std::fabs(x1)) + std::max(std::fabs(z0), std::fabs(z1)) + 2 * maxAbs_);
    const double segmentUpper = segmentReach * segmentReach;

    // Every point's nearest segment lies in a run no farther than `upper` from the box; the runs
    // are scanned in order with a strictly nearer segment taking over, as the full scan does, so
    // each point ends on the first of its nearest segments. The points go four at a time (a row)
    // through the same operations the scan makes, in the same order: the same roundings.
    const Float4 rowX = {xs[0], xs[1], xs[2], xs[3]};
    Float4 rowZ[4], best[4], bestT[4];
    Mask4 bestK[4];
    for (int g = 0; g < 4; ++g) {
        rowZ[g] = splat(zs[g]);
        best[g] = splat(INFINITY);
        bestT[g] = splat(0.0f);
        bestK[g] = Mask4{0, 0, 0, 0};
    }
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        if (bounds[r] > upper) continue;
        const Run& run = runs_[r];
        for (std::size_t k = run.first; k < run.last; ++k) {
            const CurveSample& a = samples_[k - 1];
            const CurveSample& b = samples_[k];
            const double gapX = std::max({std::min(a.position.x, b.position.x) - x1, 0.0, x0 - std::max(a.position.x, b.position.x)});
            const double gapZ = std::max({std::min(a.position.z, b.position.z) - z1, 0.0, z0 - std::max(a.position.z, b.position.z)});
            if (gapX * gapX + gapZ * gapZ > segmentUpper) continue;
            const float ex = b.position.x - a.position.x, ez = b.position.z - a.position.z;
            const float len2 = ex * ex + ez * ez;
            const Float4 ax = splat(a.position.x), az = splat(a.position.z), vx = splat(ex), vz = splat(ez);
            const Float4 length2 = splat(len2);
            const auto segment = static_cast<std::int32_t>(k);
            const Mask4 segments = {segment, segment, segment, segment};
            for (int g = 0; g < 4; ++g) {
                Float4 t = zero;
                if (len2 != 0.0f) {
                    t = ((rowX - ax) * vx + (rowZ[g] - az) * vz) / length2;
                    t = pick(t < zero, zero, t);
                    t = pick(t > one, one, t);
                }
                const Float4 qx = ax + t * vx, qz = az + t * vz;
                const Float4 d2 = (rowX - qx) * (rowX - qx) + (rowZ[g] - qz) * (rowZ[g] - qz);
                const Mask4 nearer = d2 < best[g];
                best[g] = pick(nearer, d2, best[g]);
                bestT[g] = pick(nearer, t, bestT[g]);
                bestK[g] = (nearer & segments) | (~nearer & bestK[g]);
            }
        }
    }
    for (int p = 0; p < 16; ++p) {
        distance[p] = 1e30f;
        arc[p] = 0.0f;
        const int g = p >> 2, lane = p & 3;
        if (bestK[g][lane] == 0) continue;
        const CurveSample& a = samples_[static_cast<std::size_t>(bestK[g][lane]) - 1];
        const CurveSample& b = samples_[static_cast<std::size_t>(bestK[g][lane])];
        const float t = bestT[g][lane], x = xs[lane], z = zs[g];
        const float ex = b.position.x - a.position.x, ez = b.position.z - a.position.z;
        const float qx = a.position.x + t * ex, qz = a.position.z + t * ez;
        arc[p] = a.arc + t * (b.arc - a.arc);
        distance[p] = std::sqrt(best[g][lane]);
        if ((x - qx) * a.side.x + (z - qz) * a.side.z < 0.0f) distance[p] = -distance[p];
    }
    return true;
}

bool CurveNearestIndex::fartherThan(float x, float z, float limit) const {
    if (!(limit >= 0.0f) || runs_.empty()) return false;
    const double reach = static_cast<double>(limit) * limit;
    for (const Run& run : runs_)
        if (!(lowerBound(run, x, z) > reach)) return false;
    return true;
}

std::pair<int, float> curvePieces(const GridData::CurveRoad& curve, float length) {
    return curvePieces(curve, length, length >= 0.0f ? 0.0f : curveLength(curve));
}

std::pair<int, float> curvePieces(const GridData::CurveRoad& curve, float length, float wholeLength) {
    const float total = length >= 0.0f ? std::max(length, 0.01f) : wholeLength;
    const float piece = curveProfile(curve.kind).pieceLength;
    const double rounded = std::round(static_cast<double>(total / piece));
    int count = 1;
    if (rounded >= 2.0) count = rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
    return {count, total / (static_cast<float>(count) * piece)};
}

bool curveOutOfReach(const GridData::CurveRoad& c, float x, float z, float reach) {
    const float xs[4] = {c.startPoint[0], c.startPoint[0] + c.startHandle * c.startDir[0],
                         c.endPoint[0] - c.endHandle * c.endDir[0], c.endPoint[0]};
    const float zs[4] = {c.startPoint[2], c.startPoint[2] + c.startHandle * c.startDir[1],
                         c.endPoint[2] - c.endHandle * c.endDir[1], c.endPoint[2]};
    const auto [x0, x1] = std::minmax_element(xs, xs + 4);
    const auto [z0, z1] = std::minmax_element(zs, zs + 4);
    return x < *x0 - reach || x > *x1 + reach || z < *z0 - reach || z > *z1 + reach;
}

float curveMinRadius(const GridData::CurveRoad& curve) {
    const std::vector<CurveSample> samples = curveSamples(curve);
    float smallest = 1e30f;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const Vec3& a = samples[k - 1].side;
        const Vec3& b = samples[k].side;
        const float angle = std::acos(std::clamp(a.x * b.x + a.z * b.z, -1.0f, 1.0f));
        if (angle > 0.00001f) smallest = std::min(smallest, (samples[k].arc - samples[k - 1].arc) / angle);
    }
    return smallest;
}

void curveCells(const GridData& map, const GridData::CurveRoad& curve, int& x0, int& z0, int& x1, int& z1) {
    const std::vector<CurveSample> shape = curveShape(curve, kCurveBothEnds);
    float minX = 1e30f, minZ = 1e30f, maxX = -1e30f, maxZ = -1e30f;
    for (const CurveSample& s : shape) {
        minX = std::min(minX, s.position.x);
        minZ = std::min(minZ, s.position.z);
        maxX = std::max(maxX, s.position.x);
        maxZ = std::max(maxZ, s.position.z);
    }
    boundsToCells(map, minX, minZ, maxX, maxZ, static_cast<double>(curveProfile(curve.kind).halfWidth) + 3.0, x0, z0, x1, z1);
}

std::vector<CurveSample> curveShape(const GridData::CurveRoad& curve, CurveEnds ends) {
    return curveShape(curve, curveSamples(curve), ends);
}

std::vector<CurveSample> curveShape(const GridData::CurveRoad& curve, std::vector<CurveSample> samples, CurveEnds ends) {
    std::vector<CurveSample> out = std::move(samples);
    const float e = curveProfile(curve.kind).endExtension;
    if (ends & kCurveEnd) {
        CurveSample s = out.back();
        s.position.x += curve.endDir[0] * e;
        s.position.z += curve.endDir[1] * e;
        s.arc += e;
        out.push_back(s);
    }
    if (ends & kCurveStart) {
        for (CurveSample& s : out) s.arc += e;
        CurveSample s = out.front();
        s.position.x -= curve.startDir[0] * e;
        s.position.z -= curve.startDir[1] * e;
        s.arc = 0.0f;
        out.insert(out.begin(), s);
    }
    return out;
}

void curveCapFrame(const GridData::CurveRoad& curve, int end, bool flip, Vec3& position, Vec3& forward, Vec3& side) {
    const auto& base = end != 0 ? curve.endPoint : curve.startPoint;
    const Vec3 d = end != 0 ? Vec3{curve.endDir[0], 0.0f, curve.endDir[1]} : Vec3{-curve.startDir[0], 0.0f, -curve.startDir[1]};
    const float o = curveProfile(curve.kind).capOffset;
    position = {base[0] + d.x * o, base[1], base[2] + d.z * o};
    forward = flip ? Vec3{-d.x, 0.0f, -d.z} : d;
    side = sideOf(forward);
}

} // namespace vesk::engine
