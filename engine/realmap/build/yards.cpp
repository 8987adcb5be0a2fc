// Back yards behind the house rows: polygon paint with paint numbers, the strips behind the rows,
// yards found by flood fill from the rows' seed points, harvested yard templates matched by
// intersection over union in four turns and copied in, and hash-drawn planting and garden things.
#include "engine/realmap/build/yards.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/placement.h"
#include "engine/tools/laying/ground_paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <set>
#include <unordered_set>
#include <vector>

namespace vesk::engine {

namespace {

// The weight is the number of copies of the name that go into the garden draw list, so a weight of
// 0 would drop the thing from the draw.
struct YardGardenEntry {
    const char* name;
    int weight;
};
// The weights add up to 34, so with every name known to the grid a sandbox comes up in 2 of 34
// draws. Unknown names are left out, which raises the share of the rest.
constexpr std::array<YardGardenEntry, 19> kYardGarden{{
    {"sandbox", 2},          {"gardenswing", 2},        {"garden-shed", 2},        {"bicycle-holder-01", 3},
    {"bicycle-holder-02", 2}, {"litterbin-01", 2},      {"litterbin-02", 1},       {"flowerbed-01", 3},
    {"flowerbed-02", 3},     {"gardenbench", 3},        {"pbench-01", 2},          {"garden-fountain-01", 1},
    {"garden-fountain-02", 1}, {"gazebo", 1},           {"garden-statue-01", 1},   {"gnome", 1},
    {"doghouse", 1},         {"flowerpot-01", 2},       {"flowerpot-02", 1},
}};
// Picked with two hash bits (& 3), so the list must keep exactly four entries unless the mask
// changes too.
constexpr std::array<const char*, 4> kYardStripThings{"bicycle-holder-01", "bicycle-holder-02", "litterbin-01", "litterbin-02"};
constexpr std::array<OsmPoint, 4> kYardFacings{{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}};

constexpr std::size_t kYardFloodCap = 6000;  // past this only cells within 5 steps grow further

std::uint32_t yardFmix32(std::uint64_t k) { return static_cast<std::uint32_t>(osmFmix64(k)); }

// The x goes into the upper half of the key and the z into the lower. The cast through uint32
// stops a negative z from spreading sign bits over the x. For z below 65536 the constant fills
// bits the z leaves free, so different cells give different keys.
std::uint32_t yardCellHash(std::int32_t x, std::int32_t z) {
    const std::uint64_t k = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                            static_cast<std::uint64_t>(static_cast<std::uint32_t>(z)) | 0x5A5A0000ULL;
    return yardFmix32(k);
}

// The centre is rounded to sixteenths of a cell before hashing, so tiny floating-point differences
// rarely change the template drawn. A centre x of 10.5 enters the key as 168.
std::uint32_t yardCentroidHash(OsmPoint c) {
    const std::uint64_t k = static_cast<std::uint64_t>(std::llround(c.x * 16)) * 92821ULL +
                            static_cast<std::uint64_t>(std::llround(c.z * 16));
    return yardFmix32(k);
}

struct YardCell {
    std::int32_t x, z, depth;
};

// A template's cells as a bitmap over their bounding box: one lookup per cell and turn.
struct YardShape {
    std::int32_t minX = 0, minZ = 0, sizeX = 0, sizeZ = 0;
    std::vector<std::uint8_t> bits;
    explicit YardShape(const OsmAreaTemplate& t) {
        // A template without cells keeps size 0, and holds() then answers false for every point.
        if (t.cells.empty()) return;
        std::int32_t maxX = t.cells.begin()->first, maxZ = t.cells.begin()->second;
        minX = maxX;
        minZ = maxZ;
        for (const auto& [x, z] : t.cells) {
            minX = std::min(minX, x);
            minZ = std::min(minZ, z);
            maxX = std::max(maxX, x);
            maxZ = std::max(maxZ, z);
        }
        sizeX = maxX - minX + 1;
        sizeZ = maxZ - minZ + 1;
        bits.assign(static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeZ), 0);
        for (const auto& [x, z] : t.cells)
            bits[static_cast<std::size_t>(z - minZ) * static_cast<std::size_t>(sizeX) + static_cast<std::size_t>(x - minX)] = 1;
    }
    // Takes a point in the template's own cell coordinates. With minX = -2 and sizeX = 5, u = 0.7
    // floors to 0 and lands in column 2. The range test is done on doubles and written so that NaN
    // fails it, because casting such a value to an index would be undefined.
    bool holds(double u, double v) const {
        const double fx = std::floor(u) - minX, fz = std::floor(v) - minZ;
        if (!(fx >= 0 && fz >= 0 && fx < sizeX && fz < sizeZ)) return false;
        return bits[static_cast<std::size_t>(fz) * static_cast<std::size_t>(sizeX) + static_cast<std::size_t>(fx)] != 0;
    }
};

// Everything one call works on.
struct YardPass {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    const OsmTreeLists& planting;
    OsmPathPaint& paint;
    GridData& map;
    std::int32_t w, l;
    // Shared by all seeds of a call: a second seed inside an area already flooded finds its cell
    // marked and does nothing.
    std::vector<std::uint8_t> visited;
    // Indices (z * w + x) of the cells pave() really painted; cells refused as water or by the
    // caller's test are not in it.
    std::unordered_set<std::int32_t> paved;
    std::vector<std::string> garden;
    std::int32_t yards = 0, fromMaps = 0, more = 0;
    // The number of the yard a cell belongs to (-1 none), set while its template is matched.
    std::vector<std::int32_t> yardOf{};
    std::vector<YardShape> shapes{};  // one per yard template, in list order
    bool debug = false;

