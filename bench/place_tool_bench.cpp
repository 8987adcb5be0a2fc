// Preview rebuilds of the place-object mode (7) while the pointer sweeps a large map.
//
// The map: 1024 x 1024 cells of rolling terrain with 50k, 100k or 200k items (1 x 1 and 2 x 2
// boxes) at random cells. A map view in mode 7 holds the object to place; each iteration moves
// its top-down camera to the next cell of a serpentine sweep and sends one pointer move, so
// every iteration picks, looks for a neighbour to align to, removes the old preview, fits the
// new one to the ground, places it, tests its conflicts and fires "onHoverConstruct". Rows:
// - plain: no item is freely turned, so no neighbour is ever an alignment target;
// - turned: every item carries an extra angle, so every neighbour near the pointer is weighed and
//   most previews are aligned (the worst case of the neighbour search);
// - a 1 x 1 crate and a 6 x 6 hall (a wider neighbour window, more ground samples and conflict
//   candidates).
// No outside peer places objects: "frame_pct" is the time of one rebuild as a share of a 60 Hz
// frame (16.7 ms), and "rebuilds_per_s" the rate. The 50k/100k/200k rows show how the time grows
// as the items double.
#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/tools/dispatch.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vesk;

constexpr int kPlaceBenchSide = 1024;

const char* kPlaceBenchScript =
    "$g = new_grid(this);\n$g.setSize(1024, 1024);\n"
    "$box = $g.loadGridObject(\"box\", \"/t/a.object\");\n$box.type = 20; $box.height = 1;\n"
    "$block = $g.loadGridObject(\"block\", \"/t/a.object\");\n"
    "$block.type = 20; $block.width = 2; $block.length = 2; $block.height = 2;\n"
    "$crate = $g.loadGridObject(\"crate\", \"/t/a.object\");\n$crate.type = 20; $crate.height = 1;\n"
    "$hall = $g.loadGridObject(\"hall\", \"/t/a.object\");\n"
    "$hall.type = 20; $hall.width = 6; $hall.length = 6; $hall.height = 3;\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n$mv.editMode = 7;\n"
    "$rebuilds = 0;\n"
    "event $mv.onHoverConstruct :: () { $rebuilds = $rebuilds + 1; };\n";

// One map with its engine and map view, made once per item count and kind of neighbour.
struct PlaceBenchWorld {
    std::unique_ptr<test::ItemGame> game;
    long long step = 0;

    PlaceBenchWorld(int items, bool turned) {
        game = std::make_unique<test::ItemGame>(kPlaceBenchScript);
        const auto ground = [](int x, int z) { return static_cast<int>(600 * std::sin(x * 0.05) * std::cos(z * 0.04)); };
        std::mt19937 rng(17);
        std::uniform_int_distribution<int> cell(0, kPlaceBenchSide - 3);
        std::uniform_real_distribution<float> angle(0.05f, 1.5f);
        std::vector<test::Item> list;
        for (int i = 0; i < items; ++i) {
            const int x = cell(rng), z = cell(rng);
            test::Item item = test::at(static_cast<std::uint16_t>(i & 1), x, z, ground(x, z) + 512);
            if (turned) item.angle = angle(rng);
            list.push_back(item);
        }
        // Nothing has read the new map yet: its pick and edit indexes are built on first use.
        engine::GridData& map = game->build({"box", "block", "crate", "hall"}, std::move(list));
        for (int z = 0; z < kPlaceBenchSide; ++z)
            for (int x = 0; x < kPlaceBenchSide; ++x)
                map.heights[static_cast<std::size_t>(z) * kPlaceBenchSide + x] = static_cast<std::int16_t>(ground(x, z));
    }
    script::Object* view() { return game->var(u"mv"); }
    int rebuilds() { return game->vm().resolve(game->engine->root->var(u"rebuilds")).toInt(); }
    // The next cell of a serpentine sweep over the inner map, rows 37 cells apart.
    std::pair<int, int> nextCell() {
        const int span = kPlaceBenchSide - 32;
        const long long row = step / span;
        int x = static_cast<int>(step % span);
        if (row & 1) x = span - 1 - x;
        ++step;
        return {x + 16, static_cast<int>((row * 37) % span) + 16};
    }
};

// The worlds made so far; emptied before main returns, while the engine's own process-wide state
// still stands.
std::map<std::pair<int, bool>, std::unique_ptr<PlaceBenchWorld>>& placeBenchWorlds() {
    static std::map<std::pair<int, bool>, std::unique_ptr<PlaceBenchWorld>> worlds;
    return worlds;
}

PlaceBenchWorld& placeBenchWorld(int items, bool turned) {
    auto& w = placeBenchWorlds()[{items, turned}];
    if (!w) w = std::make_unique<PlaceBenchWorld>(items, turned);
    return *w;
}

// Args: item count, every item turned (0/1), object (0 crate, 1 hall).
void BM_PlaceRebuild(benchmark::State& state) {
    PlaceBenchWorld& world = placeBenchWorld(static_cast<int>(state.range(0)), state.range(1) != 0);
    test::ItemGame& game = *world.game;
    script::VM& vm = game.vm();
    script::Object* view = world.view();
    auto* control = dynamic_cast<engine::ControlObj*>(view);
    vm.setMember(script::Value::object(view), u"toolObject", game.engine->root->var(state.range(2) ? u"hall" : u"crate"));
    const int before = world.rebuilds();
    int aligned = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto [x, z] = world.nextCell();
        const auto start = std::chrono::steady_clock::now();
        game.lookDownAtCell(view, x, z);
        engine::toolMouseMove(vm, control, 5, 5, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        aligned += engine::toolState(view)->placeCache.aligned ? 1 : 0;
    }
    const int rebuilds = world.rebuilds() - before;
    if (rebuilds > 0) {
        const double perRebuild = seconds / rebuilds;
        state.counters["rebuilds_per_s"] = 1.0 / perRebuild;
        state.counters["frame_pct"] = 100.0 * perRebuild / (1.0 / 60.0);
    }
    state.counters["rebuilt_pct"] = state.iterations() ? 100.0 * rebuilds / static_cast<double>(state.iterations()) : 0;
    state.counters["aligned_pct"] = state.iterations() ? 100.0 * aligned / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(BM_PlaceRebuild)
    ->ArgNames({"items", "turned", "hall"})
    ->Args({50000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({200000, 0, 0})
    ->Args({50000, 1, 0})
    ->Args({100000, 1, 0})
    ->Args({200000, 1, 0})
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    placeBenchWorlds().clear();
    benchmark::Shutdown();
    return 0;
}
