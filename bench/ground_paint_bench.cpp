// Ground paint on a 1000 x 1000 map: paintArea of 1000 polygons of 50 edges, one call per
// polygon as the map import makes them, against GEOS intersecting the same polygons with the
// same cells (GEOSIntersection_r and GEOSArea_r per cell of each polygon's cell range, polygons
// and cell squares built before the timing).
//
// Polygons: star-shaped, 50 corners at jittered radii around random centres. BM_PaintArea grows
// the polygon radius (4, 8, 16 cells), which doubles the boundary and quadruples the inside
// cells; BM_PaintAreaOneCall paints all polygons in one call (the even-odd rule over every edge
// together), the import's worst case, whose row buckets hold the edges of many polygons.
// BM_AreaAgainstGeos reports the time per cell and the ratio geos / ours, and the largest
// difference between the covered fraction of a cell (its 144 samples) and GEOS's area.
#include "engine/map/grid.h"
#include "engine/tools/laying/ground_paint.h"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace vesk;

namespace {

constexpr int kPaintBenchSide = 1000;

engine::GridData paintBenchMap() {
    engine::GridData map;
    map.width = map.height = kPaintBenchSide;
    map.heights.assign(map.cells(), 0);
    map.cellFlags.assign(map.cells(), 0);
    return map;
}

engine::PaintPolygons starPolygons(int count, double radius, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    engine::PaintPolygons out;
    for (int i = 0; i < count; ++i) {
        const double cx = radius + 2 + unit(rng) * (kPaintBenchSide - 2 * radius - 4);
        const double cz = radius + 2 + unit(rng) * (kPaintBenchSide - 2 * radius - 4);
        std::vector<std::pair<double, double>> ring;
        for (int k = 0; k < 50; ++k) {
            const double a = k * 2 * std::numbers::pi / 50, r = radius * (0.6 + 0.4 * unit(rng));
            ring.emplace_back(cx + r * std::cos(a), cz + r * std::sin(a));
        }
        out.push_back(std::move(ring));
    }
    return out;
}

void BM_PaintArea(benchmark::State& state) {
    const engine::PaintPolygons polygons = starPolygons(1000, static_cast<double>(state.range(0)), 11);
    std::size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::GridData map = paintBenchMap();
        state.ResumeTiming();
        cells = 0;
        for (const auto& p : polygons) {
            int x0, z0, x1, z1;
            cells += engine::paintArea(map, {p}, 3, x0, z0, x1, z1).size();
        }
        benchmark::DoNotOptimize(map.paintEdges.size());
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_PaintArea)->Arg(4)->Arg(8)->Arg(16)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PaintAreaOneCall(benchmark::State& state) {
    const engine::PaintPolygons polygons = starPolygons(1000, static_cast<double>(state.range(0)), 11);
    for (auto _ : state) {
        state.PauseTiming();
        engine::GridData map = paintBenchMap();
        state.ResumeTiming();
        int x0, z0, x1, z1;
        benchmark::DoNotOptimize(engine::paintArea(map, polygons, 3, x0, z0, x1, z1).size());
    }
}
BENCHMARK(BM_PaintAreaOneCall)->Arg(4)->Arg(16)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AreaAgainstGeos(benchmark::State& state) {
    const engine::PaintPolygons polygons = starPolygons(1000, 8, 23);
    GEOSContextHandle_t geos = GEOS_init_r();
    const auto ringOf = [&](const std::vector<std::pair<double, double>>& pts) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(pts.size() + 1), 2);
        for (std::size_t k = 0; k <= pts.size(); ++k)
            GEOSCoordSeq_setXY_r(geos, seq, static_cast<unsigned>(k), pts[k % pts.size()].first, pts[k % pts.size()].second);
        return GEOSGeom_createPolygon_r(geos, GEOSGeom_createLinearRing_r(geos, seq), nullptr, 0);
    };
    // Per polygon: its GEOS polygon and the cell squares of its cell range.
    std::vector<GEOSGeometry*> geosPolygons;
    std::vector<std::vector<GEOSGeometry*>> squares;
    std::vector<std::vector<std::pair<int, int>>> squareCells;
    for (const auto& p : polygons) {
        geosPolygons.push_back(ringOf(p));
        double minX = 1e30, minZ = 1e30, maxX = -1e30, maxZ = -1e30;
        for (const auto& [x, z] : p) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minZ = std::min(minZ, z);
            maxZ = std::max(maxZ, z);
        }
        squares.emplace_back();
        squareCells.emplace_back();
        for (int z = static_cast<int>(minZ); z <= static_cast<int>(maxZ); ++z)
            for (int x = static_cast<int>(minX); x <= static_cast<int>(maxX); ++x) {
                squares.back().push_back(ringOf({{x, z}, {x + 1.0, z}, {x + 1.0, z + 1.0}, {x, z + 1.0}}));
                squareCells.back().emplace_back(x, z);
            }
    }
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, geosSeconds = 0, cellCount = 0, maxDiff = 0;
    for (auto _ : state) {
        engine::GridData map = paintBenchMap();
        std::vector<std::vector<engine::CellCover>> covers;
        const auto t0 = Clock::now();
        for (const auto& p : polygons) {
            int x0, z0, x1, z1;
            covers.push_back(engine::paintArea(map, {p}, 3, x0, z0, x1, z1));
        }
        const auto t1 = Clock::now();
        std::vector<std::vector<double>> areas(polygons.size());
        for (std::size_t i = 0; i < polygons.size(); ++i)
            for (GEOSGeometry* square : squares[i]) {
                GEOSGeometry* cut = GEOSIntersection_r(geos, geosPolygons[i], square);
                double area = 0;
                if (cut) GEOSArea_r(geos, cut, &area);
                areas[i].push_back(area);
                GEOSGeom_destroy_r(geos, cut);
            }
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        geosSeconds += std::chrono::duration<double>(t2 - t1).count();
        // The covered fraction of each listed cell against GEOS's area of the same cell.
        for (std::size_t i = 0; i < polygons.size(); ++i) {
            cellCount += static_cast<double>(squares[i].size());
            for (const engine::CellCover& c : covers[i]) {
                const auto at = std::find(squareCells[i].begin(), squareCells[i].end(), std::pair{c.x, c.z});
                if (at == squareCells[i].end()) continue;
                double fraction = 1;
                if (!c.full) {
                    int covered = 0;
                    for (int r = 0; r < 12; ++r)
                        for (int k = 0; k < 12; ++k)
                            covered += engine::paintEdgeCovers(c.edge, (k + 0.5f) / 12, (r + 0.5f) / 12);
                    fraction = covered / 144.0;
                }
                maxDiff = std::max(maxDiff, std::abs(fraction - areas[i][static_cast<std::size_t>(at - squareCells[i].begin())]));
            }
        }
    }
    state.counters["ours_us_per_cell"] = oursSeconds / cellCount * 1e6;
    state.counters["geos_us_per_cell"] = geosSeconds / cellCount * 1e6;
    state.counters["ratio_geos_over_ours"] = geosSeconds / oursSeconds;
    state.counters["max_area_diff"] = maxDiff;
    for (GEOSGeometry* g : geosPolygons) GEOSGeom_destroy_r(geos, g);
    for (auto& list : squares)
        for (GEOSGeometry* g : list) GEOSGeom_destroy_r(geos, g);
    GEOS_finish_r(geos);
}
BENCHMARK(BM_AreaAgainstGeos)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
