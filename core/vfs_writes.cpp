// Writes below "userdata/" and into memory, packages on the process-wide worker, and the waits
// for both.
#include "core/vfs.h"
#include "core/vfs_internal.h"

#include "core/folder_below.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vesk {

// Counts background file writes not yet finished. `write` raises it before starting the thread,
// `backgroundWriteMain` lowers it at the end, and `waitForFileWrites` sleeps on it.
std::atomic<std::int32_t> pendingFileWrites{0};

namespace {

using namespace vfstree;

// The text for a log line: stops at a NUL, as the C formatting would.
std::string printable(std::string_view vpath) { return std::string(vpath.substr(0, vpath.find('\0'))); }

// Replaces an existing record under the key. `showPending` uses `try_emplace` instead where an
// existing record has to win.
void putRecord(std::map<std::string, Vfs::FileRecord, std::less<>>& index, std::string_view key, Vfs::FileRecord r) {
    index.insert_or_assign(std::string(key), std::move(r));
}

Vfs::FileRecord diskRecord(const fs::path& p) {
    Vfs::FileRecord r;
    r.kind = Vfs::Kind::disk;
    r.diskPath = p;
    return r;
}

Vfs::FileRecord memoryRecord(Vfs::SharedBytes bytes) {
    Vfs::FileRecord r;
    r.kind = Vfs::Kind::memory;
    r.bytes = std::move(bytes);
    return r;
}

// The refusal of a change; a link on the way gets a second line that says so. A path below
// "userdata/" refused only because no user folder is set says that, not "outside".
void logRefusal(const char* what, std::string_view vpath, const std::string& why) {
    // The reason is compared as text with the one set by `diskTargetFor`, so both strings have to
    // change together.
    if (why == "no user folder" && vpath.starts_with(kUserdata)) {
        logWrite(LogLevel::Warn, formatString("vfs: refused %s to %s: no user folder is set (init_userdata)", what,
                                              printable(vpath).c_str()));
        return;
    }
    logWrite(LogLevel::Warn, formatString("vfs: refused %s outside userdata/: %s", what, printable(vpath).c_str()));
    if (isLinkRefusal(why))
        logWrite(LogLevel::Warn, formatString("vfs: %s %s", printable(vpath).c_str(), why.c_str()));
}

// Replaces the file of `target` whole, walking to its folder again now (see FolderBelow).
WriteResult replaceFile(const Vfs::DiskTarget& target, ByteView bytes) {
    FolderBelow dir;
    if (!dir.open(target.root, target.rel)) return WriteResult::cannotOpen;
    return replaceFileIn(dir, bytes);
}

} // namespace

PackageQueue& packageQueue() {
    // Never destroyed: the detached worker may still use it while the process exits.
    static PackageQueue* queue = new PackageQueue;
    return *queue;
}

// `out` is written only on success; a refusal is logged here and leaves it untouched.
bool Vfs::writableDiskPath(std::string_view vpath, fs::path& out) const {
    std::string why;
    std::optional<fs::path> p = userPathFor(vpath, &why);
    if (!p) {
        logRefusal("disk change", vpath, why);
        return false;
    }
    out = std::move(*p);
    return true;
}

bool Vfs::write(std::string_view vpath, ByteView bytes) {
    if (vpath.starts_with(kMemory)) {
        // The bytes are copied into a fresh buffer, so holders of the previous one from `share`
        // keep the old content unchanged.
        putRecord(index, vpath, memoryRecord(std::make_shared<const Bytes>(bytes.begin(), bytes.end())));
        return true;
    }
    std::string why;
    std::optional<DiskTarget> target = diskTargetFor(vpath, &why);
    if (!target) {
        logRefusal("write", vpath, why);
        return false;
    }
    if (backgroundWrites) {
        // In background mode the index names the file before it exists on disk. The record has to
        // be made first, because `target` is moved into the thread below.
        putRecord(index, vpath, diskRecord(target->path));
        // Raised before the thread starts; otherwise a wait right after this call could see zero
        // and return too early.
        pendingFileWrites.fetch_add(1);
        // The thread gets its own copy of the bytes, since `bytes` is only a view of the caller's
        // memory and the thread is detached.
        std::thread(backgroundWriteMain, std::move(*target), Bytes(bytes.begin(), bytes.end())).detach();
        return true;
    }
    // The index learns of the file only once it is on disk: a refused write leaves it as it was.
    switch (replaceFile(*target, bytes)) {
    case WriteResult::written: putRecord(index, vpath, diskRecord(target->path)); return true;
    case WriteResult::cannotOpen: logWrite(LogLevel::Warn, "vfs: write: cannot open " + pathToUtf8(target->path)); break;
    case WriteResult::failed: logWrite(LogLevel::Warn, "vfs: write of " + pathToUtf8(target->path) + " failed"); break;
    }
    return false;
}

