// Round terrain brushes and water.
#include "engine/map/terrain_brushes.h"

#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesk::engine {

namespace {

// The brush's distance ratio of a point: 0 at the centre, 1 on the rim; a polygon counts 0
// inside and 2 outside.
double distanceRatio(const BrushShape& shape, double px, double pz) {
    // The 2 fails both the "<= 1" and the "< 1" tests of the callers, while 0 gives an inside
    // point full weight, so a polygon has no soft rim.
    if (shape.kind == 4) return shape.polyContains(px, pz) ? 0.0 : 2.0;
    return shape.normalizedDistance(px, pz);
}

// Smootherstep of 1 - d: 1 at the centre, 0 at the rim.
float falloff(double d) {
    // Halfway out, t = 0.5 gives 0.125 * (0.5 * -12 + 10) = 0.5. Callers drop points beyond the
    // rim first, because t would turn negative there.
    const float t = 1.0f - static_cast<float>(d);
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// A cell coordinate from a brush bound; a NaN or a bound far off the map lands outside it.
std::int32_t toCell(double v) {
    // Only NaN differs from itself. The clamp keeps the cast within int32, where a larger value
    // would be undefined behaviour.
    if (!(v == v)) return -1;
    return static_cast<std::int32_t>(std::clamp(v, -1.0e9, 1.0e9));
}

BrushShape shapeOf(int shape, float radius, float cx, float cz) {
    // No corners are passed on, so a shape of 4 contains no point and changes no cell.
    return BrushShape{shape == 3 ? 0 : shape, cx, cz, radius, {}};
}

struct CellRange {
    std::int32_t x0, x1, z0, z1;
    bool empty() const { return x1 < x0 || z1 < z0; }
};

// Columns floor(c - r - 1) .. ceil(c + r + reach), rows likewise, cut to the map.
CellRange brushRange(const GridData& map, float radius, float cx, float cz, double reach) {
    // With c = 5.5, r = 2 and reach 0 the columns run from floor(2.5) = 2 to ceil(7.5) = 8. A
    // brush wholly off the map yields an empty range.
    return CellRange{std::max(0, toCell(std::floor(double{cx} - radius - 1))),
                     std::min(map.width - 1, toCell(std::ceil(double{cx} + radius + reach))),
                     std::max(0, toCell(std::floor(double{cz} - radius - 1))),
                     std::min(map.height - 1, toCell(std::ceil(double{cz} + radius + reach)))};
}

std::size_t at(const GridData& map, std::int32_t x, std::int32_t z) {
    return static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
}

// A float rounded to the nearest integer, halves to even (the default rounding mode).
std::int64_t roundEven(double v) {
    // 2.5 gives 2 and 3.5 gives 4; NaN counts as 0.
    if (!(v == v)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(v, -1.0e9, 1.0e9)));
}

} // namespace

// The cell itself must lie on the map: only the far edges are checked, as the corners reach to x +
// 1 and z + 1. A lowest corner exactly at the water level is not low.
bool gridCellLow(const std::vector<std::int16_t>& heights, int width, int height, int x, int z) {
    const auto h = [&](int cx, int cz) {
        if (cx >= width || cz >= height) { cx = x; cz = z; }
        return heights[static_cast<std::size_t>(cz) * static_cast<std::size_t>(width) + static_cast<std::size_t>(cx)];
    };
    return std::min({h(x, z), h(x + 1, z), h(x, z + 1), h(x + 1, z + 1)}) < kWaterLevel;
}

std::vector<std::pair<std::int32_t, std::int32_t>> gridRoundBrushCells(GridObj* grid, float radius, float cx, float cz,
                                                                        int shape) {
    std::vector<std::pair<std::int32_t, std::int32_t>> cells;
    if (!grid || !grid->data) return cells;
    const GridData& map = *grid->data;
    const BrushShape brush = shapeOf(shape, radius, cx, cz);
    const CellRange r = brushRange(map, radius, cx, cz, 0.0);
    if (r.empty()) return cells;
    // The rim counts as inside: a circle of radius 1 at (5.5, 5.5) takes cell (5, 5) and its four
    // direct neighbours.
    for (std::int32_t z = r.z0; z <= r.z1; ++z)
        for (std::int32_t x = r.x0; x <= r.x1; ++x)
            if (distanceRatio(brush, x + 0.5, z + 0.5) <= 1.0) cells.emplace_back(x, z);
    return cells;
}

