// The citizen sub-step on cities of 25k to 200k citizens: about n houses of one home, an office of
// 64 jobs after every 64 items and a shop of 64 visitor places of two kinds after every 128, laid
// out row by row on a map 1024 cells wide; the first sub-step moves everybody in, then 0.2 s sub-steps run
// the decisions (about n per simulated second) and move the pedestrians. Reported: milliseconds
// per sub-step, simulated seconds per wall second and the cost ratio per doubling of n.
//
// Peer: SUMO on a `netgenerate --grid` net with sidewalks, as many persons with a personTrip
// (modes "public": the generated net has no bus lines, so they walk) in 0.2 s steps over the same
// simulated time, in the same run; "ratio" is our rate over SUMO's.
#include "bench/sumo_grid.h"
#include "core/vfs.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/state.h"
#include "script/heap.h"
#include "script/vm.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace vesk;

constexpr float kStepSeconds = 0.2f;
constexpr int kTimedSteps = 50;  // 10 simulated seconds

struct StepCity {
    Vfs vfs;
    script::VM vm{vfs};
    script::ClassInfo gridClass{"gsGrid"};
    script::ClassInfo templateClass{"gsGridObject"};
    script::Ref<engine::GridObj> grid{new engine::GridObj(&gridClass)};
    script::Ref<engine::ObjectObj> house{new engine::ObjectObj(&templateClass)};
    script::Ref<engine::ObjectObj> office{new engine::ObjectObj(&templateClass)};
    script::Ref<engine::ObjectObj> shop{new engine::ObjectObj(&templateClass)};
    script::Ref<engine::ObjectObj> walker{new engine::ObjectObj(&templateClass)};
    std::shared_ptr<engine::GridData> map = std::make_shared<engine::GridData>();
    engine::SimState s;

    explicit StepCity(int homes) {
        const int offices = homes / 64, shops = homes / 128, items = homes + offices + shops;
        map->width = 1024;
        map->height = items / 1024 + 2;
        map->templateNames = {"house", "office", "shop"};
        map->heights.assign(map->cells(), 512);
        map->cellFlags.assign(map->cells(), 0);
        for (int i = 0; i < items; ++i) {
            engine::GridData::Item it;
            // Offices and shops spread between the houses.
            it.templateIndex = static_cast<std::uint16_t>(i % 65 == 64 ? 1 : i % 129 == 128 ? 2 : 0);
            it.x = static_cast<std::int16_t>(i % 1024);
            it.z = static_cast<std::int16_t>(i / 1024);
            map->items.push_back(it);
        }
        house->homePlaces[0] = 1;
        office->workPlaces[0] = 64;
        shop->visitPlaces[3] = 64;
        shop->visitPlaces[4] = 64;
        grid->templateObjects["house"] = script::Ref<script::Object>(house.get());
        grid->templateObjects["office"] = script::Ref<script::Object>(office.get());
        grid->templateObjects["shop"] = script::Ref<script::Object>(shop.get());
        grid->data = map;

        s.vm = &vm;
        s.grid = grid.get();
        s.citizensObject = vm.newObject(nullptr, nullptr);
        s.citizensObject->flags |= script::Object::kEnabled;  // an object without a parent starts disabled
        script::Value pools = script::Value::newArray();
        script::Value entry = script::Value::newArray();
        entry.arrayObj()->elements = {script::Value::integer(0), script::Value::integer(-1), script::Value::integer(-1),
                                      script::Value::string(u"walker")};
        pools.arrayObj()->elements.push_back(entry);
        s.citizensObject->var(u"<charPools>") = pools;
        s.citizensObject->var(u"<poolsVersion>") = script::Value::integer(1);
        engine::sim::UnitModel model;
        model.templateObject = walker.get();
        model.speed = 1.3f;
        s.models.push_back(model);
        s.modelByName["walker"] = 0;
        engine::sim::loadCitizens(vm, grid.get(), s, {}, {});
        engine::sim::stepCitizens(vm, s, kStepSeconds);  // move-in
    }
    ~StepCity() { grid->templateObjects.clear(); }
};

