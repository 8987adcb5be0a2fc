/*
 * Both pop-out calls do nothing, so neither depends on display state.
 */
#include "engine/scene/frame_effects.h"

namespace vesk::engine {

void popoutsShutdown() {}
void popoutsRender(Display&, script::VM&) {}

} // namespace vesk::engine
