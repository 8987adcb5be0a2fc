#include "engine/tools/map_view_input.h"

namespace vesk::engine {

void gridPlayerMouseMove(script::VM&, ControlObj*, float, float, std::int32_t) {}
void gridPlayerMouseDown(script::VM&, ControlObj*, float, float, std::int32_t) {}
void gridPlayerMouseUp(script::VM&, ControlObj*, float, float, std::int32_t) {}

} // namespace vesk::engine

namespace vesk::engine {

bool toolWheel(script::VM&, ControlObj*, float, std::int32_t) { return false; }

} // namespace vesk::engine
