// How the curve-road tool changes the map: building the previewed road with its junctions,
// removing a curve road, carrying street tram tracks onto curves, and resetting the drawing.
// Each change runs in one edit batch and, with a player timeline, one timeline group; both are
// held by scope guards so that a failing script handler closes them too.
#include "engine/tools/curve_road/tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/edits.h"
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/curves/stops.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/laying/road_network.h"

namespace vesk::engine {

namespace {

using render::Vec3;

// Removed items keep their slot in the list with a flag, so an index in range is not enough.
bool liveCurveItem(const GridData& map, std::uint32_t item) {
    return item < map.items.size() && !map.items[item].removed;
}

// Map and timeline get the same curve and the same add flag, so the recorded history follows the
// edits in their order. Changes to curves in this file go through here.
void addCurveRecorded(script::VM& vm, GridObj* grid, script::Object* timeline, const GridData::CurveRoad& curve,
                      bool add) {
    applyCurveEdit(vm, grid, curve, add);
    timelineRecordCurve(vm, timeline, curve, add);
}

// The open small-road end that a curve end at `point` leaving in `direction` joins: the nearest
// within 1.0 that is no dead end and faces along the curve.
std::optional<RoadEnd> joinedRoadEnd(script::VM& vm, ControlObj* control, GridObj* grid, int kind,
                                     const std::array<float, 3>& point, float dx, float dz) {
    // The first end that passes is taken, so the order in which the ends are returned decides
    // between several.
    for (const RoadEnd& end :
         findSmallRoadEnds(vm, control, grid, curveProfile(kind).roadType, point[0], point[2], 1.0f)) {
        if (end.deadEnd) continue;
        // For unit directions 0.9 allows a deviation of about 25 degrees; a road end facing the
        // other way gives a negative product and is passed over.
        if (end.direction[0] * dx + end.direction[2] * dz > 0.9f) return end;
    }
    return std::nullopt;
}

// The straight curve from a block end to the junction point that replaces half a road block.
GridData::CurveRoad blockHalfCurve(Vec3 from, Vec3 to, int kind) {
    // Length and direction are measured in the ground plane only; the heights go into the end
    // points unchanged.
    const float dx = to.x - from.x, dz = to.z - from.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    GridData::CurveRoad curve;
    curve.startPoint = {from.x, from.y, from.z};
    curve.endPoint = {to.x, to.y, to.z};
    // Coinciding points would divide by zero, so they get a zero direction instead.
    const std::array<float, 2> dir = length > 0.0f ? std::array<float, 2>{dx / length, dz / length} : std::array<float, 2>{0.0f, 0.0f};
    curve.startDir = curve.endDir = dir;
    // A third of the length, but at least 0.5: a length of 6 gives handles of 2, and anything
    // shorter than 1.5 gives 0.5.
    curve.startHandle = curve.endHandle = std::max(length / 3.0f, 0.5f);
    curve.kind = kind;
    // Only the start touches the remaining road; the end lies at the junction point, where the
    // other curves meet.
    curve.flags = kCurveStartJoinsRoad;
    return curve;
}

// Replaces the curve nearest to p by its two parts and returns the point where they meet. Only
// curves whose line passes closer than 0.5 are considered; when there is none the map is unchanged
// and p itself comes back.
Vec3 splitCurveUnder(script::VM& vm, GridObj* grid, script::Object* timeline, Vec3 p, int kind) {
    const GridData& map = *grid->data;
    float best = 0.5f;
    std::optional<std::size_t> chosen;
    float chosenArc = 0.0f;
    for (std::size_t i = 0; i < map.curves.size(); ++i) {
        const GridData::CurveRoad& candidate = map.curves[i];
        // Alleys split only alleys, roads only roads.
        if ((kind == kCurveAlley) != (candidate.kind == kCurveAlley)) continue;
        float dist, arc;
        curveNearest(curveShape(candidate, 0), p.x, p.z, dist, arc);
        // The distance is signed by side, so its size is compared. As best shrinks with each hit,
        // the nearest curve wins, and on a tie the earlier one.
        if (std::fabs(dist) < best) {
            best = std::fabs(dist);
            chosen = i;
            chosenArc = arc;
        }
    }
    if (!chosen) return p;
    // A copy, because taking the curve off the map changes the very list it stands in.
    const GridData::CurveRoad split = map.curves[*chosen];
    GridData::CurveRoad first, second;
    const Vec3 at = splitCurve(split, chosenArc, first, second);
    addCurveRecorded(vm, grid, timeline, split, false);
    addCurveRecorded(vm, grid, timeline, first, true);
    addCurveRecorded(vm, grid, timeline, second, true);
    return at;
}

} // namespace

// Returns how many items really went. Each index is checked again right before its removal, so one
// that was removed meanwhile, or a grid that lost its map, is skipped and not counted.
std::size_t removeCurveToolItems(script::VM& vm, GridObj* grid, script::Object* timeline,
                                 const std::vector<std::uint32_t>& items) {
    std::size_t removed = 0;
    for (std::uint32_t item : items) {
        if (!grid || !grid->data || !liveCurveItem(*grid->data, item)) continue;
        // Recorded while the item still stands, since the record is made from the grid and the
        // index.
        timelineRecordDelete(vm, timeline, grid, item);
        gridEditRemoveItem(vm, grid, item);
        ++removed;
    }
    return removed;
}

// Opens the map at a snapped end and returns the point the new road has to meet. Kind 3 swaps the
// road blocks for two half curves, kind 2 splits the curve at the point, and for any other kind
// nothing changes.
Vec3 splitAtSnap(script::VM& vm, GridObj* grid, script::Object* timeline, const CurveSnap& snap, int kind) {
    if (!grid || !grid->data) return snap.point;
    if (snap.kind == 3) {
        // The blocks go before the curves that take their place. The list holds the hit block and
        // those fitJunction added, and endA and endB are the outer ends of that whole stretch.
        removeCurveToolItems(vm, grid, timeline, snap.blockItems);
        addCurveRecorded(vm, grid, timeline, blockHalfCurve(snap.endA, snap.point, kind), true);
        addCurveRecorded(vm, grid, timeline, blockHalfCurve(snap.endB, snap.point, kind), true);
        return snap.point;
    }
    if (snap.kind == 2) return splitCurveUnder(vm, grid, timeline, snap.point, kind);
    return snap.point;
}

// Carries out what the preview showed, in a fixed order: joined road blocks, trees, junctions at
// both ends, and the road itself last. Afterwards the tool is either reset or set up to continue
// from the new end.
void buildCurveRoad(script::VM& vm, ControlObj* control, GridObj* grid) {
    if (!grid || !grid->data) return;
    CurveToolState& state = curveToolState();
    // A copy, because the junctions below move its end points and script handlers may change the
    // preview meanwhile.
    GridData::CurveRoad curve = state.previewCurve;
    if (!curveRecordUsable(curve)) {
        logWrite(LogLevel::Warn, "curve tool: the preview curve is not finite; nothing built");
        return;
    }
    const script::Ref<script::Object> timeline(playerTimeline(vm, toolObjectOf(control)));
    std::vector<std::uint32_t> trees, others;
    // Asked before any edit, while the snaps are still in the tool state: curveObstacles reads
    // them there to leave out the blocks being joined or replaced.
    curveObstacles(vm, grid, curve, trees, others);
    releaseMarkedCurveItems(vm, grid);
    clearCurveHighlight(grid);

    // The snaps as the preview left them: script handlers below may preview again.
    const CurveSnap startSnap = state.startSnap;
    const CurveSnap endSnap = state.endSnap;
    const RoadEnd startRoadEnd = state.startRoadEnd;
    std::size_t cleared = 0;
    {
        GridEditBatch batch(vm, grid);
        TimelineGroupScope group(vm, timeline.get(), "%8");
        // The start's road end was kept in a field of its own when the start was set, while the
        // end's comes with its snap.
        if (curve.flags & kCurveStartJoinsRoad) replaceRoadBlockEnd(vm, control, grid, startRoadEnd, true, timeline.get());
        if (curve.flags & kCurveEndJoinsRoad) replaceRoadBlockEnd(vm, control, grid, endSnap.roadEnd, true, timeline.get());
        cleared = removeCurveToolItems(vm, grid, timeline.get(), trees);
        if (startSnap.kind != 0) {
            const Vec3 p = splitAtSnap(vm, grid, timeline.get(), startSnap, curve.kind);
            // The end point moves to the point really split at, which may differ from the snapped
            // one because the snap only has to lie near the curve. Otherwise the road would miss
            // the junction.
            curve.startPoint = {p.x, p.y, p.z};
        }
        if (endSnap.kind != 0) {
            const Vec3 p = splitAtSnap(vm, grid, timeline.get(), endSnap, curve.kind);
            curve.endPoint = {p.x, p.y, p.z};
        }
        // Added after both splits, so that splitCurveUnder cannot choose the new road itself and
        // the record holds the final end points.
        addCurveRecorded(vm, grid, timeline.get(), curve, true);
        // Has to follow the adding, because the dead ends are searched from the curves that stand
        // on the map.
        if (curve.flags & kCurveTram) straightenTramDeadEnds(vm, control, grid, timeline.get());
    }
    logWrite(LogLevel::Info, formatString("curve tool: road %.1f long, %zu trees cleared, %zu curves now",
                                          curveLength(curve), cleared, grid->data ? grid->data->curves.size() : 0));

    // The next road of a chain starts at a plain end; a start snap left over would split the map
    // there again.
    state.startSnap = CurveSnap{};
    if (endSnap.snapped) {
        resetCurveTool(vm, grid);
        return;
    }
    // The end was free: the next road of the chain goes on from this one's end.
    state.startPoint = {curve.endPoint[0], curve.endPoint[1], curve.endPoint[2]};
    // A curve direction holds x and z only, so its second value becomes the z of the vector.
    state.startDirection = {curve.endDir[0], 0.0f, curve.endDir[1]};
    state.startLocked = true;
    state.startOnRoadEnd = false;
    state.step = 1;
}

// Takes one curve off the map together with what depends on it: the joined road blocks are closed
// and the stop anchors removed first, then the curve goes. An index outside the list does nothing.
void removeCurveRoad(script::VM& vm, ControlObj* control, GridObj* grid, int index) {
    if (!grid || !grid->data || index < 0 || static_cast<std::size_t>(index) >= grid->data->curves.size()) return;
    // A copy, since the edits below may change the list and the curve is still needed for the last
    // step.
    const GridData::CurveRoad curve = grid->data->curves[static_cast<std::size_t>(index)];
    const script::Ref<script::Object> timeline(playerTimeline(vm, toolObjectOf(control)));
    {
        GridEditBatch batch(vm, grid);
        TimelineGroupScope group(vm, timeline.get(), "%!12");
        // The joined blocks become dead ends again.
        if (curve.flags & kCurveStartJoinsRoad)
            if (const auto end = joinedRoadEnd(vm, control, grid, curve.kind, curve.startPoint, curve.startDir[0], curve.startDir[1]))
                replaceRoadBlockEnd(vm, control, grid, *end, false, timeline.get());
        // Seen from its end the curve leaves backwards, hence the minus signs: with an end
        // direction of (1, 0) the road end sought faces (-1, 0).
        if (curve.flags & kCurveEndJoinsRoad)
            if (const auto end = joinedRoadEnd(vm, control, grid, curve.kind, curve.endPoint, -curve.endDir[0], -curve.endDir[1]))
                replaceRoadBlockEnd(vm, control, grid, *end, false, timeline.get());
        // One anchor item per stop, found by its cell.
        for (const GridData::CurveRoad::Stop& stop : curve.stops) {
            // Removing an anchor can run script handlers, so the map is looked up again for each
            // stop.
            if (!grid->data) break;
            const GridData& map = *grid->data;
            int cellX = 0, cellZ = 0, orientation = 0;
            stopAnchor(map, curve, stop, cellX, cellZ, orientation);
            std::optional<std::uint32_t> anchor;
            for (std::uint32_t item : map.curveAnchors) {
                if (!liveCurveItem(map, item)) continue;
                if (map.items[item].x == cellX && map.items[item].z == cellZ) {
                    anchor = item;
                    break;
                }
            }
            // Removed only after the search loop has ended, as the removal may change the anchor
            // list that loop walks through.
            if (anchor) removeCurveToolItems(vm, grid, timeline.get(), {*anchor});
        }
        addCurveRecorded(vm, grid, timeline.get(), curve, false);
    }
    logWrite(LogLevel::Info,
             formatString("curve tool: road removed, %zu curves now", grid->data ? grid->data->curves.size() : 0));
}

// Goes through all tram curves of the map, not just a new one. A road end that already has a tram
// block is left alone, so a repeated call does not touch it again.
void straightenTramDeadEnds(script::VM& vm, ControlObj* control, GridObj* grid, script::Object* timeline) {
    if (!grid || !grid->data) return;
    // A copy, because the edits and the handlers they run may change the map's own list during the
    // loop.
    const std::vector<GridData::CurveRoad> curves = grid->data->curves;
    int straightened = 0;
    {
        GridEditBatch batch(vm, grid);
        const auto straighten = [&](const GridData::CurveRoad& curve, const std::array<float, 3>& point, float dx,
                                    float dz) {
            const std::optional<RoadEnd> end = joinedRoadEnd(vm, control, grid, curve.kind, point, dx, dz);
            if (!end || end->tramBlock) return;
            // A negative result means that no block was placed, so it is not counted.
            if (openTramBlockEnd(vm, control, grid, *end, timeline) >= 0) ++straightened;
        };
        for (const GridData::CurveRoad& curve : curves) {
            if (!(curve.flags & kCurveTram)) continue;
            if (curve.flags & kCurveStartJoinsRoad) straighten(curve, curve.startPoint, curve.startDir[0], curve.startDir[1]);
            if (curve.flags & kCurveEndJoinsRoad) straighten(curve, curve.endPoint, -curve.endDir[0], -curve.endDir[1]);
        }
    }
    if (straightened > 0)
        logWrite(LogLevel::Info,
                 formatString("curve tool: %d street tram dead ends at curves made straight", straightened));
}

// Puts the drawing back to its first step. The tool state is reset even without a grid; the
// highlight and the marked items need one.
void resetCurveTool(script::VM& vm, GridObj* grid) {
    CurveToolState& state = curveToolState();
    state.step = 0;
    state.startLocked = false;
    state.startOnRoadEnd = false;
    state.startSnap = CurveSnap{};
    if (!grid) return;
    clearCurveHighlight(grid);
    releaseMarkedCurveItems(vm, grid);
}

} // namespace vesk::engine
