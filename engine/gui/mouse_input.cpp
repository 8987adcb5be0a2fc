#include "engine/gui/mouse_input.h"

namespace vesk::engine {

void pollMouse(script::VM&, WindowObj*) {}

} // namespace vesk::engine
