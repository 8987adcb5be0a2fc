// The divided-road merge of the map import on synthetic cities of 1k to 16k named one-way pairs
// (each pair 8 m apart, 12 points a carriageway, side streets ending on every tenth carriageway),
// one name per pair and, in the grouped run, 8 pairs per name (pairing is quadratic per name
// group). Reports ms per merge and the growth per doubling. BM_NearestAgainstGeos times our
// nearest-point scan against GEOSDistance_r over the same carriageways and points, with the ratio
// geos / ours and the largest difference.
#include "engine/realmap/post_processing.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using vesk::engine::OsmPoint;
using vesk::engine::OsmRoad;

namespace {

// Lays the pairs out on a near-square grid of 120 m by 40 m places. A carriageway is 11 steps of 9
// m, or 99 m long, which leaves 21 m to the next in its row. Names go by i / pairsPerName: with 8
// per name, pairs 0 to 7 are all Street 0.
std::vector<OsmRoad> benchCity(int pairs, int pairsPerName) {
    std::vector<OsmRoad> roads;
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pairs))));
    for (int i = 0; i < pairs; ++i) {
        const double x0 = (i % columns) * 120.0, z0 = (i / columns) * 40.0;
        OsmRoad east, west;
        east.oneway = west.oneway = 1;
        east.lanes = west.lanes = 2;
        east.roadClass = west.roadClass = 2;
        east.name = west.name = "Street " + std::to_string(i / pairsPerName);
        for (int k = 0; k < 12; ++k) {
            east.line.push_back({x0 + k * 9.0, z0 + std::sin(k * 0.3)});
            // The westbound points run backwards over the same x values and the same sine, so at
            // each x the two lines are 8 m apart and point opposite ways.
            west.line.push_back({x0 + (11 - k) * 9.0, z0 + 8 + std::sin((11 - k) * 0.3)});
        }
        roads.push_back(east);
        roads.push_back(west);
        if (i % 10 == 0) {
            OsmRoad side;
            // Ends on a copied vertex of the westbound line, at x0 + 45 and about z0 + 9, so both
            // roads hold the identical point.
            side.line = {{x0 + 40, z0 + 30}, west.line[6]};
            roads.push_back(side);
        }
    }
    return roads;
}

void BM_MergeDividedRoads(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const int perName = static_cast<int>(state.range(1));
    const std::vector<OsmRoad> city = benchCity(pairs, perName);
    double seconds = 0;
    long runs = 0;
    for (auto _ : state) {
        // The merge changes its input, so each iteration starts from a new copy, made before the
        // clock starts. The ms_per_merge counter therefore leaves the copy out, while the
        // benchmark's own time column includes it.
        std::vector<OsmRoad> roads = city;
        const auto t0 = std::chrono::steady_clock::now();
        vesk::engine::osmMergeDividedRoads(roads, {}, 1.0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        benchmark::DoNotOptimize(roads.data());
    }
    const double ms = seconds / static_cast<double>(runs) * 1e3;
    static std::map<int, double> previous;  // ms of the half size, per pairs-per-name
    state.counters["ms_per_merge"] = ms;
    // Pair counts stay below 1000000, so the two numbers cannot collide in a key: 2000 pairs at 8
    // per name look up 8001000 and store 8002000. The sizes must run in rising order, and the
    // smallest, finding no half size, reports no growth.
    const auto key = perName * 1000000 + pairs / 2;
    if (const auto it = previous.find(key); it != previous.end()) state.counters["growth_per_doubling"] = ms / it->second;
    previous[perName * 1000000 + pairs] = ms;
}
BENCHMARK(BM_MergeDividedRoads)
    ->ArgsProduct({{1000, 2000, 4000, 8000, 16000}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_NearestAgainstGeos(benchmark::State& state) {
    const std::vector<OsmRoad> city = benchCity(static_cast<int>(state.range(0)), 1);
    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<GEOSGeometry*> lines, points;
    std::vector<OsmPoint> queries;
    std::vector<const std::vector<OsmPoint>*> ourLines;
    // A query needs the road after r. An eastbound road is followed by its westbound partner, so
    // stopping one short of the end loses none.
    for (std::size_t r = 0; r + 1 < city.size(); ++r) {
        const OsmRoad& road = city[r];
        if (road.line.size() != 12 || road.line.front().x > road.line.back().x) continue;  // eastbound carriageways
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, 12, 2);
        for (unsigned k = 0; k < 12; ++k) GEOSCoordSeq_setXY_r(geos, seq, k, road.line[k].x, road.line[k].z);
        // The line string takes over seq, so the sequence is not destroyed on its own.
        lines.push_back(GEOSGeom_createLineString_r(geos, seq));
        ourLines.push_back(&road.line);
        // The query is a vertex of the paired westbound road, and r % 12 varies which one, so the
        // nearest place lies at different points along the line.
        const OsmPoint q = city[r + 1].line[r % 12];
        queries.push_back(q);
        points.push_back(GEOSGeom_createPointFromXY_r(geos, q.x, q.z));
    }
    double ours = 0, theirs = 0, maxDiff = 0;
    std::vector<double> got(points.size()), want(points.size());
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < queries.size(); ++i)
            got[i] = vesk::engine::osmNearestOnPolyline(*ourLines[i], queries[i]).distance;
        const auto t1 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < points.size(); ++i) GEOSDistance_r(geos, points[i], lines[i], &want[i]);
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    for (std::size_t i = 0; i < got.size(); ++i) maxDiff = std::max(maxDiff, std::abs(got[i] - want[i]));
    state.counters["ratio_geos_over_ours"] = theirs / ours;
    state.counters["max_difference"] = maxDiff;
    for (GEOSGeometry* g : lines) GEOSGeom_destroy_r(geos, g);
    for (GEOSGeometry* g : points) GEOSGeom_destroy_r(geos, g);
    GEOS_finish_r(geos);
}
BENCHMARK(BM_NearestAgainstGeos)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
