#pragma once
// The engine's one BMP reader: uncompressed 8-, 24- and 32-bit Windows bitmaps, bottom-up or
// top-down. Pure: bytes in, pixels out.
#include "core/bytes.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// On success sets width and |height| and fills width * |height| pixels 0xAARRGGBB (alpha 0xFF),
// top row first. False for anything else (signature, size, compression, bit depth, dimensions,
// rows past the end of the file); then nothing is set.
bool parseBmp(ByteView bytes, int& width, int& height, std::vector<std::uint32_t>& pixels);

} // namespace vesk::engine
