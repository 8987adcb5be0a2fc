// Furnished places: playgrounds, beer gardens and outdoor seating, markets, and the free share
// and debug line that every place kind shares.
#include "engine/realmap/build/furnishing.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

// An outline farther out than this lies on no map (cells are 16-bit); the walks below would
// otherwise run for ages over nothing.
constexpr double kPlaceFarCells = 1.0e9;
// Things stand within this many cells of the positions the loops step over (baskets, umbrellas),
// so positions farther off the grid than this can place nothing and are stepped over.
constexpr double kPlaceReachMargin = 4.0;

// The place hash: fmix64 of a 32-bit value, of which the low 32 bits are used.
std::uint32_t placeHash(std::uint32_t v) { return static_cast<std::uint32_t>(osmFmix64(v)); }

// Rejects an empty outline and one with a far or NaN coordinate. The comparison is written as a
// negated "less than" because comparisons with NaN are false, so a plain "greater than" test would
// let NaN through.
bool placeOutlineUsable(const std::vector<OsmPoint>& outline) {
    for (const OsmPoint& p : outline)
        if (!(std::fabs(p.x) < kPlaceFarCells && std::fabs(p.z) < kPlaceFarCells)) return false;
    return !outline.empty();
}

// Reads the row-major class map. x and z must already lie on the grid: a negative value turns into
// a huge index, and an x beyond the width would read a cell of the next row.
std::uint8_t placeCellClass(const OsmApplyState& state, std::int32_t width, std::int32_t x, std::int32_t z) {
    const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    // A map shorter than the grid reads as taken.
    return at < state.cells.size() ? state.cells[at] : static_cast<std::uint8_t>(OsmCellClass::Building);
}

bool placeOpenClass(std::uint8_t c) {
    return c == static_cast<std::uint8_t>(OsmCellClass::Free) || c == static_cast<std::uint8_t>(OsmCellClass::Paved);
}

// The cells of the outline's bounding box, coordinates truncated towards zero and kept within
// columns and rows 1 .. size - 2. Empty (first > last) when nothing is left.
struct PlaceCellRange {
    // The defaults have first > last, so loops over an untouched range do not run.
    std::int32_t x0 = 1, z0 = 1, x1 = 0, z1 = 0;
};
// The three furnishing loops rely on this range to stay off the outermost rows and columns, and
// placeCellClass relies on it for non-negative coordinates.
PlaceCellRange placeCellRange(const std::vector<OsmPoint>& outline, std::int32_t width, std::int32_t length) {
    PlaceCellRange r;
    if (outline.empty()) return r;
    const OsmBounds b = osmOutlineBounds(outline);
    // NaN would pass through the clamp below unchanged, and converting it to an integer is
    // undefined.
    if (!(std::isfinite(b.minX) && std::isfinite(b.maxX) && std::isfinite(b.minZ) && std::isfinite(b.maxZ))) return r;
    const auto limit = [](double v, std::int32_t hi) {
        // The clamp is done on doubles, before the conversion, so that large coordinates cannot
        // overflow the integer.
        return static_cast<std::int32_t>(std::clamp(std::trunc(v), 1.0, static_cast<double>(std::max(hi, 1))));
    };
    r.x0 = limit(b.minX, width - 2);
    // On a grid less than three cells wide, limit still returns 1. The extra min then pulls x1
    // below x0 and leaves the range empty.
    r.x1 = std::min(limit(b.maxX, width - 2), width - 2);
    r.z0 = limit(b.minZ, length - 2);
    r.z1 = std::min(limit(b.maxZ, length - 2), length - 2);
    // Clamping would drag an outline that lies wholly off the grid onto its border. With width
    // 100, an outline from x 120 to 130 clamps to 98..98, so x1 is set to 97. Emptying the columns
    // is enough even when the outline misses in z, because the inner loop then has nothing to
    // visit.
    if (b.maxX < 1 || b.maxZ < 1 || b.minX >= width - 1 || b.minZ >= length - 1) r.x1 = r.x0 - 1;
    return r;
}

