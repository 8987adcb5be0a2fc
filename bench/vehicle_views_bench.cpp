// The vehicles as picking and the night-light pass see them, over 1k, 2k, 4k and 8k vehicles of
// one to three units on random two-lane tracks: forEachSimVehicle for a random pick ray with and
// without the whole-vehicle cull (the cull's gain is their ratio, "cull_gain"), and
// simVehicleLights within 650 of a random eye; each with its growth per doubling.
#include "engine/map/grid_object.h"
#include "engine/night/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/pick_views.h"
#include "engine/sim/state.h"
#include "engine/tools/neighbours.h"
#include "render/model_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace {

using namespace vesk;

// Doubles as the offset from coordinates to grid cells: with 3-unit cells, x = -1500 falls in
// column 0 and x = 0 in column 500.
constexpr float kViewsHalf = 1500;  // the city spans -1500 .. 1500 on both axes

// A grid whose simulation holds only what the vehicle walks need: four unit models, two lane nodes
// per vehicle and the movers on them. Each benchmark run builds its own city from the same seed,
// so whole and culled walks of one size see the same vehicles and start with the same rays.
struct VehicleCity {
    script::ClassInfo gridClass{"benchGrid"}, objectClass{"benchObject"};
    std::unique_ptr<engine::GridObj> grid = std::make_unique<engine::GridObj>(&gridClass);
    // Declared after the class infos, so the objects are released before the classes they were
    // constructed with.
    std::vector<script::Ref<script::Object>> templates;
    // Shared by the constructor and the later queries, so adding a draw to either changes all that
    // follow.
    std::mt19937 rng{1234};

    explicit VehicleCity(int vehicles) {
        auto state = std::make_shared<engine::SimState>();
        engine::SimState& s = *state;
        for (int m = 0; m < 4; ++m) {
            auto* t = new engine::ObjectObj(&objectClass);
            templates.emplace_back(t);
            auto data = std::make_shared<render::ObjectData>();
            // The eight corners of a box 2.4 wide, 3 high and 12 long.
            for (float x : {-1.2f, 1.2f})
                for (float y : {0.0f, 3.0f})
                    for (float z : {-6.0f, 6.0f}) data->mesh.positions.insert(data->mesh.positions.end(), {x, y, z});
            // Two more vertices near the two ends, inside the box, so the bounds written by hand
            // below still hold.
            data->mesh.positions.insert(data->mesh.positions.end(), {0.3f, 1.0f, -5.8f, -0.3f, 1.0f, 5.8f});
            data->mesh.boundsMin = {-1.2f, 0, -6};
            data->mesh.boundsMax = {1.2f, 3, 6};
            t->model = data;
            engine::sim::UnitModel um;
            // Half the model's length of 12, while the anchors differ by model, from 3 to 6.
            um.frontOffset = um.rearOffset = 6;
            um.frontAnchor = um.rearAnchor = 3 + float(m);
            um.templateObject = t;
            um.bounds = {-1.2f, 0, -6, 1.2f, 3, 6};
            s.models.push_back(um);
        }
        // The margin of 80 exceeds the 60 units that a track can reach from its start, so every
        // lane stays inside the city.
        std::uniform_real_distribution<float> coord(-kViewsHalf + 80, kViewsHalf - 80), turn(0, 6.2831853f);
        for (int v = 0; v < vehicles; ++v) {
            const render::Vec3 a{coord(rng), 0, coord(rng)};
            const float angle = turn(rng);
            const render::Vec3 b{a.x + 30 * std::cos(angle), 0, a.z + 30 * std::sin(angle)};
            const render::Vec3 c{b.x + 30 * std::cos(angle + 0.4f), 0, b.z + 30 * std::sin(angle + 0.4f)};
            engine::sim::Mover mover;
            mover.state = vesk::engine::sim::MoverState::Active;
            // Distance along the track at which each lane begins: 0 for the first and 30 for the
            // second, 60 in all.
            float start = 0;
            for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}}) {
                engine::LaneNode n;
                n.p0 = p;
                n.p1 = q;
                n.length = 30;
                // Dividing by the lane length of 30 makes the direction a unit vector; both ends
                // share it because the lane is straight.
                n.t0 = n.t1 = {(q.x - p.x) / 30, 0, (q.z - p.z) / 30};
                s.graph.nodes.push_back(n);
                // The index of the node just added, so this has to follow the push_back into the
                // graph. The track's nodes and starts must grow together.
                mover.track.nodes.push_back(int(s.graph.nodes.size()) - 1);
                mover.track.starts.push_back(start);
                start += 30;
            }
            const int units = 1 + int(rng() % 3);
            for (int u = 0; u < units; ++u) {
                engine::sim::Unit unit;
                unit.model = int(rng() % 4);
                unit.reversed = rng() % 5 == 0;
                mover.units.push_back(unit);
            }
            // From 36, the length of three 12-unit models, up to 55, which is still short of the
            // track's end at 60.
            mover.pos = 36 + float(rng() % 20);
            mover.controller = templates[0];
            s.movers.push_back(std::move(mover));
        }
        grid->simulation = state;
    }
    // The body runs before any member is destroyed, so the grid lets go of the simulation while
    // the templates and classes still exist.
    ~VehicleCity() { grid->simulation.reset(); }
    // A slanting ray from height 300 down to -10, moving 200 in x and 150 in z. It may end outside
    // the city, and each call advances the shared generator.
    engine::SimPickCull randomRay() {
        std::uniform_real_distribution<float> coord(-kViewsHalf, kViewsHalf);
        engine::SimPickCull cull;
        const float x = coord(rng), z = coord(rng);
        cull.rayStart = {x, 300, z};
        cull.rayEnd = {x + 200, -10, z + 150};
        cull.cellSize = 3;
        cull.columnOffset = cull.rowOffset = kViewsHalf;
        // The cell range spans the ray's ground track with one spare cell on each side. For x = 0
        // the columns run from 499 to 567. Nothing is clamped, so x = -1500 gives a first column
        // of -1.
        cull.minColumn = int((x + kViewsHalf) / 3) - 1;
        cull.maxColumn = int((x + 200 + kViewsHalf) / 3) + 1;
        cull.minRow = int((z + kViewsHalf) / 3) - 1;
        cull.maxRow = int((z + 150 + kViewsHalf) / 3) + 1;
        return cull;
    }
};

