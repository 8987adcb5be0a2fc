/*
 * Renders a small picture of a map in two stages. First the stops, line paths, cell flags, paint,
 * items and curves are counted into a grid of at most 256 x 256 accumulation cells, then paint()
 * turns the counters into colours. Counting merely adds, so the order of the counting steps has no
 * effect; which feature shows on top is decided in paint(). The templates must be indexed like the
 * map's template names, as minimapTemplates builds them. State kept between calls is the curve
 * mask cache, which is shared by all maps and has no lock, so calls must not overlap on different
 * threads.
 */
#include "engine/maprender/minimap.h"

#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/state.h"
#include "script/vm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vesk::engine {

namespace {

constexpr int kSide = 256;
constexpr int kTypeTree = 19;
constexpr int kTypeBuilding = 20;

// One accumulation cell: counters that wrap (bytes 0..13) and a 16-bit sum of thematic values.
struct AccCell {
    std::array<std::uint8_t, 14> count{};
    std::uint16_t sum = 0;
};
// Fourteen counter bytes and the two-byte sum fill the cell without padding.
static_assert(sizeof(AccCell) == 16);

// Indices into AccCell::count. Bytes 1 to 5 have no name here: stampStops writes category + 1, and
// paint reads them back in the same order for the line colours.
constexpr int kTransport = 0, kOverlay = 7, kTrees = 8, kWater = 9, kMark = 10, kBuilt = 11, kCovered = 12,
              kThematic = 13;

// The category of a stop template's type: 0 bus, 1 tram, 2 metro, 3 water, 4 air; -1 none.
int stopCategory(int type) {
    switch (type) {
    case 2: case 5: case 6: return 0;
    case 10: case 11: case 12: return 1;
    case 13: case 14: case 15: return 2;
    case 17: return 3;
    case 18: return 4;
    default: return -1;
    }
}

// The map spread over its upper-left `usedRows` x `usedColumns` cells (rows kept 256 apart): one
// cell per map cell up to 256 a side, several map cells to a cell beyond.
struct Accumulation {
    std::vector<AccCell> cells = std::vector<AccCell>(kSide * kSide);
    int usedRows = 1, usedColumns = 1;          // min(256, rows), min(256, columns)
    // 16.16 fixed-point factors from map cells to grid cells. A map of 1024 rows uses 256, so
    // rowStep is 16384, a quarter; up to 256 rows it is 65536, and cells map one to one.
    std::uint32_t rowStep = 0, columnStep = 0;  // floor(usedRows * 2^16 / rows), likewise columns

    Accumulation(int rows, int columns)
        : usedRows(std::clamp(rows, 1, kSide)), usedColumns(std::clamp(columns, 1, kSide)),
          rowStep((static_cast<std::uint32_t>(usedRows) << 16) / static_cast<std::uint32_t>(std::max(rows, 1))),
          columnStep((static_cast<std::uint32_t>(usedColumns) << 16) / static_cast<std::uint32_t>(std::max(columns, 1))) {}

    // The grid cell of map cell (x, y).
    AccCell& at(int x, int y) {
        // The coordinates must not be negative, since the cast would make them huge; callers keep
        // them on the map. With rowStep 16384, map row 10 gives 163840 >> 16 = 2.
        const std::uint32_t row = std::min(255u, (static_cast<std::uint32_t>(y) * rowStep) >> 16);
        const std::uint32_t column = std::min(255u, (static_cast<std::uint32_t>(x) * columnStep) >> 16);
        return cells[row * kSide + column];
    }
};

// Rounds toward minus infinity where the language's division rounds toward zero: floorDiv(-1, 4)
// is -1, not 0. The divisor must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Marks of one leg of a line path: byte 0 and the line type's byte, consecutive repeats once.
struct LegMarks {
    // Remembers the last cell marked, so path points that fall into one cell in a row count once.
    // Callers set `previous` back to -1 at a point off the map, and coming back to the same cell
    // then counts again.
    Accumulation& acc;
    int typeByte;
    std::int64_t previous = -1;

