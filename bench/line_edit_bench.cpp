// Line editing on large lines.
//
// BM_AddStopCircular: a circular bus line of n stops (50 to 400) on a one-way loop road; one more
// stop is inserted (each insertion point is priced by two lane searches round the loop, so the
// work grows with n times the loop's length) and removed again. ns_per_stop shows the growth when
// n doubles.
//
// BM_StopsChanged: e line-stop entries (1k to 8k) on 8-stop lines with 10k citizens waiting at
// random entries; the entry table rebuilt after a change of the first line, the citizens remapped
// and the transfer entries rebuilt. ns_per_entry shows the growth when e doubles.
//
// BM_RouteExists: "routeExists" (mask, from, to) between the two far ends of a map of L open lines
// (25 to 200) of 8 stops, laid end to end so that a trip changes line at every line's last stop;
// beside Boost's breadth_first_search over the same entry graph (successors and transfer
// entries) from the same start entries, stopping at the first entry near the goal. "ratio" is our
// time over Boost's.
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/state.h"
#include "script/vm.h"

#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_natives.h"
#include "script/binding.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>

#include <chrono>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>

using namespace vesk;

namespace {

engine::LaneNode benchLane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags, render::Vec3 t0, render::Vec3 t1) {
    engine::LaneNode n;
    n.flags = flags;
    n.p0 = p0;
    n.p1 = p1;
    n.length = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.z - p0.z) * (p1.z - p0.z));
    n.t0 = t0;
    n.t1 = t1;
    n.speed = 6;
    n.curveSpeed = 20;
    return n;
}

// A map 4 cells wide per stop, `stops` stop items in row 7 every 4 cells; with `road`, a loop road
// whose eastbound lanes under the stops are their platforms.
struct LineBenchWorld {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo templateClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    script::Ref<engine::ObjectObj> stopTemplate{new engine::ObjectObj(&templateClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();
    engine::SimState s;

    LineBenchWorld(int stops, bool road) {
        map->width = 4 * stops + 8;
        map->height = 16;
        map->templateNames = {"stop"};
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        for (int j = 0; j < stops; ++j) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(4 * j);
            it.z = 7;
            it.height = 512;
            map->items.push_back(it);
        }
        map->itemNames.assign(map->items.size(), "");
        stopTemplate->var(u"type") = script::Value::integer(2);
        grid->templateObjects["stop"] = script::Ref<script::Object>(stopTemplate.get());
        grid->data = map;
        s.vm = &vm;
        s.grid = grid.get();
        engine::GridData laneMap;
        laneMap.width = map->width;
        laneMap.height = map->height;
        laneMap.cellSize = map->cellSize;
        laneMap.cellFlags.assign(laneMap.cells(), 0);
        engine::resetLaneGraph(s.graph, laneMap);
        if (road) buildLoop();
        s.nodeRt.assign(s.graph.nodes.size(), engine::sim::NodeRt{});
    }
    ~LineBenchWorld() { grid->templateObjects.clear(); }

