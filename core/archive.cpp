#include "core/archive.h"

#include "core/bytes.h"
#include "core/deflate.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

constexpr std::uint32_t kMagic = 0x30315347;  // "GS10"
constexpr std::uint32_t kRootChunk = 0x01000000;
constexpr std::uint32_t kDirectoryChunk = 0x01100000;
constexpr std::uint32_t kFolderPrefixRecord = 0x01130000;
constexpr std::uint32_t kMountPathRecord = 0x01140000;
constexpr std::uint32_t kEntryRecordSize = 144;
constexpr std::uint32_t kNameField = 128;
// A single positional read moves at most this many bytes.
constexpr std::size_t kMaxReadChunk = 0x40000000;
// Deflate cannot expand a byte of input into more than 1032 bytes of output; a size above
// that bound is a lie, refused before any buffer is sized by it.
constexpr std::uint64_t kMaxInflateRatio = 1032;

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Positional reads until `count` bytes are in; false on an error or the end of the file.
bool preadAll(int fd, std::uint64_t offset, void* dest, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(dest);
    while (count > 0) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        std::size_t step = std::min(count, kMaxReadChunk);
        ssize_t got = ::pread(fd, out, step, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Windows-1252 text up to the first NUL (or the whole field) as UTF-8.
std::string fieldText(const std::uint8_t* p, std::size_t len) {
    const void* nul = std::memchr(p, 0, len);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : len;
    if (std::all_of(p, p + n, [](std::uint8_t c) { return c < 0x80; }))
        return std::string(reinterpret_cast<const char*>(p), n);  // ASCII, the usual case: as is
    return cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

} // namespace

Archive::OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

bool Archive::open(const std::filesystem::path& file, std::string* error) {
    path = file;
    folderPrefix.reset();
    mountPath.reset();
    entries.clear();
    info.clear();
    fileSize = 0;
    openFile = sharedDescriptor ? std::make_shared<OpenFile>() : nullptr;

    // Non-blocking: a named pipe in a game folder must not stall the scan (it then reads as
    // empty); regular files ignore the flag.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, "cannot open");
    FdCloser closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(error, "too short");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t header[16];
    if (size < 16 || !preadAll(fd, 0, header, 16)) return fail(error, "too short");
    if (loadLe32(header) != kMagic) return fail(error, "bad magic");
    // 64-bit comparison: a file of 4 GiB + 8 bytes or more can never match the word.
    if (std::uint64_t(loadLe32(header + 4)) + 8 != size) return fail(error, "size mismatch");
    if (loadLe32(header + 8) != kRootChunk) return fail(error, "no root chunk");
    const std::uint64_t rootEnd = 16 + std::uint64_t(loadLe32(header + 12));

    // Chunk walk in 64-bit offsets: each step moves at least 8 bytes, so the walk always ends,
    // and a chunk header outside the file fails the read below.
    std::uint64_t offset = 16;
    bool haveDirectory = false;
    std::uint64_t dirLength = 0;
    while (offset + 8 <= rootEnd) {
        std::uint8_t chunk[8];
        if (!preadAll(fd, offset, chunk, 8)) return fail(error, "truncated chunk");
        const std::uint32_t id = loadLe32(chunk);
        const std::uint64_t length = loadLe32(chunk + 4);
        if (id == kDirectoryChunk) {
            haveDirectory = true;
            dirLength = std::min(length, size - (offset + 8));
            break;
        }
        offset += 8 + length;
    }

    if (haveDirectory) {
        if (dirLength < 4) return fail(error, "truncated directory");
        Bytes dir(static_cast<std::size_t>(dirLength));
        if (!preadAll(fd, offset + 8, dir.data(), dir.size())) return fail(error, "truncated directory");
        // The count word is the writer's; the records themselves say where the directory ends.
        // Every entry record takes at least 152 bytes, which bounds the reservation by the file.
        entries.reserve(static_cast<std::size_t>(dirLength / (8 + kEntryRecordSize)));
        std::uint64_t pos = 4;
        while (dir.size() >= 12 && pos + 8 <= dir.size()) {
            const std::uint32_t id = loadLe32(&dir[pos]);
            const std::uint64_t length = loadLe32(&dir[pos + 4]);
            const std::uint32_t kind = id & 0xFFFF0000u;
            const bool isEntry = kind == kGsStored || kind == kGsDeflated;
            if (pos + 8 + length > dir.size()) {
                if (isEntry) return fail(error, "truncated directory entry");
                break;
            }
            const std::uint8_t* payload = &dir[pos + 8];
            if (id == kFolderPrefixRecord) {
                folderPrefix = fieldText(payload, length);
            } else if (id == kMountPathRecord) {
                mountPath = fieldText(payload, length);
            } else if (isEntry) {
                if (length < kEntryRecordSize) return fail(error, "short entry");
                ArchiveEntry e;
                e.type = kind;
                e.offset = std::uint64_t(loadLe32(payload + 4)) + 16;  // never wraps into the header
                e.size = loadLe32(payload + 8);
                e.packedSize = loadLe32(payload + 12);
                e.name = fieldText(payload + 16, kNameField);
                entries.push_back(std::move(e));
            }
            pos += 8 + length;
        }
    }

    // The optional information trailer right after the root; taken only when whole.
    if (rootEnd + 8 <= size) {
        std::uint8_t trailer[8];
        if (preadAll(fd, rootEnd, trailer, 8) && loadLe32(trailer) == 1) {
            const std::uint64_t length = loadLe32(trailer + 4);
            if (rootEnd + 8 + length <= size) {
                std::string text(static_cast<std::size_t>(length), '\0');
                if (preadAll(fd, rootEnd + 8, text.data(), text.size())) {
                    text.resize(std::min(text.size(), text.find('\0')));
                    info = std::move(text);
                }
            }
        }
    }
    fileSize = size;
    return true;
}

bool Archive::readAt(std::uint64_t offset, void* dest, std::size_t count, std::string* error) const {
    if (sharedDescriptor) {
        if (!openFile) return fail(error, "cannot open archive");
        int fd;
        {
            std::lock_guard<std::mutex> lock(openFile->mutex);
            if (!openFile->opened) {
                openFile->opened = true;
                openFile->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            }
            fd = openFile->fd;
        }
        if (fd < 0) return fail(error, "cannot open archive");
        if (!preadAll(fd, offset, dest, count)) return fail(error, "short read");
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, "cannot open archive");
    FdCloser closer{fd};
    if (!preadAll(fd, offset, dest, count)) return fail(error, "short read");
    return true;
}

bool Archive::read(const ArchiveEntry& entry, Bytes& out, std::string* error) const {
    if (entry.type == kGsStored) {
        // Checked before the buffer is sized: the directory's numbers are outside input.
        if (std::uint64_t(entry.offset) + entry.size > fileSize) return fail(error, "short read");
        out.resize(entry.size);
        return readAt(entry.offset, out.data(), out.size(), error);
    }
    if (std::uint64_t(entry.offset) + entry.packedSize > fileSize) return fail(error, "short read");
    if (entry.size > std::uint64_t(entry.packedSize) * kMaxInflateRatio) return fail(error, "corrupted");
    Bytes packed(entry.packedSize);
    if (!readAt(entry.offset, packed.data(), packed.size(), error)) return false;
    // One byte over the size is enough to tell a stream that is too long.
    // The size is bounded by the packed bytes in the file (the ratio check above): one allocation.
    if (!zlibInflateSized(packed, out, entry.size)) return fail(error, "corrupted");
    return true;
}

bool Archive::readHead(const ArchiveEntry& entry, Bytes& out, std::size_t wanted) const {
    const std::size_t n = std::min<std::size_t>(wanted, entry.size);
    if (entry.type == kGsStored) {
        if (std::uint64_t(entry.offset) + n > fileSize) return false;
        out.resize(n);
        return readAt(entry.offset, out.data(), n);
    }
    if (wanted < entry.size) {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(2 * std::uint64_t(n) + 4096, entry.packedSize));
        if (std::uint64_t(entry.offset) + take > fileSize) return false;
        Bytes packed(take);
        if (!readAt(entry.offset, packed.data(), take)) return false;
        if (zlibInflateHead(packed, out, n) && out.size() >= n) {
            out.resize(n);
            return true;
        }
    }
    if (!read(entry, out)) return false;
    out.resize(n);
    return true;
}

std::string Archive::virtualPrefix(std::string_view folderName) const {
    if (mountPath) return *mountPath;
    std::string out = folderPrefix.value_or(std::string());
    out += folderName;
    out += '/';
    return out;
}

} // namespace vesk
