#pragma once
// Rectangles of the game's building textures that dress procedural building slots: the fixed
// cut table, a process-wide cache of decoded game textures, and the loader that cuts, recolours,
// optionally makes a seamless tile and uploads. Main thread only (the cache has no lock).
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

// One row of the cut table: a rectangle, in pixels of the full-size image, of a game DDS texture.
// Row 0 is the first row stored in the file.
struct GameTextureCut {
    std::int32_t slot;
    const char* path;  // virtual path
    std::int32_t x, y, width, height;
};

// The slot's row of the cut table, or null (most slots, negative ones and any above 64). Rows are
// constant for the whole process.
const GameTextureCut* gameTextureCutFor(std::int32_t slot);

// A game texture decoded once: RGBA8 rows in file order; empty pixels when it could not be read.
struct DecodedGameTexture {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0, height = 0;
};

// The decoded texture at `path`, read through the VM's file system on the first call for that
// path and kept for the rest of the process. A file that cannot be read, parsed or decoded logs
// "proc buildings: the game texture <path> is missing (drawn one used)" once and stays empty.
const DecodedGameTexture& decodedGameTexture(script::VM& vm, const char* path);
// The cache's entry for `path`, or null when none was made yet.
const DecodedGameTexture* findDecodedGameTexture(std::string_view path);

// A cut as bytes, before upload: RGBA8, bottom row of the rectangle first.
struct GameTextureCutPixels {
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0, height = 0;
};

// Cuts the rectangle out of `image` (a width below 1 takes the whole image, x and y ignored),
// changes saturation and brightness unless both are 1, and blends the cut into a seamless tile
// when `tile`. False (nothing cut) for an empty image or a rectangle not inside it.
bool cutGameTexture(const DecodedGameTexture& image, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, float saturation, float brightness, bool tile, GameTextureCutPixels& out);

// The cut of the game texture at `path` uploaded with mipmaps through the current display's 2D
// renderer (wrapping, not clamped); 0 when the texture is missing, the rectangle does not fit or
// no display is open. The texture belongs to the caller.
std::uint32_t loadGameTextureCut(script::VM& vm, const char* path, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height, float saturation, float brightness,
                                 bool tile);

} // namespace vesk::engine
