// Map edits reaching the simulation.
//
// BM_ItemPlacedAndRemoved: a city of n items (10k to 80k houses, 2 x 2 cells, on a square map of
// about 4 cells per item) with a running simulation; one house is placed and removed again, each
// in its own notice, as an edit batch ends. ms_per_edit shows the growth when n doubles: the
// masks of one edit are sized to the map's items and lane nodes, and stamping the walk surface
// again looks at every item near the touched area.
//
// BM_MergeNearRects: n rectangles (1k to 16k, 1 to 3 cells a side) merged with margin 4, once
// scattered (about one rectangle per 400 cells: small groups) and once crowded (one per 6 cells:
// long chains that merge pass after pass); beside it the same grouping with a Boost.Geometry
// R-tree of the rectangles grown by the margin, queried for each rectangle, with the pairs joined
// by Boost's disjoint_sets, and repeated on the groups' bounds until no group merges. "ratio" is
// our time over Boost's; both must find the same number of groups.
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_notices.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/run/map_edits.h"
#include "engine/sim/state.h"
#include "engine/sim/citizens/walk_surface.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/pending/disjoint_sets.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace vesk;

namespace {

// A square map of houses on a grid of 2 x 2 houses with a free cell row and column between
// them, the simulation state built on it as a loaded map would have it (walk surface stamped).
struct EditCity {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo templateClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    script::Ref<engine::ObjectObj> house{new engine::ObjectObj(&templateClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();

    explicit EditCity(int items) {
        const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(items))));
        map->width = map->height = 3 * perRow + 2;
        map->templateNames = {"house"};
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        for (int i = 0; i < items; ++i) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(1 + 3 * (i % perRow));
            it.z = static_cast<std::int16_t>(1 + 3 * (i / perRow));
            it.height = 512;
            map->items.push_back(it);
        }
        map->itemNames.assign(map->items.size(), "");
        house->var(u"type") = script::Value::integer(20);
        house->var(u"width") = script::Value::integer(2);
        house->var(u"length") = script::Value::integer(2);
        grid->templateObjects["house"] = script::Ref<script::Object>(house.get());
        grid->data = map;
        auto state = std::make_shared<engine::SimState>();
        state->vm = &vm;
        state->grid = grid.get();
        engine::resetLaneGraph(state->graph, *map);
        grid->simulation = state;
        engine::sim::resetWalkGrid(*state, *map);
        engine::sim::restampWalk(*state, 0, 0, map->width - 1, map->height - 1);
    }
    ~EditCity() {
        grid->simulation.reset();
        grid->templateObjects.clear();
    }
};

void BM_ItemPlacedAndRemoved(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    EditCity city(n);
    engine::GridData& map = *city.map;
    // In the middle of the map, on the free row between two rows of houses.
    engine::GridData::Item placed;
    placed.x = static_cast<std::int16_t>(map.width / 2);
    placed.z = static_cast<std::int16_t>(map.height / 2 / 3 * 3);
    placed.height = 512;
    double seconds = 0;
    for (auto _ : st) {
        map.items.push_back(placed);
        map.itemNames.emplace_back();
        const auto item = static_cast<std::uint32_t>(map.items.size() - 1);
        const auto t0 = std::chrono::steady_clock::now();
        engine::simItemsChanged(city.vm, city.grid.get(), {item}, {});
        map.items.back().removed = true;
        engine::simItemsChanged(city.vm, city.grid.get(), {}, {item});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The removed item stays in the table, as in the map; dropped here so that n holds.
        map.items.pop_back();
        map.itemNames.pop_back();
    }
    st.counters["ms_per_edit"] = 1e3 * seconds / (2.0 * static_cast<double>(st.iterations()));
}
BENCHMARK(BM_ItemPlacedAndRemoved)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

std::vector<engine::TouchRect> mergeRectSet(int n, int cellsPerRect, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const int side = static_cast<int>(std::sqrt(static_cast<double>(n) * cellsPerRect));
    std::vector<engine::TouchRect> rects;
    for (int i = 0; i < n; ++i) {
        const int x = static_cast<int>(rng() % static_cast<unsigned>(side)), y = static_cast<int>(rng() % static_cast<unsigned>(side));
        rects.push_back({x, y, x + static_cast<int>(rng() % 3), y + static_cast<int>(rng() % 3)});
    }
    return rects;
}

namespace bg = boost::geometry;
using BoostPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;

// Groups of rectangles within `m` of one another, by R-tree queries and disjoint sets, repeated
// on the groups' bounding rectangles until none merges; the groups' bounds.
std::vector<engine::TouchRect> boostMerge(std::vector<engine::TouchRect> rects, int m) {
    for (;;) {
        std::vector<std::pair<BoostBox, std::size_t>> boxes;
        boxes.reserve(rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i)
            boxes.push_back({BoostBox({rects[i].x0, rects[i].y0}, {rects[i].x1 + m, rects[i].y1 + m}), i});
        const bg::index::rtree<std::pair<BoostBox, std::size_t>, bg::index::rstar<16>> tree(boxes.begin(), boxes.end());
        std::vector<std::size_t> rank(rects.size()), parent(rects.size());
        boost::disjoint_sets<std::size_t*, std::size_t*> sets(rank.data(), parent.data());
        for (std::size_t i = 0; i < rects.size(); ++i) sets.make_set(i);
        std::vector<std::pair<BoostBox, std::size_t>> found;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            found.clear();
            tree.query(bg::index::intersects(boxes[i].first), std::back_inserter(found));
            for (const auto& f : found) sets.union_set(i, f.second);
        }
        std::vector<engine::TouchRect> groups;
        std::vector<std::ptrdiff_t> groupOf(rects.size(), -1);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const std::size_t root = sets.find_set(i);
            if (groupOf[root] < 0) {
                groupOf[root] = static_cast<std::ptrdiff_t>(groups.size());
                groups.push_back(rects[i]);
            }
            engine::TouchRect& g = groups[static_cast<std::size_t>(groupOf[root])];
            g = {std::min(g.x0, rects[i].x0), std::min(g.y0, rects[i].y0), std::max(g.x1, rects[i].x1), std::max(g.y1, rects[i].y1)};
        }
        if (groups.size() == rects.size()) return groups;
        rects = std::move(groups);
    }
}

void BM_MergeNearRects(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const int cellsPerRect = static_cast<int>(st.range(1));
    const std::vector<engine::TouchRect> input = mergeRectSet(n, cellsPerRect, 20261217u);
    double ours = 0, theirs = 0;
    std::size_t groups = 0;
    for (auto _ : st) {
        std::vector<engine::TouchRect> rects = input;
        const auto t0 = std::chrono::steady_clock::now();
        engine::mergeNearRects(rects, 4);
        const auto t1 = std::chrono::steady_clock::now();
        const std::vector<engine::TouchRect> peer = boostMerge(input, 4);
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        if (peer.size() != rects.size()) {
            st.SkipWithError("the two merges found different numbers of groups");
            return;
        }
        groups = rects.size();
        benchmark::DoNotOptimize(rects.data());
    }
    st.counters["groups"] = static_cast<double>(groups);
    st.counters["ours_us"] = 1e6 * ours / static_cast<double>(st.iterations());
    st.counters["boost_us"] = 1e6 * theirs / static_cast<double>(st.iterations());
    st.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_MergeNearRects)
    ->ArgsProduct({{1000, 2000, 4000, 8000, 16000}, {400, 6}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
