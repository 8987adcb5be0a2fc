// Water cells of the import (ponds and ornamental basins, water areas, rivers, the sea, dry paved
// areas), the signed shore field over the grid corners and the ground heights in grid units.
#include "engine/realmap/import_finish.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/geometry.h"
#include "engine/tools/laying/ground_paint.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

namespace {

// Turns the outlines gathered by the import into three grids: water flags per cell, a signed shore
// distance per cell corner (negative under water) and integer ground heights. osmFillWaterCells
// must go first: its five steps write data.waterCells and append the plain ponds to
// lists.waterEdges, and osmShoreField reads both again to place and sign its distances.
// osmGroundHeights then takes its zero level from the cells left dry. The bins serve the shore
// field alone: each segment is filed under every 8 x 8 block it can matter to, so a corner looks
// into one bin only.
constexpr double kShoreClip = 4.0;  // cells: the field holds at most this distance

// Row by row, x fastest. The factors are widened before the product, so a large grid can't
// overflow 32 bits. There is no range check: callers clamp or test x and z first.
std::size_t waterCellIndex(const ImportData& d, std::int32_t x, std::int32_t z) {
    return static_cast<std::size_t>(z) * static_cast<std::size_t>(d.width) + static_cast<std::size_t>(x);
}

// Heights count only when there is exactly one per cell. With any other size the pond and sea
// steps go on without them, and osmGroundHeights does nothing.
bool heightsFitGrid(const ImportData& d, const std::vector<double>& heights) {
    return d.width > 0 && d.length > 0 &&
           heights.size() == static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.length);
}

// A coordinate truncated toward zero and clamped into 0 .. size - 1.
std::int32_t clampedCellOf(double v, std::int32_t size) {
    // With a size of 16, -0.5 gives 0 and 15.7 gives 15. The size must be at least 1, or the
    // clamp's bounds would cross. A NaN passes through the clamp and is caught below, before the
    // cast.
    const double t = std::clamp(std::trunc(v), 0.0, size - 1.0);
    return std::isnan(t) ? 0 : static_cast<std::int32_t>(t);
}

// The grid cell holding a point, or false outside the grid.
bool cellHolding(const ImportData& d, double x, double z, std::int32_t& cx, std::int32_t& cz) {
    // floor, not truncation: -0.3 becomes -1 and is refused, where truncation would put it in cell
    // 0. The negated test also refuses NaN.
    const double fx = std::floor(x), fz = std::floor(z);
    if (!(fx >= 0 && fx < d.width && fz >= 0 && fz < d.length)) return false;
    cx = static_cast<std::int32_t>(fx);
    cz = static_cast<std::int32_t>(fz);
    return true;
}

