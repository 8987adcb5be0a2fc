#include "tool/dds_argb.h"

#include "core/disk_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vesk::tool {

namespace {
void putU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace

std::vector<std::uint8_t> ddsArgbHeader(int size, int levels) {
    std::vector<std::uint8_t> h(128, 0);
    h[0] = 'D';
    h[1] = 'D';
    h[2] = 'S';
    h[3] = ' ';
    putU32(h, 4, 124);
    putU32(h, 8, 0x00021007);  // caps, height, width, pixel format, mip-map count
    putU32(h, 12, static_cast<std::uint32_t>(size));
    putU32(h, 16, static_cast<std::uint32_t>(size));
    putU32(h, 28, static_cast<std::uint32_t>(levels));
    putU32(h, 76, 32);
    putU32(h, 80, 0x41);  // alpha pixels, RGB
    putU32(h, 88, 32);
    putU32(h, 92, 0x00FF0000);
    putU32(h, 96, 0x0000FF00);
    putU32(h, 100, 0x000000FF);
    putU32(h, 104, 0xFF000000);
    putU32(h, 108, 0x00401008);  // complex, texture, mip map
    return h;
}

bool writeDdsFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return writeWholeFile(path, bytes);
}

int readSizeArg(const char* command, const char* text) {
    char* end = nullptr;
    std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || !std::isdigit(static_cast<unsigned char>(end[-1])))
        std::fprintf(stderr, "%s: the size \"%s\" is not a whole number; read as %d\n", command, text, std::atoi(text));
    return std::atoi(text);
}

} // namespace vesk::tool
