// Grid-road mode of phase 1: the imported streets snapped onto a raster of 4-cell road blocks
// (8 cells for the wide class) with the connections of every block, the footpaths as road runs
// for the road tool, and the ground levelled under each connected group of blocks.
#include "engine/realmap/apply/applier.h"

#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/streets/graph.h"
#include "engine/runtime/segment_clip.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

constexpr std::int32_t kGridWideClass = 2;
constexpr double kGridSimplifyTolerance = 3.5;
constexpr double kGridLongestStep = 24;
// Inserted points farther than this outside the map are left out: they are outside the inner
// area anyway, and a far-away point of outside input must not cost a point per 24 cells.
constexpr double kGridInsertMargin = 48;

using GridBlock = std::array<std::int32_t, 2>;
using GridPlace = std::pair<std::int64_t, std::int64_t>;

// The connection bits of a block by direction, clockwise from -z; bit k and bit (k + 4) % 8 are
// opposite directions.
constexpr std::array<std::array<std::int32_t, 2>, 8> kGridDirections{
    {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}};

std::int32_t gridRoadClass(OsmRoadKind kind) {
    switch (kind) {
    case OsmRoadKind::MainStreet: return 1;
    case OsmRoadKind::TreeLinedMainStreet: return kGridWideClass;
    case OsmRoadKind::Motorway: return 3;
    default: return 0;
    }
}

// Higher first when the roads are ordered: motorways, tree-lined main streets, main streets, then
// the rest.
std::int32_t gridRoadRank(OsmRoadKind kind) {
    switch (kind) {
    case OsmRoadKind::Motorway: return 3;
    case OsmRoadKind::TreeLinedMainStreet: return 2;
    case OsmRoadKind::MainStreet: return 1;
    default: return 0;
    }
}

bool gridFinite(const OsmPoint& p) { return std::isfinite(p.x) && std::isfinite(p.z); }

// A place quantised to 1/64 cell; far places are held at a bound first.
GridPlace gridPlaceOf(const OsmPoint& p) {
    const auto q = [](double v) { return static_cast<std::int64_t>(std::llround(std::clamp(v * 64, -1e15, 1e15))); };
    return {q(p.x), q(p.z)};
}

// The block of a point on the raster of its road class.
GridBlock gridSnapBlock(const OsmGridRaster& raster, const OsmPoint& p) {
    const OsmCellPoint b = osmSnapToRaster(raster, p.x, p.z);
    return {b.x, b.z};
}

struct GridMap {
    std::int32_t width = 0;
    std::int32_t length = 0;
    const std::uint8_t* water = nullptr;  // waterCells, null when the record has none

    bool inside(std::int32_t x, std::int32_t z) const { return x >= 0 && z >= 0 && x < width && z < length; }
    std::size_t at(std::int32_t x, std::int32_t z) const {
        return static_cast<std::size_t>(z) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
    bool waterAt(std::int32_t x, std::int32_t z) const { return water && inside(x, z) && water[at(x, z)]; }
    // The inner area where a road's own blocks may lie.
    bool innerBlock(const GridBlock& b) const { return b[0] >= 4 && b[1] >= 4 && b[0] <= width - 8 && b[1] <= length - 8; }
    // Beyond the box 2 .. width - 2 by 2 .. length - 2 whose border the crossing is put on.
    bool beyondBorderBox(const OsmPoint& p) const { return p.x < 2 || p.z < 2 || p.x > width - 2 || p.z > length - 2; }
};

// Marks the points of `line` from first to last that Douglas-Peucker keeps between the kept
// points already marked. An explicit stack: a way of many points must not exhaust the call stack.
void gridSimplify(const std::vector<OsmPoint>& line, std::vector<std::uint8_t>& kept) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t a = 0, b = 1; b < line.size(); ++b)
        if (kept[b]) {
            if (b > a + 1) spans.emplace_back(a, b);
            a = b;
        }
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        const OsmPoint& p = line[a];
        const double cx = line[b].x - p.x, cz = line[b].z - p.z, chord = std::hypot(cx, cz);
        double farthest = -1;
        std::size_t at = a;
        for (std::size_t k = a + 1; k < b; ++k) {
            const double dx = line[k].x - p.x, dz = line[k].z - p.z;
            const double d = chord < 1e-9 ? std::hypot(dx, dz) : std::fabs(dx * cz - dz * cx) / chord;
            if (d > farthest) {
                farthest = d;
                at = k;
            }
        }
        if (!(farthest > kGridSimplifyTolerance)) continue;
        kept[at] = 1;
        if (at > a + 1) spans.emplace_back(a, at);
        if (b > at + 1) spans.emplace_back(at, b);
    }
}