    void mark(std::int64_t row, std::int64_t column) {
        const std::int64_t q = row * kSide + column;
        if (q == previous) return;
        previous = q;
        // The grid has 256 * 256 cells, so 65535 is the last valid index.
        if (q < 0 || q > 65535) return;
        AccCell& c = acc.cells[static_cast<std::size_t>(q)];
        ++c.count[kTransport];
        ++c.count[static_cast<std::size_t>(typeByte)];
    }
};

// Stamps a small cross for each stop, so that a stop stays visible beside the one-cell-wide lines.
void stampStops(const GridData& map, const std::vector<MinimapTemplate>& templates, const SimState& sim,
                Accumulation& acc) {
    for (const auto& [index, stop] : sim.stopByItem) {
        (void)stop;
        // The simulation keys its stops by item index; one that the map no longer has, or whose
        // item was removed, is skipped.
        if (index >= map.items.size()) continue;
        const GridData::Item& item = map.items[index];
        if (item.removed || item.templateIndex >= templates.size()) continue;
        const MinimapTemplate& t = templates[item.templateIndex];
        const int category = stopCategory(t.type);
        if (category < 0) continue;
        const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, item.rotation);
        const std::int64_t px = item.x + (fp.sizeX >> 1), py = item.z + (fp.sizeZ >> 1);
        // The second remainder turns a negative one into 0 to 255. A centre at row 300 of 512 with
        // 256 rows in use lands on row 150.
        const std::int64_t row = ((floorDiv(py * acc.usedRows, map.height) % kSide) + kSide) % kSide;
        const std::int64_t column = floorDiv(px * acc.usedColumns, map.width);
        const std::int64_t p = row * kSide + column;
        // The centre and its four neighbours. Rows lie 256 apart, so p - kSide and p + kSide are
        // the cells above and below.
        for (const std::int64_t q : {p, p - kSide, p - 1, p + 1, p + kSide}) {
            if (q < 0 || q > 65535) continue;
            AccCell& c = acc.cells[static_cast<std::size_t>(q)];
            ++c.count[kTransport];
            ++c.count[static_cast<std::size_t>(category + 1)];
        }
    }
}

// Walks every leg of the live lines through the lane graph and marks the grid cells it passes.
// Ground nodes are placed by their cell, other nodes by points sampled on their curve.
void markLinePaths(const GridData& map, const SimState& sim, Accumulation& acc) {
    const std::int64_t a = acc.rowStep, b = acc.columnStep;
    const LaneGraph& graph = sim.graph;
    const float c = graph.cellSize > 0 ? graph.cellSize : 3.0f;
    for (const sim::LineState& line : sim.lines) {
        if (line.type < sim::LineType::Bus || line.type > sim::LineType::Air || line.deleted) continue;
        for (const sim::LineStopState& stop : line.stops) {
            // A new LegMarks for every leg, so a cell used by two legs counts for both.
            LegMarks marks{acc, static_cast<int>(line.type) + 1};
            const LaneNode* previousGround = nullptr;
            for (const std::int32_t n : stop.legPath) {
                if (n < 0 || static_cast<std::size_t>(n) >= graph.nodes.size()) continue;
                const LaneNode& node = graph.nodes[static_cast<std::size_t>(n)];
                // A node with neither bit of 0xC000 is a ground node; one with either bit takes
                // the curve branch below.
                if (!(node.flags & 0xC000u)) {
                    if (previousGround) {
                        // The cell halfway between two consecutive ground nodes, which closes the
                        // gap when they are two cells apart. The shift by 17 instead of 16 halves
                        // the sum: rows 4 and 6 at step 65536 give row 5.
                        const std::int64_t sz = std::int64_t{previousGround->cellZ} + node.cellZ;
                        const std::int64_t sx = std::int64_t{previousGround->cellX} + node.cellX;
                        if (sz < 0 || sx < 0) marks.previous = -1;
                        else marks.mark((a * sz) >> 17, (b * sx) >> 17);
                    }
                    if (node.cellZ < 0 || node.cellX < 0) marks.previous = -1;
                    else marks.mark((a * node.cellZ) >> 16, (b * node.cellX) >> 16);
                    previousGround = &node;
                    continue;
                }
                // The next ground node gets no halfway cell, since the curve in between has
                // already been sampled.
                previousGround = nullptr;
                // Turns end points and tangents into a cubic Bezier: the inner control points lie
                // a third of the length along the tangents from either end.
                const float h = node.length / 3.0f;
                const float x0 = node.p0.x, z0 = node.p0.z;
                const float x1 = node.p0.x + node.t0.x * h, z1 = node.p0.z + node.t0.z * h;
                const float x2 = node.p1.x - node.t1.x * h, z2 = node.p1.z - node.t1.z * h;
                const float x3 = node.p1.x, z3 = node.p1.z;
                // Both ends and three points between. At t = 0.5 the weights are 0.125, 0.375,
                // 0.375 and 0.125.
                for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
                    const float s = 1.0f - t;
                    const float w0 = s * s * s, w1 = 3 * s * s * t, w2 = 3 * s * t * t, w3 = t * t * t;
                    const float x = w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3;
                    const float z = w0 * z0 + w1 * z1 + w2 * z2 + w3 * z3;
                    // World coordinates have their origin at the map's middle, so half the map is
                    // added before dividing by the cell size: x = 10 with width 256 and cells of 3
                    // is (10 + 384) / 3, column 131.
                    const auto column = static_cast<std::int64_t>((x + static_cast<float>(map.width) * c / 2) / c);
                    const auto row = static_cast<std::int64_t>((z + static_cast<float>(map.height) * c / 2) / c);
                    if (column < 0 || row < 0) marks.previous = -1;
                    else marks.mark((a * row) >> 16, (b * column) >> 16);
                }
            }
        }
    }
}

