// The procedural building mesh builder on a city of buildings (types 0-4 and 8, 4 to 64 corners,
// star-shaped outlines of radius 4.2 to 12 with reflex corners) appended into one mesh, at 1250, 2500 and 5000
// buildings; and the 5000-building city against mapbox earcut (python3-mapbox-earcut)
// triangulating the same outlines in the same run. The peer times itself in a child process,
// best of three rounds, so its start-up is not counted. The versus entry reports both times and
// their ratios (ours / earcut), for the one merged mesh and for each building alone: ours builds
// whole buildings, earcut only cuts their footprints. Most of the merged time goes into growing
// the one output mesh (about 650 MB at 5000 buildings).
#include "engine/buildings/building_builder.h"
#include "engine/buildings/building_mesh.h"

#include "bench/peer_runner.h"
#include "tests/support/outline_shapes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Building = vesk::engine::GridData::ProcBuilding;

std::vector<Building> city(int count) {
    static constexpr int kTypes[6] = {0, 1, 2, 3, 4, 8};
    std::vector<Building> out;
    for (int i = 0; i < count; ++i) {
        Building b;
        const int corners = 4 + i % 61;
        b.corners = vesk::test::starOutline(corners, static_cast<std::uint32_t>(i + 1));
        const float cx = static_cast<float>((i % 100) * 50), cz = static_cast<float>((i / 100) * 50);
        // Radii 4.2 to 12: houses and blocks of a town rather than the test shapes' 7 to 20.
        for (auto& [x, z] : b.corners) x = x * 0.6f + cx, z = z * 0.6f + cz;
        b.type = static_cast<std::uint8_t>(kTypes[i % 6]);
        b.height = 6.0f + static_cast<float>(i % 25);
        b.kind = static_cast<std::uint8_t>(i % 3 == 0 ? 1 : 0);
        b.frontX = 1;
        out.push_back(std::move(b));
    }
    return out;
}

double buildAll(const std::vector<Building>& buildings, vesk::engine::ProcBuildingBuilder& builder,
                std::size_t* vertices) {
    vesk::render::MeshData mesh;
    const auto t0 = std::chrono::steady_clock::now();
    for (const Building& b : buildings) vesk::engine::buildProcBuildingMesh(b, mesh, builder);
    const auto t1 = std::chrono::steady_clock::now();
    if (vertices) *vertices = mesh.positions.size() / 3;
    benchmark::DoNotOptimize(mesh.indices.data());
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_BuildCity(benchmark::State& state) {
    const std::vector<Building> buildings = city(static_cast<int>(state.range(0)));
    auto builder = std::make_unique<vesk::engine::ProcBuildingBuilder>();
    std::size_t vertices = 0;
    for (auto _ : state) state.SetIterationTime(buildAll(buildings, *builder, &vertices));
    state.counters["buildings"] = static_cast<double>(buildings.size());
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["us_per_building"] =
        benchmark::Counter(static_cast<double>(buildings.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
}

// The same buildings each into a mesh emptied in between (its capacity kept): the builder's own
// cost without the growth of one large output.
double buildEachAlone(const std::vector<Building>& buildings, vesk::engine::ProcBuildingBuilder& builder,
                      vesk::render::MeshData& mesh) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const Building& b : buildings) {
        mesh.positions.clear(), mesh.normals.clear(), mesh.uv0.clear(), mesh.indices.clear(), mesh.parts.clear();
        vesk::engine::buildProcBuildingMesh(b, mesh, builder);
        benchmark::DoNotOptimize(mesh.indices.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BuildEachAlone(benchmark::State& state) {
    const std::vector<Building> buildings = city(static_cast<int>(state.range(0)));
    auto builder = std::make_unique<vesk::engine::ProcBuildingBuilder>();
    vesk::render::MeshData mesh;
    for (auto _ : state) state.SetIterationTime(buildEachAlone(buildings, *builder, mesh));
    state.counters["us_per_building"] =
        benchmark::Counter(static_cast<double>(buildings.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
}

// The outlines as one file of floats: count, then per outline its corner count and corners.
std::string writeOutlines(const std::vector<Building>& buildings) {
    char path[] = "/tmp/vesk_bench_outlines_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    std::vector<float> data{static_cast<float>(buildings.size())};
    for (const Building& b : buildings) {
        data.push_back(static_cast<float>(b.corners.size()));
        for (const auto& [x, z] : b.corners) data.insert(data.end(), {x, z});
    }
    std::fwrite(data.data(), sizeof(float), data.size(), f);
    std::fclose(f);
    return path;
}

std::string earcutSource(const std::string& outlines) {
    return "import sys, time\n"
           "import numpy as np\n"
           "import mapbox_earcut as earcut\n"
           "d = np.fromfile('" + outlines + "', dtype=np.float32)\n"
           "n = int(d[0]); at = 1; polys = []\n"
           "for _ in range(n):\n"
           "  k = int(d[at]); at += 1\n"
           "  v = d[at:at + 2 * k].astype(np.float64).reshape(-1, 2); at += 2 * k\n"
           "  polys.append((v, np.array([k], dtype=np.uint32)))\n"
           "best = 1e9\n"
           "for _ in range(3):\n"
           "  t0 = time.perf_counter()\n"
           "  for v, r in polys:\n"
           "    earcut.triangulate_float64(v, r)\n"
           "  best = min(best, time.perf_counter() - t0)\n"
           "sys.stdout.write('%.9f' % best)\n";
}

void BM_VersusEarcut(benchmark::State& state) {
    const std::vector<Building> buildings = city(5000);
    const std::string outlines = writeOutlines(buildings);
    auto builder = std::make_unique<vesk::engine::ProcBuildingBuilder>();
    double ours = 0, alone = 0, theirs = 0;
    std::size_t vertices = 0;
    vesk::render::MeshData scratch;
    for (auto _ : state) {
        ours = alone = 1e9;
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, buildAll(buildings, *builder, &vertices));
            alone = std::min(alone, buildEachAlone(buildings, *builder, scratch));
        }
        theirs = outlines.empty() ? -1 : vesk::bench::runPeer("/usr/bin/python3", earcutSource(outlines));
        if (theirs <= 0) {
            state.SkipWithError("python3 with mapbox_earcut could not be run");
            break;
        }
        state.SetIterationTime(ours);
    }
    if (!outlines.empty()) std::remove(outlines.c_str());
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["earcut_ms"] = theirs * 1e3;
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["alone_ms"] = alone * 1e3;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ratio_alone"] = theirs > 0 ? alone / theirs : 0;
}

BENCHMARK(BM_BuildCity)->Arg(1250)->Arg(2500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_BuildEachAlone)->Arg(1250)->Arg(2500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_VersusEarcut)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
