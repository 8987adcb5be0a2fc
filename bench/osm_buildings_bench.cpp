// The import's building geometry on a 2000 x 2000 map of cell size 3.
//
// BM_PassageCandidates: passage search for 20 000 rectangular footprints (10 to 30 cells a
// side) against 2 500, 5 000 and 10 000 curves (straight and bent streets, footpaths and tram
// tracks of 30 to 120 world units): the search is linear in the curves per footprint, so the time
// should double with them. The curves' samples are made on the first call and kept while the
// curves stay unchanged; BM_PassageCandidatesCold changes one curve before every footprint, the
// worst case, which samples that curve again each time.
//
// BM_HullAndRectangle: convex hull plus minimum-area rectangle of 20 000 building outlines of
// 8, 32 and 128 corners (star-shaped, the worst for the quadratic rectangle search), beside GEOS's
// GEOSConvexHull_r plus GEOSMinimumRotatedRectangle_r on the same points in the same run
// (geometries made before the timing). Reports ms for each and the ratio geos / ours.
#include "engine/map/grid.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/proc_buildings.h"
#include "tests/support/outline_shapes.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace vesk;

namespace {

constexpr int kBuildingBenchSide = 2000;
constexpr float kBuildingBenchCell = 3.0f;

engine::GridData buildingBenchMap(int curves, unsigned seed) {
    engine::GridData map;
    map.width = map.height = kBuildingBenchSide;
    map.cellSize = kBuildingBenchCell;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float half = kBuildingBenchSide * kBuildingBenchCell / 2 - 400;
    const int kinds[] = {0, 0, 1, 3, 9};
    for (int i = 0; i < curves; ++i) {
        engine::GridData::CurveRoad c;
        const float x = (unit(rng) * 2 - 1) * half, z = (unit(rng) * 2 - 1) * half;
        const float a = unit(rng) * 6.2831853f, bend = (unit(rng) - 0.5f) * 1.5f;
        const float length = 30 + unit(rng) * 90;
        c.startPoint = {x, 0, z};
        c.endPoint = {x + length * std::cos(a + bend), 0, z + length * std::sin(a + bend)};
        c.startDir = {std::cos(a), std::sin(a)};
        c.endDir = {std::cos(a + 2 * bend), std::sin(a + 2 * bend)};
        c.startHandle = c.endHandle = length / 3;
        c.kind = kinds[i % 5];
        map.curves.push_back(c);
    }
    return map;
}

std::vector<std::vector<engine::OsmPoint>> buildingBenchFootprints(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<engine::OsmPoint>> out;
    for (int i = 0; i < count; ++i) {
        const double x = 2 + unit(rng) * (kBuildingBenchSide - 40), z = 2 + unit(rng) * (kBuildingBenchSide - 40);
        const double w = 10 + unit(rng) * 20, l = 10 + unit(rng) * 20;
        out.push_back({{x, z}, {x + w, z}, {x + w, z + l}, {x, z + l}});
    }
    return out;
}

void BM_PassageCandidates(benchmark::State& state) {
    const engine::GridData map = buildingBenchMap(static_cast<int>(state.range(0)), 5);
    const auto footprints = buildingBenchFootprints(20000, 7);
    std::vector<engine::OsmPassageCandidate> out;
    engine::osmPassageCandidates(out, map, footprints[0]);  // samples made here
    std::size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& f : footprints) {
            engine::osmPassageCandidates(out, map, f);
            found += out.size();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.counters["us_per_footprint"] = seconds * 1e6 / static_cast<double>(footprints.size());
}
BENCHMARK(BM_PassageCandidates)->Arg(2500)->Arg(5000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PassageCandidatesCold(benchmark::State& state) {
    engine::GridData map = buildingBenchMap(5000, 5);
    const auto footprints = buildingBenchFootprints(2000, 7);
    std::vector<engine::OsmPassageCandidate> out;
    for (auto _ : state) {
        std::size_t i = 0;
        for (const auto& f : footprints) {
            map.curves[i++ % map.curves.size()].startHandle += 0.5f;
            engine::osmPassageCandidates(out, map, f);
        }
    }
}
BENCHMARK(BM_PassageCandidatesCold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HullAndRectangle(benchmark::State& state) {
    const int corners = static_cast<int>(state.range(0));
    std::vector<std::vector<engine::OsmPoint>> outlines;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        std::vector<engine::OsmPoint> o;
        for (const auto& [x, z] : test::radialOutline(corners, i + 1, 8, 20)) o.push_back({x + 100.0, z + 100.0});
        outlines.push_back(std::move(o));
    }
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> geoms;
    for (const auto& o : outlines) {
        std::vector<GEOSGeometry*> pts;
        for (const auto& p : o) pts.push_back(GEOSGeom_createPointFromXY_r(ctx, p.x, p.z));
        geoms.push_back(GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOINT, pts.data(), static_cast<unsigned>(pts.size())));
    }
    double oursMs = 0, geosMs = 0, oursArea = 0, geosArea = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        oursArea = 0;
        for (const auto& o : outlines) {
            std::vector<engine::OsmPoint> copy = o;
            double angle, along, across, cx, cz;
            if (engine::osmMinAreaRect(copy, angle, along, across, cx, cz)) oursArea += along * across;
        }
        auto t1 = std::chrono::steady_clock::now();
        geosArea = 0;
        for (GEOSGeometry* g : geoms) {
            GEOSGeometry* hull = GEOSConvexHull_r(ctx, g);
            GEOSGeometry* rect = GEOSMinimumRotatedRectangle_r(ctx, hull);
            double a = 0;
            GEOSArea_r(ctx, rect, &a);
            geosArea += a;
            GEOSGeom_destroy_r(ctx, rect);
            GEOSGeom_destroy_r(ctx, hull);
        }
        auto t2 = std::chrono::steady_clock::now();
        oursMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        geosMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    for (GEOSGeometry* g : geoms) GEOSGeom_destroy_r(ctx, g);
    GEOS_finish_r(ctx);
    state.counters["ours_ms"] = oursMs;
    state.counters["geos_ms"] = geosMs;
    state.counters["geos_over_ours"] = geosMs / oursMs;
    state.counters["area_ratio"] = oursArea / geosArea;  // ours is never larger
}
BENCHMARK(BM_HullAndRectangle)->Arg(8)->Arg(32)->Arg(128)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
