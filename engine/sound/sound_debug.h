#pragma once
// Whether the world sounds write their debug log lines.
#include <functional>

namespace vesk::engine {

// The world-sound debug switch. The world sounds are not built yet: false unless a test installs
// soundDebugOverride.
bool soundDebug();
extern std::function<bool()> soundDebugOverride;

} // namespace vesk::engine
