#pragma once
// The one PNG writer of the program: 8-bit RGBA, stored (uncompressed) deflate blocks, so the
// output size follows from the image size alone and writing never fails.
#include "core/bytes.h"

#include <cstdint>

namespace vesk::render {

// Appends v as four bytes, most significant first.
void appendBigEndian32(Bytes& out, uint32_t v);

// CRC-32 of the PNG standard (reflected 0xEDB88320, start and final inversion), continued from
// `crc` (0 to start). The table is built once, thread-safely.
uint32_t pngCrc32(ByteView data, uint32_t crc = 0);

// A complete PNG file of width x height pixels of four bytes r, g, b, a, rows from the top,
// each exactly 4 * width bytes. Null pixels (or a size with no pixels) give black transparent
// data of that size. Width and height go into the header unchanged.
Bytes encodePng(const uint8_t* rgba, int width, int height);

} // namespace vesk::render
