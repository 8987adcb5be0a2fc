// The curved-road lane pass on a 512 x 512 map of cell size 3 holding 2000 curves (a jittered
// lattice of bent roads of kinds 0, 1, 2 and 8 whose ends meet in junctions of two to four arms),
// without item templates: small-road lanes, turning loops, junction turn lanes, crossing pairs.
//
// BM_RebuildCurveNodes times one run on a graph with no curve lanes yet. BM_HundredRebuilds runs
// the pass 100 times on one graph and reports the node count: every run leaves the previous run's
// nodes as tombstones, so the count grows by one run's worth each time, by design.
//
// No outside peer builds lanes of curved roads; the times stand alone.
#include "bench/curve_lattice.h"
#include "core/vfs.h"
#include "engine/curves/curve_junctions.h"
#include "engine/sim/curve_lanes.h"
#include "engine/sim/lane_graph.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

using namespace vesk;

namespace {

const engine::GridData& lattice() {
    static const engine::GridData map = bench::curveLattice(2000);
    return map;
}

void BM_RebuildCurveNodes(benchmark::State& state) {
    Vfs vfs;
    script::VM vm(vfs);
    const engine::GridData& map = lattice();
    std::size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::LaneGraph graph;
        engine::resetLaneGraph(graph, map);
        state.ResumeTiming();
        engine::rebuildCurveNodes(vm, nullptr, map, graph);
        nodes = graph.curveNodes.size();
        benchmark::DoNotOptimize(graph.nodes.data());
    }
    state.counters["curves"] = static_cast<double>(map.curves.size());
    state.counters["junctions"] = static_cast<double>(engine::findCurveJunctions(map).size());
    state.counters["lane_nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_RebuildCurveNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HundredRebuilds(benchmark::State& state) {
    Vfs vfs;
    script::VM vm(vfs);
    const engine::GridData& map = lattice();
    engine::LaneGraph graph;
    for (auto _ : state) {
        engine::resetLaneGraph(graph, map);
        for (int i = 0; i < 100; ++i) engine::rebuildCurveNodes(vm, nullptr, map, graph);
    }
    state.counters["nodes_after_100"] = static_cast<double>(graph.nodes.size());
    state.counters["live_lane_nodes"] = static_cast<double>(graph.curveNodes.size());
}
BENCHMARK(BM_HundredRebuilds)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
