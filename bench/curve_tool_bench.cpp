// One pointer move of the curve-road tool: the snap search, the obstacle test of the proposed curve
// and the marking of the cells under it, on a 512 x 512 map (cell size 3) with a lattice of curved
// roads (250, 500 or 1000; their ends meet in junctions) and 20k or 40k 1 x 1 items at random cells.
//
// The snap rows put the pointer where the search does the most work before it answers: on open
// ground between the roads (every stage runs and finds nothing), beside a curve's middle (stage F
// answers after A to E ran) and on a junction (stage E); drawing a small road or a ramp (which
// also runs the ramp-port stage; the "express" rows turn the large roads into express roads, so
// there are ports to look at). The obstacle and cell rows take a proposed small road of 150 or
// 600 units through the items. No outside peer snaps curve ends: "frame_pct" is one call as a
// share of a 60 Hz frame (16.7 ms), in the thread's CPU time; the rows with doubled curves and
// items show how it grows.
#include "engine/curves/profile.h"
#include "engine/curves/sampling.h"
#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/curve_road/snap.h"
#include "bench/curve_lattice.h"
#include "tests/engine/item_game.h"

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

using namespace vesk;

const char* kCurveToolBenchScript =
    "$g = new_grid(this);\n$g.setSize(512, 512);\n"
    "$box = $g.loadGridObject(\"box\", \"/t/a.object\");\n$box.type = 20; $box.height = 1;\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n";

struct CurveToolBenchWorld {
    std::unique_ptr<test::ItemGame> game;
    CurveToolBenchWorld(int curves, int items, bool express) {
        game = std::make_unique<test::ItemGame>(kCurveToolBenchScript);
        std::mt19937 rng(61);
        std::uniform_int_distribution<int> cell(0, bench::kMapCells - 1);
        std::vector<test::Item> list;
        for (int i = 0; i < items; ++i) list.push_back(test::at(0, cell(rng), cell(rng)));
        engine::GridData& map = game->build({"box"}, std::move(list));
        map.curves = bench::curveLattice(curves).curves;
        if (express)
            for (engine::GridData::CurveRoad& c : map.curves)
                if (c.kind == engine::kCurveLargeRoad) c.kind = engine::kCurveExpressRoad;
    }
    engine::ControlObj* control() { return dynamic_cast<engine::ControlObj*>(game->var(u"mv")); }
    const engine::GridData& map() { return *game->grid()->data; }
};

std::map<std::tuple<int, int, int>, std::unique_ptr<CurveToolBenchWorld>>& curveToolBenchWorlds() {
    static std::map<std::tuple<int, int, int>, std::unique_ptr<CurveToolBenchWorld>> worlds;
    return worlds;
}

CurveToolBenchWorld& curveToolBenchWorld(int curves, int items, bool express) {
    auto& world = curveToolBenchWorlds()[{curves, items, express ? 1 : 0}];
    if (!world) world = std::make_unique<CurveToolBenchWorld>(curves, items, express);
    return *world;
}

// Where the pointer goes: 0 open ground in the middle of a lattice square, 1 beside the middle
// of a curve, 2 on a junction inside the lattice.
render::Vec3 curveToolBenchSpot(const engine::GridData& map, int spot) {
    // A curve near the lattice's middle whose start is inside the lattice (a junction there).
    const engine::GridData::CurveRoad& c = map.curves[map.curves.size() / 2];
    if (spot == 2) return {c.startPoint[0] + 1.0f, 0.0f, c.startPoint[2] + 1.0f};
    const std::vector<engine::CurveSample> samples = engine::curveSamples(c);
    const engine::CurveSample mid = engine::curveAt(samples, samples.back().arc / 2);
    if (spot == 1) return {mid.position.x + mid.side.x, 0.0f, mid.position.z + mid.side.z};
    // Half a lattice spacing off the curve's middle, across it: the centre of a square.
    const float spacing = std::hypot(c.endPoint[0] - c.startPoint[0], c.endPoint[2] - c.startPoint[2]);
    return {mid.position.x + mid.side.x * spacing / 2, 0.0f, mid.position.z + mid.side.z * spacing / 2};
}

// A small road of `length` along a diagonal from the map's middle, through the items.
engine::GridData::CurveRoad curveToolBenchProposal(float length) {
    engine::GridData::CurveRoad c;
    const float d = length / std::sqrt(2.0f);
    c.startPoint = {-40.0f, 0.0f, -30.0f};
    c.endPoint = {-40.0f + d, 0.0f, -30.0f + d};
    c.startDir = {0.8f, 0.6f};
    c.endDir = {0.6f, 0.8f};
    c.startHandle = c.endHandle = length / 3.0f;
    return c;
}

// The rows of the proposal benchmarks: curves, items, proposed length; the curves and the items
// doubled in turn, and a proposal four times as long.
void curveToolBenchProposalRows(benchmark::internal::Benchmark* b) {
    b->ArgNames({"curves", "items", "length"});
    for (const auto& row : {std::array<long, 3>{500, 20000, 150}, {500, 40000, 150}, {500, 20000, 600}, {1000, 20000, 150}})
        b->Args({row[0], row[1], row[2]});
}

