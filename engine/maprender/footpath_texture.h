#pragma once
// The two textures of curved footpaths, made once per process from "metro/objects/alleys/footpath.dds":
// the picture keyed by colour (little blue against red and green turns transparent) and a tileable
// paving pattern drawn under the picture's blurred mask. Main thread only.
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// The texture of the keyed picture for an even key, of the paving for an odd key; 0 when the
// picture is missing or cannot be decoded (then for the rest of the process).
unsigned keyedFootpathTexture(script::VM& vm, int key);

// The steps behind it, on RGBA bytes of w x h pixels (rows from the top).
// Rewrites every alpha from the pixel's blue against max(red, green).
void keyFootpathPicture(std::vector<std::uint8_t>& rgba);
// The paving picture drawn from the keyed picture's alpha mask.
std::vector<std::uint8_t> footpathPaving(const std::vector<std::uint8_t>& keyed, int w, int h);
// Side of one paving tile in pixels for a picture w pixels wide.
int pavingTileSize(int w);

} // namespace vesk::engine