// The name at low32(hash) mod size of `names`, or an empty name for an empty list.
std::string placePickName(const std::vector<std::string>& names, std::uint32_t hash) {
    // The empty check also guards the modulo against a division by zero. Hash 10 with four names
    // picks index 2.
    return names.empty() ? std::string() : names[hash % names.size()];
}

// One place being furnished: everything its things go through.
struct PlaceFurnisher {
    // The references are borrowed from the caller, so a furnisher must not outlive the call that
    // builds it.
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    const std::vector<OsmPoint>& outline;
    std::int32_t width = 0, length = 0;
    std::int32_t count = 0;

    // The first known of `name` as an area thing at p facing f; counts a success.
    bool put(const char* name, OsmPoint p, OsmPoint f) {
        const std::string known = osmFirstKnownTemplate(grid, &name, 1);
        if (known.empty()) return false;
        // A negative result counts as a refusal. Callers use the returned bool to decide whether
        // accessories follow or another position is tried.
        if (osmPlaceAreaThing(vm, grid, state, outline, known, p.x, p.z, f.x, f.z) < 0) return false;
        ++count;
        return true;
    }
    // Plants `name` on the cell under p when that cell is inside the ring and its class passes.
    bool plant(const std::string& name, OsmPoint p, std::uint32_t hash, bool pavedToo) {
        // floor, not truncation, keeps -0.5 off the grid: it becomes -1 rather than 0. The range
        // test runs on doubles, so far or NaN positions are turned away before the integer
        // conversion.
        const double fx = std::floor(p.x), fz = std::floor(p.z);
        if (!(fx > 0 && fz > 0 && fx < width - 1 && fz < length - 1)) return false;
        const auto x = static_cast<std::int32_t>(fx), z = static_cast<std::int32_t>(fz);
        const std::uint8_t c = placeCellClass(state, width, x, z);
        if (!(c == static_cast<std::uint8_t>(OsmCellClass::Free) || (pavedToo && c == static_cast<std::uint8_t>(OsmCellClass::Paved))))
            return false;
        if (!osmPlantTree(vm, grid, state, name, x, z, hash)) return false;
        ++count;
        return true;
    }
};

// The u and v offsets from the box centre at which a point lies over the grid (give or take the
// reach margin): positions outside can place nothing.
struct PlaceReach {
    double uMin = 0, uMax = 0, vMin = 0, vMax = 0;
};
PlaceReach placeReach(const OsmBox& box, std::int32_t width, std::int32_t length) {
    // Starts inside out so that the first corner sets all four limits. Offsets along an axis are
    // linear in the position, so their extremes over the grid rectangle occur at its corners. An
    // axis-aligned box centred at 50, 50 on a 100 x 100 grid gives -50..50 on both axes, or
    // -54..54 with the margin.
    PlaceReach r{1e300, -1e300, 1e300, -1e300};
    const double corners[4][2] = {{0, 0}, {static_cast<double>(width), 0}, {0, static_cast<double>(length)},
                                  {static_cast<double>(width), static_cast<double>(length)}};
    for (const auto& c : corners) {
        const double dx = c[0] - box.centreX, dz = c[1] - box.centreZ;
        const double pu = dx * box.longX + dz * box.longZ, pv = dx * box.shortX + dz * box.shortZ;
        r.uMin = std::min(r.uMin, pu);
        r.uMax = std::max(r.uMax, pu);
        r.vMin = std::min(r.vMin, pv);
        r.vMax = std::max(r.vMax, pv);
    }
    r.uMin -= kPlaceReachMargin;
    r.uMax += kPlaceReachMargin;
    r.vMin -= kPlaceReachMargin;
    r.vMax += kPlaceReachMargin;
    return r;
}

