#pragma once
// Cell and polygon geometry of the import's placing stages: positions are doubles in cells of the
// grid being built (cell (i, j) covers [i, i+1) x [j, j+1)); heights are the map's terrain units.
// A map without terrain reads as height 0 everywhere. Pure: nothing here changes the map.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

struct GridData;

// The 64-bit finaliser of MurmurHash3, the import's seed hash (wrapping arithmetic).
std::uint64_t osmFmix64(std::uint64_t k);

// --- Hull and rectangles (unit-free) -------------------------------------------------------------

// Sorts `points` by x then z and drops exact repeats and non-finite points, in place; then the counter-clockwise convex
// hull by the monotone chain, collinear points dropped, starting at the smallest point. Fewer
// than 3 corners when the points span no area.
std::vector<OsmPoint> osmConvexHull(std::vector<OsmPoint>& points);

// The smallest rectangle around the points with one side on a hull edge: the edge's angle
// (atan2), the rectangle's side along the edge and across it, and its centre. The first
// strictly smallest area wins. `points` is sorted and deduplicated in place; false (outputs
// untouched) when fewer than 3 hull corners remain.
bool osmMinAreaRect(std::vector<OsmPoint>& points, double& angle, double& along, double& across, double& centreX,
                    double& centreZ);

// An oriented box: whole side lengths, longSide >= shortSide, shortAxis = (-longAxis.z, longAxis.x).
struct OsmBox {
    double centreX = 0, centreZ = 0;
    double longX = 1, longZ = 0;
    double shortX = 0, shortZ = 1;
    double longSide = 0, shortSide = 0;
};
// The box of the points' minimum-area rectangle (the points are copied); false leaves `box`.
bool osmOrientedBox(const OsmPoint* first, const OsmPoint* last, OsmBox& box);
// The direction of that rectangle's long side in radians (not normalised); 0.0 without one.
double osmLongAxisAngle(const OsmPoint* first, const OsmPoint* last);

// --- Cell fields ---------------------------------------------------------------------------------

// Two-pass chamfer distance (weights 1 and 1.4142f) over a W x H field, index z * W + x, in
// place: seeds hold 0, the rest a large value. Nothing when n <= 0 or n differs from W * H.
void osmChamferDistance(std::int64_t n, std::int32_t width, std::int32_t height, float* field);

// The terrain height sample of cell (x, z): 0 when the map has no terrain or the cell lies
// outside it.
std::int32_t osmTerrainHeight(const GridData& map, std::int32_t x, std::int32_t z);
// The integer mean (truncated toward zero) of the samples (x, z), (x + 1, z), (x, z + 1) and
// (x + 1, z + 1) that lie inside the grid; 512 when none does.
std::int32_t osmCornerMeanHeight(const GridData& map, std::int32_t x, std::int32_t z);
// The highest sample over x0 .. min(W - 1, x0 + dx) by z0 .. min(L - 1, z0 + dz), both ends
// included; -32768 when that rectangle is empty. A start below 0 is read from 0.
std::int32_t osmMaxHeightInRect(const GridData& map, std::int32_t x0, std::int32_t z0, std::int32_t dx, std::int32_t dz);
// Even-odd test along +x: an edge counts when exactly one end lies strictly above the point's z
// and it crosses that z strictly to the right of the point. An empty outline holds nothing.
bool osmInsidePolygon(const std::vector<OsmPoint>& outline, OsmPoint point);
// The outline's bounding box; an empty outline gives min = +inf, max = -inf.
struct OsmBounds {
    double minX, minZ, maxX, maxZ;
};
OsmBounds osmOutlineBounds(const std::vector<OsmPoint>& outline);
// The part [from, to] of the segment that leaves `start` along the unit direction `dir` for
// `length` lying inside `box` (edges included); from > to when it misses the box.
struct OsmSpan {
    double from, to;
};
OsmSpan osmSegmentSpanInBox(OsmPoint start, OsmPoint dir, double length, const OsmBounds& box);
// The distance from `p` to the segment a-b (the foot clamped to it; a itself when a == b).
double osmSegmentDistance(OsmPoint p, OsmPoint a, OsmPoint b);

// --- The street-point index ----------------------------------------------------------------------

// One sample of a street curve, cell units unless said otherwise.
struct OsmStreetPoint {
    float x = 0, z = 0;
    float dirX = 0, dirZ = 0;     // unit, in the ground plane
    float halfWidth = 0;          // the profile's half width / cell size
    float carriageHalfWidth = 0;  // the profile's carriageway half width / cell size
    float along = 0;              // arc length / cell size
    std::int32_t curve = 0;       // index in the map's curve list
    std::int32_t kind = 0;
};

// Process-wide, main thread only: the points, and per 8 x 8-cell bucket (floor(x / 8),
// floor(z / 8)) the indices of its points in the order added. Lookup by bucket: O(log buckets).
struct OsmStreetIndex {
    std::vector<OsmStreetPoint> points;
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint32_t>> buckets;
    std::int32_t minBx = 0, maxBx = -1, minBz = 0, maxBz = -1;  // the buckets' extent
};
const OsmStreetIndex& osmStreetIndex();
// Clears the index and fills it from the map's curves of kinds 0, 1, 2, 7 and 8, each sampled
// every 2 world units; samples without a ground direction (under 1e-4) are left out. Records
// returned by osmNearestStreet are invalid afterwards.
void osmRebuildStreetIndex(const GridData& map);
// The record with the smallest distance from (x, z) to the street's edge (centre distance minus
// half width) below `radius`, over the buckets of the square of side 2 * radius; the first met
// wins a tie (lower bz, lower bx, earlier in the bucket). Null when none. `edge` receives that
// distance when a record is found.
const OsmStreetPoint* osmNearestStreet(double x, double z, double radius, double* edge = nullptr);

} // namespace vesk::engine
