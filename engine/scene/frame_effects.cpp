#include "engine/scene/frame_effects.h"

namespace vesk::engine {

void hdrSync(Display&, script::VM&) {}
void resetSizedEffects(Display&) {}
void leiaSrStop(Display&, bool) {}
void popoutsShutdown() {}

} // namespace vesk::engine
