#include "engine/tools/map_view_input.h"

namespace vesk::engine {

void gridPlayerMouseMove(script::VM&, ControlObj*, float, float, std::int32_t) {}
void gridPlayerMouseDown(script::VM&, ControlObj*, float, float, std::int32_t) {}
void gridPlayerMouseUp(script::VM&, ControlObj*, float, float, std::int32_t) {}

} // namespace vesk::engine

namespace vesk::engine {

std::function<bool(script::VM&, ControlObj*, float, std::int32_t)> toolWheelOverride;

bool toolWheel(script::VM& vm, ControlObj* control, float wheel, std::int32_t modifiers) {
    if (toolWheelOverride) return toolWheelOverride(vm, control, wheel, modifiers);
    return false;
}

} // namespace vesk::engine
