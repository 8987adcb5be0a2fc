#pragma once
// The destination-sign atlas: each distinct sign text rendered once with the game's bitmap fonts
// into one shared single-channel texture of 192 strips, a small and a large line per strip.
// Process-wide, main thread only; forgotten when the display whose device holds the atlas closes.
#include <cstdint>
#include <string>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Where a text lies in the atlas: its strip (rows 48 * strip .. + 47; -1 for none) and the used
// widths in texels of its small line (rows 0-13 of the strip) and large line (rows 16-47).
struct SignSlot {
    std::int32_t strip = -1;
    float smallWidth = 0;
    float largeWidth = 0;
};

// The atlas texture of the current device; 0 until a text has been laid out.
unsigned signAtlasTexture();
// The slot of `text`, laid out and uploaded on its first request. {-1, 0, 0}, nothing kept, for
// an empty text, without a device, and for every new text once the 192 strips are taken.
SignSlot signText(script::VM& vm, const std::u16string& text);

} // namespace vesk::engine
