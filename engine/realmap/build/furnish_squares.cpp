// The squares and marketplaces of the import record: a layout copied from a harvested square
// that matches the square's cells, else a fountain with a bench ring and flowerbeds at its
// inside point and lamps and trees along its edge; then plain squares are filled with a
// scattered grid of trees, benches, bins, lamps, flowerbeds and kiosks.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnish_places.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/outline_walk.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

using SquareCell = std::pair<std::int32_t, std::int32_t>;

std::uint32_t squareHash(std::uint64_t key) { return static_cast<std::uint32_t>(osmFmix64(key)); }

// The sum of the edges' cross products x[i-1] z[i] - z[i-1] x[i] (twice the signed area).
double squareCrossSum(const std::vector<OsmPoint>& outline) {
    double sum = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        // The edge ending at corner i starts at the corner before it; for i = 0 that is the last
        // corner, which closes the outline.
        const OsmPoint& a = outline[(i + outline.size() - 1) % outline.size()];
        const OsmPoint& b = outline[i];
        sum += a.x * b.z - a.z * b.x;
    }
    return sum;
}

// The area centroid when it lies inside, else the inside point nearest it on the lines from the
// vertices (1/6, 2/6 and 3/6 of the way); none when no such point is inside.
std::optional<OsmPoint> squareInsidePoint(const std::vector<OsmPoint>& outline, double cross) {
    OsmPoint g{0, 0};
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const OsmPoint& a = outline[(i + outline.size() - 1) % outline.size()];
        const OsmPoint& b = outline[i];
        const double c = a.x * b.z - a.z * b.x;
        g.x += (a.x + b.x) * c;
        g.z += (a.z + b.z) * c;
    }
    // The centroid divides by six times the signed area, and cross is twice that area, hence the
    // factor 3. The sign cancels, so the winding does not matter. The corners (0, 0), (2, 0), (2,
    // 2), (0, 2) give cross = 8 and sums of 24, so g = (1, 1). The caller has to rule out a cross
    // near zero.
    g = {g.x / (3 * cross), g.z / (3 * cross)};
    if (osmInsidePolygon(outline, g)) return g;
    std::optional<OsmPoint> best;
    double bestDistance = 0;
    // Needed for bent shapes such as an L, whose centroid can fall outside. On equal distances the
    // earlier vertex and step win, which keeps the choice stable.
    for (const OsmPoint& v : outline)
        for (int k = 1; k <= 3; ++k) {
            const OsmPoint q{v.x + k / 6.0 * (g.x - v.x), v.z + k / 6.0 * (g.z - v.z)};
            if (!osmInsidePolygon(outline, q)) continue;
            const double d = std::hypot(q.x - g.x, q.z - g.z);
            if (!best || d < bestDistance) {
                best = q;
                bestDistance = d;
            }
        }
    return best;
}

// Furnishes one square at a time for osmFurnishSquares. templateLayout is tried first; when it
// places nothing, centre and edge build a layout from the shape, both driven by one seed. fill
// then scatters further things over plain squares, with hashes of its own.
struct SquareStep {
    OsmFurnishing& phase;
    const ImportData& data;
    GridData& map;
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;

    std::int32_t width() const { return map.width; }
    std::int32_t length() const { return map.height; }
    bool openCell(std::int32_t x, std::int32_t z) const { return openCellAt({x + 0.5, z + 0.5}); }
    bool square(const std::string& name, OsmPoint at, OsmPoint facing) {
        return osmPlaceSquareThing(phase.vm, phase.grid, phase.state, name, at.x, at.z, facing.x, facing.z) >= 0;
    }
    // Empty when the planting list is empty; otherwise the index wraps around the list.
    std::string tree(std::uint32_t index) const {
        const std::vector<std::string>& trees = phase.planting.trees;
        return trees.empty() ? std::string() : trees[index % trees.size()];
    }
    // Trees are planted by cell, so the point is rounded down to the cell it lies in.
    bool plant(const std::string& name, OsmPoint at, std::uint32_t hash) {
        return osmPlantTree(phase.vm, phase.grid, phase.state, name, static_cast<std::int32_t>(std::floor(at.x)),
                            static_cast<std::int32_t>(std::floor(at.z)), hash);
    }
    bool openCellAt(OsmPoint p) const { return osmOpenCellAt(phase.state, width(), length(), p); }

