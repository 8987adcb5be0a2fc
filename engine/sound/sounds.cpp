#include "engine/sound/sounds.h"

namespace vesk::engine {

// No sound object exists yet, so a frame has nothing to advance and shutdown nothing to close.
void soundsFrame(script::VM&, float) {}
void soundsShutdown() {}

} // namespace vesk::engine