    // Does no bounds check: the caller must know that the cell is inside the grid.
    std::uint8_t cls(std::int32_t x, std::int32_t z) const {
        return state.cells[static_cast<std::size_t>(z) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    }
    bool inside(std::int32_t x, std::int32_t z) const { return x >= 0 && z >= 0 && x < w && z < l; }
    bool inYard(std::int32_t x, std::int32_t z, std::int32_t yard) const {
        return inside(x, z) && yardOf[static_cast<std::size_t>(z) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] == yard;
    }
    // Whether a cell of one of the classes lies in the block of radius r around (x, z).
    bool classNear(std::int32_t x, std::int32_t z, std::int32_t r, std::uint8_t a, std::uint8_t b) const {
        for (std::int32_t dz = -r; dz <= r; ++dz)
            for (std::int32_t dx = -r; dx <= r; ++dx)
                if (inside(x + dx, z + dz) && (cls(x + dx, z + dz) == a || cls(x + dx, z + dz) == b)) return true;
        return false;
    }
    void pave(const std::vector<std::vector<OsmPoint>>& polygons, const std::function<bool(std::int32_t)>& accepts) {
        for (const std::int32_t i : osmPaintPolygons(paint, polygons, 2, accepts)) paved.insert(i);
    }
};

struct YardCandidate {
    const OsmAreaTemplate* t;
    double theta;
    double iou;
};

// Returns a pointer into candidates, or null when no turn of a template reaches an overlap of 0.4.
// The caller must keep the vector alive and unchanged while it uses the result.
const YardCandidate* chooseYardTemplate(const std::vector<OsmPoint>& centres, OsmPoint c, const std::vector<YardShape>& shapes,
                                        std::vector<YardCandidate>& candidates) {
    const double ny = static_cast<double>(centres.size());
    const double ay = osmLongAxisAngle(centres.data(), centres.data() + centres.size());
    double best = -1;
    const std::vector<OsmAreaTemplate>& yards = osmAreaTemplates().yards;
    for (std::size_t ti = 0; ti < yards.size() && ti < shapes.size(); ++ti) {
        const OsmAreaTemplate& t = yards[ti];
        const double nt = static_cast<double>(t.cells.size());
        // A yard of 100 cells is compared with templates of 60 to 170 cells. Beyond those sizes
        // the overlap could not exceed about 0.6 even with one shape wholly inside the other, so
        // the costly cell test is skipped.
        if (!(0.6 * ny <= nt && nt <= 1.7 * ny)) continue;
        for (int r = 0; r < 4; ++r) {
            // Lines up the two long axes first, then tries quarter turns from there, since an axis
            // does not tell which end is which.
            const double theta = r * std::numbers::pi / 2 + (ay - t.angle);
            const double cs = std::cos(theta), sn = std::sin(theta);
            std::int64_t hits = 0;
            for (const OsmPoint& p : centres) {
                const double dx = p.x - c.x, dz = p.z - c.z;
                // The inverse of the rotation in transferYardTemplate: it carries a yard cell back
                // into the template's frame. The two must keep matching signs, or things would be
                // placed at another turn than the one that was scored.
                const double u = dx * cs + dz * sn + t.centroid.x, v = -dx * sn + dz * cs + t.centroid.z;
                hits += shapes[ti].holds(u, v) ? 1 : 0;
            }
            // Intersection over union: a yard of 100 cells and a template of 120 with 80 hits give
            // 80 / (120 + 100 - 80), about 0.57.
            const double iou = static_cast<double>(hits) / (nt + ny - static_cast<double>(hits));
            if (iou >= 0.4) {
                candidates.push_back({&t, theta, iou});
                best = std::max(best, iou);
            }
        }
    }
    if (candidates.empty()) return nullptr;
    // Built after candidates is complete, because a push_back there could move the entries these
    // pointers refer to. The best candidate itself always qualifies, so the modulo below never
    // sees an empty list.
    std::vector<const YardCandidate*> shortlist;
    for (const YardCandidate& k : candidates)
        if (k.iou >= best - 0.05) shortlist.push_back(&k);
    // Near-equal matches are drawn by the yard's centre, so the same yard gets the same template
    // on every run while other yards can get a different one.
    return shortlist[yardCentroidHash(c) % shortlist.size()];
}

// Copies the chosen template's things and paving into the yard; true when a thing was placed.
bool transferYardTemplate(YardPass& pass, const YardCandidate& chosen, OsmPoint c, std::size_t yardSize, std::int32_t yard) {
    const OsmAreaTemplate& t = *chosen.t;
    const double cs = std::cos(chosen.theta), sn = std::sin(chosen.theta);
    std::vector<std::vector<OsmPoint>> rings;
    // The paving kind of the template is ignored: its paved cells are joined into outlines, turned
    // about the template's centroid and moved to the yard's centre.
    if (!t.paved.empty()) {
        OsmCellSet pavedCells;
        for (const auto& [cell, kind] : t.paved) pavedCells.insert(cell);
        rings = osmCellOutlineRings(pavedCells);
        for (auto& ring : rings)
            for (OsmPoint& v : ring) {
                const double ex = v.x - t.centroid.x, ez = v.z - t.centroid.z;
                v = {cs * ex - sn * ez + c.x, sn * ex + cs * ez + c.z};
            }
    }
    std::int32_t placed = 0;
    for (const OsmAreaThing& thing : t.things) {
        const OsmPoint at{cs * thing.offset.x - sn * thing.offset.z + c.x, sn * thing.offset.x + cs * thing.offset.z + c.z};
        const double fx = std::floor(at.x), fz = std::floor(at.z);
        // The yard rarely has the template's exact shape, so things that land outside it, or in a
        // neighbouring yard, are dropped. The size test comes before the casts to integers.
        if (!(std::fabs(fx) < 1e9 && std::fabs(fz) < 1e9) || !pass.inYard(static_cast<std::int32_t>(fx), static_cast<std::int32_t>(fz), yard))
            continue;
        // The facing is turned like the position but not shifted, since it is a direction.
        if (osmPlaceYardThing(pass.vm, pass.grid, pass.state, thing.name, at.x, at.z, cs * thing.facing.x - sn * thing.facing.z,
                              sn * thing.facing.x + cs * thing.facing.z) >= 0)
            ++placed;
    }
    if (pass.debug)
        logWrite(LogLevel::Info,
                 formatString("osm: %s of %zu cells at world %.0f, %.0f from a template of %s (%zu cells, IoU %.2f): %d of %zu things",
                              "yard", yardSize, (c.x - pass.w * 0.5) * pass.map.cellSize, (c.z - pass.l * 0.5) * pass.map.cellSize,
                              t.sourceMap.c_str(), t.cells.size(), chosen.iou, placed, t.things.size()));
    // Turned outlines can reach past the yard, so the paint is limited to cells with this yard's
    // number. Paving happens even if no thing was placed, in which case the yard still counts as
    // having no template.
    if (!t.paved.empty()) pass.pave(rings, [&](std::int32_t i) { return pass.yardOf[static_cast<std::size_t>(i)] == yard; });
    return placed > 0;
}

// Bushes by the walls, trees, garden things and, on paved cells, bicycle holders and bins.
void furnishYardCells(YardPass& pass, std::vector<YardCell> cells, bool templateUsed, bool tooBig) {
    // A Fisher-Yates shuffle driven by a hash, so the order is repeatable. The front cell's x is
    // read again in each round because a draw of j = 0 replaces that cell; moving the read out of
    // the loop would change the order. Order matters, as osmPlantTree writes to the classes that
    // later cells are tested against.
    for (std::size_t m = cells.size(); m >= 2; --m) {
        const auto first = static_cast<std::int64_t>(cells.front().x);
        const std::size_t j = yardFmix32(static_cast<std::uint64_t>(first) + 0x9E3779B1ULL * (m - 1)) % m;
        std::swap(cells[m - 1], cells[j]);
    }
    for (const YardCell& cell : cells) {
        const std::int32_t x = cell.x, z = cell.z;
        // The flood saw class 0 here, but the template's things or an earlier cell's planting may
        // have changed it since.
        if (pass.cls(x, z) != 0) continue;
        // One hash serves all draws for the cell, with different shifts for the chance, the choice
        // and the facing. Changing a shift changes what existing places get.
        const std::uint32_t h = yardCellHash(x, z);
        const auto place = [&](const std::string& name) {
            const OsmPoint f = kYardFacings[(h >> 17) & 3];
            if (osmPlaceYardThing(pass.vm, pass.grid, pass.state, name, x + 0.5, z + 0.5, f.x, f.z) >= 0) ++pass.more;
        };
        const std::int32_t index = z * pass.w + x;
        if (pass.paved.count(index)) {
            // Draws 0 to 4 pass, so about 5 in 100 paved cells go on to the remaining tests. A
            // paved cell never reaches the planting below.
            if (templateUsed || tooBig || (h >> 7) % 100 > 4 || pass.garden.empty() || pass.classNear(x, z, 1, 6, 6)) continue;
            place(osmFirstKnownTemplate(pass.grid, &kYardStripThings[(h >> 9) & 3], 1));
            continue;
        }
        // The neighbours can be read without a bounds check because the flood never takes cells on
        // the grid's outermost ring.
        const bool wall = pass.cls(x - 1, z) == 3 || pass.cls(x + 1, z) == 3 || pass.cls(x, z - 1) == 3 || pass.cls(x, z + 1) == 3;
        if (wall) {
            // About 22 in 100 cells by a wall get a bush, also in yards with a template. An empty
            // bush list gives an empty name, which osmPlantTree refuses.
            if (h % 100 <= 21) {
                const auto& bushes = pass.planting.bushes;
                osmPlantTree(pass.vm, pass.grid, pass.state, bushes.empty() ? std::string() : bushes[(h >> 5) % bushes.size()], x, z, h);
            }
            // Cells by a wall end here with or without a bush, so trees and garden things stay off
            // them.
            continue;
        }
        if (templateUsed) continue;
        // About 7 in 100 cells, and none within two cells of class 3 or 4. The cell is finished
        // even if the planting fails.
        if (h % 100 <= 6 && !pass.classNear(x, z, 2, 3, 4)) {
            const auto& trees = pass.planting.trees;
            osmPlantTree(pass.vm, pass.grid, pass.state, trees.empty() ? std::string() : trees[(h >> 5) % trees.size()], x, z, h);
            continue;
        }
        // Oversized yards still get trees but no garden things. Example: h = 650 gives 50 for the
        // tree draw (no tree), 650 >> 7 = 5 passes here, and 650 >> 9 = 1 picks the second entry,
        // a sandbox if that name is known.
        if (tooBig || (h >> 7) % 100 > 5 || pass.garden.empty() || pass.classNear(x, z, 1, 6, 6)) continue;
        place(pass.garden[(h >> 9) % pass.garden.size()]);
    }
}

void furnishOneYard(YardPass& pass, OsmPoint seed) {
    // Seeds beyond the grid (or not numbers) are refused before the cast to a cell.
    if (!(seed.x >= 0 && seed.z >= 0 && seed.x < pass.w && seed.z < pass.l)) return;
    const auto x0 = static_cast<std::int32_t>(std::floor(seed.x)), z0 = static_cast<std::int32_t>(std::floor(seed.z));
    // The outermost ring of cells is excluded, which lets later code look at all four neighbours
    // of a yard cell.
    if (!(x0 > 0 && x0 < pass.w - 1 && z0 > 0 && z0 < pass.l - 1)) return;
    const auto at = [&](std::int32_t x, std::int32_t z) { return static_cast<std::size_t>(z) * static_cast<std::size_t>(pass.w) + static_cast<std::size_t>(x); };
    if (pass.visited[at(x0, z0)] || pass.cls(x0, z0) != 0) return;

    std::vector<YardCell> list{{x0, z0, 0}};
    pass.visited[at(x0, z0)] = 1;
    bool tooBig = false;
    static constexpr std::array<std::array<std::int32_t, 2>, 4> steps{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
    // Breadth-first flood with the list as its own queue: it grows while i walks along it, and
    // depth counts the steps from the seed. Diagonal contact does not connect cells.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list.size() >= kYardFloodCap) {
            tooBig = true;
            if (list[i].depth > 5) continue;
        }
        // Copied because the push_back below may reallocate the list.
        const YardCell e = list[i];
        for (const auto& [dx, dz] : steps) {
            const std::int32_t nx = e.x + dx, nz = e.z + dz;
            if (!(nx > 0 && nx < pass.w - 1 && nz > 0 && nz < pass.l - 1) || pass.visited[at(nx, nz)] || pass.cls(nx, nz) != 0) continue;
            // Marked when queued, not when handled, so that a cell reached from two sides enters
            // the list once.
            pass.visited[at(nx, nz)] = 1;
            list.push_back({nx, nz, e.depth + 1});
        }
    }
    // What remains is at most the 85 cells within six steps of the seed (1 + 4 + 8 + ... + 24).
    // The dropped cells stay marked as visited, so later seeds there are ignored.
    if (tooBig) std::erase_if(list, [](const YardCell& c) { return c.depth > 6; });
    if (list.size() < 10) return;

