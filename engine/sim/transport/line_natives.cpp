// The line editing script API: lines and their vehicles made by scripts, the line fields, stop
// removal and reordering, trailers, and two line statistics.
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/movers.h"
#include "engine/sim/state.h"
#include "engine/sim/transport_obj.h"
#include "script/binding.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

constexpr std::int32_t kCoveredItemType = 20;  // the items "calculateCoverage" counts

// A line field: the live line's value, else the object's own variable of the field's name. The
// setter runs on a live line and then always keeps the assigned value in that variable.
void installLineField(ClassInfo* cls, const char16_t* name, int typeCode, std::function<Value(VM&, sim::LineState&)> read,
                      std::function<void(VM&, Object*, sim::LineState&, const Value&)> write) {
    // Without a `write` function the field gets no setter, as with stopCount and isClosed.
    script::FieldInfo* f = fieldRecord(cls, name, typeCode, !write);
    const std::u16string key(name);
    f->get = [key, read = std::move(read)](VM& vm, Object* obj) {
        sim::LineState* line = sim::lineOf(obj);
        if (line && !line->deleted) return read(vm, *line);
        const Value* held = obj->findVar(key);
        return held ? *held : Value();
    };
    if (!write) return;
    f->set = [key, write = std::move(write)](VM& vm, Object* obj, const Value& value) {
        const Value resolved = vm.resolve(value);
        sim::LineState* line = sim::lineOf(obj);
        if (line && !line->deleted) write(vm, obj, *line, resolved);
        // Stored last, so the variable ends up with the assigned value whatever `write` put there:
        // assigning 1 to "active" leaves 1, although setLineActive stored a boolean on the way. On
        // a deleted line this is the one thing an assignment does, and the getter then reads it
        // back.
        obj->var(key) = resolved;
    };
}

// Switching a line on or off takes all its vehicles off the map; they come back through the
// ordinary spawning.
void setLineActive(VM& vm, Object* obj, sim::LineState&, const Value& value) {
    const sim::LiveLine live = sim::liveLine(obj);
    if (live.index < 0) return;
    SimState& state = *live.state;
    // Compared with the new value below, so that an assignment that changes nothing leaves the
    // vehicles on the map.
    const bool was = sim::lineActive(vm, state.lines[static_cast<std::size_t>(live.index)]);
    const bool now = vm.truthy(value);
    // Set before the vehicles go, so an onUnspawn handler that reads the variable finds the new
    // state.
    obj->var(u"active") = Value::boolean(now);
    if (was == now) return;
    // A copy, as those handlers may change the line's list during the loop.
    const std::vector<std::int32_t> vehicles = state.lines[static_cast<std::size_t>(live.index)].vehicles;
    for (const std::int32_t v : vehicles)
        if (v >= 0 && static_cast<std::size_t>(v) < state.vehicles.size()) sim::takeVehicleOff(vm, state, live.index, v, true);
}

void installLineFields(VM& vm) {
    ClassInfo* cls = vm.findClass("gsTransportLine");
    if (!cls) return;
    installLineField(
        cls, u"type", 3, [](VM&, sim::LineState& l) { return Value::integer(static_cast<std::int32_t>(l.type)); },
        [](VM& vm, Object*, sim::LineState& l, const Value& v) { l.type = static_cast<sim::LineType>(vm.toInt(v)); });
    installLineField(
        cls, u"stopCount", 3, [](VM&, sim::LineState& l) { return Value::integer(static_cast<std::int32_t>(l.stops.size())); },
        nullptr);
    installLineField(cls, u"isClosed", 2, [](VM&, sim::LineState& l) { return Value::boolean(l.closed != 0); }, nullptr);
    installLineField(
        cls, u"active", 9, [](VM& vm, sim::LineState& l) { return Value::boolean(sim::lineActive(vm, l)); }, setLineActive);
}

// The template name a vehicle or trailer argument names: a string's text or an object's "idName";
// empty otherwise.
std::string templateNameOf(VM& vm, const Value& arg) {
    const Value v = vm.resolve(arg);
    if (v.is(Tag::String)) return utf16ToUtf8(v.str());
    if (!v.is(Tag::Object) || !v.objectPtr()) return {};
    const Value* id = v.objectPtr()->findVar(u"idName");
    if (!id || id->isUndefined()) return {};
    return utf16ToUtf8(vm.toStr(*id));
}