// Step 1: ponds high above the water level become paved basins with a fountain; the rest is water.
void settlePonds(ImportData& d, OsmWorkingLists& lists, const std::vector<double>& heights, bool haveHeights) {
    // The water level is the height that about 2% of the cells lie below: with 10000 cells, rank
    // 200. A few stray low values therefore don't set it. Without heights every pond stays water.
    const double level = haveHeights ? osmValueAtRank(heights, heights.size() / 50) : 0.0;
    std::int32_t basins = 0;
    std::vector<double> under;
    for (const OsmSmallPond& pond : lists.smallPonds) {
        double pondHeight = level;
        if (haveHeights && !pond.outline.empty()) {
            under.clear();
            for (const OsmPoint& p : pond.outline)
                under.push_back(heights[waterCellIndex(d, clampedCellOf(p.x, d.width), clampedCellOf(p.z, d.length))]);
            // The median of the heights under the outline's points, the upper one for an even
            // count: of 4 points, the third smallest. One point on a bank or a wall doesn't
            // decide.
            pondHeight = osmValueAtRank(under, under.size() / 2);
        }
        // With a level of 10, a pond at 12 stays water and one at 12.1 becomes a basin. A pond
        // without an outline keeps the level as its height and can't get here, so the division by
        // the outline's size below is never by zero.
        if (haveHeights && pondHeight > level + 2) {
            OsmPavedArea basin;
            basin.rings.push_back(pond.outline);
            // This kind lacks the 0x100 bit, so dryPavedAreas later clears the cells the basin
            // covers wholly, even if a river or the sea has reached them.
            basin.kind = 2;
            d.pavedAreas.push_back(std::move(basin));
            d.pavedAreaLabels.push_back("basin");
            double cx = 0, cz = 0;
            // The mean of the outline's points, not the centre of its area; for a hollow outline
            // it can fall outside.
            for (const OsmPoint& p : pond.outline) cx += p.x, cz += p.z;
            cx /= static_cast<double>(pond.outline.size());
            cz /= static_cast<double>(pond.outline.size());
            // The fountain needs a margin of one cell to the grid's edge. A basin nearer to it is
            // still paved, only without a fountain.
            if (cx >= 1 && cx < d.width - 1 && cz >= 1 && cz < d.length - 1) {
                OsmFurniturePoint fountain;
                fountain.x = cx;
                fountain.z = cz;
                d.furniturePoints.push_back(fountain);
            }
            ++basins;
        } else {
            // Joined to the other water edges, the pond is filled in step 2 and gets its shore in
            // osmShoreField like any larger area.
            lists.waterEdges.insert(lists.waterEdges.end(), pond.edges.begin(), pond.edges.end());
        }
    }
    if (!lists.smallPonds.empty())
        logWrite(LogLevel::Info, formatString("osm: %zu small ponds, %d of them high over the water level: ornamental basins",
                                              lists.smallPonds.size(), basins));
}

// Step 2: every water outline filled together by the even-odd rule at the cell centres.
void fillWaterAreas(ImportData& d, const std::vector<OsmSegment>& edges) {
    osmScanRows(edges, 0, d.length - 1, 0.5, [&](std::int32_t z, const std::vector<double>& crossings) {
        // Crossings pair up as entry and exit: 2, 4, 6, 10 fills 2 to 4 and 6 to 10 and leaves an
        // island between. A last crossing without a partner is ignored.
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            std::int32_t lo, hi;
            if (!osmCellsBetween(crossings[k], crossings[k + 1], d.width, lo, hi)) continue;
            std::fill_n(d.waterCells.begin() + static_cast<std::ptrdiff_t>(waterCellIndex(d, lo, z)), hi - lo + 1, 1);
        }
    });
}

// The cells lo..hi along one axis that a range [a, b] of coordinates reaches, clamped to the grid.
bool waterCellRange(double a, double b, std::int32_t size, std::int32_t& lo, std::int32_t& hi) {
    // For a size of 16, -1.5 to 3.2 gives cells 0 to 3. A range wholly outside, such as -5 to -2,
    // gives 0 and -2 and fails the test below, as does a NaN; lo and hi are then left unset.
    const double l = std::max(std::floor(a), 0.0), h = std::min(std::floor(b), size - 1.0);
    if (!(l <= h)) return false;
    lo = static_cast<std::int32_t>(l);
    hi = static_cast<std::int32_t>(h);
    return true;
}

// Never under half a cell, so that a thin stream still marks cells. Painting and the shore field
// both use this value and must agree on it, or the shore would part from the painted cells.
double riverHalfWidth(const OsmRiver& river) { return std::max(river.widthCells / 2, 0.5); }

// Step 3: the cells whose centres lie within half the river's width of its line.
void paintRivers(ImportData& d, const std::vector<OsmRiver>& rivers) {
    for (const OsmRiver& river : rivers) {
        if (river.line.size() < 2) continue;
        const double r = riverHalfWidth(river);
        // Each segment is painted by itself with round ends, so neighbouring segments overlap at a
        // bend and leave no notch. The box only limits which cells are measured.
        for (std::size_t i = 0; i + 1 < river.line.size(); ++i) {
            const OsmPoint a = river.line[i], b = river.line[i + 1];
            std::int32_t x0, x1, z0, z1;
            if (!waterCellRange(std::min(a.x, b.x) - r, std::max(a.x, b.x) + r, d.width, x0, x1) ||
                !waterCellRange(std::min(a.z, b.z) - r, std::max(a.z, b.z) + r, d.length, z0, z1))
                continue;
            for (std::int32_t z = z0; z <= z1; ++z)
                for (std::int32_t x = x0; x <= x1; ++x)
                    if (osmSegmentDistance({x + 0.5, z + 0.5}, a, b) <= r) d.waterCells[waterCellIndex(d, x, z)] = 1;
        }
    }
}

