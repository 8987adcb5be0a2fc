// Simulation frames on the synthetic city: ticks per second at 1/60 s and at time speed 8, on
// cities of 256, 362 and 512 cells a side (each doubling the area, traffic scaled to the lanes),
// with the cost ratio per doubling. Peer: SUMO on a grid of the same size and lane count with
// the same number of vehicles in 0.2 s steps, as simulated seconds per wall second.
#include "core/vfs.h"
#include "engine/sim/sim_tick.h"
#include "engine/sim/traffic.h"
#include "script/vm.h"
#include "tests/support/synthetic_city.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

struct City {
    Vfs vfs;
    std::unique_ptr<script::VM> vm = std::make_unique<script::VM>(vfs);
    script::ClassInfo lineClass{"benchLine"};
    engine::SimState s;
    int blocks = 0;
    std::size_t lanes = 0;

    // A city about `cells` a side; cars scaled to 2000 on 256 cells.
    explicit City(int cells) {
        test::CityOptions o;
        o.blocks = (cells - 20) / 10;
        o.busLines = 20 * o.blocks * o.blocks / (24 * 24);
        o.cars = 2000 * o.blocks * o.blocks / (24 * 24);
        blocks = o.blocks;
        test::buildSyntheticCity(s, o, &lineClass);
        s.vm = vm.get();
        lanes = s.graph.nodes.size();
        // Cars start on free street lanes all over the city (the border sources hold one car each).
        std::vector<int> streets;
        for (std::size_t i = 0; i < s.graph.nodes.size(); ++i)
            if (s.graph.nodes[i].flags == engine::kLaneRoad) streets.push_back(static_cast<int>(i));
        std::mt19937 rng(7);
        std::vector<int> path;
        for (int tries = 0; tries < o.cars * 3 && s.roadVehicles < s.loadedRoadVehicles; ++tries) {
            const int start = streets[rng() % streets.size()];
            const int end = static_cast<int>(s.roadEnds[rng() % s.roadEnds.size()]);
            float time = 0;
            if (s.nodeRt[static_cast<std::size_t>(start)].owner >= 0 || !s.graph.search(start, end, false, path, time) || path.empty())
                continue;
            engine::sim::spawnTraffic(*vm, s, s.roadConsists.front(), start, path, false);
        }
        for (int f = 0; f < 60; ++f) engine::runSimulationFrame(*vm, nullptr, s, 1.0f / 60);
    }
};

void simFrames(benchmark::State& st) {
    City city(static_cast<int>(st.range(0)));
    const float dt = static_cast<float>(st.range(1)) / 60.0f;
    for (auto _ : st) engine::runSimulationFrame(*city.vm, nullptr, city.s, dt);
    st.counters["ticks/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["lanes"] = static_cast<double>(city.lanes);
    st.counters["vehicles"] = static_cast<double>(city.s.roadVehicles);
}
BENCHMARK(simFrames)->ArgsProduct({{256, 362, 512}, {1, 8}})->ArgNames({"cells", "speed"})->Unit(benchmark::kMillisecond);

// SUMO on a grid of the same blocks with single-lane two-way streets of 30 m, the same number of
// vehicles departing at once on random edges, 0.2 s steps over 60 simulated seconds: simulated
// seconds per wall second, -1 when SUMO is not installed.
double sumoRate(int blocks, int vehicles) {
    if (std::system("command -v netgenerate >/dev/null 2>&1 && command -v sumo >/dev/null 2>&1") != 0) return -1;
    const std::string dir = "/tmp/vesk_bench_sumo";
    std::system(("mkdir -p " + dir).c_str());
    const std::string net = dir + "/net.xml", trips = dir + "/trips.xml";
    const std::string gen = "netgenerate --grid --grid.number=" + std::to_string(blocks + 1) +
                            " --grid.length=30 --default.lanenumber=1 --no-turnarounds -o " + net + " >/dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) return -1;
    std::ifstream in(net);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> edges;
    const std::string xml = text.str();
    const std::regex edge("<edge id=\"([^\":]+)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), edge); it != std::sregex_iterator(); ++it) edges.push_back((*it)[1]);
    if (edges.size() < 2) return -1;
    std::mt19937 rng(1);
    std::ofstream out(trips);
    out << "<routes>\n";
    for (int v = 0; v < vehicles; ++v) {
        const std::string& a = edges[rng() % edges.size()];
        const std::string& b = edges[rng() % edges.size()];
        out << "<trip id=\"" << v << "\" depart=\"" << (v % 60) << "\" from=\"" << a << "\" to=\"" << b << "\"/>\n";
    }
    out << "</routes>\n";
    out.close();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string run = "sumo -n " + net + " -r " + trips +
                            " --step-length 0.2 --end 60 --no-step-log --no-warnings --ignore-route-errors >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0) return -1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 60.0 / wall;
}

void report() {
    double previous = 0;
    std::printf("\n%-8s %8s %10s %14s %14s %12s %18s %10s\n", "cells", "lanes", "vehicles", "ticks/s 1/60", "sim s/wall s",
                "cost ratio", "SUMO sim s/wall s", "ratio");
    for (const int cells : {256, 362, 512}) {
        City city(cells);
        const int frames = 300;
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) engine::runSimulationFrame(*city.vm, nullptr, city.s, 1.0f / 60);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double perTick = secs / frames;
        const double simRate = (frames / 60.0) / secs;
        const double sumo = sumoRate(city.blocks, static_cast<int>(city.s.roadVehicles));
        std::printf("%-8d %8zu %10u %14.1f %14.2f %12s %18s %10s\n", cells, city.lanes, city.s.roadVehicles, 1 / perTick, simRate,
                    previous > 0 ? std::to_string(perTick / previous).substr(0, 5).c_str() : "-",
                    sumo > 0 ? std::to_string(sumo).substr(0, 7).c_str() : "n/a", sumo > 0 ? std::to_string(simRate / sumo).substr(0, 5).c_str() : "n/a");
        previous = perTick;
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
