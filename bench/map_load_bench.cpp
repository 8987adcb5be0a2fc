// Loading a saved map the way an imported one looks: a map of side x side cells (1024 to 2896,
// each step doubling the area) with the sea along its south tenth and a river across it, whose
// water cells make the generated water lanes, and low items below the map's zero (quays, piers,
// tunnel mouths: 4,600 of them at 2896, as many per area on the smaller maps) spread over the
// map, each of which closes the water lanes under it. The script loads the file with
// $g.loadFromFile as the run command does.
//
// Counters: load_s is one $g.loadFromFile (the file, the items, the lane graph and the rest of
// the simulation's load); lanes_s is the lane-graph step alone, built again from the loaded map;
// growth is lanes_s over that of the previous side (twice the area); read_s is the peer, the
// floor of any load: reading the same file from disk. water_lanes and closed count the
// generated water lanes and those the low items closed.
#include "core/bytes.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/state.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/grid_file_builder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string mapFile(int side) {
    using namespace vesk::test;
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(side) * side, {512, 0});
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) {
            const bool sea = z >= side - side / 10;
            const int river = side / 2 + static_cast<int>(side / 8 * std::sin(x * 0.01));
            if (sea || std::abs(z - river) < 12) cells[static_cast<std::size_t>(z) * side + x] = {-200, 0x2000};
        }
    const double scale = static_cast<double>(side) * side / (2896.0 * 2896.0);
    const int low = static_cast<int>(4600 * scale), plain = static_cast<int>(40000 * scale);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(0, side - 3);
    std::vector<GridItemRecord> items;
    for (int i = 0; i < low + plain; ++i) {
        GridItemRecord r;
        r.templateIndex = i < low ? 0 : 1;
        r.x = static_cast<std::int16_t>(cell(rng));
        r.z = static_cast<std::int16_t>(cell(rng));
        r.height = static_cast<std::int16_t>(i < low ? -300 : 512);
        items.push_back(r);
    }
    GridHeader h;
    h.width = h.height = side;
    return gridFile(h, {gridTerrain(cells), gridItemSection({"quay", "house"}, items, {})});
}

struct LoadedMap {
    std::unique_ptr<vesk::test::ScriptedGame> game;
    explicit LoadedMap(const std::string& file) {
        game = std::make_unique<vesk::test::ScriptedGame>(
            "$g = new_grid(this);\n$g.loadGridObject(\"quay\", \"/metro/w/quay.object\");\n"
            "$g.loadGridObject(\"house\", \"/metro/w/house.object\");\n",
            std::vector<std::pair<std::string, std::string>>{{"metro/w/quay.object", "x"},
                                                             {"metro/w/quay.script", "this.width = 2;\nthis.length = 2;\n"},
                                                             {"metro/w/house.object", "x"},
                                                             {"metro/w/house.script", "this.type = 4;\n"},
                                                             {"maps/a.grid", file}});
        game->user.write("a.grid", file);
    }
};

double lastLanes = 0;

void BM_LoadSavedMap(benchmark::State& state) {
    logSetLevel(LogLevel::Warn);
    const int side = static_cast<int>(state.range(0));
    const std::string file = mapFile(side);
    const Bytes bytes(file.begin(), file.end());
    LoadedMap map(file);
        std::vector<double> loads, lanes, reads;
    std::size_t water = 0, closed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const script::Value ok = map.game->call(u"loadFromFile", {script::Value::string(u"maps/a.grid")});
        loads.push_back(secondsSince(t0));
        benchmark::DoNotOptimize(ok);
        engine::GridObj* grid = map.game->grid();
        engine::SimState* sim = grid ? engine::sim::simOf(grid) : nullptr;
        if (!sim) {
            state.SkipWithError("the map did not load");
            return;
        }
        engine::LaneGraph graph;
        const auto t1 = Clock::now();
        // The terrain's own water flags, as the load reads them from the file.
        const std::optional<std::vector<std::uint16_t>> flags = engine::simTerrainFlags(bytes, side, side);
        engine::buildLaneGraph(map.game->vm(), grid, *grid->data, graph, flags ? &*flags : nullptr);
        lanes.push_back(secondsSince(t1));
        water = graph.waterLanes;
        closed = static_cast<std::size_t>(
            std::count_if(graph.nodes.begin(), graph.nodes.end(), [](const engine::LaneNode& n) { return n.flags & engine::kLaneClosed; }));
        const auto t2 = Clock::now();
        std::ifstream in(map.game->user.path() / "a.grid", std::ios::binary);
        const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        reads.push_back(secondsSince(t2));
        benchmark::DoNotOptimize(read.data());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["load_s"] = median(loads);
    state.counters["lanes_s"] = median(lanes);
    state.counters["read_s"] = median(reads);
    state.counters["growth"] = lastLanes > 0 ? median(lanes) / lastLanes : 0.0;
    lastLanes = median(lanes);
    state.counters["water_lanes"] = static_cast<double>(water);
    state.counters["closed"] = static_cast<double>(closed);
}
BENCHMARK(BM_LoadSavedMap)->Arg(1024)->Arg(1448)->Arg(2048)->Arg(2896)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
