#include "render/png_write.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::render {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMaxStored = 65535;  // largest LEN of a stored deflate block

const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Adler-32 of RFC 1950; sums reduced every 5552 bytes, the most that cannot overflow.
uint32_t adler32Of(ByteView data) {
    uint32_t a = 1, b = 0;
    size_t i = 0;
    while (i < data.size()) {
        const size_t n = std::min(data.size() - i, size_t(5552));
        for (size_t k = 0; k < n; ++k) {
            a += data[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += n;
    }
    return b << 16 | a;
}

void appendChunk(Bytes& out, const char type[4], ByteView data) {
    appendBigEndian32(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian32(out, pngCrc32(ByteView(out.data() + typeAt, 4 + data.size())));
}

} // namespace

void appendBigEndian32(Bytes& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

uint32_t pngCrc32(ByteView data, uint32_t crc) {
    const auto& t = crcTable();
    uint32_t c = ~crc;
    for (uint8_t byte : data) c = t[(c ^ byte) & 0xFF] ^ (c >> 8);
    return ~c;
}

Bytes encodePng(const uint8_t* rgba, int width, int height) {
    const size_t w = width > 0 ? size_t(width) : 0;
    const size_t h = height > 0 ? size_t(height) : 0;
    const size_t rowBytes = 4 * w;

    // Filtered image data: every row preceded by filter byte 0 (none).
    Bytes filtered(h * (1 + rowBytes), 0);
    if (w > 0) {
        if (rgba) {
            for (size_t y = 0; y < h; ++y)
                std::memcpy(&filtered[y * (1 + rowBytes) + 1], rgba + y * rowBytes, rowBytes);
        }
    }

    // zlib stream of stored blocks. An empty image still gets one (empty) final block, so
    // every reader sees a complete deflate stream.
    const size_t blocks = filtered.empty() ? 1 : (filtered.size() + kMaxStored - 1) / kMaxStored;
    Bytes z;
    z.reserve(2 + blocks * 5 + filtered.size() + 4);
    z.push_back(0x78);
    z.push_back(0x01);
    size_t at = 0;
    do {
        const size_t len = std::min(kMaxStored, filtered.size() - at);
        const bool last = at + len == filtered.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(len));
        z.push_back(uint8_t(len >> 8));
        z.push_back(uint8_t(~len));
        z.push_back(uint8_t(~len >> 8));
        z.insert(z.end(), filtered.begin() + at, filtered.begin() + at + len);
        at += len;
    } while (at < filtered.size());
    appendBigEndian32(z, adler32Of(filtered));

    Bytes out;
    out.reserve(8 + 25 + 12 + z.size() + 12);
    out.insert(out.end(), kSignature, kSignature + 8);
    Bytes ihdr;
    appendBigEndian32(ihdr, uint32_t(width));
    appendBigEndian32(ihdr, uint32_t(height));
    const uint8_t rest[5] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, no filter set, no interlace
    ihdr.insert(ihdr.end(), rest, rest + 5);
    appendChunk(out, "IHDR", ihdr);
    appendChunk(out, "IDAT", z);
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace vesk::render
