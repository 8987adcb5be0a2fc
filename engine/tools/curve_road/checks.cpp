// Obstacles, junction fit, meeting angles and highlights of the curve-road tool.
#include "engine/tools/curve_road/checks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/tools/grid_selection.h"

namespace vesk::engine {

// The one record shared by preview, checks and building, made at the first call.
CurveToolState& curveToolState() {
    static CurveToolState state;
    return state;
}

namespace {

constexpr std::uint32_t kNeverObstructs = 0x100000;
constexpr int kTreeType = 19;
constexpr int kIgnoredType = 21;

// The cells the last markCurveCells selected. The grid is held counted, with the map it was made
// on, so a later release never reaches a grid the scripts dropped, nor another map loaded into it.
struct CurveCellRecord {
    // Not owned; used only together with a grid and a rectangle that is not empty.
    script::VM* vm = nullptr;
    script::Ref<GridObj> grid;
    std::weak_ptr<GridData> map;
    // Both corners are inclusive, so a maximum below the minimum means empty, as at the start.
    int minX = 0, minZ = 0, maxX = -1, maxZ = -1;
};

// Never destroyed: a grid still held at exit must not die after the per-grid tables its
// destructor clears (static destruction order).
CurveCellRecord& curveCellRecord() {
    static CurveCellRecord* record = new CurveCellRecord;
    return *record;
}

// With nothing left to release the grid need not be held: do not keep it alive for nothing.
void forgetEmptyCurveCells() {
    CurveCellRecord& r = curveCellRecord();
    if (r.maxX >= r.minX) return;
    r.vm = nullptr;
    r.grid = nullptr;
    r.map.reset();
}

// Unselects the recorded rectangle if the grid still shows the map it was made on, then empties
// the record either way, so a second call does nothing.
void releaseCurveCells() {
    CurveCellRecord& r = curveCellRecord();
    if (r.vm && r.grid && r.maxX >= r.minX) {
        std::shared_ptr<GridData> map = r.map.lock();
        // The weak reference locks to null once the map is gone, and differs from the grid's data
        // once another map was loaded; in both cases the old cell numbers mean nothing.
        if (map && r.grid->data == map)
            gridUnselectArea(*r.vm, r.grid.get(), r.minX, r.minZ, r.maxX - r.minX + 1, r.maxZ - r.minZ + 1);
        // One below the minimum makes the rectangle empty, which lets forgetEmptyCurveCells drop
        // the grid.
        r.maxX = r.minX - 1;
    }
    forgetEmptyCurveCells();
}

// Distance counted from the curve; a two-way ring's inner side (negative) does not count.
float effectiveCurveDistance(const GridData::CurveRoad& curve, float dist) {
    if (dist >= 0.0f) return dist;
    // So large that no band or best distance accepts it. It applies only to kind 2 with both flags
    // set; on other curves both sides count alike.
    if (curve.kind == 2 && (curve.flags & kCurveOneWay) && (curve.flags & kCurveRoundabout)) return 1e9f;
    return -dist;
}

// The map is centred on the origin: with 10 cells of size 2, cell 0 has its centre at (0.5 - 5) *
// 2 = -9 and cell 9 at 9.
float cellCentre(const GridData& map, int cell, int size) {
    return (static_cast<float>(cell) + 0.5f - static_cast<float>(size) / 2.0f) * map.cellSize;
}

// These blocks are replaced by the junction itself, so they must not count as obstacles to it.
bool inSnapBlocks(const CurveSnap& snap, std::uint32_t item) {
    return std::find(snap.blockItems.begin(), snap.blockItems.end(), item) != snap.blockItems.end();
}

} // namespace

// Sorts the items under the road into trees, which the build clears, and others. Both lists are
// appended to and not emptied, so the result, true when others holds something, also reflects what
// the caller passed in.
bool curveObstacles(script::VM& vm, GridObj* grid, const GridData::CurveRoad& curve,
                    std::vector<std::uint32_t>& trees, std::vector<std::uint32_t>& others) {
    if (!grid || !grid->data) return !others.empty();
    const GridData& map = *grid->data;
    const CurveToolState& state = curveToolState();
    int minX, minZ, maxX, maxZ;
    curveCells(map, curve, minX, minZ, maxX, maxZ);
    const CurveEnds ends = curveFreeEnds(map, curve);
    const std::vector<CurveSample> samples = curveShape(curve, ends);
    const CurveNearestIndex nearest(samples);
    const TunnelPortals portals(map, curve);  // the neighbour scan once, not per cell
    const float length = samples.empty() ? 0.0f : samples.back().arc;
    // Items count as under the road from half a unit inside its outer edge.
    const float band = curveProfile(curve.kind).halfWidth - 0.5f;
    const bool raised = curve.kind == 5 || curve.level == 1;

    for (std::uint32_t item : gridItemsNear(vm, grid, minX, minZ, maxX, maxZ)) {
        if (item >= map.items.size() || map.items[item].removed) continue;
        const ItemShape shape = gridItemShape(vm, grid, item);
        if ((shape.flags & kNeverObstructs) || shape.type == kIgnoredType) continue;
        // The block whose end the road joins is reshaped by the build, so it does not stand in the
        // way.
        if (state.startOnRoadEnd && static_cast<std::int64_t>(item) == state.startRoadEnd.item) continue;
        if (state.endSnap.onRoadEnd && static_cast<std::int64_t>(item) == state.endSnap.roadEnd.item) continue;
        if (inSnapBlocks(state.startSnap, item) || inSnapBlocks(state.endSnap, item)) continue;
        int x, z, w, l;
        gridItemRect(vm, grid, item, x, z, w, l);
        // The curve's rectangle includes its last cell while x + w is the cell after the item. An
        // item at x 3 with width 2 covers 3 and 4, so it misses a minX of 5, whereas one at x 5
        // still meets a maxX of 5.
        if (!(x <= maxX && z <= maxZ && minX < x + w && minZ < z + l && l > 0)) continue;

        // Item top in map height units; the stored height is relative to the base height.
        const long top = static_cast<long>(map.items[item].height) - map.baseHeight + shape.height + 512;
        bool blocks = false;
        for (int cz = z; cz < z + l && !blocks; ++cz) {
            for (int cx = x; cx < x + w && !blocks; ++cx) {
                const float px = cellCentre(map, cx, map.width), pz = cellCentre(map, cz, map.height);
                // The cheap test comes first and spares the exact search for cells that are
                // clearly outside.
                if (nearest.fartherThan(px, pz, band)) continue;
                float dist, s;
                nearest.nearest(px, pz, dist, s);
                // Written as a negated "less than" so that a distance that is not a number also
                // skips the cell.
                if (!(effectiveCurveDistance(curve, dist) < band)) continue;
                if (!portals.open(s, ends, 0.0f)) continue;
                if (raised) {
                    const float y = curveAt(samples, s).position.y;
                    // The road height is converted to units of 256 per cell size, and items ending
                    // at least 256 below it pass underneath. With cell size 8 and y 16 the road is
                    // at 512: a top of 256 is clear, 257 blocks.
                    if (!(top > std::lround(y * 256.0f / map.cellSize) - 256)) continue;
                }
                // Cells inside the mouth of a junction belong to the junction. The depth comes
                // from fitJunction, so that has to run before this check.
                if (state.startSnap.kind != 0 && s < state.startSnap.mouthDepth) continue;
                if (state.endSnap.kind != 0 && s > length - state.endSnap.mouthDepth) continue;
                blocks = true;
            }
        }
        // One blocking cell is enough, and the item is listed once however many of its cells are
        // hit.
        if (blocks) (shape.type == kTreeType ? trees : others).push_back(item);
    }
    return !others.empty();
}

// Works out how much room a junction needs for a road arriving in the given direction, and whether
// there is enough. For kinds 1 and 2 it compares with the guard distance; for kind 3 it takes in
// neighbouring road blocks until they cover the need.
void fitJunction(CurveSnap& snap, render::Vec3 direction) {
    if (snap.kind == 0) return;
    const CurveProfile& profile = curveProfile(curveToolState().curveKind);
    const float h = profile.halfWidth;
    // The wider of the two roads sets the size.
    const float w = std::max(snap.junctionHalfWidth, h);
    render::Vec3 d{direction.x, 0.0f, direction.z};
    const float len = std::sqrt(d.x * d.x + d.z * d.z);
    if (len > 0.0f) d = {d.x / len, 0.0f, d.z / len};

    float g = w;
    for (const render::Vec3& a : snap.arms) {
        const float angle = std::acos(std::clamp(a.x * d.x + a.y * d.y + a.z * d.z, -1.0f, 1.0f));
        // The sharper the angle to an arm, the farther the edges run before they part. With w 2,
        // an angle of 90 degrees gives 2 and 60 degrees gives about 3.46; blunter angles give less
        // than w, which stays the minimum. Angles near zero are left out because the quotient
        // would grow without bound.
        if (angle > 0.01f && angle < 3.0915928f) g = std::max(g, w / std::tan(angle / 2.0f));
    }
    // With h and w both 2 and an arm at 60 degrees the mouth is about 6.46 deep and the set-back
    // 4.46.
    snap.mouthDepth = h + g + 1.0f;
    snap.setBack = g + 1.0f;
    snap.fits = true;
    if (snap.kind == 1 || snap.kind == 2) {
        snap.fits = snap.guard >= g + 2.0f;
        return;
    }
    if (snap.kind != 3) return;

    // An earlier call for the same snap may have added blocks; only the hit block is kept and both
    // ends start again from it, so the stretch does not grow with each preview.
    if (snap.blockItems.size() > 1) snap.blockItems.erase(snap.blockItems.begin() + 1, snap.blockItems.end());
    const float need = g + 2.0f;
    const float half = profile.pieceLength / 2.0f;
    snap.endA = snap.blockEndA;
    snap.endB = snap.blockEndB;
    // The junction lies in the middle of the block, so half a piece is available on each side
    // without any neighbour.
    if (need <= half) return;
    auto walk = [&](const std::vector<std::uint32_t>& items, const std::vector<render::Vec3>& points,
                    render::Vec3& end) {
        // With pieces of length 4 and a need of 5.46, the half block covers 2 and one neighbour
        // makes it 6, so one block is added on this side.
        float covered = half;
        std::size_t next = 0;
        while (need > covered) {
            if (next >= items.size() || next >= points.size()) {
                // The straight chain ends too early. Blocks added so far stay in the list until
                // the next call cuts it back.
                snap.fits = false;
                return;
            }
            snap.blockItems.push_back(items[next]);
            end = points[next];
            covered += profile.pieceLength;
            ++next;
        }
    };
    walk(snap.chainAItems, snap.chainAPoints, snap.endA);
    walk(snap.chainBItems, snap.chainBPoints, snap.endB);
}

// The smallest angle in degrees between the direction and the arms, 180 without arms. For arms
// along +x and -x and a direction of (1, 1) the angles are 45 and 135, so the result is 45.
float junctionMinAngle(const std::vector<render::Vec3>& arms, float dx, float dz) {
    float best = 180.0f;
    render::Vec3 d{dx, 0.0f, dz};
    const float len = std::sqrt(dx * dx + dz * dz);
    if (len > 0.0f) d = {dx / len, 0.0f, dz / len};
    for (const render::Vec3& a : arms) {
        // Rounding can push the product slightly past 1, where acos has no result; the clamp
        // prevents that.
        const float angle = std::acos(std::clamp(a.x * d.x + a.y * d.y + a.z * d.z, -1.0f, 1.0f)) * 180.0f / 3.1415927f;
        best = std::min(best, angle);
    }
    return best;
}

// Selects the cells under the curves and records a rectangle around them all, so that
// releaseCurveCells can undo the selection later. The previous marking is released first, since
// there is only one record.
void markCurveCells(script::VM& vm, GridObj* grid, const std::vector<GridData::CurveRoad>& curves, bool conflict) {
    releaseCurveCells();
    CurveCellRecord& r = curveCellRecord();
    r.vm = &vm;
    r.grid = grid;
    r.map = grid ? grid->data : nullptr;
    // Minimum above maximum: the rectangle starts empty and the first run of cells sets all four
    // sides.
    r.minX = r.minZ = 0x40000000;
    r.maxX = r.maxZ = -1;
    if (!grid || !grid->data) {
        forgetEmptyCurveCells();
        return;
    }
    const GridData& map = *grid->data;
    for (const GridData::CurveRoad& curve : curves) {
        int x0, z0, x1, z1;
        curveCells(map, curve, x0, z0, x1, z1);
        const std::vector<CurveSample> samples = curveShape(curve, curveFreeEnds(map, curve));
        const CurveNearestIndex nearest(samples);  // one query per cell of the rectangle
        const float length = samples.empty() ? 0.0f : samples.back().arc;
        const float halfWidth = curveProfile(curve.kind).halfWidth;
        const auto marked = [&](int x, int z) {
            const float px = cellCentre(map, x, map.width), pz = cellCentre(map, z, map.height);
            if (nearest.fartherThan(px, pz, halfWidth)) return false;  // most of a diagonal's rectangle
            float dist, s;
            nearest.nearest(px, pz, dist, s);
            if (!(std::fabs(dist) <= halfWidth)) return false;
            // A cell whose nearest point is the very start lies beside or beyond it; where a road
            // joins, that cell belongs to the road block and not to the curve.
            if (s <= 0.01f && (curve.flags & kCurveStartJoinsRoad)) return false;
            return !(s >= length - 0.01f && (curve.flags & kCurveEndJoinsRoad));
        };
        // A run of marked cells in a row is selected at once: the same cells and items as one
        // 1 x 1 selection each, with one look-up of the items near it instead of one per cell.
        for (int z = z0; z <= z1; ++z) {
            int runStart = -1;
            // Goes one column past the rectangle so that a run reaching the last column is closed
            // too; the test of x against x1 keeps that extra column unmarked.
            for (int x = x0; x <= x1 + 1; ++x) {
                if (x <= x1 && marked(x, z)) {
                    if (runStart < 0) runStart = x;
                    continue;
                }
                if (runStart < 0) continue;
                // Here x is the first cell after the run: a run from 3 to 5 ends at x 6 and is 3
                // wide.
                gridSelectArea(vm, grid, runStart, z, x - runStart, 1, conflict);
                r.minX = std::min(r.minX, runStart);
                r.minZ = std::min(r.minZ, z);
                r.maxX = std::max(r.maxX, x - 1);
                r.maxZ = std::max(r.maxZ, z);
                runStart = -1;
            }
        }
    }
    forgetEmptyCurveCells();
}

// The cells are released through the recorded grid, so this works even when the caller passes
// none.
void clearCurveHighlight(GridObj* grid) {
    releaseCurveCells();
    if (grid) {
        grid->previewCurves.clear();
        if (grid->previewShown) {
            grid->previewShown = false;
            // Raised only if a preview was showing, so repeated clearing does not announce changes
            // that never happened.
            ++grid->curveGeneration;
        }
    }
    // Without a highlight there is no checked preview, so nothing may count as fitting until the
    // next one is made.
    curveToolState().previewFits = false;
}

// Returns the index of the curve at the point, or -1. Measured from the road's edge, the distance
// is negative on the road itself, and points less than 1.5 outside still hit.
int curveUnderPoint(const GridData& map, render::Vec3 point) {
    float best = 1.5f;
    int result = -1;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const GridData::CurveRoad& curve = map.curves[i];
        const std::vector<CurveSample> samples = curveShape(curve, curveFreeEnds(map, curve));
        if (samples.empty()) continue;
        const float length = samples.back().arc;
        float dist, s;
        curveNearest(samples, point.x, point.z, dist, s);
        // Past a joined end the pointer is over the road block, which is not part of the curve.
        if (s <= 0.01f && (curve.flags & kCurveStartJoinsRoad)) continue;
        if (s >= length - 0.01f && (curve.flags & kCurveEndJoinsRoad)) continue;
        // With a half width of 3, a point 4 from the line gives 1 and one 1 from the line gives
        // -2, so where roads of equal width overlap the nearer line wins.
        const float e = effectiveCurveDistance(curve, dist) - curveProfile(curve.kind).halfWidth;
        if (e < best) {
            best = e;
            result = static_cast<int>(i);
        }
    }
    return result;
}

