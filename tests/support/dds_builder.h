#pragma once
// Builds DDS files byte by byte for tests: the classic 128-byte header and the given data.
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct DdsShape {
    int32_t width = 1;
    int32_t height = 1;
    int32_t mipCount = 1;       // header value, written unchanged
    std::string fourCC;         // "DXT1", "DXT3", "DXT5", any 4 letters; empty: uncompressed
    uint32_t bitsPerPixel = 32; // used when fourCC is empty
    uint32_t alphaMask = 0xFF000000;
    bool cube = false;
};

// Header followed by `data` unchanged.
std::vector<uint8_t> buildDds(const DdsShape& shape, const std::vector<uint8_t>& data);

// The 128-byte header alone of an uncompressed texture of that size (what a registry looks at).
std::vector<uint8_t> ddsHeader(int32_t width, int32_t height);

// Bytes of one level of that format and size (same rule as the reader's level sizes).
size_t ddsLevelBytes(const DdsShape& shape, int width, int height);

// Header followed by every face's full mip chain, each level filled with a byte pattern that
// names the face and level: byte k of level l of face f is (f * 16 + l + k * 7) & 0xFF.
std::vector<uint8_t> buildDdsChain(const DdsShape& shape);

} // namespace vesk::test