// The first step index n >= 0 of start + step * n that may reach `lowest`.
std::int64_t placeFirstStep(double start, double step, double lowest) {
    // The step must be positive. Rounding down may return the step just before `lowest`, which
    // costs one useless try but skips nothing: start 0, step 3.4 and lowest 10 give n = 2 at 6.8,
    // while n = 3 lies at 10.2.
    if (start >= lowest) return 0;
    return static_cast<std::int64_t>(std::floor((lowest - start) / step));
}

// s runs along the box's long axis and t along its short axis, both measured from the box centre.
OsmPoint placeAt(const OsmBox& box, double s, double t) {
    return {box.centreX + s * box.longX + t * box.shortX, box.centreZ + s * box.longZ + t * box.shortZ};
}

// A point exactly `reach` away does not count as near, and an empty list blocks nothing.
bool placeNearAny(const std::vector<OsmPoint>& points, OsmPoint p, double reach) {
    for (const OsmPoint& q : points)
        if (std::hypot(q.x - p.x, q.z - p.z) < reach) return true;
    return false;
}

const char* const kPlaygroundBenches[] = {"pbench-01", "gardenbench"};
const char* const kPlaygroundBins[] = {"litterbin-01", "street-litterbin"};

// A playground's edge: benches with a litter bin at every second one, and planting, every 3.5
// cells along the closed ring, 0.9 cells inwards.
void playgroundEdge(PlaceFurnisher& f, std::uint32_t seed, const OsmTreeLists& planting) {
    const std::vector<OsmPoint>& ring = f.outline;
    double perimeter = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const OsmPoint& a = ring[i];
        // The modulo joins the last point back to the first, so the outline need not repeat its
        // first point.
        const OsmPoint& b = ring[(i + 1) % ring.size()];
        perimeter += std::hypot(b.x - a.x, b.z - a.z);
    }
    // The first step lies at 1.75, so a shorter ring has no step at all. A NaN perimeter is turned
    // away too.
    if (!(perimeter > 1.75)) return;
    const std::string bench = osmFirstKnownTemplate(f.grid, kPlaygroundBenches, 2);
    const std::string bin = osmFirstKnownTemplate(f.grid, kPlaygroundBins, 2);
    std::int32_t benches = 0;
    std::int64_t n = 0;
    double walked = 0;
    // Arc lengths 1.75, 5.25, 8.75 and so on. A ring of perimeter 40 has steps n = 0 to 10, the
    // last at 36.75. n carries over from edge to edge, so an edge shorter than 3.5 may get no
    // step.
    const auto stepAt = [](std::int64_t k) { return 1.75 + 3.5 * static_cast<double>(k); };
    // Each step lands on the first edge that reaches its arc length; one pass over the edges.
    for (std::size_t i = 0; i < ring.size() && stepAt(n) < perimeter; ++i) {
        const OsmPoint& a = ring[i];
        const OsmPoint& b = ring[(i + 1) % ring.size()];
        const double edge = std::hypot(b.x - a.x, b.z - a.z);
        // A zero-length edge has no direction, and normalising it would divide by zero.
        if (edge < 1e-9) {
            walked += edge;
            continue;
        }
        const OsmPoint e{(b.x - a.x) / edge, (b.z - a.z) / edge};
        // Steps whose point lies far off the grid can do nothing: skip to those that may.
        const OsmSpan span = osmSegmentSpanInBox(a, e, edge, {-kPlaceReachMargin, -kPlaceReachMargin, f.width + kPlaceReachMargin,
                                                              f.length + kPlaceReachMargin});
        const double lo = span.from, hi = span.to;
        // The max keeps n from moving backwards, which would furnish the same arc length twice.
        if (hi >= lo) n = std::max(n, placeFirstStep(1.75, 3.5, walked + lo));
        for (; stepAt(n) < perimeter && stepAt(n) <= walked + edge; ++n) {
            const double s = stepAt(n);
            // hi < lo means that no part of this edge comes near the grid. placeFirstStep may
            // return a step still on the edge, so the while loop moves n past its end. The break
            // skips the loop's own ++n, hence n must already be right for the next edge.
            if (hi < lo || s > walked + hi + 3.5) {
                // Nothing more on this edge reaches the grid: on to the first step past it.
                n = std::max(n, placeFirstStep(1.75, 3.5, walked + edge));
                while (stepAt(n) <= walked + edge) ++n;
                break;
            }
            // The hash depends on the seed and the step number alone, so steps skipped off the
            // grid do not change what grows at later ones.
            const std::uint32_t h = placeHash(13u * seed + static_cast<std::uint32_t>(n));
            const std::uint32_t q = h % 3;
            const OsmPoint at{a.x + (b.x - a.x) * (s - walked) / edge, a.z + (b.z - a.z) * (s - walked) / edge};
            // m is the inward normal. One side of the edge is tried and the other taken if that
            // point is outside, so the ring may wind either way.
            OsmPoint m{-e.z, e.x};
            if (!osmInsidePolygon(ring, {at.x + 0.9 * m.x, at.z + 0.9 * m.z})) m = {e.z, -e.x};
            const OsmPoint p{at.x + 0.9 * m.x, at.z + 0.9 * m.z};
            // In a narrow tip both sides can fall outside, and the step is then left bare.
            if (!osmInsidePolygon(ring, p)) continue;
            // Even steps take benches until eight stand; after that they are planted like the odd
            // ones. A refused or unknown bench leaves its step empty instead of falling through to
            // planting.
            if (n % 2 == 0 && benches <= 7) {
                if (bench.empty() || osmPlaceAreaThing(f.vm, f.grid, f.state, ring, bench, p.x, p.z, m.x, m.z) < 0) continue;
                ++f.count;
                ++benches;
                // The bin stands 1.1 cells to the side of the bench, along the edge, because
                // (-m.z, m.x) is perpendicular to m. If it is refused, the bench stays.
                if (benches % 2 == 0 && !bin.empty() &&
                    osmPlaceAreaThing(f.vm, f.grid, f.state, ring, bin, p.x - 1.1 * m.z, p.z + 1.1 * m.x, m.x, m.z) >= 0)
                    ++f.count;
                continue;
            }
            // A remainder of 0 leaves a gap, 1 plants a bush and 2 a tree.
            if (q == 0) continue;
            f.plant(placePickName(q == 1 ? planting.bushes : planting.trees, h), p, h, false);
        }
        // Must be added after the steps of this edge, since they measure their position from the
        // edge's start.
        walked += edge;
    }
}

