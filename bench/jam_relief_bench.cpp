// The jam relief in a jammed city: simulation ticks per second with 250 .. 2,000 line vehicles,
// a fifth of them held up by a standing train on the lane ahead (the relief may not clear a train,
// so they are detected after 120 s, relieved and taken off the map 30 s later), with the cost
// ratio per doubling; the peer is SUMO on a grid of the same blocks with as many vehicles and
// `--time-to-teleport 150`, its own way of clearing jams, as simulated seconds per wall second in
// the same run. Then the jam survey alone, from the standing mover in the densest knot of cities
// of 1,000 .. 8,000 cars, each doubling the movers it visits.
#include "bench/sim_city.h"
#include "bench/sumo_grid.h"
#include "core/log.h"
#include "engine/sim/transport/jam_relief.h"
#include "engine/sim/movers.h"
#include "engine/sim/run/frame.h"
#include "engine/sim/traffic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace vesk;
using bench::City;

constexpr int kJamBlocks = 24;  // a city of 256 cells a side
constexpr int kBusesPerLine = 10;

// Standing trains on the first free node ahead of the claims of a fifth of all line vehicles,
// spread evenly over those on the map (about half of them are still waiting at their first stop
// after two minutes, so every fifth on the map would hold up only a tenth of all); a vehicle with
// no free node ahead passes its turn to the next. Returns the number held up.
int jamAFifth(City& city) {
    engine::SimState& s = city.s;
    const std::vector<engine::sim::Unit> train = s.roadConsists.front();
    std::vector<std::size_t> onMap;
    for (std::size_t v = 0; v < s.vehicles.size(); ++v) {
        const int m = s.vehicles[v].mover;
        if (m >= 0 && s.movers[static_cast<std::size_t>(m)].state == vesk::engine::sim::MoverState::Active) onMap.push_back(v);
    }
    const std::size_t target = (s.vehicles.size() + 4) / 5;
    int jammed = 0;
    std::size_t owed = 0;
    for (std::size_t k = 0; k < onMap.size() && static_cast<std::size_t>(jammed) < target; ++k) {
        // Bresenham's spread: `target` picks over the on-map list.
        owed += (k + 1) * target / onMap.size() - k * target / onMap.size();
        if (owed == 0) continue;
        const engine::sim::Mover& mv = s.movers[static_cast<std::size_t>(s.vehicles[onMap[k]].mover)];
        for (int i = std::max(mv.claimEnd, 0) + 1; i < static_cast<int>(mv.track.nodes.size()); ++i) {
            const int node = mv.track.nodes[static_cast<std::size_t>(i)];
            if (s.nodeRt[static_cast<std::size_t>(node)].owner >= 0) continue;
            engine::sim::spawnTraffic(*city.vm, s, train, node, {}, true);
            ++jammed;
            --owed;
            break;
        }
    }
    return jammed;
}

struct JammedCity {
    City city;
    int jammed = 0;
    explicit JammedCity(int vehicles) : city(20 + 10 * kJamBlocks, 0, vehicles / kBusesPerLine, kBusesPerLine) {
        // Two simulated minutes at time speed 8 put the buses on the map, then the trains stand
        // and the jams build up to their detection.
        for (int f = 0; f < 900; ++f) engine::runSimulationFrame(*city.vm, nullptr, city.s, 8.0f / 60);
        jammed = jamAFifth(city);
        for (int f = 0; f < 900; ++f) engine::runSimulationFrame(*city.vm, nullptr, city.s, 8.0f / 60);
    }
};

int onTheMap(const engine::SimState& s) {
    int n = 0;
    for (const engine::sim::VehicleState& v : s.vehicles)
        n += v.mover >= 0 && s.movers[static_cast<std::size_t>(v.mover)].state == vesk::engine::sim::MoverState::Active;
    return n;
}

