// Transit route choice on cities of 25 to 200 lines of 12 stops, against the Boost Graph
// Library's Dijkstra on the same entry graph.
//
// The city: lines of 12 stops walking across a 200 x 200 cell map in steps of up to 12 cells
// (neighbouring lines cross, so riders change), a quarter of them circular, every stop its own
// item; stop catchments of 100 units give the transfer entries. Costs are collapsed (every
// random factor at its lower bound), so both sides answer the same shortest path; a trip's
// start and target are random cells.
//
// BM_Compare reports per size the microseconds per search of each side and their ratio
// ("boost_per_ours"), with the share of trips served. BM_Growth times our search on all four
// sizes in one run and reports the factor per doubling of the line count.
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/state.h"
#include "script/vm.h"
#include "tests/support/transit_network_builder.h"
#include "tests/support/transit_route_oracle.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

using namespace vesk;

namespace {

constexpr int kRouteBenchSize = 200;
constexpr int kRouteBenchTrips = 64;

struct RouteBenchCity {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo lineClass{"gsTransportLine"};
    script::ClassInfo stopClass{"gsTransportStopController"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();
    engine::SimState state;
    test::TransitNet net;
    std::vector<std::pair<int, int>> ends;  // trip i runs from item firstEnd + 2i to the next
    int firstEnd = 0;

    explicit RouteBenchCity(int lines) : net(test::transitNet(0x5eed0000u + static_cast<std::uint32_t>(lines), lines, 12, kRouteBenchSize)) {
        map->width = map->height = kRouteBenchSize;
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        auto item = [&](std::pair<int, int> cell) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(cell.first);
            it.z = static_cast<std::int16_t>(cell.second);
            map->items.push_back(it);
        };
        for (const auto& cell : net.stops) item(cell);
        firstEnd = static_cast<int>(map->items.size());
        std::mt19937 rng(lines);
        std::uniform_int_distribution<int> anywhere(0, kRouteBenchSize - 1);
        for (int i = 0; i < 2 * kRouteBenchTrips; ++i) {
            ends.emplace_back(anywhere(rng), anywhere(rng));
            item(ends.back());
        }
        grid->data = map;
        state.grid = grid.get();
        state.vm = &vm;
        state.graph.cellSize = 3.0f;
        std::vector<script::Ref<script::Object>> stops;
        for (std::size_t i = 0; i < net.stops.size(); ++i) {
            stops.push_back(vm.newObject(&stopClass, nullptr));
            stops.back()->var(u"attractiveness") = script::Value::number(1.25f);
        }
        for (const test::TransitNetLine& l : net.lines) {
            engine::sim::LineState line;
            line.object = vm.newObject(&lineClass, nullptr);
            line.object->var(u"attractiveness") = script::Value::number(1.25f);
            line.closed = l.circular ? 1 : 0;
            line.firstEntry = static_cast<std::int32_t>(state.lineStops.size());
            for (std::size_t p = 0; p < l.stops.size(); ++p) {
                engine::sim::LineStopState stop;
                stop.item = l.stops[p];
                stop.controller = stops[static_cast<std::size_t>(l.stops[p])];
                stop.legCost = l.legs[p];
                stop.legReachable = 1;
                line.stops.push_back(std::move(stop));
                state.lineStops.push_back(std::uint64_t{p} << 32 | state.lines.size());
            }
            engine::sim::VehicleState vehicle;
            vehicle.line = static_cast<std::int32_t>(state.lines.size());
            state.vehicles.push_back(std::move(vehicle));
            line.vehicles.push_back(static_cast<std::int32_t>(state.vehicles.size()) - 1);
            state.lines.push_back(std::move(line));
        }
        engine::sim::buildTransferEntries(state);
    }
    ~RouteBenchCity() { grid->data.reset(); }

    std::vector<std::vector<int>> transfers() {
        std::vector<std::vector<int>> out;
        for (std::size_t e = 0; e < state.lineStops.size(); ++e) {
            out.emplace_back();
            for (const std::uint64_t j : engine::sim::entryStop(state, static_cast<int>(e))->transfers) out.back().push_back(static_cast<int>(j));
        }
        return out;
    }
    // Seconds for all trips; `served` counts the trips with a route.
    double timeOurs(int& served, std::vector<float>* costs = nullptr) {
        served = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRouteBenchTrips; ++i) {
            engine::sim::Citizen rider;
            float price = 0;
            const bool ok = engine::sim::planTransitRoute(state, firstEnd + 2 * i, firstEnd + 2 * i + 1, rider, price, 1.3f, 1.0f);
            served += ok;
            if (costs) costs->push_back(ok ? rider.routeValue : -1.0f);
            benchmark::DoNotOptimize(rider.routeValue);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

void BM_Compare(benchmark::State& st) {
    const int lines = static_cast<int>(st.range(0));
    RouteBenchCity city(lines);
    test::TransitRouteOracle oracle(city.net, city.transfers(), 3.0, 1.3);
    double ours = 1e30, boost = 1e30, worst = 0;
    int served = 0;
    for (auto _ : st) {
        std::vector<float> costs;
        ours = std::min(ours, city.timeOurs(served, &costs));
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRouteBenchTrips; ++i) {
            const double want = oracle.cost(city.ends[static_cast<std::size_t>(2 * i)], city.ends[static_cast<std::size_t>(2 * i + 1)]);
            benchmark::DoNotOptimize(want);
            if (std::isfinite(want) && costs[static_cast<std::size_t>(i)] >= 0)
                worst = std::max(worst, std::abs(costs[static_cast<std::size_t>(i)] - want) / want);
            else if (std::isfinite(want) != (costs[static_cast<std::size_t>(i)] >= 0))
                st.SkipWithError("the search and Dijkstra disagree on whether a trip is served");
        }
        boost = std::min(boost, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    st.counters["ours_us"] = ours * 1e6 / kRouteBenchTrips;
    st.counters["boost_us"] = boost * 1e6 / kRouteBenchTrips;
    st.counters["boost_per_ours"] = boost / ours;
    st.counters["served"] = served / static_cast<double>(kRouteBenchTrips);
    st.counters["worst_rel_diff"] = worst;
    st.counters["entries"] = static_cast<double>(city.state.lineStops.size());
}
BENCHMARK(BM_Compare)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Growth(benchmark::State& st) {
    std::vector<std::unique_ptr<RouteBenchCity>> cities;
    for (const int lines : {25, 50, 100, 200}) cities.push_back(std::make_unique<RouteBenchCity>(lines));
    std::vector<double> best(cities.size(), 1e30);
    for (auto _ : st) {
        for (std::size_t c = 0; c < cities.size(); ++c) {
            int served = 0;
            best[c] = std::min(best[c], cities[c]->timeOurs(served));
        }
    }
    const char* names[] = {"us_25", "us_50", "us_100", "us_200"};
    for (std::size_t c = 0; c < cities.size(); ++c) st.counters[names[c]] = best[c] * 1e6 / kRouteBenchTrips;
    st.counters["per_doubling"] = std::cbrt(best[3] / best[0]);
}
BENCHMARK(BM_Growth)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