struct CatchmentStop {
    int x = 0, y = 0, category = 0;
};

// Picks the same stops as stampStops and gives them the same centre, but in map cells, because
// thematicValue measures distances at full map resolution.
std::vector<CatchmentStop> catchmentStops(const GridData& map, const std::vector<MinimapTemplate>& templates,
                                          const SimState& sim) {
    std::vector<CatchmentStop> out;
    for (const auto& entry : sim.stopByItem) {
        if (entry.first >= map.items.size()) continue;
        const GridData::Item& item = map.items[entry.first];
        if (item.removed || item.templateIndex >= templates.size()) continue;
        const MinimapTemplate& t = templates[item.templateIndex];
        const int category = stopCategory(t.type);
        if (category < 0) continue;
        const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, item.rotation);
        out.push_back({item.x + (fp.sizeX >> 1), item.z + (fp.sizeZ >> 1), category});
    }
    return out;
}

void countCellFlags(const GridData& map, Accumulation& acc) {
    // With too few flags for the map nothing is counted, rather than a part of it.
    if (map.cellFlags.size() < map.cells()) return;
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const std::uint16_t f = map.cellFlags[static_cast<std::size_t>(y) * map.width + x];
            // A map cell raises at most one counter, and the order of the tests is the priority: a
            // cell with both water and built-up flags counts as water.
            int byte = -1;
            if (f & kCellWater) byte = kWater;
            else if (f & kCellOverlay) byte = kOverlay;
            else if (f & kCellMark) byte = kMark;
            else if (f & kCellBuiltUp) byte = kBuilt;
            if (byte >= 0) ++acc.at(x, y).count[static_cast<std::size_t>(byte)];
        }
}

void countPaint(const GridData& map, Accumulation& acc) {
    for (const auto& [key, edge] : map.paintEdges) {
        // The key packs the cell, x in the low 16 bits and y above: 0x00030005 is cell (5, 3).
        const int x = static_cast<int>(key & 0xFFFFu), y = static_cast<int>(key >> 16);
        if (x >= map.width || y >= map.height) continue;
        const std::size_t cell = static_cast<std::size_t>(y) * map.width + x;
        if (cell < map.cellFlags.size() && (map.cellFlags[cell] & 0x2068u)) continue;
        // The line is evaluated at the middle of the cell, (0.5, 0.5), and zero or more is the
        // painted side. With a1 = 1, b1 = 0 and c1 = -0.25 the result is 0.25, so the cell counts
        // as painted.
        const bool in1 = 0.5f * edge.a1 + 0.5f * edge.b1 + edge.c1 >= 0;
        bool painted = in1;
        if (edge.lines == 2) {
            const bool in2 = 0.5f * edge.a2 + 0.5f * edge.b2 + edge.c2 >= 0;
            // Two lines cut out a corner: combine 0 needs both sides, any other value either one.
            painted = edge.combine == 0 ? (in1 && in2) : (in1 || in2);
        }
        if (painted) ++acc.at(x, y).count[kBuilt];
    }
}

