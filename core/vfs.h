#pragma once
// The virtual file system of the game's data: one ordered index from virtual path to record over
// the game folder, the data folder, the mods, the user folder ("userdata/") and the game's own
// saves and maps.
//
// Virtual paths are UTF-8, '/'-separated, without a leading '/', compared byte by byte and
// exactly. A key ending in '/' is a folder record.
//
// Everything that changes the index runs on the main thread, without a lock; other threads may
// use find, listFiles, listDirs and reads only while the main thread leaves the index alone.
#include "core/archive.h"
#include "core/bytes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Vfs {
public:
    enum class Kind : std::int32_t {
        archive = 0,  // an entry of a mounted archive
        disk = 1,     // a file on disk; for a key ending in '/', a folder on disk
        memory = 2,   // bytes held in memory
    };

    struct FileRecord {
        Kind kind = Kind::disk;
        std::int32_t archiveIndex = -1;  // position in `archives` (kind archive), else -1
        std::int32_t entryIndex = -1;    // position in that archive's entries (kind archive), else -1
        std::filesystem::path diskPath;  // kind disk, else empty
        std::shared_ptr<const Bytes> bytes;  // kind memory, else empty; never changed once indexed
    };

    struct ModLayer {
        std::filesystem::path folder;
        std::string prefix;  // virtual prefix of the mod's own folder
        std::string id;
    };

    // A loose file of a mod's "files" folder that replaced an existing record.
    struct Override {
        std::string path;
        std::string modId;
    };

    // Content shared between a package's caller, its job and the index; never changed once shared.
    using SharedBytes = std::shared_ptr<const Bytes>;

    // One package to build and write, shared between the main thread and the package worker.
    struct PackageJob {
        std::filesystem::path diskPath;
        std::filesystem::path root;  // the folder the package lies below, walked again when written
        std::string rel;             // the package's path below root
        std::string path;  // virtual path, for log lines
        std::vector<std::pair<std::string, SharedBytes>> files;  // entry names as given, caller's order
        std::atomic<bool> done{false};  // the job has ended, written or not
    };

    // A package accepted by writePackage and not yet settled by finishWrites.
    struct PendingPackage {
        std::shared_ptr<PackageJob> job;
        std::string path;
        std::filesystem::path diskPath;
        std::string prefix;  // "userdata/" below the user folder, else empty
        std::string name;    // path without prefix (and without ".gs"): the folder it is mounted as
        bool mount = false;      // ".gs" and ".tmrtpl" packages are mounted when written
        bool plainFile = false;  // the package file itself is indexed (every name but ".gs")
        std::vector<std::pair<std::string, SharedBytes>> files;  // virtual path of each entry once mounted
    };

    bool backgroundWrites = false;  // write each file on a detached thread of its own
    bool writeAnywhere = false;     // allow writes outside "userdata/" (below the game folder)
    std::vector<PendingPackage> pending;  // in the order accepted
    std::filesystem::path gameRoot;
    std::optional<std::filesystem::path> userdata;      // set only through initUserdata
    std::optional<std::filesystem::path> dataRoot;      // scanned after the game folder
    std::optional<std::filesystem::path> originalRoot;  // set only through setOriginalRoot
    std::string originalPrefix;
    // Scans also enter the game folder's sub-folders and the user folder's "addons".
    bool looseGameFiles = false;
    std::vector<ModLayer> modLayers;  // in the order added
    std::vector<Override> overrides;  // of the last full scan
    std::vector<Archive> archives;    // in mount order; a position holds until the next full scan
    std::size_t unreadableArchives = 0;  // archives that could not be opened since the last full scan
    std::map<std::string, FileRecord, std::less<>> index;

    // Settles the pending packages and waits for background writes, then rebuilds everything (scanAll).
    void rescan();
    // Rebuilds `archives` and `index` from all sources; records in memory stay.
    void scanAll();
    // Indexes one folder tree below `prefix`; `modId` marks a mod's "files" folder. A tree of
    // `mod` follows no link that leads out of the mod's folder: the first one left out is returned.
    std::optional<std::string> scanTree(const std::filesystem::path& folder, const std::string& prefix,
                                        bool skipUserdata, const std::optional<std::string>& modId,
                                        const ModLayer* mod = nullptr);
    // Mounts the game's own saves and indexes its maps, below `originalPrefix`.
    void scanOriginal();
    // Opens one GS10 file and adds the entries whose keys are free; true when it was appended to
    // `archives` (also when it added no record). A failure is logged and adds nothing.
    bool mountArchive(const std::filesystem::path& file, const std::string& folderName,
                      const std::string& basePrefix, bool savesOnly, bool sharedDescriptor);
    // Removes the records of every archive opened from `file`; positions of archives stay.
    void dropArchive(const std::filesystem::path& file);
    // Takes effect at the next full scan.
    void addModLayer(const std::filesystem::path& folder, const std::string& prefix, const std::string& id);
    // Sets, creates (one level) and indexes the user folder at once, beside what is indexed.
    void initUserdata(const std::filesystem::path& folder);
    void setOriginalRoot(const std::filesystem::path& folder, const std::string& prefix);

    // The record at exactly `vpath`, or null.
    const FileRecord* find(std::string_view vpath) const;
    // Names of the files directly in `folder` whose extension (with its dot) is exactly
    // `extension` (empty: all), each once, in byte-wise order.
    std::vector<std::string> listFiles(std::string_view folder, std::string_view extension) const;
    // Names of the sub-folders of `folder` that hold any record, in byte-wise order.
    std::vector<std::string> listDirs(std::string_view folder) const;

    // Reads and lookups below may run on any thread while the main thread leaves the index alone.

    // The whole file at `vpath`. False with `error` ("not found", "cannot open", or the archive's
    // text) when it cannot be read; a disk file that reads short or is not a regular file gives no text.
    bool read(std::string_view vpath, Bytes& out, std::string* error = nullptr) const;
    // The first min(n, size) bytes of the file.
    bool readHead(std::string_view vpath, Bytes& out, std::size_t n) const;
    // An in-memory record's own buffer (do not change it), else a fresh buffer read whole; null
    // when the file cannot be read.
    SharedBytes share(std::string_view vpath) const;
    // Where a loose file of `vpath` lies or would lie: below the user folder for "userdata/...",
    // else below the game folder. A plain join, unchecked: never use it to change the disk; use
    // userPathFor / writableDiskPath instead.
    std::filesystem::path diskPathFor(std::string_view vpath) const;
    // The one check of every path that changes the disk (write, package, removal, rename): the
    // disk path of `vpath` when it may be changed, else nullopt with the reason in `error`.
    // Accepted: "userdata/" + a safe relative path (see safePathBelow) while a user folder is set;
    // with writeAnywhere also any other safe path, below the game folder. Logs nothing.
    std::optional<std::filesystem::path> userPathFor(std::string_view vpath, std::string* error = nullptr) const;
    // Where a change of `vpath` lands: the folder it is checked below and the relative path.
    struct DiskTarget {
        std::filesystem::path root;
        std::string rel;  // '/'-separated, checked, without a trailing '/'
        std::filesystem::path path;  // root joined with rel
    };
    // userPathFor, keeping the root and relative path, which changes on disk walk again (without
    // following links) at the moment they happen.
    std::optional<DiskTarget> diskTargetFor(std::string_view vpath, std::string* error = nullptr) const;
    // userPathFor for callers that rename or remove files; a refusal is logged
    // ("vfs: refused disk change outside userdata/: ..."). The index is not changed: rescan after.
    bool writableDiskPath(std::string_view vpath, std::filesystem::path& out) const;

    // Main thread only. "memory/..." goes into the index; anything else must pass userPathFor
    // (refusals are logged) and becomes a disk record at once. The file is replaced whole: the
    // bytes go to a temporary file beside it that is then renamed over it, so the file on disk is
    // always the old or the new content. True when accepted and, unless backgroundWrites is set,
    // written. Parent folders are not created.
    bool write(std::string_view vpath, ByteView bytes);
    // Main thread only. Queues a GS10 package on the process-wide worker; its entries are readable
    // from memory at once. ".gs" and ".tmrtpl" packages are mounted by finishWrites once written.
    bool writePackage(std::string_view vpath, std::vector<std::pair<std::string, SharedBytes>> files);
    void showPending(const PendingPackage& p);
    void dropPending(const PendingPackage& p);
    // Main thread only. Settles the finished packages at the front of `pending` (with `wait`, all
    // of them): the in-memory records go and the written files are mounted.
    void finishWrites(bool wait);

    // Waits for the background file writes and package jobs of every Vfs of the process.
    static void waitForWrites();
    // Waits for the background file writes only (package jobs may go on).
    static void waitForFileWrites();
};

