// The street-curve list committed into the grid: one edit batch that adds the curves, blends the
// terrain toward the new street surfaces, levels under curves and junctions and keeps every shore
// height; then the cells under the curves are stamped as street or rail.
#include "engine/realmap/build/level_crossings.h"

#include "engine/curves/junctions.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/curves/terrain.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

using Curve = GridData::CurveRoad;

// Guards the code that indexes heights and cellFlags by r * width + c: both must hold exactly one
// entry per cell. Negative sizes become 0 before the cast, so the product cannot wrap to a huge
// count.
bool streetCommitHasTerrain(const GridData& map) {
    const std::size_t count = static_cast<std::size_t>(std::max(map.width, 0)) * static_cast<std::size_t>(std::max(map.height, 0));
    return map.width > 0 && map.height > 0 && map.heights.size() == count && map.cellFlags.size() == count;
}

// Whether any of the up to four cells around height point (c, r) is water.
bool heightPointTouchesWater(const GridData& map, int c, int r) {
    // A height point is the corner shared by cells (c - 1, r - 1) to (c, r). At point (0, 0) only
    // cell (0, 0) is left after the bounds test.
    for (int dr = -1; dr <= 0; ++dr)
        for (int dc = -1; dc <= 0; ++dc) {
            const int x = c + dc, z = r + dr;
            if (x < 0 || z < 0 || x >= map.width || z >= map.height) continue;
            if (map.cellFlags[static_cast<std::size_t>(z) * map.width + x] & kCellWater) return true;
        }
    return false;
}

// Decides which mark osmMarkCurveCells writes; any kind not listed here counts as street.
bool streetCurveIsRail(int kind) {
    return kind == kCurveGroundMetro || kind == kCurveElevatedMetro || kind == kCurveDoubleTrack || kind == kCurveTramTrack;
}

// Every junction of the map flat at its centre's height (0.25 below), except item-held cells.
void flattenJunctions(GridData& map) {
    const int w = map.width, h = map.height;
    const float s = map.cellSize;
    for (const CurveJunction& junction : findCurveJunctions(map)) {
        const std::vector<render::Vec3> outline = junctionOutline(junction, 1, 0.0f, 6);
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        junctionCells(map, junction, x0, z0, x1, z1);
        // Heights are stored as 256 units per cell size. With a cell size of 4, a centre at 10
        // gives 9.75 * 64 = 624.
        const std::int16_t flat = osmClampedHeight((junction.center.y - 0.25f) * 256.0f / s);
        // One row and one column more than the cells, because the far edge of the last cell has
        // height points too.
        for (int r = std::max(z0, 0); r <= std::min(h - 1, z1 + 1); ++r)
            for (int c = std::max(x0, 0); c <= std::min(w - 1, x1 + 1); ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * w + c;
                if (map.cellFlags[i] & kCellHeightFixed) continue;
                // Height points sit on cell corners, so there is no half-cell offset here, unlike
                // the cell centres in osmMarkCurveCells.
                const float px = (static_cast<float>(c) - static_cast<float>(w) / 2.0f) * s;
                const float pz = (static_cast<float>(r) - static_cast<float>(h) / 2.0f) * s;
                if (insideOutline(outline, px, pz)) map.heights[i] = flat;
            }
    }
}

} // namespace

// Works in two passes. The first finds, for each height point, the closest street edge and the
// height wanted there; the second moves the terrain. Where streets lie close together, each point
// is thus blended once, toward one street, instead of being pulled by each in turn.
void osmBlendTerrainTowardStreets(GridData& map, const OsmCurveList& curves) {
    if (!streetCommitHasTerrain(map)) return;
    const int w = map.width, h = map.height;
    const float s = map.cellSize;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The large start value means that no street is near; such points fail the 9-unit test in the
    // second pass.
    std::vector<float> nearest(count, 1e9f);
    std::vector<float> target(count, 0.0f);
    for (const Curve& curve : curves) {
        // Only curves on the ground shape the terrain.
        if (curve.level != 0) continue;
        const std::vector<CurveSample> shape = curveShape(curve, 0);
        const CurveNearestIndex index(shape);
        const float hw = curveProfile(curve.kind).halfWidth;
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        curveCells(map, curve, x0, z0, x1, z1);
        x0 = std::max(x0 - 3, 0);
        z0 = std::max(z0 - 3, 0);
        // Three cells of margin as on the near side, plus one for the height points on the far
        // edge.
        x1 = std::min(x1 + 4, w - 1);
        z1 = std::min(z1 + 4, h - 1);
        for (int r = z0; r <= z1; ++r)
            for (int c = x0; c <= x1; ++c) {
                const float px = (static_cast<float>(c) - static_cast<float>(w) / 2.0f) * s;
                const float pz = (static_cast<float>(r) - static_cast<float>(h) / 2.0f) * s;
                float lateral = 0.0f, arc = 0.0f;
                index.nearest(px, pz, lateral, arc);
                // Distance from the street's edge, negative under the street itself. A point at -2
                // from one curve and 1 from another follows the first.
                const float t = std::fabs(lateral) - hw;
                const std::size_t i = static_cast<std::size_t>(r) * w + c;
                // The negated comparison also skips a NaN distance. On a tie the earlier curve
                // keeps the point.
                if (t > 9.0f || !(t < nearest[i])) continue;
                nearest[i] = t;
                target[i] = (curveAt(shape, arc).position.y - 0.25f) * 256.0f / s;
            }
    }
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * w + c;
            const float t = nearest[i];
            // Points held by an item and points on a shore keep their height even right beside a
            // street.
            if (t > 9.0f || (map.cellFlags[i] & kCellHeightFixed) || heightPointTouchesWater(map, c, r)) continue;
            // Full effect up to 3 units from the edge, fading to none at 9. At t = 7.5 the weight
            // is 0.25 and the eased value 0.0625 * 2.5 = 0.15625, so a height of 1000 with a
            // target of 1640 becomes 1100.
            const double weight = t <= 3.0f ? 1.0 : 1.0 - (static_cast<double>(t) - 3.0) / 6.0;
            const double eased = weight * weight * (3.0 - 2.0 * weight);
            const double old = map.heights[i];
            map.heights[i] = osmClampedHeight(old + (static_cast<double>(target[i]) - old) * eased);
        }
}

