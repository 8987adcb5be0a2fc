// Item queries and conflicts from the grid's spatial buckets, against a linear scan of the same
// items.
//
// BM_ItemsNear: 100k items at random origins on a 1024 x 1024 map (buckets of 16 cells); each
// query asks for the items near a random 4 x 4 rectangle. The peer scans every item and keeps
// those whose origin lies in the same bucket window. "ratio" is the scan's time over ours.
// BM_PreviewConflicts: a 4 x 4 preview hovering over a dense area (every cell of a 128 x 128
// block holds a 1 x 1 house); each test asks the bucket window around the preview and runs the
// conflict test against each candidate, as the placement check does. The peer runs the same test
// against every item of the map.
#include "core/log.h"
#include "core/vfs.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

struct World {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo objectClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};

    explicit World(int side) {
        grid->data = std::make_shared<engine::GridData>();
        grid->data->width = grid->data->height = side;
        grid->data->heights.assign(static_cast<std::size_t>(side) * side, 0);
        grid->data->cellFlags.assign(static_cast<std::size_t>(side) * side, 0);
    }
    void addTemplate(const std::string& name, int width, int length, std::uint32_t flags) {
        script::Ref<script::Object> t(new script::Object(&objectClass));
        t->var(u"width") = script::Value::integer(width);
        t->var(u"length") = script::Value::integer(length);
        t->var(u"type") = script::Value::integer(20);
        t->var(u"flags") = script::Value::integer(static_cast<std::int32_t>(flags));
        grid->templateObjects[name] = t;
        grid->data->templateNames.push_back(name);
    }
    void add(std::uint16_t t, int x, int z) {
        engine::GridData::Item item;
        item.templateIndex = t;
        item.x = static_cast<std::int16_t>(x);
        item.z = static_cast<std::int16_t>(z);
        item.height = 512;
        grid->data->items.push_back(item);
    }
};

template <class F>
double microseconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_ItemsNear(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    World w(1024);
    w.addTemplate("a", 1, 1, 0);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(0, 1023);
    for (int i = 0; i < 100000; ++i) w.add(0, cell(rng), cell(rng));
    const engine::GridEditState& s = engine::gridEditState(w.vm, w.grid.get());
    std::vector<std::array<int, 2>> queries(200);
    for (auto& q : queries) q = {cell(rng), cell(rng)};
    const auto& items = w.grid->data->items;
    double ours = 0, scan = 0;
    std::size_t found = 0, scanned = 0;
    for (auto _ : state) {
        ours += microseconds([&] {
            for (const auto& q : queries) found += engine::gridItemsNear(w.vm, w.grid.get(), q[0], q[1], q[0] + 3, q[1] + 3).size();
        });
        scan += microseconds([&] {
            for (const auto& q : queries) {
                const int k = s.bucketShift;
                const int c0 = std::max(1, q[0] >> k) - 1, c1 = std::min(s.bucketColumns - 1, ((q[0] + 3) >> k) + 1);
                const int r0 = std::max(1, q[1] >> k) - 1, r1 = std::min(s.bucketRows - 1, ((q[1] + 3) >> k) + 1);
                std::vector<std::uint32_t> out;
                for (std::uint32_t i = 0; i < items.size(); ++i) {
                    const int c = items[i].x >> k, r = items[i].z >> k;
                    if (!items[i].removed && c >= c0 && c <= c1 && r >= r0 && r <= r1) out.push_back(i);
                }
                scanned += out.size();
            }
        });
    }
    if (found != scanned) state.SkipWithError("the scan found other items");
    state.counters["us_ours"] = ours / static_cast<double>(state.iterations() * queries.size());
    state.counters["us_scan"] = scan / static_cast<double>(state.iterations() * queries.size());
    state.counters["ratio"] = scan / ours;
}
BENCHMARK(BM_ItemsNear)->Unit(benchmark::kMillisecond);

void BM_PreviewConflicts(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    World w(256);
    w.addTemplate("house", 1, 1, 0);
    w.addTemplate("preview", 4, 4, 0x100000);
    for (int z = 64; z < 192; ++z)
        for (int x = 64; x < 192; ++x) w.add(0, x, z);
    w.add(1, 126, 126);
    const auto preview = static_cast<std::uint32_t>(w.grid->data->items.size() - 1);
    engine::gridEditState(w.vm, w.grid.get());
    double ours = 0, scan = 0;
    std::size_t hits = 0, scanHits = 0;
    for (auto _ : state) {
        ours += microseconds([&] {
            for (std::uint32_t o : engine::gridItemsNear(w.vm, w.grid.get(), 126, 126, 129, 129))
                if (o != preview && engine::gridItemsConflict(w.vm, w.grid.get(), o, preview)) ++hits;
        });
        scan += microseconds([&] {
            for (std::uint32_t o = 0; o < preview; ++o)
                if (engine::gridItemsConflict(w.vm, w.grid.get(), o, preview)) ++scanHits;
        });
    }
    if (hits != scanHits || hits != 16 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("the conflicts differ");
    state.counters["us_ours"] = ours / static_cast<double>(state.iterations());
    state.counters["us_scan"] = scan / static_cast<double>(state.iterations());
    state.counters["ratio"] = scan / ours;
}
BENCHMARK(BM_PreviewConflicts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