// The thematic value of an item for the view (f, filter n); -1 for none.
int thematicValue(const MinimapTemplate& t, const GridData::Item& item, const ItemFootprint& fp, unsigned f,
                  unsigned n, const std::vector<CatchmentStop>& stops, float cellSize) {
    if (f == 0) return -1;
    const bool building = t.type == kTypeBuilding;
    if (f == 7 && building) {
        // A building out of reach gets 0 rather than -1, so it is still coloured, at the low end
        // of the scale.
        if (stops.empty()) return 0;
        const float cs = cellSize > 0 ? cellSize : 3.0f;
        const double rx = item.x + (fp.sizeX >> 1), ry = item.z + (fp.sizeZ >> 1);
        bool inRange = false;
        double best = 0;
        for (const CatchmentStop& s : stops) {
            double radius;
            if (n != 0) {
                if (s.category != static_cast<int>(n) - 1) continue;
                // A filter n selects category n - 1. Both branches give the same radius for a
                // category: 100 world units for the first two, 150 for the others.
                radius = n < 3 ? 100.0 : 150.0;
            } else {
                radius = s.category < 2 ? 100.0 : 150.0;
            }
            const double d = std::hypot(rx - s.x, ry - s.y) * cs;
            if (d >= radius) continue;
            // Keeps the largest remaining distance to a circle's rim, so the stop that covers the
            // building most deeply decides.
            if (!inRange || radius - d > best) best = radius - d;
            inRange = true;
        }
        if (!inRange) return 0;
        // The value is full once that distance reaches a quarter of the footprint's two sides
        // together. For 4 x 4 cells of 3 units that is 6 units, so a remaining distance of 3 gives
        // 127.
        const double v = std::min(255.0, best * 255.0 / (cs * (fp.sizeX + fp.sizeZ) * 0.25));
        return v < 1.0 ? 0 : static_cast<int>(v);
    }
    // At least 1, as the densities below divide by it.
    const std::int64_t cells = std::max(1, t.width * t.length);
    const unsigned index = f - 1;
    // Dereferenced without a test: countItems has already skipped templates without an object.
    const ObjectObj& o = *t.object;
    switch (index) {
    case 0:
    case 1: {
        if (!building) return -1;
        const auto& places = index == 0 ? o.homePlaces : o.workPlaces;
        // A filter picks one group's places; without a filter the groups are summed.
        std::int64_t h = 0;
        if (n != 0) h = places[n - 1];
        else
            for (const std::int32_t p : places) h += p;
        // Places per cell, scaled: 2 places on 16 cells give 128, and 4 or more are capped at 255.
        return static_cast<int>(std::min<std::int64_t>(255, h * 1024 / cells));
    }
    case 2:
    case 3:
    case 4: {
        if (!building) return -1;
        // A set bit in the mask excludes that visitor group, and the building then has no value at
        // all.
        if (n != 0 && ((o.visitorMask >> (n - 1)) & 1u)) return -1;
        const std::int64_t places = o.visitPlaces[index + 1];
        // Half the scale for index 4, so it takes twice the density to reach the same value there.
        const std::int64_t scale = index == 4 ? 1024 : 2048;
        return static_cast<int>(std::min<std::int64_t>(255, places * scale / cells));
    }
    case 5: return t.type >= 2 && t.type <= 15 ? 255 : -1;
    default: return building ? 0 : -1;
    }
}

