#pragma once
// The drawn textures of procedural buildings: one 256 x 256 RGBA image per material slot,
// computed from colours, integer cell noise and simple geometry, without reading any file. Pure
// functions: the same call always gives the same bytes, on any thread.
#include "render/math.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// 256 rows of 256 pixels, bytes red, green, blue, alpha; pixel (x, y) starts at (y * 256 + x) * 4,
// row 0 first. Alpha is 255 everywhere.
using DrawnTexture = std::vector<std::uint8_t>;

constexpr int kDrawnTextureSize = 256;

// Cell noise of the drawn textures: a 32-bit integer mix of (cx, cy, seed) as a value 0 to 1
// in steps of 1/65535.
float cellNoise(std::uint32_t cx, std::uint32_t cy, std::uint32_t seed);

// The generators take a colour (red, green, blue in 0..1).
DrawnTexture drawPlasterTexture(render::Vec3 c);    // rendered wall with soft blotches
DrawnTexture drawBrickTexture(render::Vec3 c);      // 32 x 16 bricks, courses offset by 16
DrawnTexture drawPanelTexture(render::Vec3 c);      // 128 x 128 cladding panels
DrawnTexture drawRoofTexture(render::Vec3 c);       // thin courses, a seam every 32 rows
DrawnTexture drawSignboardTexture(render::Vec3 c);  // shop sign with light letter strokes
DrawnTexture drawAwningTexture(render::Vec3 c);     // stripes ending in a scalloped edge

// The texture of every material slot 0..65, in slot order. Drawn on several threads; the bytes
// do not depend on how many.
std::vector<DrawnTexture> drawProcBuildingTextures();

namespace detail {
// The drawn texture of one slot (0..65; empty for any other).
DrawnTexture drawSlotTexture(int slot);
// The texture set drawn on `threads` threads (1: the calling thread alone).
std::vector<DrawnTexture> drawProcBuildingTextures(unsigned threads);
} // namespace detail

} // namespace vesk::engine
