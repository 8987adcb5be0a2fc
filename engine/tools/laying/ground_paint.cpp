// Brush shapes and the ground painter.
#include "engine/tools/laying/ground_paint.h"

#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_file.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::engine {

namespace {

// Process-wide state. In this file only setBrushShape writes it, clamped to 0..3, so the polygon
// kind 4 can't be selected here; polygon shapes are built directly or by sweptFrom.
int currentBrushShape = 0;

constexpr std::uint16_t kPaintFullMask = 0x48;  // pavement bit and the marker that stops "full"
bool finitePoint(const std::pair<double, double>& p) { return std::isfinite(p.first) && std::isfinite(p.second); }

// Clips the segment a + t(b - a), t in [0, 1], to the cell square [cx, cx+1] x [cz, cz+1]
// (Liang-Barsky, boundaries x >= cx, x <= cx+1, z >= cz, z <= cz+1 in that order). False when
// nothing is left; else t0..t1 is the part inside.
bool clipSegmentToCell(double ax, double az, double bx, double bz, double cx, double cz, double& t0, double& t1) {
    // The parameter range starts as the whole segment and each boundary can only shrink it. For
    // (-1, 0.5) to (3, 0.5) and cell (0, 0), dx is 4: the left side raises t0 to 1/4, the right
    // side lowers t1 to 2/4. A segment that only touches a corner still returns true with t0 ==
    // t1, so callers also test t1 - t0 > 1e-9. After a false return t0 and t1 hold partial values.
    const double dx = bx - ax, dz = bz - az;
    const double p[4] = {-dx, dx, -dz, dz};
    const double q[4] = {ax - cx, cx + 1 - ax, az - cz, cz + 1 - az};
    t0 = 0;
    t1 = 1;
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this boundary, so dividing by p would be meaningless: it is
        // either outside for its whole length or not limited by this side. Lying exactly on the
        // side (q of 0) counts as inside, so a segment on a shared border belongs to both cells.
        if (p[k] == 0) {
            if (q[k] < 0) return false;
        } else if (p[k] < 0) {
            // A negative p means the segment enters through this boundary, so it can only raise
            // the start; a positive p below means it leaves and can only lower the end.
            t0 = std::max(t0, q[k] / p[k]);
            if (t0 > t1) return false;
        } else {
            t1 = std::min(t1, q[k] / p[k]);
            if (t1 < t0) return false;
        }
    }
    return true;
}

// A cell column or row from a coordinate, clamped first so that no far or NaN value reaches the
// integer conversion (NaN gives `low`).
int paintCellIndex(double v, int low, int high) {
    // Written as a negated comparison because NaN fails every comparison and must take this exit.
    // With the range 0..9, -3 gives 0, 4.6 gives 4 and 9.7 gives 9.
    if (!(v >= low)) return low;
    if (v >= high) return high;
    return static_cast<int>(std::floor(v));
}

// Row-major index into cellFlags. There is no range check: x and z must already lie on the map,
// which the painters get from paintCellIndex.
std::size_t paintCellAt(const GridData& map, int x, int z) {
    return static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
}

// True only when 0x08 is set and 0x40 is clear; a cell with both bits set does not count as full.
bool fullyPaved(std::uint16_t flags) { return (flags & kPaintFullMask) == 0x08; }
// Clears bits 0x6F, which hold the old variant, the pavement bit and the 0x40 marker, so that
// fullyPaved holds for the result; the other bits survive. Flags 0x0143 with variant 2 become
// 0x010A.
std::uint16_t pavedFlags(std::uint16_t flags, int variant) {
    return static_cast<std::uint16_t>((flags & 0xFF90) | 0x08 | (variant & 7));
}

// Centre of sample i of 12 along a cell side, from 0.5/12 to 11.5/12, so samples never lie on the
// cell's border and neighbouring cells never share one.
float sampleCoord(int i) { return (static_cast<float>(i) + 0.5f) / 12.0f; }

// Rasterizes an edge into the 12 x 12 grid, rows along z and columns along x. Covers are merged
// and compared as samples because two edges can't in general be joined exactly into one.
void samplesOfEdge(const PaintEdge& e, PaintSamples& out) {
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) out[r][c] = paintEdgeCovers(e, sampleCoord(c), sampleCoord(r)) ? 1 : 0;
}

// Relies on samples being exactly 0 or 1. The sum runs from 0 to 144, and 144 is what the painters
// treat as a whole cell.
int coveredCount(const PaintSamples& s) {
    int n = 0;
    for (const auto& row : s)
        for (std::uint8_t v : row) n += v;
    return n;
}