void countItems(const GridData& map, const std::vector<MinimapTemplate>& templates, unsigned viewMode,
                const std::vector<CatchmentStop>& stops, Accumulation& acc) {
    // The view mode packs f into bits 16 to 19 and the filter n into bits 12 to 14: 0x72000 means
    // f = 7, n = 2.
    const unsigned f = (viewMode & 0xF0000u) >> 16;
    const unsigned n = (viewMode >> 12) & 7u;
    for (const GridData::Item& item : map.items) {
        if (item.removed || item.templateIndex >= templates.size()) continue;
        const MinimapTemplate& t = templates[item.templateIndex];
        if (!t.object || ((t.flags | item.flags) & 0x480000u)) continue;
        const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, item.rotation);
        // Requiring the whole footprint on the map keeps the calls to acc.at() below within range.
        if (item.x < 0 || item.z < 0 || item.x + fp.sizeX > map.width || item.z + fp.sizeZ > map.height) continue;
        if (t.type == kTypeTree) {
            // A tree counts in the 5 x 5 cells around it, cut off at the map's border, so trees
            // standing close together add up to a denser green.
            for (int y = std::max(0, item.z - 2); y <= std::min(map.height - 1, item.z + 2); ++y)
                for (int x = std::max(0, item.x - 2); x <= std::min(map.width - 1, item.x + 2); ++x)
                    ++acc.at(x, y).count[kTrees];
            continue;
        }
        const int v = thematicValue(t, item, fp, f, n, stops, map.cellSize);
        // Past type 18, anything that is neither a building nor valued for this view leaves no
        // trace.
        if (t.type > 18 && t.type != kTypeBuilding && v == -1) continue;
        for (int row = 0; row < fp.sizeZ; ++row)
            for (int column = 0; column < fp.sizeX; ++column) {
                // A cell of the footprint's rectangle that the item doesn't cover is left alone.
                if (itemCellCover(fp, item.flags, column, row) == 0) continue;
                AccCell& c = acc.at(item.x + column, item.z + row);
                if (t.type == kTypeBuilding) ++c.count[kBuilt];
                else if (t.type <= 18) ++c.count[kCovered];
                if (v != -1) {
                    // Counter and sum have to move together, because paint() divides one by the
                    // other for the mean.
                    ++c.count[kThematic];
                    c.sum = static_cast<std::uint16_t>(c.sum + v);
                }
            }
    }
}

// The process-wide curve mask and the key it was computed for.
struct CurveMaskCache {
    // One entry for the whole process: rendering two maps with different curves in turn rebuilds
    // the mask each time.
    std::uint64_t key = 0;
    bool valid = false;
    std::vector<std::uint8_t> mask;
    std::uint64_t builds = 0;
};

CurveMaskCache& curveMaskCache() {
    static CurveMaskCache cache;
    return cache;
}

struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void add(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        // FNV-1a: xor first, then multiply.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void value(const T& v) {
        // Hashes the raw bytes, so T must have no padding, whose contents could differ between
        // equal values.
        add(&v, sizeof v);
    }
};

// Identifies what the curve mask depends on. A curve field that starts to influence buildCurveMask
// has to be added here too, or a stale mask would be reused.
std::uint64_t curveKey(const GridData& map) {
    Fnv f;
    f.value(map.width);
    f.value(map.height);
    f.value(map.cellSize);
    for (const GridData::CurveRoad& c : map.curves) {
        f.add(c.startPoint.data(), sizeof c.startPoint);
        f.add(c.startDir.data(), sizeof c.startDir);
        f.add(c.endPoint.data(), sizeof c.endPoint);
        f.add(c.endDir.data(), sizeof c.endDir);
        f.value(c.startHandle);
        f.value(c.endHandle);
        f.value(c.kind);
        f.value(c.flags);
        f.value(c.level);
    }
    f.value(map.curves.size());
    return f.h;
}

