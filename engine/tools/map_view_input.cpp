/*
 * Forwards pointer events on map views to the tool dispatch and implements the select tool's hover
 * and pick. The three event functions share one router, which filters out other controls and
 * contains a tool's exceptions. The select tool is a ToolMode whose handlers keep no state of
 * their own: they communicate through the view's script variable "hoverObject", which a move
 * writes, applying reads and clears, and cancelling clears.
 */
#include "engine/tools/map_view_input.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "script/object.h"
#include "script/vm.h"

#include <array>
#include <exception>

namespace vesk::engine {

namespace {

using ToolPointerEntry = void (*)(script::VM&, ControlObj*, float, float, std::int32_t);

// Whether the control is a map view: its class is "gsGridPlayer" or derives from it. The class is
// looked up per event: a remembered one would outlive its VM (tests build many in one process).
bool isMapView(script::VM& vm, ControlObj* control) {
    const script::ClassInfo* gridPlayer = vm.findClass("gsGridPlayer");
    const script::Object* object = toolObjectOf(control);
    // A missing class, a control without a script object and an object without a class all count
    // as "not a map view", so the event is dropped quietly.
    return gridPlayer && object && object->cls && object->cls->isA(gridPlayer);
}

void routeToTool(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value, ToolPointerEntry entry) {
    if (!control || !isMapView(vm, control)) return;
    try {
        entry(vm, control, x, y, value);
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("gsGridPlayer: %s", e.what()));
        // A handler that failed half-way may have left a partial preview: take it away.
        try {
            // The cleanup can throw as well, hence its own try: a second failure is logged too
            // instead of leaving the event function.
            toolDropPreview(vm, toolObjectOf(control));
        } catch (const std::exception& again) {
            logWrite(LogLevel::Error, formatString("gsGridPlayer: %s", again.what()));
        }
    }
}

} // namespace

void gridPlayerMouseMove(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value) {
    routeToTool(vm, control, x, y, value, toolMouseMove);
}
void gridPlayerMouseDown(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value) {
    routeToTool(vm, control, x, y, value, toolMouseDown);
}
void gridPlayerMouseUp(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value) {
    routeToTool(vm, control, x, y, value, toolMouseUp);
}

namespace {

script::Object* hoverObjectOf(script::Object* view) {
    const script::Value* held = view->findVar(u"hoverObject");
    // Null when the variable was never set or holds something other than an object. The pointer is
    // borrowed: overwriting "hoverObject" may release the object.
    return held && held->is(script::Tag::Object) ? held->objectPtr() : nullptr;
}

bool debugPickOn() {
    // Read once per process, so changing the variable after the first call has no effect.
    static const bool on = envVar("VESK_DEBUG_PICK") != nullptr;
    return on;
}

void selectMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    script::Object* candidate = nullptr;
    render::Vec3 from, to;
    const std::array<float, 4> rect = toolControlRect(control);
    // The pointer position is relative to the control and the ray wants the control's origin
    // added: with the origin at 200,50, a pointer at 15,10 casts through 215,60.
    if (grid && cameraRay(vm, view, from, to, rect[0] + x, rect[1] + y)) {
        const Hit hit = intersectGrid(vm, grid, from, to, false, true, kNoPickLevel);
        // Item 0 is a valid hit, hence >= 0. An item wins over a vehicle, and a vehicle over a
        // character.
        if (hit.item >= 0) candidate = itemController(vm, grid, static_cast<std::uint32_t>(hit.item));
        else candidate = hit.vehicle ? hit.vehicle : hit.character;
        // Logs only when the target changes, so this must run before the hover is updated below.
        if (debugPickOn() && candidate && candidate != hoverObjectOf(view)) {
            std::string name = "-";
            if (hit.item >= 0 && grid->data) {
                const GridData& map = *grid->data;
                const std::uint16_t t = map.items[static_cast<std::size_t>(hit.item)].templateIndex;
                name = t < map.templateNames.size() ? map.templateNames[t] : "?";
            }
            logWrite(LogLevel::Info,
                     formatString("pick (%.0f,%.0f): t %.4f cell %d,%d item %d %s vehicle %p character %p", double(x),
                                  double(y), double(hit.t), hit.cellX, hit.cellZ, hit.item, name.c_str(),
                                  static_cast<void*>(hit.vehicle), static_cast<void*>(hit.character)));
        }
    }
    // No grid, no ray and no hit all end here, and "onHoverObject" fires with null on each such
    // move. An object that is already hovered fires nothing.
    if (!candidate) setHoverObject(vm, view, nullptr);
    else if (candidate != hoverObjectOf(view)) setHoverObject(vm, view, candidate);
}

} // namespace

ToolMode selectMode() {
    ToolMode mode;
    mode.move = selectMove;
    mode.finish = [](script::VM& vm, ControlObj* control, GridObj*) {
        script::Object* view = toolObjectOf(control);
        if (script::Object* hovered = hoverObjectOf(view)) {
            // An event handler may overwrite "hoverObject"; this reference keeps the object alive
            // until the event is over.
            const script::Ref<script::Object> keep(hovered);
            vm.fireEvent(view, u"onSelectObject", {script::Value::object(hovered)});
            // Cleared without "onHoverObject", so the next move over the same object counts as a
            // new hover and announces it again.
            view->var(u"hoverObject") = script::Value::null();
        }
        // Reports success even when nothing was hovered.
        return true;
    };
    mode.cancel = [](script::VM&, ControlObj* control, GridObj*) {
        toolObjectOf(control)->var(u"hoverObject") = script::Value::null();
    };
    return mode;
}

void setHoverObject(script::VM& vm, script::Object* mapView, script::Object* object) {
    if (!mapView) return;
    const script::Value value = object ? script::Value::object(object) : script::Value::null();
    // Stored before the event fires, so a handler reading "hoverObject" sees the new value.
    // Repeated values are not filtered here; callers compare first if they need that.
    mapView->var(u"hoverObject") = value;
    vm.fireEvent(mapView, u"onHoverObject", {value});
}

} // namespace vesk::engine