// The lines of an edge as candidates of weight `weight`.
void addEdgeLines(std::vector<PaintLine>& lines, const PaintEdge& e, double weight) {
    addPaintLine(lines, e.a1, e.b1, e.c1, weight);
    if (e.lines == 2) addPaintLine(lines, e.a2, e.b2, e.c2, weight);
}

// The half-plane through p0 with normal n, in the cell (x, z)'s own coordinates.
void addNormalLine(std::vector<PaintLine>& lines, int x, int z, double p0x, double p0z, double nx, double nz,
                   double weight) {
    // The result a*u + b*v + c is the signed distance of (x + u, z + v) from the line when n has
    // unit length, positive on the side n points to. For cell (5, 2), p0 (5.25, 2) and n (1, 0), c
    // is -0.25, so u >= 0.25 is covered. The offset is formed in double and narrowed last, so
    // large map coordinates don't cost precision.
    addPaintLine(lines, static_cast<float>(nx), static_cast<float>(nz),
                 static_cast<float>((x - p0x) * nx + (z - p0z) * nz), weight);
}

// The edges of a set of polygons with the even-odd rule over them. Edges are bucketed by the
// rows of the cell range they span, so a point test reads only the edges of its row: O(edges
// of the row) per test; points off the range's rows test every edge.
class EvenOddArea {
public:
    struct Edge {
        double x0, z0, x1, z1;
    };
    std::vector<Edge> edges;
    // The starting box is inverted, so the first kept point sets all four limits; it stays
    // inverted when no polygon yields an edge, and paintAreaCells checks for that first.
    double minX = 1e300, minZ = 1e300, maxX = -1e300, maxZ = -1e300;

    explicit EvenOddArea(const PaintPolygons& polygons) {
        std::vector<std::pair<double, double>> kept;
        for (const auto& polygon : polygons) {
            kept.clear();
            // Non-finite points are dropped and their neighbours joined directly; a polygon left
            // with fewer than three points encloses nothing and adds no edges.
            for (const auto& p : polygon)
                if (finitePoint(p)) kept.push_back(p);
            if (kept.size() < 3) continue;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                // The point before the first is the last one, which closes the polygon without the
                // caller repeating its first point.
                const auto& a = kept[i == 0 ? kept.size() - 1 : i - 1];
                const auto& b = kept[i];
                edges.push_back({a.first, a.second, b.first, b.second});
                minX = std::min(minX, b.first);
                maxX = std::max(maxX, b.first);
                minZ = std::min(minZ, b.second);
                maxZ = std::max(maxZ, b.second);
            }
        }
    }

    // Where the edge meets the line z = pz (which it spans); the fraction first, so that far
    // corners do not overflow.
    static double crossingX(const Edge& e, double pz) { return e.x0 + (e.x1 - e.x0) * ((pz - e.z0) / (e.z1 - e.z0)); }

    // Must run before crossings, which finds nothing in unbucketed rows; covers works without it
    // but tests every edge. Needs z1 >= z0. Edges beyond the range are clamped into its first or
    // last row, which does no harm because both readers check again that an edge really spans pz.
    void bucketRows(int z0, int z1) {
        rowFirst_ = z0;
        rows_.assign(static_cast<std::size_t>(z1 - z0 + 1), {});
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const Edge& e = edges[i];
            const int a = paintCellIndex(std::min(e.z0, e.z1), z0, z1), b = paintCellIndex(std::max(e.z0, e.z1), z0, z1);
            for (int r = a; r <= b; ++r) rows_[static_cast<std::size_t>(r - z0)].push_back(static_cast<std::uint32_t>(i));
        }
    }

    // Whether a ray in +x from (px, pz) crosses an odd number of edges.
    bool covers(double px, double pz) const {
        bool inside = false;
        const auto test = [&](const Edge& e) {
            // The half-open comparison counts a corner shared by two edges going the same way
            // once, not twice, and skips edges parallel to x, so crossingX never divides by zero.
            if ((e.z0 > pz) != (e.z1 > pz) && px < crossingX(e, pz)) inside = !inside;
        };
        const double row = std::floor(pz);
        if (row >= rowFirst_ && row < rowFirst_ + static_cast<double>(rows_.size())) {
            for (std::uint32_t i : rows_[static_cast<std::size_t>(row - rowFirst_)]) test(edges[i]);
        } else {
            for (const Edge& e : edges) test(e);
        }
        return inside;
    }

    // The sorted x of the edges' crossings with the line z = pz (pz within the bucketed rows).
    void crossings(double pz, std::vector<double>& out) const {
        // Uses the same spanning test as covers, so counting the crossings right of a point gives
        // the same answer. Sorting once per line lets all samples on it be answered by binary
        // search.
        out.clear();
        const double row = std::floor(pz);
        if (!(row >= rowFirst_ && row < rowFirst_ + static_cast<double>(rows_.size()))) return;
        for (std::uint32_t i : rows_[static_cast<std::size_t>(row - rowFirst_)]) {
            const Edge& e = edges[i];
            if ((e.z0 > pz) != (e.z1 > pz)) out.push_back(crossingX(e, pz));
        }
        std::sort(out.begin(), out.end());
    }