void backgroundWriteMain(Vfs::DiskTarget target, Bytes bytes) {
    const fs::path& diskPath = target.path;
    switch (replaceFile(target, bytes)) {
    case WriteResult::written: break;
    case WriteResult::cannotOpen:
        logWrite(LogLevel::Warn, "vfs: background write: cannot open " + pathToUtf8(diskPath));
        break;
    case WriteResult::failed:
        logWrite(LogLevel::Warn, "vfs: background write of " + pathToUtf8(diskPath) + " failed");
        break;
    }
    // The buffer is released before the count drops, so a waiter that sees zero knows this memory
    // is gone as well.
    bytes = Bytes();
    // `fetch_sub` returns the value before the subtraction, so 1 means that this was the last
    // write. Only then are waiters woken.
    if (pendingFileWrites.fetch_sub(1) == 1) pendingFileWrites.notify_all();
}

bool Vfs::writePackage(std::string_view vpath, std::vector<std::pair<std::string, SharedBytes>> files) {
    const bool inUserdata = vpath.starts_with(kUserdata) && userdata;
    std::string why;
    std::optional<DiskTarget> target = diskTargetFor(vpath, &why);
    if (!target) {
        logRefusal("write", vpath, why);
        return false;
    }
    PendingPackage p;
    p.path = std::string(vpath);
    p.diskPath = target->path;
    p.prefix = inUserdata ? std::string(kUserdata) : std::string();
    p.name = p.path.substr(p.prefix.size());
    // "userdata/maps/a.gs" gives the prefix "userdata/" and the name "maps/a", so an entry x
    // appears as "userdata/maps/a/" followed by its `packageEntryName`. A ".tmrtpl" keeps its
    // extension in the name and is also listed as a file itself; any other ending is listed as a
    // file only.
    if (vpath.ends_with(".gs")) {
        p.name.resize(p.name.size() - 3);
        p.mount = true;
    } else if (vpath.ends_with(".tmrtpl")) {
        p.mount = p.plainFile = true;
    } else {
        p.plainFile = true;
    }
    for (auto& [name, buffer] : files) {
        // The null check has to run for every entry, mounted or not, because `packageJobMain`
        // dereferences each buffer. The loop must also come before `files` is moved into the job.
        if (!buffer) buffer = std::make_shared<const Bytes>();  // an absent buffer is an empty entry
        if (p.mount) p.files.emplace_back(p.prefix + p.name + "/" + packageEntryName(name), buffer);
    }
    p.job = std::make_shared<PackageJob>();
    p.job->diskPath = p.diskPath;
    p.job->root = std::move(target->root);
    p.job->rel = std::move(target->rel);
    p.job->path = p.path;
    p.job->files = std::move(files);
    // Called before `p` joins `pending`, so that the loop in there meets only earlier packages.
    showPending(p);
    // The worker's reference is taken before `p`, and with it `p.job`, is moved away.
    std::shared_ptr<PackageJob> job = p.job;
    pending.push_back(std::move(p));

    PackageQueue& q = packageQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        // The worker is started by the first package, under the lock, so two callers cannot start
        // two of them.
        if (!q.workerStarted) {
            q.workerStarted = true;
            std::thread(packageJobMain).detach();
        }
        q.jobs.push_back(std::move(job));
        // `active` counts queued and running jobs. It rises under the same lock as the push and
        // falls only when the job is done, so zero means that nothing is left to write.
        ++q.active;
    }
    q.queueReady.notify_one();
    return true;
}

// Removes only records that still hold this package's own buffer. A key that has since been given
// other content, by a `write` into memory for example, stays.
void Vfs::dropPending(const PendingPackage& p) {
    for (const auto& [key, buffer] : p.files) {
        auto it = index.find(key);
        if (it != index.end() && it->second.kind == Kind::memory && it->second.bytes == buffer) index.erase(it);
    }
}

void Vfs::showPending(const PendingPackage& p) {
    dropArchive(p.diskPath);
    for (const PendingPackage& q : pending)
        if (samePath(q.diskPath, p.diskPath)) dropPending(q);
    // An entry does not displace a record already under its key, so the entries of earlier
    // packages for the same disk path had to be dropped first.
    for (const auto& [key, buffer] : p.files) index.try_emplace(key, memoryRecord(buffer));
    if (p.plainFile) putRecord(index, p.path, diskRecord(p.diskPath));
    if (p.prefix == kUserdata) {
        // Lists parent folders the index does not know yet: for the name "maps/x/a" the keys
        // "userdata/maps/" and "userdata/maps/x/". A folder that is not on disk at this moment
        // gets no record.
        for (std::size_t slash = p.name.find('/'); slash != std::string::npos; slash = p.name.find('/', slash + 1)) {
            const std::string folder = p.name.substr(0, slash);
            const std::string key = std::string(kUserdata) + folder + "/";
            if (index.count(key)) continue;
            const fs::path dir = diskPathFor(std::string(kUserdata) + folder);
            std::error_code ec;
            if (fs::is_directory(dir, ec) && !ec) putRecord(index, key, diskRecord(dir));
        }
    }
}

