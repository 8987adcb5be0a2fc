// Pedestrian path search on one ground walk grid of 2048 x 512 walk cells: the production search
// (dense node table), the reference search, and the Boost Graph Library's A* (as
// lane_search_bench runs it: CSR graph, explicit property maps, a visitor that stops at the
// goal) on the same graph, at start-goal distances of 64, 128, 256 and 512 walk cells.
//
// The grid: pavement, with one walk cell in five closed at random and walls across the way
// every 40 columns with one gap at a random row within 48 of the middle, so the search must leave
// the straight line.
// Both ends lie on the middle row; the box is the one the search front uses (64 cells of margin).
//
// Counters: microseconds per search of each side, expansions of ours and of the reference,
// growth per doubling of the distance (time at d over time at d / 2), and the ratios
// reference / ours and Boost / ours.
//
// BM_StampWalkSurface stamps whole maps of 128, 256 and 512 cells a side again (restampWalk over
// the map): a paved 1 x 1 item on every third cell, a 2 x 2 deck item at its own height on every
// tenth, and a footpath curve across the map every 16 rows. Counters: milliseconds per map and
// the growth per doubling of the side (four times the cells).
#include "engine/map/grid_object.h"
#include "engine/sim/state.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_search.h"
#include "engine/sim/citizens/walk_surface.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/grid_file_builder.h"

#include <benchmark/benchmark.h>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace vesk;
using engine::SimState;
using namespace engine::sim;

namespace {

constexpr int kWalkW = 2048, kWalkH = 512;

struct WalkEdge {
    float w;
};
using WalkPeerGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, WalkEdge>;

int cellValue(const SimState& s, int x, int y) {
    return walkValue(s.walkBits[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(s.walkWidth) + static_cast<std::size_t>(x / 4)],
                     4 * (y % 4) + x % 4);
}

struct WalkSample {
    SimState state;
    WalkPeerGraph graph;
    std::vector<std::size_t> pred;
    std::vector<float> dist, rank;
    std::vector<boost::default_color_type> color;

    WalkSample() {
        SimState& s = state;
        s.walkWidth = kWalkW / 4;
        s.walkLength = kWalkH / 4;
        const std::size_t cells = static_cast<std::size_t>(s.walkWidth) * static_cast<std::size_t>(s.walkLength);
        s.walkBits.assign(cells, 0xAAAAAAAAu);
        s.walkCellHeight.assign(cells, -1);
        s.walkLayerIndex.assign(cells, -1);
        std::mt19937 rng(5);
        auto close = [&](int x, int y) {
            std::uint32_t& word = s.walkBits[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(s.walkWidth) + static_cast<std::size_t>(x / 4)];
            word &= ~(3u << (2 * (4 * (y % 4) + x % 4)));
        };
        for (int y = 0; y < kWalkH; ++y)
            for (int x = 0; x < kWalkW; ++x)
                if (rng() % 5 == 0 && y != kWalkH / 2) close(x, y);
        for (int x = 100; x < kWalkW; x += 40) {
            // Within the rows the search box holds (64 of margin around the middle row).
            const int gap = kWalkH / 2 - 48 + static_cast<int>(rng() % 96);
            for (int y = 0; y < kWalkH; ++y)
                if (std::abs(y - gap) > 1) close(x, y);
        }
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        std::vector<WalkEdge> weights;
        static constexpr int dxs[8] = {1, 0, -1, 0, 1, 1, -1, -1}, dys[8] = {0, 1, 0, -1, 1, -1, 1, -1};
        for (int y = 0; y < kWalkH; ++y)
            for (int x = 0; x < kWalkW; ++x)
                for (int d = 0; d < 8; ++d) {
                    const int nx = x + dxs[d], ny = y + dys[d];
                    if (nx < 0 || ny < 0 || nx >= kWalkW || ny >= kWalkH || cellValue(s, nx, ny) == 0) continue;
                    edges.emplace_back(static_cast<std::size_t>(y * kWalkW + x), static_cast<std::size_t>(ny * kWalkW + nx));
                    weights.push_back({d < 4 ? 1.0f : 1.4142135f});
                }
        const std::size_t n = static_cast<std::size_t>(kWalkW * kWalkH);
        graph = WalkPeerGraph(boost::edges_are_unsorted_multi_pass, edges.begin(), edges.end(), weights.begin(), n);
        pred.resize(n);
        dist.resize(n);
        rank.resize(n);
        color.resize(n);
    }