    bool templateLayout(const std::vector<OsmPoint>& centres, const std::set<SquareCell>& cellSet);
    void centre(const std::vector<OsmPoint>& outline, double area, OsmPoint c, std::uint32_t h);
    void edge(const std::vector<OsmPoint>& outline, double area, std::uint32_t h);
    std::int32_t fill(const std::vector<OsmPoint>& outline, double area);
};

// Lays each harvested square over this one, centroid on centroid and long axis on long axis, and
// measures how well the cells agree. One of the best fits is then turned into place and its things
// copied. Returns true only if at least one was placed. `centres` must not be empty, since its
// size is a divisor.
bool SquareStep::templateLayout(const std::vector<OsmPoint>& centres, const std::set<SquareCell>& cellSet) {
    const std::vector<OsmAreaTemplate>& templates = osmAreaTemplates().squares;
    const double n = static_cast<double>(centres.size());
    OsmPoint m{0, 0};
    for (const OsmPoint& p : centres) m = {m.x + p.x, m.z + p.z};
    m = {m.x / n, m.z / n};
    const double alpha = osmLongAxisAngle(centres.data(), centres.data() + centres.size());
    struct Candidate {
        const OsmAreaTemplate* layout;
        double theta;
        double iou;
    };
    std::vector<Candidate> candidates;
    double best = 0;
    for (const OsmAreaTemplate& T : templates) {
        const auto count = static_cast<double>(T.cells.size());
        // A cheap test of size before the cells are compared: for a square of 100 open cells only
        // layouts of 60 to 170 cells go on.
        if (count < 0.6 * n || count > 1.7 * n) continue;
        // A long axis does not tell one end from the other, and on a nearly square shape it may
        // come out along either side, so all four quarter turns are tried.
        for (int r = 0; r < 4; ++r) {
            const double theta = alpha - T.angle + r * std::numbers::pi / 2;
            const double cs = std::cos(theta), sn = std::sin(theta);
            std::size_t hits = 0;
            for (const OsmPoint& p : centres) {
                const double dx = p.x - m.x, dz = p.z - m.z;
                // The inverse turn: it takes a cell centre of this square into the layout's frame,
                // where its cell is looked up.
                const SquareCell image{static_cast<std::int32_t>(std::floor(T.centroid.x + cs * dx + sn * dz)),
                                       static_cast<std::int32_t>(std::floor(T.centroid.z - sn * dx + cs * dz))};
                hits += T.cells.count(image);
            }
            // Shared cells over the cells of both together: with n = 100, count = 120 and 80 hits
            // this is 80 / 140 = 0.57, which passes the limit of 0.5.
            const double iou = static_cast<double>(hits) / (n + count - static_cast<double>(hits));
            if (iou < 0.5) continue;
            candidates.push_back({&T, theta, iou});
            best = std::max(best, iou);
        }
    }
    if (candidates.empty()) return false;
    std::vector<Candidate> near;
    // Fits within 0.05 of the best count as equal, and a hash of the square's centroid picks among
    // them, so similar squares need not look alike. The best fit is itself included, so `near` is
    // not empty and the modulo below is defined.
    for (const Candidate& c : candidates)
        if (c.iou >= best - 0.05) near.push_back(c);
    const auto key = static_cast<std::uint64_t>(std::llround(16 * m.x)) * 92821u + static_cast<std::uint64_t>(std::llround(16 * m.z));
    const Candidate& chosen = near[squareHash(key) % near.size()];
    const double cs = std::cos(chosen.theta), sn = std::sin(chosen.theta);
    std::int32_t placed = 0;
    for (const OsmAreaThing& t : chosen.layout->things) {
        // The forward turn, from the layout's frame to this square. The facing is turned the same
        // way but not shifted.
        const OsmPoint q{m.x + cs * t.offset.x - sn * t.offset.z, m.z + sn * t.offset.x + cs * t.offset.z};
        // Layout and square rarely agree fully, so things that land outside the square's open
        // cells are dropped.
        if (!cellSet.count({static_cast<std::int32_t>(std::floor(q.x)), static_cast<std::int32_t>(std::floor(q.z))})) continue;
        const OsmPoint facing{cs * t.facing.x - sn * t.facing.z, sn * t.facing.x + cs * t.facing.z};
        placed += square(t.name, q, facing) ? 1 : 0;
    }
    if (debug)
        logWrite(LogLevel::Info,
                 formatString("osm: %s of %zu cells at world %.0f, %.0f from a template of %s (%zu cells, IoU %.2f): %d of %zu things",
                              "square", centres.size(), (m.x - width() / 2.0) * map.cellSize,
                              (m.z - length() / 2.0) * map.cellSize, chosen.layout->sourceMap.c_str(),
                              chosen.layout->cells.size(), chosen.iou, placed, chosen.layout->things.size()));
    // If nothing could be placed the caller still builds the layout from the shape.
    return placed > 0;
}

