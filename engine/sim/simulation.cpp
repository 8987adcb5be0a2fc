// The simulation state of a grid: made for every installed map, with the helpers the whole
// simulation shares. The tick does nothing yet.
#include "engine/sim/simulation.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/chunk_bytes.h"
#include "engine/map/colormap.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/scene/object_obj.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/sim_state.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Looks at the first character only: unset, empty and "0" are off, while "false" counts as on.
bool switchOn(const char* value) { return value && value[0] && value[0] != '0'; }

} // namespace

// Walks the file's chunks for the terrain cells and takes one 16-bit flag word per cell. The
// result is empty when no chunk is large enough for the map; when several are, the last one wins.
std::optional<std::vector<std::uint16_t>> simTerrainFlags(const Bytes& file, int width, int height) {
    using chunk::u16At;
    using chunk::u32At;
    std::optional<std::vector<std::uint16_t>> flags;
    if (file.size() < 32) return flags;
    // 64-bit arithmetic: a length word near 2^32 must neither wrap the end nor stall the walk.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{u32At(file, 4)} + 8, file.size());
    // The walk starts at byte 32 and needs an 8-byte header; a smaller end would make `end - pos`
    // wrap.
    if (end < 40) return flags;
    const std::uint64_t cells = static_cast<std::uint64_t>(std::max(width, 0)) *
                                static_cast<std::uint64_t>(std::max(height, 0));
    std::uint64_t pos = 32;
    while (end - pos >= 8) {
        const std::uint32_t tag = u32At(file, pos);
        const std::uint64_t length = u32At(file, pos + 4);
        const std::uint64_t payload = pos + 8;
        const std::uint64_t stop = std::min(payload + length, end);
        // Checking the size before allocating keeps the list bounded by the file's real size.
        if (tag == 0x07010000u && stop - payload >= cells * 4) {
            std::vector<std::uint16_t> list(cells);
            // Each cell takes 4 bytes with its flags in the upper two, so cell 3 is read at
            // payload + 14.
            for (std::uint64_t i = 0; i < cells; ++i) list[i] = u16At(file, payload + 4 * i + 2);
            flags = std::move(list);
        }
        pos = payload + length;
        // An overlong length moves pos past the end, where the loop's unsigned subtraction would
        // wrap.
        if (pos > end) break;
    }
    return flags;
}

namespace {

std::optional<Value> memberOf(script::VM& vm, const script::Object* obj, std::u16string_view name) {
    return templateMember(vm, const_cast<script::Object*>(obj), std::u16string(name));
}

} // namespace

// Retires the grid's previous state, then fills a new one and hands it to the grid as the last
// step. Until then simOf still returns the previous state, also while the lane graph is built.
void loadSimulation(script::VM& vm, GridObj* grid, const Bytes& file) {
    if (!grid || !grid->data) return;
    gridDebugConflicts(vm, grid);
    if (switchOn(envVar("VESK_NO_SIM"))) return;
    // This shared pointer keeps the old state alive while its stop objects are destroyed.
    if (std::shared_ptr<SimState> old = grid->simulation) {
        old->retired = true;
        for (auto& stop : old->stopObjects)
            if (stop && !stop->destroyed) vm.destroy(stop.get());
    }
    auto state = std::make_shared<SimState>();
    state->grid = grid;
    state->vm = &vm;
    // `kept` and `fields` are matched by position, so their orders must agree. A missing field or
    // a value that is no object leaves its reference empty.
    script::Ref<script::Object>* kept[] = {&state->linesObject, &state->vehiclesObject, &state->citizensObject,
                                           &state->charactersObject};
    const char16_t* fields[] = {u"lines", u"vehicles", u"citizens", u"characters"};
    for (int i = 0; i < 4; ++i) {
        const script::FieldInfo* field = grid->cls ? grid->cls->findField(fields[i]) : nullptr;
        if (!field || !field->get) continue;
        const Value v = field->get(vm, grid);
        if (v.is(script::Tag::Object) && v.objectPtr()) *kept[i] = script::Ref<script::Object>(v.objectPtr());
    }
    const std::shared_ptr<GridData> map = grid->data;
    const std::optional<std::vector<std::uint16_t>> cellFlags = simTerrainFlags(file, map->width, map->height);
    buildLaneGraph(vm, grid, *map, state->graph, cellFlags ? &*cellFlags : nullptr);
    // Holds one run-time entry per lane node, so it can be sized only once the graph is built.
    state->nodeRt.assign(state->graph.nodes.size(), sim::NodeRt{});
    grid->simulation = std::move(state);
}

void tickSimulation(script::VM&, GridObj*, float) {}

bool simIsTrainStation(const std::string& templateName) {
    return templateName == "terminal-track" || templateName == "station-track";
}