private:
    int rowFirst_ = 0;
    std::vector<std::vector<std::uint32_t>> rows_;  // per row of the range: the edges that span it
};

} // namespace

// --- Brush shapes ---------------------------------------------------------------------------

int brushShape() { return currentBrushShape; }

// Out-of-range numbers are clamped rather than refused, so the return value tells the caller which
// shape really applies: 7 gives 3, -1 gives 0.
int setBrushShape(int n) {
    currentBrushShape = std::clamp(n, 0, 3);
    return currentBrushShape;
}

// Corners in order around the shape, without repeating the first. Every kind other than 1, 2 and 4
// becomes a 64-gon whose corners lie on the circle, so its sides run slightly inside the true
// circle that normalizedDistance measures.
std::vector<std::pair<double, double>> BrushShape::outline() const {
    const double r = radius;
    switch (kind) {
    case 1: return {{x - r, z - r}, {x + r, z - r}, {x + r, z + r}, {x - r, z + r}};
    case 2: return {{x, z - r}, {x + r, z}, {x, z + r}, {x - r, z}};
    case 4: return points;
    default: break;
    }
    std::vector<std::pair<double, double>> out;
    out.reserve(64);
    for (int k = 0; k < 64; ++k) {
        const double theta = k * 2 * std::numbers::pi * (1.0 / 64);
        out.emplace_back(x + r * std::cos(theta), z + r * std::sin(theta));
    }
    return out;
}

void BrushShape::bounds(double& minX, double& minZ, double& maxX, double& maxZ) const {
    if (kind != 4) {
        minX = x - radius;
        minZ = z - radius;
        maxX = x + radius;
        maxZ = z + radius;
        return;
    }
    // A polygon without points leaves the box inverted; paintShape then returns because maxX is
    // below 0.
    minX = minZ = 1e30;
    maxX = maxZ = -1e30;
    for (const auto& [px, pz] : points) {
        minX = std::min(minX, px);
        minZ = std::min(minZ, pz);
        maxX = std::max(maxX, px);
        maxZ = std::max(maxZ, pz);
    }
}

// Distance from the centre scaled so that 1 is the shape's border: the larger axis distance for a
// square, their sum for a diamond, the straight distance otherwise. The radius must not be 0. Kind
// 4 would be measured as a circle here, so polygons go through polyContains instead.
double BrushShape::normalizedDistance(double px, double pz) const {
    const double dx = std::abs(px - x), dz = std::abs(pz - z);
    switch (kind) {
    case 1: return std::max(dx, dz) / radius;
    case 2: return (dx + dz) / radius;
    default: return std::sqrt(dx * dx + dz * dz) / radius;
    }
}

// Tests that the point lies on the inner side of every edge, which is valid only for convex
// outlines such as the hulls sweptFrom makes. The sign of the summed area gives the winding, so
// either corner order works, and the 1e-9 slack counts points on the border as inside.
bool BrushShape::polyContains(double px, double pz) const {
    const std::size_t n = points.size();
    if (n < 3) return false;
    double area = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& a = points[k];
        const auto& b = points[(k + 1) % n];
        area += a.first * b.second - a.second * b.first;
    }
    const bool ccw = area >= 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& a = points[k];
        const auto& b = points[(k + 1) % n];
        const double c = (b.first - a.first) * (pz - a.second) - (b.second - a.second) * (px - a.first);
        if (ccw ? c < -1e-9 : c > 1e-9) return false;
    }
    return true;
}

bool BrushShape::polyTouches(int cx, int cz) const {
    const std::size_t n = points.size();
    if (n < 3) return false;
    double minX, minZ, maxX, maxZ;
    bounds(minX, minZ, maxX, maxZ);
    // Cells that merely share a border with the bounding box are rejected here, before the
    // costlier tests.
    if (cx >= maxX || minX >= cx + 1.0 || maxZ <= cz || minZ >= cz + 1.0) return false;
    const double corners[4][2] = {{0.0 + cx, 0.0 + cz}, {cx + 1.0, 0.0 + cz}, {0.0 + cx, cz + 1.0}, {cx + 1.0, cz + 1.0}};
    for (const auto& c : corners)
        if (polyContains(c[0], c[1])) return true;
    for (const auto& [px, pz] : points)
        if (cx < px && px < cx + 1.0 && cz < pz && pz < cz + 1.0) return true;
    // Needed for a narrow polygon that passes right through the cell: no cell corner lies in it
    // and none of its own corners lies in the cell, yet an edge crosses it.
    for (std::size_t k = 0; k < n; ++k) {
        const auto& a = points[k];
        const auto& b = points[(k + 1) % n];
        double t0, t1;
        if (clipSegmentToCell(a.first, a.second, b.first, b.second, cx, cz, t0, t1) && t1 - t0 > 1e-9) return true;
    }
    return false;
}

