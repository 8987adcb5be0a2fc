// The street graph of a synthetic 1024 x 1024-cell import: a street grid with side streets,
// footpaths, railways over underpasses and rivers, ~10k and ~20k roads (how the time grows when
// the import doubles). One run is the build plus the dropping of unfit legs, as the applier's
// street phase runs them unsliced. GEOS clips the same polylines to the margin and simplifies
// them in the same process as a floor: a library doing only the two plainest steps of the build.
#include "engine/realmap/build/streets/graph.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <vector>

namespace {

constexpr int kStreetBenchSize = 1024;

struct StreetBenchImport {
    std::vector<vesk::engine::OsmRoad> roads;
    std::vector<std::uint8_t> water;
    std::vector<std::int16_t> heights;
};

// Roads with a few bends each; every 20th a railway, every 25th an underpass, every 5th a
// footpath; three meandering rivers 12 to 30 cells wide. The same for every run.
const StreetBenchImport& streetBenchImport(int roads) {
    static std::map<int, StreetBenchImport> made;
    StreetBenchImport& in = made[roads];
    if (!in.roads.empty()) return in;
    const int n = kStreetBenchSize;
    in.water.assign(static_cast<size_t>(n) * n, 0);
    in.heights.assign(static_cast<size_t>(n) * n, 2000);
    for (int river = 0; river < 3; ++river)
        for (int z = 0; z < n; ++z) {
            const int centre = 200 + river * 300 + static_cast<int>(40 * std::sin(z / 60.0 + river));
            const int half = 6 + river * 4;
            for (int x = centre - half; x < centre + half; ++x) {
                in.water[static_cast<size_t>(x) + static_cast<size_t>(n) * z] = 1;
                in.heights[static_cast<size_t>(z) * n + x] = 1500;
            }
        }
    std::uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < roads; ++i) {
        vesk::engine::OsmRoad r;
        using vesk::engine::OsmRoadKind;
        r.kind = i % 20 == 0  ? OsmRoadKind::Rail
                 : i % 5 == 0 ? OsmRoadKind::Pedestrian
                 : i % 7 == 0 ? OsmRoadKind::MainStreet
                              : OsmRoadKind::Street;
        r.tunnel = i % 25 == 3;
        r.oneway = i % 11 == 0;
        const double x = next() * (n + 40) - 20, z = next() * (n + 40) - 20;
        const double angle = next() * 6.283185307179586;
        const double step = 4 + next() * 10;
        double px = x, pz = z;
        for (int p = 0; p < 5; ++p) {
            r.line.push_back({px, pz});
            const double turn = angle + (next() - 0.5) * 0.6;
            px += step * std::cos(turn);
            pz += step * std::sin(turn);
        }
        in.roads.push_back(std::move(r));
    }
    return in;
}

void BM_StreetGraphBuildAndDrop(benchmark::State& state) {
    const StreetBenchImport& in = streetBenchImport(static_cast<int>(state.range(0)));
    size_t legs = 0;
    for (auto _ : state) {
        vesk::engine::OsmStreetGraph graph;
        vesk::engine::osmBuildStreetGraph(graph, in.roads, kStreetBenchSize, kStreetBenchSize, in.water, in.heights, 3.0f);
        vesk::engine::osmDropUnfitLegs(graph);
        legs = graph.legs.size();
        benchmark::DoNotOptimize(graph);
    }
    state.counters["roads"] = static_cast<double>(in.roads.size());
    state.counters["legs"] = static_cast<double>(legs);
}
BENCHMARK(BM_StreetGraphBuildAndDrop)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Clips every road to the margin and simplifies it with GEOS; the number of pieces left.
size_t geosClipAndSimplifyAll(const StreetBenchImport& in) {
    GEOSContextHandle_t ctx = GEOS_init_r();
    size_t pieces = 0;
    for (const vesk::engine::OsmRoad& r : in.roads) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.line.size()), 2);
        for (unsigned i = 0; i < r.line.size(); ++i) GEOSCoordSeq_setXY_r(ctx, seq, i, r.line[i].x, r.line[i].z);
        GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);
        GEOSGeometry* clipped = GEOSClipByRect_r(ctx, line, 8, 8, kStreetBenchSize - 8, kStreetBenchSize - 8);
        if (clipped) {
            GEOSGeometry* simple = GEOSSimplify_r(ctx, clipped, 0.4);
            if (simple) {
                pieces += static_cast<size_t>(GEOSGetNumGeometries_r(ctx, simple));
                GEOSGeom_destroy_r(ctx, simple);
            }
            GEOSGeom_destroy_r(ctx, clipped);
        }
        GEOSGeom_destroy_r(ctx, line);
    }
    GEOS_finish_r(ctx);
    return pieces;
}

void BM_GeosClipAndSimplify(benchmark::State& state) {
    const StreetBenchImport& in = streetBenchImport(static_cast<int>(state.range(0)));
    size_t pieces = 0;
    for (auto _ : state) {
        pieces = geosClipAndSimplifyAll(in);
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_GeosClipAndSimplify)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

// After the table: one more run of each at 20k roads, and how many times the GEOS floor ours takes.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto timeOf = [](auto fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    const StreetBenchImport& in = streetBenchImport(20000);
    const double ours = timeOf([&] {
        vesk::engine::OsmStreetGraph graph;
        vesk::engine::osmBuildStreetGraph(graph, in.roads, kStreetBenchSize, kStreetBenchSize, in.water, in.heights, 3.0f);
        vesk::engine::osmDropUnfitLegs(graph);
    });
    const double floor = timeOf([&] {
        benchmark::DoNotOptimize(geosClipAndSimplifyAll(in));
    });
    std::printf("street graph, 20k roads: build + drop %.1f ms, GEOS clip + simplify %.1f ms, ratio %.1f\n", ours, floor,
                floor > 0 ? ours / floor : 0.0);
    return 0;
}
