// The level crossings and the street blend of the map import on a 1024 x 1024-cell grid (3072
// world units a side): 10 double tracks and 20 small streets in legs of 64 units, as the
// street graph makes them, crossing square 200 times. BM_PlaceLevelCrossings settles all 200
// (each pass samples again only the curves the previous one changed); BM_BlendTowardStreets
// shapes the terrain toward the same streets. BM_CrossingsAgainstGeos finds the crossing points of
// one pass and, in the same run, GEOS finds them with an STRtree of the street polylines and
// GEOSIntersection_r of the candidate pairs; the ratio geos / ours (also without the sampling,
// which GEOS is given ready) and the counts are reported.
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/realmap/build/level_crossings.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using vesk::engine::GridData;
using vesk::engine::OsmCurveList;

// A straight leg from (x0, z0) to (x1, z1), a slight bend in its handles.
GridData::CurveRoad benchLeg(float x0, float z0, float x1, float z1, int kind) {
    GridData::CurveRoad c;
    const float dx = x1 - x0, dz = z1 - z0, len = std::sqrt(dx * dx + dz * dz);
    c.startPoint = {x0, 0.0f, z0};
    c.endPoint = {x1, 0.0f, z1};
    c.startDir = c.endDir = {dx / len, dz / len};
    c.startHandle = c.endHandle = len / 3.0f;
    c.kind = kind;
    return c;
}

// Tracks along z at x = -1440 + 320 i and streets along x at z = -1440 + 128 j, each cut into
// legs of 64 units whose middles are the crossings.
OsmCurveList benchNetwork() {
    OsmCurveList curves;
    const float leg = 64.0f;
    for (int i = 0; i < 10; ++i) {
        const float x = -1440.0f + 320.0f * static_cast<float>(i);
        for (float z = -1536.0f; z < 1536.0f; z += leg) curves.push_back(benchLeg(x, z, x, z + leg, vesk::engine::kCurveDoubleTrack));
    }
    for (int j = 0; j < 20; ++j) {
        const float z = -1440.0f + 128.0f * static_cast<float>(j);
        for (float x = -1472.0f; x < 1536.0f; x += leg) curves.push_back(benchLeg(x, z, x + leg, z, vesk::engine::kCurveSmallRoad));
    }
    return curves;
}

void BM_PlaceLevelCrossings(benchmark::State& state) {
    const OsmCurveList network = benchNetwork();
    double seconds = 0;
    long runs = 0;
    std::size_t barriers = 0;
    for (auto _ : state) {
        OsmCurveList curves = network;
        std::vector<vesk::engine::OsmLevelCrossing> crossings;
        const auto t0 = std::chrono::steady_clock::now();
        vesk::engine::osmPlaceLevelCrossings(crossings, curves);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        barriers = crossings.size();
    }
    state.counters["ms_per_call"] = seconds / static_cast<double>(runs) * 1e3;
    state.counters["barriers"] = static_cast<double>(barriers);
}
BENCHMARK(BM_PlaceLevelCrossings)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BlendTowardStreets(benchmark::State& state) {
    const OsmCurveList network = benchNetwork();
    GridData base;
    base.width = base.height = 1024;
    base.cellSize = 3.0f;
    base.heights.assign(base.cells(), 0);
    base.cellFlags.assign(base.cells(), 0);
    for (int r = 0; r < 1024; ++r)
        for (int c = 0; c < 1024; ++c) base.heights[static_cast<std::size_t>(r) * 1024 + c] = static_cast<std::int16_t>((c + r) % 512);
    double seconds = 0;
    long runs = 0;
    for (auto _ : state) {
        GridData map = base;
        const auto t0 = std::chrono::steady_clock::now();
        vesk::engine::osmBlendTerrainTowardStreets(map, network);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(map.heights.data());
    }
    state.counters["ms_per_blend"] = seconds / static_cast<double>(runs) * 1e3;
    state.counters["curves"] = static_cast<double>(network.size());
}
BENCHMARK(BM_BlendTowardStreets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CrossingsAgainstGeos(benchmark::State& state) {
    const OsmCurveList network = benchNetwork();
    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<GEOSGeometry*> rails, streets;
    auto line = [&](const GridData::CurveRoad& c) {
        const std::vector<vesk::engine::CurveSample> s = vesk::engine::sampleCurve(c, 1.0f);
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(s.size()), 2);
        for (unsigned k = 0; k < s.size(); ++k) GEOSCoordSeq_setXY_r(geos, seq, k, s[k].position.x, s[k].position.z);
        return GEOSGeom_createLineString_r(geos, seq);
    };
    for (const GridData::CurveRoad& c : network)
        (c.kind == vesk::engine::kCurveDoubleTrack ? rails : streets).push_back(line(c));
    double ours = 0, theirs = 0, sampling = 0;
    std::size_t ourCount = 0, geosCount = 0;
    for (auto _ : state) {
        // The 1-unit samples alone, which our pass makes and GEOS is given ready.
        const auto s0 = std::chrono::steady_clock::now();
        for (const GridData::CurveRoad& c : network) benchmark::DoNotOptimize(vesk::engine::sampleCurve(c, 1.0f).data());
        sampling += std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        const auto t0 = std::chrono::steady_clock::now();
        ourCount = vesk::engine::osmCurveCrossings(network).size();
        const auto t1 = std::chrono::steady_clock::now();
        GEOSSTRtree* tree = GEOSSTRtree_create_r(geos, 10);
        for (GEOSGeometry* s : streets) GEOSSTRtree_insert_r(geos, tree, s, s);
        struct Query {
            GEOSContextHandle_t geos;
            const GEOSGeometry* rail;
            std::size_t points = 0;
        } query{geos, nullptr};
        for (GEOSGeometry* r : rails) {
            query.rail = r;
            GEOSSTRtree_query_r(
                geos, tree, r,
                [](void* item, void* data) {
                    auto* q = static_cast<Query*>(data);
                    GEOSGeometry* cut = GEOSIntersection_r(q->geos, q->rail, static_cast<GEOSGeometry*>(item));
                    if (cut) {
                        if (GEOSisEmpty_r(q->geos, cut) == 0) q->points += static_cast<std::size_t>(GEOSGetNumGeometries_r(q->geos, cut));
                        GEOSGeom_destroy_r(q->geos, cut);
                    }
                },
                &query);
        }
        GEOSSTRtree_destroy_r(geos, tree);
        const auto t2 = std::chrono::steady_clock::now();
        geosCount = query.points;
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ours_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["geos_ms"] = theirs / static_cast<double>(state.iterations()) * 1e3;
    state.counters["sampling_ms"] = sampling / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio_geos_over_ours"] = theirs / ours;
    state.counters["ratio_geos_over_ours_without_sampling"] = theirs / std::max(ours - sampling, 1e-9);
    state.counters["crossings_ours"] = static_cast<double>(ourCount);
    state.counters["crossings_geos"] = static_cast<double>(geosCount);
    for (GEOSGeometry* g : rails) GEOSGeom_destroy_r(geos, g);
    for (GEOSGeometry* g : streets) GEOSGeom_destroy_r(geos, g);
    GEOS_finish_r(geos);
}
BENCHMARK(BM_CrossingsAgainstGeos)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
