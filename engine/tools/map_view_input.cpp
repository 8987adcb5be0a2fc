#include "engine/tools/map_view_input.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/tools/neighbours.h"
#include "script/object.h"
#include "script/vm.h"

#include <exception>

namespace vesk::engine {

namespace {

using ToolPointerEntry = void (*)(script::VM&, ControlObj*, float, float, std::int32_t);

// Whether the control is a map view: its class is "gsGridPlayer" or derives from it. The class is
// looked up per event: a remembered one would outlive its VM (tests build many in one process).
bool isMapView(script::VM& vm, ControlObj* control) {
    const script::ClassInfo* gridPlayer = vm.findClass("gsGridPlayer");
    const script::Object* object = toolObjectOf(control);
    return gridPlayer && object && object->cls && object->cls->isA(gridPlayer);
}

void routeToTool(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value, ToolPointerEntry entry) {
    if (!control || !isMapView(vm, control)) return;
    try {
        entry(vm, control, x, y, value);
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("gsGridPlayer: %s", e.what()));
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

} // namespace vesk::engine
