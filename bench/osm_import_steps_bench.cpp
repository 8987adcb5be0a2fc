// Classification and clean-up of the map import on synthetic towns of 1024² to 4096² cells, step by
// step: every 128-cell block holds a street square with a sidewalk, two rows of eight town houses,
// a park, a wood with a pond, a lake with an island, commercial land and a few loose buildings;
// a river crosses the town and a coastline closes it in the south; every 16th block has a palace
// with a chain of wings. The "packed" run puts every house of the town into one long wall-to-wall
// row instead (the union-find's longest chains, and one bucket row for all neighbour searches).
// Reports ms per step and the growth per doubling of the side (4x the cells and elements).
// BM_OsmiumFloor writes the same town as .osm and times `osmium tags-filter` on it (Debian's
// osmium-tool, when installed) as the floor for reading the data, with the ratio of our
// classification to it.
#include "engine/realmap/classification.h"
#include "engine/realmap/import_finish.h"
#include "engine/realmap/json.h"
#include "engine/realmap/post_processing.h"
#include "tests/support/overpass_builder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using vesk::engine::OsmPoint;

namespace {

struct TownElement {
    std::vector<OsmPoint> points;
    vesk::test::OverpassTags tags;
};

// Repeats the first corner as a fifth point, which makes the line a closed ring, so an area rather
// than an open path.
std::vector<OsmPoint> townBox(double x0, double z0, double x1, double z1) {
    return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}, {x0, z0}};
}

std::vector<TownElement> townElements(int side, bool packed) {
    std::vector<TownElement> out;
    // 8, 16 or 32 blocks a side for the registered sizes. The division drops a remainder, so a
    // side that is not a multiple of 128 would leave a bare strip.
    const int blocks = side / 128;
    for (int bz = 0; bz < blocks; ++bz)
        for (int bx = 0; bx < blocks; ++bx) {
            const double x = bx * 128.0, z = bz * 128.0;
            out.push_back({townBox(x + 4, z + 4, x + 124, z + 124), {{"highway", "residential"}, {"name", "Ring"}}});
            // Runs parallel to the square's edge at z + 4, two cells inside it, to give the
            // sidewalk step something to find.
            out.push_back({{{x + 8, z + 6}, {x + 120, z + 6}}, {{"highway", "footway"}}});
            // Neighbours share a wall: house 0 spans x + 10 to x + 16, house 1 x + 16 to x + 22.
            // The two rows stand 2 cells apart (z + 10 to 20 and z + 22 to 32). A packed town gets
            // its houses after the block loop instead.
            if (!packed)
                for (int row = 0; row < 2; ++row)
                    for (int k = 0; k < 8; ++k)
                        out.push_back({townBox(x + 10 + 6 * k, z + 10 + 12 * row, x + 16 + 6 * k, z + 20 + 12 * row),
                                       {{"building", "house"}}});
            out.push_back({townBox(x + 62, z + 10, x + 102, z + 35), {{"leisure", "park"}}});
            out.push_back({townBox(x + 10, z + 40, x + 50, z + 80), {{"natural", "wood"}}});
            out.push_back({townBox(x + 20, z + 50, x + 26, z + 56), {{"natural", "water"}, {"water", "pond"}}});
            out.push_back({townBox(x + 60, z + 40, x + 110, z + 90), {{"natural", "water"}}});
            // Tagged exactly like the lake around it, so only its position inside the lake's ring
            // sets it apart.
            out.push_back({townBox(x + 75, z + 55, x + 95, z + 75), {{"natural", "water"}}});  // the island
            out.push_back({townBox(x + 10, z + 92, x + 120, z + 120), {{"landuse", "commercial"}}});
            // Loose buildings 10 cells wide with gaps of 8, the last ending at x + 112, still
            // inside the commercial land.
            for (int k = 0; k < 6; ++k)
                out.push_back({townBox(x + 12 + 18 * k, z + 100, x + 22 + 18 * k, z + 110), {{"building", "yes"}}});
            // Counts blocks row by row: with 8 blocks a side, blocks 0, 16, 32 and 48 get a
            // palace.
            if ((bx + bz * blocks) % 16 == 0) {
                out.push_back({townBox(x + 12, z + 84, x + 30, z + 90), {{"building", "palace"}}});
                // The palace ends at x + 30 and the wings span 30.5 to 38, 38.5 to 46 and so on.
                // Each gap is half a cell, so the chain nearly touches but shares no wall.
                for (int k = 0; k < 4; ++k)
                    out.push_back({townBox(x + 30.5 + 8 * k, z + 84, x + 38 + 8 * k, z + 90), {{"building", "yes"}}});
            }
        }
    if (packed) {
        // One row of houses along the whole town, 4 cells each, repeated down the western edge.
        const int perBlock = 32;
        // Makes 32 houses a block, twice the 16 of the normal town, so compare packed times only
        // with packed ones. At side 1024 that is 2048 houses at 256 to a line, hence 8 lines, one
        // for each row of blocks.
        for (int i = 0; i < blocks * blocks * perBlock; ++i) {
            const int column = i % (side / 4), line = i / (side / 4);
            out.push_back({townBox(column * 4.0, 10 + line * 128.0 + 0.0, column * 4.0 + 4, 20 + line * 128.0),
                           {{"building", "house"}}});
        }
    }
    out.push_back({{{0, side * 0.3}, {side * 0.5, side * 0.35}, {double(side), side * 0.3}},
                   {{"waterway", "river"}, {"width", "24"}}});
    // Point order matters: OSM has the sea on the right of a coastline's direction. Going toward
    // growing x puts it at the larger z, in the south; reversed, the town would be on the sea
    // side. Both ends lie 10 cells outside the grid, so the line cuts it completely.
    out.push_back({{{-10, side - 20.5}, {side + 10.0, side - 20.5}}, {{"natural", "coastline"}}});
    return out;
}