void BM_StepCitizens(benchmark::State& st) {
    StepCity city(static_cast<int>(st.range(0)));
    for (auto _ : st) engine::sim::stepCitizens(city.vm, city.s, kStepSeconds);
    int active = 0;
    for (const engine::sim::Citizen& c : city.s.citizens) active += c.active;
    st.counters["citizens"] = active;
    st.counters["sim_s_per_wall_s"] = benchmark::Counter(static_cast<double>(st.iterations()) * kStepSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepCitizens)->RangeMultiplier(2)->Range(25000, 200000)->Unit(benchmark::kMillisecond);

// SUMO with `persons` personTrips between random edges of a grid net with sidewalks, all leaving
// at 0 s, over kTimedSteps steps of 0.2 s. -1 when SUMO is missing or fails.
struct SumoPersons {
    double rate = -1;
    long loaded = 0;
};

SumoPersons sumoPersons(int blocks, int persons) {
    SumoPersons result;
    const std::string dir = "/tmp/vesk_bench_sumo_persons";
    const bench::SumoGrid grid = bench::sumoGridNet(dir, blocks, "--default.lanenumber=1 --sidewalks.guess");
    if (grid.edges.size() < 2) return result;
    const std::string trips = dir + "/persons.xml", log = dir + "/sumo.log";
    std::mt19937 rng(1);
    std::ofstream out(trips);
    out << "<routes>\n";
    for (int p = 0; p < persons; ++p) {
        const std::string& a = grid.edges[rng() % grid.edges.size()];
        const std::string& b = grid.edges[rng() % grid.edges.size()];
        out << "<person id=\"" << p << "\" depart=\"0\"><personTrip from=\"" << a << "\" to=\"" << b << "\" modes=\"public\"/></person>\n";
    }
    out << "</routes>\n";
    out.close();
    const double simulated = kTimedSteps * kStepSeconds;
    const double wall = bench::runSumo(grid.net, trips, simulated, log);
    if (wall <= 0) return result;
    result.rate = simulated / wall;
    result.loaded = bench::sumoSummaryCount(log, "Persons: *\\n? *Inserted:");
    return result;
}

void report() {
    std::printf("\nCitizens doubling: the sub-step of %.1f s, %d sub-steps timed\n%-10s %10s %14s %12s %18s %10s\n", double(kStepSeconds),
                kTimedSteps, "citizens", "ms/step", "sim s/wall s", "cost ratio", "SUMO sim s/wall s", "ratio");
    double previous = 0;
    // VESK_BENCH_CITIZENS="n,n,..." runs other sizes.
    std::vector<int> sizes{25000, 50000, 100000, 200000};
    if (const char* list = std::getenv("VESK_BENCH_CITIZENS")) {
        sizes.clear();
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');) sizes.push_back(std::atoi(item.c_str()));
    }
    for (const int n : sizes) {
        StepCity city(n);
        int active = 0;
        for (const engine::sim::Citizen& c : city.s.citizens) active += c.active;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kTimedSteps; ++i) engine::sim::stepCitizens(city.vm, city.s, kStepSeconds);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double perStep = secs / kTimedSteps, rate = kTimedSteps * kStepSeconds / secs;
        // A SUMO grid of about the same area: 30 m blocks over the city's 3-unit cells.
        const int blocks = std::max(2, static_cast<int>(std::sqrt(static_cast<double>(n)) * 3 / 30));
        const SumoPersons sumo = sumoPersons(blocks, active);
        std::printf("%-10d %10.3f %14.2f %12s %18s %10s\n", active, perStep * 1000, rate,
                    previous > 0 ? std::to_string(perStep / previous).substr(0, 5).c_str() : "-",
                    sumo.rate > 0 ? std::to_string(sumo.rate).substr(0, 7).c_str() : "n/a",
                    sumo.rate > 0 ? std::to_string(rate / sumo.rate).substr(0, 6).c_str() : "n/a");
        std::fflush(stdout);
        previous = perStep;
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