// Area covered while the brush moves from (fromX, fromZ) to its present centre, so a fast drag
// leaves no gaps between two positions. It is the convex hull of the outlines at both ends,
// returned as a polygon of kind 4; the brush itself is unchanged.
BrushShape BrushShape::sweptFrom(double fromX, double fromZ) const {
    std::vector<std::pair<double, double>> pts = outline();
    BrushShape from = *this;
    from.x = fromX;
    from.z = fromZ;
    if (kind == 4) {  // a polygon moves with its centre
        for (auto& [px, pz] : from.points) {
            px += fromX - x;
            pz += fromZ - z;
        }
    }
    const std::vector<std::pair<double, double>> second = from.outline();
    pts.insert(pts.end(), second.begin(), second.end());
    // The hull walk needs the points ordered by x, then z; duplicates, as when the brush has not
    // moved, are removed so that a single point can be told apart below.
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());

    const auto cross = [](const std::pair<double, double>& a, const std::pair<double, double>& b,
                          const std::pair<double, double>& p) {
        return (b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first);
    };
    std::vector<std::pair<double, double>> hull;
    if (pts.size() <= 1) {
        hull = pts;
    } else {
        for (const auto& p : pts) {
            while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 1e-12) hull.pop_back();
            hull.push_back(p);
        }
        // The way back may not remove corners of the first chain, so popping stops at this size.
        // The walk ends on the starting point again, hence the last pop_back. Points nearly in
        // line with their neighbours are dropped in both passes.
        const std::size_t lower = hull.size() + 1;
        for (std::size_t i = pts.size() - 1; i-- > 0;) {
            while (hull.size() >= lower && cross(hull[hull.size() - 2], hull.back(), pts[i]) <= 1e-12) hull.pop_back();
            hull.push_back(pts[i]);
        }
        hull.pop_back();
    }
    BrushShape out;
    out.kind = 4;
    out.points = std::move(hull);
    // The midpoint lies between both brush centres, and paintShape uses it to turn edge normals
    // inward. A brush of radius 2 moved from (0, 0) to (6, 0) gets centre (3, 0) and radius 3 + 2
    // = 5.
    out.x = (x + fromX) / 2;
    out.z = (z + fromZ) / 2;
    out.radius = std::sqrt((x - fromX) * (x - fromX) + (z - fromZ) * (z - fromZ)) * 0.5 + radius;
    return out;
}

// --- Fitting --------------------------------------------------------------------------------

void addPaintLine(std::vector<PaintLine>& lines, float a, float b, float c, double weight) {
    // Lines that agree in all three coefficients within 0.001 are merged by adding weights, so a
    // straight side split into pieces of 0.4 and 0.7 ranks as one line of 1.1 and takes one
    // candidate place. The same line with its normal reversed covers the other side and stays
    // separate.
    for (PaintLine& l : lines)
        if (std::abs(l.a - a) < 0.001f && std::abs(l.b - b) < 0.001f && std::abs(l.c - c) < 0.001f) {
            l.weight += weight;
            return;
        }
    lines.push_back({a, b, c, weight});
}

// A point on a line counts as covered. With two lines, combine 0 keeps the overlap of both
// half-planes (a convex corner) and any other value their union (a notched corner).
bool paintEdgeCovers(const PaintEdge& e, float u, float v) {
    const bool first = e.a1 * u + e.b1 * v + e.c1 >= 0;
    if (e.lines != 2) return first;
    const bool second = e.a2 * u + e.b2 * v + e.c2 >= 0;
    return e.combine == 0 ? first && second : first || second;
}

int countEdgeAgreement(const PaintSamples& samples, const PaintEdge& edge) {
    int n = 0;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) n += paintEdgeCovers(edge, sampleCoord(c), sampleCoord(r)) == (samples[r][c] != 0);
    return n;
}

