#pragma once
// The per-frame mouse update of a script window. Not built yet: it does nothing.
namespace vesk::script {
class VM;
}

namespace vesk::engine {

class WindowObj;

// Moves the input-target desktop's mouse from the window's last mouse position; called by the
// window's tick before its controls tick.
void pollMouse(script::VM& vm, WindowObj* window);

} // namespace vesk::engine