// Sets one byte per map cell to 1 where the cell's middle lies under a curve or a junction. The
// work is limited to the cell range reported for each of them.
void buildCurveMask(const GridData& map, std::vector<std::uint8_t>& mask) {
    mask.assign(map.cells(), 0);
    const float cs = map.cellSize;
    const auto centre = [&](int column, int row, float& x, float& z) {
        x = (static_cast<float>(column) + 0.5f - static_cast<float>(map.width) / 2) * cs;
        z = (static_cast<float>(row) + 0.5f - static_cast<float>(map.height) / 2) * cs;
    };
    for (const GridData::CurveRoad& curve : map.curves) {
        // Starts as an empty range, with the end before the start.
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        curveCells(map, curve, x0, z0, x1, z1);
        const std::vector<CurveSample> samples = curveShape(curve, curveFreeEnds(map, curve));
        if (samples.size() < 2) continue;
        const CurveNearestIndex index(samples);
        // At least 1.6 on either side: with cells of 3 units, a line along the grid is never more
        // than 1.5 from the nearest row of cell middles, so a narrow curve leaves no gaps.
        const float w = std::max(1.6f, curveProfile(curve.kind).halfWidth);
        // Such a curve covers the side where s is zero or positive and leaves the other free.
        const bool oneSide = curve.kind == 2 && (curve.flags & 0x20) && (curve.flags & 0x80);
        for (int row = std::max(0, z0); row <= std::min(map.height - 1, z1); ++row)
            for (int column = std::max(0, x0); column <= std::min(map.width - 1, x1); ++column) {
                std::uint8_t& m = mask[static_cast<std::size_t>(row) * map.width + column];
                if (m) continue;
                float x, z;
                centre(column, row, x, z);
                // Drops cells beyond the half width before the nearest point is looked up.
                if (index.fartherThan(x, z, w)) continue;
                float s = 0, arc = 0;
                index.nearest(x, z, s, arc);
                // The sign of s tells the side of the curve, its size the distance.
                const bool covered = s >= 0 ? s <= w : (!oneSide && -s <= w);
                if (covered) m = 1;
            }
    }
    // Junctions are added to the same mask, so a cell under both a curve and a junction still
    // counts once.
    for (const CurveJunction& junction : findCurveJunctions(map)) {
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        junctionCells(map, junction, x0, z0, x1, z1);
        const std::vector<render::Vec3> outline = junctionOutline(junction, 1, 0, 6);
        for (int row = std::max(0, z0); row <= std::min(map.height - 1, z1); ++row)
            for (int column = std::max(0, x0); column <= std::min(map.width - 1, x1); ++column) {
                float x, z;
                centre(column, row, x, z);
                if (insideOutline(outline, x, z)) mask[static_cast<std::size_t>(row) * map.width + column] = 1;
            }
    }
}

void countCurves(const GridData& map, Accumulation& acc) {
    if (map.curves.empty() || map.cellFlags.size() != map.cells()) return;
    CurveMaskCache& cache = curveMaskCache();
    const std::uint64_t key = curveKey(map);
    // The size is compared as well as the key, so the loop below can't read past a mask made for
    // another map size.
    if (!cache.valid || cache.key != key || cache.mask.size() != map.cells()) {
        buildCurveMask(map, cache.mask);
        cache.key = key;
        cache.valid = true;
        ++cache.builds;
    }
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x)
            if (cache.mask[static_cast<std::size_t>(y) * map.width + x]) ++acc.at(x, y).count[kCovered];
}

// Blends colour c toward (tRB, tAG) with weight u.
std::uint32_t blend(std::uint32_t c, std::uint32_t tRB, std::uint32_t tAG, std::uint32_t u) {
    // Red and blue are handled together in one word. A negative difference wraps, and the mask
    // removes what spills between the channels. With u = 255 a channel going from 0 to 96 reaches
    // 95, just short of the target.
    const std::uint32_t rb = (((tRB - (c & 0xFF00FFu)) * u >> 8) + (c & 0xFF00FFu)) & 0xFF00FFu;
    // The target and the colour are taken 8 bits down, so multiplying by u puts alpha and green
    // back in place without a shift.
    const std::uint32_t ag = ((tAG - ((c & 0xFF00FF00u) >> 8)) * u + (c & 0xFF00FF00u)) & 0xFF00FF00u;
    return rb | ag;
}

