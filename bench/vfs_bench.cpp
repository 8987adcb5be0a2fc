// Mounting a synthetic game of 30 archives x 20,000 entries, and 500,000 lookups by virtual path.
// Peers in the same run: reading the same files' bytes whole (the input floor of a mount), and
// the same lookups in a hash map of the keys.
#include "core/archive.h"
#include "core/log.h"
#include "core/vfs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The totals follow from these: 30 x 20,000 gives 600,000 keys, and each iteration of a lookup
// benchmark runs all 500,000 lookups.
constexpr int kArchives = 30;
constexpr int kEntries = 20000;
constexpr int kLookups = 500000;

// Writes the archives into a fresh temporary folder, then draws the lookup list from the keys it
// wrote. The folder lives as long as the object, so anything that scans root must run before
// destruction.
struct SyntheticGame {
    fs::path root;
    std::vector<std::string> lookups;  // 9 in 10 present, 1 in 10 absent

    SyntheticGame() {
        std::string tmpl = (fs::temp_directory_path() / "vesk-vfs-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer, and
        // root can be taken only after it succeeds.
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        std::vector<std::string> keys;
        for (int a = 0; a < kArchives; ++a) {
            std::vector<std::pair<std::string, vesk::Bytes>> files;
            files.reserve(kEntries);
            const std::string folder = "pack" + std::to_string(a);
            for (int e = 0; e < kEntries; ++e) {
                // Entry 100 of archive 0 becomes models/set3/item100.o3d, since 100 % 97 is 3. Its
                // lookup key puts the archive's name in front: pack0/models/set3/item100.o3d.
                std::string name = "models/set" + std::to_string(e % 97) + "/item" + std::to_string(e) + ".o3d";
                files.emplace_back(name, vesk::Bytes(16, static_cast<std::uint8_t>(e)));
                keys.push_back(folder + "/" + name);
            }
            vesk::Bytes bytes = vesk::buildPackage(files);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before any scan can open it.
            std::ofstream(root / (folder + ".gs"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        // A fixed seed gives the same lookups in every run. Keys are drawn with replacement, so
        // one may occur several times.
        std::mt19937 rng(42);
        lookups.reserve(kLookups);
        for (int i = 0; i < kLookups; ++i) {
            std::string k = keys[rng() % keys.size()];
            // Indices 9, 19, 29 and so on get a suffix that no written key has, which makes 50,000
            // of the 500,000 lookups misses.
            if (i % 10 == 9) k += ".missing";
            lookups.push_back(std::move(k));
        }
    }
    ~SyntheticGame() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        fs::remove_all(root, ec);
    }
};

SyntheticGame& game() {
    // Built on the first call and destroyed at program exit, so the benchmarks share one set of
    // files and one lookup list.
    static SyntheticGame g;
    return g;
}

void BM_MountGame(benchmark::State& state) {
    vesk::logSetLevel(vesk::LogLevel::Warn);
    game();  // built once, outside the timing
    for (auto _ : state) {
        // A new Vfs per iteration makes every scan start from an empty index; its destruction is
        // timed as well.
        vesk::Vfs vfs;
        vfs.gameRoot = game().root;
        vfs.scanAll();
        benchmark::DoNotOptimize(vfs.index.size());
        state.counters["records"] = static_cast<double>(vfs.index.size());
    }
}
BENCHMARK(BM_MountGame)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_MountPeerReadFilesWhole(benchmark::State& state) {
    game();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& e : vesk::sortedFolderEntries(game().root)) {
            std::ifstream f(e.path(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            total += bytes.size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_MountPeerReadFilesWhole)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_Lookups(benchmark::State& state) {
    vesk::logSetLevel(vesk::LogLevel::Warn);
    vesk::Vfs vfs;
    vfs.gameRoot = game().root;
    // Mounting happens before the loop, so only the find calls are timed.
    vfs.scanAll();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& k : game().lookups) found += vfs.find(k) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookups)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_LookupsPeerHashMap(benchmark::State& state) {
    vesk::logSetLevel(vesk::LogLevel::Warn);
    vesk::Vfs vfs;
    vfs.gameRoot = game().root;
    vfs.scanAll();
    // Copies the mounted index, so both lookup benchmarks search the same keys. The copy is made
    // before timing starts.
    std::unordered_map<std::string, vesk::Vfs::FileRecord> hashed(vfs.index.begin(), vfs.index.end());
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& k : game().lookups) found += hashed.find(k) != hashed.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupsPeerHashMap)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