// The name under which the grid's template table holds `obj` (the last in name order).
std::string templateTableName(GridObj* grid, const Value& arg) {
    // Expects a resolved value, since just the tag is tested here. The loop runs on after a match,
    // so an object held under both "a" and "b" gives "b".
    if (!arg.is(Tag::Object) || !arg.objectPtr()) return {};
    std::string found;
    for (const auto& [name, obj] : grid->templateObjects)
        if (obj.get() == arg.objectPtr()) found = name;
    return found;
}

// Where a new vehicle of the line appears: its first stop's platform start, else that stop
// controller's "position"; none for a line without stops.
std::optional<Value> vehicleStartPosition(const SimState& state, const sim::LineState& line) {
    if (line.stops.empty()) return std::nullopt;
    const sim::LineStopState& first = line.stops.front();
    if (first.platform >= 0 && static_cast<std::size_t>(first.platform) < state.graph.nodes.size()) {
        const render::Vec3 p = sim::nodeAt(state, first.platform).p0;
        return Value::vector(p.x, p.y, p.z);
    }
    if (first.controller)
        if (const Value* position = first.controller->findVar(u"position")) return *position;
    return std::nullopt;
}

Value createLineNative(VM& vm, Object* self, int, const Value*) {
    GridObj* grid = gridAbove(self);
    const std::shared_ptr<SimState> state = grid ? grid->simulation : nullptr;
    const ClassInfo* cls = vm.findClass("gsTransportLine");
    if (!state || !cls) return Value::null();
    const script::Ref<Object> obj = vm.newObject(cls, self);
    if (TransportObj* t = sim::transport(obj.get())) {
        t->sim = state;
        // This is the place the push_back below will fill, so nothing in between may add another
        // line to the state.
        t->index = static_cast<std::int32_t>(state->lines.size());
    }
    putMember(vm, obj.get(), u"ticketPrice", Value::number(1.0f));
    putMember(vm, obj.get(), u"attractiveness", Value::number(1.0f));
    putMember(vm, obj.get(), u"passengersTransported", Value::integer(0));
    sim::LineState line;
    line.object = obj;
    line.savedPercent = 1.0f;
    // With no stops yet, the line owns an empty range at the end of the entry table, so no rebuild
    // is needed. The first lineAddStop call does one and sets firstEntry again.
    line.firstEntry = static_cast<std::int32_t>(state->lineStops.size());
    state->lines.push_back(std::move(line));
    return Value::object(obj.get());
}

// Gives null, with no vehicle made, when the line is not live, the class or grid is missing, or
// the argument leads to no model.
Value addVehicleNative(VM& vm, Object* self, int, const Value* argv) {
    const sim::LiveLine live = sim::liveLine(self);
    const ClassInfo* cls = vm.findClass("gsTransportVehicle");
    if (live.index < 0 || !cls || !live.state->grid) return Value::null();
    SimState& state = *live.state;
    GridObj* grid = state.grid;
    std::string name = templateNameOf(vm, argv[0]);
    // An object without an "idName" can still be one of the grid's own templates, so the table is
    // searched for that same object. The argument is resolved here because templateTableName does
    // not do it.
    if (name.empty()) name = templateTableName(grid, vm.resolve(argv[0]));
    if (name.empty()) return Value::null();
    const int model = sim::modelFor(vm, grid, state, name);
    if (model < 0) return Value::null();

    sim::VehicleState v;
    v.units.push_back(sim::Unit{model});
    v.attractiveness = 1.0f;
    // Starts with the capacity of the single unit, and addTrailerNative adds to it: 80 for the
    // vehicle and 60 for a trailer make 140.
    v.capacity = state.models[static_cast<std::size_t>(model)].capacity;
    sim::LineState& line = state.lines[static_cast<std::size_t>(live.index)];
    const std::int32_t index = sim::addLineVehicle(vm, state, line, live.index, cls, live.state, std::move(v));
    Object* obj = state.vehicles[static_cast<std::size_t>(index)].object.get();
    Object* tpl = state.models[static_cast<std::size_t>(model)].templateObject;
    obj->var(u"<model>") = tpl ? Value::object(tpl) : Value::null();
    obj->var(u"<instance>") = Value::boolean(false);
    if (const std::optional<Value> start = vehicleStartPosition(state, line)) {
        obj->var(u"globalPos") = *start;
        obj->var(u"position") = *start;
    }
    return Value::object(obj);
}