vesk::test::OverpassGrid townGrid(int side) { return vesk::test::OverpassGrid::at(48.1, 11.5, 3.0, side, side, 0x1F); }

std::string townAnswer(const std::vector<TownElement>& town, const vesk::test::OverpassGrid& grid) {
    vesk::test::OverpassAnswer answer(grid);
    std::uint64_t id = 1;
    for (const TownElement& e : town) answer.way(id++, e.points, e.tags);
    return answer.text();
}

// Smooth hills between 10 and 30, stored row by row as z * side + x.
std::vector<double> townHeights(int side) {
    std::vector<double> h(static_cast<std::size_t>(side) * side);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) h[static_cast<std::size_t>(z) * side + x] = 20 + 10 * std::sin(x * 0.01) * std::cos(z * 0.013);
    return h;
}

double townSeconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The input is built once, before the loop. All steps then work on the same d and lists, so a
// step's time is for the data the earlier ones left, and moving a step changes what the later ones
// measure.
void BM_ImportSteps(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const bool packed = state.range(1) != 0;
    const vesk::test::OverpassGrid grid = townGrid(side);
    const std::string text = townAnswer(townElements(side, packed), grid);
    const std::vector<double> heights = townHeights(side);
    // Position is the step number: names, kSteps and the indices used with seconds and step() have
    // to change together.
    const char* names[] = {"parse", "classify", "sidewalks", "divided", "tracks", "water", "shore",
                           "heights", "trees", "zones", "rows"};
    constexpr int kSteps = 11;
    double seconds[kSteps] = {};
    long runs = 0;
    for (auto _ : state) {
        vesk::engine::ImportData d;
        d.width = d.length = side;
        d.flags = 0x1F;
        d.waterCells.assign(static_cast<std::size_t>(side) * side, 0);
        vesk::engine::OsmWorkingLists lists;
        vesk::engine::OsmJson root;
        auto t = std::chrono::steady_clock::now();
        vesk::engine::osmJsonParseText(root, text.data(), text.size());
        seconds[0] += townSeconds(t);
        t = std::chrono::steady_clock::now();
        vesk::engine::osmClassifyElements(d, root, grid.request, lists);
        seconds[1] += townSeconds(t);
        // Calls fn once and adds its wall time to slot i; parsing and classification fill slots 0
        // and 1 by hand above.
        const auto step = [&](int i, auto fn) {
            const auto t0 = std::chrono::steady_clock::now();
            fn();
            seconds[i] += townSeconds(t0);
        };
        step(2, [&] { vesk::engine::osmDropSidewalks(d); });
        step(3, [&] { vesk::engine::osmMergeDividedRoads(d.roads, lists.treeRows, d.metresPerCell); });
        step(4, [&] { vesk::engine::osmMergeDoubleTracks(d.roads, vesk::engine::OsmRoadKind::Rail, 4.5); });
        step(5, [&] { vesk::engine::osmFillWaterCells(d, lists, heights); });
        step(6, [&] { vesk::engine::osmShoreField(d, lists); });
        step(7, [&] { vesk::engine::osmGroundHeights(d, heights); });
        step(8, [&] { vesk::engine::osmTreesByKind(d, lists); });
        step(9, [&] { vesk::engine::osmSettleBuildingZones(d, lists); });
        step(10, [&] { vesk::engine::osmBuildingRows(d); });
        benchmark::DoNotOptimize(d.trees.data());
        ++runs;
    }
    // Static so that it outlives one call: the run at side 2048 finds the times left by the run at
    // 1024. Without that earlier run, as at the smallest side or under a filter, no growth counter
    // appears.
    static std::map<std::pair<int, int>, double> previous;  // (step, packed) -> ms at the half side
    for (int i = 0; i < kSteps; ++i) {
        const double ms = seconds[i] / static_cast<double>(runs) * 1e3;
        state.counters[std::string("ms_") + names[i]] = ms;
        // Step and layout share one number: step 5 packed is 11, unpacked 10. A step going from 2
        // ms to 8 ms reports growth 4, which is linear in the cells.
        const auto half = previous.find({i * 2 + (packed ? 1 : 0), side / 2});
        if (half != previous.end() && half->second > 0)
            state.counters[std::string("growth_") + names[i]] = ms / half->second;
        previous[{i * 2 + (packed ? 1 : 0), side}] = ms;
    }
}
BENCHMARK(BM_ImportSteps)
    ->ArgsProduct({{1024, 2048, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same town as an .osm file (nodes with positions, then the ways), for osmium.
void writeTownOsm(const std::string& path, const std::vector<TownElement>& town, const vesk::test::OverpassGrid& grid) {
    std::ofstream out(path);
    out << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"vesk bench\">\n";
    std::uint64_t node = 1;
    char buf[128];
    for (const TownElement& e : town)
        for (const OsmPoint& p : e.points) {
            std::snprintf(buf, sizeof buf, "  <node id=\"%llu\" version=\"1\" lat=\"%.9f\" lon=\"%.9f\"/>\n",
                          static_cast<unsigned long long>(node++), grid.lat(p.z), grid.lon(p.x));
            out << buf;
        }
    // Counting restarts because the refs must repeat the ids given above. Both loops walk the town
    // in the same order: the first box owns nodes 1 to 5, the footway after it 6 and 7.
    node = 1;
    std::uint64_t way = 1;
    for (const TownElement& e : town) {
        out << "  <way id=\"" << way++ << "\" version=\"1\">\n";
        for (std::size_t i = 0; i < e.points.size(); ++i) out << "    <nd ref=\"" << node++ << "\"/>\n";
        // Keys and values go out unescaped, so town tags have to stay free of quotes, ampersands
        // and angle brackets.
        for (const auto& [k, v] : e.tags) out << "    <tag k=\"" << k << "\" v=\"" << v << "\"/>\n";
        out << "  </way>\n";
    }
    out << "</osm>\n";
}

// Our side parses text already in memory, while osmium's time also covers starting a shell and a
// process, reading the file and writing the result. Keep that in mind when reading the ratio.
void BM_OsmiumFloor(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const vesk::test::OverpassGrid grid = townGrid(side);
    const std::vector<TownElement> town = townElements(side, false);
    const std::string text = townAnswer(town, grid);
    const bool haveOsmium = std::system("command -v osmium >/dev/null 2>&1") == 0;
    // A writable array, since mkdtemp puts the real name over the X's; the paths can be built only
    // after it succeeds.
    char dir[] = "/tmp/vesk_osm_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string input = std::string(dir) + "/town.osm", output = std::string(dir) + "/filtered.osm";
    writeTownOsm(input, town, grid);
    double ours = 0, theirs = 0;
    long runs = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        vesk::engine::ImportData d;
        d.width = d.length = side;
        d.flags = 0x1F;
        vesk::engine::OsmWorkingLists lists;
        vesk::engine::OsmJson root;
        vesk::engine::osmJsonParseText(root, text.data(), text.size());
        vesk::engine::osmClassifyElements(d, root, grid.request, lists);
        ours += townSeconds(t);
        if (haveOsmium) {
            t = std::chrono::steady_clock::now();
            // The output is left from the previous pass if there are several, hence --overwrite.
            // The w/ prefix matches ways only, the one kind of element that has tags here.
            const std::string cmd = "osmium tags-filter --overwrite -o " + output + " " + input +
                                    " w/building w/highway w/natural w/landuse w/leisure w/waterway >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) state.SkipWithError("osmium failed");
            theirs += townSeconds(t);
        }
        ++runs;
    }
    state.counters["ms_ours_parse_and_classify"] = ours / static_cast<double>(runs) * 1e3;
    state.counters["osmium_installed"] = haveOsmium ? 1 : 0;
    // Without osmium theirs stays 0, so the ratio would divide by zero.
    if (haveOsmium) {
        state.counters["ms_osmium_tags_filter"] = theirs / static_cast<double>(runs) * 1e3;
        state.counters["ratio_ours_over_osmium"] = ours / theirs;
    }
    // rmdir takes only an empty folder, so the files go first. The filtered one is absent when
    // osmium did not run, and its remove then simply fails.
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(dir);
}
BENCHMARK(BM_OsmiumFloor)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
