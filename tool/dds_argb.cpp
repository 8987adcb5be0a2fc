/*
 * Builds the header of a square 32-bit DDS texture, writes finished DDS bytes to disk and reads
 * the edge length from the command line. A caller puts the pixels of its mips after the header
 * bytes before writing.
 */
#include "tool/dds_argb.h"

#include "core/disk_file.h"
#include "render/image.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vesk::tool {

std::vector<std::uint8_t> ddsArgbHeader(int size, int levels) {
    render::DdsHeader header;
    header.flags = 0x00021007;  // caps, height, width, pixel format, mip-map count
    header.height = static_cast<std::uint32_t>(size);
    header.width = static_cast<std::uint32_t>(size);
    header.levels = static_cast<std::uint32_t>(levels);
    header.formatFlags = 0x41;  // alpha pixels, RGB
    header.bits = 32;
    // The masks apply to a little-endian 32-bit pixel, so the bytes lie in the file as B, G, R, A:
    // opaque red 0xFFFF0000 is stored as 00 00 FF FF.
    header.masks[0] = 0x00FF0000;
    header.masks[1] = 0x0000FF00;
    header.masks[2] = 0x000000FF;
    header.masks[3] = 0xFF000000;
    header.caps = 0x00401008;  // complex, texture, mip map
    std::vector<std::uint8_t> h(render::kDdsHeaderBytes);
    render::writeDdsHeader(header, h.data());
    return h;
}

bool writeDdsFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // The error code is not read: a folder that could not be made shows up as a failed write
    // below.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return writeWholeFile(path, bytes);
}

int readSizeArg(const char* command, const char* text) {
    char* end = nullptr;
    std::strtol(text, &end, 10);
    // For "12px" strtol stops at the 'p', so the message appears and 12 is still returned.
    if (end == text || *end != '\0' || !std::isdigit(static_cast<unsigned char>(end[-1])))
        std::fprintf(stderr, "%s: the size \"%s\" is not a whole number; read as %d\n", command, text, std::atoi(text));
    return std::atoi(text);
}

} // namespace vesk::tool