// A local static, so the values outlive the single benchmark call and later runs can read them.
std::map<std::string, double>& lastMicros() {
    static std::map<std::string, double> m;
    return m;
}

// The ratio is taken against the value last stored under this name, so it depends on the order of
// the calls. The first call under a name sets no ratio.
void noteGrowth(benchmark::State& st, const std::string& name, double us) {
    auto& prev = lastMicros();
    if (auto it = prev.find(name); it != prev.end() && it->second > 0) st.counters["x_per_doubling"] = us / it->second;
    prev[name] = us;
}

void pickWalk(benchmark::State& st, bool culled) {
    VehicleCity city(int(st.range(0)));
    std::size_t views = 0;
    double total = 0;
    for (auto _ : st) {
        // Drawn before the clock starts, so only the walk itself is timed.
        const engine::SimPickCull cull = city.randomRay();
        const auto t0 = std::chrono::steady_clock::now();
        // Counting the views gives the callback a result that the compiler has to keep, together
        // with DoNotOptimize below.
        engine::forEachSimVehicle(city.grid.get(), [&](const engine::SimVehicleView& v) { views += v.unit >= 0; },
                                  culled ? &cull : nullptr);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(views);
    const double us = total / double(st.iterations());
    st.counters["us_per_walk"] = us;
    noteGrowth(st, culled ? "culled" : "whole", us);
    // Reads the latest whole walk, which the registration order makes the one of the same size.
    // With 40 us whole and 10 us culled the gain is 4. The count test covers a run where only the
    // culled walks were selected.
    if (culled && lastMicros().count("whole")) st.counters["cull_gain"] = lastMicros()["whole"] / us;
}

void pickWhole(benchmark::State& st) { pickWalk(st, false); }
void pickCulled(benchmark::State& st) { pickWalk(st, true); }

void vehicleLights(benchmark::State& st) {
    VehicleCity city(int(st.range(0)));
    // Kept across iterations, so its storage can be reused; the "sources" counter shows its size
    // after the last call only.
    std::vector<engine::VehicleLightSource> out;
    std::uniform_real_distribution<float> coord(-kViewsHalf, kViewsHalf);
    double total = 0;
    for (auto _ : st) {
        const render::Vec3 eye{coord(city.rng), 100, coord(city.rng)};
        const auto t0 = std::chrono::steady_clock::now();
        engine::simVehicleLights(city.grid.get(), eye, 650, out);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    const double us = total / double(st.iterations());
    st.counters["us_per_call"] = us;
    st.counters["sources"] = double(out.size());
    noteGrowth(st, "lights", us);
}

// Whole walk and culled walk per size, in that order, so that the culled run reads the whole one.
BENCHMARK(pickWhole)->Arg(1000)->ArgName("vehicles");
BENCHMARK(pickCulled)->Arg(1000)->ArgName("vehicles");
BENCHMARK(pickWhole)->Arg(2000)->ArgName("vehicles");
BENCHMARK(pickCulled)->Arg(2000)->ArgName("vehicles");
BENCHMARK(pickWhole)->Arg(4000)->ArgName("vehicles");
BENCHMARK(pickCulled)->Arg(4000)->ArgName("vehicles");
BENCHMARK(pickWhole)->Arg(8000)->ArgName("vehicles");
BENCHMARK(pickCulled)->Arg(8000)->ArgName("vehicles");
BENCHMARK(vehicleLights)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->ArgName("vehicles");

} // namespace

BENCHMARK_MAIN();