// Marks the barrier cells of one coast segment: its start cell, then a cell per step whenever the
// step lands in another cell, with the side cell first on a diagonal move so the line stays
// 4-connected.
void markCoastSegment(const ImportData& d, std::vector<std::uint8_t>& barrier, const OsmSegment& s) {
    // Takes floored coordinates and ignores those outside, so a coast may leave the grid and
    // return. The range is tested before the casts, which keeps huge values out of them.
    const auto mark = [&](double fx, double fz) {
        if (fx >= 0 && fx < d.width && fz >= 0 && fz < d.length)
            barrier[waterCellIndex(d, static_cast<std::int32_t>(fx), static_cast<std::int32_t>(fz))] = 1;
    };
    OsmPoint a = s.a, b = s.b;
    // At least two steps per cell on the longer axis, so one step crosses at most one cell border
    // each way and no cell is jumped. From (0.5, 0.5) to (3.5, 0.5) this gives 7 steps over 4
    // cells.
    double steps = std::ceil(2 * std::max(std::abs(b.x - a.x), std::abs(b.z - a.z))) + 1;
    // A segment far longer than the grid (a coastline way running off the area, or a broken
    // answer) is cut to the part near the grid first, so the walk stays bounded by the grid's size.
    const double bound = 8.0 * (static_cast<double>(d.width) + d.length) + 64;
    // For a 16 x 16 grid the bound is 320 steps. Written negated, the test also sends a NaN length
    // into this branch, where it is dropped.
    if (!(steps <= bound)) {
        const double len = std::hypot(b.x - a.x, b.z - a.z);
        if (!(len > 0 && len < 1e300)) return;  // not finite
        const OsmPoint dir{(b.x - a.x) / len, (b.z - a.z) / len};
        // The box reaches two cells beyond the grid, so the cut ends lie outside it and the
        // barrier still runs right up to the edge.
        const OsmSpan span = osmSegmentSpanInBox(s.a, dir, len, {-2.0, -2.0, d.width + 2.0, d.length + 2.0});
        if (!(span.from <= span.to)) return;
        a = {s.a.x + dir.x * span.from, s.a.z + dir.z * span.from};
        b = {s.a.x + dir.x * span.to, s.a.z + dir.z * span.to};
        steps = std::ceil(2 * std::max(std::abs(b.x - a.x), std::abs(b.z - a.z))) + 1;
        if (!(steps <= bound)) return;
    }
    double px = std::floor(a.x), pz = std::floor(a.z);
    mark(px, pz);
    const auto n = static_cast<std::int64_t>(steps);
    for (std::int64_t k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(n);
        const double cx = std::floor(a.x + (b.x - a.x) * t), cz = std::floor(a.z + (b.z - a.z) * t);
        if (cx == px && cz == pz) continue;
        // Going from cell (2, 2) to (3, 3) marks (3, 2) as well, so consecutive barrier cells
        // share a side.
        if (cx != px && cz != pz) mark(cx, pz);
        mark(cx, cz);
        px = cx;
        pz = cz;
    }
}

