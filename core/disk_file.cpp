/*
 * Reads and replaces whole files through C stdio in binary mode, each call opening and closing its
 * own stream.
 */
#include "core/disk_file.h"

#include <cerrno>
#include <cstdio>

namespace vesk {

bool readWholeFile(const std::filesystem::path& path, Bytes& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only after the open succeeded, so a file that cannot be opened leaves out as it was.
    out.clear();
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error; only the stream, while still open, can tell
    // which.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeWholeFile(const std::filesystem::path& path, ByteView bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote) errno = writeError;  // the write's reason, not what the close left
    return wrote && closed;
}

} // namespace vesk
