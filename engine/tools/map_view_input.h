#pragma once
// The map view's share of control input: moves, presses and releases on a "gsGridPlayer" control
// (or a control of a class derived from it) go to the tool dispatch; other controls are ignored.
// An exception out of a tool is logged ("gsGridPlayer: ...") and ends the event.
#include "engine/tools/dispatch.h"
#include "engine/tools/modes.h"

#include <cstdint>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;

// `value` is the button word for moves and the mouse key code for presses and releases.
void gridPlayerMouseMove(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);
void gridPlayerMouseDown(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);
void gridPlayerMouseUp(script::VM& vm, ControlObj* control, float x, float y, std::int32_t value);

// Tool mode 1, select object: a move marks the item controller, vehicle or walker under the
// pointer as the view's "hoverObject" ("onHoverObject"); applying fires "onSelectObject" with it.
ToolMode selectMode();
// Stores `object` (null: none) in the view's "hoverObject" and fires "onHoverObject" with it.
void setHoverObject(script::VM& vm, script::Object* mapView, script::Object* object);

} // namespace vesk::engine
