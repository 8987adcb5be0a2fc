// The minimap of a 256 x 256 map with 20k items (trees, houses, roads, stops) and 200 curved
// roads, rendered at 256 x 256. No outside peer paints this picture.
//
// BM_MinimapFirstCall: the curve mask is computed in every iteration (one curve's handle moves a
// little each time, so the cached key never matches). BM_MinimapCached: the same map again and
// again; the mask comes from the cache. "ratio" in the second is the first's time over its own.
#include "engine/map/grid.h"
#include "engine/maprender/minimap.h"
#include "engine/objects/model_obj.h"
#include "script/object.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

struct Scene {
    script::ClassInfo cls{"gsGridObject"};
    std::vector<script::Ref<engine::ObjectObj>> objects;
    std::vector<engine::MinimapTemplate> templates;
    engine::GridData map;

    Scene() {
        map.width = map.height = 256;
        map.cellSize = 3.0f;
        map.heights.assign(map.cells(), 0);
        map.cellFlags.assign(map.cells(), 0);
        const struct {
            const char* name;
            int width, length, type;
        } kinds[] = {{"tree", 1, 1, 19}, {"house", 2, 2, 20}, {"road", 1, 1, 2}, {"stop", 1, 1, 5}};
        for (const auto& k : kinds) {
            script::Ref<engine::ObjectObj> o(new engine::ObjectObj(&cls));
            o->homePlaces[0] = 3;
            objects.push_back(o);
            templates.push_back({o.get(), k.width, k.length, k.type, 0, 0});
            map.templateNames.push_back(k.name);
        }
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> cell(0, 253), kind(0, 3);
        for (int i = 0; i < 20000; ++i) {
            engine::GridData::Item item;
            item.templateIndex = static_cast<std::uint16_t>(kind(rng));
            item.x = static_cast<std::int16_t>(cell(rng));
            item.z = static_cast<std::int16_t>(cell(rng));
            map.items.push_back(item);
        }
        map.itemNames.assign(map.items.size(), "");
        for (std::size_t c = 0; c < map.cells(); c += 5) map.cellFlags[c] = c % 3 ? 0x20 : 0x2000;
        std::uniform_real_distribution<float> pos(-360.0f, 360.0f), len(20.0f, 90.0f), angle(0.0f, 6.2831853f);
        std::uniform_int_distribution<int> curveKind(0, 9);
        for (int i = 0; i < 200; ++i) {
            engine::GridData::CurveRoad c;
            const float x = pos(rng), z = pos(rng), l = len(rng), a = angle(rng);
            c.startPoint = {x, 0, z};
            c.endPoint = {x + l * std::cos(a), 0, z + l * std::sin(a)};
            c.startDir = {std::cos(a), std::sin(a)};
            c.endDir = {std::cos(a + 0.3f), std::sin(a + 0.3f)};
            c.startHandle = c.endHandle = l / 3;
            c.kind = curveKind(rng);
            map.curves.push_back(c);
        }
    }
    std::vector<std::uint32_t> render() { return engine::renderMinimap(map, templates, 256, 256, 254, nullptr); }
};

double firstCallSeconds = 0;

void BM_MinimapFirstCall(benchmark::State& state) {
    Scene s;
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        s.map.curves[0].startHandle += 0.001f;
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(s.render());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        ++n;
    }
    firstCallSeconds = n ? total / static_cast<double>(n) : 0;
}
BENCHMARK(BM_MinimapFirstCall)->Unit(benchmark::kMillisecond);

void BM_MinimapCached(benchmark::State& state) {
    Scene s;
    s.render();
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(s.render());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        ++n;
    }
    const double cached = n ? total / static_cast<double>(n) : 0;
    if (cached > 0 && firstCallSeconds > 0) state.counters["ratio"] = firstCallSeconds / cached;
}
BENCHMARK(BM_MinimapCached)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
