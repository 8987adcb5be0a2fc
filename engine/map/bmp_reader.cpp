// BMP layout (little-endian): "BM", u32 pixel offset at 10, u32 info header size at 14, i32
// width at 18, i32 height at 22 (negative: rows top-down), u16 bits per pixel at 28, u32
// compression at 30. Rows are padded to 4 bytes; pixels are blue, green, red (+1 byte at 32
// bits); 8-bit pixels index a palette of 4-byte entries right after the info header.
#include "engine/map/bmp_reader.h"

#include <cstdint>
#include <limits>

namespace vesk::engine {

namespace {

std::uint32_t opaque(const std::uint8_t* bgr) {
    return 0xFF000000u | static_cast<std::uint32_t>(bgr[2]) << 16 | static_cast<std::uint32_t>(bgr[1]) << 8 | bgr[0];
}

} // namespace

bool parseBmp(ByteView bytes, int& width, int& height, std::vector<std::uint32_t>& pixels) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const std::uint64_t pixelOffset = loadLe32(bytes.data() + 10);
    const std::uint64_t infoSize = loadLe32(bytes.data() + 14);
    const auto w = static_cast<std::int32_t>(loadLe32(bytes.data() + 18));
    const auto h = static_cast<std::int32_t>(loadLe32(bytes.data() + 22));
    const std::uint32_t bits = loadLe16(bytes.data() + 28);
    if (w <= 0 || h == 0 || h == std::numeric_limits<std::int32_t>::min()) return false;
    if ((bits != 8 && bits != 24 && bits != 32) || loadLe32(bytes.data() + 30) != 0) return false;
    // 64-bit sizes: width * bits and rows * row size overflow 32 bits on hostile headers. The
    // row count is checked by division, so nothing here can wrap; a row is at least 4 bytes.
    const std::uint64_t rows = static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
    const std::uint64_t rowSize = (static_cast<std::uint64_t>(w) * bits / 8 + 3) & ~std::uint64_t{3};
    if (pixelOffset > bytes.size() || rows > (bytes.size() - pixelOffset) / rowSize) return false;

    const std::size_t stride = bits / 8;
    // The 256 colours an 8-bit pixel can name; an entry that would reach past the file is read
    // from the file's last 4 bytes.
    std::uint32_t palette[256] = {};
    if (bits == 8)
        for (std::uint64_t i = 0; i < 256; ++i) {
            std::uint64_t entry = 14 + infoSize + 4 * i;
            if (entry + 4 > bytes.size()) entry = bytes.size() - 4;
            palette[i] = opaque(bytes.data() + entry);
        }
    // Nothing can fail past the checks above, so the caller's vector is filled in place (its
    // storage reused); every pixel is written below.
    pixels.resize(static_cast<std::size_t>(w) * rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t fileRow = h < 0 ? r : rows - 1 - r;
        const std::uint8_t* row = bytes.data() + pixelOffset + fileRow * rowSize;
        std::uint32_t* dst = pixels.data() + r * static_cast<std::uint64_t>(w);
        for (std::int32_t x = 0; x < w; ++x) dst[x] = bits == 8 ? palette[row[x]] : opaque(row + x * stride);
    }
    width = w;
    height = static_cast<int>(rows);
    return true;
}

} // namespace vesk::engine
