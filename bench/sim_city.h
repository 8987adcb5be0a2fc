#pragma once
// The synthetic city of the simulation benchmarks: lanes, bus lines and cars scaled to its size,
// cars started on free street lanes all over it, one simulated second run.
#include "core/vfs.h"
#include "engine/sim/run/frame.h"
#include "engine/sim/traffic.h"
#include "script/vm.h"
#include "tests/support/synthetic_city.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace vesk::bench {

struct City {
    Vfs vfs;
    std::unique_ptr<script::VM> vm = std::make_unique<script::VM>(vfs);
    script::ClassInfo lineClass{"benchLine"};
    engine::SimState s;
    int blocks = 0;
    std::size_t lanes = 0;
    std::vector<std::vector<std::int32_t>> carTracks;  // each car's whole track as it was spawned, for the SUMO peer

    // A city about `cells` a side; cars scaled to 2000 on 256 cells unless `cars` is given, bus
    // lines scaled to the area unless `lines` is given.
    explicit City(int cells, int cars = 0, int lines = -1, int busesPerLine = 2) {
        test::CityOptions o;
        o.blocks = (cells - 20) / 10;
        o.busLines = lines >= 0 ? lines : 20 * o.blocks * o.blocks / (24 * 24);
        o.busesPerLine = busesPerLine;
        o.cars = cars > 0 ? cars : 2000 * o.blocks * o.blocks / (24 * 24);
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
        for (const engine::sim::Mover& m : s.movers)
            if (m.state == vesk::engine::sim::MoverState::Active && !m.lineVehicle) carTracks.push_back(m.track.nodes);
        for (int f = 0; f < 60; ++f) engine::runSimulationFrame(*vm, nullptr, s, 1.0f / 60);
    }
};

} // namespace vesk::bench
