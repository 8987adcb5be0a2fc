// The procedural building mesh builder on a city of buildings (types 0-4 and 8, 4 to 64 corners,
// star-shaped outlines of radius 4.2 to 12 with reflex corners) at 1250, 2500 and 5000 buildings:
// built as the render cache builds them, one mesh per map division (BM_BuildCity, with the
// process's peak resident memory), each building alone, and one building edited on the whole city
// (BM_EditOneBuilding: the filing and the rebuild of its division, without the upload); and the
// 5000-building city against mapbox earcut (python3-mapbox-earcut) triangulating the same
// outlines in the same run. The peer times itself in a child process, best of three rounds, so
// its start-up is not counted. The versus entry reports both times and their ratios (ours /
// earcut), for the city and for each building alone: ours builds whole buildings, earcut only
// cuts their footprints. Run BM_BuildCity/5000 alone for its peak memory.
#include "engine/buildings/builder.h"
#include "engine/buildings/mesh.h"
#include "engine/buildings/render_cache.h"

#include "bench/peer_runner.h"
#include "tests/support/outline_shapes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>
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

// A map large enough to hold the city (4096 cells a side of 3 units, centred on the origin) in
// divisions of 16 cells, as a map file gives them.
vesk::engine::GridData cityMap(std::vector<Building> buildings) {
    vesk::engine::GridData map;
    map.width = map.height = 4096;
    map.cellSize = 3;
    map.divisionShift = 4;
    map.procBuildings = std::move(buildings);
    return map;
}

// The whole city filed and built division by division, as the render cache does on a new map;
// the meshes are dropped where the cache would upload them.
double buildAll(const vesk::engine::GridData& map, std::size_t* vertices, std::size_t* divisions) {
    vesk::engine::ProcBuildingRenderCache cache;
    std::size_t count = 0;
    const auto t0 = std::chrono::steady_clock::now();
    vesk::engine::fileProcBuildings(cache, map, nullptr);
    vesk::engine::buildMarkedProcBuildingDivisions(
        cache, map, [&](vesk::engine::ProcBuildingDivision&, vesk::render::MeshData& mesh) {
            count += mesh.positions.size() / 3;
            benchmark::DoNotOptimize(mesh.indices.data());
        });
    const auto t1 = std::chrono::steady_clock::now();
    if (vertices) *vertices = count;
    if (divisions) *divisions = cache.divisions.size();
    return std::chrono::duration<double>(t1 - t0).count();
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuildCity(benchmark::State& state) {
    const vesk::engine::GridData map = cityMap(city(static_cast<int>(state.range(0))));
    std::size_t vertices = 0, divisions = 0;
    for (auto _ : state) state.SetIterationTime(buildAll(map, &vertices, &divisions));
    state.counters["buildings"] = static_cast<double>(map.procBuildings.size());
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["divisions"] = static_cast<double>(divisions);
    state.counters["peak_rss_mb"] = peakResidentMiB();
    state.counters["us_per_building"] =
        benchmark::Counter(static_cast<double>(map.procBuildings.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
}

// One building of the city made taller or lower in turn, then the cache's update: the edited
// building filed again and its division's mesh built (with tangents), as after an edit.
void BM_EditOneBuilding(benchmark::State& state) {
    vesk::engine::GridData map = cityMap(city(static_cast<int>(state.range(0))));
    vesk::engine::ProcBuildingRenderCache cache;
    vesk::engine::fileProcBuildings(cache, map, nullptr);
    const auto drop = [](vesk::engine::ProcBuildingDivision&, vesk::render::MeshData& mesh) {
        benchmark::DoNotOptimize(mesh.indices.data());
    };
    vesk::engine::buildMarkedProcBuildingDivisions(cache, map, drop);
    // The largest building of the city: a 64-corner outline.
    const std::uint32_t edited = 60;
    const std::vector<std::uint32_t> changed{edited};
    bool taller = true;
    for (auto _ : state) {
        map.procBuildings[edited].height += taller ? 3.0f : -3.0f;
        taller = !taller;
        const auto t0 = std::chrono::steady_clock::now();
        vesk::engine::fileProcBuildings(cache, map, &changed);
        vesk::engine::buildMarkedProcBuildingDivisions(cache, map, drop);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["buildings"] = static_cast<double>(map.procBuildings.size());
    state.counters["divisions"] = static_cast<double>(cache.divisions.size());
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
    const vesk::engine::GridData map = cityMap(city(5000));
    const std::vector<Building>& buildings = map.procBuildings;
    const std::string outlines = writeOutlines(buildings);
    auto builder = std::make_unique<vesk::engine::ProcBuildingBuilder>();
    double ours = 0, alone = 0, theirs = 0;
    std::size_t vertices = 0;
    vesk::render::MeshData scratch;
    for (auto _ : state) {
        ours = alone = 1e9;
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, buildAll(map, &vertices, nullptr));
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
BENCHMARK(BM_EditOneBuilding)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersusEarcut)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