// This thread's CPU time: on a shared machine the wall clock also counts other programs' turns.
double curveToolBenchCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void reportCurveToolFrame(benchmark::State& state, double seconds) {
    const double per = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = 1000.0 * per;
    state.counters["frame_pct"] = 100.0 * per / (1.0 / 60.0);
}

// Args: curves, items, spot, drawn kind, express roads (0/1).
void BM_CurveSnapSearch(benchmark::State& state) {
    CurveToolBenchWorld& world = curveToolBenchWorld(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                                     state.range(4) != 0);
    engine::CurveToolState& tool = engine::curveToolState();
    tool = engine::CurveToolState{};
    tool.curveKind = static_cast<int>(state.range(3));
    const render::Vec3 p = curveToolBenchSpot(world.map(), static_cast<int>(state.range(2)));
    int kind = -1;
    double seconds = 0;
    for (auto _ : state) {
        const double start = curveToolBenchCpuSeconds();
        const engine::CurveSnap snap = engine::findCurveSnap(world.game->vm(), world.control(), world.game->grid(), p);
        seconds += curveToolBenchCpuSeconds() - start;
        kind = snap.snapped ? snap.kind : -1;
    }
    state.counters["snap_kind"] = kind;
    reportCurveToolFrame(state, seconds);
}
BENCHMARK(BM_CurveSnapSearch)
    ->ArgNames({"curves", "items", "spot", "drawn", "express"})
    ->Args({250, 20000, 0, 0, 0})
    ->Args({500, 20000, 0, 0, 0})
    ->Args({1000, 20000, 0, 0, 0})
    ->Args({500, 40000, 0, 0, 0})
    ->Args({500, 20000, 1, 0, 0})
    ->Args({500, 20000, 2, 0, 0})
    ->Args({500, 20000, 0, 8, 0})
    ->Args({500, 20000, 0, 8, 1})
    ->Args({1000, 20000, 0, 8, 1})
    ->Unit(benchmark::kMillisecond);

// Args: curves, items, proposed length.
void BM_CurveObstacles(benchmark::State& state) {
    CurveToolBenchWorld& world = curveToolBenchWorld(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    engine::curveToolState() = engine::CurveToolState{};
    const engine::GridData::CurveRoad proposal = curveToolBenchProposal(static_cast<float>(state.range(2)));
    std::size_t blocking = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::uint32_t> trees, others;
        const double start = curveToolBenchCpuSeconds();
        engine::curveObstacles(world.game->vm(), world.game->grid(), proposal, trees, others);
        seconds += curveToolBenchCpuSeconds() - start;
        blocking = others.size();
    }
    state.counters["blocking"] = static_cast<double>(blocking);
    reportCurveToolFrame(state, seconds);
}
BENCHMARK(BM_CurveObstacles)->Apply(curveToolBenchProposalRows)->Unit(benchmark::kMillisecond);

// Args: curves, items, proposed length. Each call first releases the cells of the previous one.
void BM_CurveCellMarks(benchmark::State& state) {
    CurveToolBenchWorld& world = curveToolBenchWorld(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    const std::vector<engine::GridData::CurveRoad> proposal = {curveToolBenchProposal(static_cast<float>(state.range(2)))};
    double seconds = 0;
    for (auto _ : state) {
        const double start = curveToolBenchCpuSeconds();
        engine::markCurveCells(world.game->vm(), world.game->grid(), proposal, false);
        seconds += curveToolBenchCpuSeconds() - start;
    }
    state.counters["cells"] = static_cast<double>(world.game->grid()->highlightedCells.size());
    engine::markCurveCells(world.game->vm(), world.game->grid(), {}, false);
    reportCurveToolFrame(state, seconds);
}
BENCHMARK(BM_CurveCellMarks)->Apply(curveToolBenchProposalRows)->Unit(benchmark::kMillisecond);

// The three together as one move makes them: snap on open ground, then the proposal's obstacles
// and cells. Args: curves, items.
void BM_CurvePointerMove(benchmark::State& state) {
    CurveToolBenchWorld& world = curveToolBenchWorld(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    engine::curveToolState() = engine::CurveToolState{};
    const render::Vec3 p = curveToolBenchSpot(world.map(), 0);
    const std::vector<engine::GridData::CurveRoad> proposal = {curveToolBenchProposal(150)};
    double seconds = 0;
    for (auto _ : state) {
        const double start = curveToolBenchCpuSeconds();
        engine::curveToolState().endSnap = engine::findCurveSnap(world.game->vm(), world.control(), world.game->grid(), p);
        std::vector<std::uint32_t> trees, others;
        const bool blocked = engine::curveObstacles(world.game->vm(), world.game->grid(), proposal[0], trees, others);
        engine::markCurveCells(world.game->vm(), world.game->grid(), proposal, blocked);
        seconds += curveToolBenchCpuSeconds() - start;
    }
    engine::markCurveCells(world.game->vm(), world.game->grid(), {}, false);
    reportCurveToolFrame(state, seconds);
}
BENCHMARK(BM_CurvePointerMove)
    ->ArgNames({"curves", "items"})
    ->Args({500, 20000})
    ->Args({1000, 40000})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    curveToolBenchWorlds().clear();
    benchmark::Shutdown();
    return 0;
}
