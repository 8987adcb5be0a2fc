// Cell and polygon geometry of the import's placing stages.
#include "engine/realmap/geometry.h"

#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vesk::engine {

namespace {

// Takes 64-bit coordinates so that callers can test a neighbour such as x + 1 before narrowing it,
// even at the top of the 32-bit range.
bool osmCellInside(const GridData& map, std::int64_t x, std::int64_t z) {
    return x >= 0 && z >= 0 && x < map.width && z < map.height;
}

// (b - a) x (p - a): positive when p lies left of a -> b (x right, z up).
double osmTurn(const OsmPoint& a, const OsmPoint& b, const OsmPoint& p) {
    return (b.x - a.x) * (p.z - a.z) - (b.z - a.z) * (p.x - a.x);
}

// The one index that osmRebuildStreetIndex fills and osmNearestStreet searches. It is shared by
// the whole process and has no lock.
OsmStreetIndex& osmStreetIndexStore() {
    static OsmStreetIndex index;
    return index;
}

// Buckets are 8 cells wide. The floor matters left of the grid: -0.1 belongs to bucket -1, where a
// plain cast would put it into 0.
std::int32_t osmBucketOf(double v) { return static_cast<std::int32_t>(std::floor(v / 8.0)); }

} // namespace

// Each step can be undone modulo 2^64 (an xor with a shifted copy, a product with an odd number),
// so different inputs give different results. 0 stays 0.
std::uint64_t osmFmix64(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// Sorts the points and builds a lower and an upper chain, giving the corners counter-clockwise.
// The caller's vector is changed: it comes back filtered, sorted and without duplicates.
std::vector<OsmPoint> osmConvexHull(std::vector<OsmPoint>& points) {
    // A NaN would break the sort's ordering; such points and infinite ones take no part.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const OsmPoint& p) { return !std::isfinite(p.x) || !std::isfinite(p.z); }),
                 points.end());
    std::sort(points.begin(), points.end(), [](const OsmPoint& a, const OsmPoint& b) {
        return a.x < b.x || (a.x == b.x && a.z < b.z);
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const OsmPoint& a, const OsmPoint& b) { return a.x == b.x && a.z == b.z; }),
                 points.end());
    // Too few points for an area; the result then has under three entries, which callers must
    // check.
    if (points.size() < 3) return points;
    std::vector<OsmPoint> hull;
    hull.reserve(points.size() * 2);
    auto chain = [&](auto first, auto last, std::size_t floor) {
        // A corner that turns right or lies on a straight line is popped, so collinear points
        // vanish. `floor` keeps the upper chain from eating into the lower one. Points all on one
        // line end up as two corners.
        for (auto it = first; it != last; ++it) {
            while (hull.size() >= floor + 2 && osmTurn(hull[hull.size() - 2], hull.back(), *it) <= 0) hull.pop_back();
            hull.push_back(*it);
        }
    };
    chain(points.begin(), points.end(), 0);
    // The upper chain starts from the lower chain's last point, which stays.
    const std::size_t lower = hull.size() - 1;
    chain(points.rbegin() + 1, points.rend(), lower);
    hull.pop_back();  // the closing repeat of the first point
    return hull;
}

