#pragma once
// What the controls and input call in later subsystems: declared here, defined where the
// subsystem keeps them (each defining file includes this header).
#include "platform/input_event.h"

#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class Display;
class ControlObj;
struct ViewOverride;  // engine/scene/viewport_scene.h

// --- Scene (engine/scene) ------------------------------------------------------------------------

// Draws the 3D scene of `viewport` (its "scene" seen through its "camera") with the frame effects
// it asks for: into the window at the control's rectangle, into its texture target, or, with an
// `override`, into the override's target through the override's camera. Draws nothing without a
// live scene and camera. Main thread, inside the display's frame
// (engine/scene/viewport_scene.cpp).
void renderViewportScene(Display& display, script::VM& vm, ControlObj* viewport, const ViewOverride* override);
// Once per frame before rendering, with the game window's events of this frame: opens, steers
// and closes views (engine/scene/popouts.cpp).
void popoutsPump(script::VM& vm, const std::vector<platform::InputEvent>& mainEvents, bool inputBlocked);

} // namespace vesk::engine
