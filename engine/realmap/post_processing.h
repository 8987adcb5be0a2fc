#pragma once
// The tidying of the classified map data, run by osmPostProcess on the import thread: sidewalks
// left out, divided roads folded into one street, double tracks, tram beds. All positions are in
// cells of the new grid; metre thresholds go through the record's metres per cell.
#include "engine/realmap/import_data.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vesk::engine {

// A point rounded to a 1/64-cell grid, so junction points shared by several ways are found again
// without comparing doubles.
struct OsmPointKey {
    std::int64_t x = 0;
    std::int64_t z = 0;
    auto operator<=>(const OsmPointKey&) const = default;
};
OsmPointKey osmPointKey(OsmPoint p);

inline double osmPointDistance(OsmPoint a, OsmPoint b) { return std::hypot(a.x - b.x, a.z - b.z); }
inline OsmPoint osmMidpoint(OsmPoint a, OsmPoint b) { return {(a.x + b.x) / 2, (a.z + b.z) / 2}; }

// Calls visit(bx, bz) for every square bin of side `binSize` that holds a point within `reach` of
// the segment a-b (and a few more at the strip ends). Walks along the segment, so a long diagonal
// touches O(length / binSize) bins rather than its whole bounding box.
// The bins a caller will look into, inclusive; the walk visits only those, so a segment that runs
// far beyond them costs nothing there.
struct OsmBinRange {
    std::int64_t minX = std::numeric_limits<std::int64_t>::min(), maxX = std::numeric_limits<std::int64_t>::max();
    std::int64_t minZ = minX, maxZ = maxX;
    // Widens the range to hold the bin of `p`.
    void add(OsmPoint p, double binSize, bool first) {
        const auto bx = static_cast<std::int64_t>(std::floor(p.x / binSize)), bz = static_cast<std::int64_t>(std::floor(p.z / binSize));
        minX = first ? bx : std::min(minX, bx);
        maxX = first ? bx : std::max(maxX, bx);
        minZ = first ? bz : std::min(minZ, bz);
        maxZ = first ? bz : std::max(maxZ, bz);
    }
};

template <typename Visit>
void osmForBinsAlongSegment(OsmPoint a, OsmPoint b, double binSize, double reach, Visit visit,
                            const OsmBinRange& range = {}) {
    const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    // Clamped as doubles first: a far point's bin may not fit an int64.
    const auto bin = [&](double v, std::int64_t lo, std::int64_t hi) {
        const double low = std::max(static_cast<double>(lo) - 1, -4.0e18), high = std::min(static_cast<double>(hi) + 1, 4.0e18);
        return static_cast<std::int64_t>(std::clamp(std::floor(v / binSize), low, high));
    };
    const std::int64_t firstX = std::max(range.minX, bin(minX - reach, range.minX, range.maxX));
    const std::int64_t lastX = std::min(range.maxX, bin(maxX + reach, range.minX, range.maxX));
    for (std::int64_t bx = firstX; bx <= lastX; ++bx) {
        // The part of the segment whose x lies within `reach` of this column of bins.
        double t0 = 0, t1 = 1;
        if (b.x != a.x) {
            const double lo = (static_cast<double>(bx) * binSize - reach - a.x) / (b.x - a.x);
            const double hi = (static_cast<double>(bx + 1) * binSize + reach - a.x) / (b.x - a.x);
            t0 = std::max(0.0, std::min(lo, hi));
            t1 = std::min(1.0, std::max(lo, hi));
            if (t0 > t1) continue;
        }
        const double z0 = a.z + t0 * (b.z - a.z), z1 = a.z + t1 * (b.z - a.z);
        const std::int64_t firstZ = std::max(range.minZ, bin(std::min(z0, z1) - reach, range.minZ, range.maxZ));
        const std::int64_t lastZ = std::min(range.maxZ, bin(std::max(z0, z1) + reach, range.minZ, range.maxZ));
        for (std::int64_t bz = firstZ; bz <= lastZ; ++bz) visit(bx, bz);
    }
}

// The nearest point of a polyline: segments in order, parameter clamped to [0, 1], the first
// minimum kept. `found` is false (distance 1e30) for a line of fewer than two points.
struct OsmNearest {
    bool found = false;
    OsmPoint point;
    double distance = 1e30;
    std::size_t segment = 0;
    double t = 0;         // clamped parameter on `segment`
    bool inside = false;  // the projection is neither before the line's start nor past its end
};
OsmNearest osmNearestOnPolyline(const std::vector<OsmPoint>& line, OsmPoint p);
// The same for the one segment a-b (a zero-length segment gives t = 0); `inside` tells whether
// the unclamped parameter lies in [0, 1].
OsmNearest osmNearestOnSegment(OsmPoint a, OsmPoint b, OsmPoint p);

// Leaves out the footways and paths that run along a street (more than two thirds of their
// samples within 9 m of one) and logs how many were kept and left out.
void osmDropSidewalks(ImportData& data);

// Folds opposite one-way carriageways of one name into one two-way centre line, re-attaches the
// side streets that ended on a removed carriageway and sets the street kinds. Debug lines only
// with VESK_DEBUG_OSM.
void osmMergeDividedRoads(std::vector<OsmRoad>& roads, const std::vector<std::vector<OsmPoint>>& treeRows,
                          double metresPerCell);

// Folds parallel tracks of `kind` closer than `limit` cells into one centre track in place; the
// diverging stretches of a folded twin are appended as roads of their own. Returns the number of
// tracks folded (and logs it when not 0).
std::int32_t osmMergeDoubleTracks(std::vector<OsmRoad>& roads, OsmRoadKind kind, double limit);

// The nearest street point within 8 cells of `p` (bridges left out). A projection closer than
// 1 cell to a segment end gives that end; otherwise the projection is inserted into the street's
// line. False when no street is near enough.
bool osmSnapToStreet(ImportData& data, OsmPoint p, OsmPoint& out);

// Tram tracks off the streets become roads of kind 6 ("beds") whose ends are tied to the nearest
// street; `tramLines` itself stays for the applier. Nothing happens without tram lines.
void osmLayTramBeds(ImportData& data);

} // namespace vesk::engine
