#pragma once
// Sampling of a curve road and the measures taken from it. Every call samples the curve afresh
// from its record (257 samples, one allocation); callers that need the samples more than once
// keep the vector themselves. Pure functions; any thread.
#include "engine/curves/profile.h"
#include "engine/map/grid.h"
#include "render/math.h"

#include <utility>
#include <vector>

namespace vesk::engine {

constexpr int kCurveSampleCount = 257;

struct CurveSample {
    render::Vec3 position;
    render::Vec3 tangent;  // unit, along increasing arc, slope included
    render::Vec3 side;     // unit, in the ground plane (y = 0)
    float arc = 0.0f;      // arc length from the first sample
};

// 257 samples at equal steps of the curve parameter, the first at startPoint, the last at endPoint.
std::vector<CurveSample> curveSamples(const GridData::CurveRoad& curve);
// The arc of the last of the 257 samples.
float curveLength(const GridData::CurveRoad& curve);
// The sample at arc length `arc`, interpolated; arcs outside give the first or last sample
// unchanged; an empty list gives zeros.
CurveSample curveAt(const std::vector<CurveSample>& samples, float arc);
// Samples at most `step` apart (equal spacing) from start to end, ends included.
std::vector<CurveSample> sampleCurve(const GridData::CurveRoad& curve, float step);
// The same over the arcs [from, to] clamped to the curve; arcs stay those of the whole curve.
std::vector<CurveSample> sampleCurveRange(const GridData::CurveRoad& curve, float from, float to, float step);
// sampleCurveRange from the curve's curveSamples, taken beforehand (not empty).
std::vector<CurveSample> sampleCurveRange(const std::vector<CurveSample>& samples, float from, float to, float step);
// The point of the polyline nearest (x, z) in the ground plane: its arc and its distance, signed
// positive on the side the side vectors point to. Fewer than 2 samples: 1e30 and 0.
void curveNearest(const std::vector<CurveSample>& samples, float x, float z, float& distance, float& arc);
// curveNearest's exact answer, found faster for many queries against one sample list: the
// segments are kept in runs of 16 with their bounds, and runs that cannot hold the nearest point
// are skipped (about samples / 16 + 32 segment tests for a point near the curve). The list must
// outlive the index and stay unchanged.
class CurveNearestIndex {
public:
    explicit CurveNearestIndex(const std::vector<CurveSample>& samples);
    void nearest(float x, float z, float& distance, float& arc) const;
    // nearest() for each of the 16 points (xs[k & 3], zs[k >> 2]), k = 0 .. 15, in one pass: the
    // runs that may hold the nearest point of any of them are found once, then scanned for all 16.
    // The points should lie close together (the slots of one cell). False, with nothing written,
    // when every point surely lies farther than `limit` from every segment.
    bool nearest16(const float xs[4], const float zs[4], float limit, float distance[16], float arc[16]) const;
    // Calls visit(minX, minZ, maxX, maxZ) with the bounds of each run of segments: a point farther
    // than `r` plus lowerBound's rounding margin from every one lies farther than `r` from the curve.
    template <class Visit> void forEachRunBounds(Visit&& visit) const {
        for (const Run& run : runs_) visit(run.minX, run.minZ, run.maxX, run.maxZ);
    }
    // True only when every segment lies farther than `limit` from (x, z).
    bool fartherThan(float x, float z, float limit) const;

private:
    static constexpr std::size_t kRunSegments = 16;
    struct Run {
        std::size_t first = 0, last = 0;  // segments (k - 1, k) for k in [first, last)
        double minX = 1e300, minZ = 1e300, maxX = -1e300, maxZ = -1e300;
    };
    // At most the squared distance from (x, z) to any segment of the run, as the scan computes it.
    double lowerBound(const Run& run, float x, float z) const;
    // The same for every point of the box [x0, x1] x [z0, z1].
    double boxLowerBound(const Run& run, double x0, double z0, double x1, double z1) const;

    const std::vector<CurveSample>& samples_;
    std::vector<Run> runs_;
    double maxAbs_ = 0.0;  // the largest |x| or |z| of a finite sample
};
// Whole template pieces along the curve (`length` >= 0 overrides the curve's length): the count
// (at least 1) and the factor each piece is stretched by.
std::pair<int, float> curvePieces(const GridData::CurveRoad& curve, float length);
// curvePieces with the curve's length (curveLength) known beforehand.
std::pair<int, float> curvePieces(const GridData::CurveRoad& curve, float length, float wholeLength);
// Whether every sample of the curve lies farther than `reach` from (x, z) in the ground plane,
// judged by the box of its four control points (the curve stays inside their hull): a cheap
// test before sampling. Not extended ends; a reach of a unit more covers rounding.
bool curveOutOfReach(const GridData::CurveRoad& curve, float x, float z, float reach);
// The smallest radius of curvature between samples; 1e30 when no step turns.
float curveMinRadius(const GridData::CurveRoad& curve);
// The cell rectangle the curve's shape (both ends extended) and its margin cover, clamped to the map.
void curveCells(const GridData& map, const GridData::CurveRoad& curve, int& x0, int& z0, int& x1, int& z1);
// The samples extended straight by the kind's endExtension at the requested ends.
std::vector<CurveSample> curveShape(const GridData::CurveRoad& curve, CurveEnds ends);
// curveShape from the curve's curveSamples, taken beforehand.
std::vector<CurveSample> curveShape(const GridData::CurveRoad& curve, std::vector<CurveSample> samples, CurveEnds ends);
// The frame of the dead-end cap at end 0 (start) or another end; forward points out of the curve
// unless `flip`.
void curveCapFrame(const GridData::CurveRoad& curve, int end, bool flip, render::Vec3& position, render::Vec3& forward,
                   render::Vec3& side);

} // namespace vesk::engine
