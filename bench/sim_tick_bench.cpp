// Simulation frames on the synthetic city: ticks per second at 1/60 s and at time speed 8, on
// cities of 256, 362 and 512 cells a side (each doubling the area, traffic scaled to the lanes),
// with the cost ratio per doubling; then one 512-cell city with 2,000 .. 16,000 vehicles, the
// cost ratio per doubling of the traffic (the four cities step in turns, see report). Peer: SUMO on the same street grid with our cars, each
// departing where ours was spawned and driving the route ours drives, in 0.2 s steps, as
// simulated seconds per wall second, with the vehicles SUMO inserted (and their share of ours),
// the mean it had on the streets, and our rate over its. Each row ends with the simulation digest after its
// frames, so two builds can be checked for the same results. `--rows=vehicles` or `--rows=area`
// runs one table only; `--no-peer` leaves SUMO out; `--cars=N` keeps only the vehicles row of N
// vehicles and `--frames=N` steps N frames a row instead of 300 (for a profile of one row).
#include "bench/sim_city.h"
#include "bench/sumo_city.h"
#include "core/vfs.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/run/frame.h"
#include "engine/sim/traffic.h"
#include "script/vm.h"
#include "tests/support/synthetic_city.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vesk;

using bench::City;

void simFrames(benchmark::State& st) {
    City city(static_cast<int>(st.range(0)));
    const float dt = static_cast<float>(st.range(1)) / 60.0f;
    for (auto _ : st) engine::runSimulationFrame(*city.vm, nullptr, city.s, dt);
    st.counters["ticks/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["lanes"] = static_cast<double>(city.lanes);
    st.counters["vehicles"] = static_cast<double>(city.s.roadVehicles);
}
BENCHMARK(simFrames)->ArgsProduct({{256, 362, 512}, {1, 8}})->ArgNames({"cells", "speed"})->Unit(benchmark::kMillisecond);

// One row: `frames` ticks at 1/60 s on the city, then SUMO with the same cars over 60 simulated
// seconds: the share of our vehicles SUMO inserted and the mean it had on the streets.
bool g_simTickPeer = true;
int g_simTickOnlyCars = 0;
int g_simTickFrames = 300;

// A row's frames, each timed too: the median frame is what a loaded machine disturbs least.
struct RowFrames {
    std::vector<double> frameMs;
    double secs = 0;
};

void runFrames(City& city, int count, RowFrames& row) {
    for (int f = 0; f < count; ++f) {
        const auto f0 = std::chrono::steady_clock::now();
        engine::runSimulationFrame(*city.vm, nullptr, city.s, 1.0f / 60);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count();
        row.frameMs.push_back(ms);
        row.secs += ms / 1000;
    }
}

double printRow(City& city, int cells, RowFrames& row, double previous) {
    const auto frames = static_cast<int>(row.frameMs.size());
    std::sort(row.frameMs.begin(), row.frameMs.end());
    const double perTick = row.secs / frames;
    const double simRate = (frames / 60.0) / row.secs;
    const bench::SumoRun sumo = g_simTickPeer ? bench::sumoRunCity(city, 60) : bench::SumoRun{};
    const bool ran = sumo.rate > 0;
    const double ours = static_cast<double>(city.s.roadVehicles);
    std::printf("%-8d %8zu %10u %10.3f %14.2f %12s %18s %13ld %10s %13s %10s\n", cells, city.lanes, city.s.roadVehicles, perTick * 1000,
                simRate, previous > 0 ? std::to_string(perTick / previous).substr(0, 5).c_str() : "-",
                ran ? std::to_string(sumo.rate).substr(0, 7).c_str() : "n/a", sumo.inserted,
                ran && ours > 0 ? (std::to_string(100.0 * static_cast<double>(sumo.inserted) / ours).substr(0, 5) + "%").c_str() : "n/a",
                ran ? std::to_string(static_cast<long>(sumo.meanRunning + 0.5)).c_str() : "n/a",
                ran ? std::to_string(simRate / sumo.rate).substr(0, 5).c_str() : "n/a");
    std::printf("  frames: median %.3f ms, fastest %.3f ms\n", row.frameMs[row.frameMs.size() / 2], row.frameMs.front());
    std::printf("  %s\n", engine::sim::simDigestLine(city.s, frames).c_str());
    std::fflush(stdout);
    return perTick;
}

void reportHeader(const char* title) {
    std::printf("\n%s\n%-8s %8s %10s %10s %14s %12s %18s %13s %10s %13s %10s\n", title, "cells", "lanes", "vehicles", "ms/tick",
                "sim s/wall s", "cost ratio", "SUMO sim s/wall s", "SUMO inserted", "of ours", "SUMO running", "ratio");
}

void report(const std::string& rows) {
    double previous = 0;
    if (rows.empty() || rows == "area") {
        reportHeader("Area doubling, traffic scaled to the lanes");
        for (const int cells : {256, 362, 512}) {
            City city(cells);
            RowFrames row;
            runFrames(city, g_simTickFrames, row);
            previous = printRow(city, cells, row, previous);
        }
    }
    if (!rows.empty() && rows != "vehicles") return;
    // The four cities are built first and their frames run in turns, a tenth of each row at a
    // time, so that a slow spell of a shared machine falls on every row alike and the ratios
    // between rows hold still. Each city steps the same frames as it would alone.
    std::vector<int> counts;
    for (const int cars : {2000, 4000, 8000, 16000})
        if (g_simTickOnlyCars <= 0 || cars == g_simTickOnlyCars) counts.push_back(cars);
    std::vector<std::unique_ptr<City>> cities;
    for (const int cars : counts) cities.push_back(std::make_unique<City>(512, cars));
    std::vector<RowFrames> frames(cities.size());
    const int turns = std::min(10, g_simTickFrames);
    for (int t = 0; t < turns; ++t)
        for (std::size_t c = 0; c < cities.size(); ++c)
            runFrames(*cities[c], g_simTickFrames * (t + 1) / turns - g_simTickFrames * t / turns, frames[c]);
    reportHeader("Vehicles doubling on one map");
    previous = 0;
    for (std::size_t c = 0; c < cities.size(); ++c) previous = printRow(*cities[c], 512, frames[c], previous);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string rows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rows=", 0) == 0) rows = arg.substr(7);
        if (arg == "--no-peer") g_simTickPeer = false;
        if (arg.rfind("--cars=", 0) == 0) g_simTickOnlyCars = std::atoi(arg.c_str() + 7);
        if (arg.rfind("--frames=", 0) == 0) g_simTickFrames = std::max(1, std::atoi(arg.c_str() + 9));
    }
    if (rows.empty()) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report(rows);
    return 0;
}
