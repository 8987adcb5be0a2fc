// The simulation state of a grid: made for every installed map, with the helpers the whole
// simulation shares.
#include "engine/sim/run/simulation.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/colormap.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/curve_lanes.h"
#include "engine/sim/transport/doors.h"
#include "engine/sim/lane_build.h"
#include "engine/sim/transport/line_stops.h"
#include "engine/sim/save.h"
#include "engine/sim/state.h"
#include "engine/sim/transport/load.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/unit_poses.h"
#include "render/model_files.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vesk::engine {

using script::Value;

namespace {

// Null, an empty string and any text that begins with '0' mean off; anything else means on, so "1"
// and "no" both switch on while "01" does not.
bool switchOn(const char* value) { return value && value[0] && value[0] != '0'; }

} // namespace

// Walks the chunks that start at byte 32, each a tag word, a length word and its payload, and
// takes the upper 16 bits of every four-byte cell record. The result stays empty when no matching
// chunk holds enough bytes for the whole map; if several match, the last one wins.
std::optional<std::vector<std::uint16_t>> simTerrainFlags(const Bytes& file, int width, int height) {
    using chunk::u16At;
    using chunk::u32At;
    std::optional<std::vector<std::uint16_t>> flags;
    if (file.size() < 32) return flags;
    // 64-bit arithmetic: a length word near 2^32 must neither wrap the end nor stall the walk.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{u32At(file, 4)} + 8, file.size());
    // Past this test at least one 8-byte chunk header fits after byte 32, and the unsigned `end -
    // pos` in the loop starts without wrapping.
    if (end < 40) return flags;
    const std::uint64_t cells = static_cast<std::uint64_t>(std::max(width, 0)) *
                                static_cast<std::uint64_t>(std::max(height, 0));
    std::uint64_t pos = 32;
    while (end - pos >= 8) {
        const std::uint32_t tag = u32At(file, pos);
        const std::uint64_t length = u32At(file, pos + 4);
        const std::uint64_t payload = pos + 8;
        // The loop condition leaves payload no greater than end, so stop is never below payload. A
        // chunk whose stated length runs past the end is still accepted if the bytes present cover
        // the cells: a 2 x 3 map needs 6 * 4 = 24.
        const std::uint64_t stop = std::min(payload + length, end);
        if (tag == 0x07010000u && stop - payload >= cells * 4) {
            std::vector<std::uint16_t> list(cells);
            // Each record is four bytes and the wanted half sits at offset 2, so cell 1 is read at
            // payload + 6.
            for (std::uint64_t i = 0; i < cells; ++i) list[i] = u16At(file, payload + 4 * i + 2);
            flags = std::move(list);
        }
        pos = payload + length;
        // Keeps pos at or below end for the next pass; otherwise the unsigned subtraction in the
        // loop condition would wrap to a huge value and the walk would read on.
        if (pos > end) break;
    }
    return flags;
}

namespace {

std::optional<Value> memberOf(script::VM& vm, const script::Object* obj, std::u16string_view name) {
    return templateMember(vm, const_cast<script::Object*>(obj), std::u16string(name));
}

} // namespace

namespace {

// The old state's script objects go before the new state is made; `retired` tells their destroy
// handlers to leave the state alone.
void retireState(script::VM& vm, SimState& old) {
    // Must be set before the first destroy, since the handlers run inside vm.destroy and look at
    // it there.
    old.retired = true;
    auto destroy = [&](const script::Ref<script::Object>& obj) {
        // Tested at the moment of each destroy, not while collecting: a handler for an earlier
        // object may already have destroyed a later one in the list.
        if (obj && !obj->destroyed) vm.destroy(obj.get());
    };
    // Copies of the references: a destroy handler may run scripts, which must not pull the
    // lists from under the walk.
    std::vector<script::Ref<script::Object>> objects;
    for (const sim::LineState& line : old.lines) objects.push_back(line.object);
    for (const sim::Mover& mover : old.movers) objects.push_back(mover.controller);
    for (const script::Ref<script::Object>& stop : old.stopObjects) objects.push_back(stop);
    for (const auto& obj : objects) destroy(obj);
}

void linkTransportObject(script::Object* obj, const std::shared_ptr<SimState>& state) {
    if (TransportObj* t = sim::transport(obj)) t->sim = state;
}

// Diagnostic output only: for each stop object whose "type" is 1 it logs whether
// simBusPlatformAtTramStop finds a lane node, a negative result meaning none. Entries with a stop
// index outside stopObjects are passed over.
void logTramStops(script::VM& vm, GridObj* grid, SimState& state) {
    const GridData& map = *grid->data;
    for (const auto& [item, stop] : state.stopByItem) {
        if (stop < 0 || static_cast<std::size_t>(stop) >= state.stopObjects.size()) continue;
        script::Object* obj = state.stopObjects[static_cast<std::size_t>(stop)].get();
        if (!obj || sim::fieldInt(vm, obj, u"type", 0) != 1) continue;
        const int node = simBusPlatformAtTramStop(vm, grid, static_cast<int>(item));
        const GridData::Item* it = item < map.items.size() ? &map.items[item] : nullptr;
        const std::string name = it && it->templateIndex < map.templateNames.size() ? map.templateNames[it->templateIndex] : "";
        const std::string what = node < 0 ? std::string("no road lane at the platform, not for buses")
                                          : "buses halt on lane " + std::to_string(node);
        logWrite(LogLevel::Info, formatString("sim: tram stop item %d (%s at %d,%d): %s", static_cast<int>(item),
                                              name.c_str(), it ? it->x : 0, it ? it->z : 0, what.c_str()));
    }
}

} // namespace