// The relative path without a trailing '/' when it has no empty, "." or ".." segment, backslash,
// NUL or drive prefix ("c:"); nullopt with the reason in `error` otherwise. Touches no disk.
std::optional<std::string> checkedRelativePath(std::string_view rel, std::string* error = nullptr);

// A relative path '/'-separated, without empty, "." or ".." segments, backslashes, NUL or a drive
// prefix ("c:"), joined to `root`, when no folder on its way below `root` nor the last segment is
// a link ("leads through a link", "is a link"). Nullopt, with the reason in `error`, for anything
// else. One trailing '/' is allowed.
std::optional<std::filesystem::path> safePathBelow(const std::filesystem::path& root, std::string_view rel,
                                                   std::string* error = nullptr);

// True for the reasons safePathBelow gives for a link on the way.
bool isLinkRefusal(std::string_view reason);

// Background file writes started and not yet ended, of the whole process.
extern std::atomic<std::int32_t> pendingFileWrites;

// The process-wide queue of the package worker; made on first use, never destroyed.
struct PackageQueue {
    std::mutex mutex;
    std::condition_variable queueReady;  // a job was queued
    std::condition_variable jobDone;     // a job has ended
    std::deque<std::shared_ptr<Vfs::PackageJob>> jobs;
    std::int32_t active = 0;  // jobs queued or running
    bool workerStarted = false;
};
PackageQueue& packageQueue();

// The body of a background file write; owns its copies.
void backgroundWriteMain(Vfs::DiskTarget target, Bytes bytes);
// The body of the package worker; never returns.
void packageJobMain();

// FNV-1a over bytes, 64-bit, from the start value 0x14650fb0739d0383.
std::uint64_t fnv1a64(ByteView bytes);

// The entries of a folder, not recursively, in fileNameLess order (ties by raw name). A folder
// that cannot be listed gives an empty list.
std::vector<std::filesystem::directory_entry> sortedFolderEntries(const std::filesystem::path& folder);
// By file name, UTF-16 unit by unit, ASCII letters compared upper-cased.
bool fileNameLess(const std::filesystem::directory_entry& a, const std::filesystem::directory_entry& b);
// The extension is exactly ".gs" (".GS" is not).
bool hasGsExtension(const std::filesystem::path& p);
// Equal once both are lexically normalised.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace vesk
