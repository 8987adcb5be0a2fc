// The traffic maps: one tick (busy lanes, trodden cells of 2,000 walkers, plowed lanes) and the
// lane-list build on synthetic-city lane graphs of about 10k, 20k, 40k and 80k nodes, in ms with
// the growth per doubling ("x_per_doubling", against the size before; process CPU time); then the trodden cells'
// sparse set under churn (walkers stepping into new cells while old ones fade out) with the
// index in std::unordered_map and in absl::flat_hash_map, both in one run, with their ratio; and
// the whole lane-texture rebuild on the OpenGL device (llvmpipe under the X server of `make
// bench`) beside a plain upload of a texture of the same size, with their ratio.
#include "bench/hidden_display.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/sim/traffic_maps.h"
#include "render/gpu/device.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/support/synthetic_city.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>

namespace {

using namespace vesk;

struct LaneCity {
    Vfs vfs;
    std::unique_ptr<script::VM> vm = std::make_unique<script::VM>(vfs);
    script::ClassInfo lineClass{"benchTrafficLine"};
    std::unique_ptr<engine::SimState> state;
    engine::SimState& s;

    // The smallest synthetic city with at least `nodes` lane nodes, with 2,000 walkers on it.
    explicit LaneCity(std::size_t nodes) : s(build(nodes)) {
        s.vm = vm.get();
        std::mt19937 rng(98);
        const float half = static_cast<float>(s.graph.width) * s.graph.cellSize / 2;
        for (int i = 0; i < 2000; ++i) {
            engine::sim::Walker w;
            w.active = 1;
            w.timer = -1;
            w.pos = {std::uniform_real_distribution<float>(-half, half)(rng), 0,
                     std::uniform_real_distribution<float>(-half, half)(rng)};
            s.walkers.push_back(std::move(w));
        }
    }
    engine::SimState& build(std::size_t nodes);
};

engine::SimState& LaneCity::build(std::size_t nodes) {
    for (int blocks = 4;; blocks += 2) {
        state = std::make_unique<engine::SimState>();
        test::CityOptions o;
        o.blocks = blocks;
        o.busLines = 0;
        o.cars = 0;
        test::buildSyntheticCity(*state, o, &lineClass);
        if (state->graph.nodes.size() >= nodes || blocks > 400) return *state;
    }
}

LaneCity& laneCity(std::size_t nodes) {
    static std::map<std::size_t, std::unique_ptr<LaneCity>> cities;
    auto& c = cities[nodes];
    if (!c) c = std::make_unique<LaneCity>(nodes);
    return *c;
}

// Process CPU milliseconds since `from` (one thread runs): steadier than wall time on a shared machine.
double cpuMsSince(std::clock_t from) { return 1000.0 * static_cast<double>(std::clock() - from) / CLOCKS_PER_SEC; }

// Milliseconds per iteration of each benchmark and size, for the growth per doubling.
void noteDoubling(benchmark::State& st, const char* name, std::size_t nodes, double ms) {
    static std::map<std::pair<std::string, std::size_t>, double> seen;
    seen[{name, nodes}] = ms;
    st.counters["ms"] = ms;
    if (auto it = seen.find({name, nodes / 2}); it != seen.end() && it->second > 0)
        st.counters["x_per_doubling"] = ms / it->second;
}

void laneListBuild(benchmark::State& st) {
    LaneCity& city = laneCity(static_cast<std::size_t>(st.range(0)));
    engine::TrafficMaps maps;
    maps.mapWidth = city.s.graph.width * 3;
    maps.mapHeight = city.s.graph.height * 3;
    maps.originX = -static_cast<float>(maps.mapWidth) / 2;
    maps.originZ = -static_cast<float>(maps.mapHeight) / 2;
    const std::clock_t t0 = std::clock();
    for (auto _ : st) {
        engine::buildLaneLists(maps, city.s);
        benchmark::DoNotOptimize(maps.laneEntries.data());
    }
    const double ms = cpuMsSince(t0) / static_cast<double>(st.iterations());
    st.counters["nodes"] = static_cast<double>(city.s.graph.nodes.size());
    st.counters["lanes"] = static_cast<double>(maps.lanes.size());
    noteDoubling(st, "lanes", static_cast<std::size_t>(st.range(0)), ms);
}
BENCHMARK(laneListBuild)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->ArgName("nodes")->Unit(benchmark::kMillisecond);

void trafficTick(benchmark::State& st) {
    if (render::shaderHooks().empty()) render::addShaderHook({"benchHook", "void benchHook(inout vec3 c, VeskSurface s) {}\n", "bench"});
    LaneCity& city = laneCity(static_cast<std::size_t>(st.range(0)));
    engine::simTrafficMapsTick(*city.vm, nullptr, city.s, 1.0f / 60);  // builds the lane lists
    std::mt19937 rng(5);
    const std::clock_t t0 = std::clock();
    for (auto _ : st) {
        // Walkers drift, so cells keep coming and going.
        for (engine::sim::Walker& w : city.s.walkers) w.pos.x += static_cast<float>(rng() % 3) * 0.02f - 0.02f;
        engine::simTrafficMapsTick(*city.vm, nullptr, city.s, 1.0f / 60);
    }
    const double ms = cpuMsSince(t0) / static_cast<double>(st.iterations());
    st.counters["nodes"] = static_cast<double>(city.s.graph.nodes.size());
    st.counters["trodden"] = static_cast<double>(city.s.trafficMaps->troddenKeys.size());
    noteDoubling(st, "tick", static_cast<std::size_t>(st.range(0)), ms);
}
BENCHMARK(trafficTick)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->ArgName("nodes")->Unit(benchmark::kMillisecond);

// The lane texture made whole again (as after the lane lists change) through the grid's traffic
// maps on a real device, against creating and filling a texture of the same size from memory.
void laneTextureRebuild(benchmark::State& st) {
    if (render::shaderHooks().empty()) render::addShaderHook({"benchHook", "void benchHook(inout vec3 c, VeskSurface s) {}\n", "bench"});
    std::string error;
    std::unique_ptr<engine::Display> display = bench::openHiddenDisplay(64, error);
    if (!display) {
        st.SkipWithError(("no window: " + error).c_str());
        return;
    }
    LaneCity& city = laneCity(static_cast<std::size_t>(st.range(0)));
    script::ClassInfo gridClass{"benchTrafficGrid"};
    engine::GridObj grid(&gridClass);
    grid.simulation = std::shared_ptr<engine::SimState>(&city.s, [](engine::SimState*) {});  // the city keeps it
    engine::simTrafficMapsTick(*city.vm, &grid, city.s, 1.0f / 60);
    render::gpu::Device& dev = *render::gpu::dev();
    std::uint32_t texture = 0;
    float rect[4], cells[4];
    if (!engine::gridTrafficMaps(&grid, texture, rect, cells)) {
        st.SkipWithError("no lane texture");
        grid.simulation.reset();
        render::gpu::setDevice(nullptr);
        return;
    }
    // The texture's rows: lane and entry rows (the cell table's start / 1024), then the cell rows.
    const int width = 1024;
    const std::int64_t cellCount = static_cast<std::int64_t>(cells[0]) * static_cast<std::int64_t>(cells[1]);
    const int rows = static_cast<int>(cells[2]) / width + static_cast<int>(std::max<std::int64_t>(1, (cellCount + 2047) / 2048));
    std::vector<float> plain(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) * 4, 0.5f);
    const std::uint32_t other = dev.createTexture(false, 1);
    double rebuild = 0, upload = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        city.s.trafficMaps->laneListsDirty = 1;
        engine::gridTrafficMaps(&grid, texture, rect, cells);
        dev.finish();
        auto t1 = std::chrono::steady_clock::now();
        dev.textureImage(other, 0, 0, render::gpu::Format::Rgba32F, width, rows, render::gpu::PixelLayout::Rgba32F, plain.data(),
                         plain.size() * sizeof(float));
        dev.finish();
        auto t2 = std::chrono::steady_clock::now();
        rebuild += std::chrono::duration<double, std::milli>(t1 - t0).count();
        upload += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["lanes"] = static_cast<double>(city.s.trafficMaps->lanes.size());
    st.counters["rows"] = rows;
    st.counters["rebuild_ms"] = rebuild / n;
    st.counters["upload_ms"] = upload / n;
    st.counters["ratio"] = upload > 0 ? rebuild / upload : 0;
    dev.destroyTexture(other);
    city.s.trafficMaps.reset();  // its textures go while the device is there
    grid.simulation.reset();
    render::gpu::setDevice(nullptr);
}
BENCHMARK(laneTextureRebuild)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->ArgName("nodes")->Unit(benchmark::kMillisecond)->Iterations(5);

