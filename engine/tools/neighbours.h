#pragma once
// What the tools call in later subsystems: declared here, defined where the subsystem keeps them
// (each defining file includes this header).
namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class ControlObj;

// --- Controls (engine/gui) -----------------------------------------------------------------------

// The control behind a script object (destroyed or not), or null (engine/gui/control_input.cpp).
ControlObj* toolControlOf(script::Object* object);
// The script object of a control; null for null (engine/gui/control_input.cpp).
script::Object* toolObjectOf(ControlObj* control);
// The control's own pointer-move routine at (x, y) with zero deltas and no buttons, as a real
// move there: a map view rebuilds its tool's preview (engine/gui/control_input.cpp).
void controlPointerMove(script::VM& vm, ControlObj* control, float x, float y);

} // namespace vesk::engine