    // Counted before use, so yard numbers start at 1 and cannot be confused with the -1 of cells
    // without a yard.
    ++pass.yards;
    bool templateUsed = false;
    if (!tooBig && !osmAreaTemplates().yards.empty()) {
        std::vector<OsmPoint> centres;
        OsmPoint c{0, 0};
        for (const YardCell& cell : list) {
            pass.yardOf[at(cell.x, cell.z)] = pass.yards;
            centres.push_back({cell.x + 0.5, cell.z + 0.5});
            c.x += cell.x + 0.5;
            c.z += cell.z + 0.5;
        }
        c = {c.x / static_cast<double>(list.size()), c.z / static_cast<double>(list.size())};
        // Must outlive chosen, which points into it.
        std::vector<YardCandidate> candidates;
        if (const YardCandidate* chosen = chooseYardTemplate(centres, c, pass.shapes, candidates))
            templateUsed = transferYardTemplate(pass, *chosen, c, list.size(), pass.yards);
    }
    // Runs after the template so that its things and paving are already in place when the
    // remaining cells are drawn.
    furnishYardCells(pass, list, templateUsed, tooBig);
    if (templateUsed) ++pass.fromMaps;
}

} // namespace

// Returns the indices of the cells that took the paint. Each call uses up a paint number, even one
// that paints nothing. An empty accepts lets every cell through.
std::vector<std::int32_t> osmPaintPolygons(OsmPathPaint& paint, const std::vector<std::vector<OsmPoint>>& polygons,
                                           std::int32_t kind, const std::function<bool(std::int32_t)>& accepts) {
    const std::int32_t number = paint.nextPaint++;
    std::vector<std::int32_t> out;
    GridData& map = paint.grid;
    if (map.cellFlags.size() != map.cells()) return out;
    PaintPolygons shapes;
    for (const auto& polygon : polygons) {
        std::vector<std::pair<double, double>> ring;
        for (const OsmPoint& p : polygon) ring.emplace_back(p.x, p.z);
        shapes.push_back(std::move(ring));
    }
    const auto k = static_cast<std::uint16_t>(kind & 7);
    for (const CellCover& c : paintAreaCells(map.width, map.height, shapes)) {
        const std::int32_t i = c.z * map.width + c.x;
        std::uint16_t& flags = map.cellFlags[static_cast<std::size_t>(i)];
        if ((flags & kCellWater) || (accepts && !accepts(i))) continue;
        // Column in the low 16 bits, row in the high 16: cell (5, 2) has the key 0x00020005.
        const std::uint32_t key = (static_cast<std::uint32_t>(c.x) & 0xFFFF) | (static_cast<std::uint32_t>(c.z) << 16);
        const auto edge = map.paintEdges.find(key);
        // A cell painted whole without an edge keeps its paint against a partial cover.
        if ((flags & kCellBuiltUp) && edge == map.paintEdges.end() && !c.full) continue;
        if (c.full) {
            if (edge != map.paintEdges.end()) map.paintEdges.erase(edge);
            // Clears bits 0 to 3, 5 and 6, then writes the kind into the lowest three bits and
            // sets bit 3. With kind 2, flags 0x0165 become 0x010A. A whole cell must also lose its
            // old edge, erased just before.
            flags = static_cast<std::uint16_t>((flags & 0xFF90) + k + 8);
        } else {
            // A partial cover lives only in paintEdges, replacing an earlier edge there; the
            // cell's flags stay as they are.
            PaintEdge e = c.edge;
            e.kind = static_cast<std::uint8_t>(k);
            map.paintEdges[key] = e;
        }
        if (paint.cellArea && i >= 0 && static_cast<std::size_t>(i) < paint.cellArea->size())
            (*paint.cellArea)[static_cast<std::size_t>(i)] = number;
        out.push_back(i);
        osmPaintWiden(paint, c.x, c.z);
    }
    return out;
}