// Builds a ring around a fountain at c: benches facing it, bins beside every other bench and, on
// larger squares, four flowerbeds closer in.
void SquareStep::centre(const std::vector<OsmPoint>& outline, double area, OsmPoint c, std::uint32_t h) {
    double r0 = 0;
    bool fountain = false;
    // r0 is the radius that the ring distances start from. If the large fountain is refused, the
    // small one below still gets its turn with a smaller r0.
    if (area >= 150 && square("large-fountain", c, {0, -1})) {
        fountain = true;
        r0 = 2.5;
    }
    if (!fountain && area >= 20 && square(osmFirstKnownOf(phase.grid, {"garden-fountain-01", "garden-fountain-02"}), c, {0, -1})) {
        fountain = true;
        r0 = 0.6;
    }
    // The ring makes sense only around a fountain, so without one nothing else is placed here.
    if (!fountain) return;
    // One bench per 40 cells, held between 4 and 8: an area of 100 gives 4, 240 gives 6 and 1000
    // gives 8.
    auto N = static_cast<std::int32_t>(std::trunc(area / 40));
    if (N < 5) N = 4;
    N = std::min(N, 8);
    const double R = r0 + 2.3;
    // For odd seeds the ring is turned by half the angle between two benches.
    const double phi = (h & 1u) ? std::numbers::pi / N : 0.0;
    const std::string bench = osmFirstKnownOf(phase.grid, {"pbench-01", "gardenbench"});
    const std::string bin = osmFirstKnownOf(phase.grid, {"street-litterbin", "litterbin-01"});
    for (std::int32_t i = 0; i < N; ++i) {
        const double theta = i * 2 * std::numbers::pi / N + phi;
        const OsmPoint q{c.x + R * std::cos(theta), c.z + R * std::sin(theta)};
        if (osmInsidePolygon(outline, q)) square(bench, q, {c.x - q.x, c.z - q.z});
        if (i % 2 != 0) continue;
        // The bin stands 1.3 from its bench along the tangent of the ring.
        const OsmPoint b{q.x - 1.3 * std::sin(theta), q.z + 1.3 * std::cos(theta)};
        if (osmInsidePolygon(outline, b)) square(bin, b, {c.x - b.x, c.z - b.z});
    }
    if (area < 80) return;
    for (int i = 0; i < 4; ++i) {
        // The beds stand on the diagonals at r0 + 1.1, between the fountain and the benches at r0
        // + 2.3.
        const double theta = i * std::numbers::pi / 2 + std::numbers::pi / 4 + phi;
        const OsmPoint q{c.x + (r0 + 1.1) * std::cos(theta), c.z + (r0 + 1.1) * std::sin(theta)};
        if (!osmInsidePolygon(outline, q)) continue;
        square(osmFirstKnownOf(phase.grid, {i % 2 == 0 ? "street-flowerbed-01" : "street-flowerbed-02", "flowerbed-01"}), q,
               {c.x - q.x, c.z - q.z});
    }
}

// Walks around the outline in steps of 3 cells, with lamps at even steps and trees at odd ones. A
// perimeter of 20 gives lamps at 3, 9 and 15 and, if the area is at least 200, trees at 6, 12 and
// 18.
void SquareStep::edge(const std::vector<OsmPoint>& outline, double area, std::uint32_t h) {
    const double perimeter = osmOutlinePerimeter(outline);
    if (!(perimeter > 3)) return;
    const std::string lamp = osmFirstKnownOf(phase.grid, {"old-streetlamp", "street-light01"});
    for (std::uint32_t k = 0;; ++k) {
        const double d = 3.0 + 3.0 * k;
        if (!(d < perimeter)) break;
        OsmPoint q{}, n{};
        if (!osmOutlineEdgeSpot(outline, d, 1.5, q, n)) break;
        // The thing is set 1.5 from the edge spot along n. Near sharp corners this can leave the
        // outline, and the step is then skipped.
        const OsmPoint f = osmPointAlong(q, n, 1.5);
        if (!osmInsidePolygon(outline, f)) continue;
        if (k % 2 == 0) {
            // The lamp's facing is the edge normal turned by a quarter, the same turn that fill
            // gives its lamps.
            square(lamp, f, {n.z, -n.x});
        } else if (area >= 200 && openCellAt(f)) {
            plant(tree(h + k), f, squareHash(static_cast<std::uint32_t>(3u * h + k)));
        }
    }
}

