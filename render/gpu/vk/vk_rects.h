#pragma once
// Rectangles of copies, blits, clears and scissors, clipped to the images they touch. Vulkan
// refuses regions outside an image, so every rectangle an outside caller passes goes through
// these first.
#include <cstdint>

namespace vesk::render::vk {

// A copy of width x height pixels from (sx, sy) to (dx, dy).
struct CopyRect {
    int sx = 0, sy = 0, dx = 0, dy = 0, width = 0, height = 0;
};
// Clips a copy to a source of sw x sh and a destination of dw x dh, moving both origins
// together; false when nothing is left.
bool clipCopy(CopyRect& r, int sw, int sh, int dw, int dh);

// A scaling blit from (sx0, sy0)-(sx1, sy1) onto (dx0, dy0)-(dx1, dy1); reversed corners mirror.
struct BlitRect {
    int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0, dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
};
// Clips both rectangles to their images, keeping the mapping between them; false when empty.
bool clipBlit(BlitRect& r, int sw, int sh, int dw, int dh);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The target's rectangle, cut to the scissor rectangle (x, y, width, height) when the scissor
// test is on; false when empty.
bool scissorRect(bool scissorTest, const int32_t (&scissor)[4], int width, int height, Rect* out);

} // namespace vesk::render::vk