bool osmMinAreaRect(std::vector<OsmPoint>& points, double& angle, double& along, double& across, double& centreX,
                    double& centreZ) {
    // Must come before the size test, since it removes duplicates and non-finite points from
    // `points`; the test then sees the number of distinct ones. The search relies on a smallest
    // rectangle having a side along some hull edge.
    const std::vector<OsmPoint> hull = osmConvexHull(points);
    if (points.size() < 3 || hull.size() < 3) return false;
    double best = 1e30, bestAngle = 0, bestU = 0, bestV = 0, bestCu = 0, bestCv = 0;
    // Every edge against every corner: quadratic in the hull, which stays small for outlines.
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const OsmPoint& a = hull[i];
        const OsmPoint& b = hull[(i + 1) % hull.size()];
        const double theta = std::atan2(b.z - a.z, b.x - a.x);
        const double c = std::cos(theta), s = std::sin(theta);
        double minU = 1e30, maxU = -1e30, minV = 1e30, maxV = -1e30;
        for (const OsmPoint& p : hull) {
            // The corner in axes turned with the edge: u runs along it, v at a right angle to its
            // left. The spread of each gives the rectangle's sides for this edge.
            const double u = p.x * c + p.z * s;
            const double v = -p.x * s + p.z * c;
            minU = std::min(minU, u);
            maxU = std::max(maxU, u);
            minV = std::min(minV, v);
            maxV = std::max(maxV, v);
        }
        const double lu = maxU - minU, lv = maxV - minV;
        // Strictly smaller, so among equal areas the first edge wins and the angle does not depend
        // on later ties.
        if (lu * lv < best) {
            best = lu * lv;
            bestAngle = theta;
            bestU = lu;
            bestV = lv;
            bestCu = (minU + maxU) / 2;
            bestCv = (minV + maxV) / 2;
        }
    }
    const double c = std::cos(bestAngle), s = std::sin(bestAngle);
    angle = bestAngle;
    along = bestU;
    across = bestV;
    // Turns the centre back from the edge's axes. At 90 degrees, u = 5 and v = -2 give x = 2 and z
    // = 5.
    centreX = bestCu * c - bestCv * s;
    centreZ = bestCu * s + bestCv * c;
    return true;
}

bool osmOrientedBox(const OsmPoint* first, const OsmPoint* last, OsmBox& box) {
    if (last - first < 3) return false;
    // osmMinAreaRect reorders and thins out its input, so it works on a copy and the caller's
    // outline keeps its order. On failure `box` stays as it was.
    std::vector<OsmPoint> copy(first, last);
    double angle = 0, along = 0, across = 0, cx = 0, cz = 0;
    if (!osmMinAreaRect(copy, angle, along, across, cx, cz)) return false;
    box.centreX = cx;
    box.centreZ = cz;
    const double c = std::cos(angle), s = std::sin(angle);
    // The angle follows a hull edge, which may be the shorter side. In that case the long axis is
    // the edge's direction turned by a quarter.
    if (across > along) {
        box.longX = -s;
        box.longZ = c;
        box.longSide = across;
        box.shortSide = along;
    } else {
        box.longX = c;
        box.longZ = s;
        box.longSide = along;
        box.shortSide = across;
    }
    // The long axis turned a quarter to the left: (1, 0) gives (0, 1). Both stay unit vectors.
    box.shortX = -box.longZ;
    box.shortZ = box.longX;
    return true;
}

double osmLongAxisAngle(const OsmPoint* first, const OsmPoint* last) {
    // An outline without an area also gives 0, so the result alone does not tell it from one lying
    // along x.
    if (last - first < 3) return 0.0;
    std::vector<OsmPoint> copy(first, last);
    double angle = 0, along = 0, across = 0, cx = 0, cz = 0;
    if (!osmMinAreaRect(copy, angle, along, across, cx, cz)) return 0.0;
    // Adds a quarter turn when the edge is the shorter side. The sum can exceed pi, so it should
    // be read as the direction of an axis, not as a normalised angle.
    return across <= along ? angle : angle + 1.5707963267948966;
}

