#pragma once
// Textures in CPU memory as DDS files store them, and their decoding to plain RGBA.
// Pure functions without shared state: any thread may call them on different images.
#include "core/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::render {

struct Image {
    enum class Format : uint8_t {
        Bgra8 = 0,  // 4 bytes a pixel: blue, green, red, alpha
        Bgr8 = 1,   // 3 bytes a pixel: blue, green, red
        Dxt1 = 2,   // 8 bytes a 4x4 block
        Dxt3 = 3,   // 16 bytes a 4x4 block
        Dxt5 = 4,   // 16 bytes a 4x4 block
    };

    Format format = Format::Bgra8;
    int32_t width = 0;   // first stored level, at least 1
    int32_t height = 0;
    bool cube = false;   // six faces
    // Level l of face f is levels[f * mipCount + l]; level l is max(1, width >> l) by
    // max(1, height >> l) pixels.
    std::vector<Bytes> levels;
    int32_t mipCount = 0;  // levels stored per face, at least 1
};

// Byte size of one level of that size (saturates instead of wrapping on absurd sizes).
// An unknown format counts as 4 bytes a pixel.
uint64_t levelSize(Image::Format format, int width, int height);

// Reads a whole DDS file (classic header only). skipLevels drops that many of the largest
// levels (clamped to the chain). On success replaces `out`; on failure leaves it untouched,
// returns false and, when error is not null, stores the reason. Levels missing at the end of
// the file shorten the chain of every face alike.
bool parseDds(ByteView bytes, Image& out, std::string* error, int skipLevels = 0);

// The words of a classic DDS header that its writers choose; the magic, the two structure sizes
// (124 and 32) and every other word (depth, reserved, the second to fourth caps) are fixed, 0
// where not a size.
struct DdsHeader {
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t pitch = 0;  // bytes of a row, or of the first level when compressed
    uint32_t levels = 0;
    uint32_t formatFlags = 0;
    uint32_t fourCC = 0;
    uint32_t bits = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    uint32_t caps = 0;
};
constexpr size_t kDdsHeaderBytes = 128;  // magic included

// Writes `h` over the kDdsHeaderBytes bytes at `out`.
void writeDdsHeader(const DdsHeader& h, uint8_t* out);

// Decodes stored level `level` (an index into levels) into 8-bit RGBA, rows from the top, and
// sets width and height to the level's size. False for a cube map, a level out of range or a
// level with too few bytes.
bool decodeRgba(const Image& image, int level, Bytes& rgba, int& width, int& height);

} // namespace vesk::render