// Lays a grid of spots 4.5 apart over the oriented box, shifts each one a little and lets its hash
// choose what stands there. Returns the number of things placed.
std::int32_t SquareStep::fill(const std::vector<OsmPoint>& outline, double area) {
    OsmBox box;
    if (area < 30 || !osmOrientedBox(outline.data(), outline.data() + outline.size(), box)) return 0;
    const OsmPoint first = outline.front();
    const std::uint32_t hf = squareHash(31u * static_cast<std::uint64_t>(std::llround(64 * first.x)) +
                                        static_cast<std::uint64_t>(std::llround(64 * first.z)));
    // Shifts the whole grid by 0 to just under 4.5, so the rows of different squares do not start
    // at the same distance from the edge.
    const double phi = ((hf % 100) / 100.0) * 4.5;
    // At most one thing per 20 cells of area; both loops stop once this is reached.
    const auto limit = static_cast<std::int32_t>(std::trunc(area / 20));
    if (limit < 1) return 0;
    const OsmPoint m = osmOutlineMean(outline);
    const double L = box.longSide, Wd = box.shortSide;
    const OsmPoint u{box.longX, box.longZ}, v{box.shortX, box.shortZ};
    const bool streetTree = osmTemplateKnown(phase.grid, "street-tree");
    std::int32_t things = 0;
    // Rows and columns keep 1.2 from the box sides. With L = 20, Wd = 12 and phi = 3 the rows lie
    // at -3.8 and 0.7 and the columns at -7.3, -2.8, 1.7 and 6.2, which makes eight spots.
    for (double t = std::fmod(phi, 2) + 1.2 - Wd / 2; t <= Wd / 2 - 1.2 && things < limit; t += 4.5)
        for (double s = 1.2 - L / 2 + phi / 2; s <= L / 2 - 1.2 && things < limit; s += 4.5) {
            // Built from the spot's place in the grid before it is shifted, together with the hash
            // of the square, so each spot keeps its choice whatever was placed earlier.
            const auto key = static_cast<std::uint32_t>(std::llround(3 * (s + 500)) * 977 + std::llround(3 * (t + 500)) +
                                                        41 * static_cast<std::int64_t>(hf));
            const std::uint32_t h = squareHash(key);
            // Two values from 0 to 99 that move the spot by up to 0.6 along each axis.
            const double a = h % 100, b = (h >> 8) % 100;
            const OsmPoint q = osmPointAlong(osmPointAlong({box.centreX, box.centreZ}, u, s + (a / 100 - 0.5) * 1.2), v,
                                         t + (b / 100 - 0.5) * 1.2);
            const std::uint32_t pick = (h >> 16) % 20;
            if (pick <= 5) {
                // plant() is not given the outline, so the spot is tested here; the other things
                // are placed with the outline as an argument.
                if (!osmInsidePolygon(outline, q) || !openCellAt(q)) continue;
                things += plant(streetTree && (h & 2u) == 0 ? std::string("street-tree") : tree(h), q, h) ? 1 : 0;
                continue;
            }
            const char* name = "pbench-01";  // 6 .. 9
            if (pick == 10 || pick == 11) name = (h & 1u) ? "street-flowerbed-01" : "street-flowerbed-02";
            else if (pick == 12 || pick == 13) name = "street-litterbin";
            else if (pick == 14 || pick == 15) name = "old-streetlamp";
            else if (pick == 16 || pick == 17) {
                // Bicycle holders belong near the edge. If all eight points at distance 2 lie
                // inside the outline, the spot is too far in and gets a bench.
                bool inner = true;
                for (int j = 0; j < 8 && inner; ++j)
                    inner = osmInsidePolygon(outline, {q.x + 2 * std::cos(j * std::numbers::pi / 4),
                                                       q.z + 2 * std::sin(j * std::numbers::pi / 4)});
                name = inner ? "pbench-01" : "bicycle-holder-01";
            } else if (pick == 18) name = (h >> 2) & 1u ? "old-ad-pole" : "ad-pole";
            else if (pick == 19) name = (h >> 3) & 1u ? "phone-booth" : "kiosk-02";
            const bool lamp = std::string(name) == "old-streetlamp";
            // Things face the mean point of the outline; lamps are turned a quarter away from it.
            const OsmPoint facing = lamp ? OsmPoint{m.z - q.z, -(m.x - q.x)} : OsmPoint{m.x - q.x, m.z - q.z};
            // A template missing from the catalogue is replaced by the bench.
            things += osmPlaceAreaThing(phase.vm, phase.grid, phase.state, outline,
                                        osmFirstKnownOf(phase.grid, {name, "pbench-01"}), q.x, q.z, facing.x, facing.z) >= 0
                          ? 1
                          : 0;
        }
    if (things > 0 && debug)
        logWrite(LogLevel::Info, formatString("osm: square filled at world %.0f, %.0f (%d things, %.0f cells)",
                                              (m.x - width() / 2.0) * map.cellSize, (m.z - length() / 2.0) * map.cellSize,
                                              things, area));
    return things;
}

} // namespace

