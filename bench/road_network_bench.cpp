// The road-network builder as the map import runs it: a whole street lattice of wanted block
// connections (every block joined to its four neighbours, so crossings inside, tees along the
// sides and bends at the corners) turned into road pieces of the piece kit on an empty 512 x 512
// map, with 2.5k, 5k and 10k blocks.
//
// Every iteration starts from the empty map (copied in outside the timing) and lays the whole
// lattice: the fitting passes over the masks, the pieces planned, their place events fired and the
// pieces committed. No outside peer builds grid-piece roads: the rows show the time per network
// and, side by side, how it grows when the blocks double ("growth" is the time of this row over
// the time of the row with half the blocks, 0 for the first row).
#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/tools/laying/road_network.h"
#include "tests/engine/item_game.h"
#include "tests/engine/piece_kit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace vesk;

const char* kNetworkBenchScript =
    "$g = new_grid(this);\n$g.setSize(512, 512);\n"
    "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n";

using NetworkMasks = std::map<std::pair<int, int>, unsigned>;

// A side x side lattice of 4-cell blocks from cell (16, 16): north 0x01, east 0x04, south 0x10,
// west 0x40 toward each neighbour inside the lattice.
NetworkMasks streetLattice(int side) {
    NetworkMasks masks;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            unsigned m = 0;
            if (j > 0) m |= 0x01u;
            if (i + 1 < side) m |= 0x04u;
            if (j + 1 < side) m |= 0x10u;
            if (i > 0) m |= 0x40u;
            masks[{16 + 4 * i, 16 + 4 * j}] = m;
        }
    return masks;
}

struct NetworkBenchWorld {
    std::unique_ptr<test::ItemGame> game;
    std::shared_ptr<const engine::GridData> empty;
    NetworkBenchWorld() {
        game = std::make_unique<test::ItemGame>(kNetworkBenchScript);
        test::addPieceKit(*game);
        game->build({}, {});
        empty = std::make_shared<const engine::GridData>(game->map());
    }
    engine::ControlObj* view() { return dynamic_cast<engine::ControlObj*>(game->var(u"mv")); }
};

std::unique_ptr<NetworkBenchWorld>& networkBenchSlot() {
    static std::unique_ptr<NetworkBenchWorld> world;
    return world;
}

NetworkBenchWorld& networkBenchWorld() {
    if (!networkBenchSlot()) networkBenchSlot() = std::make_unique<NetworkBenchWorld>();
    return *networkBenchSlot();
}

// Mean milliseconds of the rows run so far, by lattice side.
std::map<int, double>& networkBenchTimes() {
    static std::map<int, double> times;
    return times;
}

// Arg: lattice side (50 x 50 = 2.5k blocks, 71 x 71 = 5k, 100 x 100 = 10k).
void BM_RoadNetworkBuild(benchmark::State& state) {
    NetworkBenchWorld& world = networkBenchWorld();
    test::ItemGame& game = *world.game;
    const int side = static_cast<int>(state.range(0));
    const NetworkMasks lattice = streetLattice(side);
    unsigned placedCount = 0;
    double seconds = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        game.grid()->data = std::make_shared<engine::GridData>(*world.empty);
        NetworkMasks masks = lattice;
        std::vector<unsigned> placed;
        const auto start = std::chrono::steady_clock::now();
        placedCount = engine::toolBuildRoadNetwork(game.vm(), world.view(), game.grid(), masks, placed);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    const double ms = runs > 0 ? 1000.0 * seconds / static_cast<double>(runs) : 0.0;
    state.counters["blocks"] = static_cast<double>(lattice.size());
    state.counters["pieces"] = static_cast<double>(placedCount);
    state.counters["ms_per_network"] = ms;
    // The row with half the blocks is the one whose side is side / sqrt(2), rounded.
    const int half = static_cast<int>(std::lround(side / std::sqrt(2.0)));
    const auto previous = networkBenchTimes().find(half);
    state.counters["growth"] = previous != networkBenchTimes().end() && previous->second > 0 ? ms / previous->second : 0.0;
    networkBenchTimes()[side] = ms;
}
BENCHMARK(BM_RoadNetworkBuild)->ArgName("side")->Arg(50)->Arg(71)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    networkBenchSlot().reset();
    benchmark::Shutdown();
    return 0;
}