    template <class T> auto byVertex(std::vector<T>& v) {
        return boost::make_iterator_property_map(v.begin(), boost::get(boost::vertex_index, graph));
    }
};

WalkSample& walkSample() {
    static WalkSample s;
    return s;
}

struct WalkFound {};
struct WalkGoalVisitor : boost::default_astar_visitor {
    std::size_t goal;
    explicit WalkGoalVisitor(std::size_t g) : goal(g) {}
    template <class G> void examine_vertex(std::size_t u, const G&) {
        if (u == goal) throw WalkFound{};
    }
};
struct WalkOctile : boost::astar_heuristic<WalkPeerGraph, float> {
    int gx = 0, gy = 0;
    float operator()(std::size_t v) const {
        const int dx = std::abs(static_cast<int>(v) % kWalkW - gx), dy = std::abs(static_cast<int>(v) / kWalkW - gy);
        return static_cast<float>(std::max(dx, dy)) + 0.4142135f * static_cast<float>(std::min(dx, dy));
    }
};

WalkSearch benchBox(int sx, int sy, int gx, int gy) {
    WalkSearch r;
    r.x0 = std::max(0, std::min(sx, gx) - 64);
    r.x1 = std::min(std::max(sx, gx) + 64, kWalkW - 1);
    r.y0 = std::max(0, std::min(sy, gy) - 64);
    r.y1 = std::min(std::max(sy, gy) + 64, kWalkH - 1);
    r.width = r.x1 - r.x0 + 1;
    r.height = r.y1 - r.y0 + 1;
    r.startX = sx;
    r.startY = sy;
    r.goalX = gx;
    r.goalY = gy;
    return r;
}

struct WalkTimes {
    double ours = 0, reference = 0, boost = 0;  // microseconds per search
    double expanded = 0, referenceExpanded = 0;
};

double walkSecondsOf(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 20 searches at distance d from starts spread along the middle row.
WalkTimes timeDistance(int d) {
    WalkSample& s = walkSample();
    const int y = kWalkH / 2, n = 20;
    WalkTimes t;
    std::vector<WalkPos> path;
    std::int64_t expanded = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        searchWalk(s.state, benchBox(70 + 60 * i, y, 70 + 60 * i + d, y), path, expanded);
        t.expanded += static_cast<double>(expanded) / n;
    }
    t.ours = walkSecondsOf(t0) * 1e6 / n;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        searchWalkReference(s.state, benchBox(70 + 60 * i, y, 70 + 60 * i + d, y), path, expanded);
        t.referenceExpanded += static_cast<double>(expanded) / n;
    }
    t.reference = walkSecondsOf(t0) * 1e6 / n;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        WalkOctile h;
        h.gx = 70 + 60 * i + d;
        h.gy = y;
        try {
            boost::astar_search(s.graph, static_cast<std::size_t>(y * kWalkW + 70 + 60 * i), h,
                                boost::predecessor_map(s.byVertex(s.pred))
                                    .distance_map(s.byVertex(s.dist))
                                    .rank_map(s.byVertex(s.rank))
                                    .color_map(s.byVertex(s.color))
                                    .weight_map(boost::get(&WalkEdge::w, s.graph))
                                    .visitor(WalkGoalVisitor(static_cast<std::size_t>(y * kWalkW + h.gx))));
        } catch (const WalkFound&) {
        }
    }
    t.boost = walkSecondsOf(t0) * 1e6 / n;
    return t;
}

void BM_WalkSearch(benchmark::State& state) {
    const int d = static_cast<int>(state.range(0));
    WalkTimes best, half;
    best.ours = best.reference = best.boost = 1e30;
    half = best;
    for (auto _ : state) {
        const WalkTimes t = timeDistance(d), h = timeDistance(d / 2);
        if (t.ours < best.ours) best = t;
        if (h.ours < half.ours) half = h;
    }
    state.counters["ours_us"] = best.ours;
    state.counters["reference_us"] = best.reference;
    state.counters["boost_us"] = best.boost;
    state.counters["expanded"] = best.expanded;
    state.counters["reference_expanded"] = best.referenceExpanded;
    state.counters["ours_growth"] = best.ours / half.ours;
    state.counters["reference_growth"] = best.reference / half.reference;
    state.counters["boost_growth"] = best.boost / half.boost;
    state.counters["reference_per_ours"] = best.reference / best.ours;
    state.counters["boost_per_ours"] = best.boost / best.ours;
}
BENCHMARK(BM_WalkSearch)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Iterations(3)->Unit(benchmark::kMillisecond);