// The trodden set's operations with the index type as the parameter: per tick every cell decays
// (swap-removal below the threshold) and each walker adds its cell.
template <typename Index>
double troddenChurnMs(int walkers, int ticks) {
    std::vector<std::uint32_t> keys;
    std::vector<float> seconds;
    Index index;
    index.max_load_factor(1.0f);
    std::mt19937 rng(98);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pos(static_cast<std::size_t>(walkers));
    for (auto& p : pos) p = {rng() % 4096, rng() % 4096};
    const float f = std::exp(-0.5f / 300.0f) * 0.97f;  // cells fade out within about 100 ticks
    const std::clock_t t0 = std::clock();
    for (int t = 0; t < ticks; ++t) {
        for (std::size_t i = 0; i < keys.size();) {
            seconds[i] *= f;
            if (seconds[i] >= 0.05f) {
                ++i;
                continue;
            }
            index.erase(keys[i]);
            if (i + 1 != keys.size()) {
                keys[i] = keys.back();
                seconds[i] = seconds.back();
                index[keys[i]] = static_cast<std::int32_t>(i);
            }
            keys.pop_back();
            seconds.pop_back();
        }
        for (auto& p : pos) {
            p.first = (p.first + 1 + rng() % 2) % 4096;
            const std::uint32_t key = p.first | (p.second << 16);
            auto [it, added] = index.try_emplace(key, static_cast<std::int32_t>(keys.size()));
            if (added) {
                keys.push_back(key);
                seconds.push_back(0);
            }
            seconds[static_cast<std::size_t>(it->second)] += 0.5f;
        }
    }
    benchmark::DoNotOptimize(keys.data());
    return cpuMsSince(t0);
}

void troddenChurn(benchmark::State& st) {
    const int walkers = static_cast<int>(st.range(0));
    double stdMs = 0, abslMs = 0;
    for (auto _ : st) {
        stdMs += troddenChurnMs<std::unordered_map<std::uint32_t, std::int32_t>>(walkers, 100);
        abslMs += troddenChurnMs<absl::flat_hash_map<std::uint32_t, std::int32_t>>(walkers, 100);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["std_ms"] = stdMs / n;
    st.counters["absl_ms"] = abslMs / n;
    st.counters["std_over_absl"] = abslMs > 0 ? stdMs / abslMs : 0;
}
BENCHMARK(troddenChurn)->Arg(1000)->Arg(4000)->Arg(16000)->ArgName("walkers")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