// Handles each square and marketplace in turn: first a copied or built layout around an inside
// point, then the scattered filling. It depends on the market areas recorded by the place pass.
void osmFurnishSquares(OsmFurnishing& phase) {
    if (!phase.grid || !phase.grid->data || !phase.state.data) return;
    SquareStep step{phase, *phase.state.data, *phase.grid->data};
    const std::set<const OsmArea*>& marketAreas = osmMarketAreas();
    for (const OsmArea& a : step.data.areas) {
        if (a.kind != kAreaSquare && a.kind != kAreaMarketplace) continue;
        const std::vector<OsmPoint>& O = a.outline;
        if (!osmPlaceInReach(O, step.width(), step.length())) {
            // An outline out of reach still counts as done, so this number tells how many areas
            // were gone through, not how many received something.
            ++phase.squaresFurnished;
            continue;
        }
        const bool gotMarket = marketAreas.count(&a) != 0;
        // A marketplace area counts as a market even if no stalls were placed on it, whereas
        // gotMarket holds only for areas that did receive some.
        const bool market = a.kind == kAreaMarketplace || gotMarket;
        const double area = osmPolygonArea(O);
        const double cross = squareCrossSum(O);
        std::optional<OsmPoint> c;
        // Fewer than three corners or a cross sum near zero would make the centroid division
        // meaningless. Without an inside point the square gets no layout, but it may still be
        // filled below.
        if (!(area < 8) && O.size() >= 3 && std::fabs(cross) >= 1e-9) c = squareInsidePoint(O, cross);
        if (c) {
            // The square's open cells, z-major.
            std::vector<OsmPoint> centres;
            // Holds the same cells as `centres`: the list is for averaging and counting, the set
            // for looking up single cells.
            std::set<SquareCell> cellSet;
            const OsmBounds bounds = osmOutlineBounds(O);
            // Clipped to the inner cells, so an outline that reaches off the map costs no extra
            // loop steps.
            const auto x0 = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::trunc(bounds.minX)));
            const auto x1 = std::min<std::int32_t>(step.width() - 2, static_cast<std::int32_t>(std::trunc(bounds.maxX)));
            const auto z0 = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::trunc(bounds.minZ)));
            const auto z1 = std::min<std::int32_t>(step.length() - 2, static_cast<std::int32_t>(std::trunc(bounds.maxZ)));
            for (std::int32_t z = z0; z <= z1; ++z)
                for (std::int32_t x = x0; x <= x1; ++x)
                    if (osmInsidePolygon(O, {x + 0.5, z + 0.5}) && step.openCell(x, z)) {
                        centres.push_back({x + 0.5, z + 0.5});
                        cellSet.insert({x, z});
                    }
            // Markets are not given a copied layout, and a square needs at least 10 open cells for
            // a comparison.
            const bool copied = !market && !osmAreaTemplates().squares.empty() && centres.size() >= 10 &&
                                step.templateLayout(centres, cellSet);
            if (!copied) {
                const std::uint32_t h = osmPlaceSeed(*c);
                const bool mappedFountain =
                    std::any_of(step.data.furniturePoints.begin(), step.data.furniturePoints.end(),
                                [&](const OsmFurniturePoint& f) { return f.kind == kFurnFountain && osmInsidePolygon(O, {f.x, f.z}); });
                // A fountain already in the record takes the place of the built one, and markets
                // keep their middle free. The edge gets its lamps and trees in either case.
                if (!market && !mappedFountain) step.centre(O, area, *c, h);
                step.edge(O, area, h);
            }
        }
        // Runs even after a layout was copied. Squares with stalls, marketplace areas and squares
        // named "basin" are left out.
        if (!gotMarket && a.kind == kAreaSquare && a.name != "basin") phase.thingsFillingSquares += step.fill(O, area);
        ++phase.squaresFurnished;
    }
}

} // namespace vesk::engine