// A loaded map of side x side cells as described above.
struct StampMap {
    std::unique_ptr<vesk::test::ScriptedGame> game;
    explicit StampMap(int side) {
        using namespace vesk::test;
        BmpSpec paved;
        paved.width = paved.height = 4;
        paved.pixels.assign(16, 0xFF0000);
        for (int i = 0; i < 8; ++i) paved.pixels[static_cast<std::size_t>(i)] = 0x00FF00;
        BmpSpec deck;
        deck.width = deck.height = 8;
        deck.pixels.assign(64, 0xFF0000);
        std::vector<GridItemRecord> items;
        for (int z = 0; z < side; ++z)
            for (int x = 0; x < side; ++x) {
                GridItemRecord r;
                r.x = static_cast<std::int16_t>(x);
                r.z = static_cast<std::int16_t>(z);
                r.height = 512;
                if (x % 10 == 0 && z % 10 == 0 && x + 1 < side && z + 1 < side) {
                    r.templateIndex = 1;
                    r.height = 1112;
                } else if (x % 3 == 0 && z % 3 == 0) {
                    r.templateIndex = 0;
                } else {
                    continue;
                }
                items.push_back(r);
            }
        std::vector<GridCurveRecord> curves;
        const float half = static_cast<float>(side) * 1.5f;
        for (int z = 8; z < side; z += 16) {
            GridCurveRecord c;
            c.startPoint[0] = -half;
            c.startPoint[1] = 6;
            c.startPoint[2] = static_cast<float>(z) * 3 - half + 1.5f;
            c.endPoint[0] = half;
            c.endPoint[1] = 6;
            c.endPoint[2] = c.startPoint[2];
            c.startHandle = c.endHandle = half / 3;
            c.kindWord = 3;
            curves.push_back(c);
        }
        GridHeader h;
        h.width = h.height = side;
        const std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(side * side), {512, 0});
        const std::string file = gridFile(h, {gridTerrain(cells), gridItemSection({"paved", "deck"}, items, {}), gridCurveSection(curves)});
        game = std::make_unique<ScriptedGame>(
            "$g = new_grid(this);\n$g.loadGridObject(\"paved\", \"/metro/w/paved.object\");\n"
            "$g.loadGridObject(\"deck\", \"/metro/w/deck.object\");\nprint(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n",
            std::vector<std::pair<std::string, std::string>>{{"metro/w/paved.object", "no model"},
                                                             {"metro/w/paved.script", "this.type = 5;\n"},
                                                             {"metro/w/paved.bmp", bmpFile(paved)},
                                                             {"metro/w/deck.object", "no model"},
                                                             {"metro/w/deck.script", "this.width = 2;\nthis.length = 2;\nthis.flags = 5;\n"},
                                                             {"metro/w/deck.bmp", bmpFile(deck)},
                                                             {"maps/a.grid", file}});
    }
    SimState* state() { return simOf(game->grid()); }
};

double stampMillis(StampMap& m, int side) {
    SimState* s = m.state();
    if (!s) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    restampWalk(*s, 0, 0, side - 1, side - 1);
    return walkSecondsOf(t0) * 1e3;
}

void BM_StampWalkSurface(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    StampMap map(side), half(side / 2);
    double best = 1e30, bestHalf = 1e30;
    for (auto _ : state) {
        best = std::min(best, stampMillis(map, side));
        bestHalf = std::min(bestHalf, stampMillis(half, side / 2));
    }
    state.counters["ms"] = best;
    state.counters["growth"] = best / bestHalf;
    state.counters["decks"] = map.state() ? static_cast<double>(map.state()->walkLayers.size()) : 0.0;
}
BENCHMARK(BM_StampWalkSurface)->Arg(128)->Arg(256)->Arg(512)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
