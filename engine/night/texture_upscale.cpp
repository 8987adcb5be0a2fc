// The texture-upscale cache on disk: where each copy lies, the cache DDS file with its stamp,
// the signature of the installed archives and the completion file.
#include "engine/night/texture_upscale.h"

#include "core/folder_below.h"
#include "core/format.h"
#include "core/text.h"
#include "core/vfs.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::engine::texup {

namespace {

// Names, writes and checks the files of the upscaled-texture cache. A copy lies below the root
// under its virtual path, and writeDds puts the stamp of the source bytes into its header;
// loadCached computes that stamp again and accepts the copy only when both agree. The completion
// check compares the installed archives' signature with the start of a text file. Backend passes
// its calls on to the free functions, so a replacement can override them.
constexpr std::uint64_t kStampBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kStampPrime = 0x100000001b3ull;
constexpr char kCacheMarker[4] = {'V', 'S', 'K', 'U'};
constexpr const char* kCompletionName = "complete.txt";

// The virtual path as it lies below the cache root: through its UTF-16 form, checked to stay
// below the root.
std::optional<std::string> cacheRelative(std::string_view vpath) {
    return checkedRelativePath(utf16ToUtf8(utf8ToUtf16(vpath)));
}

// The order is part of the format: xor first, then multiply, wrapping modulo 2^64. Another order
// or constant changes the stamps and signatures, and copies already on disk no longer match.
std::uint64_t fnvStep(std::uint64_t h, std::uint8_t byte) { return (h ^ byte) * kStampPrime; }

} // namespace

std::filesystem::path cacheRoot(const std::filesystem::path& base) { return base / "texture-cache" / "x2"; }

// An empty result means the path was refused, so test for it before opening anything.
std::filesystem::path cacheFile(const std::filesystem::path& root, std::string_view vpath) {
    const std::optional<std::string> rel = cacheRelative(vpath);
    if (!rel) return {};
    return root / pathFromUtf16(utf8ToUtf16(*rel));
}

std::uint64_t sourceStamp(ByteView bytes) {
    std::uint64_t h = kStampBasis;
    for (std::uint8_t b : bytes) h = fnvStep(h, b);
    return h ^ (static_cast<std::uint64_t>(bytes.size()) * 0x9E3779B97F4A7C15ull);
}

Bytes writeDds(const render::Image& image, std::uint64_t stamp, Kind kind, bool external) {
    using Format = render::Image::Format;
    const bool blocks = image.format == Format::Dxt1 || image.format == Format::Dxt3 || image.format == Format::Dxt5;
    const std::int32_t levels = static_cast<std::int32_t>(image.levels.size());
    std::size_t total = kCacheHeaderSize;
    for (const Bytes& l : image.levels) total += l.size();
    render::DdsHeader header;
    header.flags = blocks ? 0xA1007u : 0x2100Fu;
    header.height = static_cast<std::uint32_t>(image.height);
    header.width = static_cast<std::uint32_t>(image.width);
    // For block formats pitch holds the byte size of the whole top level, otherwise the bytes of
    // one row: a width of 256 gives 768 in Bgr8 and 1024 in Bgra8.
    if (blocks) header.pitch = static_cast<std::uint32_t>(render::levelSize(image.format, image.width, image.height));
    else header.pitch = static_cast<std::uint32_t>(image.width) * (image.format == Format::Bgr8 ? 3u : 4u);
    header.levels = static_cast<std::uint32_t>(levels);
    if (blocks) {
        header.formatFlags = 0x04;
        const char* code = image.format == Format::Dxt1 ? "DXT1" : image.format == Format::Dxt3 ? "DXT3" : "DXT5";
        // Loaded little-endian so that the letters keep their order in the file: "DXT1" becomes
        // 0x31545844.
        header.fourCC = loadLe32(reinterpret_cast<const std::uint8_t*>(code));
    } else {
        const bool alpha = image.format == Format::Bgra8;
        header.formatFlags = alpha ? 0x41u : 0x40u;
        header.bits = alpha ? 32u : 24u;
        header.masks[0] = 0x00FF0000u;
        header.masks[1] = 0x0000FF00u;
        header.masks[2] = 0x000000FFu;
        if (alpha) header.masks[3] = 0xFF000000u;
    }
    header.caps = levels > 1 ? 0x401008u : 0x1000u;
    // Sized to the header alone, since the levels are appended at the end; reserve makes room for
    // them without another allocation.
    Bytes b(kCacheHeaderSize, 0);
    b.reserve(total);
    render::writeDdsHeader(header, b.data());
    // The cache's own words, in the header's reserved words.
    std::memcpy(b.data() + 32, kCacheMarker, 4);
    storeLe32(b.data() + 36, kCacheVersion);
    storeLe64(b.data() + 40, stamp);
    b[48] = static_cast<std::uint8_t>(kind);
    b[49] = external ? 1 : 0;
    for (const Bytes& l : image.levels) b.insert(b.end(), l.begin(), l.end());
    return b;
}

