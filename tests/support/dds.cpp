/*
 * Checks the fixed header fields of a square 32-bit texture, then cuts the bytes after the header
 * into mip levels, and accepts the input only if the levels use it up exactly. On failure the
 * output may already be partly filled, so it counts only when the result is true.
 */
#include "tests/support/dds.h"

namespace vesk::test {

namespace {
std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}
} // namespace

bool readDdsArgb(const std::string& bytes, DdsArgb& out, std::string* error) {
    if (bytes.size() < 128) return fail(error, "truncated header");
    if (bytes.compare(0, 4, "DDS ") != 0 || u32(bytes, 4) != 124) return fail(error, "bad magic");
    if (u32(bytes, 80) != 0x41 || u32(bytes, 88) != 32) return fail(error, "not A8R8G8B8");
    out.height = u32(bytes, 12);
    out.width = u32(bytes, 16);
    out.mips = u32(bytes, 28);
    // A side of 65536 is 2^16, which halves down to 1 in 17 levels.
    if (out.width == 0 || out.width > 65536 || out.height != out.width || out.mips == 0 || out.mips > 17)
        return fail(error, "bad size");
    std::size_t at = 128;
    out.levels.clear();
    std::uint32_t n = out.width;
    // The side stays at 1 once it gets there. A width of 4 with 3 mips takes 64 + 16 + 4 = 84
    // bytes, so the file must have 212.
    for (std::uint32_t i = 0; i < out.mips; ++i, n = n / 2 ? n / 2 : 1) {
        std::size_t size = std::size_t{n} * n * 4;
        if (bytes.size() - at < size) return fail(error, "truncated pixels");
        out.levels.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    if (at != bytes.size()) return fail(error, "trailing bytes");
    return true;
}

} // namespace vesk::test