// Turns a field of starting values into approximate distances, in place. Cells to measure from
// should hold 0 and the others something large; each cell ends with the cheapest path found over
// its eight neighbours.
void osmChamferDistance(std::int64_t n, std::int32_t width, std::int32_t height, float* field) {
    if (n <= 0 || width <= 0 || height <= 0 || n != std::int64_t{width} * height || !field) return;
    // A cell two columns and one row away from a zero gets 1 + 1.4142 = 2.4142, against a true
    // distance of about 2.236.
    const float straight = 1.0f, diagonal = 1.4142f;
    // Only a strictly smaller candidate replaces, so a NaN candidate never does.
    auto relax = [&](std::int64_t at, std::int32_t x, std::int32_t z, float weight) {
        if (x < 0 || z < 0 || x >= width || z >= height) return;
        const float candidate = field[std::int64_t{z} * width + x] + weight;
        if (candidate < field[at]) field[at] = candidate;
    };
    // Looks at neighbours with a smaller index, which are already final for this pass, and so
    // carries distances towards higher x and z. The backward pass builds on the result and covers
    // the opposite directions.
    for (std::int64_t i = 0; i < n; ++i) {
        const auto x = static_cast<std::int32_t>(i % width), z = static_cast<std::int32_t>(i / width);
        relax(i, x - 1, z, straight);
        relax(i, x, z - 1, straight);
        relax(i, x - 1, z - 1, diagonal);
        relax(i, x + 1, z - 1, diagonal);
    }
    for (std::int64_t i = n - 1; i >= 0; --i) {
        const auto x = static_cast<std::int32_t>(i % width), z = static_cast<std::int32_t>(i / width);
        relax(i, x + 1, z, straight);
        relax(i, x, z + 1, straight);
        relax(i, x + 1, z + 1, diagonal);
        relax(i, x - 1, z + 1, diagonal);
    }
}

const OsmStreetIndex& osmStreetIndex() { return osmStreetIndexStore(); }

void osmRebuildStreetIndex(const GridData& map) {
    OsmStreetIndex& index = osmStreetIndexStore();
    // Cleared before the cell size is checked, so a map without a usable one leaves an empty index
    // instead of the previous map's streets. Pointers handed out by osmNearestStreet end here.
    index = OsmStreetIndex{};
    const double cell = map.cellSize;
    if (!(cell > 0)) return;
    for (std::size_t c = 0; c < map.curves.size(); ++c) {
        const GridData::CurveRoad& curve = map.curves[c];
        // Curves of other kinds are not indexed, so osmNearestStreet cannot return them.
        if (curve.kind != 0 && curve.kind != 1 && curve.kind != 2 && curve.kind != 7 && curve.kind != 8) continue;
        const CurveProfile& profile = curveProfile(curve.kind);
        for (const CurveSample& sample : sampleCurve(curve, 2.0f)) {
            const double tx = sample.tangent.x, tz = sample.tangent.z;
            const double length = std::hypot(tx, tz);
            // Too short to give a direction; this also prevents a division by zero below.
            if (length < 1e-4) continue;
            OsmStreetPoint p;
            // Curves are placed in world units around the middle of the map, the index in cells
            // from its corner. With a cell size of 4 and a width of 100, x = 20 becomes 55.
            p.x = static_cast<float>(sample.position.x / cell + map.width / 2.0);
            p.z = static_cast<float>(sample.position.z / cell + map.height / 2.0);
            p.dirX = static_cast<float>(tx / length);
            p.dirZ = static_cast<float>(tz / length);
            p.halfWidth = static_cast<float>(profile.halfWidth / cell);
            p.carriageHalfWidth = static_cast<float>(profile.kerbOffset / cell);
            p.along = static_cast<float>(sample.arc / cell);
            // A position in map.curves, so the index must be rebuilt once curves are inserted,
            // removed or reordered.
            p.curve = static_cast<std::int32_t>(c);
            p.kind = curve.kind;
            // Has to come before osmBucketOf, whose cast to an integer is undefined for NaN and
            // infinity.
            if (!std::isfinite(p.x) || !std::isfinite(p.z)) continue;
            const std::int32_t bx = osmBucketOf(p.x), bz = osmBucketOf(p.z);
            if (index.points.empty()) {
                index.minBx = index.maxBx = bx;
                index.minBz = index.maxBz = bz;
            }
            index.minBx = std::min(index.minBx, bx);
            index.maxBx = std::max(index.maxBx, bx);
            index.minBz = std::min(index.minBz, bz);
            index.maxBz = std::max(index.maxBz, bz);
            // Stores the position the point is about to take, so this line must stay ahead of the
            // push_back.
            index.buckets[{bx, bz}].push_back(static_cast<std::uint32_t>(index.points.size()));
            index.points.push_back(p);
        }
    }
}