// Indexed with two hash bits, so the list must keep at least four names.
const char* const kMarketStalls[] = {"marketstand01", "marketstand02", "marketstand03", "marketstand04"};

} // namespace

// Counts cells whose centres lie inside the outline, leaving out the grid's outermost rows and
// columns. A cell beyond the end of `cells` counts as inside but not open, so a short map lowers
// the share. With 30 open cells out of 40 the result is 0.75; with none inside it is 0.
double osmFreeCellShare(const std::vector<std::uint8_t>& cells, std::int32_t width, std::int32_t length,
                        const std::vector<OsmPoint>& outline) {
    const PlaceCellRange r = placeCellRange(outline, width, length);
    std::int64_t inside = 0, open = 0;
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t x = r.x0; x <= r.x1; ++x) {
            if (!osmInsidePolygon(outline, {x + 0.5, z + 0.5})) continue;
            ++inside;
            const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            if (at < cells.size() && placeOpenClass(cells[at])) ++open;
        }
    return inside == 0 ? 0.0 : static_cast<double>(open) / static_cast<double>(inside);
}

// Hands `count` back unchanged, so a caller can wrap a furnishing result in it. Grid positions
// become world positions about the map centre: width 200, cell size 5 and x = 120 give 100.
std::int32_t osmLogFurnishedPlace(std::int32_t width, std::int32_t length, float cellSize, const char* kind,
                                  std::int32_t count, double x, double z) {
    if (count <= 0) return count;
    if (envVar("VESK_DEBUG_OSM"))
        logWrite(LogLevel::Info, formatString("osm: %s at world %.0f, %.0f (%d things)", kind, (x - width / 2.0) * cellSize,
                                              (z - length / 2.0) * cellSize, count));
    return count;
}

