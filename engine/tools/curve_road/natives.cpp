// The curve-road tool's registration: tool mode 66 with its handlers, the curve-aware forms of
// modes 17, 10, 8 and 20, the script constant of the mode and the globals through which the
// scripts set the tool and read back what it does.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/env_var.h"
#include "core/vfs.h"
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "engine/tools/curve_road/aware_modes.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/tool.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/vm.h"

namespace vesk::engine {

namespace {

using script::Tag;
using script::Value;

constexpr int kCurveRoadMode = 66;
constexpr int kTramTrackModeNumber = 17;
constexpr int kStopModeNumber = 10;

// What VESK_TEST_CURVE_BRIDGE asks the elevation setting to start at: 2 for "2", 1 for any other
// value (the empty one too), -1 when unset.
int testBridgeSetting() {
    const char* value = envVar("VESK_TEST_CURVE_BRIDGE");
    if (!value) return -1;
    return std::atoi(value) == 2 ? 2 : 1;
}

// A new mode or kind starts the drawing afresh; the highlight stays until the next move.
void restartCurveDrawing(CurveToolState& state) {
    state.step = 0;
    state.startLocked = false;
    state.startOnRoadEnd = false;
    state.startSnap = CurveSnap{};
}

void curveToolCancel(script::VM& vm, ControlObj*, GridObj* grid) {
    if (!grid) return;
    clearCurveHighlight(grid);
    releaseMarkedCurveItems(vm, grid);
}

void curveToolRightPress(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    if (!grid || !grid->data) return;
    resetCurveTool(vm, grid);
    curveToolPreview(vm, control, grid, x, y);
}

Value curveNativeMode(script::VM& vm, script::Object*, int argc, const Value* argv) {
    CurveToolState& state = curveToolState();
    if (argc >= 1) {
        state.toolMode = std::clamp(vm.toInt(vm.resolve(argv[0])), 0, 5);
        restartCurveDrawing(state);
    }
    return Value::integer(state.toolMode);
}

Value curveNativeKind(script::VM& vm, script::Object*, int argc, const Value* argv) {
    CurveToolState& state = curveToolState();
    if (argc >= 1) {
        state.curveKind = std::clamp(vm.toInt(vm.resolve(argv[0])), 0, 9);
        restartCurveDrawing(state);
    }
    return Value::integer(state.curveKind);
}

Value curveNativeOneWay(script::VM& vm, script::Object*, int argc, const Value* argv) {
    CurveToolState& state = curveToolState();
    if (argc >= 1) state.oneWay = std::clamp(vm.toInt(vm.resolve(argv[0])), 0, 2);
    return Value::integer(state.oneWay);
}

// An integer is clamped to 0..2; any other value stores its truth (true and 2.0 both give 1).
Value curveNativeBridge(script::VM& vm, script::Object*, int argc, const Value* argv) {
    CurveToolState& state = curveToolState();
    if (argc >= 1) {
        const Value v = vm.resolve(argv[0]);
        state.elevation = v.is(Tag::Int) ? std::clamp(vm.toInt(v), 0, 2) : (vm.truthy(v) ? 1 : 0);
    }
    return Value::integer(state.elevation);
}

Value curveNativeAsyncWrites(script::VM& vm, script::Object*, int argc, const Value* argv) {
    if (argc >= 1) vm.vfs.backgroundWrites = vm.truthy(vm.resolve(argv[0]));
    return Value::boolean(vm.vfs.backgroundWrites);
}

// Reads the environment itself, not the per-process cache of the VESK_ switches: the scripts may
// ask for any variable, at any time.
Value curveNativeEnvNumber(script::VM& vm, script::Object*, int argc, const Value* argv) {
    const std::u16string wide = vm.toStr(vm.resolve(argv[0]));
    std::string name;
    name.reserve(wide.size());
    for (char16_t unit : wide) name.push_back(static_cast<char>(unit & 0xFF));
    const char* value = name.find('\0') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (value && *value) return Value::number(static_cast<float>(std::atof(value)));
    return argc >= 2 ? vm.resolve(argv[1]) : Value::number(0.0f);
}

Value curveNativeToolBusy(script::VM& vm, script::Object*, int argc, const Value* argv) {
    const bool drawing = curveToolState().step > 0;
    if (argc >= 1 && !drawing) {
        const Value v = vm.resolve(argv[0]);
        if (v.is(Tag::Object) && v.objectPtr()) return Value::boolean(toolState(v.objectPtr())->leftPressed);
    }
    return Value::boolean(drawing);
}

Value curveNativeInfo(script::VM&, script::Object*, int, const Value*) {
    const CurveToolState& state = curveToolState();
    Value out = Value::newArray();
    out.arrayObj()->elements = {Value::integer(state.step), Value::number(state.previewLength),
                                Value::number(state.previewAngle), Value::integer(state.previewFits ? 1 : 0),
                                Value::integer(state.hoveredCurve >= 0 ? 1 : 0)};
    return out;
}

} // namespace

void registerCurveTool(script::VM& vm) {
    registerToolMode(kCurveRoadMode, {.move = curveToolPreview,
                                      .finish = [](script::VM&, ControlObj*, GridObj*) { return true; },
                                      .cancel = curveToolCancel,
                                      .press = {},
                                      .release = curveToolClick,
                                      .rightPress = curveToolRightPress});
    wrapTool(kTramTrackModeNumber, tramTrackWrap());
    wrapTool(kStopModeNumber, stopWrap());
    extendRemovalAndRenameModes();

    vm.globals[u"VESK_GRIDMODE_CURVE_ROAD"] = Value::integer(kCurveRoadMode);

    implementGlobal(vm, u"veskCurveToolMode", curveNativeMode, 0, 1);
    implementGlobal(vm, u"veskCurveToolKind", curveNativeKind, 0, 1);
    implementGlobal(vm, u"veskCurveToolOneWay", curveNativeOneWay, 0, 1);
    if (const int bridge = testBridgeSetting(); bridge >= 0) curveToolState().elevation = bridge;
    implementGlobal(vm, u"veskCurveToolBridge", curveNativeBridge, 0, 1);
    implementGlobal(vm, u"veskAsyncWrites", curveNativeAsyncWrites, 0, 1);
    implementGlobal(vm, u"veskEnvNumber", curveNativeEnvNumber, 1, 2);
    implementGlobal(vm, u"veskToolBusy", curveNativeToolBusy, 0, 1);
    implementGlobal(vm, u"veskCurveToolInfo", curveNativeInfo, 0, 0);
}

} // namespace vesk::engine