// Compares distances to the street's edge, not to its centre line: a sample 5 cells away with a
// half width of 1.5 counts as 3.5, and a point on the street gets a negative value. The result
// points into the shared index and is valid until the next rebuild.
const OsmStreetPoint* osmNearestStreet(double x, double z, double radius, double* edge) {
    const OsmStreetIndex& index = osmStreetIndexStore();
    if (index.points.empty() || !std::isfinite(x) || !std::isfinite(z) || !std::isfinite(radius)) return nullptr;
    const double bz0 = std::floor((z - radius) / 8), bz1 = std::floor((z + radius) / 8);
    const double bx0 = std::floor((x - radius) / 8), bx1 = std::floor((x + radius) / 8);
    if (bz1 < bz0 || bx1 < bx0) return nullptr;
    // The square is cut to the buckets that exist, so a huge radius cannot run away.
    const auto clampRange = [](double v, std::int32_t lo, std::int32_t hi) {
        // One bucket of slack on both sides keeps a square beyond the index from being pulled onto
        // its outermost streets. With buckets 0 to 9, a square over 40 to 42 becomes 10 to 10,
        // which is empty.
        return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(lo) - 1, static_cast<double>(hi) + 1));
    };
    const std::int32_t zFrom = clampRange(bz0, index.minBz, index.maxBz), zTo = clampRange(bz1, index.minBz, index.maxBz);
    const std::int32_t xFrom = clampRange(bx0, index.minBx, index.maxBx), xTo = clampRange(bx1, index.minBx, index.maxBx);
    double best = radius;
    const OsmStreetPoint* result = nullptr;
    for (std::int32_t bz = zFrom; bz <= zTo; ++bz)
        for (std::int32_t bx = xFrom; bx <= xTo; ++bx) {
            const auto found = index.buckets.find({bx, bz});
            if (found == index.buckets.end()) continue;
            for (std::uint32_t at : found->second) {
                const OsmStreetPoint& p = index.points[at];
                const double e = std::hypot(p.x - x, p.z - z) - p.halfWidth;
                // A street exactly at `radius` is not returned, and among equals the first one
                // found stays.
                if (e < best) {
                    best = e;
                    result = &p;
                }
            }
        }
    // Without a result `edge` is left untouched, so callers should test the pointer first.
    if (result && edge) *edge = best;
    return result;
}

std::int32_t osmTerrainHeight(const GridData& map, std::int32_t x, std::int32_t z) {
    if (!osmCellInside(map, x, z)) return 0;
    const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    // An empty list is a map without terrain; a short one is read the same way past its end.
    return at < map.heights.size() ? map.heights[at] : 0;
}

std::int32_t osmCornerMeanHeight(const GridData& map, std::int32_t x, std::int32_t z) {
    std::int32_t sum = 0, count = 0;
    // Visits the cell and its neighbours at x + 1 and z + 1. The 64-bit counters let the + 1 pass
    // the top of the 32-bit range.
    for (std::int64_t cz = z; cz <= std::int64_t{z} + 1; ++cz)
        for (std::int64_t cx = x; cx <= std::int64_t{x} + 1; ++cx) {
            if (!osmCellInside(map, cx, cz)) continue;
            sum += osmTerrainHeight(map, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
            ++count;
        }
    // Cells off the map are left out of the mean instead of counting as 0. The division drops the
    // fraction, so 10, 11, 11, 11 gives 43 / 4 = 10. 512 is returned when none of the four is on
    // the map.
    return count ? sum / count : 512;
}

std::int32_t osmMaxHeightInRect(const GridData& map, std::int32_t x0, std::int32_t z0, std::int32_t dx, std::int32_t dz) {
    // The far side is included: x0 = 3 and dx = 2 cover columns 3, 4 and 5. Added in 64 bits so
    // that a large dx cannot overflow.
    const std::int64_t x1 = std::min<std::int64_t>(map.width - 1, std::int64_t{x0} + dx);
    const std::int64_t z1 = std::min<std::int64_t>(map.height - 1, std::int64_t{z0} + dz);
    // Returned unchanged when the rectangle misses the map.
    std::int32_t best = -32768;
    for (std::int64_t z = std::max(z0, 0); z <= z1; ++z)
        for (std::int64_t x = std::max(x0, 0); x <= x1; ++x)
            best = std::max(best, osmTerrainHeight(map, static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)));
    return best;
}

