/*
 * Answers through a replaceable callback, with false while none is set.
 */
#include "engine/sound/sound_debug.h"

namespace vesk::engine {

std::function<bool()> soundDebugOverride;

bool soundDebug() { return soundDebugOverride ? soundDebugOverride() : false; }

} // namespace vesk::engine
