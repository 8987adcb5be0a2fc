#pragma once
// A running city for the simulation's particles: a grid under a scene whose member
// "particleEngine" holds an engine, item templates loaded the way "loadGridObject" loads them
// (their emitters made by their companion scripts), a 32 x 32 map of the items given, and the
// synthetic city's streets and river as the simulation. Tests place movers on its lanes, set the
// eye and run the particle tick the simulation runs.
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/particles/particles.h"
#include "engine/particles/sim_particles.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "engine/sim/unit_poses.h"
#include "tests/engine/particles/game.h"
#include "tests/engine/scene_world.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/model_file_builder.h"
#include "tests/support/synthetic_city.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// Template indices of the city's item section.
enum CityTemplate : std::uint16_t { kCityFire = 0, kCityLamp = 1, kCityOak = 2, kCityShrub = 3, kCityFireworks = 4 };

inline GridItemRecord cityItem(std::uint16_t templ, std::int16_t x, std::int16_t z, std::uint8_t rotation = 0) {
    GridItemRecord r;
    r.templateIndex = templ;
    r.x = x;
    r.z = z;
    r.rotation = rotation;
    r.height = 512;
    return r;
}

// The start script's lines that make emitter `$name` on `this` (a template's companion script):
// particles that keep still where they are born.
inline std::string cityEmitter(const std::string& name, const std::string& more) {
    return stillEmitter(name, "this") + "$" + name + ".autoemit = true;\n" + more;
}

struct SimParticleCity {
    ParticleRngReset reset;
    SceneWorld world;
    SyntheticCity city;
    script::Ref<script::Object> busTemplate, carTemplate, boatTemplate;

    // `extra` runs before the map is loaded (the templates and the scene exist then).
    explicit SimParticleCity(const std::vector<GridItemRecord>& items = {}, const std::string& extra = "",
                             const std::vector<std::pair<std::string, std::string>>& moreFiles = {})
        : world("$scene = new_scene(this);\n$engine = new_particleEngine($scene);\n$scene.particleEngine = $engine;\n"
                "$g = new_grid($scene);\n"
                "$g.loadGridObject(\"fire-medium\", \"/metro/m/fire.object\");\n"
                "$g.loadGridObject(\"lamp\", \"/metro/m/lamp.object\");\n"
                "$g.loadGridObject(\"oak\", \"/metro/m/oak.object\");\n"
                "$g.loadGridObject(\"shrub\", \"/metro/m/shrub.object\");\n"
                "$g.loadGridObject(\"fireworks\", \"/metro/m/fireworks.object\");\n"
                "$g.loadGridObject(\"bus\", \"/metro/m/bus.object\");\n"
                "$g.loadGridObject(\"car\", \"/metro/m/car.object\");\n"
                "$g.loadGridObject(\"boat\", \"/metro/m/boat.object\");\n" +
                    extra + "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n",
                files(items, moreFiles)) {
        engine::GridObj* g = grid();
        auto fresh = std::make_shared<SimState>();
        fresh->grid = g;
        fresh->vm = &vm();
        g->simulation = fresh;
        CityOptions o;
        o.blocks = 2;
        o.busLines = 0;
        o.cars = 0;
        city = buildSyntheticCity(*fresh, o, vm().findClass("gsTransportLine"));
        busTemplate = g->templateObjects["bus"];
        carTemplate = g->templateObjects["car"];
        boatTemplate = g->templateObjects["boat"];
        s().models[static_cast<std::size_t>(city.busModel)].templateObject = asObject(busTemplate);
        s().models[static_cast<std::size_t>(city.carModel)].templateObject = asObject(carTemplate);
        s().models[static_cast<std::size_t>(city.boatModel)].templateObject = asObject(boatTemplate);
    }

