// The simulation's particle tick on a city of 10,000 moving road vehicles (a template emitter on
// each and one emitter listed for all of them) and 100,000 trees (one listed tree emitter), seen
// from the middle. No outside peer does this work, so the baseline is the same tick after a new
// item-list epoch, which rebuilds the item and tree lists from every item; ours is the tick after
// one edited tree, which follows the grid's edit history. Counters: "baseline_ms" per tick and
// "ratio" (ours over the baseline); the time column is ours, per tick. Run at 25,000, 50,000 and
// 100,000 trees to show how each grows with the map.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/particles.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/synthetic_city.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vesk;

constexpr int kBenchMovers = 10000;
// The map has 400 * 400 = 160,000 cells, room for the largest row of 100,000 trees at one tree a
// cell.
constexpr int kBenchMapCells = 400;

std::string benchTreeModel() {
    test::ModelObject o;
    o.name = "oak";
    test::ModelVertex a, b, c;
    a.pos[0] = -2, a.pos[2] = -2;
    b.pos[0] = 2, b.pos[1] = 6, b.pos[2] = 2;
    c.pos[1] = 6;
    o.mesh.vertices = {a, b, c};
    o.mesh.indices = {0, 1, 2};
    test::MaterialRecord part;
    part.counts[1] = 3;
    part.counts[3] = 3;
    o.mesh.parts = {part};
    const test::ModelBytes bytes = test::objectFile(o);
    return std::string(bytes.begin(), bytes.end());
}

std::string benchMapFile(int trees) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(kBenchMapCells * kBenchMapCells, {512, 0});
    std::vector<test::GridItemRecord> items;
    // Fills the map row by row: tree 1000 stands at x 200, z 2. So 25,000 trees reach row 62 and
    // 100,000 reach row 249; a larger count adds rows and leaves the earlier trees in place.
    for (int i = 0; i < trees; ++i) {
        test::GridItemRecord r;
        r.x = static_cast<std::int16_t>(i % kBenchMapCells);
        r.z = static_cast<std::int16_t>(i / kBenchMapCells);
        r.height = 512;
        items.push_back(r);
    }
    test::GridHeader h;
    h.width = h.height = kBenchMapCells;
    return test::gridFile(h, {test::gridTerrain(cells), test::gridItemSection({"oak"}, items, {})});
}

struct SimParticleBenchCity {
    std::unique_ptr<test::ScriptedGame> game;
    engine::GridObj* grid = nullptr;
    // Shares its name with the namespace. That works because a name in front of :: is looked up
    // among namespaces and types, so engine::SimState inside this struct does not find the member.
    engine::ParticleEngineObj* engine = nullptr;

