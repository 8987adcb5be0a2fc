// The curve-road tool's clicks and roundabouts (its registration and natives:
// curve_tool_natives.cpp).
#include "engine/tools/curve_road/tool.h"

#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/edits.h"
#include "engine/curves/profile.h"
#include "engine/curves/sections.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"

namespace vesk::engine {

namespace {

using render::Vec3;

// The four ring curves of the previewed radius, with the trees in their way cleared, in one edit
// batch and one "%8" group.
void buildRoundabout(script::VM& vm, ControlObj* control, GridObj* grid) {
    CurveToolState& state = curveToolState();
    float smallest, largest;
    roundaboutRadiusLimits(state.curveKind, smallest, largest);
    // A preview radius below the kind's smallest is raised to it: 5 with a smallest of 8 builds a
    // ring of 8.
    const float r = std::max(state.previewLength, smallest);
    const std::vector<GridData::CurveRoad> ring = roundaboutCurves(state.toolMode == 4, state.curveKind, r);
    const script::Ref<script::Object> timeline(playerTimeline(vm, toolObjectOf(control)));
    releaseMarkedCurveItems(vm, grid);
    clearCurveHighlight(grid);
    {
        // Batch and group span the whole loop, so the four curves and the cleared trees belong
        // together. Leaving the block closes the group first, then the batch.
        GridEditBatch batch(vm, grid);
        TimelineGroupScope group(vm, timeline.get(), "%8");
        for (const GridData::CurveRoad& curve : ring) {
            std::vector<std::uint32_t> trees, others;
            // Asked anew for each curve, after the earlier ones were applied and their trees
            // removed, so the lists match the map as it now is.
            curveObstacles(vm, grid, curve, trees, others);
            removeCurveToolItems(vm, grid, timeline.get(), trees);
            applyCurveEdit(vm, grid, curve, true);
            timelineRecordCurve(vm, timeline.get(), curve, true);
        }
    }
    const char* lanes = state.curveKind != kCurveSmallRoad ? "all lanes" : state.toolMode == 4 ? "one lane" : "two lanes";
    logWrite(LogLevel::Info, formatString("curve tool: roundabout, kind %d, radius %.1f, %s, %zu curves now",
                                          state.curveKind, state.previewLength, lanes,
                                          grid->data ? grid->data->curves.size() : 0));
    // Back to the first step: the next click places a new roundabout.
    state.step = 0;
}

} // namespace

// Handles one click as a step of a small state machine held in curveToolState. The preview runs
// first, because the branches below rely on the hovered curve, the end snap and the fit flag being
// those of this very position.
void curveToolClick(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    CurveToolState& state = curveToolState();
    curveToolPreview(vm, control, grid, x, y);
    if (curveToolDebug())
        logWrite(LogLevel::Info, formatString("curve tool: click, step %d, mode %d, snap %d (block %d), preview %s",
                                              state.step, state.toolMode, state.endSnap.snapped ? 1 : 0,
                                              state.endSnap.onRoadEnd ? 1 : 0,
                                              state.previewFits ? "fits" : "none or red"));
    const float lift = curveToolLift(state.curveKind, state.elevation);
    switch (state.toolMode) {
    case 3:
        clearCurveHighlight(grid);
        removeCurveRoad(vm, control, grid, state.hoveredCurve);
        break;
    case 0:
    case 1:
    case 2:
        if (state.step == 0) {
            const ToolPick pick = toolPick(vm, control, x, y, false);
            // A click that misses the ground leaves the step and the points as they were, and
            // returns without the closing preview.
            if (!pick.hit) return;
            const CurveSnap q = state.endSnap;
            // A snapped point already has its height; only a free ground point gets the lift.
            state.startPoint = q.snapped ? q.point : Vec3{pick.point.x, pick.point.y + lift, pick.point.z};
            // Only a kind 0 snap fixes the direction the curve must leave in. Kinds 1 to 3 offer
            // several arms, so the direction stays open and the whole snap is kept in startSnap
            // instead.
            state.startLocked = q.snapped && q.kind == 0;
            state.startDirection = state.startLocked ? q.direction : Vec3{1.0f, 0.0f, 0.0f};
            state.startOnRoadEnd = q.snapped && q.onRoadEnd;
            state.startRoadEnd = q.roadEnd;
            state.startSnap = q.kind != 0 ? q : CurveSnap{};
            state.step = 1;
        } else if (state.toolMode == 1 && state.step == 1) {
            const ToolPick pick = toolPick(vm, control, x, y, false);
            if (!pick.hit) return;
            const Vec3 p = pick.point;
            if (state.startLocked) {
                const Vec3 s = state.startPoint, d = state.startDirection;
                // With a locked start the bend must lie on the start direction, so the click is
                // projected onto it, at least 1 ahead. From (0, 0) heading (1, 0), a click at (7,
                // 3) gives t = 7 and the bend (7, 0); one at (-4, 3) gives t = 1.
                const float t = std::max((p.x - s.x) * d.x + (p.z - s.z) * d.z, 1.0f);
                state.bendPoint = {s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
            } else {
                state.bendPoint = {p.x, p.y + lift, p.z};
            }
            state.step = 2;
        } else if (state.previewFits) {
            // Reached from step 1 in modes 0 and 2, and from step 2 in mode 1, which asks for a
            // bend first. When the preview does not fit, the click changes no step.
            buildCurveRoad(vm, control, grid);
        }
        break;
    case 4:
    case 5:
        if (state.step == 0) {
            const ToolPick pick = toolPick(vm, control, x, y, false);
            if (!pick.hit) return;
            // Roundabouts ignore the end snap and the elevation lift: the point is the picked
            // ground raised by 0.2.
            state.startPoint = {pick.point.x, pick.point.y + 0.2f, pick.point.z};
            state.step = 1;
        } else if (state.previewFits) {
            buildRoundabout(vm, control, grid);
        }
        break;
    default:
        break;
    }
    // Run again because the click may have changed the step or the map, so the preview shown fits
    // the new state without waiting for a pointer move.
    curveToolPreview(vm, control, grid, x, y);
}

} // namespace vesk::engine
