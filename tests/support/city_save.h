#pragma once
// The synthetic city run and saved: its lanes numbered as template paths of map items (256 to an
// item), its models named by template objects, so that every consist can be written and read
// back; then the four simulation sections written by the engine's writer. Header-only: used by the
// engine tests and the determinism program (which links only the engine).
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/save_format.h"
#include "engine/sim/save.h"
#include "engine/sim/run/frame.h"
#include "script/heap.h"
#include "script/vm.h"
#include "core/text.h"
#include "engine/map/grid_file.h"
#include "tests/support/synthetic_city.h"

#include <memory>

namespace vesk::test {

struct CitySaveRun {
    std::shared_ptr<engine::SimState> state;
    std::vector<script::Ref<script::Object>> templates;
    script::Ref<script::Object> boats;
};

// Builds the city for `grid` (its simulation is replaced) and runs `frames` frames at time speed 4.
inline CitySaveRun runCityForSave(script::VM& vm, engine::GridObj& grid, std::uint32_t seed, int frames) {
    static const script::ClassInfo lineClass("syntheticLine");
    static const script::ClassInfo plainClass("syntheticObject");
    CitySaveRun run;
    run.state = std::make_shared<engine::SimState>();
    engine::SimState& s = *run.state;
    CityOptions o;
    o.seed = seed;
    buildSyntheticCity(s, o, &lineClass);
    for (std::size_t i = 0; i < s.graph.nodes.size(); ++i) {
        if (s.graph.itemNodes.size() <= i / 256) s.graph.itemNodes.resize(i / 256 + 1);
        s.graph.itemNodes[i / 256].push_back(static_cast<int>(i));
    }
    for (const char* name : {"car", "bus", "boat"}) {
        script::Ref<script::Object> t(new engine::ObjectObj(&plainClass));
        t->var(u"idName") = script::Value::string(utf8ToUtf16(name));
        s.models[static_cast<std::size_t>(s.modelByName[name])].templateObject = static_cast<engine::ObjectObj*>(t.get());
        run.templates.push_back(t);
    }
    s.vm = &vm;
    s.grid = &grid;
    run.boats = script::Ref<script::Object>(new script::Object(&plainClass));
    run.boats->var(u"<boats>") =
        script::Value::array(new script::ArrayObj({script::Value::array(new script::ArrayObj({script::Value::string("boat")}))}));
    s.vehiclesObject = run.boats;
    grid.simulation = run.state;
    for (int f = 0; f < frames; ++f) engine::runSimulationFrame(vm, nullptr, s, 4.0f / 60);
    return run;
}

// The four sections as the writer gives them (a declined one is empty).
inline std::array<Bytes, 4> citySections(script::VM& vm, engine::GridObj& grid) {
    std::array<Bytes, 4> out;
    for (std::size_t i = 0; i < 4; ++i) engine::sim::simSaveWriter(vm, &grid, engine::sim::kSimSectionTags[i], out[i]);
    return out;
}

} // namespace vesk::test
