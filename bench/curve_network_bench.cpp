// The curve network on a 512 x 512 map of cell size 3: finding the junctions, the free ends of
// every curve and the ground cover of the whole map, for networks of 1000, 2000 and 4000 curves
// (a lattice of jittered, bent roads whose ends meet in junctions of two to four arms).
//
// Worst cases: BM_FindJunctionsOneColumn chains curves along one line of constant x, so that the
// x-sorted window of the grouping holds every end (quadratic); curveFreeEnds compares each end
// with every other curve, so BM_AllFreeEnds is quadratic in the count by design and shows it.
//
// Peer: the cover pass spends its time in the signed distance from points to a curve's sampled
// polyline. BM_NearestAgainstGeos measures it from the same points to the same 257-point
// polylines three ways in the same run: the full scan (curveNearest), the run index the cover
// pass uses (CurveNearestIndex, built per curve inside the timing) and GEOS (GEOSDistance_r on
// prebuilt points and line strings); it reports the times per query, the ratios geos / ours and
// the largest difference between our distances and GEOS's.
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/curves/terrain.h"
#include "engine/map/grid.h"
#include "bench/curve_lattice.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

using namespace vesk;
using engine::GridData;
using Curve = GridData::CurveRoad;

namespace {

using bench::between;
using bench::emptyMap;
using bench::kMapCells;

// `count` straight small roads chained along x = 0: every end lies in one x window.
GridData oneColumn(int count) {
    GridData map = emptyMap();
    const float step = 1500.0f / static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
        const float z = -750.0f + static_cast<float>(i) * step;
        map.curves.push_back(between(0.0f, z, 0.0f, z + step, 0.0f, 0));
    }
    return map;
}

const GridData& cached(int count, bool column) {
    static std::map<std::pair<int, bool>, GridData> maps;
    auto it = maps.find({count, column});
    if (it == maps.end()) it = maps.emplace(std::pair{count, column}, column ? oneColumn(count) : bench::curveLattice(count)).first;
    return it->second;
}

void BM_FindJunctions(benchmark::State& state) {
    const GridData& map = cached(static_cast<int>(state.range(0)), false);
    std::size_t found = 0;
    for (auto _ : state) found = engine::findCurveJunctions(map).size();
    state.counters["junctions"] = static_cast<double>(found);
}
BENCHMARK(BM_FindJunctions)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_FindJunctionsOneColumn(benchmark::State& state) {
    const GridData& map = cached(static_cast<int>(state.range(0)), true);
    for (auto _ : state) benchmark::DoNotOptimize(engine::findCurveJunctions(map).size());
}
BENCHMARK(BM_FindJunctionsOneColumn)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_AllFreeEnds(benchmark::State& state) {
    const GridData& map = cached(static_cast<int>(state.range(0)), false);
    int free = 0;
    for (auto _ : state) {
        free = 0;
        for (const Curve& c : map.curves) free += std::popcount(static_cast<unsigned>(engine::curveFreeEnds(map, c)));
    }
    state.counters["free_ends"] = free;
}
BENCHMARK(BM_AllFreeEnds)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_WholeMapCover(benchmark::State& state) {
    GridData map = cached(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        std::fill(map.cellFlags.begin(), map.cellFlags.end(), std::uint16_t{0});
        engine::applyCurveCover(map, 0, 0, kMapCells - 1, kMapCells - 1);
    }
    state.counters["covered"] = static_cast<double>(std::count(map.curveCover.begin(), map.curveCover.end(), 1));
}
BENCHMARK(BM_WholeMapCover)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Distances from 16 points in each curve's box to its own polyline, ours and GEOS's.
void BM_NearestAgainstGeos(benchmark::State& state) {
    const GridData& map = cached(static_cast<int>(state.range(0)), false);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::vector<engine::CurveSample>> lines;
    std::vector<std::vector<std::pair<float, float>>> points;
    for (const Curve& c : map.curves) {
        lines.push_back(engine::curveSamples(c));
        float minX = 1e30f, minZ = 1e30f, maxX = -1e30f, maxZ = -1e30f;
        for (const engine::CurveSample& s : lines.back()) {
            minX = std::min(minX, s.position.x);
            maxX = std::max(maxX, s.position.x);
            minZ = std::min(minZ, s.position.z);
            maxZ = std::max(maxZ, s.position.z);
        }
        points.emplace_back();
        for (int k = 0; k < 16; ++k)
            points.back().push_back({minX - 9 + (maxX - minX + 18) * unit(rng), minZ - 9 + (maxZ - minZ + 18) * unit(rng)});
    }

    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<GEOSGeometry*> geosLines, geosPoints;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(lines[i].size()), 2);
        for (std::size_t k = 0; k < lines[i].size(); ++k)
            GEOSCoordSeq_setXY_r(geos, seq, static_cast<unsigned>(k), lines[i][k].position.x, lines[i][k].position.z);
        geosLines.push_back(GEOSGeom_createLineString_r(geos, seq));
        for (const auto& [x, z] : points[i]) geosPoints.push_back(GEOSGeom_createPointFromXY_r(geos, x, z));
    }

    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, indexSeconds = 0, geosSeconds = 0, maxDiff = 0, queries = 0;
    std::vector<float> ours(geosPoints.size()), indexed(geosPoints.size());
    std::vector<double> theirs(geosPoints.size());
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::size_t q = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (const auto& [x, z] : points[i]) {
                float distance = 0, arc = 0;
                engine::curveNearest(lines[i], x, z, distance, arc);
                ours[q++] = distance;
            }
        const auto t1 = Clock::now();
        q = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const engine::CurveNearestIndex index(lines[i]);
            for (const auto& [x, z] : points[i]) {
                float distance = 0, arc = 0;
                index.nearest(x, z, distance, arc);
                indexed[q++] = distance;
            }
        }
        const auto t1b = Clock::now();
        q = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (std::size_t k = 0; k < points[i].size(); ++k, ++q) GEOSDistance_r(geos, geosPoints[q], geosLines[i], &theirs[q]);
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        indexSeconds += std::chrono::duration<double>(t1b - t1).count();
        geosSeconds += std::chrono::duration<double>(t2 - t1b).count();
        queries += static_cast<double>(q);
    }
    bool same = true;
    for (std::size_t q = 0; q < ours.size(); ++q) {
        maxDiff = std::max(maxDiff, std::fabs(std::fabs(ours[q]) - theirs[q]));
        same = same && ours[q] == indexed[q];
    }
    if (!same) state.SkipWithError("the index and the full scan disagree");
    state.counters["ours_us_per_query"] = oursSeconds / queries * 1e6;
    state.counters["geos_us_per_query"] = geosSeconds / queries * 1e6;
    state.counters["index_us_per_query"] = indexSeconds / queries * 1e6;
    state.counters["ratio_geos_over_ours"] = geosSeconds / oursSeconds;
    state.counters["ratio_geos_over_index"] = geosSeconds / indexSeconds;
    state.counters["max_diff"] = maxDiff;
    for (GEOSGeometry* g : geosLines) GEOSGeom_destroy_r(geos, g);
    for (GEOSGeometry* g : geosPoints) GEOSGeom_destroy_r(geos, g);
    GEOS_finish_r(geos);
}
BENCHMARK(BM_NearestAgainstGeos)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
