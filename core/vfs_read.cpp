// Reads by virtual path and the disk paths of virtual paths.
#include "core/vfs.h"
#include "core/vfs_internal.h"

#include "core/folder_below.h"
#include "core/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vesk {
namespace {

using namespace vfstree;

// Returning false lets a caller set the reason and leave in one statement; a null `error` just
// drops the text.
bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// An open descriptor of a regular file, or -1. Non-blocking, so that a named pipe indexed as a
// loose file fails instead of stalling the reader; regular files ignore the flag.
struct DiskFile {
    int fd = -1;
    std::uint64_t size = 0;
    bool regular = false;
    // Failure is not reported here: users test `fd` and `regular`. A folder, for example, can open
    // and still have `regular` false, and its descriptor stays open until the destructor.
    explicit DiskFile(const fs::path& p) {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            regular = true;
            size = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ~DiskFile() {
        if (fd >= 0) ::close(fd);
    }
    // Up to `count` bytes from the start into `dest`; the number read, short at the end of the file.
    std::size_t readUpTo(std::uint8_t* dest, std::size_t count) const {
        std::size_t got = 0;
        while (got < count) {
            // One request is capped at 1 GiB and may return less than asked, so the loop runs
            // until `count` is reached, the file ends or an error other than EINTR occurs.
            ssize_t n = ::read(fd, dest + got, std::min<std::size_t>(count - got, 0x40000000));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
};

bool isDriveSegment(std::string_view seg) {
    return seg.size() >= 2 && seg[1] == ':' && ((seg[0] >= 'a' && seg[0] <= 'z') || (seg[0] >= 'A' && seg[0] <= 'Z'));
}

} // namespace

std::uint64_t fnv1a64(ByteView bytes) {
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (std::uint8_t b : bytes) {
        // The xor comes before the multiplication, so each byte is spread by the multiply of its
        // own round. Empty input returns the start value.
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool Vfs::read(std::string_view vpath, Bytes& out, std::string* error) const {
    const FileRecord* r = find(vpath);
    if (!r) return fail(error, "not found");
    switch (r->kind) {
    case Kind::archive:
        return archives[static_cast<std::size_t>(r->archiveIndex)].read(
            archives[static_cast<std::size_t>(r->archiveIndex)].entries[static_cast<std::size_t>(r->entryIndex)],
            out, error);
    case Kind::disk: {
        DiskFile f(r->diskPath);
        if (f.fd < 0) return fail(error, "cannot open");
        if (!f.regular || f.size > out.max_size()) return false;
        out.resize(static_cast<std::size_t>(f.size));
        // A file that shrank after its size was taken yields fewer bytes and counts as a failed
        // read.
        return f.readUpTo(out.data(), out.size()) == out.size();
    }
    case Kind::memory:
        // `out` may be the very buffer the record holds. A vector must not be assigned from its
        // own range, so that case is left alone: the content is already right. A record without
        // bytes reads as an empty file.
        if (r->bytes && &out != r->bytes.get()) out.assign(r->bytes->begin(), r->bytes->end());
        else if (!r->bytes) out.clear();
        return true;
    }
    return false;
}

bool Vfs::readHead(std::string_view vpath, Bytes& out, std::size_t n) const {
    const FileRecord* r = find(vpath);
    if (!r) return false;
    switch (r->kind) {
    case Kind::archive: {
        const Archive& a = archives[static_cast<std::size_t>(r->archiveIndex)];
        return a.readHead(a.entries[static_cast<std::size_t>(r->entryIndex)], out, n);
    }
    case Kind::disk: {
        DiskFile f(r->diskPath);
        if (f.fd < 0 || !f.regular) return false;
        // Sized by the file, not by the caller's n alone.
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, f.size)));
        // The second resize cuts the buffer to what was really read, so a short read still
        // succeeds here, unlike in `read`.
        out.resize(f.readUpTo(out.data(), out.size()));
        return true;
    }
    case Kind::memory: {
        const std::size_t size = r->bytes ? r->bytes->size() : 0;
        const std::size_t take = std::min(n, size);
        // Zero also covers a record whose `bytes` is null, which the other branch would
        // dereference.
        if (take == 0) out.clear();
        else out.assign(r->bytes->begin(), r->bytes->begin() + static_cast<std::ptrdiff_t>(take));
        return true;
    }
    }
    return false;
}

Vfs::SharedBytes Vfs::share(std::string_view vpath) const {
    const FileRecord* r = find(vpath);
    // A memory file is handed out without copying. Other kinds, and a memory record without bytes,
    // go through `read` into a new buffer; null means that read failed.
    if (r && r->kind == Kind::memory && r->bytes) return r->bytes;
    auto buffer = std::make_shared<Bytes>();
    if (!read(vpath, *buffer)) return nullptr;
    return buffer;
}

fs::path Vfs::diskPathFor(std::string_view vpath) const {
    // 9 is the length of "userdata/": "userdata/maps/a" becomes `*userdata` / "maps/a". Without a
    // user folder the whole path, prefix included, goes below `gameRoot`.
    if (vpath.starts_with(kUserdata) && userdata) return *userdata / pathFromUtf16(utf8ToUtf16(vpath.substr(9)));
    return gameRoot / pathFromUtf16(utf8ToUtf16(vpath));
}

std::optional<std::string> checkedRelativePath(std::string_view rel, std::string* error) {
    auto refuse = [&](const char* why) -> std::optional<std::string> {
        if (error) *error = why;
        return std::nullopt;
    };
    // Just one trailing slash is dropped: "maps/a/" passes as "maps/a", while "maps//" becomes
    // "maps/" and is refused for its empty last segment.
    if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);  // a folder's own key
    if (rel.empty()) return refuse("empty path");
    if (rel.find('\0') != std::string_view::npos) return refuse("NUL in path");
    if (rel.find('\\') != std::string_view::npos) return refuse("backslash in path");
    if (rel.front() == '/') return refuse("absolute path");
    for (std::size_t start = 0;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string_view seg = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (seg.empty()) return refuse("empty segment");
        if (seg == "." || seg == "..") return refuse("dot segment");
        // Only the first segment is tested for a drive, so "c:/x" is refused but "x/c:" is not.
        if (start == 0 && isDriveSegment(seg)) return refuse("drive prefix");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::string(rel);
}

std::optional<fs::path> safePathBelow(const fs::path& root, std::string_view rel, std::string* error) {
    auto refuse = [&](const char* why) -> std::optional<fs::path> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (root.empty()) return refuse("no root folder");
    const std::optional<std::string> checked = checkedRelativePath(rel, error);
    if (!checked) return std::nullopt;
    const fs::path joined = root / pathFromUtf16(utf8ToUtf16(*checked));
    // Joining with an absolute right-hand path would replace `root`, so the result must have kept
    // the root's own nature.
    if (joined.is_absolute() != root.is_absolute() || joined.has_root_name() != root.has_root_name())
        return refuse("absolute path");
    // No link on the way, nor at the end: what exists on disk is walked one folder at a time
    // without following links. A missing folder ends the walk (nothing lies behind it to escape
    // to; the change itself then fails).
    FolderBelow dir;
    std::string why;
    if (!dir.open(root, *checked, &why)) {
        // This text must match the one `FolderBelow::open` gives, and `isLinkRefusal` compares
        // with it too. Any other failure to open still returns the joined path.
        if (why == "leads through a link") return refuse("leads through a link");
        return joined;
    }
    if (dir.leafKind() == 'l') return refuse("is a link");
    return joined;
}

std::optional<Vfs::DiskTarget> Vfs::diskTargetFor(std::string_view vpath, std::string* error) const {
    fs::path root;
    std::string_view rel;
    // The user folder comes first, even with `writeAnywhere`. Paths below "memory/" get no disk
    // target in either mode.
    if (vpath.starts_with(kUserdata) && userdata) {
        root = *userdata;
        rel = vpath.substr(kUserdata.size());
    } else if (writeAnywhere && !vpath.starts_with(kMemory)) {
        root = gameRoot;
        rel = vpath;
    } else {
        if (error) *error = userdata ? "outside userdata/" : "no user folder";
        return std::nullopt;
    }
    std::optional<fs::path> path = safePathBelow(root, rel, error);
    if (!path) return std::nullopt;
    // The dereference holds because `safePathBelow` has just accepted the same `rel` by the same
    // check. `root` may be moved from now, as `path` was already built from it.
    return DiskTarget{std::move(root), *checkedRelativePath(rel, nullptr), std::move(*path)};
}

std::optional<fs::path> Vfs::userPathFor(std::string_view vpath, std::string* error) const {
    std::optional<DiskTarget> target = diskTargetFor(vpath, error);
    if (!target) return std::nullopt;
    return std::move(target->path);
}

bool isLinkRefusal(std::string_view reason) { return reason == "leads through a link" || reason == "is a link"; }

} // namespace vesk
