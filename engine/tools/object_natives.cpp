// The natives the object scripts use around placement: an item's connection mask, the ground
// level under a rectangle and the turn the place tool shows.
#include "engine/map/grid_object.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/item_records.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/tool_modes.h"
#include "script/binding.h"
#include "script/heap.h"
#include "script/object.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

Value objectNativeConnections(script::VM& vm, Object* self, int, const Value*) {
    ControlledItem c;
    if (!controlledItem(vm, self, c)) return Value::integer(0);
    const GridItemInfo info = gridItemInfo(vm, c.grid, c.item);
    return Value::integer(info.valid ? static_cast<std::int32_t>(info.connections) : 0);
}

// The rectangle's corner range is worked out in 64 bits: x + width of two script ints may not fit
// in 32.
Value objectNativeAverageY(script::VM& vm, Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 4) return Value::number(0.0f);
    const GridData& map = *grid->data;
    std::int64_t arg[4];
    for (int i = 0; i < 4; ++i) arg[i] = vm.toInt(vm.resolve(args[i]));
    const std::int64_t x0 = std::max<std::int64_t>(arg[0], 0), x1 = std::min<std::int64_t>(map.width - 1, arg[0] + arg[2]);
    const std::int64_t z0 = std::max<std::int64_t>(arg[1], 0), z1 = std::min<std::int64_t>(map.height - 1, arg[1] + arg[3]);
    if (x0 > x1 || z0 > z1 || map.heights.size() < static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height))
        return Value::number(0.0f);
    int lowest = 0, highest = 0;
    bool any = false;
    for (std::int64_t z = z0; z <= z1; ++z)
        for (std::int64_t x = x0; x <= x1; ++x) {
            const int h = map.heights[static_cast<std::size_t>(z * map.width + x)];
            lowest = any ? std::min(lowest, h) : h;
            highest = any ? std::max(highest, h) : h;
            any = true;
        }
    return Value::number(static_cast<float>(lowest + highest) / 512.0f);
}

Value objectNativePlaceToolTurn(script::VM& vm, Object*, int argc, const Value* args) {
    const Value view = argc > 0 ? vm.resolve(args[0]) : Value();
    auto result = [](float turn, float wheel, bool single, bool aligned) {
        Value out = Value::newArray();
        out.arrayObj()->elements = {Value::number(turn), Value::number(wheel), Value::integer(single ? 1 : 0),
                                    Value::integer(aligned ? 1 : 0)};
        return out;
    };
    if (!view.is(Tag::Object) || !view.objectPtr()) return result(0, 0, false, false);
    Object* control = view.objectPtr();
    const ToolState& state = *toolState(control);
    const bool single = !state.previewItems.empty() && state.singleObject;
    const bool aligned = single && state.placeCache.aligned;
    if (aligned) return result(state.placeCache.turnDegrees, 1.0f, true, true);
    const Value second = vm.resolve(storedMember(vm, control, u"toolObject2"));
    const double step = second.is(Tag::Object) && second.objectPtr() ? 45.0 : 90.0;
    const double wheel = static_cast<double>(state.wheelAngle) * 180.0 / std::numbers::pi;
    const double mode = vm.toInt(vm.resolve(storedMember(vm, control, u"toolMode")));
    const double turn = std::fmod(mode * step + wheel + 720.0, 360.0);
    return result(static_cast<float>(turn), static_cast<float>(wheel), single, false);
}

} // namespace

void bindObjectNatives(script::VM& vm) {
    implement(vm, "gsGridItemController", u"getConnections", objectNativeConnections);
    implement(vm, "gsGrid", u"getAverageY", objectNativeAverageY);
    implementGlobal(vm, u"veskPlaceToolTurn", objectNativePlaceToolTurn, 1, 1);
}

} // namespace vesk::engine
