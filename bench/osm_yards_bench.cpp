// Yard furnishing on a 1024 x 1024 map with 2000 seed points, beside scipy's ndimage.label
// (python3-scipy) labelling the same free-cell mask in the same run. Two masks: "blocks" (houses
// walling the map into 31 x 31 yards, two seeds a yard, so every second seed finds its yard
// visited) and "open" (no walls at all: every seed's fill reaches the 6000-cell cap and is cut, the
// fill's worst case). "blocks_template" adds one harvested 31 x 31 yard template with paving and
// things, so every yard is matched in four turns and gets the paving copied (its things' names are
// unknown to the catalogue and are refused).
// The label peer times itself in a child process, best of five rounds. Reports ms and the ratio
// (ours / label).
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/yards.h"
#include "script/vm.h"

#include "bench/peer_runner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

using namespace vesk;

namespace {

constexpr int kYardBenchSide = 1024;
constexpr int kYardBenchSeeds = 2000;

struct YardBenchCity {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();
    std::vector<std::uint8_t> classes;
    std::vector<engine::OsmPoint> seeds;

    explicit YardBenchCity(bool blocks) {
        map->width = map->height = kYardBenchSide;
        map->heights.assign(map->cells(), 0);
        map->cellFlags.assign(map->cells(), 0);
        grid->data = map;
        classes.assign(map->cells(), 0);
        for (int z = 0; z < kYardBenchSide; ++z)
            for (int x = 0; x < kYardBenchSide; ++x)
                if (blocks && (x % 32 == 0 || z % 32 == 0)) classes[static_cast<std::size_t>(z * kYardBenchSide + x)] = 3;
        // Seeds spread over the map by a fixed stride, two in each block where the blocks are.
        for (int i = 0; i < kYardBenchSeeds; ++i) {
            const int b = i / 2;
            const int bx = b % 32, bz = b / 32;
            seeds.push_back({bx * 32 + 8.5 + (i % 2) * 10, bz * 32 + 8.5 + (i % 2) * 7});
        }
    }

    double furnishMs() {
        engine::OsmApplyState state;
        state.cells = classes;
        state.rowBackPoints = seeds;
        engine::OsmPathPaint paint{*map};
        const engine::OsmTreeLists planting;
        const auto t0 = std::chrono::steady_clock::now();
        engine::osmFurnishFromTemplates(vm, grid.get(), state, planting, paint);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // The free-cell mask as bytes in a temporary file; its path.
    std::string writeMask() const {
        char path[] = "/tmp/vesk_yard_mask_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return {};
        std::vector<std::uint8_t> mask(classes.size());
        for (std::size_t i = 0; i < classes.size(); ++i) mask[i] = classes[i] == 0 ? 1 : 0;
        FILE* f = fdopen(fd, "wb");
        std::fwrite(mask.data(), 1, mask.size(), f);
        std::fclose(f);
        return path;
    }
};

std::string labelSource(const std::string& maskPath) {
    return "import sys, time\n"
           "import numpy as np\n"
           "from scipy import ndimage\n"
           "m = np.fromfile('" + maskPath + "', dtype=np.uint8).reshape(" + std::to_string(kYardBenchSide) + ", " +
           std::to_string(kYardBenchSide) + ")\n"
           "best = 1e9\n"
           "for _ in range(5):\n"
           "  t0 = time.perf_counter()\n"
           "  ndimage.label(m)\n"
           "  best = min(best, time.perf_counter() - t0)\n"
           "sys.stdout.write('%.9f' % (best * 1000.0))\n";
}

// One 31 x 31 yard template with a paved 12 x 12 corner and eight things.
void yardBenchTemplate(bool on) {
    engine::osmAreaTemplates() = {};
    if (!on) return;
    engine::OsmAreaTemplate t;
    for (int x = 0; x < 31; ++x)
        for (int z = 0; z < 31; ++z) {
            t.cells.insert({x, z});
            if (x < 12 && z < 12) t.paved[{x, z}] = 3;
        }
    t.centroid = {15.5, 15.5};
    for (int k = 0; k < 8; ++k) t.things.push_back({k % 2 ? "bench" : "swing", {k - 4.0, 2.0}, {0, 1}});
    t.sourceMap = "bench.grid";
    engine::osmAreaTemplates().yards.push_back(std::move(t));
}

void BM_YardsVersusLabel(benchmark::State& state, bool blocks, bool withTemplate) {
    YardBenchCity city(blocks);
    yardBenchTemplate(withTemplate);
    const std::string mask = city.writeMask();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours = city.furnishMs();
        theirs = vesk::bench::runPeer("/usr/bin/python3", labelSource(mask));
        if (theirs <= 0) {
            state.SkipWithError("python3 with scipy could not be run");
            break;
        }
        state.SetIterationTime(ours / 1000.0);
    }
    std::remove(mask.c_str());
    yardBenchTemplate(false);
    state.counters["ours_ms"] = ours;
    state.counters["label_ms"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

BENCHMARK_CAPTURE(BM_YardsVersusLabel, blocks, true, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YardsVersusLabel, blocks_template, true, true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YardsVersusLabel, open, false, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