// Tries every single line, then every pair as overlap and as union, and keeps the edge that agrees
// with the most samples. Without candidates it returns a default PaintEdge. The caller sets `kind`
// on the result.
PaintEdge fitPaintEdge(const PaintSamples& samples, std::vector<PaintLine> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PaintLine& a, const PaintLine& b) { return a.weight > b.weight; });
    // Bounds the work: six lines give at most 6 single edges and 15 pairs x 2 combinations, 36
    // trials of 144 samples. The stable sort above keeps insertion order among equal weights, so
    // equal input gives an equal fit.
    if (candidates.size() > 6) candidates.resize(6);
    PaintEdge best;
    int bestScore = -1;
    const auto consider = [&](const PaintEdge& e) {
        const int score = countEdgeAgreement(samples, e);
        // Strictly greater, so on a tie the earlier trial stays: a single line beats a pair that
        // does no better, and a heavier line beats a lighter one.
        if (score > bestScore) {
            bestScore = score;
            best = e;
        }
    };
    for (const PaintLine& l : candidates) {
        PaintEdge e;
        e.a1 = l.a;
        e.b1 = l.b;
        e.c1 = l.c;
        consider(e);
    }
    for (std::size_t i = 0; i < candidates.size() && bestScore < 144; ++i)
        for (std::size_t j = i + 1; j < candidates.size(); ++j)
            for (std::uint8_t combine : {0, 1}) {
                PaintEdge e;
                e.lines = 2;
                e.combine = combine;
                e.a1 = candidates[i].a;
                e.b1 = candidates[i].b;
                e.c1 = candidates[i].c;
                e.a2 = candidates[j].a;
                e.b2 = candidates[j].b;
                e.c2 = candidates[j].c;
                consider(e);
            }
    return best;
}

// --- Painting areas -------------------------------------------------------------------------

std::vector<CellCover> paintAreaCells(int width, int height, const PaintPolygons& polygons) {
    // Works out the cover without touching the map. Edges are first assigned to the cells they
    // cross; cells no edge crosses are wholly in or out and need one test, the others are sampled
    // and fitted. Cells come out row by row, at most once each.
    std::vector<CellCover> out;
    EvenOddArea area(polygons);
    if (area.edges.empty() || width <= 0 || height <= 0) return out;
    if (area.maxX < 0 || area.maxZ < 0 || area.minX >= width || area.minZ >= height) return out;
    const int x0 = paintCellIndex(area.minX, 0, width - 1), x1 = paintCellIndex(area.maxX, 0, width - 1);
    const int z0 = paintCellIndex(area.minZ, 0, height - 1), z1 = paintCellIndex(area.maxZ, 0, height - 1);
    area.bucketRows(z0, z1);

    // The edges under each boundary cell of the range, with the clipped parameter range.
    struct Touch {
        std::uint32_t edge;
        double t0, t1;
    };
    const int cols = x1 - x0 + 1;
    std::vector<std::vector<Touch>> touches(static_cast<std::size_t>(cols) * static_cast<std::size_t>(z1 - z0 + 1));
    // Tries each edge against every cell of its own bounding box and lets the clip decide.
    // Clamping puts an edge beyond the map into border cells at first, where the clip then rejects
    // it.
    for (std::size_t i = 0; i < area.edges.size(); ++i) {
        const auto& e = area.edges[i];
        const int ex0 = paintCellIndex(std::min(e.x0, e.x1), x0, x1), ex1 = paintCellIndex(std::max(e.x0, e.x1), x0, x1);
        const int ez0 = paintCellIndex(std::min(e.z0, e.z1), z0, z1), ez1 = paintCellIndex(std::max(e.z0, e.z1), z0, z1);
        for (int z = ez0; z <= ez1; ++z)
            for (int x = ex0; x <= ex1; ++x) {
                double t0, t1;
                if (clipSegmentToCell(e.x0, e.z0, e.x1, e.z1, x, z, t0, t1) && t1 - t0 > 1e-9)
                    touches[static_cast<std::size_t>(z - z0) * cols + static_cast<std::size_t>(x - x0)].push_back(
                        {static_cast<std::uint32_t>(i), t0, t1});
            }
    }

    std::vector<double> centreLine;
    std::array<std::vector<double>, 12> sampleLines;
    for (int z = z0; z <= z1; ++z) {
        // Cells without an edge are decided by their centre alone, so one line per row serves them
        // all; the twelve sample lines are computed only for rows that have a boundary cell.
        area.crossings(z + 0.5, centreLine);
        bool rowHasBoundary = false;
        for (int x = x0; x <= x1 && !rowHasBoundary; ++x)
            rowHasBoundary = !touches[static_cast<std::size_t>(z - z0) * cols + static_cast<std::size_t>(x - x0)].empty();
        if (rowHasBoundary)
            for (int r = 0; r < 12; ++r) area.crossings(z + double{sampleCoord(r)}, sampleLines[static_cast<std::size_t>(r)]);
        // Covered when an odd number of crossings lie right of px (a ray in +x).
        const auto coveredOn = [](const std::vector<double>& line, double px) {
            // upper_bound skips crossings at or left of px, matching the strict comparison in
            // covers. With crossings 2 and 5, px 3 has one to its right and is covered, px 1 has
            // two and is not.
            const auto right = line.end() - std::upper_bound(line.begin(), line.end(), px);
            return (right & 1) != 0;
        };
        for (int x = x0; x <= x1; ++x) {
            const std::vector<Touch>& listed = touches[static_cast<std::size_t>(z - z0) * cols + static_cast<std::size_t>(x - x0)];
            if (listed.empty()) {
                if (coveredOn(centreLine, x + 0.5)) out.push_back({x, z, 1, PaintEdge{}});
                continue;
            }
            PaintSamples samples{};
            for (int r = 0; r < 12; ++r)
                for (int c = 0; c < 12; ++c)
                    samples[r][c] = coveredOn(sampleLines[static_cast<std::size_t>(r)], x + double{sampleCoord(c)}) ? 1 : 0;
            std::vector<PaintLine> candidates;
            for (const Touch& t : listed) {
                const auto& e = area.edges[t.edge];
                const double dx = e.x1 - e.x0, dz = e.z1 - e.z0;
                const double len = std::sqrt(dx * dx + dz * dz);
                if (!(len >= 1e-9)) continue;
                double nx = -dz / len, nz = dx / len;
                const double mid = (t.t0 + t.t1) / 2;
                // Winding can't tell which side is filled when polygons overlap or form holes, so
                // a point 1e-4 off the middle of the clipped part is tested and the normal turned
                // to the covered side.
                if (!area.covers(e.x0 + dx * mid + nx * 1e-4, e.z0 + dz * mid + nz * 1e-4)) {
                    nx = -nx;
                    nz = -nz;
                }
                // The weight is the edge's length inside this cell, so the longest boundaries
                // survive the cut to six candidates.
                addNormalLine(candidates, x, z, e.x0, e.z0, nx, nz, (t.t1 - t.t0) * len);
            }
            if (!candidates.empty()) out.push_back({x, z, 0, fitPaintEdge(samples, std::move(candidates))});
        }
    }
    return out;
}