void osmCommitStreetCurves(script::VM& vm, GridObj* grid, script::Object* timeline, const OsmCurveList& curves) {
    if (!grid || !grid->data) return;
    const std::shared_ptr<GridData> keep = grid->data;  // the map stays alive through the batch
    GridData& map = *keep;
    // Without usable terrain the curves are still added and recorded; only the height work is left
    // out.
    const bool terrain = streetCommitHasTerrain(map);
    // A copy first: `curves` may be the map's own list.
    const OsmCurveList added = curves;
    {
        GridEditBatch batch(vm, grid);
        const int w = map.width, h = map.height;
        // Shore heights are saved before anything moves, since flattenJunctions does not test for
        // water and would otherwise change them.
        std::vector<std::pair<std::size_t, std::int16_t>> shore;
        if (terrain)
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    if (heightPointTouchesWater(map, c, r)) {
                        const std::size_t i = static_cast<std::size_t>(r) * w + c;
                        shore.emplace_back(i, map.heights[i]);
                    }
        // The curves must be in the map before flattenJunctions runs, because it finds junctions
        // from the map itself, including those between new and existing curves.
        map.curves.insert(map.curves.end(), added.begin(), added.end());
        // The wide blend comes first, so that the exact levelling under curves and junctions is
        // laid over it and not softened by it.
        osmBlendTerrainTowardStreets(map, added);
        for (const Curve& curve : added) levelTerrainUnderCurve(grid, curve);
        if (terrain) flattenJunctions(map);
        // Comes after every height change; any step that moves terrain later would undo the kept
        // shore.
        for (const auto& [index, height] : shore) map.heights[index] = height;
        refreshCurveAnchors(map);

        // The whole map changed for curves, as one curve edit marks its own rectangle.
        const std::array<int, 4> whole{0, 0, std::max(w - 1, 0), std::max(h - 1, 0)};
        // The rectangle is inclusive: a map 64 cells wide is marked from 0 to 63.
        grid->curveChangeRects.push_back(whole);
        grid->curveChangePending = true;
        ++grid->curveGeneration;
        gridEditCellsChanged(grid, whole[0], whole[1], whole[2], whole[3], true);
    }  // the batch closes here
    // Without a timeline the map is already changed at this point and only the recording is
    // skipped.
    if (!timeline) return;
    // Curves are recorded ahead of the terrain patch, so that the patch has the last word on
    // heights.
    for (const Curve& curve : added) timelineRecordCurve(vm, timeline, curve, true);
    // Replaying a curve record levels only under that curve: the blend, the junction flattening
    // and the kept shore come back from one patch of the final terrain.
    if (terrain) osmRecordTerrainPatch(vm, timeline, map, 0, 0, map.width - 1, map.height - 1);
}

// Rounds and clamps before the cast, so a value such as 40000 becomes 32767 instead of
// overflowing. The range is symmetric: -32768 is not produced.
std::int16_t osmClampedHeight(double value) {
    return static_cast<std::int16_t>(std::clamp(std::round(value), -32767.0, 32767.0));
}

// Takes inclusive corners in any position and cuts them to the map. A rectangle wholly outside
// records nothing.
void osmRecordTerrainPatch(script::VM& vm, script::Object* timeline, const GridData& map, int x0, int z0, int x1, int z1) {
    if (!timeline || !streetCommitHasTerrain(map)) return;
    x0 = std::max(x0, 0);
    z0 = std::max(z0, 0);
    x1 = std::min(x1, map.width - 1);
    z1 = std::min(z1, map.height - 1);
    if (x1 < x0 || z1 < z0) return;
    std::vector<short> heights;
    std::vector<unsigned short> flags;
    for (int r = z0; r <= z1; ++r)
        for (int c = x0; c <= x1; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(c);
            heights.push_back(map.heights[i]);
            // Only the flag bits in this mask go into the record; the others are dropped from the
            // copy, and the map keeps them.
            flags.push_back(static_cast<unsigned short>(map.cellFlags[i] & 0x20BF));
        }
    // Sizes count both corners, so columns 3 to 5 give a width of 3. The arrays are filled row by
    // row in the same order.
    timelineRecordPatch(vm, timeline, x0, z0, x1 - x0 + 1, z1 - z0 + 1, heights, flags);
}

