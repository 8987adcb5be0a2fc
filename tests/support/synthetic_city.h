#pragma once
// A synthetic city for the simulation's tests and benchmarks, built straight into a simulation
// state: a square grid of two-way streets of 6-unit lanes with junction turn lanes (the turns of
// one junction cross each other), stub streets at the border whose lanes are the road sources and
// sinks, a two-way river of water lanes with boat sources and sinks at its ends, and bus lines
// running round random rectangles of blocks with their legs found by the lane search.
//
// Header-only: the test support library does not link the engine.
#include "engine/map/grid.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "script/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

namespace vesk::test {

using engine::SimState;

struct CityOptions {
    int blocks = 6;            // blocks per side
    float spacing = 30;        // between junction centres
    int busLines = 4;
    int busesPerLine = 2;
    int cars = 40;             // the road traffic target (loadedRoadVehicles)
    std::uint32_t seed = 1;    // the simulation's generator, also used to lay out the lines
};

struct SyntheticCity {
    int cells = 0;  // map cells per side (cell size 3)
    int busModel = -1, carModel = -1, boatModel = -1;
};

namespace city_detail {

inline engine::LaneNode lane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags, float speed) {
    engine::LaneNode n;
    n.flags = flags;
    n.p0 = p0;
    n.p1 = p1;
    const float dx = p1.x - p0.x, dz = p1.z - p0.z;
    n.length = std::sqrt(dx * dx + dz * dz);
    if (n.length > 0) n.t0 = n.t1 = {dx / n.length, 0, dz / n.length};
    n.speed = speed;
    n.curveSpeed = 20;
    return n;
}

inline int add(SimState& s, const engine::LaneNode& n, std::vector<int>& scratch) {
    s.graph.nodes.push_back(n);
    const int index = static_cast<int>(s.graph.nodes.size()) - 1;
    engine::linkLaneNode(s.graph, index, scratch);
    return index;
}

// A street from a to b (unit direction d) as a chain of lanes about 6 long, kept 1.5 to the right.
inline std::vector<int> street(SimState& s, render::Vec3 a, render::Vec3 b, std::uint32_t flags, float speed,
                               std::vector<int>& scratch) {
    const float dx = b.x - a.x, dz = b.z - a.z;
    const float length = std::sqrt(dx * dx + dz * dz);
    const int count = std::max(1, static_cast<int>(length / 6 + 0.5f));
    const float ox = dz / length * 1.5f, oz = -dx / length * 1.5f;
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        const float f0 = static_cast<float>(i) / static_cast<float>(count), f1 = static_cast<float>(i + 1) / static_cast<float>(count);
        out.push_back(add(s, lane({a.x + dx * f0 + ox, 0, a.z + dz * f0 + oz}, {a.x + dx * f1 + ox, 0, a.z + dz * f1 + oz}, flags, speed),
                          scratch));
    }
    return out;
}

} // namespace city_detail