namespace sim {

// The pointer does not own the state; the next loadSimulation on the grid replaces it.
SimState* simOf(GridObj* grid) { return grid ? grid->simulation.get() : nullptr; }

// The default stands in only for a missing member; a value that is present is converted, even to
// 0.
float fieldFloat(script::VM& vm, const script::Object* obj, std::u16string_view name, float deflt) {
    const std::optional<Value> v = memberOf(vm, obj, name);
    return v ? vm.toFloat(*v) : deflt;
}

int fieldInt(script::VM& vm, const script::Object* obj, std::u16string_view name, int deflt) {
    const std::optional<Value> v = memberOf(vm, obj, name);
    return v ? vm.toInt(*v) : deflt;
}

// Finds the last start not beyond `distance`, which needs `starts` in ascending order. With starts
// {0, 5, 9}, 4.9 gives 0, 5 gives 1 and 20 gives 2; a negative distance gives 0.
std::size_t Track::at(float distance) const {
    if (nodes.empty() || starts.empty()) return 0;
    const auto it = std::upper_bound(starts.begin(), starts.end(), distance);
    return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
}

// Steps the state's own generator and returns 0 to 32767. A seed of 0 becomes 2531011 and returns
// 38. The sequence follows from the seed alone, so one added call shifts every later draw.
int rnd(SimState& state) {
    state.seed = state.seed * 214013u + 2531011u;
    return static_cast<int>((state.seed >> 16) & 0x7FFF);
}

float rndFloat(SimState& state, float lo, float hi) {
    // The draw includes both 0 and 32767, so the result can reach `lo` as well as `hi`.
    const float r = static_cast<float>(rnd(state));
    return lo + (r / 32767.0f) * (hi - lo);
}

// A non-empty environment variable wins over the object's member, and both are held to 0.25 to 8.
// They differ at zero: a variable of "0" gives 0.25, while a member of 0 or less counts as unset
// and gives 1.
float densityOf(SimState& state, script::Object* obj, const char16_t* name) {
    const std::u16string_view n(name);
    // The fifth letter tells the two member names apart: "veskP" selects population and anything
    // else traffic, so a new name needs care here.
    const char* value = envVar(n.size() > 4 && n[4] == u'P' ? "VESK_POPULATION_DENSITY" : "VESK_TRAFFIC_DENSITY");
    auto clamp = [](float v) { return v < 0.25f ? 0.25f : std::min(v, 8.0f); };
    if (value && value[0]) return clamp(static_cast<float>(std::atof(value)));
    if (!obj || !state.vm) return 1.0f;
    const std::optional<Value> v = memberOf(*state.vm, obj, n);
    if (!v) return 1.0f;
    const float f = state.vm->toFloat(*v);
    return f > 0 ? clamp(f) : 1.0f;
}

float populationDensity(SimState& state) {
    return densityOf(state, state.citizensObject.get(), u"veskPopulationDensity");
}

float trafficDensity(SimState& state) {
    return densityOf(state, state.vehiclesObject.get(), u"veskTrafficDensity");
}

unsigned paint(const SimState& state, int model, unsigned seed) {
    if (model < 0 || static_cast<std::size_t>(model) >= state.models.size()) return 0;
    const ColormapObj* map = state.models[static_cast<std::size_t>(model)].colorMap;
    if (!map || map->pixels.empty()) return 0;
    // Gives the number rnd would draw from this seed (both constants are doubled, hence the shift
    // by 17) without touching state.seed, so a seed keeps its colour. Seed 0 gives 38, which in a
    // 16-pixel map wraps to pixel 6.
    std::uint32_t i = (seed * 428026u + 5062022u) >> 17;
    const auto n = static_cast<std::uint32_t>(map->pixels.size());
    if (i >= n) i %= n;
    return map->pixels[i];
}

float unitLength(const SimState& state, const Unit& unit) {
    // A unit without a valid model, such as the -1 modelFor returns, counts as 6 long.
    if (unit.model < 0 || static_cast<std::size_t>(unit.model) >= state.models.size()) return 6.0f;
    const UnitModel& m = state.models[static_cast<std::size_t>(unit.model)];
    return m.frontOffset + m.rearOffset;
}

// Returns the template's index in state.models, reading its fields on the first request only.
// Later changes to the template's members therefore don't reach a model already stored.
int modelFor(script::VM& vm, GridObj* grid, SimState& state, const std::string& templateName) {
    if (auto it = state.modelByName.find(templateName); it != state.modelByName.end()) return it->second;
    ObjectObj* object = nullptr;
    if (grid)
        if (auto it = grid->templateObjects.find(templateName); it != grid->templateObjects.end())
            object = dynamic_cast<ObjectObj*>(it->second.get());
    if (!object) {
        logWrite(LogLevel::Warn, formatString("vehicle model %s: no template", templateName.c_str()));
        // The failure is remembered too, so a missing template is searched for and logged once per
        // state.
        state.modelByName[templateName] = -1;
        return -1;
    }
    UnitModel m;
    m.templateObject = object;
    m.frontOffset = fieldFloat(vm, object, u"frontOffset", 0);
    m.rearOffset = fieldFloat(vm, object, u"rearOffset", 0);
    m.frontAnchor = fieldFloat(vm, object, u"frontAnchor", 0);
    m.rearAnchor = fieldFloat(vm, object, u"rearAnchor", 0);
    m.acceleration = fieldFloat(vm, object, u"acceleration", 1);
    // The lower bound keeps braking above zero even when the template says 0 or less.
    m.braking = std::max(fieldFloat(vm, object, u"braking", 1), 0.01f);
    m.turning = fieldFloat(vm, object, u"turning", 1);
    m.speed = fieldFloat(vm, object, u"speed", 1);
    m.length = std::max(fieldInt(vm, object, u"length", 1), 1);
    m.capacity = fieldInt(vm, object, u"capacity", 0);
    if (const std::optional<Value> name = memberOf(vm, object, u"displayName"))
        m.hasDisplayName = !vm.toStr(*name).empty();
    // A colour map without pixels is not taken, and paint then returns 0 for the model.
    if (const std::optional<Value> cm = memberOf(vm, object, u"colorMap"); cm && cm->is(script::Tag::Object))
        if (auto* map = dynamic_cast<ColormapObj*>(cm->objectPtr()); map && !map->pixels.empty()) m.colorMap = map;
    // The model's box comes with model loading; until then templates hold no model data here.
    state.models.push_back(m);
    const int index = static_cast<int>(state.models.size()) - 1;
    state.modelByName[templateName] = index;
    return index;
}

bool debugSim() {
    // Read once, at the first call; changing the variable later has no effect.
    static const bool on = switchOn(envVar("VESK_DEBUG_SIM"));
    return on;
}

} // namespace sim

} // namespace vesk::engine
