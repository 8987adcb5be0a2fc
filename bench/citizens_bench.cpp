// Loading citizens and pedestrians, and building transfer entries.
//
// BM_LoadCitizens: a map file of n walkers and n citizens (25k to 200k), each citizen naming its
// walker and one of n free home slots of its class (every home a distinct item: the slot lookup
// is the structure under stress; a list scan there would be quadratic), waiting at one of 4096
// line-stop entries with a mood; beside memcpy of the file's bytes. "ratio" is our time over
// memcpy's and ns_per_citizen shows the growth when n doubles.
//
// BM_CurveWalkSurface: the walk surface of a map of n curved roads (10k to 50k) a map load stamps:
// straight and bent curves of 20 to 80 units, of the small, medium and large road, footpath and
// alley kinds at random places and angles on a 512 x 512 map, overlapping one another, with the
// process's peak memory.
//
// BM_Transfers: e line-stop entries (1k to 8k) on 8-stop lines over a 1024 x 1024 cell map with
// catchments of 30 to 90 units; the cell-bucket index beside the pair loop it replaces and a
// Boost.Geometry R-tree join that must find the same pairs (checked once per size).
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_surface.h"
#include "engine/sim/state.h"
#include "script/vm.h"
#include "tests/support/sim_sections_builder.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <sys/resource.h>

using namespace vesk;

namespace {

struct CitizenBenchWorld {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo templateClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    script::Ref<engine::ObjectObj> house{new engine::ObjectObj(&templateClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();

    // n houses of one home each on a map wide enough to hold them, one stop item.
    explicit CitizenBenchWorld(int houses) {
        map->width = 1024;
        map->height = std::max(1, houses / 1024 + 2);
        map->templateNames = {"house"};
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        for (int i = 0; i < houses; ++i) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(i % 1024);
            it.z = static_cast<std::int16_t>(i / 1024);
            map->items.push_back(it);
        }
        house->homePlaces[0] = 1;
        grid->templateObjects["house"] = script::Ref<script::Object>(house.get());
        grid->data = map;
    }
    ~CitizenBenchWorld() { grid->templateObjects.clear(); }

