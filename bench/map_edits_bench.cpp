// Map edits reaching the simulation.
//
// BM_ItemPlacedAndRemoved: a city of n items (10k to 80k houses, 2 x 2 cells, on a square map of
// about 4 cells per item) with a running simulation; one house is placed and removed again, each
// in its own notice, as an edit batch ends. ms_per_edit shows the growth when n doubles: the
// masks of one edit are sized to the map's items and lane nodes, and stamping the walk surface
// again looks at every item near the touched area.
//
// BM_ImportTakeIn: the batch edit an import ends with, taken in by a running simulation: a town of
// 128-cell blocks on a square map of 512 to 2048 cells a side, each block a ring of curved streets
// with a footpath across it (curves crossing the touched areas' borders), four rows of houses of
// 2 x 3 cells with a lamp each, 6 cells apart, a wood and a row of fence posts (612 items and about
// 60 touched areas a block: 10k to 157k items, 1k to 15k areas), all added in one notice to a
// simulation that loaded the streets alone. "growth" is the time over the half area's (sides step
// by the square root of 2; whole blocks only, so the items grow by 1.6 to 2.6 a step), us_per_item
// the time per item.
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
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace vesk;

namespace {

// The map given to the grid and a simulation state made on it as a load makes it: the lane graph
// and an empty walk grid (the callers stamp what they measure).
void attachSimulation(script::VM& vm, engine::GridObj& grid, const std::shared_ptr<engine::GridData>& map) {
    grid.data = map;
    auto state = std::make_shared<engine::SimState>();
    state->vm = &vm;
    state->grid = &grid;
    engine::resetLaneGraph(state->graph, *map);
    grid.simulation = state;
    engine::sim::resetWalkGrid(*state, *map);
}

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
        attachSimulation(vm, *grid, map);
        engine::sim::restampWalk(*grid->simulation, 0, 0, map->width - 1, map->height - 1);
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

// A town of `side` cells a side, streets loaded with the simulation, the items kept apart to be added.
struct TakeInTown {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo templateClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::vector<script::Ref<engine::ObjectObj>> templates;
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();
    std::vector<engine::GridData::Item> items;

    void addTemplate(const char* name, int type, int width, int length) {
        script::Ref<engine::ObjectObj> t{new engine::ObjectObj(&templateClass)};
        t->var(u"type") = script::Value::integer(type);
        t->var(u"width") = script::Value::integer(width);
        t->var(u"length") = script::Value::integer(length);
        grid->templateObjects[name] = script::Ref<script::Object>(t.get());
        map->templateNames.push_back(name);
        templates.push_back(t);
    }
    void item(std::uint16_t templ, int x, int z, int rotation = 0) {
        engine::GridData::Item it;
        it.templateIndex = templ;
        it.x = static_cast<std::int16_t>(x);
        it.z = static_cast<std::int16_t>(z);
        it.rotation = static_cast<std::uint8_t>(rotation);
        it.height = 512;
        items.push_back(it);
    }
    // A curve between two world points, straight, of the given kind.
    void curve(float x0, float z0, float x1, float z1, int kind) {
        engine::GridData::CurveRoad c;
        const float dx = x1 - x0, dz = z1 - z0, len = std::sqrt(dx * dx + dz * dz);
        c.startPoint = {x0, 0.0f, z0};
        c.endPoint = {x1, 0.0f, z1};
        c.startDir = c.endDir = {dx / len, dz / len};
        c.startHandle = c.endHandle = len / 3;
        c.kind = kind;
        map->curves.push_back(c);
    }

    explicit TakeInTown(int side) {
        map->width = map->height = side;
        map->cellSize = 3.0f;
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        addTemplate("house", 20, 2, 3);
        addTemplate("lamp", 20, 1, 1);
        addTemplate("fence", 20, 1, 1);
        addTemplate("tree", 19, 1, 1);
        const float half = static_cast<float>(side) * 1.5f;
        const auto wx = [&](double cell) { return static_cast<float>(cell * 3.0) - half; };
        for (int bz = 0; bz + 128 <= side; bz += 128)
            for (int bx = 0; bx + 128 <= side; bx += 128) {
                // The ring street, joined at its corners, and a footpath across the block.
                const double a = 4, b = 124;
                curve(wx(bx + a), wx(bz + a), wx(bx + b), wx(bz + a), 0);
                curve(wx(bx + b), wx(bz + a), wx(bx + b), wx(bz + b), 0);
                curve(wx(bx + b), wx(bz + b), wx(bx + a), wx(bz + b), 0);
                curve(wx(bx + a), wx(bz + b), wx(bx + a), wx(bz + a), 0);
                curve(wx(bx + 10), wx(bz + 64.5), wx(bx + 118), wx(bz + 60.5), 3);
                // Houses in four rows, 6 cells apart (each its own touched area), a lamp beside each;
                // a wood of trees, a row of fence posts.
                for (const int row : {10, 30, 95, 115})
                    for (int k = 0; k < 14; ++k) {
                        item(0, bx + 10 + 8 * k, bz + row, row > 64 ? 2 : 0);
                        item(1, bx + 12 + 8 * k, bz + row + 1);
                    }
                for (int k = 0; k < 400; ++k) item(3, bx + 14 + (k * 37) % 46, bz + 44 + (k * 53) % 36);
                for (int k = 0; k < 100; ++k) item(2, bx + 14 + k, bz + 87);
            }
        map->itemNames.clear();
        attachSimulation(vm, *grid, map);
        engine::sim::stampCurveWalk(*grid->simulation, 0, 0, map->width - 1, map->height - 1);
    }
    ~TakeInTown() {
        grid->simulation.reset();
        grid->templateObjects.clear();
    }
    // The items put into the map; their indices.
    std::vector<std::uint32_t> placeItems() {
        std::vector<std::uint32_t> added;
        for (const engine::GridData::Item& it : items) {
            added.push_back(static_cast<std::uint32_t>(map->items.size()));
            map->items.push_back(it);
            map->itemNames.emplace_back();
        }
        return added;
    }
};

void BM_ImportTakeIn(benchmark::State& st) {
    const int side = static_cast<int>(st.range(0));
    double seconds = 0;
    std::size_t items = 0, curves = 0;
    for (auto _ : st) {
        st.PauseTiming();
        TakeInTown town(side);
        const std::vector<std::uint32_t> added = town.placeItems();
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        engine::simItemsChanged(town.vm, town.grid.get(), added, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        items = added.size();
        curves = town.map->curves.size();
    }
    static std::map<int, double> previous;  // side -> ms
    const double ms = 1e3 * seconds / static_cast<double>(st.iterations());
    st.counters["ms"] = ms;
    st.counters["items"] = static_cast<double>(items);
    st.counters["curves"] = static_cast<double>(curves);
    st.counters["us_per_item"] = items ? 1e3 * ms / static_cast<double>(items) : 0;
    for (const auto& [s, v] : previous)
        if (std::abs(s * 1.41421356 - side) < 2 && v > 0) st.counters["growth"] = ms / v;
    previous[side] = ms;
}
BENCHMARK(BM_ImportTakeIn)->Arg(512)->Arg(724)->Arg(1024)->Arg(1448)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);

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