// Output pixel (i, j) of w x h shows the accumulation cell at row i * usedRows / h, column
// j * usedColumns / w, so the picture always covers the whole map.
std::vector<std::uint32_t> paint(const Accumulation& acc, int columns, int rows, int w, int h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    // Scales a count by the number of map cells in a grid cell. At 1024 x 1024 that is 4 * 4, so k
    // = 4096: at shift 8, one hit weighs 16 and sixteen reach the cap of 255. Each side in use is
    // at most the map's, so the quotients are at least 1.
    const std::uint32_t k =
        65536u / ((static_cast<std::uint32_t>(columns) / static_cast<std::uint32_t>(acc.usedColumns)) *
                  (static_cast<std::uint32_t>(rows) / static_cast<std::uint32_t>(acc.usedRows)));
    std::vector<std::size_t> rowOf(static_cast<std::size_t>(h)), columnOf(static_cast<std::size_t>(w));
    for (int i = 0; i < h; ++i) rowOf[std::size_t(i)] = std::size_t(std::int64_t{i} * acc.usedRows / h);
    for (int j = 0; j < w; ++j) columnOf[std::size_t(j)] = std::size_t(std::int64_t{j} * acc.usedColumns / w);
    const auto weight = [k](std::uint32_t n, int shift) { return std::min<std::uint32_t>(255u, (k * n) >> shift); };
    // Blended in this order, so later layers lie over earlier ones. Trees use shift 9, half the
    // weight per hit, as one tree already counts in many cells.
    static constexpr struct {
        int byte;
        std::uint32_t rb, ag;
        int shift;
    } kLayers[] = {{kTrees, 0x20000A, 0xD0002C, 9},
                   {kMark, 0x92001C, 0xFF0049, 8},
                   {kWater, 0x290083, 0xD00053, 8},
                   {kBuilt, 0x42001C, 0xFF0039, 8},
                   {kCovered, 0x600058, 0xFF005D, 8}};
    static constexpr std::uint32_t kLineColours[5] = {0xFF4040FF, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFFFF00FF};
    std::uint32_t g = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // A linear congruential generator restarted from 0 on each call. It advances for every
            // pixel, covered or not, so the grain is the same for every picture of one size.
            g = g * 214013u + 2531011u;
            const std::uint32_t r = (g >> 16) & 255u;
            const AccCell& cell = acc.cells[rowOf[std::size_t(i)] * kSide + columnOf[std::size_t(j)]];
            std::uint32_t rb = (((r * 0xFFF7FFFAu) >> 8) + 0x490026u) & 0xFF00FFu;
            // The grain darkens green slightly, from 0x52 at r = 0 to 0x4C at r = 255; the mask
            // clears the low bits.
            std::uint32_t ag = (0xD0005200u - 6u * r) & 0xD0005F00u;
            std::uint32_t c;
            if (const std::uint32_t m = cell.count[kOverlay]) {
                // The ground moves toward a second grained colour by the overlay's share of the
                // cell. The subtractions wrap as in blend(), and the masks at the end clean the
                // channels.
                const std::uint32_t u = weight(m, 8);
                const std::uint32_t rb2 = (((r * 0xFFEFFFF6u) >> 8) + 0x70001Au) & 0xFF00FFu;
                const std::uint32_t ag2 = 0xD0006000u - 16u * r;
                rb = ((rb2 - rb) * u >> 8) + rb;
                ag = ((ag2 >> 8) - (ag >> 8)) * u + ag;
                c = (rb & 0xFF00FFu) | (ag & 0xFF00FF00u);
            } else {
                c = rb | ag;
            }
            for (const auto& layer : kLayers)
                if (const std::uint32_t count = cell.count[static_cast<std::size_t>(layer.byte)])
                    c = blend(c, layer.rb, layer.ag, weight(count, layer.shift));
            if (const std::uint32_t n = cell.count[kThematic]) {
                // The mean replaces the colour painted so far: 0 is red, 128 yellow and 255 green.
                // For a = 127, 510 * 127 is 0xFD02, so green stands at 0xFD beside full red.
                const std::uint32_t a = cell.sum / n;
                c = a < 128 ? 0xFFFF0000u | ((510u * a) & 0xFF00u)
                            : (((a * 0xFE020000u + 0xFF000000u) >> 8) + 0xFF0000u) | 0xFF00FF00u;
            }
            const auto transportAt = [&](int row, int column) {
                return acc.cells[rowOf[std::size_t(row)] * kSide + columnOf[std::size_t(column)]].count[kTransport] != 0;
            };
            // Pixels next to a line or stop turn black, as an outline. This runs before the
            // colouring below, so a pixel on the line itself still gets its own colour.
            if ((j > 0 && transportAt(i, j - 1)) || (i > 0 && transportAt(i - 1, j)) ||
                (j + 1 < w && transportAt(i, j + 1)) || (i + 1 < h && transportAt(i + 1, j)))
                c = 0xFF000000u;
            if (cell.count[kTransport])
                for (int t = 0; t < 5; ++t)
                    if (cell.count[static_cast<std::size_t>(t + 1)]) {
                        // Where several categories share a cell, the lowest one gives the colour.
                        c = kLineColours[t];
                        break;
                    }
            out[static_cast<std::size_t>(i) * w + j] = c;
        }
    return out;
}

} // namespace

