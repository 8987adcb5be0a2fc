// Writing the simulation's agents and lines sections for 5k, 10k and 20k movers with 100, 200
// and 400 lines, against memcpy of as many bytes.
//
// The state: a road of 4096 lane nodes numbered as template paths; every mover a two-unit consist
// on four consecutive nodes with its claims ending on the second, so that each record lists ids
// and the head packs a route; every line four stops and two vehicles on movers of their own.
// BM_WriteSections saves both sections (the save cache is rebuilt at the agents section, as in a
// save); BM_Memcpy copies the same number of bytes. "ratio" is our time over memcpy's, and the
// time per mover shows how writing grows when the movers double.
#include "core/vfs.h"
#include "engine/map/grid_object.h"
#include "engine/sim/movers.h"
#include "engine/sim/save.h"
#include "engine/sim/traffic.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

using namespace vesk;

namespace {

constexpr int kRoad = 4096;

struct SaveWorld {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::shared_ptr<engine::SimState> state = std::make_shared<engine::SimState>();

    SaveWorld(int movers, int lines) {
        engine::SimState& s = *state;
        std::vector<int> scratch;
        s.graph.width = s.graph.height = 4096;
        s.graph.cellsX = s.graph.cellsZ = 512;
        s.graph.cellHeads.assign(512 * 512, -1);
        for (int i = 0; i < kRoad; ++i) {
            engine::LaneNode n;
            n.flags = engine::kLaneRoad;
            n.p0 = {static_cast<float>(6 * i) - 12000.0f, 0, 0};
            n.p1 = {static_cast<float>(6 * i + 6) - 12000.0f, 0, 0};
            n.t0 = n.t1 = {1, 0, 0};
            n.length = 6;
            n.speed = 5;
            s.graph.nodes.push_back(n);
            engine::linkLaneNode(s.graph, i, scratch);
            if (s.graph.itemNodes.size() <= static_cast<std::size_t>(i / 256)) s.graph.itemNodes.emplace_back();
            s.graph.itemNodes[static_cast<std::size_t>(i / 256)].push_back(i);
        }
        s.nodeRt.assign(s.graph.nodes.size(), {});
        s.models.push_back(engine::sim::UnitModel{});
        s.models.back().frontOffset = s.models.back().rearOffset = 1.5f;
        auto mover = [&](int first) {
            const int m = engine::sim::newMover(s);
            engine::sim::Mover& mv = s.movers[static_cast<std::size_t>(m)];
            mv.state = vesk::engine::sim::MoverState::Active;
            mv.units = {engine::sim::Unit{0, 0, 0, m & 0x7FFF}, engine::sim::Unit{0, 1, 0, 3}};
            for (int k = 0; k < 4; ++k) engine::sim::appendTrackNode(mv.track, s, (first + k) % (kRoad - 4));
            mv.pos = 7;
            mv.claimEnd = 2;
            mv.speed = 2;
            return m;
        };
        for (int i = 0; i < movers; ++i) mover(i % (kRoad - 4));
        for (int l = 0; l < lines; ++l) {
            engine::sim::LineState line;
            line.interval = 60;
            for (int k = 0; k < 4; ++k) {
                engine::sim::LineStopState stop;
                stop.item = (l * 4 + k) % 16;
                line.stops.push_back(stop);
            }
            for (int v = 0; v < 2; ++v) {
                engine::sim::VehicleState vehicle;
                vehicle.line = l;
                vehicle.units = {engine::sim::Unit{0}, engine::sim::Unit{0}};
                vehicle.mover = mover((l * 7 + v) % (kRoad - 4));
                s.movers[static_cast<std::size_t>(vehicle.mover)].lineVehicle = 1;
                s.movers[static_cast<std::size_t>(vehicle.mover)].vehicle = static_cast<int>(s.vehicles.size());
                line.vehicles.push_back(static_cast<int>(s.vehicles.size()));
                s.vehicles.push_back(std::move(vehicle));
            }
            s.lines.push_back(std::move(line));
        }
        s.grid = grid.get();
        s.vm = &vm;
        grid->simulation = state;
    }
    ~SaveWorld() { grid->simulation.reset(); }

    std::size_t save(Bytes& agents, Bytes& lines) {
        engine::sim::simSaveWriter(vm, grid.get(), 0x07040000, agents);
        engine::sim::simSaveWriter(vm, grid.get(), 0x07060000, lines);
        return agents.size() + lines.size();
    }
};

void BM_Compare(benchmark::State& st) {
    const int movers = static_cast<int>(st.range(0)), lines = movers / 50;
    SaveWorld world(movers, lines);
    Bytes agents, lineBytes;
    const std::size_t bytes = world.save(agents, lineBytes);
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
    double ours = 0, peer = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        world.save(agents, lineBytes);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["bytes"] = static_cast<double>(bytes);
    st.counters["ours_us"] = ours / n * 1e6;
    st.counters["memcpy_us"] = peer / n * 1e6;
    st.counters["ratio"] = peer > 0 ? ours / peer : 0;
    st.counters["ns_per_mover"] = ours / n * 1e9 / movers;
}

} // namespace

BENCHMARK(BM_Compare)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
