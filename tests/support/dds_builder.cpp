#include "tests/support/dds_builder.h"

#include <algorithm>

namespace vesk::test {

namespace {
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
} // namespace

std::vector<uint8_t> buildDds(const DdsShape& s, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b(128, 0);
    put32(b, 0, 0x20534444);
    put32(b, 4, 124);
    put32(b, 8, 0x1007 | (s.mipCount > 1 ? 0x20000 : 0));
    put32(b, 12, uint32_t(s.height));
    put32(b, 16, uint32_t(s.width));
    put32(b, 28, uint32_t(s.mipCount));
    put32(b, 76, 32);
    if (!s.fourCC.empty()) {
        put32(b, 80, 0x4);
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
    if (s.cube) put32(b, 112, 0x200 | 0xFC00);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> ddsHeader(int32_t width, int32_t height) {
    DdsShape shape;
    shape.width = width;
    shape.height = height;
    return buildDds(shape, {});
}

size_t ddsLevelBytes(const DdsShape& s, int w, int h) {
    const size_t blocks = size_t(std::max(1, (w + 3) / 4)) * size_t(std::max(1, (h + 3) / 4));
    if (s.fourCC == "DXT1") return blocks * 8;
    if (s.fourCC == "DXT3" || s.fourCC == "DXT5") return blocks * 16;
    return size_t(w) * size_t(h) * (s.bitsPerPixel == 24 ? 3 : 4);
}

std::vector<uint8_t> buildDdsChain(const DdsShape& s) {
    std::vector<uint8_t> data;
    const int faces = s.cube ? 6 : 1;
    for (int f = 0; f < faces; ++f) {
        for (int l = 0; l < std::max(1, s.mipCount); ++l) {
            const int w = std::max(1, s.width >> l), h = std::max(1, s.height >> l);
            const size_t n = ddsLevelBytes(s, w, h);
            for (size_t k = 0; k < n; ++k) data.push_back(uint8_t(f * 16 + l + k * 7));
        }
    }
    return buildDds(s, data);
}

} // namespace vesk::test