// Only ever grows the box of touched cells, corners included.
void osmPaintWiden(OsmPathPaint& paint, std::int32_t x, std::int32_t z) {
    paint.minCell = {std::min(paint.minCell[0], x), std::min(paint.minCell[1], z)};
    paint.maxCell = {std::max(paint.maxCell[0], x), std::max(paint.maxCell[1], z)};
}

void osmFurnishFromTemplates(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmTreeLists& planting,
                             OsmPathPaint& paint) {
    GridData* map = grid ? grid->data.get() : nullptr;
    const std::size_t n = map ? map->cells() : 0;
    // Classes are read by cell index without checks, so a class array of another size than the
    // grid skips the whole job.
    if (map && n > 0 && state.cells.size() == n) {
        YardPass pass{vm, grid, state, planting, paint, *map, map->width, map->height, std::vector<std::uint8_t>(n, 0), {}, {}};
        pass.debug = envVar("VESK_DEBUG_OSM") != nullptr;
        if (!osmAreaTemplates().yards.empty()) {
            pass.yardOf.assign(n, -1);
            // Built in list order, because chooseYardTemplate pairs shapes and templates by index.
            for (const OsmAreaTemplate& t : osmAreaTemplates().yards) pass.shapes.emplace_back(t);
        }
        for (const YardGardenEntry& g : kYardGarden)
            if (osmTemplateKnown(grid, g.name)) pass.garden.insert(pass.garden.end(), static_cast<std::size_t>(g.weight), g.name);
        // The strips are paved before the yards are furnished, so that furnishYardCells already
        // knows these cells as paved and plants nothing on them.
        for (const std::vector<OsmPoint>& strip : state.rowFrontStrips)
            pass.pave({strip}, [&](std::int32_t i) {
                const std::uint8_t c = state.cells[static_cast<std::size_t>(i)];
                return c == 0 || c == 4 || c == 6;
            });
        // The order of the seeds counts: whichever comes first claims a connected area.
        for (const OsmPoint& seed : state.rowBackPoints) furnishOneYard(pass, seed);
        logWrite(LogLevel::Info, formatString("osm: %d yards furnished (%d from the game's maps, %d more things)", pass.yards,
                                              pass.fromMaps, pass.more));
        return;
    }
    logWrite(LogLevel::Info, "osm: 0 yards furnished (0 from the game's maps, 0 more things)");
}

} // namespace vesk::engine
