#pragma once
// Changes on disk below a root folder (the user folder) that no link planted below it can lead
// elsewhere: the folders on the way are opened one segment at a time without following links,
// and the last segment is created, replaced, removed or opened through the descriptor of its
// folder. The root itself may be reached through links: it is the owner's choice.
#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// The folder that holds the last segment of a relative path, held open.
class FolderBelow {
public:
    FolderBelow() = default;
    FolderBelow(const FolderBelow&) = delete;
    FolderBelow& operator=(const FolderBelow&) = delete;
    ~FolderBelow();

    // Walks `rel` ('/'-separated, already free of empty, "." and ".." segments) from `root`.
    // False with the reason in `error` when a folder on the way is a link ("leads through a link"),
    // is missing ("missing folder") or cannot be opened. With `makeFolders` a missing folder is
    // created (inside the folder already open, so never behind a link) and the walk goes on.
    bool open(const std::filesystem::path& root, std::string_view rel, std::string* error = nullptr,
              bool makeFolders = false);

    int fd() const { return fd_; }
    const std::string& leaf() const { return leaf_; }
    // What the last segment is, without following it: 0 missing, 'l' link, 'd' folder, 'f' a
    // regular file, '?' anything else.
    char leafKind() const;

private:
    int fd_ = -1;
    std::string leaf_;
};

// Outcome of replacing a file whole.
enum class WriteResult { written, cannotOpen, failed };

// Replaces `dir`'s leaf whole: the bytes go to a new temporary file beside it (O_EXCL,
// O_NOFOLLOW, a name no other writer can pick), which is flushed and renamed over the leaf. The
// leaf is then either its old content or the new one, whatever happens meanwhile; a link at the
// leaf's name is replaced, never followed. A rename that fails because the target is busy is
// tried `renameAttempts` times in all, 20 ms apart; the temporary file is removed on any failure.
WriteResult replaceFileIn(const FolderBelow& dir, ByteView bytes, int renameAttempts = 1);

// Opens the leaf of `dir` for an in-place change (`flags`: O_WRONLY with O_APPEND, O_CREAT...),
// refusing a link, anything but a regular file and a file with more than one name (a hard link
// would carry the change to a file elsewhere). -1 with the reason in `error`.
int openForChangeIn(const FolderBelow& dir, int flags, std::string* error = nullptr);

// Reads the leaf of `dir` whole through openForChangeIn's checks (no link followed, a regular
// file only, never waiting on a FIFO or device). False with the reason in `error` when it cannot
// be opened or read, or holds more than `maxBytes` ("too large"); `out` is then empty.
bool readFileIn(const FolderBelow& dir, Bytes& out, std::uint64_t maxBytes = UINT64_MAX, std::string* error = nullptr);

// The file `name` (one segment) directly in `folder` (a cache or data folder that the process
// owns), read with readFileIn or replaced whole with replaceFileIn. A link or FIFO planted at
// the name, or at any name a writer used to write through, never leads outside or blocks.
bool readFileBelow(const std::filesystem::path& folder, std::string_view name, Bytes& out,
                   std::uint64_t maxBytes = UINT64_MAX);
bool replaceFileBelow(const std::filesystem::path& folder, std::string_view name, ByteView bytes);

// The file at `rel` ('/'-separated, already checked to stay below `root`) replaced whole as
// replaceFileIn does (`renameAttempts` as there). `root` is made as named, links and all (the
// owner's choice); every folder below it is walked or made without following a link, so a link
// planted at any folder level refuses the write ("leads through a link" in `error`). For caches
// and other files the process owns below a root it was given.
bool replaceFileMakingFolders(const std::filesystem::path& root, std::string_view rel, ByteView bytes,
                              int renameAttempts = 1, std::string* error = nullptr);

// Removes the file (or link) at `rel` below `root`, walking the folders on the way as
// replaceFileMakingFolders does: a link planted at a folder level leaves everything in place.
// False when nothing was removed.
bool removeFileBelow(const std::filesystem::path& root, std::string_view rel);

// Removes the temporary files (temporaryNameFor) below `root` whose writer process is gone: the
// leftovers of writes cut short by a kill. Links are not followed: each folder is opened, and each
// file removed, through the descriptor of the folder that holds it, so a folder swapped for a link
// during the walk leads nothing outside. Returns how many were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& root);

// The name of a temporary file for `leaf`: "<leaf>.vesk-<process id>-<16 hex digits>.tmp".
std::string temporaryNameFor(std::string_view leaf);
// True when `name` has the form of temporaryNameFor; `pid` gets the writer's process id.
bool isTemporaryName(std::string_view name, long* pid = nullptr);

} // namespace vesk