OsmBounds osmOutlineBounds(const std::vector<OsmPoint>& outline) {
    const double inf = std::numeric_limits<double>::infinity();
    // Starts inside out so that the first point sets all four sides. An empty outline keeps minX
    // above maxX, which marks it as empty.
    OsmBounds box{inf, inf, -inf, -inf};
    for (const OsmPoint& p : outline) {
        box.minX = std::min(box.minX, p.x);
        box.maxX = std::max(box.maxX, p.x);
        box.minZ = std::min(box.minZ, p.z);
        box.maxZ = std::max(box.maxZ, p.z);
    }
    return box;
}

// Cuts the line against the box one axis at a time and keeps the overlap, in multiples of `dir`.
// From (0, 0) along (1, 0) with length 10, a box with x 3 to 6 and z -1 to 1 gives 3 to 6. If
// `from` exceeds `to`, the line misses the box.
OsmSpan osmSegmentSpanInBox(OsmPoint start, OsmPoint dir, double length, const OsmBounds& box) {
    OsmSpan span{0, length};
    const double from[2] = {start.x, start.z}, step[2] = {dir.x, dir.z};
    const double lo[2] = {box.minX, box.minZ}, hi[2] = {box.maxX, box.maxZ};
    for (int axis = 0; axis < 2; ++axis) {
        // Parallel to this axis' sides, so there is nothing to divide by: the start lies between
        // them or the span is empty, which {1, 0} expresses.
        if (step[axis] == 0) {
            if (from[axis] < lo[axis] || from[axis] > hi[axis]) return {1, 0};
            continue;
        }
        double t0 = (lo[axis] - from[axis]) / step[axis], t1 = (hi[axis] - from[axis]) / step[axis];
        // With a negative step the far side is reached first.
        if (t0 > t1) std::swap(t0, t1);
        span.from = std::max(span.from, t0);
        span.to = std::min(span.to, t1);
    }
    return span;
}

double osmSegmentDistance(OsmPoint p, OsmPoint a, OsmPoint b) {
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double length2 = dx * dx + dz * dz;
    // A segment of zero length is treated as the point a.
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.z - a.z) * dz) / length2 : 0.0;
    // Beyond an end, the distance is to that end: p (5, 2) against (0, 0)-(3, 0) gives t = 5/3,
    // cut to 1, and a distance of about 2.83.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.z - (a.z + t * dz));
}

// Counts the edges crossed by a ray towards larger x; an odd number means inside. An empty outline
// skips the loop and gives false.
bool osmInsidePolygon(const std::vector<OsmPoint>& outline, OsmPoint point) {
    bool inside = false;
    // Edges from the previous point p to the current one q, starting with the closing edge.
    for (std::size_t i = 0, prev = outline.size() - 1; i < outline.size(); prev = i++) {
        const OsmPoint& p = outline[prev];
        const OsmPoint& q = outline[i];
        // Edges with both ends on the same side of the ray's height are skipped, level ones
        // included, so p.z - q.z below is not zero. A corner on the ray falls to one side, so the
        // two edges meeting there are counted consistently.
        if ((p.z > point.z) == (q.z > point.z)) continue;
        // For a square from 0 to 4 and the point (1, 2), the sides cross at x = 0 and x = 4; only
        // 4 lies beyond 1, so one flip makes it inside.
        if ((p.x - q.x) * (point.z - q.z) / (p.z - q.z) + q.x > point.x) inside = !inside;
    }
    return inside;
}

} // namespace vesk::engine
