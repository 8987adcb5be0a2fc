#pragma once
// What the night masks call in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "render/renderer_2d.h"

namespace vesk::engine {

class Display;

// --- Core ----------------------------------------------------------------------------------------

// The display's 2D renderer, which turns mask images into textures (engine/frame/display.cpp).
render::Renderer2D& maskRenderer(Display& display);

} // namespace vesk::engine
