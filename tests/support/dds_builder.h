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

// An uncompressed 32-bit DDS of one level from RGBA pixels (rows from the top): the header of
// `shape` (its width and height must match) and the pixels stored as B, G, R, A.
std::vector<uint8_t> buildDdsRgba(const DdsShape& shape, const std::vector<uint8_t>& rgba);

// One 8-byte BC1 colour block: endpoints c0, c1 (5:6:5) and 2-bit indices, pixel 0 (top left)
// first. c0 <= c1 selects the three-colour mode in which index 3 is transparent black.
std::vector<uint8_t> bc1Block(uint16_t c0, uint16_t c1, const uint8_t indices[16]);
// The 8 alpha bytes of a DXT5 block: a0, a1 and 3-bit indices, pixel 0 first.
std::vector<uint8_t> dxt5AlphaBlock(uint8_t a0, uint8_t a1, const uint8_t indices[16]);

// The upscale cache's stamp of a source file: FNV-1a 64 over its bytes, then xor with
// (length * 0x9E3779B97F4A7C15).
uint64_t cacheSourceStamp(const std::vector<uint8_t>& source);

// A cache copy: buildDds's header and `data`, with the cache's reserved words: "VSKU" at 32,
// `version` at 36, the stamp at 40, the kind at 48 and bit 0 of 49 for an external result.
std::vector<uint8_t> buildCacheDds(const DdsShape& shape, const std::vector<uint8_t>& data, uint64_t stamp,
                                   uint8_t kind = 1, bool external = false, uint32_t version = 3);

} // namespace vesk::test