    std::shared_ptr<engine::SimState> freshState() {
        auto s = std::make_shared<engine::SimState>();
        s->vm = &vm;
        s->grid = grid.get();
        s->citizensObject = vm.newObject(nullptr, nullptr);
        engine::sim::UnitModel walker;
        s->models.push_back(walker);
        s->modelByName["walker"] = 0;
        engine::sim::LineState line;
        line.stops.resize(4096);
        s->lines.push_back(std::move(line));
        for (std::uint64_t k = 0; k < 4096; ++k) s->lineStops.push_back(k << 32);
        return s;
    }
};

// n random curves over a 512 x 512 map of cell size 3.
std::shared_ptr<engine::GridData> overlappingCurves(int n) {
    auto map = std::make_shared<engine::GridData>();
    map->width = map->height = 512;
    map->cellSize = 3.0f;
    map->heights.assign(map->cells(), 512);
    map->cellFlags.assign(map->cells(), 0);
    std::mt19937 rng(158);
    std::uniform_real_distribution<float> place(-740.0f, 740.0f), angle(0.0f, 6.2831853f), length(20.0f, 80.0f), bend(-0.4f, 0.4f);
    const int kinds[] = {0, 0, 1, 2, 3, 3, 8};
    for (int i = 0; i < n; ++i) {
        engine::GridData::CurveRoad c;
        const float x = place(rng), z = place(rng), a = angle(rng), len = length(rng), turn = bend(rng);
        const float ux = std::cos(a), uz = std::sin(a);
        c.startPoint = {x, 0.0f, z};
        c.endPoint = {x + ux * len, 0.0f, z + uz * len};
        c.startDir = {std::cos(a + turn), std::sin(a + turn)};
        c.endDir = {std::cos(a - turn), std::sin(a - turn)};
        c.startHandle = c.endHandle = len / 3;
        c.kind = kinds[rng() % 7];
        map->curves.push_back(c);
    }
    return map;
}

Bytes citizenBenchFile(int n) {
    std::string walkers, citizens;
    for (int i = 0; i < n; ++i) {
        test::SimWalker w;
        w.x = static_cast<std::uint32_t>(i % 4096);
        w.z = static_cast<std::uint32_t>(i / 4096 % 8);
        w.path.steps = 6;
        w.path.codeCount = 3;
        w.path.words = test::simWalkCodeWords({0, 9, 1});
        walkers += test::simWalker(w);
        test::SimCitizen c;
        c.id = static_cast<std::uint32_t>(i) * 2654435761u;
        c.walker = static_cast<std::uint32_t>(i + 1);
        // Homes taken from the far end of the list first: the scan's worst order.
        c.home = static_cast<std::uint32_t>(n - i);
        c.entry = static_cast<std::uint32_t>(i % 4096 + 1);
        c.waited = i % 600;
        citizens += test::simCitizen(c);
    }
    std::string peds;
    test::putLe32(peds, 1);
    test::putLe32(peds, static_cast<std::uint32_t>(n));
    peds += test::gridChunk(0x07050100, test::gridNameList({"walker"})) + walkers;
    std::string section;
    test::putLe32(section, static_cast<std::uint32_t>(n));
    for (int i = 0; i < 35; ++i) test::putLe32(section, 0);
    section += citizens;
    test::GridHeader h;
    const std::string file = test::gridFile(h, {test::gridChunk(0x07050000, peds), test::gridChunk(0x07070000, section)});
    return Bytes(file.begin(), file.end());
}

void BM_LoadCitizens(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    CitizenBenchWorld world(n);
    const Bytes file = citizenBenchFile(n);
    std::vector<std::uint8_t> dst(file.size());
    double ours = 0, peer = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::shared_ptr<engine::SimState> s = world.freshState();
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        engine::sim::loadCitizens(world.vm, world.grid.get(), *s, file, {});
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), file.data(), file.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
        if (s->citizens.size() != static_cast<std::size_t>(n) || s->freeHomes[0].size() != 0) st.SkipWithError("not every citizen found its home");
        st.PauseTiming();
        s.reset();
        st.ResumeTiming();
    }
    const double k = static_cast<double>(st.iterations());
    st.counters["bytes"] = static_cast<double>(file.size());
    st.counters["ours_ms"] = ours / k * 1e3;
    st.counters["memcpy_ms"] = peer / k * 1e3;
    st.counters["ratio"] = peer > 0 ? ours / peer : 0;
    st.counters["ns_per_citizen"] = ours / k * 1e9 / n;
}

// A state of e entries for the transfer benchmark; every stop its own item and controller.
struct TransferBenchWorld {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    engine::SimState s;
    std::vector<std::array<float, 3>> stops;  // centre x, centre y (cells), catchment

