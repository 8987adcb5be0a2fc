#include "core/archive.h"

#include "core/bytes.h"
#include "core/deflate.h"
#include "core/text.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <limits>

namespace vesk {
namespace {

constexpr std::size_t kNameBytes = 127;  // of the 128-byte field; the last byte is always NUL
constexpr std::uint64_t kRecordBytes = 152;  // record id, length and the 144-byte payload

void put32(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

std::string packageEntryName(std::string_view name) {
    name = name.substr(0, std::min(name.size(), kNameBytes));
    name = name.substr(0, name.find('\0'));
    return cp1252ToUtf8(name);
}

Bytes buildPackage(const std::vector<std::pair<std::string, ByteView>>& files) {
    const std::uint64_t n = files.size();
    std::vector<Bytes> packed;
    packed.reserve(files.size());
    std::uint64_t total = 0;
    for (const auto& [name, content] : files) {
        // Every size and offset of the format is 32 bits: a package that cannot be described
        // is refused as a whole (an empty result) rather than written with wrapped numbers.
        if (content.size() > std::numeric_limits<std::uint32_t>::max()) return {};
        packed.push_back(zlibDeflate(content));
        total += packed.back().size();
    }
    if (kRecordBytes * n + total + 28 > std::numeric_limits<std::uint32_t>::max()) return {};

    Bytes out;
    out.reserve(static_cast<std::size_t>(36 + kRecordBytes * n + total));
    out.insert(out.end(), {'G', 'S', '1', '0'});
    put32(out, kRecordBytes * n + total + 28);
    put32(out, 0x01000000);
    put32(out, kRecordBytes * n + total + 20);
    put32(out, 0x01100000);
    put32(out, kRecordBytes * n + 4);
    put32(out, n);
    std::uint64_t dataOffset = kRecordBytes * n + 20;  // counted from file offset 16
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, content] = files[i];
        put32(out, kGsDeflated);
        put32(out, 144);
        std::uint8_t head[4] = {0, 0, 0, 0};
        if (!content.empty()) std::memcpy(head, content.data(), std::min<std::size_t>(4, content.size()));
        out.insert(out.end(), head, head + 4);
        put32(out, dataOffset);
        put32(out, content.size());
        put32(out, packed[i].size());
        std::uint8_t field[128] = {};
        std::memcpy(field, name.data(), std::min(name.size(), kNameBytes));
        out.insert(out.end(), field, field + 128);
        dataOffset += packed[i].size();
    }
    put32(out, 0x01200000);
    put32(out, total);
    for (const Bytes& p : packed) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes buildPackage(const std::vector<std::pair<std::string, Bytes>>& files) {
    std::vector<std::pair<std::string, ByteView>> views;
    views.reserve(files.size());
    for (const auto& [name, content] : files) views.emplace_back(name, ByteView(content));
    return buildPackage(views);
}

bool isValidPackage(const std::filesystem::path& file) {
    // Non-blocking, so that a named pipe answers false instead of stalling the caller.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::uint8_t head[8];
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 8 && ::pread(fd, head, 8, 0) == 8;
    ::close(fd);
    if (!ok) return false;
    const std::uint64_t word = loadLe32(head + 4);
    return std::memcmp(head, "GS10", 4) == 0 && word + 8 == static_cast<std::uint64_t>(st.st_size);
}

} // namespace vesk
