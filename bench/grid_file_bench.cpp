// Reading and saving map files: a 2048 x 2048 map with 200,000 items (and a 1024 x 1024 map with
// 50,000 items, to show how the time grows with the size). The peer in the same run is the
// floor of any reader: reading the same file from disk, and a memcpy of its bytes.
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "script/vm.h"
#include "tests/support/grid_file_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// The same file twice: in memory for the parser, the save and the memcpy, and on disk for the read
// peer.
struct Sample {
    Bytes bytes;
    fs::path path;
};

// Side `side`, items spread at random with links, names, extras, and ten unknown sections.
const Sample& sample(int side) {
    // Built once per side and kept until exit. Inserting into a std::map leaves references to
    // other entries valid, so a Sample handed out earlier survives the building of another side.
    static std::map<int, Sample> made;
    auto it = made.find(side);
    if (it != made.end()) return it->second;
    const int items = side == 2048 ? 200000 : 50000;
    // The fixed seed and the engine's standardised sequence give the same draws in every run, so
    // timings of separate runs compare like with like. Adding or reordering a draw changes
    // everything drawn after it.
    std::mt19937 rng(7);
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(side) * side);
    for (auto& c : cells) c = {static_cast<std::int16_t>(400 + rng() % 300), static_cast<std::uint16_t>(rng() & 0x3FFF)};
    std::vector<std::string> templates;
    for (int t = 0; t < 300; ++t) templates.push_back("template_" + std::to_string(t));
    std::vector<test::GridItemRecord> records;
    std::vector<std::string> names;
    std::vector<test::GridExtrasRecord> extras;
    for (int i = 0; i < items; ++i) {
        // The sixth field links every fifth item to an earlier one, counting from 1, with 0 for no
        // link. For i = 5, which is item 6, it gives 1 to 5, so links cannot form a cycle. The
        // test on i also keeps the modulo from dividing by zero.
        records.push_back({static_cast<std::uint16_t>(rng() % 300), static_cast<std::uint8_t>(rng() % 4),
                           static_cast<std::int16_t>(rng() % side), 512, static_cast<std::int16_t>(rng() % side),
                           i % 5 == 0 && i ? static_cast<std::uint32_t>(rng() % i + 1) : 0, 0x00080001});
        // Unnamed items still push an empty string, which keeps names parallel to records.
        names.push_back(i % 10 == 0 ? "Item " + std::to_string(i) : "");
        if (i % 8 == 0) extras.push_back({static_cast<std::uint32_t>(i + 1), 0.25f, 0.5f, -0.5f, 1.5f});
    }
    std::vector<std::string> sections{test::gridTerrain(cells), test::gridItemSection(templates, records, names),
                                      test::gridExtrasSection(extras, true, true)};
    for (int s = 0; s < 10; ++s) sections.push_back(test::gridChunk(0x07040000 + s, std::string(1000, 'x')));
    const std::string file = test::gridFile({.width = side, .height = side, .baseHeight = 600}, sections);
    Sample& out = made[side];
    out.bytes.assign(file.begin(), file.end());
    out.path = fs::temp_directory_path() / ("vesk-grid-bench-" + std::to_string(side) + ".grid");
    // The temporary stream closes at the end of this statement, so its buffer is flushed before a
    // benchmark opens the path.
    std::ofstream(out.path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    return out;
}

void BM_Parse(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh map in each iteration: its allocation and destruction are part of the measured
        // time.
        engine::GridData map;
        if (!engine::parseGridFile(s.bytes, map)) std::abort();
        benchmark::DoNotOptimize(map.items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
// The larger side has four times the cells (2048² against 1024²) and four times the items, so
// linear growth shows as about four times the time.
BENCHMARK(BM_Parse)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// "saveToFile"'s bytes: every section of the loaded file rewritten from the map.
void BM_Save(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const Sample& s = sample(static_cast<int>(state.range(0)));
    Vfs vfs;
    script::VM vm(vfs);
    script::ClassInfo cls("gsGrid");
    // The object keeps a pointer to cls, so cls is declared first and outlives the reference.
    script::Ref<engine::GridObj> grid(new engine::GridObj(&cls));
    grid->data = std::make_shared<engine::GridData>();
    if (!engine::parseGridFile(s.bytes, *grid->data)) std::abort();
    grid->fileBytes = std::make_shared<const Bytes>(s.bytes);
    for (auto _ : state) {
        Bytes out;
        if (!engine::savedGridFile(vm, *grid, out)) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts the loaded file's size, not that of the output, which puts it on the same
    // scale as the other benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_Save)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_PeerReadFile(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Opening the file and allocating the buffer are timed along with the read.
        std::ifstream f(s.path, std::ios::binary);
        Bytes out(s.bytes.size());
        f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_PeerReadFile)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_PeerMemcpy(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes out(s.bytes.size());
        std::memcpy(out.data(), s.bytes.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_PeerMemcpy)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace

// Samples are built on first use, ahead of the timed loop, so a filter may select any benchmark
// alone.
BENCHMARK_MAIN();