    explicit TransferBenchWorld(int entries) {
        auto map = std::make_shared<engine::GridData>();
        map->width = map->height = 1024;
        std::mt19937 rng(7);
        for (int e = 0; e < entries; ++e) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(rng() % 1024);
            it.z = static_cast<std::int16_t>(rng() % 1024);
            it.templateIndex = 1;  // no template: a 1 x 1 box
            map->items.push_back(it);
        }
        grid->data = map;
        s.grid = grid.get();
        s.vm = &vm;
        for (int l = 0; l < entries / 8; ++l) {
            engine::sim::LineState line;
            line.firstEntry = static_cast<std::int32_t>(s.lineStops.size());
            line.closed = 1;
            for (int k = 0; k < 8; ++k) {
                engine::sim::LineStopState stop;
                stop.item = l * 8 + k;
                stop.controller = vm.newObject(nullptr, nullptr);
                const float catchment = static_cast<float>(30 + rng() % 61);
                stop.controller->var(u"catchmentArea") = script::Value::number(catchment);
                const engine::GridData::Item& it = map->items[static_cast<std::size_t>(stop.item)];
                stops.push_back({static_cast<float>(it.x), static_cast<float>(it.z), catchment});
                line.stops.push_back(std::move(stop));
                s.lineStops.push_back(std::uint64_t(k) << 32 | static_cast<std::uint32_t>(l));
            }
            s.lines.push_back(std::move(line));
        }
    }

    // The same pairs by an R-tree of the stop centres: for entry i with next stop n, every j != n
    // whose centre lies within max(catchment n, catchment j) / cell size of n's.
    std::size_t rtreePairs(std::vector<std::vector<std::uint64_t>>& out) const {
        namespace bg = boost::geometry;
        namespace bgi = boost::geometry::index;
        using Point = bg::model::point<float, 2, bg::cs::cartesian>;
        using Box = bg::model::box<Point>;
        std::vector<std::pair<Point, std::uint32_t>> values;
        float widest = 0;
        for (std::size_t j = 0; j < stops.size(); ++j) {
            values.emplace_back(Point(stops[j][0], stops[j][1]), static_cast<std::uint32_t>(j));
            widest = std::max(widest, stops[j][2]);
        }
        bgi::rtree<std::pair<Point, std::uint32_t>, bgi::quadratic<16>> tree(values.begin(), values.end());
        const float cell = 3.0f;
        std::size_t pairs = 0;
        out.assign(stops.size(), {});
        std::vector<std::pair<Point, std::uint32_t>> found;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const std::size_t n = i % 8 == 7 ? i - 7 : i + 1;
            const float r = widest / cell + 1;
            found.clear();
            tree.query(bgi::intersects(Box(Point(stops[n][0] - r, stops[n][1] - r), Point(stops[n][0] + r, stops[n][1] + r))),
                       std::back_inserter(found));
            for (const auto& [p, j] : found) {
                if (j == n) continue;
                const float reach = std::max(stops[n][2], stops[j][2]);
                const float dx = stops[n][0] - stops[j][0], dy = stops[n][1] - stops[j][1];
                if (reach * reach >= (dx * dx + dy * dy) * cell * cell) out[i].push_back(j);
            }
            std::sort(out[i].begin(), out[i].end());
            pairs += out[i].size();
        }
        return pairs;
    }
    std::vector<std::vector<std::uint64_t>> transfers() const {
        std::vector<std::vector<std::uint64_t>> out;
        for (const auto& l : s.lines)
            for (const auto& st : l.stops) out.push_back(st.transfers);
        return out;
    }
};

void BM_Transfers(benchmark::State& st) {
    const int entries = static_cast<int>(st.range(0));
    TransferBenchWorld world(entries);
    std::vector<std::vector<std::uint64_t>> tree;
    const std::size_t pairs = world.rtreePairs(tree);
    engine::sim::buildTransferEntriesByPairs(world.s);
    if (world.transfers() != tree) st.SkipWithError("the R-tree join and the pair loop disagree");
    engine::sim::buildTransferEntries(world.s);
    if (world.transfers() != tree) st.SkipWithError("the index and the pair loop disagree");
    double ours = 0, loop = 0, rtree = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        engine::sim::buildTransferEntries(world.s);
        const auto t1 = std::chrono::steady_clock::now();
        engine::sim::buildTransferEntriesByPairs(world.s);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(world.rtreePairs(tree));
        const auto t3 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        loop += std::chrono::duration<double>(t2 - t1).count();
        rtree += std::chrono::duration<double>(t3 - t2).count();
    }
    const double k = static_cast<double>(st.iterations());
    st.counters["pairs"] = static_cast<double>(pairs);
    st.counters["index_ms"] = ours / k * 1e3;
    st.counters["pair_loop_ms"] = loop / k * 1e3;
    st.counters["rtree_ms"] = rtree / k * 1e3;
    st.counters["loop_over_index"] = ours > 0 ? loop / ours : 0;
    st.counters["index_over_rtree"] = rtree > 0 ? ours / rtree : 0;
}

} // namespace

void BM_CurveWalkSurface(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    grid->data = overlappingCurves(n);
    engine::SimState s;
    s.vm = &vm;
    s.grid = grid.get();
    std::uint64_t sum = 0;
    for (auto _ : st) {
        engine::sim::resetWalkGrid(s, *grid->data);
        engine::sim::stampCurveWalk(s, 0, 0, grid->data->width - 1, grid->data->height - 1);
        sum = 0;
        for (const std::uint32_t bits : s.walkBits) sum = sum * 31 + bits;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    st.counters["curves"] = n;
    st.counters["walk_digest"] = static_cast<double>(sum % 1000000007u);
    st.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CurveWalkSurface)->Arg(10000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadCitizens)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Transfers)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
