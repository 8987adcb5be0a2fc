#include "engine/display.h"

namespace vesk::engine {

// No window is ever opened in a headless host, so there is no display to return yet.
Display* display() { return nullptr; }

} // namespace vesk::engine
