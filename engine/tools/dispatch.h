#pragma once
// The pointer of a map view ("gsGridPlayer") on its active tool mode ("editMode"): the
// registered handlers run where their slots are filled, built-in rules per mode number where
// they are empty. The pointer never applies a tool itself: it fires "onTryApplyTool" on the view
// and the script answers with "applyTool" (toolFinish) or "resetTool" (toolCancel). Main thread
// only; script errors reach the caller as exceptions.
#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;

// Pointer events in the view's own coordinates; `buttons` is the held-button word of a move,
// `button` the key code of a press or release (0x8F left, 0x90 middle, 0x91 right).
void toolMouseMove(script::VM& vm, ControlObj* mapView, float x, float y, std::int32_t buttons);
void toolMouseDown(script::VM& vm, ControlObj* mapView, float x, float y, std::int32_t button);
void toolMouseUp(script::VM& vm, ControlObj* mapView, float x, float y, std::int32_t button);
// The wheel over the view with Shift (0x100 in `modifiers`) held: in mode 7 with one free-standing
// object, turns it (5 degrees per unit, 0.5 with Control) and answers true, so the view does not
// scroll; false otherwise, having done nothing.
bool toolWheel(script::VM& vm, ControlObj* mapView, float wheel, std::int32_t modifiers);
// Drops the tool's pending work: the cancel handler, else toolClearPreview.
void toolDropPreview(script::VM& vm, script::Object* mapView);
// toolDropPreview, then toolFinish.
void toolCancel(script::VM& vm, script::Object* mapView);
// Applies the tool (the finish handler, else toolCommit) and resets the pointer state; the
// handler's answer, true by default.
bool toolFinish(script::VM& vm, script::Object* mapView);

} // namespace vesk::engine
