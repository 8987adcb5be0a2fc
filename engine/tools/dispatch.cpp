/*
 * Routes pointer and wheel input on a map view to the handlers registered for its current mode,
 * with fixed rules per mode number where a handler is absent. Each entry point looks up the mode
 * afresh and shares one ToolState, which carries the press position, held buttons and hover cell
 * from one event to the next. A press records where the drag starts and replays a pointer move,
 * and a release normally fires the script event. The script then comes back through toolFinish or
 * toolCancel, and both end by resetting the shared state.
 */
#include "engine/tools/dispatch.h"

#include "core/env_var.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/vm.h"

#include <cmath>
#include <optional>

namespace vesk::engine {

namespace {

constexpr std::int32_t kToolButtonLeft = 0x8F;
constexpr std::int32_t kToolButtonMiddle = 0x90;
constexpr std::int32_t kToolButtonRight = 0x91;
constexpr std::int32_t kToolShiftBit = 0x100;
constexpr std::int32_t kToolControlBit = 0x200;
constexpr int kPlaceObjectMode = 7;
constexpr int kRemoveObjectsMode = 8;

// The view's mode and, when registered, its handlers.
struct ActiveTool {
    int mode = 1;
    // Null when the mode has no registration, so callers test this pointer before they test a slot
    // in it.
    const ToolMode* handlers = nullptr;
};

// The result is a snapshot: an event keeps the mode it began with even if a handler changes it.
// toolCancel reaches this twice, through toolDropPreview and toolFinish, so a change made by the
// cancel handler is seen by the second lookup.
ActiveTool activeTool(script::VM& vm, script::Object* view) {
    ActiveTool t;
    t.mode = toolEditMode(vm, view);
    t.handlers = findToolMode(t.mode);
    return t;
}

// "toolMode" as an int, 0 when absent.
int placeTurn(script::VM& vm, script::Object* view) {
    const std::optional<script::Value> v = templateMember(vm, view, u"toolMode");
    return v ? v->toInt() : 0;
}

// Whether "toolObject2" holds a live object: the place tool then turns in eighths.
bool fineTurns(script::VM& vm, script::Object* view) {
    const std::optional<script::Value> v = templateMember(vm, view, u"toolObject2");
    return v && v->is(script::Tag::Object) && v->objectPtr() != nullptr;
}

// Has to run before the hover fields are set to -1, or the cell under the press would be lost.
void copyHover(ToolState& s) { s.pressHover = {s.hoverX, s.hoverAux, s.hoverZ, s.hoverAux2}; }

void fireTryApply(script::VM& vm, ControlObj* view) { vm.fireEvent(toolObjectOf(view), u"onTryApplyTool", {}); }

// The last cell and item the debug highlight marked, process-wide as its switch is.
struct DebugHighlight {
    // Starting at -100 makes the first unselect harmless: its block covers x from -102 to -98,
    // which the cut to the map leaves empty.
    int x = -100, z = -100, item = -1;
};

bool debugHighlightOn() {
    // Read once, at the first call; changing the variable later has no effect on a running
    // process.
    static const bool on = envVar("VESK_DEBUG_HIGHLIGHT") != nullptr;
    return on;
}

void debugHighlight(script::VM& vm, ControlObj* view, GridObj* grid, float x, float y) {
    static DebugHighlight last;
    const ToolPick pick = toolPick(vm, view, x, y, false);
    if (!pick.hit || (pick.cellX == last.x && pick.cellZ == last.z && pick.item == last.item)) return;
    // The old 5 by 5 block goes before the new one is drawn, because the two usually share cells:
    // after a step of one cell, 20 of the 25 are common and would be wiped in the opposite order.
    gridUnselectArea(vm, grid, last.x - 2, last.z - 2, 5, 5);
    if (last.item >= 0) gridSetSelected(vm, grid, static_cast<std::uint32_t>(last.item), false, false);
    gridSelectArea(vm, grid, pick.cellX - 2, pick.cellZ - 2, 5, 5, false);
    // Comes after gridSelectArea, which selects the items it meets without the mark and would
    // otherwise take the mark off the picked one.
    if (pick.item >= 0) gridSetSelected(vm, grid, static_cast<std::uint32_t>(pick.item), true, true);
    last = {pick.cellX, pick.cellZ, pick.item};
}

// The left-release path: the release position becomes the press position and the script is asked.
void leftRelease(script::VM& vm, ControlObj* view, ToolState& s, float x, float y) {
    s.pressX = x;
    s.pressY = y;
    fireTryApply(vm, view);
}

} // namespace

void toolMouseMove(script::VM& vm, ControlObj* view, float x, float y, std::int32_t buttons) {
    script::Object* object = toolObjectOf(view);
    ToolState& s = *toolState(object);
    // A middle hold suspends the tool: neither the last position nor the preview follows the
    // pointer until the flag is cleared.
    if (s.middleHeld) return;
    s.moveButtons = buttons;
    // Kept for toolWheel, which has no position of its own and replays the move from here.
    s.lastX = x;
    s.lastY = y;
    GridObj* grid = toolGrid(vm, object);
    if (debugHighlightOn() && grid) debugHighlight(vm, view, grid, x, y);
    const ActiveTool tool = activeTool(vm, object);
    if (tool.handlers && tool.handlers->move && grid) tool.handlers->move(vm, view, grid, x, y);
}

void toolMouseDown(script::VM& vm, ControlObj* view, float x, float y, std::int32_t button) {
    script::Object* object = toolObjectOf(view);
    const script::Ref<script::Object> keep(object);  // a handler may drop the view's last reference
    ToolState& s = *toolState(object);
    const ActiveTool tool = activeTool(vm, object);
    GridObj* grid = toolGrid(vm, object);
    if (button == kToolButtonRight) {
        // A registered handler wins over the mode rules below, but with no grid the event still
        // falls through to them.
        if (tool.handlers && tool.handlers->rightPress && grid) {
            tool.handlers->rightPress(vm, view, grid, x, y);
        } else if (tool.mode == kPlaceObjectMode) {
            // The mask wraps the step back: turn 0 becomes 3 in quarters, or 7 in eighths. The new
            // turn is stored before the preview is dropped, so the replayed move finds it in
            // place.
            const int mask = fineTurns(vm, object) ? 7 : 3;
            putMember(vm, object, u"toolMode", script::Value::integer((placeTurn(vm, object) - 1) & mask));
            toolCancel(vm, object);
            controlPointerMove(vm, view, x, y);
        } else if (tool.mode == 20 || tool.mode == 21) {
            s.areaDrag = true;
            s.hoverX = s.hoverZ = -1;
            controlPointerMove(vm, view, x, y);
        } else if (tool.mode == 15 || tool.mode == 16) {
            // A second right press during the drag is ignored, so the starting corner stays where
            // it was.
            if (!s.areaDrag) {
                s.areaDrag = true;
                s.pressX = x;
                s.pressY = y;
                copyHover(s);
                s.hoverX = -1;
                s.hoverAux = 0;
                s.hoverZ = -1;
                controlPointerMove(vm, view, x, y);
            }
        } else if (grid && s.leftPressed) {
            // A right click during a drag drops the drag's work and shows the preview afresh.
            GridEditBatch batch(vm, grid);
            toolCancel(vm, object);
            controlPointerMove(vm, view, x, y);
        }
    } else if (button == kToolButtonLeft && !s.leftPressed) {
        s.pressX = x;
        s.pressY = y;
        // Runs with the press position already stored but with leftPressed still false and the old
        // hover cell intact.
        if (tool.handlers && tool.handlers->press && grid) tool.handlers->press(vm, view, grid);
        if (tool.mode != kRemoveObjectsMode) s.leftPressed = true;
        copyHover(s);
        s.hoverX = s.hoverZ = -1;
        controlPointerMove(vm, view, x, y);
        // These modes apply at the press, and the flag is cleared before the script is asked.
        // Modes 20 and 21 ask again at the left release, while 1 and 13 do nothing there unless a
        // release handler is registered.
        if (tool.mode == 1 || tool.mode == 13 || tool.mode == 20 || tool.mode == 21) {
            s.leftPressed = false;
            fireTryApply(vm, view);
        } else if (tool.mode == kRemoveObjectsMode) {
            fireTryApply(vm, view);
        }
    }
    // Assigned on every press, so a left or right press also ends a middle hold.
    s.middleHeld = button == kToolButtonMiddle;
}

void toolMouseUp(script::VM& vm, ControlObj* view, float x, float y, std::int32_t button) {
    script::Object* object = toolObjectOf(view);
    const script::Ref<script::Object> keep(object);
    ToolState& s = *toolState(object);
    const ActiveTool tool = activeTool(vm, object);
    // A release handler takes over the left release entirely: the script event is not fired from
    // here, and the press flag is cleared even when there is no grid.
    if (tool.handlers && button == kToolButtonLeft && tool.handlers->release) {
        if (GridObj* grid = toolGrid(vm, object)) tool.handlers->release(vm, view, grid, x, y);
        s.leftPressed = false;
        return;
    }
    const int mode = tool.mode;
    auto endAreaDrag = [&] {
        s.areaDrag = false;
        s.hoverX = s.hoverZ = -1;
        controlPointerMove(vm, view, x, y);
    };
    if (mode == 1 || mode == kRemoveObjectsMode || mode == 13) {
        if (button == kToolButtonMiddle) s.middleHeld = false;
    } else if (mode == 20 || mode == 21 || (mode == 14 && button == kToolButtonRight)) {
        if (button == kToolButtonLeft) leftRelease(vm, view, s, x, y);
        else if (button == kToolButtonMiddle) s.middleHeld = false;
        else if (button == kToolButtonRight) endAreaDrag();
    } else if (button == kToolButtonRight) {
        if (s.areaDrag) leftRelease(vm, view, s, x, y);
    } else if (button == kToolButtonMiddle) {
        s.middleHeld = false;
    } else if (button == kToolButtonLeft && s.leftPressed) {
        leftRelease(vm, view, s, x, y);
    }
}

bool toolWheel(script::VM& vm, ControlObj* view, float wheel, std::int32_t modifiers) {
    script::Object* object = toolObjectOf(view);
    if (!object || !(modifiers & kToolShiftBit) || object->destroyed) return false;
    if (toolEditMode(vm, object) != kPlaceObjectMode) return false;
    ToolState& s = *toolState(object);
    if (!s.singleObject || s.leftPressed || s.middleHeld) return false;
    const bool fine = fineTurns(vm, object);
    const int mask = fine ? 7 : 3;
    // Half a step in radians: 22.5 degrees for eighths, 45 for quarters. The turn changes once the
    // gathered angle passes this midpoint.
    const float half = fine ? 0.3926991f : 0.7853982f;
    const float step = 2.0f * half;
    int turn = placeTurn(vm, object);
    // In quarters, a wheel of 10 adds 50 degrees. That exceeds 45, so one step of 90 comes off,
    // leaving -40, and the turn goes up by one.
    s.wheelAngle += wheel * ((modifiers & kToolControlBit) ? 0.5f : 5.0f) * 3.14159265f / 180.0f;
    for (int round = 0; round < 64 && s.wheelAngle > half + 1e-5f; ++round) {
        s.wheelAngle -= step;
        turn = (turn + 1) & mask;
    }
    // The small tolerance puts both loops on the same side of the boundary: exactly plus half
    // stays, exactly minus half steps back, so the two cannot undo each other.
    for (int round = 0; round < 64 && s.wheelAngle <= 1e-5f - half; ++round) {
        s.wheelAngle += step;
        // Adding the mask is a step back by one that never goes negative: from 0 in quarters, (0 +
        // 3) & 3 is 3.
        turn = (turn + mask) & mask;
    }
    // A huge or endless turn leaves the angle as it is past the 64 rounds; keep it finite.
    if (!std::isfinite(s.wheelAngle)) s.wheelAngle = 0;
    // Snaps a tiny remainder to zero so that rounding does not build up over many wheel events.
    if (std::fabs(s.wheelAngle) < 1e-4f) s.wheelAngle = 0;
    putMember(vm, object, u"toolMode", script::Value::integer(turn));
    s.hoverX = s.hoverZ = -1;
    controlPointerMove(vm, view, s.lastX, s.lastY);
    return true;
}

void toolDropPreview(script::VM& vm, script::Object* view) {
    const script::Ref<script::Object> keep(view);
    const ActiveTool tool = activeTool(vm, view);
    GridObj* grid = toolGrid(vm, view);
    // Unlike the move and press handlers, cancel also runs when the grid is null and has to cope
    // with that.
    if (tool.handlers && tool.handlers->cancel) tool.handlers->cancel(vm, toolControlOf(view), grid);
    else if (tool.handlers) toolClearPreview(vm, view, grid);
}

void toolCancel(script::VM& vm, script::Object* view) {
    const script::Ref<script::Object> keep(view);
    // Has to come first: toolFinish still runs the finish handler or toolCommit, which would apply
    // work left pending.
    toolDropPreview(vm, view);
    toolFinish(vm, view);
}

bool toolFinish(script::VM& vm, script::Object* view) {
    const script::Ref<script::Object> keep(view);
    const ActiveTool tool = activeTool(vm, view);
    GridObj* grid = toolGrid(vm, view);
    bool result = true;
    if (tool.handlers && tool.handlers->finish) result = tool.handlers->finish(vm, toolControlOf(view), grid);
    else if (tool.handlers && grid) toolCommit(vm, view, grid);
    // The reset follows the handler, which can therefore still read the press and hover state of
    // the drag it is finishing.
    ToolState& s = *toolState(view);
    s.middleHeld = s.leftPressed = s.areaDrag = false;
    s.hoverX = s.hoverZ = -1;
    s.upgradedItems.clear();
    // Tested here because the handler may have led to the view being destroyed; the reference held
    // above does not rule that out. Mode 1 keeps its hover object.
    if (tool.mode != 1 && view && !view->destroyed) putMember(vm, view, u"hoverObject", script::Value::null());
    return result;
}

} // namespace vesk::engine
