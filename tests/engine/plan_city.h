#pragma once
// A city for the trip-plan, route-choice and rider tests, loaded the way a script loads a map:
// item templates from their companion scripts, then "loadFromFile" of a flat map of the size given
// with the items and citizens given. Lines are laid over stop items through the C++ API (their
// legs are given, not routed), with stop controllers and vehicles, and the line-stop entries and
// transfer entries rebuilt as the loader builds them.
#include "engine/objects/members.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/state.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/sim_sections_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

using engine::SimState;

struct PlanTemplate {
    std::string name;
    std::string script;  // the template's companion script
};

struct PlanCityMap {
    int width = 16, height = 16;
    float cellSize = 3.0f;
    std::vector<PlanTemplate> templates;  // template index = position
    std::vector<GridItemRecord> items;
    std::vector<SimCitizen> citizens;
    std::string extra;  // runs after the templates are loaded, before the map
};

inline GridItemRecord planItem(std::uint16_t templ, int x, int z) {
    GridItemRecord r;
    r.templateIndex = templ;
    r.x = static_cast<std::int16_t>(x);
    r.z = static_cast<std::int16_t>(z);
    r.height = 512;
    return r;
}

// A citizen of class `cls` with a home and a workplace (1-based saved items, 0 none).
inline SimCitizen planCitizen(std::uint32_t id, std::uint32_t cls, std::uint32_t home, std::uint32_t workplace) {
    SimCitizen c;
    c.id = id;
    c.flags = cls;
    c.home = home;
    c.workplace = workplace;
    c.charEntry = -1;
    return c;
}

inline std::string planCityFile(const PlanCityMap& m) {
    std::vector<std::pair<std::int16_t, std::uint16_t>> cells(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height),
                                                              {512, 0});
    std::vector<std::string> names;
    for (const PlanTemplate& t : m.templates) names.push_back(t.name);
    std::vector<std::string> sections{gridTerrain(cells), gridItemSection(names, m.items, {})};
    std::vector<std::string> records;
    for (const SimCitizen& c : m.citizens) records.push_back(simCitizen(c));
    sections.push_back(simCitizensSection(records));
    GridHeader h;
    h.width = m.width;
    h.height = m.height;
    h.cellSize = m.cellSize;
    return gridFile(h, sections);
}

struct PlanCity {
    ScriptedGame g;
    std::map<int, script::Ref<script::Object>> stopControllers;  // per stop item

    explicit PlanCity(const PlanCityMap& m) : g(initScript(m), files(m)) {}

    SimState& s() {
        SimState* state = engine::sim::simOf(g.grid());
        if (!state) {
            std::string all;
            for (const std::string& e : g.errors) all += e + "\n";
            ADD_FAILURE() << "the city has no simulation: " << all;
            static SimState none;
            return none;
        }
        return *state;
    }
    script::VM& vm() { return g.vm(); }
    script::Object* citizens() { return s().citizensObject.get(); }
    // A member set as a script sets it: a declared field through its setter, else a variable.
    void set(script::Object* obj, const char16_t* name, const script::Value& v) { engine::putMember(vm(), obj, name, v); }
    // The object's "setVariable", as a script calls it.
    void setVar(script::Object* obj, const char16_t* name, const script::Value& v) {
        g.call(obj, u"setVariable", {script::Value::string(std::u16string(name)), v});
    }
    static script::Value numbers(const std::vector<float>& values) {
        script::Value a = script::Value::newArray();
        for (const float f : values) a.arrayObj()->elements.push_back(script::Value::number(f));
        return a;
    }
    script::Ref<script::Object> object(const char* cls) { return vm().newObject(vm().findClass(cls), nullptr); }

    // The stop controller of a stop item, made on first use.
    script::Object* stopController(int item) {
        script::Ref<script::Object>& c = stopControllers[item];
        if (!c) c = object("gsTransportStopController");
        return c.get();
    }
    // A line of `type` over the stop items, leg i taking legs[i] seconds, with `vehicles`
    // vehicles of attractiveness 1; then the entries are rebuilt. Returns the line's index.
    int addLine(engine::sim::LineType type, const std::vector<int>& items, const std::vector<float>& legs, bool circular = false, int vehicles = 1) {
        engine::sim::LineState line;
        line.type = type;
        line.object = object("gsTransportLine");
        line.closed = circular ? 1 : 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            engine::sim::LineStopState stop;
            stop.item = items[i];
            stop.controller = script::Ref<script::Object>(stopController(items[i]));
            stop.legCost = legs[i];
            stop.legReachable = 1;
            line.stops.push_back(std::move(stop));
        }
        const int l = static_cast<int>(s().lines.size());
        for (int v = 0; v < vehicles; ++v) {
            engine::sim::VehicleState vehicle;
            vehicle.line = l;
            s().vehicles.push_back(std::move(vehicle));
            line.vehicles.push_back(static_cast<int>(s().vehicles.size()) - 1);
        }
        s().lines.push_back(std::move(line));
        if (!batching_) rebuildEntries();
        return l;
    }
    // Runs fn, which adds lines, and rebuilds the entries once at its end.
    template <typename Fn>
    void batch(Fn fn) {
        batching_ = true;
        fn();
        batching_ = false;
        rebuildEntries();
    }
    void rebuildEntries() {
        SimState& st = s();
        st.lineStops.clear();
        for (std::size_t l = 0; l < st.lines.size(); ++l) {
            st.lines[l].firstEntry = static_cast<std::int32_t>(st.lineStops.size());
            for (std::size_t p = 0; p < st.lines[l].stops.size(); ++p) st.lineStops.push_back(std::uint64_t{p} << 32 | l);
        }
        engine::sim::buildTransferEntries(st);
    }

private:
    bool batching_ = false;

    static std::string initScript(const PlanCityMap& m) {
        std::string init = "$g = new_grid(this);\n";
        for (const PlanTemplate& t : m.templates)
            init += "$g.loadGridObject(\"" + t.name + "\", \"/metro/m/" + t.name + ".object\");\n";
        return init + m.extra + "print(\"load \" + $g.loadFromFile(\"maps/a.grid\"));\n";
    }
    static std::vector<std::pair<std::string, std::string>> files(const PlanCityMap& m) {
        std::vector<std::pair<std::string, std::string>> out{{"maps/a.grid", planCityFile(m)}};
        for (const PlanTemplate& t : m.templates) {
            out.emplace_back("metro/m/" + t.name + ".object", "no model");
            if (!t.script.empty()) out.emplace_back("metro/m/" + t.name + ".script", t.script);
        }
        return out;
    }
};

} // namespace vesk::test
