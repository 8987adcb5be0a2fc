// The simulation's draw items for one viewport on the recording device: collectSimVehicles over
// 1,000 to 8,000 visible bus units (line vehicles with lights, passengers and signs at night), and
// collectCharacters over 1,000 to 8,000 walkers within reach. No outside peer collects these draw
// items, so each run reports its time per call (the time column, in microseconds) and
// "frame_share", the part of a 16.7 ms frame it takes; growth per doubling reads off the rows.
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/night/lights.h"
#include "engine/objects/model_obj.h"
#include "engine/scene/models/vehicle_collector.h"
#include "engine/scene/models/walker_animation.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/recording_device.h"
#include "tests/support/synthetic_city.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vesk;

constexpr double kFrameUs = 16700.0;

// One unit quad: the bus and the walkers' model.
std::string simDrawModel() {
    test::MaterialRecord part;
    part.name = "m";
    const test::ModelBytes bytes = test::quadsObjectFile({part});
    return std::string(bytes.begin(), bytes.end());
}

// Installs its display and device for the whole process, so one instance at a time may live. The
// game and the installed display own what the `grid` and `display` pointers refer to; `figure` and
// `roads` hold indices into the state's models and lane nodes.
struct SimDrawBenchCity {
    std::unique_ptr<test::ScriptedGame> game;
    engine::Display* display = nullptr;
    engine::GridObj* grid = nullptr;
    test::SyntheticCity city;
    int figure = -1;
    std::vector<int> roads;

    SimDrawBenchCity() {
        std::vector<std::pair<std::int16_t, std::uint16_t>> cells(64 * 64, {512, 0});
        test::GridHeader h;
        h.width = h.height = 64;
        game = std::make_unique<test::ScriptedGame>(
            "$scene = new_scene(this);\n$g = new_grid($scene);\n"
            "$g.loadGridObject(\"bus\", \"/metro/m/bus.object\");\n"
            "$g.loadFromFile(\"maps/a.grid\");\n",
            std::vector<std::pair<std::string, std::string>>{
                {"maps/a.grid", test::gridFile(h, {test::gridTerrain(cells)})}, {"metro/m/bus.object", simDrawModel()}});
        // The device is in place before the renderers initialise, and `display` is read before the
        // move, which leaves `d` empty.
        test::installRecordingDevice();
        auto d = std::make_unique<engine::Display>();
        display = d.get();
        std::string error;
        display->renderer2d.init(&error);
        display->renderer3d.init(&error);
        engine::installDisplay(std::move(d));
        grid = game->grid();
        auto state = std::make_shared<engine::SimState>();
        state->grid = grid;
        state->vm = &game->vm();
        grid->simulation = state;
        test::CityOptions o;
        o.blocks = 6;
        o.busLines = 0;
        o.cars = 0;
        city = test::buildSyntheticCity(*state, o, game->vm().findClass("gsTransportLine"));
        auto* bus = dynamic_cast<engine::ObjectObj*>(grid->templateObjects["bus"].get());
        state->models[static_cast<std::size_t>(city.busModel)].templateObject = bus;
        // Walkers share the bus's quad through a model entry of their own. It is appended, so its
        // index is the new size minus one and city.busModel stays valid.
        engine::sim::UnitModel walkerModel;
        walkerModel.templateObject = bus;
        state->models.push_back(walkerModel);
        figure = static_cast<int>(state->models.size()) - 1;
        // Takes lanes with the road bit set and the junction bit clear. addBuses takes a remainder
        // by roads.size(), so the city must yield at least one.
        for (std::size_t i = 0; i < state->graph.nodes.size(); ++i)
            if ((state->graph.nodes[i].flags & engine::kLaneRoad) && !(state->graph.nodes[i].flags & engine::kLaneJunction))
                roads.push_back(static_cast<int>(i));
        // With no generated lines this one takes index 0, the line addBuses gives to each vehicle.
        // Its members are set before the push, since the move empties `line`.
        engine::sim::LineState line;
        line.object = game->vm().newObject(game->vm().findClass("gsTransportLine"), nullptr);
        game->vm().setMember(script::Value::object(line.object.get()), u"$index", script::Value::integer(7));
        game->vm().setMember(script::Value::object(line.object.get()), u"$name", script::Value::string(u"Hauptbahnhof"));
        state->lines.push_back(std::move(line));
    }
    // The body runs before the members are destroyed, so the state is released while the grid and
    // script machine it points to still exist. The display goes before the device, so its
    // renderers are torn down with the device still installed.
    ~SimDrawBenchCity() {
        grid->simulation.reset();
        engine::installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
    }
    engine::SimState& state() { return *grid->simulation; }

