#pragma once
// Measuring texts in a bitmap font and laying them out into one textured quad per glyph. Texts
// carry inline control characters: 4 and eight hex digits AARRGGBB set the colour (only the first
// digit of each byte counts), 5 returns to the base colour, 9 is a tab, 10 a line break, 13 is
// ignored. Lines wrap at spaces, and inside words longer than the wrap width.
#include "core/function_ref.h"
#include "engine/gui/font.h"

#include <cstdint>
#include <string_view>

namespace vesk::engine {

struct TextParams {
    float size = 0;           // horizontal scale: the font's line height is `size` long across
    float lineHeight = 0;     // vertical scale in layout; one line's height in measurement
    float letterSpacing = 0;  // extra advance after every glyph, screen units
    float lineSpacing = 0;    // extra distance between lines, screen units
    float wrapWidth = 0;      // lines do not pass this width, screen units
    float indent = 0;         // start of the first line (layout only), screen units
};

// Corners in the order top-left, bottom-left, bottom-right, top-right; y grows downwards.
struct TextQuad {
    std::int32_t page = 0;  // index into the font's pages; -1 for a solid background quad
    float x[4] = {};
    float y[4] = {};
    float u[4] = {};        // texture coordinates; 0 for a background quad
    float v[4] = {};
    std::uint32_t color = 0;  // 0xAARRGGBB
};

// The screen advance of one character: 0 for the codes 4, 5, 10 and 13, in a font without
// glyphs and for a glyph whose size is not positive.
float charAdvance(const Font& font, char16_t c, const TextParams& params);
// The width of the widest line; wrapWidth is not applied.
float measureWidth(const Font& font, std::u16string_view text, const TextParams& params);
// The height of the text wrapped at wrapWidth (lineHeight for an empty text).
float measureHeight(const Font& font, std::u16string_view text, const TextParams& params);

// Lays `text` out with its first line's top-left corner at (x, y), handing each quad to `quad` at
// once, in text order; allocates nothing. `pageHeight` answers a page's texture height in pixels
// (below 2 counts as 1); each glyph quad and its texture window grow by one texel on every side.
// A background colour with a non-zero alpha puts a quad of page -1 behind every glyph. Colour
// codes change the colour only when `colourCodes` is on; their alpha is scaled by `color`'s.
void layoutText(const Font& font, std::u16string_view text, const TextParams& params, float x, float y,
                std::uint32_t color, std::uint32_t background, bool colourCodes,
                FunctionRef<void(const TextQuad&)> quad, FunctionRef<int(std::int32_t page)> pageHeight);

} // namespace vesk::engine
