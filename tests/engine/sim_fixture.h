#pragma once
// A running grid for the simulation tests: a game with a 64 x 64 grid whose simulation gets a lane
// graph built by the test, unit models without templates, lines and line vehicles made through
// the C++ API, and a recorder of the calls into the side systems.
#include "engine/map/grid_edit.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/movers.h"
#include "engine/sim/calls.h"
#include "engine/sim/state.h"
#include "engine/sim/run/simulation.h"
#include "tests/engine/lane_fixture.h"
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using engine::SimState;

// Installs a recorder of the side systems' calls for its lifetime.
struct CallLog {
    std::vector<std::pair<std::string, float>> calls;
    CallLog() {
        engine::sim::simCallRecorder = [this](std::string_view name, float dt) { calls.emplace_back(std::string(name), dt); };
    }
    ~CallLog() { engine::sim::simCallRecorder = nullptr; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.first);
        return out;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.first == name;
        return n;
    }
};

inline engine::sim::UnitModel unitModel(float front, float rear) {
    engine::sim::UnitModel m;
    m.frontOffset = front;
    m.rearOffset = rear;
    m.acceleration = 2;
    m.braking = 1;
    m.turning = 1;
    m.speed = 1;
    return m;
}

struct SimGame {
    ScriptedGame g;
    SimState& s;

    // `extra` runs after the grid is made: functions and variables of the test's own.
    explicit SimGame(const std::string& extra = "")
        : g("$g = new_grid(this);\n$g.setSize(64, 64);\n" + extra), s(*engine::sim::simOf(g.grid())) {
        s.graph = emptyGraph(64, 64);
        s.nodeRt.clear();
    }
    script::VM& vm() { return g.vm(); }
    engine::GridObj* grid() { return g.grid(); }
    int lane(render::Vec3 p0, render::Vec3 p1, std::uint32_t flags = engine::kLaneRoad) {
        const int n = addLane(s.graph, straightLane(p0, p1, flags));
        s.nodeRt.resize(s.graph.nodes.size());
        return n;
    }
    // A model registered under `name`, as modelFor would give it.
    int model(const std::string& name, engine::sim::UnitModel m) {
        s.models.push_back(m);
        const int index = static_cast<int>(s.models.size()) - 1;
        s.modelByName[name] = index;
        return index;
    }
    script::Ref<script::Object> object(const std::string& cls) {
        const script::ClassInfo* info = vm().findClass(cls);
        EXPECT_TRUE(info) << cls;
        return vm().newObject(info, grid());
    }
    void set(script::Object* obj, const char16_t* name, const script::Value& v) { engine::putMember(vm(), obj, name, v); }
    // A line of `type` with an object; its index.
    int line(engine::sim::LineType type) {
        engine::sim::LineState l;
        l.type = type;
        l.object = object("gsTransportLine");
        s.lines.push_back(std::move(l));
        return static_cast<int>(s.lines.size()) - 1;
    }
    // A stop on line `l` whose leg runs from `start` over `path`.
    void stop(int l, int start, std::vector<int> path, bool reachable = true) {
        engine::sim::LineStopState st;
        st.legStart = start;
        st.legPath = std::move(path);
        st.legEnd = st.legPath.empty() ? start : st.legPath.back();
        st.legReachable = reachable ? 1 : 0;
        st.legCost = reachable ? 10.0f : 0.0f;
        st.item = static_cast<int>(s.lines[static_cast<std::size_t>(l)].stops.size());
        s.lines[static_cast<std::size_t>(l)].stops.push_back(std::move(st));
    }
    // A vehicle of line `l` with the consist and its own mover slot; its index.
    int vehicle(int l, std::vector<engine::sim::Unit> units) {
        engine::sim::VehicleState v;
        v.line = l;
        v.units = std::move(units);
        v.mover = engine::sim::newMover(s);
        s.movers[static_cast<std::size_t>(v.mover)].lineVehicle = 1;
        s.vehicles.push_back(std::move(v));
        const int index = static_cast<int>(s.vehicles.size()) - 1;
        s.movers[static_cast<std::size_t>(s.vehicles.back().mover)].vehicle = index;
        s.lines[static_cast<std::size_t>(l)].vehicles.push_back(index);
        return index;
    }
    engine::sim::VehicleState& veh(int v) { return s.vehicles[static_cast<std::size_t>(v)]; }
    engine::sim::Mover& moverOf(int v) { return s.movers[static_cast<std::size_t>(veh(v).mover)]; }
};

} // namespace vesk::test