    // Each bus is a mover and a vehicle with the same single unit, tied by the index in v.mover.
    // The track is one lane long, and the fixed seed picks the same lanes in each run.
    void addBuses(int count) {
        std::mt19937 rng(5);
        for (int k = 0; k < count; ++k) {
            const int m = engine::sim::newMover(state());
            engine::sim::Mover& mover = state().movers[static_cast<std::size_t>(m)];
            mover.state = vesk::engine::sim::MoverState::Active;
            mover.units = {engine::sim::Unit{city.busModel}};
            mover.track.nodes = {roads[rng() % roads.size()]};
            mover.track.starts = {0};
            mover.pos = 1;
            mover.lineVehicle = 1;
            engine::sim::VehicleState v;
            v.line = 0;
            v.mover = m;
            v.units = mover.units;
            v.capacity = 40;
            // Runs from 0 to 40 and never passes the capacity: bus 0 is empty, bus 40 is full and
            // bus 41 is empty again.
            v.aboard = k % 41;
            state().vehicles.push_back(std::move(v));
        }
    }
    void addWalkers(int count) {
        std::mt19937 rng(7);
        // A square of 300 by 300 around the origin. Its corners lie about 212 from the centre (150
        // times the root of 2), well inside the 1000 that BM_CollectCharacters passes.
        std::uniform_real_distribution<float> spread(-150, 150);
        for (int k = 0; k < count; ++k) {
            engine::sim::Walker w;
            w.active = 1;
            w.model = figure;
            w.pos = {spread(rng), 6, spread(rng)};
            w.timer = 0;
            state().walkers.push_back(std::move(w));
        }
    }
};

// The part of a 16.7 ms frame one call took, measured over the whole loop.
void simDrawFrameShare(benchmark::State& st, std::chrono::steady_clock::time_point start) {
    // Call this after the loop, when iterations() holds the full count. Example: 1000 calls in 2
    // seconds are 2000 us a call, and 2000 / 16700 is a share of about 0.12.
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    st.counters["frame_share"] = us / static_cast<double>(st.iterations()) / kFrameUs;
}

// Every point lands at clip (0, 0) with w 1: all units pass the clip test.
render::Mat4 simDrawAllVisible() {
    // Element 15 is the last corner in row and column order alike, so the matrix works under both:
    // (30, 5, -80, 1) becomes (0, 0, 0, 1).
    render::Mat4 m;
    for (float& v : m.m) v = 0;
    m.m[15] = 1;
    return m;
}

void BM_CollectSimVehicles(benchmark::State& st) {
    SimDrawBenchCity city;
    city.addBuses(static_cast<int>(st.range(0)));
    // Both settings are global and reached by reference, so they are set back after the loop;
    // otherwise the walker rows would run with the night still on.
    engine::vehicleCycleOn() = true;
    engine::vehicleNight01() = 1;
    const render::Mat4 vp = simDrawAllVisible();
    std::vector<render::DrawItem> items;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        items.clear();
        engine::collectSimVehicles(*city.display, city.game->vm(), city.grid, {0, 50, 0}, vp, 100000, items);
        benchmark::DoNotOptimize(items.data());
    }
    engine::vehicleCycleOn() = false;
    engine::vehicleNight01() = 0;
    st.counters["items"] = static_cast<double>(items.size());
    simDrawFrameShare(st, start);
}

void BM_CollectCharacters(benchmark::State& st) {
    SimDrawBenchCity city;
    city.addWalkers(static_cast<int>(st.range(0)));
    const render::Mat4 vp = simDrawAllVisible();
    std::vector<render::DrawItem> items;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        items.clear();
        engine::sim::collectCharacters(*city.display, city.game->vm(), city.state(), {0, 6, 0}, vp, 1000, items);
        benchmark::DoNotOptimize(items.data());
    }
    // The list still holds the last pass, so this counts the items of one call, not a sum over the
    // loop.
    st.counters["items"] = static_cast<double>(items.size());
    simDrawFrameShare(st, start);
}

} // namespace

BENCHMARK(BM_CollectSimVehicles)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->ArgName("units")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectCharacters)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->ArgName("walkers")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
