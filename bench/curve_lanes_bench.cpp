// The curved-road lane pass on a 512 x 512 map of cell size 3 holding 2000 curves (a jittered
// lattice of bent roads of kinds 0, 1, 2 and 8 whose ends meet in junctions of two to four arms),
// without item templates: small-road lanes, turning loops, junction turn lanes, crossing pairs.
//
// BM_RebuildCurveNodes times one run on a graph with no curve lanes yet, on 2000 curves and on
// 6250 to 50,000 (the same map, denser), with the process's peak memory and the crossing pairs the
// run found: denser junctions lie nearer one another, so the pairs grow faster than the curves
// and the lanes, and so does the time that finds and records them. BM_RebuildOneWayCurveNodes
// runs it on rows of one-way small roads continuing one another end to end, with no junctions:
// each curve's ends are looked for among the other one-way curves' ends. BM_HundredRebuilds runs
// the pass 100 times on one graph and reports the node count: every run leaves the previous run's
// nodes as tombstones, so the count grows by one run's worth each time, by design.
//
// No outside peer builds lanes of curved roads; the times stand alone.
#include "bench/curve_lattice.h"
#include "core/vfs.h"
#include "engine/curves/junctions.h"
#include "engine/sim/curve_lanes.h"
#include "engine/sim/lane_graph.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>

using namespace vesk;

namespace {

const engine::GridData& lattice(int count = 2000, bool oneWay = false) {
    static std::map<std::pair<int, bool>, engine::GridData> maps;
    auto it = maps.find({count, oneWay});
    if (it == maps.end())
        it = maps.emplace(std::pair{count, oneWay}, oneWay ? bench::oneWayChains(count) : bench::curveLattice(count)).first;
    return it->second;
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void rebuildCurveNodes(benchmark::State& state, bool oneWay) {
    Vfs vfs;
    script::VM vm(vfs);
    const engine::GridData& map = lattice(static_cast<int>(state.range(0)), oneWay);
    std::size_t nodes = 0, crossings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::LaneGraph graph;
        engine::resetLaneGraph(graph, map);
        state.ResumeTiming();
        engine::rebuildCurveNodes(vm, nullptr, map, graph);
        nodes = graph.curveNodes.size();
        benchmark::DoNotOptimize(graph.nodes.data());
        state.PauseTiming();
        crossings = 0;
        for (const engine::LaneNode& node : graph.nodes) crossings += node.crossings.size();
        state.ResumeTiming();
    }
    state.counters["curves"] = static_cast<double>(map.curves.size());
    state.counters["junctions"] = static_cast<double>(engine::findCurveJunctions(map).size());
    state.counters["lane_nodes"] = static_cast<double>(nodes);
    state.counters["crossing_pairs"] = static_cast<double>(crossings / 2);  // each pair is in both lists
    state.counters["peak_rss_mib"] = peakRssMiB();
}

void BM_RebuildCurveNodes(benchmark::State& state) { rebuildCurveNodes(state, false); }
BENCHMARK(BM_RebuildCurveNodes)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Doubling the curves on the same map up to 50,000: the time per doubling shows whether the pass
// grows faster than the lanes it makes.
BENCHMARK(BM_RebuildCurveNodes)->Arg(6250)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One-way chains, doubling from 12,500 to 50,000 curves: the time per doubling shows whether
// finding the open ends of the chains grows with the curves or with their square.
void BM_RebuildOneWayCurveNodes(benchmark::State& state) { rebuildCurveNodes(state, true); }
BENCHMARK(BM_RebuildOneWayCurveNodes)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
