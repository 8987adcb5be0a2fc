// BMP reader on arbitrary bytes, raw or behind a well-formed header built by the test builder:
// it never reads out of bounds or allocates beyond the file's size; an image it accepts has the
// stated size and opaque pixels; where stb_image also reads a 24- or 32-bit file with the common
// 40-byte info header, both give the same colours.
#include "engine/map/bmp_reader.h"
#include "tests/support/bmp_builder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stb_image_bmp.h"

namespace {

std::string asFile(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (size < 4 || (data[0] & 1)) return raw;
    // A small image of the input's choosing; the rest of the input overwrites its pixel bytes.
    static const std::uint16_t kBits[] = {8, 24, 32, 16};
    vesk::test::BmpSpec s;
    s.width = data[1] % 17 + (data[0] & 2 ? 0 : 1);
    s.height = (data[2] % 17) * (data[0] & 4 ? -1 : 1);
    s.bits = kBits[data[3] & 3];
    if (s.bits == 8) s.palette.assign(data[3] >> 2, 0x808080);
    std::string file = vesk::test::bmpFile(s);
    const std::size_t n = std::min(size - 4, file.size() > 54 ? file.size() - 54 : 0);
    std::memcpy(file.data() + 54, data + 4, n);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = asFile(data, size);
    const vesk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (!vesk::engine::parseBmp(bytes, width, height, pixels)) {
        if (width || height || !pixels.empty()) std::abort();  // a refusal sets nothing
        return 0;
    }
    if (width < 1 || height < 1 || pixels.size() != std::size_t(width) * std::size_t(height)) std::abort();
    if (pixels.size() > file.size()) std::abort();  // a pixel takes at least one stored byte
    for (std::uint32_t p : pixels)
        if ((p >> 24) != 0xFF) std::abort();

    const std::uint32_t bits = bytes[28];
    const std::uint32_t info = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | std::uint32_t(bytes[17]) << 24;
    if (bits == 8 || info != 40) return 0;
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (!rgb) return 0;
    if (w != width || h != height) std::abort();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t theirs = 0xFF000000u | std::uint32_t(rgb[3 * i]) << 16 | std::uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        if (theirs != pixels[i]) std::abort();
    }
    stbi_image_free(rgb);
    return 0;
}
