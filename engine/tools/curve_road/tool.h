#pragma once
// The curve-road tool's handlers and the operations through which it changes the map: the preview
// on every pointer move, the click that advances the drawing, building and removing curve roads,
// and resetting the drawing. They work on the one drawing state (curve_tool_state.h). Main thread
// only; a grid without a loaded map makes every handler a no-op.
#include "engine/tools/curve_road/tool_state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// The move handler: snaps the pointer at (x, y) of the map view, proposes the curve (or the
// roundabout) the next click would build, judges it and shows it on the grid.
void curveToolPreview(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
// The release handler: places the start, the bend point or the roundabout centre, or builds what
// the preview at (x, y) proposes when it fits; in the removal mode removes the hovered curve.
void curveToolClick(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);

// Builds the drawing state's preview curve in one edit batch and one "%8" timeline group, then
// returns to step 0 (the end snapped) or goes on from the new road's end. The caller has seen the
// preview fit; a curve that is not finite is never built.
void buildCurveRoad(script::VM& vm, ControlObj* control, GridObj* grid);
// Removes curve `index` of the map with its road-end joins and stop anchors in one "%!12" group;
// an index outside the list does nothing.
void removeCurveRoad(script::VM& vm, ControlObj* control, GridObj* grid, int index);
// Prepares the junction of a snapped end of a road of `kind` being built (kind 3: the straight
// block is replaced by two curves; kind 2: the curve under the point is split) and returns where
// the road must end. The caller holds an edit batch open; `timeline` may be null.
render::Vec3 splitAtSnap(script::VM& vm, GridObj* grid, script::Object* timeline, const CurveSnap& snap, int kind);
// Turns the street tram dead ends at the joined ends of every tram-carrying curve into straight
// pieces; the changes fall into the caller's timeline group.
void straightenTramDeadEnds(script::VM& vm, ControlObj* control, GridObj* grid, script::Object* timeline);
// Back to step 0: no start, no start snap; with a grid also no highlight and no marked items.
void resetCurveTool(script::VM& vm, GridObj* grid);

// Records on the timeline (may be null) and removes the live items of the list, passing over
// invalid and removed ones; how many went. The caller holds an edit batch open.
std::size_t removeCurveToolItems(script::VM& vm, GridObj* grid, script::Object* timeline,
                                 const std::vector<std::uint32_t>& items);
// Shows `first` (and `more`) as the grid's curve highlight, drawn refused or not, with the cells
// under them marked (in the conflict style when refused).
void showCurveHighlight(script::VM& vm, GridObj* grid, const GridData::CurveRoad& first,
                        std::vector<GridData::CurveRoad> more, bool refused);
// Releases the items the last preview selected and empties the marked-item set.
void releaseMarkedCurveItems(script::VM& vm, GridObj* grid);
// Whether VESK_DEBUG_CURVES asks for the tool's debug lines (read once per process).
bool curveToolDebug();
// How far a free curve point is lifted above the picked ground for the drawn kind and elevation.
float curveToolLift(int kind, int elevation);
// The smallest and largest roundabout radius of a curve kind.
void roundaboutRadiusLimits(int kind, float& smallest, float& largest);

} // namespace vesk::engine