void packageJobMain() {
    PackageQueue& q = packageQueue();
    for (;;) {
        std::shared_ptr<Vfs::PackageJob> job;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            // The predicate is checked under the lock before sleeping, so a job queued before the
            // worker got here is not missed.
            q.queueReady.wait(lock, [&] { return !q.jobs.empty(); });
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        std::vector<std::pair<std::string, ByteView>> views;
        views.reserve(job->files.size());
        std::uint64_t raw = 0;
        for (const auto& [name, buffer] : job->files) {
            // The views point into buffers that `job` keeps alive, so `job` must not be released
            // before the package is built.
            views.emplace_back(name, ByteView(*buffer));
            raw += buffer->size();
        }
        // Empty when the sizes do not fit the format's 32-bit fields: nothing is written then.
        Bytes package = buildPackage(views);
        const auto t1 = Clock::now();

        // The folder is walked again now, without following links (see replaceFileIn).
        bool ok = false;
        if (!package.empty()) {
            FolderBelow dir;
            ok = dir.open(job->root, job->rel) && replaceFileIn(dir, package, 100) == WriteResult::written;
        }
        if (!ok) logWrite(LogLevel::Error, "writePackage: cannot write " + job->path);
        const auto t2 = Clock::now();
        auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        logWrite(LogLevel::Info,
                 formatString("writePackage %s: %zu files, %.1f MB packed to %.1f MB in %.0f ms, written in %.0f ms "
                              "(background)",
                              job->path.c_str(), job->files.size(), double(raw) / 1048576.0,
                              double(package.size()) / 1048576.0, ms(t1 - t0), ms(t2 - t1)));
        package = Bytes();
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            // Set under the mutex although it is atomic: a waiter in `finishWrites` that has just
            // found it false cannot then miss the notification. It is set after a failed write
            // too, so it means finished, not succeeded.
            job->done.store(true);
            --q.active;
        }
        q.jobDone.notify_all();
        job.reset();
    }
}

void Vfs::finishWrites(bool wait) {
    if (pending.empty()) return;
    std::size_t i = 0;
    for (; i < pending.size(); ++i) {
        PendingPackage& p = pending[i];
        if (!p.job->done.load()) {
            // Packages settle in the order they were queued. Without `wait`, the first unfinished
            // one ends the pass, even if later ones are done.
            if (!wait) break;
            PackageQueue& q = packageQueue();
            std::unique_lock<std::mutex> lock(q.mutex);
            q.jobDone.wait(lock, [&] { return p.job->done.load(); });
        }
        bool later = false;
        // With two packages for one disk path, the earlier is passed over and removed from the
        // list; `showPending` already dropped its entries when the later one came.
        for (std::size_t k = i + 1; k < pending.size() && !later; ++k) later = samePath(pending[k].diskPath, p.diskPath);
        if (later) continue;  // the later package settles the file
        // The entries in memory go before the mount, so that the archive's own entries can take
        // their keys.
        dropPending(p);
        if (p.prefix == kUserdata) {
            dropArchive(p.diskPath);
            std::error_code ec;
            // What lies on disk decides, not the job's result. After a failed write, a regular
            // file that is still there is mounted, and a plain file that is missing loses its
            // record below.
            const bool regular = fs::is_regular_file(p.diskPath, ec) && !ec;
            if (p.mount && regular && mountArchive(p.diskPath, p.name, p.prefix, false, false)) {
                logWrite(LogLevel::Info, formatString("vfs: mounted %s (%zu entries)", p.path.c_str(),
                                                      archives.back().entries.size()));
            }
            if (p.plainFile && !regular) index.erase(p.path);
        } else {
            scanAll();
        }
    }
    // `i` is the number of packages passed. If the second of three is unfinished and `wait` is
    // false, `i` is 1 and only the first is removed.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
}

void Vfs::waitForFileWrites() {
    // Waiters are woken only at zero, and the loop reads the count again in case new writes were
    // started meanwhile.
    for (std::int32_t n = pendingFileWrites.load(); n > 0; n = pendingFileWrites.load()) pendingFileWrites.wait(n);
}

// Waits for the disk only. Finished packages remain in `pending` until `finishWrites` swaps their
// entries in memory for the archive.
void Vfs::waitForWrites() {
    // Without a time limit: a file write that is cut short by the exit would be lost.
    waitForFileWrites();
    PackageQueue& q = packageQueue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.jobDone.wait(lock, [&] { return q.active == 0; });
}

} // namespace vesk