// Stamps a disc of cells around each sample of the curves in the half-open range from first to
// end. It changes only the class array, and leaves it alone when its size does not match the map.
void osmMarkCurveCells(const GridData& map, const GridData::CurveRoad* first, const GridData::CurveRoad* end,
                       std::vector<std::uint8_t>& cells) {
    const int w = map.width, h = map.height;
    if (w <= 0 || h <= 0 || cells.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return;
    const double s = map.cellSize;
    const auto street = static_cast<std::uint8_t>(OsmCellClass::Road);
    const auto rail = static_cast<std::uint8_t>(OsmCellClass::Rail);
    for (const Curve* curve = first; curve != end; ++curve) {
        const double hw = curveProfile(curve->kind).halfWidth;
        // Curves on level 1 claim a wider strip than the others.
        const double reach = curve->level == 1 ? hw + 4.0 : hw + 1.5;
        // Squared once here to spare a root per cell. A half width of 6 on the ground gives a
        // reach of 7.5 and a limit of 8.5 * 8.5 = 72.25.
        const double limit = (reach + 1.0) * (reach + 1.0);
        const bool isRail = streetCurveIsRail(curve->kind);
        for (const CurveSample& sample : sampleCurve(*curve, 1.5f)) {
            const double x = sample.position.x, z = sample.position.z;
            // Clamped as doubles first: a sample far off the map never overflows the cast.
            auto cellOf = [](double v, int last) { return static_cast<int>(std::clamp(std::floor(v), -1.0, static_cast<double>(last) + 1.0)); };
            // A sample far off the map leaves an empty range: beyond the low side the upper bound
            // becomes -1, beyond the high side the lower bound exceeds the last index.
            const int r0 = std::max(0, cellOf((z - reach) / s + h / 2.0, h));
            const int r1 = std::min(h - 1, cellOf((z + reach) / s + h / 2.0, h));
            const int c0 = std::max(0, cellOf(w / 2.0 + (x - reach) / s, w));
            const int c1 = std::min(w - 1, cellOf(w / 2.0 + (x + reach) / s, w));
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) {
                    const double dx = (c + 0.5 - w / 2.0) * s - x;
                    const double dz = (r + 0.5 - h / 2.0) * s - z;
                    if (dx * dx + dz * dz > limit) continue;
                    std::uint8_t& cell = cells[static_cast<std::size_t>(r) * w + c];
                    // Street overwrites every class, while rail leaves street cells alone. Where
                    // both cross, the cell ends as street whatever the order of the curves.
                    if (!isRail)
                        cell = street;
                    else if (cell != street)
                        cell = rail;
                }
        }
    }
}

// Finds the largest height by which terrain stands above a curve's surface, in world units, and
// which curve that is. A positive result means ground pokes through. With no height point to
// compare it returns -1e9 and index -1.
float osmGroundAboveCurves(const GridData& map, const OsmCurveList& curves, int& curveIndex) {
    float best = -1e9f;
    curveIndex = -1;
    if (!streetCommitHasTerrain(map)) return best;
    const int w = map.width, h = map.height;
    const float s = map.cellSize;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const Curve& curve = curves[i];
        const float hw = curveProfile(curve.kind).halfWidth;
        const std::vector<CurveSample> shape = curveShape(curve, 0);
        if (shape.empty()) continue;
        const CurveNearestIndex index(shape);
        const float length = shape.back().arc;
        int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
        curveCells(map, curve, x0, z0, x1, z1);
        for (int r = std::max(z0, 0); r <= std::min(z1, h - 1); ++r)
            for (int c = std::max(x0, 0); c <= std::min(x1, w - 1); ++c) {
                const float px = (static_cast<float>(c) - static_cast<float>(w) / 2.0f) * s;
                const float pz = (static_cast<float>(r) - static_cast<float>(h) / 2.0f) * s;
                float lateral = 0.0f, arc = 0.0f;
                index.nearest(px, pz, lateral, arc);
                // Keeps to points beside the curve's inner length. Points beyond an end have that
                // end as their nearest place and would be compared with the wrong surface.
                if (std::fabs(lateral) > hw || !(arc > 0.01f && arc < length - 0.01f)) continue;
                // With a cell size of 4, a stored height of 512 is 8 world units; over a surface
                // at 7.5 the rise is 0.5.
                const float rise = static_cast<float>(map.heights[static_cast<std::size_t>(r) * w + c]) * s / 256.0f -
                                   curveAt(shape, arc).position.y;
                // Strictly greater, so the first of several equal curves is reported.
                if (rise > best) {
                    best = rise;
                    curveIndex = static_cast<int>(i);
                }
            }
    }
    return best;
}

} // namespace vesk::engine