std::int32_t osmFurnishPlayground(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                                  std::uint32_t seed, const OsmTreeLists& planting) {
    if (!grid || !grid->data || !placeOutlineUsable(outline)) return 0;
    PlaceFurnisher f{vm, grid, state, outline, grid->data->width, grid->data->height};
    // Interior cells, row by row: open, and with room of 1.5 cells all round inside the outline.
    std::vector<OsmPoint> interior;
    const PlaceCellRange r = placeCellRange(outline, f.width, f.length);
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t x = r.x0; x <= r.x1; ++x) {
            const OsmPoint centre{x + 0.5, z + 0.5};
            if (!placeOpenClass(placeCellClass(state, f.width, x, z)) || !osmInsidePolygon(outline, centre)) continue;
            bool roomy = true;
            // Eight points on a circle of radius 1.5 stand in for the full surroundings, and the
            // loop stops at the first one outside.
            for (int k = 0; k < 8 && roomy; ++k) {
                const double angle = k * (3.14159265358979323846 / 4);
                roomy = osmInsidePolygon(outline, {centre.x + 1.5 * std::cos(angle), centre.z + 1.5 * std::sin(angle)});
            }
            if (roomy) interior.push_back(centre);
        }
    const double area = osmPolygonArea(outline);
    // Leaves before the edge is furnished too, so a tiny or very narrow playground stays wholly
    // empty.
    if (area < 12 || interior.empty()) return 0;

    std::vector<std::string> equipment;
    // Unknown names are kept as empty entries. The index k enters the position hash, so dropping
    // them would shift the layout of the pieces that follow.
    const auto add = [&](const char* name, double times) {
        for (int i = 0; i < static_cast<int>(times); ++i) equipment.push_back(osmFirstKnownTemplate(grid, &name, 1));
    };
    if (area >= 150) add("merry-go-round", 1);
    // An area of 200 gives one merry-go-round, three sandboxes, four swings and one sandpile; an
    // area of 50 gives one sandbox, one swing and one sandpile.
    add("sandbox", std::min(2.0, std::floor(area / 90)) + 1);
    add("gardenswing", std::clamp(std::floor(area / 45), 1.0, 4.0));
    if (area >= 40) add("sandpile", 1);

    const OsmPoint c = osmOutlineMean(outline);
    std::vector<OsmPoint> standing;
    std::vector<double> score(interior.size());
    std::vector<std::uint32_t> order(interior.size());
    for (std::size_t k = 0; k < equipment.size(); ++k) {
        if (equipment[k].empty()) continue;  // an unknown candidate: every try would be refused
        for (std::size_t j = 0; j < interior.size(); ++j) {
            const OsmPoint p = interior[j];
            double d;
            // Until something stands, the cells nearest the outline's mean score best. After that
            // the distance to the closest standing piece is negated, so the lowest score goes to
            // the cell farthest from the others.
            if (standing.empty()) {
                d = std::hypot(p.x - c.x, p.z - c.z);
            } else {
                d = 1e300;
                for (const OsmPoint& q : standing) d = std::min(d, std::hypot(p.x - q.x, p.z - q.z));
                d = -d;
            }
            const std::uint32_t h = placeHash(seed + static_cast<std::uint32_t>(k) + 7u * static_cast<std::uint32_t>(j));
            // Takes off at most 0.099, enough to vary near ties by seed without overruling real
            // differences in distance.
            score[j] = d - static_cast<double>(h % 100) * 0.001;
        }
        // The order must be reset for each piece: the previous sort has shuffled it, and the tie
        // rule depends on starting from ascending indices.
        std::iota(order.begin(), order.end(), 0u);
        // Ties keep the lower cell index.
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return score[a] < score[b]; });
        // A piece refused at its 16 best cells is given up, which bounds the work on large
        // outlines.
        const std::size_t tries = std::min<std::size_t>(16, order.size());
        for (std::size_t t = 0; t < tries; ++t) {
            const OsmPoint p = interior[order[t]];
            // Pieces face the outline's mean.
            const double dx = c.x - p.x, dz = c.z - p.z;
            if (osmPlaceAreaThing(vm, grid, state, outline, equipment[k], p.x, p.z, dx, dz) < 0) continue;
            ++f.count;
            standing.push_back(p);
            const double m = std::hypot(dx, dz);
            // A swing gets a second one 1.1 cells to its side. The check on m avoids dividing by
            // zero when the swing stands on the mean itself. The second swing is not added to
            // `standing`, so later pieces are spaced from the first alone.
            if (equipment[k] == "gardenswing" && m > 1e-6 &&
                osmPlaceAreaThing(vm, grid, state, outline, equipment[k], p.x + 1.1 * dz / m, p.z - 1.1 * dx / m, dx, dz) >= 0)
                ++f.count;
            break;
        }
    }
    playgroundEdge(f, seed, planting);
    return f.count;
}

