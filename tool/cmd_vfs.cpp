// vfs <gameDir> stats | list [prefix] | cat <path> [out] | heads | verify | hashes | inflate-bench
// Looks at a game folder through the virtual file system alone, without an engine.
#include "tool/commands.h"

#include "core/deflate.h"
#include "core/text.h"
#include "core/vfs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut off and not rounded: 1.9 ms gives 1.
long long msSince(Clock::time_point t0) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::string archiveName(const Archive& a) { return pathToUtf8(a.path.filename()); }

// The head sizes checked against the whole content: empty, tiny, one deflate window's worth and
// more than the largest deflate distance.
constexpr std::size_t kHeadSizes[] = {0, 4, 128, 5000, 70000};
// inflate-bench stops collecting once this many packed bytes are in (the entry crossing it still counts).
constexpr std::uint64_t kBenchBudget = 0x19000000;

int stats(const Vfs& vfs, long long scanMs) {
    std::size_t entries = 0;
    for (const Archive& a : vfs.archives) entries += a.entries.size();
    // Counts index records that point at a file on disk, while the loop above counts what the
    // archives' own directories hold.
    std::size_t loose = 0;
    for (const auto& kv : vfs.index)
        if (kv.second.kind == Vfs::Kind::disk) ++loose;
    std::printf("scan %lld ms: %zu archives, %zu archive entries, %zu records (%zu from archives, %zu loose)\n", scanMs,
                vfs.archives.size(), entries, vfs.index.size(), vfs.index.size() - loose, loose);
    for (const Archive& a : vfs.archives) {
        // An archive with a mount path of its own is shown with it; any other shows its folder
        // prefix, which may be empty.
        const std::string mount = a.mountPath ? "abs:" + *a.mountPath : "prefix:" + a.folderPrefix.value_or("");
        std::printf("  %-60s %6zu entries  mount=%s\n", archiveName(a).c_str(), a.entries.size(), mount.c_str());
    }
    return 0;
}