// Step 4: the sea, flooded from seeds on the water side of the coastline (land on its left).
void floodSea(ImportData& d, const std::vector<OsmSegment>& coast, const std::vector<double>& heights, bool haveHeights) {
    const std::size_t cells = d.waterCells.size();
    // Without a coastline only the heights can tell the sea: cells below -10 count, a cell at
    // exactly -10 doesn't. Without heights no sea is marked.
    if (coast.empty()) {
        if (!haveHeights) return;
        for (std::size_t i = 0; i < cells; ++i)
            if (heights[i] < -10) d.waterCells[i] = 1;
        return;
    }
    // The flood has its own barrier and sea grids, so rivers and ponds already in waterCells don't
    // stop it. All segments are marked before the first seed is tested, as a seed may fall on the
    // barrier of another segment.
    std::vector<std::uint8_t> barrier(cells, 0);
    for (const OsmSegment& s : coast) markCoastSegment(d, barrier, s);

    std::vector<std::uint8_t> sea(cells, 0);
    // An explicit stack instead of recursion, whose depth could reach the number of cells.
    std::vector<std::size_t> work;  // last in, first out
    for (const OsmSegment& s : coast) {
        const double dx = s.b.x - s.a.x, dz = s.b.z - s.a.z;
        const double len = std::hypot(dx, dz);
        // A segment without length has no direction; dividing by it would give useless normals.
        if (!(len >= 1e-9)) continue;
        // The unit normal toward the water: a segment running toward +x gets (0, 1), so its seeds
        // lie toward +z. Reversing a segment would flood the land.
        const double nx = -dz / len, nz = dx / len;
        // Three seeds per segment, 1.2 cells off the line to clear its own barrier. A segment from
        // (0, 5.5) to (10, 5.5) blocks row 5 and seeds row 6 at x = 2.5, 5 and 7.5. One seed that
        // lands is enough for a connected sea.
        for (const double t : {0.25, 0.5, 0.75}) {
            std::int32_t x, z;
            if (!cellHolding(d, s.a.x + t * dx + 1.2 * nx, s.a.z + t * dz + 1.2 * nz, x, z)) continue;
            if (!barrier[waterCellIndex(d, x, z)]) work.push_back(waterCellIndex(d, x, z));
        }
    }
    const auto w = static_cast<std::size_t>(d.width);
    std::size_t count = 0;
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        // A cell may be pushed by several neighbours before it is taken, so it is tested again
        // here; otherwise it would be counted twice.
        if (sea[i]) continue;
        sea[i] = 1;
        ++count;
        // The column is needed because i - 1 and i + 1 would otherwise run from one row's end into
        // the next row.
        const std::size_t x = i % w;
        if (x > 0 && !barrier[i - 1] && !sea[i - 1]) work.push_back(i - 1);
        if (x + 1 < w && !barrier[i + 1] && !sea[i + 1]) work.push_back(i + 1);
        if (i >= w && !barrier[i - w] && !sea[i - w]) work.push_back(i - w);
        if (i + w < cells && !barrier[i + w] && !sea[i + w]) work.push_back(i + w);
    }
    for (std::size_t i = 0; i < cells; ++i) {
        if (sea[i]) {
            d.waterCells[i] = 1;
        } else if (barrier[i]) {
            const std::size_t x = i % w;
            // A coast cell turns to water with sea on at least two of its four sides. Along a
            // straight coast each has one such side and stays as it was. Only the flooded cells
            // are counted, not coast cells just turned, so the scan order doesn't matter.
            const int around = (x > 0 && sea[i - 1]) + (x + 1 < w && sea[i + 1]) + (i >= w && sea[i - w]) +
                               (i + w < cells && sea[i + w]);
            if (around >= 2) d.waterCells[i] = 1;
        }
    }
    logWrite(LogLevel::Info, formatString("osm: sea %zu cells", count));
}

// Step 5: paved places (not the strips of pedestrian streets) dry the cells they cover wholly.
void dryPavedAreas(ImportData& d) {
    // This step has to come last, since it clears what the others set. A cell covered only in part
    // keeps its water.
    for (const OsmPavedArea& area : d.pavedAreas) {
        if (area.kind & 0x100) continue;
        PaintPolygons polygons;
        for (const std::vector<OsmPoint>& ring : area.rings) {
            std::vector<std::pair<double, double>>& polygon = polygons.emplace_back();
            for (const OsmPoint& p : ring) polygon.emplace_back(p.x, p.z);
        }
        for (const CellCover& c : paintAreaCells(d.width, d.length, polygons))
            if (c.full) d.waterCells[waterCellIndex(d, c.x, c.z)] = 0;
    }
}