// The size test comes first because the later ones read at fixed offsets. On false neither output
// is touched; external may be null.
bool readStamp(ByteView bytes, std::uint64_t& stamp, bool* external) {
    if (bytes.size() < kCacheHeaderSize || std::memcmp(bytes.data(), "DDS ", 4) != 0 ||
        std::memcmp(bytes.data() + 32, kCacheMarker, 4) != 0 || loadLe32(bytes.data() + 36) != kCacheVersion)
        return false;
    stamp = loadLe64(bytes.data() + 40);
    if (external) *external = (bytes[49] & 1) != 0;
    return true;
}

bool readFile(const std::filesystem::path& path, Bytes& out, std::uint64_t limit) {
    out.clear();
    // Non-blocking open: a FIFO planted at a cache name must not stall the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file tested is the file read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        std::uint64_t want = static_cast<std::uint64_t>(st.st_size);
        if (limit != 0) want = std::min(want, limit);
        out.resize(static_cast<std::size_t>(want));
        std::size_t done = 0;
        while (ok && done < out.size()) {
            // read may return less than asked, hence the loop. A signal means another try; end of
            // file before the expected size counts as failure, so a file that shrinks meanwhile
            // never yields partial data. An empty file succeeds with empty output.
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// An empty root is refused because the target would then be relative to the working directory.
bool writeFileAtomic(const std::filesystem::path& root, std::string_view rel, ByteView bytes) {
    const std::optional<std::string> checked = cacheRelative(rel);
    if (!checked || root.empty()) return false;
    return replaceFileMakingFolders(root, *checked, bytes, 20);
}

bool loadCached(const std::filesystem::path& root, const std::string& name, ByteView source, render::Image& out) {
    const std::filesystem::path file = cacheFile(root, name);
    if (file.empty()) return false;
    // The copy holds twice the source's width and height in the source's format: four times its
    // top level and at most a full chain of levels below (a third more). A larger file is not
    // the copy of this source and is not read whole.
    const std::uint64_t largest = kCacheHeaderSize + 8 * static_cast<std::uint64_t>(source.size()) + 4096;
    Bytes bytes;
    std::uint64_t stamp = 0;
    // Reading one byte past the limit is enough to tell a too large file from one of exactly that
    // size. The source is hashed only after the cheaper tests pass, and out is not touched before
    // the stamp matches.
    if (!readFile(file, bytes, largest + 1) || bytes.size() > largest || !readStamp(bytes, stamp, nullptr) ||
        stamp != sourceStamp(source))
        return false;
    return render::parseDds(bytes, out, nullptr);
}

std::string installSignature(const Vfs& vfs) {
    std::uint64_t h = kStampBasis + 3;
    for (const Archive& archive : vfs.archives) {
        // Only the file name counts, not its folder, so moving the archives with their times kept
        // leaves the signature alone. The order of vfs.archives does count, and an archive that
        // cannot be examined adds its name with zero size and time.
        for (char c : archive.path.filename().string()) h = fnvStep(h, static_cast<std::uint8_t>(c));
        struct stat st {};
        const bool known = ::stat(archive.path.c_str(), &st) == 0;
        const std::uint64_t size = known ? static_cast<std::uint64_t>(st.st_size) : 0;
        for (int i = 0; i < 8; ++i) h = fnvStep(h, static_cast<std::uint8_t>(size >> (8 * i)));
        // 128 bits hold any 64-bit count of seconds in nanoseconds without overflow. The unsigned
        // copy gives times before 1970 a fixed bit pattern to shift.
        const __int128 nanos =
            known ? static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
        const unsigned __int128 bits = static_cast<unsigned __int128>(nanos);
        for (int i = 0; i < 16; ++i) h = fnvStep(h, static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    // The 3 and 2 are literals, so raising kCacheVersion alone does not change the signature.
    return formatString("v%u-r%u-%016llx", 3u, 2u, static_cast<unsigned long long>(h));
}

bool cacheComplete(const std::filesystem::path& root, const std::string& signature) {
    Bytes bytes;
    // readFile takes a limit of 0 as the whole file, so an empty signature asks for 1 byte
    // instead. Only the start is compared, so text after the signature does no harm; an empty
    // signature matches any readable regular file.
    if (!readFile(root / kCompletionName, bytes, signature.size() == 0 ? 1 : signature.size())) return false;
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool Backend::loadCached(const std::filesystem::path& root, const std::string& name, ByteView source,
                         render::Image& out) {
    // The texup:: prefix is needed here and in the methods below: the bare name would find the
    // member itself and recurse without end.
    return texup::loadCached(root, name, source, out);
}
std::string Backend::installSignature(const Vfs& vfs) { return texup::installSignature(vfs); }
bool Backend::cacheComplete(const std::filesystem::path& root, const std::string& signature) {
    return texup::cacheComplete(root, signature);
}
bool Backend::generate(const Vfs& vfs, const std::filesystem::path& root, const GenerateOptions& options,
                       Progress& progress, const std::function<void(const std::string&)>& log) {
    return texup::generate(vfs, root, options, progress, log);
}

// One shared object, built on the first call; Backend has no fields, so its users share no state
// through it.
Backend& defaultBackend() {
    static Backend backend;
    return backend;
}

} // namespace vesk::engine::texup
