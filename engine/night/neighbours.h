#pragma once
// What the night masks call in later subsystems: declared here, defined where the subsystem keeps
// them (each defining file includes this header).
#include "render/renderer_2d.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::render {
class Renderer3D;
}

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

// --- Core ----------------------------------------------------------------------------------------

// The display's 2D renderer, which turns mask images into textures (engine/frame/display.cpp).
render::Renderer2D& maskRenderer(Display& display);
// Runs `hook` when the current display closes, its GPU objects going with it; does nothing when
// no display is open (engine/frame/display.cpp).
void whenDisplayCloses(std::function<void()> hook);
// Runs `hook` when `display` closes, while its device still lives (engine/frame/display.cpp).
void whenThisDisplayCloses(Display& display, std::function<void()> hook);
// The display's 3D renderer, which makes the light-map target (engine/frame/display.cpp).
render::Renderer3D& nightRenderer3D(Display& display);

// --- Map model -----------------------------------------------------------------------------------

// The grid's process-wide serial, never reused: the key of per-grid night state
// (engine/map/grid_object.cpp).
std::uint64_t nightGridSerial(const GridObj& grid);

// --- GUI controls, text and input ---------------------------------------------------------------

// A glyph of a bitmap font, all in fractions of its page's width and height.
struct SignGlyph {
    float left = 0, top = 0, width = 0, height = 0;
    float xOffset = 0, yOffset = 0, advance = 0;
};

// A bitmap font as the sign atlas reads it (engine/gui/font.cpp).
struct SignFontFace {
    const void* font = nullptr;  // the VM's font object; null when it has no glyph records
    float lineHeight = 0;        // a fraction of the page height
    // The glyph of a code unit (the font's first for one it lacks); false for a font without any.
    bool glyph(char16_t c, SignGlyph& out) const;
};

// The font `name` of `vm` (getFont), loaded on first request.
SignFontFace signFontFace(script::VM& vm, const std::u16string& name);

} // namespace vesk::engine
