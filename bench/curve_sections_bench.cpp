// Reading and writing the curve and procedural-building sections of a map: 10,000, 20,000 and
// 40,000 records each (the time should double with the count), the curve reader also in its worst
// case, where the stop anchors make it sample every curve. Curves carry two stops and a
// name, buildings six to twelve corners and every fourth a passage. The peers in the same run
// are the floor of any reader: reading the same section bytes from disk, and a memcpy of them.
#include "core/log.h"
#include "engine/buildings/record.h"
#include "engine/curves/sections.h"
#include "engine/map/grid.h"
#include "tests/support/grid_file_builder.h"

#include <benchmark/benchmark.h>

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

// One prepared input, shared by the timed functions: the readers parse bytes, the writers
// serialise map, and the two peers use path and bytes. The payload starts at offset 8, after the
// tag and length, which is why the parse calls pass 8 as their start.
struct Sample {
    Bytes bytes;  // the whole chunk (tag, length, payload)
    fs::path path;
    engine::GridData map;  // the map read from it, for the writer
};

// The values are spelled out because they also serve as benchmark arguments, as half of the cache
// key and as a part of the temporary file's name.
enum Kind { kCurves = 0, kBuildings = 1 };

// Steps of 0.01 from -1000 to 999.99: a remainder of 0 gives -1000, 150000 gives 500. The cast to
// int comes before the subtraction, which would otherwise wrap around in unsigned arithmetic.
float coord(std::mt19937& rng) { return static_cast<float>(static_cast<int>(rng() % 200000) - 100000) * 0.01f; }

// The fixed seed makes the same records on every run, so times of different runs compare. Adding
// or reordering a draw changes all the values after it.
std::string curveChunk(int count) {
    std::mt19937 rng(11);
    std::vector<test::GridCurveRecord> records;
    for (int i = 0; i < count; ++i) {
        test::GridCurveRecord r;
        r.startPoint[0] = coord(rng);
        r.startPoint[2] = coord(rng);
        r.endPoint[0] = coord(rng);
        r.endPoint[1] = static_cast<float>(rng() % 20);
        r.endPoint[2] = coord(rng);
        // Both handles of a curve get the same length, 0 to 39, so zero-length handles occur too.
        r.startHandle = r.endHandle = static_cast<float>(rng() % 40);
        r.flags = static_cast<float>(rng() % 256);
        r.kindWord = rng() % 10;
        r.stops = {{.position = 5, .side = 1, .type = 1}, {.position = 12, .side = 0xFF, .design = 2}};
        r.name = "Street " + std::to_string(i);
        records.push_back(std::move(r));
    }
    return test::gridCurveSection(records);
}

std::string buildingChunk(int count) {
    std::mt19937 rng(13);
    std::vector<test::GridBuildingRecord> records;
    for (int i = 0; i < count; ++i) {
        test::GridBuildingRecord r;
        r.kind = static_cast<std::uint8_t>(rng() % 4);
        r.type = static_cast<std::uint8_t>(rng() % 8);
        r.base = static_cast<float>(rng() % 30);
        r.height = 6.0f + static_cast<float>(rng() % 30);
        const float x = coord(rng), z = coord(rng);
        // Six to twelve corners: the remainder is 0 to 6.
        const int corners = 6 + static_cast<int>(rng() % 7);
        // Corners fill rows of three, 4 apart: k = 7 is column 1, row 2, so (x + 4, z + 8). The
        // integer division must happen before the cast, or the rows would become fractions.
        for (int k = 0; k < corners; ++k) r.corners.push_back({x + static_cast<float>(k % 3) * 4, z + static_cast<float>(k / 3) * 4});
        if (i % 4 == 0) r.passages.push_back({x, z, x + 8, z, 1.5f, r.base, r.base + 3.0f});
        records.push_back(std::move(r));
    }
    return test::gridBuildingSection(records);
}

