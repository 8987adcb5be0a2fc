/*
 * Assembles texture files in memory by writing header fields at fixed offsets and placing the
 * pixel data behind them. The other file builders prepare a shape and data and pass them to
 * buildDds, and the cache variant then fills header bytes that buildDds leaves zero. Data size is
 * not checked against the shape, so tests can also build files whose header and contents disagree.
 */
#include "tests/support/dds_builder.h"

#include <algorithm>

namespace vesk::test {

namespace {
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
} // namespace

std::vector<uint8_t> buildDds(const DdsShape& s, const std::vector<uint8_t>& data) {
    // The header and the data at their whole size at once (appending to a 128-byte vector sets
    // off a false out-of-bounds alarm in GCC 12).
    std::vector<uint8_t> b(128 + data.size(), 0);
    put32(b, 0, 0x20534444);
    put32(b, 4, 124);
    // 0x1007 marks caps, height, width and pixel format as present; 0x20000 marks the mip count,
    // which is stored below even when the flag is off.
    put32(b, 8, 0x1007 | (s.mipCount > 1 ? 0x20000 : 0));
    put32(b, 12, uint32_t(s.height));
    put32(b, 16, uint32_t(s.width));
    put32(b, 28, uint32_t(s.mipCount));
    put32(b, 76, 32);
    if (!s.fourCC.empty()) {
        put32(b, 80, 0x4);
        // A code shorter than four letters leaves the remaining bytes zero.
        for (int k = 0; k < 4 && k < int(s.fourCC.size()); ++k) b[84 + k] = uint8_t(s.fourCC[k]);
    } else {
        put32(b, 80, s.alphaMask ? 0x41 : 0x40);
        put32(b, 88, s.bitsPerPixel);
        put32(b, 92, 0x00FF0000);
        put32(b, 96, 0x0000FF00);
        put32(b, 100, 0x000000FF);
        put32(b, 104, s.alphaMask);
    }
    put32(b, 108, 0x1000);
    // 0x200 marks a cube map and 0xFC00 all six of its faces.
    if (s.cube) put32(b, 112, 0x200 | 0xFC00);
    std::copy(data.begin(), data.end(), b.begin() + 128);
    return b;
}

std::vector<uint8_t> ddsHeader(int32_t width, int32_t height) {
    DdsShape shape;
    shape.width = width;
    shape.height = height;
    return buildDds(shape, {});
}

size_t ddsLevelBytes(const DdsShape& s, int w, int h) {
    // Sides round up to whole 4x4 blocks: 5x5 takes 2 x 2 = 4 blocks, which is 32 bytes in DXT1.
    const size_t blocks = size_t(std::max(1, (w + 3) / 4)) * size_t(std::max(1, (h + 3) / 4));
    if (s.fourCC == "DXT1") return blocks * 8;
    if (s.fourCC == "DXT3" || s.fourCC == "DXT5") return blocks * 16;
    return size_t(w) * size_t(h) * (s.bitsPerPixel == 24 ? 3 : 4);
}

std::vector<uint8_t> buildDdsChain(const DdsShape& s) {
    std::vector<uint8_t> data;
    const int faces = s.cube ? 6 : 1;
    for (int f = 0; f < faces; ++f) {
        // A mip count of 0 still writes one level, while the header keeps the 0.
        for (int l = 0; l < std::max(1, s.mipCount); ++l) {
            const int w = std::max(1, s.width >> l), h = std::max(1, s.height >> l);
            const size_t n = ddsLevelBytes(s, w, h);
            for (size_t k = 0; k < n; ++k) data.push_back(uint8_t(f * 16 + l + k * 7));
        }
    }
    return buildDds(s, data);
}

std::vector<uint8_t> buildDdsRgba(const DdsShape& shape, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bgra(rgba.size());
    // Bytes after the last whole pixel are not copied and stay zero in the output.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    DdsShape s = shape;
    s.fourCC.clear();
    s.bitsPerPixel = 32;
    s.alphaMask = 0xFF000000;
    return buildDds(s, bgra);
}

std::vector<uint8_t> bc1Block(uint16_t c0, uint16_t c1, const uint8_t indices[16]) {
    std::vector<uint8_t> b(8, 0);
    b[0] = uint8_t(c0), b[1] = uint8_t(c0 >> 8), b[2] = uint8_t(c1), b[3] = uint8_t(c1 >> 8);
    uint32_t bits = 0;
    // Pixel 0 takes the lowest two bits, so pixel 5 lands in bits 10 and 11. The mask keeps a
    // larger index from spilling into its neighbours.
    for (int i = 0; i < 16; ++i) bits |= uint32_t(indices[i] & 3) << (2 * i);
    put32(b, 4, bits);
    return b;
}

std::vector<uint8_t> dxt5AlphaBlock(uint8_t a0, uint8_t a1, const uint8_t indices[16]) {
    std::vector<uint8_t> b(8, 0);
    b[0] = a0, b[1] = a1;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(indices[i] & 7) << (3 * i);
    // Sixteen 3-bit indices fill 48 bits, and some cross bytes: pixel 2 covers bits 6 to 8, so it
    // is split between b[2] and b[3].
    for (int k = 0; k < 6; ++k) b[2 + k] = uint8_t(bits >> (8 * k));
    return b;
}

uint64_t cacheSourceStamp(const std::vector<uint8_t>& source) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : source) h = (h ^ b) * 0x100000001b3ull;
    return h ^ (uint64_t(source.size()) * 0x9E3779B97F4A7C15ull);
}

std::vector<uint8_t> buildCacheDds(const DdsShape& shape, const std::vector<uint8_t>& data, uint64_t stamp,
                                   uint8_t kind, bool external, uint32_t version) {
    std::vector<uint8_t> b = buildDds(shape, data);
    // These bytes lie in the header's reserved area, so the result still reads as an ordinary DDS
    // file.
    b[32] = 'V', b[33] = 'S', b[34] = 'K', b[35] = 'U';
    put32(b, 36, version);
    put32(b, 40, uint32_t(stamp));
    put32(b, 44, uint32_t(stamp >> 32));
    b[48] = kind;
    b[49] = external ? 1 : 0;
    return b;
}

} // namespace vesk::test
