// Road preview rebuilds of a long drag: previewRoad from a pressed cell to a cell 100 blocks away
// (400 cells straight, or 100 diagonal steps), on a 1024 x 1024 map with 20k or 40k items (1 x 1
// boxes at random cells, some of them on the run's path) and the piece kit's road pieces.
//
// Every iteration is one rebuild as a pointer move in a drag makes it: the old preview leaves the
// map, 100 blocks are planned (each lists the pieces around it), heights are fitted, the place
// events fired, the previews committed, checked for conflicts and highlighted, and
// "onHoverConstruct" fires. No outside peer plans grid pieces: "frame_pct" is one rebuild as a
// share of a 60 Hz frame (16.7 ms); the 20k and 40k rows show how the time grows with the items.
#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"
#include "tests/engine/piece_kit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vesk;

constexpr int kRoadBenchSide = 1024;

const char* kRoadBenchScript =
    "$g = new_grid(this);\n$g.setSize(1024, 1024);\n"
    "$box = $g.loadGridObject(\"box\", \"/t/a.object\");\n$box.type = 20; $box.height = 1;\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n$mv.editMode = 5;\n$mv.toolMode = 0;\n"
    "$rebuilds = 0;\n"
    "event $mv.onHoverConstruct :: () { $rebuilds = $rebuilds + 1; };\n";

struct RoadBenchWorld {
    std::unique_ptr<test::ItemGame> game;
    explicit RoadBenchWorld(int items) {
        game = std::make_unique<test::ItemGame>(kRoadBenchScript);
        test::addPieceKit(*game);
        std::mt19937 rng(23);
        std::uniform_int_distribution<int> cell(0, kRoadBenchSide - 2);
        std::vector<test::Item> list;
        for (int i = 0; i < items; ++i) list.push_back(test::at(0, cell(rng), cell(rng)));
        game->build({"box"}, std::move(list));
    }
    script::Object* view() { return game->var(u"mv"); }
    int rebuilds() { return game->vm().resolve(game->engine->root->var(u"rebuilds")).toInt(); }
};

std::map<int, std::unique_ptr<RoadBenchWorld>>& roadBenchWorlds() {
    static std::map<int, std::unique_ptr<RoadBenchWorld>> worlds;
    return worlds;
}

// Args: item count, diagonal drag (0/1).
void BM_RoadPreviewRebuild(benchmark::State& state) {
    auto& world = roadBenchWorlds()[static_cast<int>(state.range(0))];
    if (!world) world = std::make_unique<RoadBenchWorld>(static_cast<int>(state.range(0)));
    test::ItemGame& game = *world->game;
    script::VM& vm = game.vm();
    script::Object* view = world->view();
    engine::GridObj* grid = game.grid();
    const bool diagonal = state.range(1) != 0;
    const int x0 = 100, z0 = 300, x1 = x0 + 400, z1 = diagonal ? z0 + 400 : z0;
    engine::ToolState& tool = *engine::toolState(view);
    tool.leftPressed = true;
    tool.pressHover = {x0, engine::kAutoHeight, z0, -1};
    const int before = world->rebuilds();
    std::size_t planned = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine::LayContext ctx = engine::makeLayContext(vm, view, grid);
        engine::previewRoad(ctx, x1, z1, engine::kAutoHeight, -1);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        planned = ctx.placements.size();
    }
    engine::cancelLaying(vm, dynamic_cast<engine::ControlObj*>(view), grid);
    tool.leftPressed = false;
    const int rebuilds = world->rebuilds() - before;
    state.counters["pieces"] = static_cast<double>(planned);
    if (rebuilds > 0) {
        const double perRebuild = seconds / rebuilds;
        state.counters["ms_per_rebuild"] = 1000.0 * perRebuild;
        state.counters["frame_pct"] = 100.0 * perRebuild / (1.0 / 60.0);
    }
}
BENCHMARK(BM_RoadPreviewRebuild)
    ->ArgNames({"items", "diagonal"})
    ->Args({20000, 0})
    ->Args({40000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    roadBenchWorlds().clear();
    benchmark::Shutdown();
    return 0;
}