// The parameters along p -> q (0..1) where the segment lies within the map grown by the margin.
bool gridClipToMap(const GridMap& map, const OsmPoint& p, const OsmPoint& q, double& t0, double& t1) {
    const double lo[2] = {-kGridInsertMargin, -kGridInsertMargin};
    const double hi[2] = {map.width + kGridInsertMargin, map.length + kGridInsertMargin};
    const double from[2] = {p.x, p.z}, delta[2] = {q.x - p.x, q.z - p.z};
    return clipSegmentToRect(from, delta, lo, hi, t0, t1);
}

struct GridPoint {
    OsmPoint at;
    bool kept = false;
};

// The kept points with points inserted between them so that no step is longer than 24 cells.
std::vector<GridPoint> gridRoadPoints(const GridMap& map, const std::vector<OsmPoint>& line,
                                      const std::map<GridPlace, std::int32_t>& junctions) {
    std::vector<std::uint8_t> kept(line.size(), 0);
    kept.front() = kept.back() = 1;
    for (std::size_t k = 1; k + 1 < line.size(); ++k) {
        const auto j = junctions.find(gridPlaceOf(line[k]));
        if (j != junctions.end() && j->second >= 2) kept[k] = 1;
    }
    gridSimplify(line, kept);
    std::vector<GridPoint> out;
    std::size_t last = 0;
    out.push_back({line[0], true});
    for (std::size_t k = 1; k < line.size(); ++k) {
        if (!kept[k]) continue;
        const OsmPoint& p = line[last];
        const OsmPoint& q = line[k];
        const double n = std::ceil(std::hypot(q.x - p.x, q.z - p.z) / kGridLongestStep);
        double t0 = 0, t1 = 0;
        if (n > 1 && gridClipToMap(map, p, q, t0, t1)) {
            // The clipped part holds at most the map's diagonal / 24 + 1 points, however far q lies.
            const double first = std::max(1.0, std::ceil(t0 * n)), end = std::min(n - 1, std::floor(t1 * n));
            const double count = end - first + 1;
            for (std::int64_t j = 0; count >= 1 && count < 1e7 && j < static_cast<std::int64_t>(count); ++j) {
                const double t = (first + static_cast<double>(j)) / n;
                out.push_back({{p.x + (q.x - p.x) * t, p.z + (q.z - p.z) * t}, false});
            }
        }
        out.push_back({q, true});
        last = k;
    }
    return out;
}

// Connects the blocks of one unbroken list, pair by pair, by steps of the class.
void gridWalkBlocks(const GridMap& map, const std::vector<GridBlock>& blocks, std::int32_t cls,
                    std::map<GridBlock, std::uint32_t>& roadBlocks) {
    const std::int32_t step = cls == 0 ? 4 : 8;
    const auto wetCentre = [&](const GridBlock& b) { return map.waterAt(b[0] + 2, b[1] + 2); };
    for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
        GridBlock a = blocks[k];
        const GridBlock& b = blocks[k + 1];
        if (a == b || wetCentre(a)) continue;
        while (a != b) {
            const std::int32_t dx = b[0] - a[0], dz = b[1] - a[1];
            const std::int32_t adx = std::abs(dx), adz = std::abs(dz);
            std::int32_t sx = 0, sz = 0;
            // No step passes B: border blocks need not lie on the raster of the others.
            if (dx != 0 && dz != 0 && adx == adz && cls != kGridWideClass) {
                sx = dx > 0 ? std::min(4, adx) : -std::min(4, adx);
                sz = dz > 0 ? std::min(4, adz) : -std::min(4, adz);
            } else if (adx >= adz) {
                sx = dx > 0 ? std::min(step, adx) : -std::min(step, adx);
            } else {
                sz = dz > 0 ? std::min(step, adz) : -std::min(step, adz);
            }
            const GridBlock next{a[0] + sx, a[1] + sz};
            if (next[0] < 0 || next[1] < 0 || next[0] > map.width - 4 || next[1] > map.length - 4 || wetCentre(next))
                break;
            std::size_t bit = 0;
            while (kGridDirections[bit][0] != (sx > 0) - (sx < 0) || kGridDirections[bit][1] != (sz > 0) - (sz < 0)) ++bit;
            const auto shift = static_cast<std::uint32_t>(8 * cls);
            roadBlocks[a] |= (1u << bit) << shift;
            roadBlocks[next] |= (1u << ((bit + 4) % 8)) << shift;
            a = next;
        }
    }
}