// Builds the new state in dependency order: lane graph, per-node records, sources and doors, then
// the transport data read from `file`, and finally the links from script objects back to the
// state. The early returns come before the old state is retired, so they leave grid->simulation as
// it was.
void loadSimulation(script::VM& vm, GridObj* grid, const Bytes& file) {
    if (!grid || !grid->data) return;
    if (switchOn(envVar("VESK_NO_SIM"))) return;
    // The local reference keeps the old state alive while its destroy handlers run;
    // grid->simulation also goes on pointing to it until the new state is assigned further down.
    if (std::shared_ptr<SimState> old = grid->simulation) retireState(vm, *old);
    auto state = std::make_shared<SimState>();
    state->grid = grid;
    state->vm = &vm;
    // Runs parallel to `fields`: entry i receives the object that the grid's field i returns, so
    // the two arrays must keep the same order. A field that is missing, has no getter or yields no
    // object leaves its reference empty.
    script::Ref<script::Object>* kept[] = {&state->linesObject, &state->vehiclesObject, &state->citizensObject,
                                           &state->charactersObject};
    const char16_t* fields[] = {u"lines", u"vehicles", u"citizens", u"characters"};
    for (int i = 0; i < 4; ++i) {
        const script::FieldInfo* field = grid->cls ? grid->cls->findField(fields[i]) : nullptr;
        if (!field || !field->get) continue;
        const Value v = field->get(vm, grid);
        if (v.is(script::Tag::Object) && v.objectPtr()) *kept[i] = script::Ref<script::Object>(v.objectPtr());
    }
    // Held for the whole build: scripts run by the steps below may install another map.
    const std::shared_ptr<GridData> map = grid->data;
    const std::optional<std::vector<std::uint16_t>> cellFlags = simTerrainFlags(file, map->width, map->height);
    // Without a usable flags chunk the graph builder gets a null pointer instead of an empty list.
    buildLaneGraph(vm, grid, *map, state->graph, cellFlags ? &*cellFlags : nullptr);
    rebuildCurveNodes(vm, grid, *map, state->graph);
    // Sized only after both graph steps, so there is one runtime record for each node they leave;
    // node indices are shared between the two lists.
    state->nodeRt.assign(state->graph.nodes.size(), sim::NodeRt{});
    sim::collectSources(*state);
    sim::buildDoors(vm, grid, *state);
    gridDebugConflicts(vm, grid);
    // From here simOf(grid) returns the new state; in the steps above it would still give the
    // previous one, or null on a first load.
    grid->simulation = state;
    sim::loadTransport(vm, grid, *state, file);
    // Linking waits until loadTransport has returned, so that it covers the lists as that call
    // leaves them.
    for (const sim::LineState& line : state->lines) linkTransportObject(line.object.get(), state);
    for (const sim::VehicleState& vehicle : state->vehicles) linkTransportObject(vehicle.object.get(), state);
    for (const auto& stop : state->stopObjects) linkTransportObject(stop.get(), state);
    sim::syncVehicleFields(*state);
    // grid->data is tested again because scripts run during the build may have changed it, and
    // logTramStops dereferences it unchecked.
    if (sim::debugSim() && grid->data) logTramStops(vm, grid, *state);
}

SimState::~SimState() {
    // Runs in the destructor body, while all members of the state are still intact.
    sim::forgetSaveCache(this);
    // A line vehicle's object names its line in "line" while the line holds it as a child: the
    // pair would keep itself alive for good once the state lets go of both.
    for (const sim::VehicleState& v : vehicles)
        if (v.object) sim::forgetLineLink(*v.object);
}

