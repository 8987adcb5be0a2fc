/*
 * Reads, replaces and removes files below a root folder without following links on the way there.
 * FolderBelow walks the relative path one folder at a time and ends with an open descriptor of the
 * last folder plus the leaf name; the other functions act on that pair, so renaming a folder in
 * between does not redirect them. Replacement writes a temporary file beside the target and
 * renames it over the target. Temporary names carry the writer's process id, which lets
 * removeStaleTemporaries clear up after processes that are gone.
 */
#include "core/folder_below.h"

#include "core/format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <dirent.h>
#include <sys/random.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

// Always returns false, so callers can report and return in one expression. The int functions
// write fail(...), -1, where the comma discards the false and yields -1.
bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// write may take fewer bytes than asked, so the loop advances by what was taken. One call gets at
// most 1 GiB: 2.5 GiB needs at least three calls. An interrupted call is repeated.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 0x40000000));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t randomWord() {
    std::uint64_t v = 0;
    if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
    // No entropy source: the clock and a counter still make the name unique within this process,
    // and O_EXCL refuses a name that exists.
    static std::atomic<std::uint64_t> counter{0};
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull +
           counter.fetch_add(1);
}

constexpr std::string_view kTempMark = ".vesk-";
constexpr std::string_view kTempEnd = ".tmp";

} // namespace

FolderBelow::~FolderBelow() {
    if (fd_ >= 0) ::close(fd_);
}

// For "a/b/c.txt" this opens a, then b through a's descriptor, and keeps "c.txt" as the leaf,
// which need not exist. A path without a slash has its leaf directly in the root. fd_ is set only
// at the end, so after a failure it is -1, which replaceFileIn and openForChangeIn test for.
bool FolderBelow::open(const std::filesystem::path& root, std::string_view rel, std::string* error,
                       bool makeFolders) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    leaf_.clear();
    // No O_NOFOLLOW here: the root itself may be a link, only the folders below it may not.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error, "root folder not reachable");
    for (;;) {
        const std::size_t slash = rel.find('/');
        if (slash == std::string_view::npos) break;
        const std::string seg(rel.substr(0, slash));
        rel.remove_prefix(slash + 1);
        int next = ::openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another writer may create the same folder meanwhile: EEXIST is as good as made.
        if (next < 0 && errno == ENOENT && makeFolders && (::mkdirat(fd, seg.c_str(), 0777) == 0 || errno == EEXIST))
            next = ::openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved first because fstatat below may overwrite errno. The extra look is needed
            // since opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR instead
            // of ELOOP.
            const int err = errno;
            struct stat st {};
            const bool isLink = ::fstatat(fd, seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            ::close(fd);
            if (isLink || err == ELOOP) return fail(error, "leads through a link");
            if (err == ENOENT) return fail(error, "missing folder");
            return fail(error, "cannot open folder");
        }
        ::close(fd);
        fd = next;
    }
    fd_ = fd;
    leaf_ = std::string(rel);
    return true;
}

// Returns 0 for a missing leaf, 'l', 'd' or 'f' for a link, folder or regular file, and '?' for
// other kinds or when the leaf cannot be examined. A link is reported as itself, whatever it
// points to.
char FolderBelow::leafKind() const {
    struct stat st {};
    if (::fstatat(fd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : '?';
    if (S_ISLNK(st.st_mode)) return 'l';
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISREG(st.st_mode)) return 'f';
    return '?';
}

// The layout is leaf, ".vesk-", process id, "-", 16 lower-case hex digits, ".tmp". isTemporaryName
// parses exactly this, so the two must change together.
std::string temporaryNameFor(std::string_view leaf) {
    return std::string(leaf) + formatString("%.*s%ld-%016llx%.*s", int(kTempMark.size()), kTempMark.data(),
                                            static_cast<long>(::getpid()),
                                            static_cast<unsigned long long>(randomWord()), int(kTempEnd.size()),
                                            kTempEnd.data());
}

// Parses from the end, so the leaf in front may hold any text.
// "a.txt.vesk-4711-00000000000000ff.tmp" loses ".tmp", the 16 hex digits and "-", then yields 4711
// and must end in ".vesk-". *pid is written only on success.
bool isTemporaryName(std::string_view name, long* pid) {
    if (name.size() < kTempEnd.size() + 16 + 1 || !name.ends_with(kTempEnd)) return false;
    name.remove_suffix(kTempEnd.size());
    const std::string_view hex = name.substr(name.size() - 16);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    name.remove_suffix(16);
    if (name.empty() || name.back() != '-') return false;
    name.remove_suffix(1);
    std::size_t digits = 0;
    // At most ten digits are taken, which a 64-bit long holds. With an eleventh, the rest ends in
    // a digit instead of the mark and the name is rejected.
    while (digits < name.size() && digits < 10 && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0) return false;
    const std::string_view number = name.substr(name.size() - digits);
    name.remove_suffix(digits);
    if (!name.ends_with(kTempMark)) return false;
    if (pid) {
        long v = 0;
        for (char c : number) v = v * 10 + (c - '0');
        *pid = v;
    }
    return true;
}

// The temporary lies in the target's own folder, so the rename stays within one directory and
// readers see either the old or the new file, never half of one. A leaf that is a link is replaced
// itself; its target is not written.
WriteResult replaceFileIn(const FolderBelow& dir, ByteView bytes, int renameAttempts) {
    if (dir.fd() < 0) return WriteResult::cannotOpen;
    const std::string tmp = temporaryNameFor(dir.leaf());
    int fd = ::openat(dir.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return WriteResult::cannotOpen;
    // The data is synced before the rename, so the final name is not given to content still
    // waiting to be written. A failed close also counts as a failed write.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ok = false;
        // With renameAttempts 3 a busy target is tried three times with two pauses of 20 ms. With
        // 0 no rename happens and the temporary is removed.
        for (int attempt = 0; attempt < renameAttempts && !ok; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ok = ::renameat(dir.fd(), tmp.c_str(), dir.fd(), dir.leaf().c_str()) == 0;
            // Only a busy target may free itself; a folder in the way or a refusal stays.
            if (!ok && errno != EBUSY && errno != ETXTBSY && errno != EINTR) break;
        }
    }
    if (!ok) ::unlinkat(dir.fd(), tmp.c_str(), 0);
    return ok ? WriteResult::written : WriteResult::failed;
}

// O_NOFOLLOW refuses a leaf that is a link, and O_NONBLOCK keeps the open from waiting for the
// other end of a pipe. The mode 0666 matters only when flags contain O_CREAT. The caller owns the
// returned descriptor.
int openForChangeIn(const FolderBelow& dir, int flags, std::string* error) {
    if (dir.fd() < 0) return fail(error, "cannot open"), -1;
    // Without O_TRUNC: the checks below come first, a truncation after them.
    int fd = ::openat(dir.fd(), dir.leaf().c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return fail(error, "is a link"), -1;
        return fail(error, "cannot open"), -1;
    }
    struct stat st {};
    // The first failing test sets the reason and skips the rest, so a refused file is not
    // truncated. Several hard links are refused because a change in place would show under the
    // other names too.
    const char* why = nullptr;
    if (::fstat(fd, &st) != 0) why = "cannot open";
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_nlink > 1) why = "has more than one link";
    else if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) why = "cannot truncate";
    if (why) {
        ::close(fd);
        return fail(error, why), -1;
    }
    return fd;
}