std::vector<MinimapTemplate> minimapTemplates(script::VM& vm, GridObj* grid, const GridData& map) {
    // One entry per template name, in the same order, as items refer to templates by that index. A
    // name without an object keeps the default entry.
    std::vector<MinimapTemplate> out(map.templateNames.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!grid) continue;
        auto it = grid->templateObjects.find(map.templateNames[i]);
        if (it == grid->templateObjects.end() || !it->second) continue;
        MinimapTemplate& t = out[i];
        script::Object* obj = it->second.get();
        t.object = dynamic_cast<ObjectObj*>(obj);
        const auto member = [&](const char16_t* name) -> std::int32_t {
            const std::optional<script::Value> v = templateMember(vm, obj, name);
            return v ? vm.toInt(*v) : 0;
        };
        // A missing member reads as 0, and sizes are raised to 1 so that every footprint has a
        // cell.
        t.width = std::max(1, member(u"width"));
        t.length = std::max(1, member(u"length"));
        t.type = member(u"type");
        t.flags = static_cast<std::uint32_t>(member(u"flags"));
        t.diagonals = static_cast<std::uint32_t>(member(u"diagonals"));
    }
    return out;
}

std::vector<std::uint32_t> renderMinimap(const GridData& map, const std::vector<MinimapTemplate>& templates, int width,
                                         int height, unsigned viewMode, const SimState* sim) {
    const int rows = map.height, columns = map.width;
    // An empty result stands for a picture or map without area; the divisions further on rely on
    // this check.
    if (width < 1 || height < 1 || rows < 1 || columns < 1) return {};
    Accumulation acc(rows, columns);
    std::vector<CatchmentStop> stops;
    // Without a simulation the picture has no stops or lines, and every building gets 0 in view 7.
    if (sim) {
        stampStops(map, templates, *sim, acc);
        markLinePaths(map, *sim, acc);
        if (((viewMode & 0xF0000u) >> 16) == 7) stops = catchmentStops(map, templates, *sim);
    }
    countCellFlags(map, acc);
    countPaint(map, acc);
    countItems(map, templates, viewMode, stops, acc);
    countCurves(map, acc);
    // Never larger than the map, the request or 256 on a side: a map of 100 columns and 400 rows
    // asked for at 200 x 200 gives 100 x 200. The result carries no size, so the caller has to
    // work out the same width to split it into rows.
    const int w = std::min({columns, width, kSide});
    const int h = std::min({rows, height, kSide});
    return paint(acc, columns, rows, w, h);
}

std::vector<std::uint32_t> renderGridThumbnail(script::VM& vm, const GridObj& grid, const GridData& map, int width,
                                               int height) {
    // The simulation's stops are keyed by item index, which is meaningful for the grid's own map
    // alone; another map is drawn without it.
    const bool own = grid.data.get() == &map;
    const std::vector<MinimapTemplate> templates = minimapTemplates(vm, const_cast<GridObj*>(&grid), map);
    // 254 leaves bits 12 to 19 clear, so f and n are 0 and no thematic colours appear.
    return renderMinimap(map, templates, width, height, 254, own ? grid.simulation.get() : nullptr);
}

// Grows by one for each mask rebuild; a render that finds its key in the cache leaves it as it is.
std::uint64_t minimapCurveMaskBuilds() { return curveMaskCache().builds; }

} // namespace vesk::engine