std::int32_t osmFurnishBeerGarden(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                                  std::uint32_t seed, bool beerGarden, const OsmTreeLists& planting) {
    if (!grid || !grid->data || !placeOutlineUsable(outline)) return 0;
    PlaceFurnisher f{vm, grid, state, outline, grid->data->width, grid->data->height};
    OsmBox box;
    if (!osmOrientedBox(outline.data(), outline.data() + outline.size(), box)) return 0;
    if (box.longSide < 3.0 || box.shortSide < 2.5) return 0;
    // A box of 20 x 10 gives nr = 5 and nc = 2. A box just large enough can give 0, which is
    // raised to one row or column for the tables, while the raw counts still decide about trees.
    const auto nr = static_cast<std::int64_t>((box.longSide - 1) / 3.4);
    const auto nc = static_cast<std::int64_t>((box.shortSide - 1) / 3.6);
    const std::int64_t rows = std::max<std::int64_t>(1, nr), columns = std::max<std::int64_t>(1, nc);
    const OsmPoint v{box.shortX, box.shortZ};
    const PlaceReach reach = placeReach(box, f.width, f.length);
    // Centres the tables on the box: five rows lie at -6.8 to 6.8, two columns at -1.8 and 1.8.
    const double rowMid = static_cast<double>(rows - 1) / 2, columnMid = static_cast<double>(columns - 1) / 2;
    // The limit is tested between tables, so an umbrella or tree after the 120th thing can bring
    // the count to 121.
    for (std::int64_t i = std::max<std::int64_t>(0, placeFirstStep(-rowMid * 3.4, 3.4, reach.uMin)); i < rows && f.count < 120; ++i) {
        const double a = (static_cast<double>(i) - rowMid) * 3.4;
        if (a > reach.uMax) break;
        const std::int64_t firstColumn = std::max<std::int64_t>(0, placeFirstStep(-columnMid * 3.6, 3.6, reach.vMin));
        for (std::int64_t k = firstColumn; k < columns && (k == 0 || f.count < 120); ++k) {
            const double b = (static_cast<double>(k) - columnMid) * 3.6;
            if (b > reach.vMax) break;  // off the grid: refused anyway
            // Without its table, a spot gets no umbrella or tree either.
            if (!f.put("markettableset", placeAt(box, a, b), v)) continue;
            if (!beerGarden) {
                f.put("marketumbrella", placeAt(box, a + 1.6, b + 1.2), v);
            } else if ((i + k) % 2 == 0 && i + 1 < nr && k < nc - 1) {
                // Trees take alternate gaps, like the squares of one colour on a chessboard.
                // Offsets of 1.7 and 1.8 are half the table spacing, so a tree stands midway
                // between four tables; the last row and column are left out because they lack
                // neighbours beyond.
                const std::uint32_t h = placeHash(131u * static_cast<std::uint32_t>(i) + seed + static_cast<std::uint32_t>(k));
                f.plant(placePickName(planting.trees, h), placeAt(box, a + 1.7, b + 1.8), h, true);
            }
        }
    }
    if (beerGarden && f.count > 0) {
        const OsmPoint c = osmOutlineMean(outline);
        const OsmStreetPoint* street = osmNearestStreet(c.x, c.z, 30);
        if (street) {
            const OsmPoint d{street->x - c.x, street->z - c.z};
            const double r = std::hypot(d.x, d.z);
            // Walks from the street point towards the mean in half-cell steps and stops at the
            // first accepted spot, so the sign stands as near the street as it can, facing it.
            // With r = 10 the tries run from 10 down to 1. The r > 0.5 test also keeps the
            // division below from meeting zero.
            for (int j = 0; r > 0.5 && r - 0.5 * j > 0.5; ++j) {
                const double t = r - 0.5 * j;
                if (f.put("beergardensign", {c.x + d.x / r * t, c.z + d.z / r * t}, d)) break;
            }
        }
    }
    return f.count;
}

