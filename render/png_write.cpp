#include "render/png_write.h"

#include "core/deflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::render {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMaxStored = 65535;  // largest LEN of a stored deflate block

// CRC tables for eight bytes at a time ("slicing by 8"); table 0 is the classic byte table.
// Built once, on first use, under the thread-safe initialisation of a local static.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;
const CrcTables& crcTables() {
    static const CrcTables tables = [] {
        CrcTables t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
        return t;
    }();
    return tables;
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    return p + 4;
}

// Writes the CRC of the chunk whose type starts at `type` and whose data end at `end`.
uint8_t* finishChunk(uint8_t* type, uint8_t* end) {
    return put32(end, pngCrc32(ByteView(type, size_t(end - type))));
}

} // namespace

void appendBigEndian32(Bytes& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

uint32_t pngCrc32(ByteView data, uint32_t crc) {
    const CrcTables& t = crcTables();
    uint32_t c = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = c ^ loadLe32(p);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

Bytes encodePng(const uint8_t* rgba, int width, int height) {
    const size_t w = width > 0 ? size_t(width) : 0;
    const size_t h = height > 0 ? size_t(height) : 0;
    const size_t rowBytes = 4 * w;

    // Filtered image data: every row preceded by filter byte 0 (none).
    Bytes filtered(h * (1 + rowBytes), 0);
    if (rgba && w > 0) {
        for (size_t y = 0; y < h; ++y)
            std::memcpy(&filtered[y * (1 + rowBytes) + 1], rgba + y * rowBytes, rowBytes);
    }

    // The zlib stream is stored blocks of at most 65535 bytes. An empty image still gets one
    // (empty) final block, so every reader sees a complete deflate stream.
    const size_t blocks = filtered.empty() ? 1 : (filtered.size() + kMaxStored - 1) / kMaxStored;
    const size_t zlibSize = 2 + 5 * blocks + filtered.size() + 4;
    Bytes out(8 + 25 + 12 + zlibSize + 12);
    uint8_t* p = out.data();
    std::memcpy(p, kSignature, 8);
    p += 8;

    p = put32(p, 13);
    uint8_t* type = p;
    std::memcpy(p, "IHDR", 4);
    p = put32(p + 4, uint32_t(width));
    p = put32(p, uint32_t(height));
    *p++ = 8;  // bit depth
    *p++ = 6;  // colour type RGBA
    *p++ = 0;  // compression: deflate
    *p++ = 0;  // filter method
    *p++ = 0;  // no interlace
    p = finishChunk(type, p);

    p = put32(p, uint32_t(zlibSize));
    type = p;
    std::memcpy(p, "IDAT", 4);
    p += 4;
    *p++ = 0x78;
    *p++ = 0x01;
    size_t at = 0;
    do {
        const size_t len = std::min(kMaxStored, filtered.size() - at);
        *p++ = at + len == filtered.size() ? 1 : 0;  // BFINAL, BTYPE 0 (stored)
        *p++ = uint8_t(len);
        *p++ = uint8_t(len >> 8);
        *p++ = uint8_t(~len);
        *p++ = uint8_t(~len >> 8);
        if (len) std::memcpy(p, filtered.data() + at, len);
        p += len;
        at += len;
    } while (at < filtered.size());
    p = put32(p, adler32(filtered));
    p = finishChunk(type, p);

    p = put32(p, 0);
    type = p;
    std::memcpy(p, "IEND", 4);
    finishChunk(type, p + 4);
    return out;
}

} // namespace vesk::render