void gridRecordFootpath(const GridMap& map, const std::vector<OsmPoint>& line,
                        std::vector<std::array<std::int32_t, 6>>& roadJobs) {
    const auto usable = [](double v, std::int32_t below) { return v >= 1 && v < below; };
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const double x0 = std::floor(line[k].x), z0 = std::floor(line[k].z);
        const double x1 = std::floor(line[k + 1].x), z1 = std::floor(line[k + 1].z);
        // NaN fails every comparison, so only cells inside the map pass.
        if (!usable(x0, map.width - 2) || !usable(x1, map.width - 2) || !usable(z0, map.length - 2) ||
            !usable(z1, map.length - 2))
            continue;
        if (x0 == x1 && z0 == z1) continue;
        roadJobs.push_back({18, 0, static_cast<std::int32_t>(x0), static_cast<std::int32_t>(z0),
                            static_cast<std::int32_t>(x1), static_cast<std::int32_t>(z1)});
    }
}

} // namespace

void osmRecordGridRoads(OsmApplyState& state) {
    const ImportData& data = *state.data;
    GridMap map{data.width, data.length, nullptr};
    if (map.width <= 0 || map.length <= 0) return;
    if (data.waterCells.size() >= static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.length))
        map.water = data.waterCells.data();

    std::map<GridPlace, std::int32_t> junctions;
    for (const OsmRoad& road : data.roads)
        if (road.kind != OsmRoadKind::Pedestrian)
            for (const OsmPoint& p : road.line)
                if (gridFinite(p)) ++junctions[gridPlaceOf(p)];

    std::vector<const OsmRoad*> order;
    for (const OsmRoad& road : data.roads) order.push_back(&road);
    std::stable_sort(order.begin(), order.end(),
                     [](const OsmRoad* a, const OsmRoad* b) { return gridRoadRank(a->kind) > gridRoadRank(b->kind); });

    std::map<GridPlace, GridBlock> pointBlocks;
    std::vector<OsmPoint> line;
    std::vector<GridBlock> blocks;
    for (const OsmRoad* road : order) {
        if (road->line.size() < 2) continue;
        if (road->kind == OsmRoadKind::Pedestrian) {
            gridRecordFootpath(map, road->line, state.roadJobs);
            continue;
        }
        // A point that is not a number is left out of a street; its neighbours join.
        line.clear();
        for (const OsmPoint& p : road->line)
            if (gridFinite(p)) line.push_back(p);
        if (line.size() < 2) continue;
        const std::int32_t cls = gridRoadClass(road->kind);
        OsmGridRaster raster;
        raster.E = map.width - 4;
        raster.F = map.length - 4;
        raster.coarse = cls == kGridWideClass;
        raster.parity = cls & 1;

        const std::vector<GridPoint> points = gridRoadPoints(map, line, junctions);
        blocks.clear();
        bool wasInside = false;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const GridPoint& p = points[k];
            GridBlock block = gridSnapBlock(raster, p.at);
            if (p.kept) {
                const auto [known, fresh] = pointBlocks.try_emplace(gridPlaceOf(p.at), block);
                if (!fresh) block = known->second;
            }
            const bool inside = map.innerBlock(block);
            if (k > 0 && inside != wasInside) {
                // The crossing needs its outer point beyond the border box; a road that leaves the
                // inner area short of it just ends at its last inner block.
                const OsmPoint& in = inside ? p.at : points[k - 1].at;
                const OsmPoint& out = inside ? points[k - 1].at : p.at;
                const bool crossing = map.beyondBorderBox(out);
                if (crossing) {
                    const OsmCellPoint c = osmSnapBorderCrossing(raster, in.x, in.z, out.x, out.z);
                    blocks.push_back({c.x, c.z});
                }
                if (!inside) {
                    gridWalkBlocks(map, blocks, cls, state.roadBlocks);
                    blocks.clear();
                }
            }
            if (inside) blocks.push_back(block);
            wasInside = inside;
        }
        gridWalkBlocks(map, blocks, cls, state.roadBlocks);
    }
}