// The mode picks one branch: heights are weighted by distance from cell corners, while the flag
// modes work on whole cells. The touched rectangle is then added to the edit record.
void gridRoundBrush(GridObj* grid, int mode, float radius, float cx, float cz, int strength, bool mark, int shape,
                    const float* previous) {
    // Written as a negated comparison so that a NaN radius is refused too.
    if (!grid || !grid->data || !(radius > 0.0f)) return;
    GridData& map = *grid->data;
    // Everything below indexes both arrays by cell without further checks, so their sizes must
    // match the map.
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return;
    const BrushShape brush = shapeOf(shape, radius, cx, cz);
    if (mark && (mode < 1 || mode > 8)) return;
    const CellRange r = brushRange(map, radius, cx, cz, 1.0);
    if (r.empty()) return;
    const bool heightMode = mode >= 19 && mode <= 21;

    if (heightMode) {
        // Smoothing reads the heights as they were before this application.
        std::vector<std::int16_t> before;
        // Row width of the snapshot, which covers just the brush range; copied() may be used only
        // in mode 21 and inside that range.
        const std::int32_t cols = r.x1 - r.x0 + 1;
        if (mode == 21)
            for (std::int32_t z = r.z0; z <= r.z1; ++z)
                for (std::int32_t x = r.x0; x <= r.x1; ++x) before.push_back(map.heights[at(map, x, z)]);
        const auto copied = [&](std::int32_t x, std::int32_t z) {
            return std::int64_t{before[static_cast<std::size_t>(z - r.z0) * static_cast<std::size_t>(cols) +
                                       static_cast<std::size_t>(x - r.x0)]};
        };
        for (std::int32_t z = r.z0; z <= r.z1; ++z)
            for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                // A height belongs to the corner (x, z), so no half cell is added here.
                const double d = distanceRatio(brush, x, z);
                if (!(d < 1.0)) continue;
                const float w = falloff(d);
                if (!(w > 0.0f) || (map.cellFlags[at(map, x, z)] & kCellHeightFixed)) continue;
                const std::int64_t h = map.heights[at(map, x, z)];
                std::int64_t result;
                if (mode == 19) {
                    // With h = 100, strength 200 and weight 0.5 this gives 100 + 50 = 150.
                    result = h + roundEven(w * static_cast<float>(strength - h));
                } else if (mode == 20) {
                    result = h + roundEven(w * static_cast<float>(strength));
                    // Results are whole numbers, so this is a plain floor at -1536.
                    if (result < -1535) result = -1536;
                } else {
                    // Averages the height with its direct neighbours inside the range. A 10 among
                    // four zeros gives 10 / 5 = 2, and the weight decides how far the height moves
                    // there. The division truncates toward zero.
                    std::int64_t sum = copied(x, z);
                    std::int64_t count = 1;
                    const std::int32_t around[4][2] = {{x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}};
                    for (const auto& n : around)
                        if (n[0] >= r.x0 && n[0] <= r.x1 && n[1] >= r.z0 && n[1] <= r.z1) {
                            sum += copied(n[0], n[1]);
                            ++count;
                        }
                    result = h + roundEven(w * static_cast<float>(sum / count - h));
                }
                map.heights[at(map, x, z)] = static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
            }
        // Drain the cells that are no longer low.
        for (std::int32_t z = r.z0; z <= r.z1; ++z)
            for (std::int32_t x = r.x0; x <= r.x1; ++x) {
                std::uint16_t& f = map.cellFlags[at(map, x, z)];
                // Runs after all heights are final, since a cell's test reads corners shared with
                // its neighbours. Water is only taken away here; lowering ground does not flood
                // it.
                if ((f & kCellWater) && !gridCellLow(map.heights, map.width, map.height, x, z)) f &= ~kCellWater;
            }
    } else if (mode == 22) {
        for (const auto& [x, z] : gridRoundBrushCells(grid, radius, cx, cz, shape)) {
            std::uint16_t& f = map.cellFlags[at(map, x, z)];
            // Cells with any of these bits set keep their paint value.
            if (f & 0x1028) continue;
            const float w = falloff(distanceRatio(brush, x + 0.5, z + 0.5));
            // k runs from 0 to 31, so the factor lies between 68 and 99. At the centre with
            // strength 500, k = 12 adds 80 * 500 * 0.0001 = 4, and a stored 5 is then capped at 7.
            const double k = std::rand() & 31;
            const std::int64_t v = roundEven((k + 68) * w * strength * 0.0001);
            const std::int64_t value = std::clamp<std::int64_t>((f & kCellPaintMask) + v, 0, 7);
            f = static_cast<std::uint16_t>((f & ~kCellPaintMask) | value);
        }
    } else if (mode >= 1 && mode <= 9 && !mark) {
        // When the centre has moved, the area between both positions is painted as one shape,
        // which leaves no gaps in a fast stroke.
        const bool swept = previous && (previous[0] != cx || previous[1] != cz);
        paintShape(map, mode, swept ? brush.sweptFrom(previous[0], previous[1]) : brush);
        // The call at the end covers only the current position, so the rectangle around the whole
        // sweep is recorded here.
        if (swept)
            gridEditCellsChanged(grid, toCell(std::floor(std::min(cx, previous[0]) - double{radius})) - 1,
                                 toCell(std::floor(std::min(cz, previous[1]) - double{radius})) - 1,
                                 toCell(std::ceil(std::max(cx, previous[0]) + double{radius})) + 1,
                                 toCell(std::ceil(std::max(cz, previous[1]) + double{radius})) + 1, false);
    } else if ((mode >= 10 && mode <= 18) || (mode >= 1 && mode <= 8)) {
        for (const auto& [x, z] : gridRoundBrushCells(grid, radius, cx, cz, shape)) {
            std::uint16_t& f = map.cellFlags[at(map, x, z)];
            if (mode <= 8) {
                // Built-up cells stay unmarked. The mask clears bits 0 to 3, 5 and 6 before the
                // mark is set.
                if (!(f & kCellBuiltUp)) f = static_cast<std::uint16_t>((f & 0xFF90) | kCellMark);
            } else if (mode <= 17) {
                // The old value in the low four bits and bit 5 go first, so values do not mix;
                // mode 13 stores 3.
                f = static_cast<std::uint16_t>((f & ~0x2F) | kCellOverlay | (mode - 10));
            } else {
                // Clears bits 0 to 2 and bit 5, leaving bit 3 as it was.
                f &= 0xFFD8;
            }
        }
    }
    // The extra cell on each side takes in neighbours that share a changed corner.
    gridEditCellsChanged(grid, r.x0 - 1, r.z0 - 1, r.x1 + 1, r.z1 + 1, heightMode);
}