    void add(const engine::LaneNode& n) {
        std::vector<int> scratch;
        s.graph.nodes.push_back(n);
        engine::linkLaneNode(s.graph, static_cast<int>(s.graph.nodes.size()) - 1, scratch);
    }
    // Lane k of the eastbound road spans x = x0 + 6k .. x0 + 6k + 6 at z = -1.5; item j's point
    // lies 1.5 short of the middle of lane 2j, its platform.
    void buildLoop() {
        const float x0 = -static_cast<float>(map->width) * 1.5f;
        const int lanes = 2 * static_cast<int>(map->items.size()) + 2;
        const render::Vec3 east{1, 0, 0}, west{-1, 0, 0};
        for (int k = 0; k < lanes; ++k) {
            const float x = x0 + 6.0f * static_cast<float>(k);
            const std::uint32_t flags = engine::kLaneRoad | (k % 2 == 0 && k / 2 < static_cast<int>(map->items.size()) ? engine::kLanePlatform : 0);
            add(benchLane({x, 0, -1.5f}, {x + 6, 0, -1.5f}, flags, east, east));
        }
        const float x1 = x0 + 6.0f * static_cast<float>(lanes);
        add(benchLane({x1, 0, -1.5f}, {x1, 0, 4.5f}, engine::kLaneRoad, east, west));
        for (int k = lanes - 1; k >= 0; --k) {
            const float x = x0 + 6.0f * static_cast<float>(k);
            add(benchLane({x + 6, 0, 4.5f}, {x, 0, 4.5f}, engine::kLaneRoad, west, west));
        }
        add(benchLane({x0, 0, 4.5f}, {x0, 0, -1.5f}, engine::kLaneRoad, west, east));
    }
};

void BM_AddStopCircular(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    LineBenchWorld w(n + 1, true);
    w.s.lines.emplace_back();
    for (int j = 0; j < n; ++j) engine::sim::lineAddStop(w.vm, w.grid.get(), w.s, 0, j, false);
    engine::sim::lineAddStop(w.vm, w.grid.get(), w.s, 0, 0, false);  // closes the loop
    if (!w.s.lines[0].closed || w.s.lines[0].stops.size() != static_cast<std::size_t>(n)) {
        st.SkipWithError("the loop line was not built");
        return;
    }
    for (auto _ : st) {
        const int at = engine::sim::lineAddStop(w.vm, w.grid.get(), w.s, 0, n, false);
        if (at != n) {
            st.SkipWithError("the new stop was not inserted after the last");
            return;
        }
        engine::sim::lineRemoveStop(w.vm, w.s, 0, static_cast<std::size_t>(at));
    }
    st.counters["ns_per_stop"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddStopCircular)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_StopsChanged(benchmark::State& st) {
    const int entries = static_cast<int>(st.range(0));
    LineBenchWorld w(entries, false);
    for (int l = 0; l < entries / 8; ++l) {
        engine::sim::LineState line;
        line.firstEntry = 8 * l;
        for (int k = 0; k < 8; ++k) {
            engine::sim::LineStopState stop;
            stop.item = 8 * l + k;
            line.stops.push_back(stop);
            w.s.lineStops.push_back(std::uint64_t(k) << 32 | std::uint32_t(l));
        }
        w.s.lines.push_back(std::move(line));
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, entries - 1);
    for (int c = 0; c < 10000; ++c) {
        engine::sim::Citizen citizen;
        citizen.active = 1;
        citizen.waitStop = pick(rng);
        w.s.citizens.push_back(citizen);
    }
    std::vector<int> same(8);
    std::iota(same.begin(), same.end(), 0);
    for (auto _ : st) engine::sim::lineStopsChanged(w.vm, w.s, 0, same);
    st.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StopsChanged)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

// Thrown by the BFS visitor at the first entry near the goal.
struct RouteFound {};

struct NearGoalVisitor : boost::default_bfs_visitor {
    const std::vector<std::uint8_t>* nearGoal;
    template <typename Vertex, typename Graph>
    void discover_vertex(Vertex v, const Graph&) const {
        if ((*nearGoal)[v]) throw RouteFound{};
    }
};

void BM_RouteExists(benchmark::State& st) {
    const int lines = static_cast<int>(st.range(0));
    const int stops = 8 * lines;
    // Stops 4 cells apart along row 7; line l holds stops 7l .. 7l + 7, so its last stop is the
    // next line's first.
    LineBenchWorld w(7 * lines + 1, false);
    engine::registerGeneratedApi(w.vm);
    engine::registerLineQueryNatives(w.vm);
    const script::Ref<script::Object> linesObject = w.vm.newObject(w.vm.findClass("gsTransportLines"), w.grid.get());
    auto state = std::make_shared<engine::SimState>();
    state->vm = &w.vm;
    state->grid = w.grid.get();
    state->graph = w.s.graph;
    const script::Ref<script::Object> lineObject = w.vm.newObject(nullptr, nullptr);
    for (int l = 0; l < lines; ++l) {
        engine::sim::LineState line;
        line.object = lineObject;
        line.firstEntry = 8 * l;
        for (int k = 0; k < 8; ++k) {
            engine::sim::LineStopState stop;
            stop.item = 7 * l + k;
            line.stops.push_back(stop);
            state->lineStops.push_back(std::uint64_t(k) << 32 | std::uint32_t(l));
        }
        state->lines.push_back(std::move(line));
    }
    engine::sim::buildTransferEntries(*state);
    w.grid->simulation = state;
    const float cs = w.map->cellSize;
    const auto point = [&](int cellX) {
        return script::Value::vector((static_cast<float>(cellX) - static_cast<float>(w.map->width) * 0.5f) * cs, 0,
                                     (7.0f - static_cast<float>(w.map->height) * 0.5f) * cs);
    };
    const script::Value args[3] = {script::Value::integer(-1), point(0), point(4 * (7 * lines))};
    const script::NativeFn& routeExists = w.vm.findClass("gsTransportLines")->methods.at(u"routeExists").body;

    // The same question for Boost: start entries within reach of `from`, goal entries near `to`.
    using EntryGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
    EntryGraph graph(static_cast<std::size_t>(stops));
    for (int e = 0; e < stops; ++e) {
        const int next = engine::sim::nextStopEntry(*state, e);
        if (next >= 0) boost::add_edge(static_cast<std::size_t>(e), static_cast<std::size_t>(next), graph);
        for (const std::uint64_t t : engine::sim::entryStop(*state, e)->transfers)
            boost::add_edge(static_cast<std::size_t>(e), static_cast<std::size_t>(t), graph);
    }
    std::vector<std::uint8_t> nearGoal(static_cast<std::size_t>(stops), 0);
    std::vector<std::size_t> starts;
    for (int e = 0; e < stops; ++e) {
        const int x = 4 * engine::sim::entryStop(*state, e)->item;
        nearGoal[static_cast<std::size_t>(e)] = std::abs(x - 4 * 7 * lines) <= 50;
        if (std::abs(x) <= 50 && x * cs <= 100) starts.push_back(static_cast<std::size_t>(e));
    }
    const auto boostRoute = [&] {
        NearGoalVisitor visitor;
        visitor.nearGoal = &nearGoal;
        std::vector<boost::default_color_type> colour(static_cast<std::size_t>(stops));
        auto colours = boost::make_iterator_property_map(colour.begin(), boost::get(boost::vertex_index, graph));
        boost::queue<std::size_t> queue;
        try {
            boost::breadth_first_search(graph, starts.begin(), starts.end(), queue, visitor, colours);
        } catch (const RouteFound&) {
            return true;
        }
        return false;
    };
    if (!routeExists(w.vm, linesObject.get(), 3, args).toBool() || !boostRoute()) {
        st.SkipWithError("no route found");
        w.grid->simulation.reset();
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(routeExists(w.vm, linesObject.get(), 3, args));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(boostRoute());
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    st.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    st.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(stops), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    w.grid->simulation.reset();
}
BENCHMARK(BM_RouteExists)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