// The index is sorted, so all paths with the prefix lie side by side. With "maps/a", "tex/a",
// "tex/b" and "ui/a", the prefix "tex/" starts at "tex/a" and stops at "ui/a". An empty prefix
// lists everything.
int list(const Vfs& vfs, std::string_view prefix) {
    for (auto it = vfs.index.lower_bound(prefix); it != vfs.index.end(); ++it) {
        // compare cuts the range to the path's length, so a path shorter than the prefix simply
        // differs.
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        std::fwrite(it->first.data(), 1, it->first.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

// Error texts go to stderr, so output sent through a pipe holds nothing but the file's bytes.
int cat(const Vfs& vfs, const char* vpath, const char* outArg) {
    Bytes bytes;
    std::string error;
    if (!vfs.read(vpath, bytes, &error)) {
        std::fprintf(stderr, "%s: %s\n", vpath, error.c_str());
        return 1;
    }
    if (!outArg) {
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
    }
    std::FILE* f = std::fopen(pathFromArg(outArg).c_str(), "wb");
    if (!f) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes what is still buffered, so a full disk may show only here. It is a statement
    // of its own so that the file is closed even after a short write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: write failed\n", outArg);
        return 1;
    }
    return 0;
}

// Compares readHead with the start of a full read of the same entry, for each size in kHeadSizes.
int heads(const Vfs& vfs) {
    std::size_t checked = 0, failures = 0;
    Bytes whole, head;
    for (const Archive& a : vfs.archives) {
        for (const ArchiveEntry& e : a.entries) {
            // Without the full content there is nothing to compare against, so an unreadable entry
            // is left out of both counts; verify is the action that reports it.
            if (!a.read(e, whole)) continue;
            checked += std::size(kHeadSizes);
            for (std::size_t n : kHeadSizes) {
                // A head asked for beyond the end must be the whole content: for an entry of 3000
                // bytes, the sizes 5000 and 70000 both expect 3000.
                const std::size_t expect = std::min(n, whole.size());
                // The size is tested before the bytes, since std::equal walks the length of head
                // and would run past whole if head were longer.
                const bool ok = a.readHead(e, head, n) && head.size() == expect &&
                                std::equal(head.begin(), head.end(), whole.begin());
                if (!ok) {
                    std::printf("FAIL %s:%s head %zu\n", archiveName(a).c_str(), e.name.c_str(), n);
                    ++failures;
                }
            }
        }
    }
    std::printf("checked %zu heads, %zu failures\n", checked, failures);
    return failures ? 1 : 0;
}

// Reads through the archives and not the index, so an entry is tested even where the index takes
// that path from elsewhere.
int verify(const Vfs& vfs) {
    std::size_t ok = 0, failures = 0;
    unsigned long long bytes = 0;
    Bytes out;
    for (const Archive& a : vfs.archives) {
        for (const ArchiveEntry& e : a.entries) {
            std::string error;
            if (a.read(e, out, &error)) {
                ++ok;
                bytes += out.size();
            } else {
                std::printf("FAIL %s:%s: %s\n", archiveName(a).c_str(), e.name.c_str(), error.c_str());
                ++failures;
            }
        }
    }
    std::printf("verified %zu entries (%llu bytes), %zu failures\n", ok, bytes, failures);
    // An archive skipped whole as unreadable (logged by the scan) fails the check too.
    return failures || vfs.unreadableArchives ? 1 : 0;
}

int hashes(const Vfs& vfs) {
    const auto t0 = Clock::now();
    std::size_t failures = 0;
    unsigned long long total = 0;
    Bytes out;
    for (const Archive& a : vfs.archives) {
        for (const ArchiveEntry& e : a.entries) {
            // The buffer is reused, so it is emptied first; otherwise a failed read could report
            // the previous entry's size.
            out.clear();
            unsigned long long hash = 0;
            if (a.read(e, out)) {
                hash = fnv1a64(out);
                total += out.size();
            } else {
                ++failures;
            }
            // Failed entries get a line too, with a hash of 0, so the listing has one line for
            // every archive entry.
            std::printf("%s|%s|%zu|%016llx\n", archiveName(a).c_str(), e.name.c_str(), out.size(), hash);
        }
    }
    // The time differs from run to run, so it goes to stderr and leaves the listing on stdout fit
    // for comparing.
    std::fprintf(stderr, "read %llu bytes in %lld ms, %zu failures\n", total, msSince(t0), failures);
    return failures ? 1 : 0;
}

// Works in two passes: first the packed bytes are collected in memory, then they are inflated
// under the clock, so disk speed stays out of the result.
int inflateBench(const Vfs& vfs) {
    struct Job {
        Bytes packed;
        std::uint32_t size;
    };
    std::vector<Job> jobs;
    std::uint64_t packedTotal = 0;
    for (const Archive& a : vfs.archives) {
        std::FILE* f = std::fopen(a.path.c_str(), "rb");
        if (!f) continue;
        for (const ArchiveEntry& e : a.entries) {
            // Leaves only the inner loop, so the file is still closed below. Later archives are
            // opened and closed again without reading an entry.
            if (packedTotal > kBenchBudget) break;
            if (e.type != kGsDeflated) continue;
            // The directory's size is outside input: never more than the file holds.
            if (std::uint64_t(e.offset) + e.packedSize > a.fileSize) continue;
            // Allocated only after the check against the file size, so a damaged directory cannot
            // ask for more memory than the archive is long.
            Bytes packed(e.packedSize);
            if (std::fseek(f, static_cast<long>(e.offset), SEEK_SET) != 0) continue;
            if (std::fread(packed.data(), 1, packed.size(), f) != packed.size()) continue;
            packedTotal += packed.size();
            jobs.push_back({std::move(packed), e.size});
        }
        std::fclose(f);
    }
    const auto t0 = Clock::now();
    std::size_t failures = 0;
    unsigned long long inflated = 0;
    Bytes out;
    for (const Job& j : jobs) {
        // As the archive reads an entry: a stream that yields another size than the directory's fails,
        // and the buffer is sized from what the stream decodes to, once.
        const bool ok = zlibInflateSized(j.packed, out, j.size);
        if (!ok) ++failures;
        inflated += out.size();
    }
    const double seconds =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()) / 1e9;
    // Megabytes are 2^20 bytes, and the shifts drop the remainder, while the rate is worked out
    // from the exact byte count.
    std::printf("inflated %zu entries, %zu MB packed -> %llu MB in %.0f ms (%.0f MB/s out), %zu failures\n",
                jobs.size(), static_cast<std::size_t>(packedTotal >> 20), inflated >> 20, seconds * 1000.0,
                double(inflated) / 1048576.0 / seconds, failures);
    return failures ? 1 : 0;
}

} // namespace

// Checks the whole command line before the scan, so a mistyped action fails at once. A return of 2
// marks wrong usage, 1 a failure.
int cmdVfs(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string action = argv[3];
    static const char* const kActions[] = {"stats", "list", "cat", "heads", "verify", "hashes", "inflate-bench"};
    // The final return takes whatever name is left as inflate-bench, so this list must match the
    // branches below: a new action needs an entry here and a branch of its own.
    if (std::none_of(std::begin(kActions), std::end(kActions), [&](const char* a) { return action == a; })) return 2;
    if (action == "cat" && argc < 5) return 2;
    if (!gameFolderExists(argv[2])) return 1;

    Vfs vfs;
    vfs.gameRoot = pathFromArg(argv[2]);
    // Has to be set before rescan, as the index is built there.
    vfs.looseGameFiles = true;
    const auto t0 = Clock::now();
    vfs.rescan();
    const long long scanMs = msSince(t0);

    if (action == "stats") return stats(vfs, scanMs);
    if (action == "list") return list(vfs, argc > 4 ? argv[4] : "");
    if (action == "cat") return cat(vfs, argv[4], argc > 5 ? argv[5] : nullptr);
    if (action == "heads") return heads(vfs);
    if (action == "verify") return verify(vfs);
    if (action == "hashes") return hashes(vfs);
    return inflateBench(vfs);
}

} // namespace vesk::tool