// Paints the polygons in one variant and returns their covers, including those of water cells,
// which stay unpainted. The min and max outputs bound the cells processed; when there are none
// they stay inverted, with minimum 0x40000000 and maximum -1. If cellFlags doesn't match the map
// size, nothing is painted but the covers are still returned.
std::vector<CellCover> paintArea(GridData& map, const PaintPolygons& polygons, int variant, int& minX, int& minZ,
                                 int& maxX, int& maxZ) {
    const int k = variant & 7;
    minX = minZ = 0x40000000;
    maxX = maxZ = -1;
    std::vector<CellCover> cells = paintAreaCells(map.width, map.height, polygons);
    if (map.cellFlags.size() != map.cells()) return cells;
    for (CellCover& cell : cells) {
        std::uint16_t& flags = map.cellFlags[paintCellAt(map, cell.x, cell.z)];
        if (flags & kCellWater) continue;
        const std::uint32_t key = paintEdgeKey(cell.x, cell.z);
        const auto existing = map.paintEdges.find(key);
        // The whole cell already has this paint, so a partial edge would add nothing; the cell
        // still counts towards the returned bounds.
        const bool already = fullyPaved(flags) && (flags & 7) == k;
        bool full = cell.full != 0;
        PaintEdge fitted = cell.edge;
        if (!already && !full && existing != map.paintEdges.end()) {
            const PaintEdge old = existing->second;
            PaintSamples fresh, samples;
            samplesOfEdge(fitted, fresh);
            samples = fresh;
            // A cell stores a single edge, so new and old cover of the same variant must be merged
            // into one. Two opposite halves of 72 samples each reach 144 and turn the cell full;
            // otherwise an edge is fitted again from the lines of both.
            if (old.kind == k) {
                PaintSamples before;
                samplesOfEdge(old, before);
                for (int r = 0; r < 12; ++r)
                    for (int c = 0; c < 12; ++c) samples[r][c] |= before[r][c];
                if (coveredCount(samples) == 144) {
                    full = true;
                } else {
                    std::vector<PaintLine> lines;
                    addEdgeLines(lines, fitted, 1);
                    addEdgeLines(lines, old, 1);
                    fitted = fitPaintEdge(samples, std::move(lines));
                }
            } else if (!fullyPaved(flags)) {
                // Keep the old variant under the new edge when it held most of what stays unpainted.
                PaintSamples before;
                samplesOfEdge(old, before);
                // Counts samples the old edge covered and the new one doesn't. With 72 samples
                // newly painted, 72 remain; if the old edge held 40 of them, 80 >= 72 and the old
                // variant becomes the cell's full base under the new edge.
                int lost = 0;
                for (int r = 0; r < 12; ++r)
                    for (int c = 0; c < 12; ++c) lost += before[r][c] && !fresh[r][c];
                if (2 * lost >= 144 - coveredCount(fresh))
                    flags = static_cast<std::uint16_t>((flags & 0xDF90) | 0x08 | (old.kind & 7));
            }
        }
        if (full) {
            // A full cell is described by its flags alone, so its edge entry is removed.
            map.paintEdges.erase(key);
            flags = pavedFlags(flags, k);
        } else if (!already) {
            fitted.kind = static_cast<std::uint8_t>(k);
            map.paintEdges[key] = fitted;
        }
        minX = std::min(minX, cell.x);
        minZ = std::min(minZ, cell.z);
        maxX = std::max(maxX, cell.x);
        maxZ = std::max(maxZ, cell.z);
    }
    return cells;
}

