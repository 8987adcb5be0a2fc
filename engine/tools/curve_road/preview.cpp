// The curve-road tool's preview: the snap under the pointer, the proposed curve (straight, circular
// arc or through a bend point), its checks, and what the grid shows of it.
#include "engine/tools/curve_road/tool.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/curves/ends.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/snap.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/picking.h"
#include "render/vec3_ops.h"

namespace vesk::engine {

namespace {

using render::Vec3;

// Height is left out here and in the two helpers below, because distances and headings of a
// proposed curve are measured on the ground plane.
float previewGroundLength(Vec3 v) { return std::sqrt(v.x * v.x + v.z * v.z); }

// The unit ground direction of v; v's ground part unchanged when it has no length.
Vec3 previewGroundUnit(Vec3 v) {
    const float l = previewGroundLength(v);
    return l > 0.0f ? Vec3{v.x / l, 0.0f, v.z / l} : Vec3{v.x, 0.0f, v.z};
}

float previewGroundDot(Vec3 a, Vec3 b) { return a.x * b.x + a.z * b.z; }

void selectCurveItems(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& items, bool conflict) {
    for (std::uint32_t item : items) selectAndRemember(vm, grid, item, conflict);
}

void previewRoundabout(script::VM& vm, GridObj* grid, Vec3 p) {
    CurveToolState& state = curveToolState();
    // A ring ends nowhere: an end snap left from drawing a curve would excuse its road-end block
    // from the obstacle test.
    state.endSnap = CurveSnap{};
    state.previewLength = 0.0f;
    state.previewAngle = 0.0f;
    if (state.step == 0) {
        clearCurveHighlight(grid);
        return;
    }
    float smallest, largest;
    roundaboutRadiusLimits(state.curveKind, smallest, largest);
    // The start point is the centre and the pointer's distance from it the radius, held within the
    // limits of the kind: for a small road a pointer 55 away gives 40, and one 3 away gives 10.
    const float r = std::clamp(previewGroundLength(render::sub(p, state.startPoint)), smallest, largest);
    const std::vector<GridData::CurveRoad> ring = roundaboutCurves(state.toolMode == 4, state.curveKind, r);
    bool refused = false;
    // The loop goes on after a refusal, so that the items in the way of every ring curve are
    // marked. Trees are collected but do not refuse the ring.
    for (const GridData::CurveRoad& curve : ring) {
        std::vector<std::uint32_t> trees, others;
        if (curveObstacles(vm, grid, curve, trees, others)) refused = true;
        selectCurveItems(vm, grid, others, true);
    }
    showCurveHighlight(vm, grid, ring[0], {ring.begin() + 1, ring.end()}, refused);
    state.previewFits = !refused;
    // For a ring the reported length is its radius, not the way round.
    state.previewLength = r;
}

// The curve from the start to `target` by the construction the mode asks for; nothing when the
// target is too near the start, behind it for an arc, or a bend leg is shorter than 1.0 (its
// direction would be undefined).
std::optional<GridData::CurveRoad> proposeCurve(Vec3 target) {
    const CurveToolState& state = curveToolState();
    const Vec3 s = state.startPoint;
    Vec3 t = target;
    if (previewGroundLength(render::sub(t, s)) < 1.0f) return std::nullopt;

    const bool locked = state.startLocked;
    const Vec3 d0{state.startDirection.x, 0.0f, state.startDirection.z};
    // Kind 0 is a snap that is not a junction; only such an end dictates the direction in which
    // the curve arrives.
    const bool endPlain = state.endSnap.snapped && state.endSnap.kind == 0;
    const bool choosingBend = state.toolMode == 1 && state.step == 1;
    enum class Construction { Direct, Arc, Bend } how = Construction::Direct;
    // Mode 0 is straight unless a locked start has to reach a junction, which may lie off its
    // line. Mode 2 is an arc once the start direction is locked. Mode 1 stays direct while its
    // bend point is being chosen and bends in step 2.
    if (state.toolMode == 0) how = locked && state.endSnap.kind != 0 ? Construction::Arc : Construction::Direct;
    else if (state.toolMode == 2) how = locked ? Construction::Arc : Construction::Direct;
    else if (state.toolMode == 1 && state.step == 2) how = Construction::Bend;

    Vec3 startDir, endDir;
    float startHandle = 0.0f, endHandle = 0.0f;
    switch (how) {
    case Construction::Direct:
        if (!locked) {
            startDir = previewGroundUnit(render::sub(t, s));
        } else {
            startDir = d0;
            // A locked start may only go straight ahead, so a free target is projected onto its
            // line and kept at least 1.0 in front. From (0, 0) heading along x, a target at (12,
            // 5) becomes (12, 0) and one behind the start becomes (1, 0). A snapped target has to
            // stay where it is.
            if (!state.endSnap.snapped) {
                const float along = std::max(previewGroundDot(render::sub(t, s), d0), 1.0f);
                t.x = s.x + along * d0.x;
                t.z = s.z + along * d0.z;
            }
        }
        endDir = startDir;
        startHandle = endHandle = previewGroundLength(render::sub(t, s)) / 3.0f;
        break;
    case Construction::Arc: {
        const Vec3 st = render::sub(t, s);
        const float ahead = previewGroundDot(st, d0);
        // The next line divides by this value: a target almost level with the start would push the
        // corner far away, and one behind would put it at the back.
        if (ahead < 0.5f) return std::nullopt;
        // k is the distance from the start to the corner where the two end tangents cross, chosen
        // so that the corner is equally far from start and target, as on a circular arc. Heading
        // along x from (0, 0) to (10, 10), ahead is 10, k is 200 / 20 = 10, the corner (10, 0),
        // the end direction (0, 1) and both handles 6.67. The formula needs startDirection to have
        // unit length.
        const float k = previewGroundDot(st, st) / (2.0f * ahead);
        const Vec3 corner{s.x + k * d0.x, s.y, s.z + k * d0.z};
        startDir = d0;
        endDir = previewGroundUnit(render::sub(t, corner));
        startHandle = 2.0f * k / 3.0f;
        endHandle = 2.0f * previewGroundLength(render::sub(t, corner)) / 3.0f;
        break;
    }
    case Construction::Bend: {
        // Each handle reaches two thirds of its own leg. A locked start keeps its direction even
        // when the bend point lies off that line.
        const Vec3 b = state.bendPoint;
        const float firstLeg = previewGroundLength(render::sub(b, s));
        const float secondLeg = previewGroundLength(render::sub(t, b));
        if (firstLeg < 1.0f || secondLeg < 1.0f) return std::nullopt;
        startDir = locked ? d0 : previewGroundUnit(render::sub(b, s));
        endDir = previewGroundUnit(render::sub(t, b));
        startHandle = 2.0f * firstLeg / 3.0f;
        endHandle = 2.0f * secondLeg / 3.0f;
        break;
    }
    }
    // The curve has to arrive against the snap's direction, whatever construction was used above.
    // The handles are then sized anew from the straight distance, 9.0 each for ends 20 apart.
    if (endPlain) {
        endDir = {-state.endSnap.direction.x, 0.0f, -state.endSnap.direction.z};
        if (!choosingBend) startHandle = endHandle = 0.45f * previewGroundLength(render::sub(t, s));
    }
    // Keeps a short curve from getting tiny handles: a straight one of length 1.0 would have 0.33
    // and gets 0.5.
    startHandle = std::max(startHandle, 0.5f);
    endHandle = std::max(endHandle, 0.5f);

    GridData::CurveRoad curve;
    curve.startPoint = {s.x, s.y, s.z};
    curve.startDir = {startDir.x, startDir.z};
    curve.endPoint = {t.x, t.y, t.z};
    curve.endDir = {endDir.x, endDir.z};
    curve.startHandle = startHandle;
    curve.endHandle = endHandle;
    curve.kind = state.curveKind;
    curve.level = static_cast<std::uint8_t>(state.elevation);
    std::uint8_t flags = 0;
    if (state.startOnRoadEnd) flags |= kCurveStartJoinsRoad;
    if (endPlain && state.endSnap.onRoadEnd && state.step > 0) flags |= kCurveEndJoinsRoad;
    // One-way applies to kinds 0 to 2 only, and other kinds ignore the setting. Settings 1 and 2
    // both make the curve one-way; 1 also makes it single-lane, but for kind 0 alone.
    if (state.oneWay != 0 && curve.kind >= 0 && curve.kind <= 2) {
        flags |= kCurveOneWay;
        if (state.oneWay == 1 && curve.kind == 0) flags |= kCurveSingleLane;
    }
    // A street tram block at a joined end: the curve carries the tracks on.
    if (state.startOnRoadEnd && state.startRoadEnd.tramBlock) flags |= kCurveTram | kCurveStartFree;
    // Reads the flag set above, so the end's block counts only where the curve really joins a road
    // end.
    if ((flags & kCurveEndJoinsRoad) && state.endSnap.roadEnd.tramBlock) flags |= kCurveTram | kCurveEndFree;
    curve.flags = flags;
    // A degenerate direction or a huge coordinate would store a curve the map file cannot keep.
    if (!curveRecordUsable(curve)) return std::nullopt;
    return curve;
}

// The smallest ground cover over the closed stretches of a tunnel curve.
float tunnelCover(const GridData& map, const GridData::CurveRoad& curve, float length) {
    const std::vector<CurveSample> samples = curveShape(curve, 0);
    // Also the result when no sample counts, as on a curve that is open or off the map all the
    // way; it lies far above the caller's limit of 6.0.
    float cover = 1e9f;
    // Counted in steps so that a long curve cannot stall on float rounding.
    const int steps = static_cast<int>(length / 1.5f);
    for (int n = 0; n <= steps; ++n) {
        // Samples lie 1.5 apart: a length of 10 gives n from 0 to 6, the last one at 9.0.
        const float s = static_cast<float>(n) * 1.5f;
        if (curveTunnelOpen(map, curve, s, 0, 0.0f)) continue;
        const Vec3 at = curveAt(samples, s).position;
        // World coordinates have their origin at the middle of the map, so half the size is added:
        // with a width of 64 and a cell size of 10, x = 20 falls on column 34. Stored heights
        // count 256 to one cell size, so 512 there means 20.0.
        const long i = std::lround(static_cast<float>(map.width) * 0.5f + at.x / map.cellSize);
        const long j = std::lround(static_cast<float>(map.height) * 0.5f + at.z / map.cellSize);
        if (i < 0 || j < 0 || i >= map.width || j >= map.height) continue;
        const float ground = map.cellSize * map.heights[static_cast<std::size_t>(j) * map.width + static_cast<std::size_t>(i)] / 256.0f;
        cover = std::min(cover, ground - at.y);
    }
    return cover;
}

void previewCurve(script::VM& vm, GridObj* grid, Vec3 target) {
    CurveToolState& state = curveToolState();
    const std::optional<GridData::CurveRoad> proposed = proposeCurve(target);
    if (!proposed) {
        clearCurveHighlight(grid);
        return;
    }
    const GridData::CurveRoad& curve = *proposed;
    const GridData& map = *grid->data;
    const CurveProfile& profile = curveProfile(curve.kind);
    const bool choosingBend = state.toolMode == 1 && state.step == 1;
    const bool endJunction = state.endSnap.kind != 0 && !choosingBend;
    const Vec3 startDir{curve.startDir[0], 0.0f, curve.startDir[1]};
    const Vec3 endDir{curve.endDir[0], 0.0f, curve.endDir[1]};

    const float length = curveLength(curve);
    const float minRadius = curveMinRadius(curve);
    // From here on the tests only ever turn refused to true. The curve is shown either way, and
    // previewFits reports the outcome.
    bool refused = length < std::min(profile.pieceLength, 6.0f) || minRadius < profile.minRadius;

    // Fit and set-back depend on the direction of the curve, so they are worked out anew before
    // they are read below. At its end the curve leaves the junction against its own direction,
    // hence the negation.
    if (state.startSnap.kind != 0) fitJunction(state.startSnap, startDir);
    if (endJunction) fitJunction(state.endSnap, render::neg(endDir));
    if (!state.startSnap.fits || !state.endSnap.fits) refused = true;

    // Each junction takes its set-back plus 1.0 off the curve: set-backs of 5 and 7 need 14, so a
    // curve of length 13 is refused.
    float mouths = 0.0f;
    if (state.startSnap.kind != 0) mouths += state.startSnap.setBack + 1.0f;
    if (state.endSnap.kind != 0) mouths += state.endSnap.setBack + 1.0f;
    if (mouths > length) refused = true;

    std::vector<std::uint32_t> trees, others;
    // Skipped for a curve already refused, so others is then empty and no item in the way gets
    // marked.
    if (!refused && curveObstacles(vm, grid, curve, trees, others)) refused = true;

    if (!refused && curve.level == 2) {
        const float cover = tunnelCover(map, curve, length);
        if (cover < 6.0f) refused = true;
        if (curveToolDebug())
            logWrite(LogLevel::Info,
                     formatString("curve tool: tunnel, ground over the tube at least %.1f over the road", cover));
    }

    // 180 stands for no junction at either end. The end is measured along the way out of its
    // junction, so endDir is turned round. An angle of exactly 30 still passes.
    float angle = 180.0f;
    if (state.startSnap.kind != 0) angle = std::min(180.0f, junctionMinAngle(state.startSnap.arms, startDir.x, startDir.z));
    if (endJunction) angle = std::min(angle, junctionMinAngle(state.endSnap.arms, -endDir.x, -endDir.z));
    if (angle < 30.0f) refused = true;

    if (curveToolDebug() && (state.startSnap.kind != 0 || state.endSnap.kind != 0))
        logWrite(LogLevel::Info,
                 formatString("curve tool: junction start %d end %d, angle %.0f, fits %d/%d, guard %.1f/%.1f, chains "
                              "%zu+%zu, blocks %zu",
                              state.startSnap.kind, state.endSnap.kind, angle, state.startSnap.fits ? 1 : 0,
                              state.endSnap.fits ? 1 : 0, state.startSnap.mouthDepth, state.endSnap.mouthDepth,
                              state.startSnap.chainAItems.size(), state.startSnap.chainBItems.size(),
                              state.startSnap.blockItems.size()));

    // Junction blocks and joined road ends are marked with the verdict on the whole curve, so this
    // waits until refused is final. Items in the way are marked as conflicts in any case.
    selectCurveItems(vm, grid, state.startSnap.blockItems, refused);
    if (!choosingBend) selectCurveItems(vm, grid, state.endSnap.blockItems, refused);
    selectCurveItems(vm, grid, others, true);
    if (curveToolDebug()) {
        std::string first;
        if (!others.empty()) first = formatString(" (first type %d)", gridItemShape(vm, grid, others.front()).type);
        logWrite(LogLevel::Info, formatString("curve tool: preview length %.1f, min radius %.1f, %zu items in the way%s",
                                              length, minRadius, others.size(), first.c_str()));
    }
    if (state.startOnRoadEnd && state.startRoadEnd.item >= 0)
        selectAndRemember(vm, grid, static_cast<std::uint32_t>(state.startRoadEnd.item), refused);
    if (state.endSnap.snapped && state.endSnap.onRoadEnd && !choosingBend && state.endSnap.roadEnd.item >= 0)
        selectAndRemember(vm, grid, static_cast<std::uint32_t>(state.endSnap.roadEnd.item), refused);

    showCurveHighlight(vm, grid, curve, {}, refused);
    state.previewCurve = curve;
    // While the bend point is being chosen only a provisional straight leg is shown, so it is not
    // reported as fitting.
    state.previewFits = !refused && !choosingBend;
    state.previewLength = length;
    // The turn between the two end directions: 0 for a straight curve, 90 for a quarter turn.
    // Rounding can push the dot product past 1, where acos gives NaN, hence the clamp.
    state.previewAngle = std::acos(std::clamp(render::dot(startDir, endDir), -1.0f, 1.0f)) * 180.0f / 3.1415927f;
}

} // namespace

// Besides storing the curves it raises the curve generation on each call, which makes
// curveRenameMove build its list again. The cells come last, and markCurveCells releases those of
// its previous call itself.
void showCurveHighlight(script::VM& vm, GridObj* grid, const GridData::CurveRoad& first,
                        std::vector<GridData::CurveRoad> more, bool refused) {
    grid->previewCurve = first;
    grid->previewCurves = std::move(more);
    grid->previewShown = true;
    grid->previewBlocked = refused;
    ++grid->curveGeneration;
    std::vector<GridData::CurveRoad> all{first};
    all.insert(all.end(), grid->previewCurves.begin(), grid->previewCurves.end());
    markCurveCells(vm, grid, all, refused);
}

// The environment is asked once and the answer kept, so setting the variable later has no effect.
bool curveToolDebug() {
    static const bool on = envVar("VESK_DEBUG_CURVES") != nullptr;
    return on;
}

// Elevated metro gets 6.0 whatever the elevation setting. Tunnels, elevation 2, share the 0.2 of
// ground level here.
float curveToolLift(int kind, int elevation) {
    return (kind == kCurveElevatedMetro || elevation == 1) ? 6.0f : 0.2f;
}

// Two kinds have fixed limits; for the others the smallest radius grows with the road's width, so
// a half width of 4 gives 10 to 60.
void roundaboutRadiusLimits(int kind, float& smallest, float& largest) {
    if (kind == kCurveSmallRoad) {
        smallest = 10.0f;
        largest = 40.0f;
    } else if (kind == kCurveAvenue) {
        smallest = 8.0f;
        largest = 60.0f;
    } else {
        smallest = curveProfile(kind).halfWidth + 6.0f;
        largest = 60.0f;
    }
}

void releaseMarkedCurveItems(script::VM& vm, GridObj* grid) {
    CurveToolState& state = curveToolState();
    // A copy: a selection change may run script code that previews again.
    const std::set<std::uint32_t> marked = std::move(state.markedItems);
    // A moved-from set has no promised content, so it is emptied outright. Doing this before the
    // loop keeps marks that a nested preview adds. With a null grid the marks are simply
    // forgotten.
    state.markedItems.clear();
    if (grid)
        for (std::uint32_t item : marked) gridSetSelected(vm, grid, item, false, false);
}

void curveToolPreview(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    CurveToolState& state = curveToolState();
    const ToolPick pick = toolPick(vm, control, x, y, false);
    const Vec3 p = pick.point;
    // Marks of the last move go before the branches below set new ones, and also when the pointer
    // has left the ground.
    releaseMarkedCurveItems(vm, grid);
    if (!pick.hit) {
        clearCurveHighlight(grid);
        return;
    }
    // Rings take the pointer's position as it is, so they branch off before any snap is looked
    // for.
    if (state.toolMode == 4 || state.toolMode == 5) {
        previewRoundabout(vm, grid, p);
        return;
    }

    const CurveSnap snap = findCurveSnap(vm, control, grid, p);
    const float lift = curveToolLift(state.curveKind, state.elevation);
    // A snapped point keeps its own height; only a free one is lifted off the ground.
    Vec3 target = snap.snapped ? snap.point : Vec3{p.x, p.y + lift, p.z};
    // Only the target point is passed on to previewCurve; it and proposeCurve read the rest of the
    // end from the state, so the snap must be stored first.
    state.endSnap = snap;
    state.hoveredCurve = -1;

    if (state.toolMode == 3) {
        state.hoveredCurve = curveUnderPoint(*grid->data, p);
        state.previewLength = 0.0f;
        state.previewAngle = 0.0f;
        if (state.hoveredCurve < 0) {
            clearCurveHighlight(grid);
            return;
        }
        showCurveHighlight(vm, grid, grid->data->curves[static_cast<std::size_t>(state.hoveredCurve)], {}, true);
        // An existing curve is picked in this mode and nothing is proposed, so there is nothing
        // that could fit.
        state.previewFits = false;
        return;
    }
    // With no start yet, only what a start here would join is marked. A curve under the pointer is
    // noted when nothing snaps.
    if (state.step == 0) {
        clearCurveHighlight(grid);
        if (snap.snapped && snap.onRoadEnd && snap.roadEnd.item >= 0)
            selectAndRemember(vm, grid, static_cast<std::uint32_t>(snap.roadEnd.item), false);
        selectCurveItems(vm, grid, snap.blockItems, false);
        if (!snap.snapped) state.hoveredCurve = curveUnderPoint(*grid->data, p);
        state.previewLength = 0.0f;
        state.previewAngle = 0.0f;
        return;
    }
    if (state.toolMode == 1 && state.step == 1) {
        // The bend point goes where the pointer is: nothing snaps.
        state.endSnap = CurveSnap{};
        target = {p.x, p.y + lift, p.z};
    }
    previewCurve(vm, grid, target);
}

} // namespace vesk::engine
