#pragma once
// Windows BMP files written byte by byte, independent of the engine's reader: the 54-byte
// header with every field given, an optional palette, then the pixel rows padded to 4 bytes in
// the stored order (bottom-up for a positive height). Fields can be set to lie.
// Header-only so that the fuzz targets and benchmarks can use it without the test library.
#include "tests/support/grid_file_builder.h"  // putLe16, putLe32

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct BmpSpec {
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: rows stored top-down
    std::uint16_t bits = 24;  // 8, 24 or 32 are valid
    std::uint32_t compression = 0;
    std::uint32_t infoSize = 40;
    // Image pixels 0xRRGGBB, top row first (8 bits: palette indices), width * |height| of them.
    std::vector<std::uint32_t> pixels{};
    std::vector<std::uint32_t> palette{};  // 0xRRGGBB per entry, written after the info header
    std::uint8_t fourthByte = 0;         // the unused byte of 32-bit pixels and palette entries
    std::optional<std::uint32_t> pixelOffset{};  // default: right after header and palette
    std::optional<std::size_t> cutTo{};           // truncate the file to this many bytes
};

inline std::string bmpFile(const BmpSpec& s) {
    const std::uint32_t rows = static_cast<std::uint32_t>(s.height < 0 ? -static_cast<std::int64_t>(s.height) : s.height);
    // No rows for a width below 1 (the header still says it).
    const std::size_t rowBytes = s.width > 0 ? (static_cast<std::size_t>(s.width) * s.bits / 8 + 3) / 4 * 4 : 0;
    const std::uint32_t headerEnd = 14 + s.infoSize;
    const std::uint32_t offset = s.pixelOffset.value_or(headerEnd + 4 * static_cast<std::uint32_t>(s.palette.size()));
    std::string out = "BM";
    putLe32(out, 0);  // file size, filled below
    putLe32(out, 0);
    putLe32(out, offset);
    putLe32(out, s.infoSize);
    putLe32(out, static_cast<std::uint32_t>(s.width));
    putLe32(out, static_cast<std::uint32_t>(s.height));
    putLe16(out, 1);
    putLe16(out, s.bits);
    putLe32(out, s.compression);
    putLe32(out, static_cast<std::uint32_t>(rowBytes * rows));
    putLe32(out, 2835);
    putLe32(out, 2835);
    putLe32(out, static_cast<std::uint32_t>(s.palette.size()));
    putLe32(out, 0);
    out.resize(headerEnd, '\0');
    for (std::uint32_t c : s.palette) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8 & 0xFF));
        out.push_back(static_cast<char>(c >> 16 & 0xFF));
        out.push_back(static_cast<char>(s.fourthByte));
    }
    const std::size_t limit = s.cutTo.value_or(SIZE_MAX);
    if (offset > limit) {  // a lying offset: stop at the cut
        out.resize(std::max(out.size(), limit), '\0');
        out.resize(limit);
        return out;
    }
    out.resize(offset, '\0');
    for (std::uint32_t stored = 0; stored < rows && out.size() < limit; ++stored) {
        const std::uint32_t imageRow = s.height < 0 ? stored : rows - 1 - stored;
        std::string row;
        const std::size_t room = std::min(rowBytes, limit - out.size());
        for (std::int32_t x = 0; x < s.width && row.size() < room; ++x) {
            const std::size_t i = static_cast<std::size_t>(imageRow) * s.width + x;
            const std::uint32_t p = i < s.pixels.size() ? s.pixels[i] : 0;
            if (s.bits == 8) {
                row.push_back(static_cast<char>(p & 0xFF));
                continue;
            }
            row.push_back(static_cast<char>(p & 0xFF));
            row.push_back(static_cast<char>(p >> 8 & 0xFF));
            row.push_back(static_cast<char>(p >> 16 & 0xFF));
            if (s.bits == 32) row.push_back(static_cast<char>(s.fourthByte));
        }
        row.resize(room, '\0');
        out += row;
    }
    const auto size = static_cast<std::uint32_t>(out.size());
    for (int k = 0; k < 4; ++k) out[2 + k] = static_cast<char>(size >> (8 * k) & 0xFF);
    if (out.size() > limit) out.resize(limit);
    return out;
}

} // namespace vesk::test
