#pragma once
// Item tool modes that also work on curve roads. The stop mode (10) and the tram-track mode (17)
// are wrapped: over a curve they place a stop on it or give it tram tracks, elsewhere the handlers
// registered before run unchanged. The removal mode (8) and the rename mode (20) get new move,
// finish and cancel handlers that remove or rename the curve under the pointer and otherwise hand
// the event to the saved ones. Every record that names a curve by its index also keeps the map it
// was made on: on any other map (another grid, or a map loaded since) it is dropped, never applied.
// Main thread only; the records are process-wide like the tool-mode registry.
#include "engine/map/grid.h"
#include "engine/tools/modes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;
class GridObj;

// The map a curve index belongs to: the grid's serial, its map generation and the map record.
struct CurveMapKey {
    std::uint64_t gridSerial = 0;
    std::uint64_t mapGeneration = 0;
    std::weak_ptr<const GridData> map;
};
CurveMapKey curveMapKeyOf(const GridObj* grid);
// Whether the key names the grid's current map (false without a grid or map).
bool onCurveMap(const CurveMapKey& key, const GridObj* grid);

// What a wrapped mode aims at on a curve.
struct CurveTarget {
    int hoverCurve = -1;
    bool armed = false;  // a press landed on the hovered curve; its finish is pending
    bool ok = false;     // the target fits
    GridData::CurveRoad curve;  // the hovered curve as the edit would leave it
    int anchorPreview = -1;     // the stop's preview item
    float arc = -1.0f;          // the stop's arc length and side
    int side = 0;
    std::vector<int> chain;  // the other curves of the hovered roundabout (tram tracks)
    CurveMapKey on;          // the map hoverCurve and anchorPreview belong to
};

// A wrapped mode: the handlers registered before the wrap, the mode number and its target.
struct Wrap {
    ToolMode saved;
    int mode = 0;
    CurveTarget target;
};
// The wrapper records of the tram-track mode (17) and the stop mode (10).
Wrap& tramTrackWrap();
Wrap& stopWrap();

// Replaces the move, finish, cancel and press handlers of `mode` by curve-aware ones bound to
// `wrap`, after saving the registered mode in it; release and right press stay.
void wrapTool(int mode, Wrap& wrap);
// The finish of a wrapped mode: an armed target is committed (or left when it does not fit); an
// unarmed one runs the saved finish (toolCommit when empty), and in mode 17 then straightens the
// street tram dead ends at curves.
bool wrapFinish(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap);
// Finds the curve under the pointer and shows what the mode would do to it; off the curves the
// saved move runs.
void hoverCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap, float x, float y);
// Drops the target, its previews and the curve highlight.
void leaveCurveTarget(script::VM& vm, ControlObj* control, GridObj* grid, Wrap& wrap);
// Takes the tool's preview items out of the anchor set and off the map.
void clearTargetPreview(script::VM& vm, ControlObj* control, GridObj* grid);
// Whether two curve end points meet: within 0.2 in x and in z (heights aside).
bool curveEndsMeet(const std::array<float, 3>& a, const std::array<float, 3>& b);
// The other curves of the one-way ring of the same kind that `curve` belongs to, forwards from its
// end, then backwards from its start; never `curve` itself.
std::vector<int> roundaboutChain(const GridData& map, int curve);

// Mode 8 on curves: shows the curve under the pointer as the one to remove; the finish removes it
// (unless "toolMode" is 1), the cancel drops it.
void bulldozerMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
bool bulldozerFinish(script::VM& vm, ControlObj* control, GridObj* grid);
void bulldozerCancel(script::VM& vm, ControlObj* control, GridObj* grid);
// Mode 20 on curves: marks the road of curves joined end to end under the pointer and hands the
// scripts a controller ("onHoverRename") whose "name" edits their name; the finish names them.
void curveRenameMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y);
bool curveRenameFinish(script::VM& vm, ControlObj* control, GridObj* grid);
void curveRenameCancel(script::VM& vm, ControlObj* control, GridObj* grid);

// The modes 8 and 20 as registered before they were made curve-aware.
const ToolMode& savedRemovalMode();
const ToolMode& savedRenameMode();

// Saves the modes registered under 8 and 20 and registers copies whose move, finish and cancel
// are the curve-aware handlers above.
void extendRemovalAndRenameModes();

} // namespace vesk::engine