// Builds the city into `s` (which must be fresh): lanes, run-time records, sources and sinks,
// models ("bus", "car", "boat"), consists, lines with `lineObject` objects (any class: lines run
// when their object has no "active" member) and their vehicles with mover slots.
inline SyntheticCity buildSyntheticCity(SimState& s, const CityOptions& o, const script::ClassInfo* lineClass) {
    using namespace city_detail;
    SyntheticCity city;
    const int n = o.blocks;
    const float S = o.spacing, J = 4;  // J: junction half size
    const float half = static_cast<float>(n) * S * 0.5f + S;
    city.cells = static_cast<int>(2 * half / 3) + 2;
    engine::GridData map;
    map.width = map.height = city.cells;
    map.cellSize = 3;
    engine::resetLaneGraph(s.graph, map);
    std::vector<int> scratch;
    auto at = [&](int i, int j) { return render::Vec3{static_cast<float>(i) * S - half + S, 0, static_cast<float>(j) * S - half + S}; };
    const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // Streets between junctions (i, j) and their neighbours; junction -1 and n + 1 are the border.
    // streets[(i, j, d)]: the lanes leaving junction (i, j) in direction d.
    auto key = [&](int i, int j, int d) { return ((i + 1) * (n + 3) + (j + 1)) * 4 + d; };
    std::vector<std::vector<int>> streets(static_cast<std::size_t>((n + 3) * (n + 3) * 4));
    auto inside = [&](int i, int j) { return i >= 0 && j >= 0 && i <= n && j <= n; };
    for (int i = -1; i <= n + 1; ++i)
        for (int j = -1; j <= n + 1; ++j)
            for (int d = 0; d < 4; ++d) {
                const int i2 = i + dirs[d][0], j2 = j + dirs[d][1];
                if (!inside(i, j) && !inside(i2, j2)) continue;
                if (i2 < -1 || j2 < -1 || i2 > n + 1 || j2 > n + 1) continue;
                const render::Vec3 a = at(i, j), b = at(i2, j2);
                const float dx = static_cast<float>(dirs[d][0]), dz = static_cast<float>(dirs[d][1]);
                const render::Vec3 from{a.x + (inside(i, j) ? dx * J : 0), 0, a.z + (inside(i, j) ? dz * J : 0)};
                const render::Vec3 to{b.x - (inside(i2, j2) ? dx * J : 0), 0, b.z - (inside(i2, j2) ? dz * J : 0)};
                std::vector<int>& lanes = streets[static_cast<std::size_t>(key(i, j, d))];
                lanes = street(s, from, to, engine::kLaneRoad, 5, scratch);
                if (!inside(i, j)) s.roadStarts.push_back(static_cast<std::uint32_t>(lanes.front()));
                if (!inside(i2, j2)) s.roadEnds.push_back(static_cast<std::uint32_t>(lanes.back()));
            }
    // Junction turns: from the end of every street arriving to the start of every street leaving
    // in another direction than back.
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            std::vector<int> turns;
            for (int d = 0; d < 4; ++d) {
                const int from = (d + 2) % 4;  // arriving streets leave their junction in direction d
                const std::vector<int>& in = streets[static_cast<std::size_t>(key(i - dirs[d][0], j - dirs[d][1], d))];
                if (in.empty()) continue;
                for (int e = 0; e < 4; ++e) {
                    if (e == from) continue;
                    const std::vector<int>& out = streets[static_cast<std::size_t>(key(i, j, e))];
                    if (out.empty()) continue;
                    const engine::LaneNode& a = s.graph.nodes[static_cast<std::size_t>(in.back())];
                    const engine::LaneNode& b = s.graph.nodes[static_cast<std::size_t>(out.front())];
                    turns.push_back(add(s, lane(a.p1, b.p0, engine::kLaneRoad | engine::kLaneJunction, 3), scratch));
                }
            }
            for (int a : turns)
                for (int b : turns)
                    if (a != b) s.graph.nodes[static_cast<std::size_t>(a)].crossings.push_back(b);
        }
    // The river, along the middle of the first row of blocks, both ways.
    const float rz = at(0, 0).z + S * 0.5f;
    const std::vector<int> down = street(s, {-half, 0, rz}, {half, 0, rz}, engine::kLaneWater, 4, scratch);
    const std::vector<int> up = street(s, {half, 0, rz}, {-half, 0, rz}, engine::kLaneWater, 4, scratch);
    s.boatStarts = {static_cast<std::uint32_t>(down.front()), static_cast<std::uint32_t>(up.front())};
    s.boatEnds = {static_cast<std::uint32_t>(down.back()), static_cast<std::uint32_t>(up.back())};
    s.nodeRt.assign(s.graph.nodes.size(), engine::sim::NodeRt{});
    bumpLaneVersion(s.graph);

    auto model = [&](const char* name, float front, float rear, int capacity) {
        engine::sim::UnitModel m;
        m.frontOffset = front;
        m.rearOffset = rear;
        m.acceleration = 2;
        m.capacity = capacity;
        s.models.push_back(m);
        s.modelByName[name] = static_cast<int>(s.models.size()) - 1;
        return static_cast<int>(s.models.size()) - 1;
    };
    city.carModel = model("car", 2, 2, 4);
    city.busModel = model("bus", 2.5f, 2.5f, 60);
    city.boatModel = model("boat", 4, 4, 0);
    s.roadConsists = {{engine::sim::Unit{city.carModel}}};
    s.loadedRoadVehicles = static_cast<std::uint32_t>(o.cars);
    s.seed = o.seed;

    // Bus lines round rectangles of blocks, clockwise seen from above: east, north, west, south.
    for (int b = 0; b < o.busLines && n >= 2; ++b) {
        const int w = 1 + engine::sim::rnd(s) % std::min(3, n), h = 1 + engine::sim::rnd(s) % std::min(3, n);
        const int i0 = engine::sim::rnd(s) % (n - w + 1), j0 = engine::sim::rnd(s) % (n - h + 1);
        const int corners[4][3] = {{i0, j0, 0}, {i0 + w, j0, 1}, {i0 + w, j0 + h, 2}, {i0, j0 + h, 3}};
        engine::sim::LineState line;
        line.type = engine::sim::LineType::Bus;
        line.object = script::Ref<script::Object>(new script::Object(lineClass));
        for (const auto& c : corners) {
            engine::sim::LineStopState stop;
            stop.item = -1;
            stop.platform = streets[static_cast<std::size_t>(key(c[0], c[1], c[2]))].front();
            line.stops.push_back(stop);
        }
        bool reachable = true;
        for (std::size_t k = 0; k < line.stops.size(); ++k) {
            engine::sim::LineStopState& stop = line.stops[k];
            const int next = line.stops[(k + 1) % line.stops.size()].platform;
            float time = 0;
            reachable = reachable && s.graph.search(stop.platform, next, false, stop.legPath, time) && !stop.legPath.empty();
            stop.legStart = stop.platform;
            stop.legEnd = next;
            stop.legCost = time;
            stop.legReachable = reachable ? 1 : 0;
        }
        if (!reachable) continue;
        line.closed = 1;
        const int index = static_cast<int>(s.lines.size());
        s.lines.push_back(std::move(line));
        for (int v = 0; v < o.busesPerLine; ++v) {
            engine::sim::VehicleState vehicle;
            vehicle.line = index;
            vehicle.units = {engine::sim::Unit{city.busModel}};
            vehicle.capacity = 60;
            vehicle.mover = engine::sim::newMover(s);
            s.movers[static_cast<std::size_t>(vehicle.mover)].lineVehicle = 1;
            s.movers[static_cast<std::size_t>(vehicle.mover)].vehicle = static_cast<int>(s.vehicles.size());
            s.lines.back().vehicles.push_back(static_cast<int>(s.vehicles.size()));
            s.vehicles.push_back(std::move(vehicle));
        }
    }
    return city;
}

// FNV-1a over every mover (state, track, position, speed, claims), every line (interval, stop
// timers, vehicles' stops and halts) and the random generator.
inline std::uint64_t simulationDigest(const SimState& s) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    for (const engine::sim::Mover& m : s.movers) {
        mix(static_cast<std::uint32_t>(m.state));
        for (int node : m.track.nodes) mix(static_cast<std::uint32_t>(node));
        mix(bits(m.pos));
        mix(bits(m.speed));
        mix(static_cast<std::uint32_t>(m.firstHeld));
        mix(static_cast<std::uint32_t>(m.claimEnd));
    }
    for (const engine::sim::NodeRt& rt : s.nodeRt) mix(static_cast<std::uint32_t>(rt.owner));
    for (const engine::sim::LineState& l : s.lines) {
        mix(bits(l.interval));
        for (const engine::sim::LineStopState& stop : l.stops) mix(bits(stop.timer));
    }
    for (const engine::sim::VehicleState& v : s.vehicles) {
        mix(static_cast<std::uint32_t>(v.nextStop));
        mix(v.halted);
        mix(bits(v.stopTime));
    }
    mix(s.seed);
    return h;
}

} // namespace vesk::test
