#pragma once
// The one start of the video and events system, shared by the window, the monitor queries
// and the display modes. Tried once per process; later calls give the remembered result.
#include <string>

namespace vesk::platform {

// True when video runs; false with the system's reason in `*error` (when given).
bool startVideo(std::string* error = nullptr);

} // namespace vesk::platform