// The size is taken once: bytes added later are not read, and a file that shrinks meanwhile fails.
// A size equal to maxBytes is accepted. The limit is tested before the buffer is sized, and out is
// empty after any failure.
bool readFileIn(const FolderBelow& dir, Bytes& out, std::uint64_t maxBytes, std::string* error) {
    out.clear();
    const int fd = openForChangeIn(dir, O_RDONLY, error);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) fail(error, "cannot read");
    else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) ok = fail(error, "too large");
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 before the expected size means the end moved closer; without this test
            // the loop would not finish.
            if (n <= 0) ok = fail(error, "cannot read");  // shortened while read
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool readFileBelow(const std::filesystem::path& folder, std::string_view name, Bytes& out, std::uint64_t maxBytes) {
    FolderBelow dir;
    return dir.open(folder, name) && readFileIn(dir, out, maxBytes);
}

bool replaceFileBelow(const std::filesystem::path& folder, std::string_view name, ByteView bytes) {
    FolderBelow dir;
    return dir.open(folder, name) && replaceFileIn(dir, bytes) == WriteResult::written;
}

bool replaceFileMakingFolders(const std::filesystem::path& root, std::string_view rel, ByteView bytes,
                              int renameAttempts, std::string* error) {
    if (root.empty() || rel.empty()) return fail(error, "no file name");
    std::error_code ec;
    // An error is not examined here, since opening the root reports an unreachable one. The
    // folders of rel are made by open, which checks each for links.
    std::filesystem::create_directories(root, ec);
    FolderBelow dir;
    if (!dir.open(root, rel, error, true)) return false;
    if (replaceFileIn(dir, bytes, renameAttempts) == WriteResult::written) return true;
    return fail(error, "cannot write");
}

bool removeFileBelow(const std::filesystem::path& root, std::string_view rel) {
    FolderBelow dir;
    if (root.empty() || rel.empty() || !dir.open(root, rel)) return false;
    const char kind = dir.leafKind();
    // Folders, special files and a missing leaf are refused. For a link, unlinkat removes the link
    // and leaves its target alone.
    if (kind != 'f' && kind != 'l') return false;
    return ::unlinkat(dir.fd(), dir.leaf().c_str(), 0) == 0;
}

namespace {

// Removes the stale temporaries in the folder open at `dirFd` and below it. Every folder is
// opened through its parent's descriptor without following a link, and every removal goes
// through the descriptor of the folder listed: a folder renamed away and replaced by a link
// meanwhile keeps the walk inside the folder it opened. Takes `dirFd`.
std::size_t removeStaleIn(int dirFd) {
    // On success the stream owns dirFd and closedir closes it; until then the descriptor still
    // serves the *at calls below.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        long writer = 0;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it
        // gone; EPERM means that it runs under another user. A process id since reused keeps the
        // file. Ids of 0 are skipped because kill would then address the caller's own process
        // group.
        if (isTemporaryName(name, &writer) && writer > 0 && ::kill(static_cast<pid_t>(writer), 0) != 0 &&
            errno == ESRCH) {
            // A link with a temporary's name goes as the link itself; a folder only when empty.
            if (::unlinkat(dirFd, name.c_str(), 0) == 0 ||
                (errno == EISDIR && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0)) {
                ++removed;
                continue;
            }
        }
        // Anything that is not a folder, links included, fails to open here and is passed over.
        // The recursive call takes over sub and closes it.
        const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) removed += removeStaleIn(sub);
    }
    ::closedir(dir);
    return removed;
}

} // namespace

std::size_t removeStaleTemporaries(const std::filesystem::path& root) {
    // The root itself may be reached through links (the owner's choice); nothing below it is.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : removeStaleIn(fd);
}

} // namespace vesk