    static std::vector<std::pair<std::string, std::string>> files(const std::vector<GridItemRecord>& items,
                                                                  const std::vector<std::pair<std::string, std::string>>& more) {
        std::vector<std::pair<std::int16_t, std::uint16_t>> cells(32 * 32, {512, 0});
        GridHeader h;
        h.width = 32;
        h.height = 32;
        const std::string map =
            gridFile(h, {gridTerrain(cells), gridItemSection({"fire-medium", "lamp", "oak", "shrub", "fireworks"}, items, {})});
        std::vector<std::pair<std::string, std::string>> out = {
            {"maps/a.grid", map},
            {"metro/m/fire.object", "no model"},
            {"metro/m/fire.script", cityEmitter("flame", "$flame.density = 60; $flame.maxDistance = 1000;\n")},
            {"metro/m/lamp.object", "no model"},
            {"metro/m/oak.object", boxModelFile("oak", {-2, 0, -1}, {1.5f, 4, 2})},
            {"metro/m/oak.script", "this.type = 19;\n"},
            {"metro/m/shrub.object", boxModelFile("shrub", {-1, 0, -1}, {1, 0.5f, 1})},
            {"metro/m/shrub.script", "this.type = 19;\n"},
            {"metro/m/fireworks.object", "no model"},
            {"metro/m/fireworks.script",
             cityEmitter("rocket", "$rocket.density = 60; $rocket.maxDistance = 1000; $rocket.conditions = 1;\n")},
            {"metro/m/bus.object", "no model"},
            {"metro/m/car.object", "no model"},
            {"metro/m/boat.object", "no model"},
        };
        for (const auto& f : more) {
            bool replaced = false;
            for (auto& o : out)
                if (o.first == f.first) o.second = f.second, replaced = true;
            if (!replaced) out.push_back(f);
        }
        return out;
    }

    static engine::ObjectObj* asObject(const script::Ref<script::Object>& o) { return dynamic_cast<engine::ObjectObj*>(o.get()); }
    script::VM& vm() { return world.vm(); }
    engine::GridObj* grid() { return world.game.grid(); }
    SimState& s() { return *grid()->simulation; }
    engine::ParticleEngineObj& engine() { return *dynamic_cast<engine::ParticleEngineObj*>(world.game.var(u"engine")); }
    std::size_t particles() { return engine().particles.size(); }
    void eye(render::Vec3 at) {
        s().viewPos = at;
        s().viewPosKnown = true;
    }
    void tick(float dt = 1.0f / 60) { engine::simParticlesTick(vm(), grid(), s(), dt); }
    engine::SimParticles& sim() { return *s().particles; }

    // The first lane (after `skip` others) of the given kind running along (dx, 0, dz) that is not
    // a junction turn; -1, or a failure when `required`, when there is none.
    int laneAlong(std::uint32_t kind, float dx, float dz, int skip = 0, bool required = true) {
        for (std::size_t i = 0; i < s().graph.nodes.size(); ++i) {
            const engine::LaneNode& n = s().graph.nodes[i];
            if ((n.flags & kind) != kind || (n.flags & engine::kLaneJunction) || n.t0.x != dx || n.t0.z != dz) continue;
            if (skip-- == 0) return static_cast<int>(i);
        }
        if (required) ADD_FAILURE() << "no such lane";
        return -1;
    }
    // A mover of `units` on `node`, its lead unit's rear end `pos` along it, at `speed`.
    int place(std::vector<engine::sim::Unit> units, int node, float pos, float speed) {
        const int m = engine::sim::newMover(s());
        engine::sim::Mover& mover = s().movers[static_cast<std::size_t>(m)];
        mover.state = engine::sim::MoverState::Active;
        mover.units = std::move(units);
        mover.track.nodes = {node};
        mover.track.starts = {0};
        mover.pos = pos;
        mover.speed = speed;
        return m;
    }
    engine::sim::Mover& mover(int m) { return s().movers[static_cast<std::size_t>(m)]; }
    // A bus of a new line of `type` on the first eastbound street, as a line vehicle; its mover.
    int lineBus(engine::sim::LineType type, float speed = 1) {
        engine::sim::LineState line;
        line.type = type;
        s().lines.push_back(std::move(line));
        const int m = place({engine::sim::Unit{city.busModel}}, laneAlong(engine::kLaneRoad, 1, 0), 1, speed);
        engine::sim::VehicleState v;
        v.line = static_cast<int>(s().lines.size()) - 1;
        v.mover = m;
        v.units = mover(m).units;
        s().vehicles.push_back(std::move(v));
        mover(m).lineVehicle = 1;
        mover(m).vehicle = static_cast<int>(s().vehicles.size()) - 1;
        return m;
    }
    // The template emitter `$name` its companion script made on `templ`.
    engine::ParticleEmitterObj& emitterOf(const script::Ref<script::Object>& templ, const char16_t* name) {
        script::Value* v = templ->findVar(name);
        EXPECT_TRUE(v && v->is(script::Tag::Object)) << "no emitter";
        return *dynamic_cast<engine::ParticleEmitterObj*>(v->objectPtr());
    }
    void set(script::Object* obj, const char16_t* member, const script::Value& v) {
        vm().setMember(script::Value::object(obj), member, v);
    }
};

} // namespace vesk::test