Value addTrailerNative(VM& vm, Object* self, int argc, const Value* argv) {
    sim::VehicleState* v = sim::vehicleOf(self);
    // If vehicleOf finds a vehicle, `self` has a transport object to ask for its state. The shared
    // pointer then keeps that state alive to the end of the call.
    const std::shared_ptr<SimState> state = v ? sim::transport(self)->sim.lock() : nullptr;
    if (!state || v->retired || !state->grid) return Value();
    const std::string name = templateNameOf(vm, argv[0]);
    if (name.empty()) return Value();
    const int model = sim::modelFor(vm, state->grid, *state, name);
    if (model < 0) return Value();
    const bool reversed = argc >= 2 && vm.truthy(argv[1]);
    v = sim::vehicleOf(self);  // the name's template may have been loaded by script
    if (!v) return Value();
    v->units.push_back(sim::Unit{model, static_cast<std::uint8_t>(reversed ? 1 : 0)});
    v->capacity += state->models[static_cast<std::size_t>(model)].capacity;
    if (v->mover >= 0 && static_cast<std::size_t>(v->mover) < state->movers.size() &&
        state->movers[static_cast<std::size_t>(v->mover)].state == sim::MoverState::Active) {
        // An Active mover holds its own unit list, which would go on without the trailer if it
        // were not copied over here.
        state->movers[static_cast<std::size_t>(v->mover)].units = v->units;
        sim::moversChanged(*state);
    }
    return Value();
}

Value calculateCoverageNative(VM& vm, Object* self, int, const Value*) {
    const sim::LiveLine live = sim::liveLine(self);
    GridObj* grid = live.index >= 0 ? live.state->grid : nullptr;
    const std::shared_ptr<GridData> hold = grid ? grid->data : nullptr;
    // 0 stands for no live line or no map data, while a map with nothing to count gives NaN
    // further down, so the two can be told apart.
    if (!hold) return Value::number(0.0f);
    const GridData& map = *hold;
    // Puts the middle of the map at the origin: with a width of 100 and cells of 8, x = 53 gives
    // (53 - 50) * 8 = 24. Stops and items go through the same conversion, so their distances can
    // be compared.
    const auto pointOf = [&](const GridData::Item& it) {
        return std::pair<float, float>{static_cast<float>(it.x - map.width / 2) * map.cellSize,
                                       static_cast<float>(it.z - map.height / 2) * map.cellSize};
    };
    struct Circle {
        float x, z, r;
    };
    std::vector<Circle> circles;
    for (const sim::LineStopState& stop : live.state->lines[static_cast<std::size_t>(live.index)].stops) {
        // Stops without a controller or a valid item cover nothing, though they still belong to
        // the line.
        if (!stop.controller || stop.item < 0 || static_cast<std::size_t>(stop.item) >= map.items.size()) continue;
        const auto [x, z] = pointOf(map.items[static_cast<std::size_t>(stop.item)]);
        circles.push_back({x, z, sim::fieldFloat(vm, stop.controller.get(), u"catchmentArea", 100.0f)});
    }
    // One type per template name, in the same order, so an item's templateIndex finds its type
    // directly. Names without a template object get -1, which cannot equal kCoveredItemType.
    std::vector<std::int32_t> types;
    for (const std::string& name : map.templateNames) {
        const auto found = grid->templateObjects.find(name);
        types.push_back(found != grid->templateObjects.end() && found->second ? sim::fieldInt(vm, found->second.get(), u"type", -1)
                                                                              : -1);
    }
    if (map.items.empty()) return Value::number(std::numeric_limits<float>::quiet_NaN());
    std::int32_t counted = 0, covered = 0;
    for (const GridData::Item& it : map.items) {
        if (it.removed || it.templateIndex >= types.size() || types[it.templateIndex] != kCoveredItemType) continue;
        ++counted;
        const auto [x, z] = pointOf(it);
        // Compares squares, and the rim is outside: with a radius of 100, an item 60 and 80 away
        // lies at exactly 100 and is not covered, while one 60 and 79 away (9841 < 10000) is. The
        // first hit ends the loop, so overlapping circles count an item once.
        for (const Circle& c : circles)
            if (c.r * c.r > (x - c.x) * (x - c.x) + (z - c.z) * (z - c.z)) {
                ++covered;
                break;
            }
    }
    // With three of four counted items covered the result is 0.75; with none counted there is no
    // share to give, hence NaN.
    if (counted == 0) return Value::number(std::numeric_limits<float>::quiet_NaN());
    return Value::number(static_cast<float>(covered) / static_cast<float>(counted));
}

