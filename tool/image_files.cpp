/*
 * Reads and writes whole files through C stdio, reporting failure only as false.
 */
#include "tool/image_files.h"

#include <cstdio>

namespace vesk::tool {

bool readWholeFile(const std::filesystem::path& path, Bytes& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes untouched; a
    // read error leaves the part read so far.
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    // fread gives 0 both at the end and on an error; only ferror tells them apart, and it must be
    // asked before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeWholeFile(const std::filesystem::path& path, ByteView bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed in its own statement so that a short write still releases the file.
    const bool closed = std::fclose(f) == 0;  // flushes: a full disk shows up here
    return wrote && closed;
}

} // namespace vesk::tool