bool simIsTrainStation(const std::string& templateName) {
    return templateName == "terminal-track" || templateName == "station-track";
}

namespace sim {

// The pointer is borrowed: it stays valid only while some shared_ptr holds the state, and
// loadSimulation replaces the grid's own. Null for a null grid or one without a simulation.
SimState* simOf(GridObj* grid) { return grid ? grid->simulation.get() : nullptr; }

// Clears both places where a member can be held. The variable is overwritten with null and not
// removed, so the positions of the object's other variables do not move.
void forgetLineLink(script::Object& vehicleObject) {
    vehicleObject.fieldValues.erase(std::u16string(u"line"));
    if (Value* line = vehicleObject.findVar(u"line")) *line = Value::null();
}

// The default stands in only for an absent member; a present value of another kind goes through
// vm.toFloat. Script errors pass to the caller, unlike in numberMember.
float fieldFloat(script::VM& vm, const script::Object* obj, std::u16string_view name, float deflt) {
    const std::optional<Value> v = memberOf(vm, obj, name);
    return v ? vm.toFloat(*v) : deflt;
}

namespace {

// Accepts integers, floats and booleans and returns the resolved value with its kind unchanged.
// Strings count as no value, even when their text is a number.
std::optional<Value> asNumber(script::VM& vm, const Value& raw) {
    try {
        const Value v = vm.resolve(raw);
        if (v.is(script::Tag::Int) || v.is(script::Tag::Float) || v.is(script::Tag::Bool)) return v;
    } catch (const script::ScriptError&) {
        // A macro that fails counts as no value: readers inside the tick must not raise.
    }
    return std::nullopt;
}

} // namespace

std::optional<Value> quietMember(script::VM& vm, const script::Object* obj, std::u16string_view name) {
    if (!obj) return std::nullopt;
    try {
        return memberOf(vm, obj, name);
    } catch (const script::ScriptError&) {
        return std::nullopt;  // a macro that fails to evaluate
    }
}

// Both stages swallow script errors: quietMember those of the lookup, asNumber those of resolving
// the value. The caller sees only a number or nothing.
std::optional<Value> numberMember(script::VM& vm, const script::Object* obj, std::u16string_view name) {
    const std::optional<Value> v = quietMember(vm, obj, name);
    return v ? asNumber(vm, *v) : std::nullopt;
}

namespace {

// The member's slot as memberOf finds it (stored field value, else variable), through the key's
// hash; null when the object has neither.
const Value* slotByKey(const script::Object* obj, const MemberKey& name) {
    auto* o = const_cast<script::Object*>(obj);
    // The caller's stored hash is used as it is, so name.hash must belong to name.text or the
    // lookup misses an existing member.
    const script::HashedName hashed{name.text, name.hash};
    if (auto it = o->fieldValues.find(hashed); it != o->fieldValues.end()) return &it->second;
    if (auto at = o->varIndex.find(hashed); at != o->varIndex.end()) return &o->vars[at->second].value;
    return nullptr;
}

// A member slot's value as memberOf reads it: resolved; none when undefined.
std::optional<Value> slotValue(script::VM& vm, const Value* slot) {
    if (!slot) return std::nullopt;
    const Value v = vm.resolve(*slot);
    if (v.isUndefined()) return std::nullopt;
    return v;
}

// The number a member slot holds, as numberMember reads it: none for no slot, a value of
// another kind or a macro that fails to evaluate.
std::optional<Value> numberInSlot(script::VM& vm, const Value* slot) {
    std::optional<Value> v;
    try {
        v = slotValue(vm, slot);
    } catch (const script::ScriptError&) {
        return std::nullopt;  // a macro that fails to evaluate
    }
    return v ? asNumber(vm, *v) : std::nullopt;
}

} // namespace

// Remembers in `hint` where the variable sits, so repeated reads skip the hash lookup while
// memberHintHolds agrees. That check sees only the object and the hint, so use one hint per key.
// `obj` must not be null, and the returned pointer reaches into the object's own storage: do not
// keep it across changes to the object.
const Value* memberSlot(const script::Object* obj, const MemberKey& name, MemberHint& hint) {
    // A stored field value takes precedence over a variable, and the hint covers variables only,
    // so an object with any field values takes the full lookup.
    if (!obj->fieldValues.empty()) return slotByKey(obj, name);
    if (!memberHintHolds(obj, hint)) {
        const auto at = obj->varIndex.find(script::HashedName{name.text, name.hash});
        // Absence is remembered as well: -1 makes later calls return null without searching again,
        // until the hint no longer holds.
        hint.pos = at == obj->varIndex.end() ? -1 : static_cast<std::int64_t>(at->second);
        hint.stamp = obj->varStamp;
    }
    return hint.pos < 0 ? nullptr : &obj->vars[static_cast<std::size_t>(hint.pos)].value;
}

std::optional<Value> numberMember(script::VM& vm, const script::Object* obj, const MemberKey& name, MemberHint& hint) {
    return obj ? numberInSlot(vm, memberSlot(obj, name, hint)) : std::nullopt;
}

std::optional<Value> numberMember(script::VM& vm, const script::Object* obj, const MemberKey& name) {
    return obj ? numberInSlot(vm, slotByKey(obj, name)) : std::nullopt;
}

// Unlike the numberMember overloads, this needs a non-null object and lets script errors through.
int fieldInt(script::VM& vm, const script::Object* obj, const MemberKey& name, int deflt) {
    const std::optional<Value> v = slotValue(vm, slotByKey(obj, name));
    return v ? vm.toInt(*v) : deflt;
}

// A value that is not an array, an index outside it and an element that is not a number all give
// no value.
std::optional<Value> numberElement(script::VM& vm, const Value& array, std::int64_t index) {
    if (!array.is(script::Tag::Array) || index < 0) return std::nullopt;
    const std::vector<Value>& elements = array.arrayObj()->elements;
    if (static_cast<std::uint64_t>(index) >= elements.size()) return std::nullopt;
    return asNumber(vm, elements[static_cast<std::size_t>(index)]);
}

int fieldInt(script::VM& vm, const script::Object* obj, std::u16string_view name, int deflt) {
    const std::optional<Value> v = memberOf(vm, obj, name);
    return v ? vm.toInt(*v) : deflt;
}

// Gives the index of the last start not greater than the distance; `starts` must be ascending.
// With starts 0, 10, 25 a distance of 10 gives 1 and 30 gives 2. A distance before the first
// start, or an empty track, gives 0.
std::size_t Track::at(float distance) const {
    if (nodes.empty() || starts.empty()) return 0;
    const auto it = std::upper_bound(starts.begin(), starts.end(), distance);
    return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
}

// Same answer as the plain search, but quick when the distance lies a little beyond `from`. If
// `from` is out of range or its start is already past the distance, the whole list is searched.
std::size_t Track::at(float distance, std::size_t from) const {
    if (nodes.empty() || from >= starts.size() || !(starts[from] <= distance)) return at(distance);
    // The answer is the last start not greater than the distance, at or after `from`: a short scan
    // of the next entries, then a binary search over the rest.
    const auto first = starts.begin() + static_cast<std::ptrdiff_t>(from) + 1;
    // Capped at the end of the list when eight or fewer entries remain. With from = 2 and 20
    // starts, entries 3 to 10 are searched first and 11 onward only if none of those exceeds the
    // distance.
    const auto near = starts.end() - first > 8 ? first + 8 : starts.end();
    auto it = std::upper_bound(first, near, distance);
    if (it == near && near != starts.end()) it = std::upper_bound(near, starts.end(), distance);
    return static_cast<std::size_t>(it - starts.begin()) - 1;
}

// A non-empty environment variable overrides the script value, and the fifth letter of `name`
// picks which one. Results lie between 0.25 and 8. A script value of 0 or less means 1.0, whereas
// "0" in the environment is clamped to 0.25, as is text that atof cannot read.
float densityOf(SimState& state, script::Object* obj, const char16_t* name) {
    const std::u16string_view n(name);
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
    // The 32-bit arithmetic wraps on purpose of the hash, and the shift leaves a number below
    // 32768, so equal seeds always pick the same pixel. Seed 0 gives 5062022 >> 17 = 38, which in
    // a map of 16 pixels becomes 6.
    std::uint32_t i = (seed * 428026u + 5062022u) >> 17;
    const auto n = static_cast<std::uint32_t>(map->pixels.size());
    if (i >= n) i %= n;
    return map->pixels[i];
}

// An index outside the model list, including the -1 that modelFor returns for an unknown template,
// counts as 6 long.
float unitLength(const SimState& state, const Unit& unit) {
    if (unit.model < 0 || static_cast<std::size_t>(unit.model) >= state.models.size()) return 6.0f;
    const UnitModel& m = state.models[static_cast<std::size_t>(unit.model)];
    return m.frontOffset + m.rearOffset;
}

// Returns the index into state.models, building the entry on first use. Failure is stored as -1
// too, so the warning appears once per name and a template added later under that name is not
// picked up by this state.
int modelFor(script::VM& vm, GridObj* grid, SimState& state, const std::string& templateName) {
    if (auto it = state.modelByName.find(templateName); it != state.modelByName.end()) return it->second;
    ObjectObj* object = nullptr;
    if (grid)
        if (auto it = grid->templateObjects.find(templateName); it != grid->templateObjects.end())
            object = dynamic_cast<ObjectObj*>(it->second.get());
    if (!object) {
        logWrite(LogLevel::Warn, formatString("vehicle model %s: no template", templateName.c_str()));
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
    // The floor keeps braking above zero: a template that says 0 gets 0.01.
    m.braking = std::max(fieldFloat(vm, object, u"braking", 1), 0.01f);
    m.turning = fieldFloat(vm, object, u"turning", 1);
    m.speed = fieldFloat(vm, object, u"speed", 1);
    m.length = std::max(fieldInt(vm, object, u"length", 1), 1);
    m.capacity = fieldInt(vm, object, u"capacity", 0);
    if (const std::optional<Value> name = memberOf(vm, object, u"displayName"))
        m.hasDisplayName = !vm.toStr(*name).empty();
    // A map without pixels is not stored, so paint returns 0 for the model. The pointer is not
    // owning; the object must outlive its use through the model.
    if (const std::optional<Value> cm = memberOf(vm, object, u"colorMap"); cm && cm->is(script::Tag::Object))
        if (auto* map = dynamic_cast<ColormapObj*>(cm->objectPtr()); map && !map->pixels.empty()) m.colorMap = map;
    if (object->model) {
        const render::MeshData& mesh = object->model->mesh;
        m.bounds = {mesh.boundsMin.x, mesh.boundsMin.y, mesh.boundsMin.z, mesh.boundsMax.x, mesh.boundsMax.y, mesh.boundsMax.z};
    }
    state.models.push_back(m);
    const int index = static_cast<int>(state.models.size()) - 1;
    state.modelByName[templateName] = index;
    return index;
}

// Returns the centre of the item's footprint in world units, with the map's middle at the origin,
// and reports the extents along x and z after rotation. An invalid item gives a default position
// and extents of 1 x 1.
render::Vec3 itemCentre(script::VM& vm, GridObj* grid, int item, int* outWidth, int* outLength) {
    if (!grid || !grid->data || item < 0 || static_cast<std::size_t>(item) >= grid->data->items.size()) {
        if (outWidth) *outWidth = 1;
        if (outLength) *outLength = 1;
        return {};
    }
    // Keeps the map and the item reference valid while the member reads below resolve values,
    // which may run script that replaces grid->data.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
    int width = 1, length = 1, type = 0, flags = 0;
    if (it.templateIndex < map.templateNames.size())
        if (auto t = grid->templateObjects.find(map.templateNames[it.templateIndex]); t != grid->templateObjects.end() && t->second) {
            script::Object* obj = t->second.get();
            width = std::max(fieldInt(vm, obj, u"width", 1), 1);
            length = std::max(fieldInt(vm, obj, u"length", 1), 1);
            type = fieldInt(vm, obj, u"type", 0);
            flags = fieldInt(vm, obj, u"flags", 0);
        }
    // An odd rotation swaps the sides: an item 2 wide and 4 long then covers 4 cells along x and 2
    // along z.
    const bool odd = it.rotation & 1;
    const int extentX = odd ? length : width;
    const int extentZ = odd ? width : length;
    if (outWidth) *outWidth = extentX;
    if (outLength) *outLength = extentZ;
    const float s = laneCellSize(map);
    const std::int32_t h = itemHeight(map, it, static_cast<std::uint32_t>(flags), type);
    // On a map 100 wide, an item at x = 10 with extent 4 lies at 2 + 10 - 50 = -38 cells, times
    // the cell size. Heights are in 1/256 of a cell, so 256 raises the item by one cell size.
    return {((static_cast<float>(extentX) * 0.5f + static_cast<float>(it.x)) - static_cast<float>(map.width) * 0.5f) * s + it.offsetX,
            static_cast<float>(h) * s * 0.00390625f,
            ((static_cast<float>(extentZ) * 0.5f + static_cast<float>(it.z)) - static_cast<float>(map.height) * 0.5f) * s + it.offsetZ};
}

bool debugSim() {
    // Read once, on the first call; later changes to the environment have no effect.
    static const bool on = switchOn(envVar("VESK_DEBUG_SIM"));
    return on;
}

} // namespace sim

} // namespace vesk::engine