// Flood fill with an explicit stack over the four direct neighbours. The start cell is set
// whatever its height; the spread enters only low cells that are not yet in the wanted state.
bool gridSetWaterFlag(GridObj* grid, int x, int z, bool water) {
    if (!grid || !grid->data) return false;
    GridData& map = *grid->data;
    if (x < 0 || z < 0 || x >= map.width || z >= map.height) return false;
    if (map.heights.size() != map.cells() || map.cellFlags.size() != map.cells()) return false;
    const auto wet = [&](std::int32_t cx, std::int32_t cz) { return (map.cellFlags[at(map, cx, cz)] & kCellWater) != 0; };
    const auto set = [&](std::int32_t cx, std::int32_t cz) {
        std::uint16_t& f = map.cellFlags[at(map, cx, cz)];
        f = static_cast<std::uint16_t>(water ? (f | kCellWater) : (f & ~kCellWater));
    };
    // Must be read before the flag is set. A start cell already in the wanted state still spreads,
    // so a neighbour can make the result true.
    bool changed = wet(x, z) != water;
    set(x, z);
    CellRect box;
    std::vector<std::pair<std::int32_t, std::int32_t>> stack{{x, z}};
    while (!stack.empty()) {
        const auto [cx, cz] = stack.back();
        stack.pop_back();
        box.extend(cx, cz, cx, cz);
        const std::int32_t around[4][2] = {{cx - 1, cz}, {cx + 1, cz}, {cx, cz - 1}, {cx, cz + 1}};
        for (const auto& n : around) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= map.width || n[1] >= map.height) continue;
            // Setting the flag before pushing makes this test reject the cell from then on, so no
            // neighbour is stacked twice and the loop ends.
            if (wet(n[0], n[1]) == water || !gridCellLow(map.heights, map.width, map.height, n[0], n[1])) continue;
            set(n[0], n[1]);
            stack.emplace_back(n[0], n[1]);
            changed = true;
        }
    }
    if (changed) gridEditCellsChanged(grid, box.minX, box.minZ, box.maxX + 1, box.maxZ + 1, true);
    return changed;
}

} // namespace vesk::engine