std::int32_t osmFurnishMarket(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                              std::uint32_t seed, const std::vector<OsmPoint>& keepClear) {
    if (!grid || !grid->data || !placeOutlineUsable(outline)) return 0;
    PlaceFurnisher f{vm, grid, state, outline, grid->data->width, grid->data->height};
    OsmBox box;
    if (!osmOrientedBox(outline.data(), outline.data() + outline.size(), box)) return 0;
    const double lb = box.longSide, sb = box.shortSide;
    if (sb < 4.5 || lb < 4.5) return 0;
    const OsmPoint u{box.longX, box.longZ}, v{box.shortX, box.shortZ};
    const PlaceReach reach = placeReach(box, f.width, f.length);
    // `run` is the u offset where the stall rows must end. It shrinks after a tent is really
    // placed, because put comes last in the condition: a long side of 40 gives 19, or 10 with a
    // tent.
    double run = 0.5 * lb - 1;
    if (seed % 2 == 1 && lb >= 30 && sb >= 14 && f.put("tent", placeAt(box, run - 4, 0), {-u.x, -u.z})) run -= 9;

    std::uint32_t rowIndex = 0;
    // One row of stalls at v-offset t facing sigma * v, then the aisle signs after a +v row that
    // has a partner.
    const auto stallRow = [&](double t, double sigma) {
        // Advances even for a row that is then skipped, so the hashes of later rows do not depend
        // on which rows reach the grid.
        const std::uint32_t i = rowIndex++;
        const double s0 = 2.5 - 0.5 * lb;
        if (run < s0 + 1.5 || t < reach.vMin || t > reach.vMax) return;
        const OsmPoint facing{sigma * v.x, sigma * v.z};
        const std::uint32_t g = 1009u * i + 31u * seed;
        // The loop ends through the break below. For a long side of 40 without a tent, s0 is -17.5
        // and n runs to 10, leaving nine stall spots after the passages at 4 and 9.
        for (std::int64_t n = placeFirstStep(s0, 3.2, reach.uMin);; ++n) {
            const double s = s0 + 3.2 * static_cast<double>(n);
            if (s + 1.5 > run || s > reach.uMax) break;
            // n counts from the row's start even when early steps are skipped, so the passages of
            // all rows line up.
            if (n % 5 == 4) continue;  // a passage through the row
            const OsmPoint p = placeAt(box, s, t);
            if (placeNearAny(keepClear, p, 4.5)) continue;
            const std::uint32_t h = placeHash(g + static_cast<std::uint32_t>(n));
            // About one spot in six becomes a table with an umbrella instead of a stall.
            if (h % 6 == 0) {
                f.put("markettableset", placeAt(box, s - 0.5, t), facing);
                f.put("marketumbrella", placeAt(box, s + 1, t + 0.5 * sigma), facing);
                continue;
            }
            if (!f.put(kMarketStalls[h & 3], p, facing)) continue;
            // Baskets go 2.1 cells in front of the stall, and separate hash bits choose the kind
            // and the side.
            if (n % 3 == 1)
                f.put((h & 0x20) ? "marketbasket01" : "marketbasket02",
                      placeAt(box, s + ((h & 0x10) ? 0.9 : -0.9), t + 2.1 * sigma), facing);
        }
    };
    const auto aisleSigns = [&](double t) {
        // t + 3 is the middle of the aisle between rows at t and t + 6. The signs at its two ends
        // face outwards.
        if (t + 3 < reach.vMin || t + 3 > reach.vMax) return;
        f.put("marketsign", placeAt(box, 1 - 0.5 * lb, t + 3), {-u.x, -u.z});
        f.put("marketsign", placeAt(box, run - 0.5, t + 3), u);
    };
    if (sb < 9) {
        // A narrow market has a single row, moved towards one side once the width reaches 6.5 and
        // kept in the middle below that.
        stallRow(sb >= 6.5 ? 2.5 - 0.5 * sb : 0, 1);
    } else {
        // A short side of 20 gives top = 9 and rows at -7.5, -1.5 and 1.9. The first two face each
        // other across an aisle; the third has no room for a partner, so it gets no signs.
        const double top = 0.5 * sb - 1;
        for (double t = 2.5 - 0.5 * sb; top >= t + 1.5; t += 9.4) {
            // Pairs of rows wholly off the grid do nothing: step over them.
            if (t + 6 < reach.vMin - 9.4) {
                // Each skipped pair also advances rowIndex by two, keeping the hashes of the
                // remaining rows as if all had been visited. With t = -100 and vMin = -50, three
                // pairs are skipped and t becomes -71.8.
                const double pairs = std::floor((reach.vMin - 9.4 - t - 6) / 9.4);
                t += pairs * 9.4;
                rowIndex += 2 * static_cast<std::uint32_t>(static_cast<std::uint64_t>(pairs));
            }
            // The room test is repeated because the skip may have moved t past the loop's own
            // condition.
            if (t > reach.vMax || top < t + 1.5) break;
            stallRow(t, 1);
            if (t + 6 + 1.5 > top) break;
            aisleSigns(t);
            stallRow(t + 6, -1);
        }
    }

    const double vs = 2 - 0.5 * sb, ve = 0.5 * sb - 2;
    // A second pass now tries loose stalls over the whole box. It compares s itself with `run`,
    // whereas the rows compared s + 1.5, so the 1.5 is taken off here to keep the same end.
    if (ve >= vs) run -= 1.5;
    const double us = 2 - 0.5 * lb;
    if (run < us) return f.count;
    for (std::int64_t j = placeFirstStep(vs, 4.6, reach.vMin);; ++j) {
        const double t = vs + 4.6 * static_cast<double>(j);
        if (j > 0 && t > ve) break;
        if (t > reach.vMax) break;
        // Hashes are keyed on the position rather than the step index; adding 500 keeps the usual
        // offsets positive before rounding.
        const std::uint32_t g = static_cast<std::uint32_t>(std::lround((t + 500) * 7)) + 57u * seed;
        for (std::int64_t m = placeFirstStep(us, 3.4, reach.uMin);; ++m) {
            const double s = us + 3.4 * static_cast<double>(m);
            if ((m > 0 && s > run) || s > reach.uMax) break;
            const OsmPoint p = placeAt(box, s, t);
            // The gangways to keep clear hold for this pass as well, with the same 4.5 cells.
            if (placeNearAny(keepClear, p, 4.5)) continue;
            const std::uint32_t h = placeHash(131u * static_cast<std::uint32_t>(std::lround((s + 500) * 7)) + g);
            const OsmPoint facing = (h & 1) ? v : OsmPoint{-v.x, -v.z};
            // One spot in seven on average gets a table set. Bits 3 and 4 choose the stall, apart
            // from bit 0, which has already set the facing.
            f.put(h % 7 == 0 ? "markettableset" : kMarketStalls[(h >> 3) & 3], p, facing);
        }
    }
    return f.count;
}

} // namespace vesk::engine