Value countConnectedStopsNative(VM& vm, Object* self, int, const Value* argv) {
    const std::int32_t mask = vm.toInt(argv[0]);
    const sim::LiveLine live = sim::liveLine(self);
    if (live.index < 0) return Value::integer(0);
    const SimState& state = *live.state;
    std::int32_t count = 0;
    for (const sim::LineStopState& stop : state.lines[static_cast<std::size_t>(live.index)].stops) {
        // Transfers are indices into state.lineStops. One qualifying line is enough: the break
        // makes a stop count once, so two stops with three transfers each give at most 2.
        for (const std::uint64_t t : stop.transfers) {
            if (t >= state.lineStops.size()) continue;
            // The low 32 bits of an entry are the line index, as packed by lineStopsChanged; the
            // cast cuts off the stop position above them.
            const auto other = static_cast<std::uint32_t>(state.lineStops[t]);
            if (other >= state.lines.size()) continue;
            const sim::LineState& line = state.lines[other];
            if (sim::lineTypeInMask(mask, line.type) && sim::lineActive(vm, line)) {
                ++count;
                break;
            }
        }
    }
    return Value::integer(count);
}

} // namespace

void registerLineNatives(script::VM& vm) {
    registerLinePanelNatives(vm);
    if (ClassInfo* vehicleCls = vm.findClass("gsTransportVehicle")) addEvent(vehicleCls, u"onVeskJamMoved", 14, false);
    implement(vm, "gsTransportLines", u"createLine", createLineNative);
    installLineFields(vm);
    // Negative positions are dropped before the cast, as -1 would turn into a huge unsigned
    // number; lineRemoveStop checks the upper end. Position 0 of a loop opens it and removes no
    // stop.
    implement(vm, "gsTransportLine", u"deleteStop", [](VM& vm, Object* self, int, const Value* argv) {
        const std::int32_t position = vm.toInt(argv[0]);
        const sim::LiveLine live = sim::liveLine(self);
        if (live.index >= 0 && position >= 0)
            sim::lineRemoveStop(vm, *live.state, live.index, static_cast<std::size_t>(position));
        return Value();
    });
    // Exchanges the two stops and shifts none in between: moveStop(1, 3) turns A B C D into A D C
    // B.
    implement(vm, "gsTransportLine", u"moveStop", [](VM& vm, Object* self, int, const Value* argv) {
        const std::int32_t a = vm.toInt(argv[0]), b = vm.toInt(argv[1]);
        const sim::LiveLine live = sim::liveLine(self);
        if (live.index >= 0 && a >= 0 && b >= 0)
            sim::lineExchangeStops(vm, *live.state, live.index, static_cast<std::size_t>(a), static_cast<std::size_t>(b));
        return Value();
    });
    implement(vm, "gsTransportLine", u"addVehicle", addVehicleNative);
    implement(vm, "gsTransportVehicle", u"addTrailer", addTrailerNative);
    implement(vm, "gsTransportLine", u"calculateCoverage", calculateCoverageNative);
    implement(vm, "gsTransportLine", u"countConnectedStops", countConnectedStopsNative);
}

} // namespace vesk::engine
