#pragma once
// The map view's share of control input: moves, presses and releases on a "gsGridPlayer" control
// go to its current tool mode. Tool modes are not built yet: these do nothing for now.
#include <cstdint>
#include <functional>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;

// `value` is the button word for moves and the mouse key code for presses and releases.
void gridPlayerMouseMove(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);
void gridPlayerMouseDown(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);
void gridPlayerMouseUp(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);

} // namespace vesk::engine

namespace vesk::engine {

// The wheel over a map view while Shift (0x100 in `modifiers`) is held: true when the view's tool
// used it (then nothing else happens). Tool modes do not take the wheel yet: false.
bool toolWheel(script::VM& vm, ControlObj* control, float wheel, std::int32_t modifiers);
// Replaces the body above when set (tests).
extern std::function<bool(script::VM&, ControlObj*, float, std::int32_t)> toolWheelOverride;

} // namespace vesk::engine
