#pragma once
// GS10 archives: the reader of the game's archives and the writer of the engine's packages.
// All integers of the format are 32-bit little-endian; an archive stays below 4 GiB.
#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

inline constexpr std::uint32_t kGsStored = 0x01110000;
inline constexpr std::uint32_t kGsDeflated = 0x01120000;

struct ArchiveEntry {
    std::string name;            // path inside the archive, UTF-8
    std::uint32_t type = 0;      // kGsStored or kGsDeflated (record id, low 16 bits cleared)
    std::uint64_t offset = 0;    // absolute file offset of the stored bytes
    std::uint32_t size = 0;      // uncompressed size
    std::uint32_t packedSize = 0; // bytes stored in the file
};

// The owner sets `sharedDescriptor`, calls `open` once, then only reads; reads may run on
// any number of threads at once.
class Archive {
public:
    // The one read descriptor of a shared-mode archive, opened on the first read and closed
    // when the last copy of the archive goes.
    struct OpenFile {
        std::mutex mutex;  // guards only the one-time open
        std::int32_t fd = -1;
        bool opened = false;  // the open has been attempted
        ~OpenFile();
    };

    std::filesystem::path path;
    std::optional<std::string> folderPrefix;
    std::optional<std::string> mountPath;
    std::vector<ArchiveEntry> entries;  // in directory order
    std::string info;                   // trailer text up to its first NUL; not interpreted
    bool sharedDescriptor = false;
    std::shared_ptr<OpenFile> openFile;  // shared mode only; copies share it
    std::uint64_t fileSize = 0;          // size at open; reads of entries stay inside it

    // Reads the header and directory. False with `error` set on a bad or unreadable file.
    bool open(const std::filesystem::path& file, std::string* error = nullptr);
    // Exactly `count` bytes at `offset` into `dest`.
    bool readAt(std::uint64_t offset, void* dest, std::size_t count, std::string* error = nullptr) const;
    // The whole content of `entry` (one of this archive's entries), exactly `size` bytes.
    bool read(const ArchiveEntry& entry, Bytes& out, std::string* error = nullptr) const;
    // The first min(wanted, size) bytes, inflating as little as possible.
    bool readHead(const ArchiveEntry& entry, Bytes& out, std::size_t wanted) const;
    // The virtual folder of the entries: mountPath, else folderPrefix + folderName + "/".
    std::string virtualPrefix(std::string_view folderName) const;
};

// The name under which `open` reports an entry written by buildPackage under `name`.
std::string packageEntryName(std::string_view name);

// A whole package file: every entry deflated, in list order. Names are written as given
// (read back as Windows-1252) and cut to 127 bytes.
Bytes buildPackage(const std::vector<std::pair<std::string, ByteView>>& files);
Bytes buildPackage(const std::vector<std::pair<std::string, Bytes>>& files);

// The magic and a size word that matches the file's size; the directory is not examined.
bool isValidPackage(const std::filesystem::path& file);

} // namespace vesk