// Makes each input once and keeps it, since the library may call a benchmark function several
// times while it settles the iteration count. The callers fetch it before their timed loop, so
// this work is not measured.
const Sample& sample(Kind kind, int count) {
    static std::map<std::pair<int, int>, Sample> made;
    const auto key = std::make_pair(static_cast<int>(kind), count);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    const std::string chunk = kind == kCurves ? curveChunk(count) : buildingChunk(count);
    // A reference into a std::map stays valid when other entries are added, so the entry can be
    // filled in place and returned.
    Sample& s = made[key];
    s.bytes.assign(chunk.begin(), chunk.end());
    s.path = fs::temp_directory_path() /
             ("vesk-curve-bench-" + std::to_string(kind) + "-" + std::to_string(count) + ".bin");
    // The temporary stream closes at the end of this statement, so the data has left its buffer
    // before a peer opens the file.
    std::ofstream(s.path, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (kind == kCurves) engine::parseCurveSection(s.bytes, 8, s.bytes.size(), s.map);
    else engine::parseProcBuildingSection(s.bytes, 8, s.bytes.size(), s.map);
    const std::size_t read = kind == kCurves ? s.map.curves.size() : s.map.procBuildings.size();
    // If the reader kept fewer or more records than were generated, the times would belong to
    // another count, so the run stops here.
    if (read != static_cast<std::size_t>(count)) std::abort();
    return s;
}

// Call it after the timed loop, when iterations() is the number of passes made. Writers also
// report the size of the prepared chunk, not of their own output.
void setBytes(benchmark::State& state, const Sample& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}

void BM_ParseCurves(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const Sample& s = sample(kCurves, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh map for every pass, so nothing carries over from the last one; creating and
        // destroying it is part of the time.
        engine::GridData map;
        engine::parseCurveSection(s.bytes, 8, s.bytes.size(), map);
        benchmark::DoNotOptimize(map.curves.data());
    }
    setBytes(state, s);
}

// The worst case of the reader: the map already holds a stop item, so the stop anchors are
// looked for and every curve with stops is sampled (257 points).
void BM_ParseCurvesWithStopItems(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const Sample& s = sample(kCurves, static_cast<int>(state.range(0)));
    engine::GridData items;
    // Only the dimensions are set and no per-cell data is filled in, so the copy made inside the
    // timed loop stays small despite the 4096 x 4096 size.
    items.width = items.height = 4096;
    items.templateNames = {"stop_bus01_small"};
    items.items.push_back({});
    for (auto _ : state) {
        engine::GridData map = items;
        engine::parseCurveSection(s.bytes, 8, s.bytes.size(), map);
        benchmark::DoNotOptimize(map.curves.data());
    }
    setBytes(state, s);
}

void BM_WriteCurves(benchmark::State& state) {
    const Sample& s = sample(kCurves, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The buffer starts empty in each pass, so its growth is timed along with the writing.
        Bytes out;
        engine::writeCurveSection(s.map, out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, s);
}

void BM_ParseBuildings(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const Sample& s = sample(kBuildings, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        engine::GridData map;
        engine::parseProcBuildingSection(s.bytes, 8, s.bytes.size(), map);
        benchmark::DoNotOptimize(map.procBuildings.data());
    }
    setBytes(state, s);
}

void BM_WriteBuildings(benchmark::State& state) {
    const Sample& s = sample(kBuildings, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes out;
        engine::writeProcBuildingSection(s.map, out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, s);
}

// Peers: arg 0 the kind, arg 1 the count.
void BM_PeerReadFile(benchmark::State& state) {
    const Sample& s = sample(static_cast<Kind>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // Opening the file and allocating the buffer are timed with the read.
        std::ifstream f(s.path, std::ios::binary);
        Bytes out(s.bytes.size());
        f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, s);
}

void BM_PeerMemcpy(benchmark::State& state) {
    const Sample& s = sample(static_cast<Kind>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        Bytes out(s.bytes.size());
        std::memcpy(out.data(), s.bytes.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, s);
}

void counts(benchmark::internal::Benchmark* b) {
    for (const int n : {10000, 20000, 40000}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}
// Registers six pairs, from (0, 10000) to (1, 40000). The kind must come first, as the peers read
// it from range(0) and the count from range(1).
void peerCounts(benchmark::internal::Benchmark* b) {
    for (const int kind : {kCurves, kBuildings})
        for (const int n : {10000, 20000, 40000}) b->Args({kind, n});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ParseCurves)->Apply(counts);
BENCHMARK(BM_ParseCurvesWithStopItems)->Apply(counts);
BENCHMARK(BM_WriteCurves)->Apply(counts);
BENCHMARK(BM_ParseBuildings)->Apply(counts);
BENCHMARK(BM_WriteBuildings)->Apply(counts);
BENCHMARK(BM_PeerReadFile)->Apply(peerCounts);
BENCHMARK(BM_PeerMemcpy)->Apply(peerCounts);

} // namespace

BENCHMARK_MAIN();