void selectAndRemember(script::VM& vm, GridObj* grid, std::uint32_t item, bool conflict) {
    gridSetSelected(vm, grid, item, true, conflict);
    curveToolState().markedItems.insert(item);
}

// Builds a full ring around the tool's start point from four quarters. Each ends where the next
// begins, in the same direction: with radius 10 around the origin they run (10, 0), (0, -10),
// (-10, 0), (0, 10) and back.
std::vector<GridData::CurveRoad> roundaboutCurves(bool oneLane, int kind, float radius) {
    const render::Vec3 c = curveToolState().startPoint;
    const float r = radius;
    struct Quarter { float sx, sz, sdx, sdz, ex, ez, edx, edz; };
    const Quarter quarters[4] = {
        {c.x + r, c.z, 0, -1, c.x, c.z - r, -1, 0},
        {c.x, c.z - r, -1, 0, c.x - r, c.z, 0, 1},
        {c.x - r, c.z, 0, 1, c.x, c.z + r, 1, 0},
        {c.x, c.z + r, 1, 0, c.x + r, c.z, 0, -1},
    };
    std::vector<GridData::CurveRoad> out;
    for (const Quarter& q : quarters) {
        GridData::CurveRoad curve;
        curve.startPoint = {q.sx, c.y, q.sz};
        curve.startDir = {q.sdx, q.sdz};
        curve.endPoint = {q.ex, c.y, q.ez};
        curve.endDir = {q.edx, q.edz};
        // Equal handles in proportion to the radius give every quarter the same shape at any size;
        // radius 10 gives 5.523.
        curve.startHandle = curve.endHandle = 0.5523f * r;
        curve.kind = kind;
        // The single-lane flag exists for kind 0 only; for other kinds oneLane has no effect.
        curve.flags = static_cast<std::uint8_t>(kCurveRoundabout | kCurveOneWay | (kind == 0 && oneLane ? kCurveSingleLane : 0));
        out.push_back(curve);
    }
    return out;
}

} // namespace vesk::engine