void jammedTicks(benchmark::State& st) {
    JammedCity jc(static_cast<int>(st.range(0)));
    for (auto _ : st) engine::runSimulationFrame(*jc.city.vm, nullptr, jc.city.s, 1.0f / 60);
    st.counters["ticks/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["line vehicles"] = static_cast<double>(jc.city.s.vehicles.size());
    st.counters["jammed"] = static_cast<double>(jc.jammed);
}
BENCHMARK(jammedTicks)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->ArgName("vehicles")->Unit(benchmark::kMillisecond);

// A city of `cars` cars after a simulated minute at time speed 8, and its worst case for the
// survey: the standing mover with the most standing movers within the survey's 60 units.
struct SurveyCity {
    City city;
    int middle = -1;
    explicit SurveyCity(int cars) : city(20 + 10 * kJamBlocks, cars, 0) {
        for (int f = 0; f < 450; ++f) engine::runSimulationFrame(*city.vm, nullptr, city.s, 8.0f / 60);
        std::vector<std::pair<int, render::Vec3>> standing;
        for (std::size_t m = 0; m < city.s.movers.size(); ++m) {
            const engine::sim::Mover& mv = city.s.movers[m];
            if (mv.state != vesk::engine::sim::MoverState::Active || mv.parked || mv.track.nodes.empty() || mv.speed >= 0.1f) continue;
            standing.emplace_back(static_cast<int>(m), engine::sim::nodeAt(city.s, mv.track.nodes.front()).p0);
        }
        std::size_t most = 0;
        for (const auto& [m, p] : standing) {
            std::size_t near = 0;
            for (const auto& [o, q] : standing) near += (p.x - q.x) * (p.x - q.x) + (p.z - q.z) * (p.z - q.z) <= 3600.0f;
            if (middle < 0 || near > most) {
                middle = m;
                most = near;
            }
        }
    }
};

void jamSurvey(benchmark::State& st) {
    SurveyCity sc(static_cast<int>(st.range(0)));
    std::size_t members = 0;
    for (auto _ : st) {
        const engine::sim::JamSurvey survey = engine::sim::surveyJam(sc.city.s, sc.middle);
        members = survey.members.size();
        benchmark::DoNotOptimize(members);
    }
    st.counters["movers"] = static_cast<double>(sc.city.s.movers.size());
    st.counters["members"] = static_cast<double>(members);
}
BENCHMARK(jamSurvey)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->ArgName("cars")->Unit(benchmark::kMicrosecond);

// The table with the peer: 300 ticks at 1/60 s per row, then SUMO with as many vehicles.
void report() {
    std::printf("\nJammed city, line vehicles doubling (a fifth held up)\n%-10s %8s %8s %10s %14s %12s %18s %13s %10s\n", "vehicles",
                "jammed", "on map", "ms/tick", "sim s/wall s", "cost ratio", "SUMO sim s/wall s", "SUMO vehicles", "ratio");
    double previous = 0;
    for (const int vehicles : {250, 500, 1000, 2000}) {
        JammedCity jc(vehicles);
        const int frames = 300;
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) engine::runSimulationFrame(*jc.city.vm, nullptr, jc.city.s, 1.0f / 60);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double perTick = secs / frames;
        const double simRate = (frames / 60.0) / secs;
        const int movers = static_cast<int>(jc.city.s.vehicles.size()) + static_cast<int>(jc.city.s.roadVehicles);
        const bench::SumoRun sumo = bench::sumoRun(jc.city.blocks, movers, "--time-to-teleport 150");
        std::printf("%-10zu %8d %8d %10.3f %14.2f %12s %18s %13ld %10s\n", jc.city.s.vehicles.size(), jc.jammed, onTheMap(jc.city.s),
                    perTick * 1000, simRate, previous > 0 ? std::to_string(perTick / previous).substr(0, 5).c_str() : "-",
                    sumo.rate > 0 ? std::to_string(sumo.rate).substr(0, 7).c_str() : "n/a", sumo.inserted,
                    sumo.rate > 0 ? std::to_string(simRate / sumo.rate).substr(0, 5).c_str() : "n/a");
        previous = perTick;
    }
    const auto& stats = engine::sim::jamStats();
    std::printf("jams over all rows: %d detected, %d resolved, %d respawned, %d cars turned, %d sent off\n", stats.detected,
                stats.resolved, stats.respawned, stats.turned, stats.sentOff);
}

} // namespace

int main(int argc, char** argv) {
    // Thousands of jam lines would time the log, not the relief.
    logSetLevel(LogLevel::Warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