void osmLevelGridRoads(const OsmApplyState& state, std::int32_t width, std::int32_t length, std::vector<short>& heights) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(length, 0));
    if (state.roadBlocks.empty() || n == 0 || heights.size() != n) return;
    GridMap map{width, length, nullptr};
    if (state.data && state.data->waterCells.size() >= n) map.water = state.data->waterCells.data();

    // Connected groups through the mask bits, in the order of their first block.
    constexpr std::int32_t kNoTarget = INT32_MIN;
    std::vector<std::int32_t> target(n, kNoTarget);
    std::map<GridBlock, bool> seen;
    std::vector<GridBlock> group, pending;
    std::vector<short> samples;
    for (const auto& [start, startMask] : state.roadBlocks) {
        if (startMask == 0 || seen[start]) continue;
        group.clear();
        pending.assign(1, start);
        seen[start] = true;
        while (!pending.empty()) {
            const GridBlock b = pending.back();
            pending.pop_back();
            group.push_back(b);
            const std::uint32_t mask = state.roadBlocks.at(b);
            for (std::uint32_t c = 0; c < 4; ++c)
                for (std::size_t bit = 0; bit < 8; ++bit) {
                    if (!(mask & ((1u << bit) << (8 * c)))) continue;
                    const std::int32_t reach = c == 0 || (bit & 1) ? 4 : 8;
                    const GridBlock next{b[0] + reach * kGridDirections[bit][0], b[1] + reach * kGridDirections[bit][1]};
                    const auto found = state.roadBlocks.find(next);
                    if (found == state.roadBlocks.end() || found->second == 0 || seen[next]) continue;
                    seen[next] = true;
                    pending.push_back(next);
                }
        }
        samples.clear();
        for (const GridBlock& b : group)
            samples.push_back(heights[map.at(std::clamp(b[0] + 2, 0, width - 1), std::clamp(b[1] + 2, 0, length - 1))]);
        std::sort(samples.begin(), samples.end());
        // The median rounded to the nearest multiple of 128, within the range of a height.
        const std::int32_t level = std::clamp((samples[samples.size() / 2] + 64) & ~127, -32768, 32767 & ~127);
        for (const GridBlock& b : group)
            for (std::int32_t z = std::max(b[1] - 2, 0); z <= std::min(b[1] + 6, length - 1); ++z)
                for (std::int32_t x = std::max(b[0] - 2, 0); x <= std::min(b[0] + 6, width - 1); ++x) target[map.at(x, z)] = level;
    }

    std::vector<short> levelled = heights;
    for (std::int32_t z = 0; z < length; ++z)
        for (std::int32_t x = 0; x < width; ++x) {
            if (map.waterAt(x - 1, z - 1) || map.waterAt(x, z - 1) || map.waterAt(x - 1, z) || map.waterAt(x, z)) continue;
            const std::size_t i = map.at(x, z);
            if (target[i] != kNoTarget) {
                levelled[i] = static_cast<short>(target[i]);
                continue;
            }
            // The nearest target by Chebyshev distance, rings scanned row by row.
            for (std::int32_t d = 1; d <= 4; ++d) {
                std::int32_t t = kNoTarget;
                for (std::int32_t dz = -d; dz <= d && t == kNoTarget; ++dz)
                    for (std::int32_t dx = -d; dx <= d && t == kNoTarget; ++dx) {
                        if (std::max(std::abs(dx), std::abs(dz)) != d || !map.inside(x + dx, z + dz)) continue;
                        t = target[map.at(x + dx, z + dz)];
                    }
                if (t == kNoTarget) continue;
                levelled[i] = static_cast<short>(t + (heights[i] - t) * d / 5);
                break;
            }
        }
    heights = std::move(levelled);
}

} // namespace vesk::engine