// The smallest distance from p to the segments of a bin, starting at the clip.
double nearestInBin(const std::vector<OsmSegment>* bin, OsmPoint p) {
    // The result never exceeds the clip, and a missing or empty bin gives the clip itself. One bin
    // suffices because osmBinSegment files a segment in every bin within that distance.
    double best = kShoreClip;
    if (bin)
        for (const OsmSegment& s : *bin) best = std::min(best, osmSegmentDistance(p, s.a, s.b));
    return best;
}

} // namespace

// Takes the values by copy because nth_element reorders them. Ranks count from 0 and are held to
// the last value: rank 1 of 5, 1, 9 is 5. An empty list gives 0.
double osmValueAtRank(std::vector<double> values, std::size_t rank) {
    if (values.empty()) return 0;
    rank = std::min(rank, values.size() - 1);
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Run once per set of lists: settlePonds appends to them, and a second run would add every pond's
// edges and basins again, and doubled edges cancel under the even-odd rule.
void osmFillWaterCells(ImportData& data, OsmWorkingLists& lists, const std::vector<double>& heights) {
    if (data.width <= 0 || data.length <= 0) return;
    data.waterCells.assign(static_cast<std::size_t>(data.width) * static_cast<std::size_t>(data.length), 0);
    const bool haveHeights = heightsFitGrid(data, heights);
    // Ponds go first because they feed the edges filled next. Rivers and sea only set cells, so
    // they can't undo the fill.
    settlePonds(data, lists, heights, haveHeights);
    fillWaterAreas(data, lists.waterEdges);
    paintRivers(data, lists.rivers);
    floodSea(data, lists.coastEdges, heights, haveHeights);
    dryPavedAreas(data);
}

// The extra bin takes the remainder: a width of 100 gives 13 columns, and corner 99 falls in the
// last one, 12. A size of zero or less still gives one bin.
OsmSegmentBins::OsmSegmentBins(std::int32_t width, std::int32_t length)
    : columns(std::max(width, 0) / 8 + 1), rows(std::max(length, 0) / 8 + 1),
      bins(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

// Null means outside the grid of bins; a bin without segments is a valid, empty list.
const std::vector<OsmSegment>* OsmSegmentBins::at(std::int32_t bx, std::int32_t bz) const {
    if (bx < 0 || bz < 0 || bx >= columns || bz >= rows) return nullptr;
    return &bins[static_cast<std::size_t>(bz) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(bx)];
}

// Files a copy of the segment in every bin its bounding box touches once grown by the clip. A
// segment from x = 10 to 13 reaches 6 to 17 and goes into columns 0, 1 and 2. The box is generous
// for slanted segments, which costs copies but not correctness.
void osmBinSegment(OsmSegmentBins& bins, const OsmSegment& s) {
    // An infinite end would otherwise be clamped and spread the segment over a whole row of bins.
    if (!std::isfinite(s.a.x) || !std::isfinite(s.a.z) || !std::isfinite(s.b.x) || !std::isfinite(s.b.z)) return;
    const auto binRange = [](double a, double b, std::int32_t count, std::int32_t& lo, std::int32_t& hi) {
        const double l = std::max(std::floor((std::min(a, b) - kShoreClip) / 8), 0.0);
        const double h = std::min(std::floor((std::max(a, b) + kShoreClip) / 8), count - 1.0);
        if (!(l <= h)) return false;
        lo = static_cast<std::int32_t>(l);
        hi = static_cast<std::int32_t>(h);
        return true;
    };
    std::int32_t x0, x1, z0, z1;
    if (!binRange(s.a.x, s.b.x, bins.columns, x0, x1) || !binRange(s.a.z, s.b.z, bins.rows, z0, z1)) return;
    for (std::int32_t bz = z0; bz <= z1; ++bz)
        for (std::int32_t bx = x0; bx <= x1; ++bx)
            bins.bins[static_cast<std::size_t>(bz) * static_cast<std::size_t>(bins.columns) + static_cast<std::size_t>(bx)]
                .push_back(s);
}

// Value (x, z) belongs to the low corner of cell (x, z), so the corners on the far edges have
// none. Each source of water lowers the field to its own signed distance, and the cells around a
// corner correct it at the end.
void osmShoreField(ImportData& data, const OsmWorkingLists& lists) {
    const std::int32_t W = data.width, L = data.length;
    if (W <= 0 || L <= 0) return;
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(L);
    if (data.waterCells.size() != cells) data.waterCells.assign(cells, 0);
    std::vector<float>& field = data.riverDistance;
    // Every corner starts as land far from water.
    field.assign(cells, static_cast<float>(kShoreClip));
    const auto keepSmaller = [&](std::int32_t x, std::int32_t z, double v) {
        float& f = field[waterCellIndex(data, x, z)];
        f = std::min(f, static_cast<float>(v));
    };

    // Rivers: distance to the line less the half width, near each segment.
    for (const OsmRiver& river : lists.rivers) {
        if (river.line.size() < 2) continue;
        // For a river 3 cells wide, a corner 1 cell from the line gets -0.5 and one 2.5 cells away
        // gets 1. In a wide river the value can go below -4, as the clip bounds only the upper
        // side.
        const double r = riverHalfWidth(river);
        for (std::size_t i = 0; i + 1 < river.line.size(); ++i) {
            const OsmPoint a = river.line[i], b = river.line[i + 1];
            std::int32_t x0, x1, z0, z1;
            // Corners are integer points: the range covers every corner within r + 4 of the box.
            if (!waterCellRange(std::ceil(std::min(a.x, b.x) - r - kShoreClip), std::max(a.x, b.x) + r + kShoreClip, W, x0, x1) ||
                !waterCellRange(std::ceil(std::min(a.z, b.z) - r - kShoreClip), std::max(a.z, b.z) + r + kShoreClip, L, z0, z1))
                continue;
            for (std::int32_t z = z0; z <= z1; ++z)
                for (std::int32_t x = x0; x <= x1; ++x)
                    keepSmaller(x, z, osmSegmentDistance({double(x), double(z)}, a, b) - r);
        }
    }

    // Water areas: the even-odd rule along each row of corners, the distance from the corner's bin.
    if (!lists.waterEdges.empty()) {
        OsmSegmentBins bins(W, L);
        for (const OsmSegment& s : lists.waterEdges) osmBinSegment(bins, s);
        // The crossings are kept by row for the lookups below; a row that gets none stays empty
        // and counts as outside.
        std::vector<std::vector<double>> rowCrossings(static_cast<std::size_t>(L));
        osmScanRows(lists.waterEdges, 0, L - 1, 0.0, [&](std::int32_t z, const std::vector<double>& crossings) {
            rowCrossings[static_cast<std::size_t>(z)] = crossings;
        });
        for (std::int32_t z = 0; z < L; ++z) {
            const std::vector<double>& crossings = rowCrossings[static_cast<std::size_t>(z)];
            for (std::int32_t x = 0; x < W; ++x) {
                // The number of crossings left of the corner; odd means inside. With crossings at
                // 2.5 and 6.5, corner 3 has one and is under water, corner 7 has two and is dry.
                // The search relies on ascending crossings.
                const auto below = std::lower_bound(crossings.begin(), crossings.end(), double(x)) - crossings.begin();
                const double dist = nearestInBin(bins.at(x / 8, z / 8), {double(x), double(z)});
                keepSmaller(x, z, (below & 1) ? -dist : dist);
            }
        }
    }

    // Coast and the water cells around each corner.
    OsmSegmentBins coastBins(W, L);
    for (const OsmSegment& s : lists.coastEdges) osmBinSegment(coastBins, s);
    const auto isWater = [&](std::int32_t x, std::int32_t z) { return data.waterCells[waterCellIndex(data, x, z)] != 0; };
    for (std::int32_t z = 0; z < L; ++z)
        for (std::int32_t x = 0; x < W; ++x) {
            // A corner touches up to four cells, but only two on the low edges and one at (0, 0).
            // Its own cell is always in the grid, so the count is never zero.
            int counted = 0, water = 0;
            for (const auto& [cx, cz] : {std::pair{x - 1, z - 1}, std::pair{x, z - 1}, std::pair{x - 1, z}, std::pair{x, z}}) {
                if (cx < 0 || cz < 0 || cx >= W || cz >= L) continue;
                ++counted;
                water += isWater(cx, cz);
            }
            const std::vector<OsmSegment>* coast = coastBins.at(x / 8, z / 8);
            if (!lists.coastEdges.empty() && coast && !coast->empty()) {
                const double dist = nearestInBin(coast, {double(x), double(z)});
                // The coast gives only a distance; the sign comes from the cells around the
                // corner, and a tie, such as 2 of 4, counts as water. As the smaller value is
                // kept, a dry coast can't raise a corner that a river has put under water.
                if (dist < kShoreClip) keepSmaller(x, z, 2 * water >= counted ? -dist : dist);
            }
            float& f = field[waterCellIndex(data, x, z)];
            // The cells have the last word over the outlines, so this follows all the distances. A
            // corner among water cells only is at most -0.6, one among dry cells only at least
            // 0.6, which also lifts the corners inside areas dried in step 5.
            if (water == counted) f = std::min(f, -0.6f);
            if (water == 0) f = std::max(f, 0.6f);
        }

    // Drawn water: water cells and cells with a corner more than 0.15 cell under water.
    data.drawnWaterCells.assign(cells, 0);
    std::size_t waterCount = 0, drawn = 0, under = 0;
    for (std::int32_t z = 0; z < L; ++z)
        for (std::int32_t x = 0; x < W; ++x) {
            const std::size_t i = waterCellIndex(data, x, z);
            float lowest = static_cast<float>(kShoreClip);
            // Corners beyond the far edges have no value and are passed over.
            for (const auto& [cx, cz] : {std::pair{x, z}, std::pair{x + 1, z}, std::pair{x, z + 1}, std::pair{x + 1, z + 1}})
                if (cx < W && cz < L) lowest = std::min(lowest, field[waterCellIndex(data, cx, cz)]);
            waterCount += data.waterCells[i] != 0;
            // A dry cell with a corner at -0.2 is drawn, one with its lowest at -0.1 is not.
            // waterCells itself stays unchanged.
            if (data.waterCells[i] || lowest < -0.15f) {
                data.drawnWaterCells[i] = 1;
                ++drawn;
            }
            under += field[i] < 0;
        }
    logWrite(LogLevel::Info, formatString("osm: shore: %zu water cells, %zu drawn, %zu corners under water, %zu rivers, "
                                          "%zu area edges",
                                          waterCount, drawn, under, lists.rivers.size(), lists.waterEdges.size()));
    for (const OsmRiver& river : lists.rivers)
        logWrite(LogLevel::Info,
                 formatString("osm: shore: river of %zu points, %.1f cells wide", river.line.size(), river.widthCells));
}

void osmGroundHeights(ImportData& data, const std::vector<double>& heights) {
    if (!heightsFitGrid(data, heights)) return;
    // Without matching water cells all ground counts as dry.
    const bool haveWater = data.waterCells.size() == heights.size();
    std::vector<double> dry;
    dry.reserve(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i)
        if (!haveWater || !data.waterCells[i]) dry.push_back(heights[i]);
    // Read before the list is moved into the call below. If every cell is water the list is empty
    // and the base becomes 0.
    const std::size_t rank = dry.size() / 50;
    const double base = osmValueAtRank(std::move(dry), rank);
    data.terrainHeights.resize(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // One cell of height is 256 units and the base sits at 512: at 2 metres per cell, ground
        // 10 metres above the base gets 1792. The limits allow half a cell below the base and 110
        // cells above it, and fit 16 bits.
        const double units = std::clamp((heights[i] - base) * 256 / data.metresPerCell + 512, 384.0, 28672.0);
        // A NaN survives the clamp and can't be cast, so it becomes ground at the base.
        data.terrainHeights[i] = static_cast<std::int16_t>(std::isnan(units) ? 512 : std::trunc(units));
    }
}

} // namespace vesk::engine