// Modes 1 to 8 paint variants 0 to 7 and mode 9 erases. An unknown mode, a radius not above 0, a
// non-finite number or a map without matching flags leaves everything unchanged.
void paintShape(GridData& map, int mode, const BrushShape& given) {
    if (mode < 1 || mode > 9 || !(given.radius > 0)) return;
    if (!std::isfinite(given.x) || !std::isfinite(given.z) || !std::isfinite(given.radius)) return;
    if (!std::all_of(given.points.begin(), given.points.end(), finitePoint)) return;
    if (map.cellFlags.size() != map.cells() || map.width <= 0 || map.height <= 0) return;
    BrushShape shape = given;
    if (shape.kind == 3) shape.kind = 0;
    const bool erase = mode == 9;
    // While erasing this is 8, not a variant; k0 is replaced by the cell's own variant before
    // anything is stored.
    const int k = mode - 1;
    const bool polygon = shape.kind == 4;
    const bool round = shape.kind == 0;

    double minX, minZ, maxX, maxZ;
    shape.bounds(minX, minZ, maxX, maxZ);
    if (maxX < 0 || maxZ < 0 || minX >= map.width || minZ >= map.height) return;
    const int x0 = paintCellIndex(minX, 0, map.width - 1), x1 = paintCellIndex(maxX, 0, map.width - 1);
    const int z0 = paintCellIndex(minZ, 0, map.height - 1), z1 = paintCellIndex(maxZ, 0, map.height - 1);

    // The outline's edges with their inward unit normals.
    struct OutlineEdge {
        double x0, z0, x1, z1, nx, nz;
    };
    std::vector<OutlineEdge> outlineEdges;
    if (!round) {
        const std::vector<std::pair<double, double>> corners = shape.outline();
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            const double dx = b.first - a.first, dz = b.second - a.second;
            const double len = std::sqrt(dx * dx + dz * dz);
            if (!(len >= 1e-9)) continue;
            double nx = -dz / len, nz = dx / len;
            // The normal is turned towards the shape's centre, which therefore must lie inside the
            // outline.
            if (nx * (shape.x - a.first) + nz * (shape.z - a.second) < 0) {
                nx = -nx;
                nz = -nz;
            }
            outlineEdges.push_back({a.first, a.second, b.first, b.second, nx, nz});
        }
    }
    const auto inShape = [&](double px, double pz) {
        return polygon ? shape.polyContains(px, pz) : shape.normalizedDistance(px, pz) <= 1;
    };

    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            if (polygon) {
                if (!shape.polyTouches(x, z)) continue;
            } else {
                // The cell point nearest the centre decides. A circle at (2.5, 2.5) with radius
                // 1.5 has bounds reaching column 4, but that column's nearest point is at distance
                // exactly 1, so the strict test skips it.
                const double nearX = std::clamp(shape.x, double(x), x + 1.0), nearZ = std::clamp(shape.z, double(z), z + 1.0);
                if (!(shape.normalizedDistance(nearX, nearZ) < 1)) continue;
            }
            std::uint16_t& flags = map.cellFlags[paintCellAt(map, x, z)];
            const std::uint32_t key = paintEdgeKey(x, z);
            // For a convex shape four inside corners mean the whole cell is inside, so no sampling
            // is needed. Erasing clears only the pavement bit and the variant.
            if (inShape(x, z) && inShape(x + 1, z) && inShape(x, z + 1) && inShape(x + 1, z + 1)) {
                map.paintEdges.erase(key);
                flags = erase ? static_cast<std::uint16_t>(flags & 0xFFF0) : pavedFlags(flags, k);
                continue;
            }
            const auto found = map.paintEdges.find(key);
            const PaintEdge* old = found == map.paintEdges.end() ? nullptr : &found->second;
            // The cover this stroke starts from: all 144 samples or the edge when erasing, an edge
            // of the same variant when painting. Cells with nothing to erase are left alone.
            PaintSamples before{};
            int k0 = k;
            if (erase) {
                if (fullyPaved(flags)) {
                    for (auto& row : before) row.fill(1);
                    k0 = flags & 7;
                } else if (old) {
                    samplesOfEdge(*old, before);
                    k0 = old->kind;
                } else {
                    continue;
                }
            } else {
                if (fullyPaved(flags) && (flags & 7) == k) continue;
                if (old && old->kind == k) samplesOfEdge(*old, before);
            }
            PaintSamples samples{};
            for (int r = 0; r < 12; ++r)
                for (int c = 0; c < 12; ++c) {
                    const bool in = inShape(x + double{sampleCoord(c)}, z + double{sampleCoord(r)});
                    samples[r][c] = erase ? (before[r][c] && !in) : (before[r][c] || in);
                }
            const int s = coveredCount(samples);

            std::vector<PaintLine> candidates;
            // Weight 5 ranks the old lines above a newly clipped side, which gets at most 2 +
            // 1.42, so repeated strokes keep the existing border.
            if (old && old->kind == k0) addEdgeLines(candidates, *old, 5);
            if (!round) {
                for (const OutlineEdge& e : outlineEdges) {
                    // Erasing keeps what lies outside the shape, so the normals are reversed.
                    const double nx = erase ? -e.nx : e.nx, nz = erase ? -e.nz : e.nz;
                    double t0, t1, weight;
                    const double len = std::hypot(e.x1 - e.x0, e.z1 - e.z0);
                    if (clipSegmentToCell(e.x0, e.z0, e.x1, e.z1, x, z, t0, t1) && t1 - t0 > 1e-9)
                        weight = (t1 - t0) * len + 2;
                    else
                        weight = 0.9 - std::min(0.5, 0.01 * std::abs(nx * (x + 0.5 - e.x0) + nz * (z + 0.5 - e.z0)));
                    addNormalLine(candidates, x, z, e.x0, e.z0, nx, nz, weight);
                }
            } else {
                const double theta = std::atan2(z + 0.5 - shape.z, x + 0.5 - shape.x);
                // Steps about 0.6 cells along the arc, capped at 0.6 radians for radii below 1;
                // radius 3 gives 0.2. The overlap of two such tangents follows the curve better
                // than one line.
                const double delta = std::min(0.6, 0.6 / shape.radius);
                const std::pair<double, double> tangents[3] = {{theta - delta, 0.8}, {theta + delta, 0.8}, {theta, 0.9}};
                for (const auto& [phi, weight] : tangents) {
                    const double cx = std::cos(phi), cz = std::sin(phi);
                    const double sign = erase ? 1 : -1;
                    addNormalLine(candidates, x, z, shape.x + shape.radius * cx, shape.z + shape.radius * cz, sign * cx,
                                  sign * cz, weight);
                }
            }

            // The remainder is stored as an edge, so the full base must go. This has to follow the
            // reads of the flags above, which supplied the starting cover and k0.
            if (erase && fullyPaved(flags)) flags &= 0xFFF0;
            if (!erase && old && old->kind != k && !fullyPaved(flags) && s >= 1 && s <= 143) {
                PaintSamples oldCover;
                samplesOfEdge(*old, oldCover);
                int kept = 0;
                for (int r = 0; r < 12; ++r)
                    for (int c = 0; c < 12; ++c) kept += !samples[r][c] && oldCover[r][c];
                // Same majority rule as in paintArea: with s = 60, 84 samples stay unpainted, and
                // an old edge holding 42 of them is enough to become the base.
                if (2 * kept >= 144 - s) flags = pavedFlags(flags, old->kind);
            }
            // An erase that hits no sample of a paved cell also arrives here and gives back the
            // base just cleared. `old` points into paintEdges, so it must not be read once the
            // entry is erased or overwritten.
            if (s == 144) {
                map.paintEdges.erase(key);
                flags = pavedFlags(flags, k0);
            } else if (s > 0) {
                PaintEdge fitted = fitPaintEdge(samples, std::move(candidates));
                fitted.kind = static_cast<std::uint8_t>(k0);
                map.paintEdges[key] = fitted;
            } else {
                map.paintEdges.erase(key);
            }
        }
}

} // namespace vesk::engine