    explicit SimParticleBenchCity(int trees) {
        // Three emitters come from here: $v listed for vehicles, $t listed for trees, and $smoke,
        // which car.script makes for the car template. The templates are loaded before the map
        // file, whose item list names "oak".
        game = std::make_unique<test::ScriptedGame>(
            "$scene = new_scene(this);\n$engine = new_particleEngine($scene);\n$scene.particleEngine = $engine;\n"
            "$g = new_grid($scene);\n$g.loadGridObject(\"oak\", \"/metro/m/oak.object\");\n"
            "$g.loadGridObject(\"car\", \"/metro/m/car.object\");\n"
            "$v = new_particleEmitter($scene); $v.autoemit = true; $v.density = 20; $v.maxDistance = 150;\n"
            "$t = new_particleEmitter($scene); $t.autoemit = true; $t.density = 0.5; $t.maxDistance = 200;\n"
            "$g.veskVehicleEmitters = array[$v];\n$g.veskTreeEmitters = array[$t];\n"
            "$g.loadFromFile(\"maps/a.grid\");\n",
            std::vector<std::pair<std::string, std::string>>{
                {"maps/a.grid", benchMapFile(trees)},
                {"metro/m/oak.object", benchTreeModel()},
                {"metro/m/oak.script", "this.type = 19;\n"},
                {"metro/m/car.object", "no model"},
                {"metro/m/car.script",
                 "$smoke = new_particleEmitter(this); $smoke.autoemit = true; $smoke.density = 5; $smoke.maxDistance = 100;\n"}});
        grid = game->grid();
        engine = dynamic_cast<engine::ParticleEngineObj*>(game->var(u"engine"));
        auto state = std::make_shared<engine::SimState>();
        state->grid = grid;
        state->vm = &game->vm();
        grid->simulation = state;
        test::CityOptions o;
        o.blocks = 20;
        o.busLines = 0;
        o.cars = 0;
        const test::SyntheticCity city = test::buildSyntheticCity(*state, o, game->vm().findClass("gsTransportLine"));
        state->models[static_cast<std::size_t>(city.carModel)].templateObject =
            dynamic_cast<engine::ObjectObj*>(grid->templateObjects["car"].get());
        std::vector<int> roads;
        for (std::size_t i = 0; i < state->graph.nodes.size(); ++i)
            if ((state->graph.nodes[i].flags & engine::kLaneRoad) && !(state->graph.nodes[i].flags & engine::kLaneJunction))
                roads.push_back(static_cast<int>(i));
        std::mt19937 rng(11);
        for (int k = 0; k < kBenchMovers; ++k) {
            engine::sim::Mover& m = state->movers[static_cast<std::size_t>(engine::sim::newMover(*state))];
            m.state = vesk::engine::sim::MoverState::Active;
            m.units = {engine::sim::Unit{city.carModel}};
            m.track.nodes = {roads[rng() % roads.size()]};
            m.track.starts = {0};
            m.pos = 1;
            // The cars have a speed but stay where they are: tick() runs the particle step alone,
            // with no simulation frame to advance them.
            m.speed = 5;
        }
        state->viewPos = {0, 20, 0};
        state->viewPosKnown = true;
        // Runs in the constructor, before either benchmark enters its loop, so this build stays
        // out of the timings.
        tick();  // the first full build
    }
    engine::SimState& state() { return *grid->simulation; }
    // The clearing is part of each measured tick, in the baseline too, so it weighs on both sides
    // of the ratio. The step is a fixed 1/60 s, whatever the wall clock says.
    void tick() {
        engine->particles.clear();  // the engine's cap would otherwise stop the tree emission
        engine::simParticlesTick(game->vm(), grid, state(), 1.0f / 60);
    }
    // Reports the item as changed without altering it, so the map is the same after any number of
    // passes. The batch ends at the closing brace, before the caller's tick.
    void editOneTree(std::uint32_t item) {
        engine::GridEditBatch batch(game->vm(), grid);
        engine::gridEditItemChanged(grid, item);
    }
};

double benchMsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SimParticlesTickAfterOneEdit(benchmark::State& st) {
    const int trees = static_cast<int>(st.range(0));
    SimParticleBenchCity city(trees);
    std::uint32_t item = 0;
    const auto ours = std::chrono::steady_clock::now();
    for (auto _ : st) {
        city.editOneTree(item);
        // 7919 shares no factor with the tree counts, which are built from 2s and 5s, so each tree
        // is visited once before one repeats. With 25,000 trees: 0, 7919, 15838, 23757, then 31676
        // - 25000 = 6676.
        item = (item + 7919) % static_cast<std::uint32_t>(trees);
        city.tick();
    }
    const double oursMs = benchMsSince(ours) / static_cast<double>(st.iterations());

    // These passes run after the state loop, so the library's time column leaves them out. Without
    // the bump of mapGeneration the tick would have no reason to rebuild.
    const int rebuilds = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rebuilds; ++i) {
        ++city.grid->mapGeneration;
        city.tick();
    }
    const double baseline = benchMsSince(start) / rebuilds;
    st.counters["baseline_ms"] = baseline;
    // Below 1 the edit path is cheaper: 0.5 ms against 5 ms gives 0.1. Our side includes the edit
    // call, while the baseline has none.
    st.counters["ratio"] = oursMs / baseline;
    st.counters["trees_listed"] = static_cast<double>(city.state().particles->trees.size());
}

// Times the rebuild as a row of its own, over as many passes as the library picks instead of the
// five above.
void BM_SimParticlesTickAfterNewEpoch(benchmark::State& st) {
    SimParticleBenchCity city(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        ++city.grid->mapGeneration;
        city.tick();
    }
}

} // namespace

BENCHMARK(BM_SimParticlesTickAfterOneEdit)->Arg(25000)->Arg(50000)->Arg(100000)->ArgName("trees")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimParticlesTickAfterNewEpoch)->Arg(25000)->Arg(50000)->Arg(100000)->ArgName("trees")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
