// The camera input: looks at each window event before it is routed. Smooth-camera sums are not
// kept yet, so every event goes on as it is.
#include "engine/gui/window_input.h"

namespace vesk::engine {

bool cameraInputEvent(script::VM&, WindowObj*, const platform::InputEvent&, std::vector<platform::InputEvent>*) {
    return false;
}

} // namespace vesk::engine
