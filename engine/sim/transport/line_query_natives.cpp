// Read-only questions the game's line manager, stop panels and advisers ask about the lines and
// stops of a grid's simulation. Nothing here changes the state.
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/transport/line_vehicles.h"
#include "engine/sim/state.h"
#include "engine/sim/transport_obj.h"
#include "script/binding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

constexpr int kRouteReachCells = 50;  // a stop serves points within this many cells on each axis

// The simulation of the nearest grid above the receiver, held for the call.
struct LineQuerySim {
    GridObj* grid = nullptr;
    std::shared_ptr<SimState> state;
    std::shared_ptr<GridData> map;  // null when the grid has none
};

// Shared ownership of the simulation and the map is taken here, so both outlive whatever script
// code the caller runs while it reads them. With no grid above the receiver every member stays
// null. Callers therefore test state first, and map as well when they look at items.
LineQuerySim querySimOf(Object* receiver) {
    LineQuerySim q;
    q.grid = gridAbove(receiver);
    if (!q.grid) return q;
    q.state = q.grid->simulation;
    q.map = q.grid->data;
    return q;
}

// The variable "<item>" of a stop controller as a map item; -1 when absent, undefined, negative
// or not below `itemCount`.
int stopControllerItem(VM& vm, Object* controller, std::size_t itemCount) {
    const Value* held = controller ? controller->findVar(u"<item>") : nullptr;
    if (!held || held->isUndefined()) return -1;
    const std::int32_t item = vm.toInt(*held);
    // With 40 items, 39 passes and 40 gives -1, so a caller may index the map's items with a
    // result that is not negative without a further bounds check.
    return item >= 0 && static_cast<std::size_t>(item) < itemCount ? item : -1;
}

struct RouteCell {
    int x = 0, z = 0;
};

// World positions are measured from the middle of the map, so half the map's size is added after
// the division. With a width of 200 and cells of 10, x = 25 gives 100 + 2.5 and thus cell 102. A
// value that is not a vector counts as 0, 0, the middle of the map. The result is not clamped to
// the map, so use it for distances and not as an index.
RouteCell cellOfPoint(const GridData& map, const Value& v) {
    const Value p = v;
    const float x = p.is(Tag::Vector) ? p.component(0) : 0.0f;
    const float z = p.is(Tag::Vector) ? p.component(2) : 0.0f;
    return {static_cast<int>(static_cast<float>(map.width) * 0.5f + x / map.cellSize),
            static_cast<int>(static_cast<float>(map.height) * 0.5f + z / map.cellSize)};
}

// The axes are tested separately, which makes the reach a square: cells 50 apart on both axes
// still pass, while 51 on one axis fails.
bool withinRouteReach(RouteCell a, RouteCell b) {
    return std::abs(a.x - b.x) <= kRouteReachCells && std::abs(a.z - b.z) <= kRouteReachCells;
}

// What a route question reads of the script objects, read once per question: the footprint of
// each template (for the stops' centre cells) and whether each line is active. Nothing the
// question does changes either.
struct RouteReads {
    VM& vm;
    GridObj* grid;
    const GridData& map;
    SimState& state;
    std::vector<std::pair<int, int>> footprints;  // per template index, the last for none; {0, 0} unread
    std::vector<std::int8_t> active;              // per line: -1 unread

    RouteReads(VM& v, GridObj* g, const GridData& m, SimState& s)
        : vm(v), grid(g), map(m), state(s), footprints(m.templateNames.size() + 1, {0, 0}), active(s.lines.size(), -1) {}

    // The centre cell of a stop item: its cell plus half its rotated footprint.
    RouteCell stopCentre(int item) {
        const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
        const bool odd = it.rotation & 1;
        // Items whose template index lies past the names share the extra last slot, so the lookup
        // stays in range.
        std::pair<int, int>& f = footprints[std::min<std::size_t>(it.templateIndex, map.templateNames.size())];
        // A width of 0 marks an unread slot. The size is cached unrotated, so one slot serves a
        // template at every rotation. A 2 by 3 template on an odd rotation is read as 3 by 2,
        // stored as 2, 3 and swapped back below, which puts the centre at x + 1, z + 1.
        if (f.first == 0) {
            int width = 1, length = 1;
            sim::itemCentre(vm, grid, item, &width, &length);
            f = odd ? std::pair{length, width} : std::pair{width, length};
        }
        const int width = odd ? f.second : f.first, length = odd ? f.first : f.second;
        return {it.x + width / 2, it.z + length / 2};
    }
    // An entry the route search may enter: its stop is committed and its line is live, active and
    // in the mask.
    bool usableEntry(int entry, std::int32_t mask) {
        const sim::LineStopState* stop = sim::entryStop(state, entry);
        if (!stop || sim::isTemporaryStop(*stop)) return false;
        const auto l = static_cast<std::size_t>(sim::entryLine(state.lineStops[static_cast<std::size_t>(entry)]));
        const sim::LineState& line = state.lines[l];
        if (!sim::lineTypeInMask(mask, line.type)) return false;
        // The answer is kept per line, so a line with many stops asks lineActive once per
        // question.
        if (active[l] < 0) active[l] = sim::lineActive(vm, line) ? 1 : 0;
        return active[l] != 0;
    }
};

// Searches the line stop entries depth first. Entries that serve the start point go on the stack;
// each one taken off leads to the next entry and, unless the fourth argument asks for a direct
// route, to its transfers. It shows only that a route exists, not which is shortest. With two
// arguments no search runs and the number of starting entries is returned.
Value routeExistsNative(VM& vm, Object* self, int argc, const Value* argv) {
    const std::int32_t mask = vm.toInt(argv[0]);
    const Value from = vm.resolve(argv[1]);
    const Value to = argc >= 3 ? vm.resolve(argv[2]) : Value();
    const bool direct = argc >= 4 && vm.truthy(argv[3]);
    // The neutral result has the type of the question asked: a count for two arguments, a boolean
    // for three or more.
    const Value neutral = argc >= 3 ? Value::boolean(false) : Value::integer(0);
    const LineQuerySim q = querySimOf(self);
    if (!q.state || !q.map) return neutral;
    SimState& state = *q.state;
    const GridData& map = *q.map;
    RouteReads reads(vm, q.grid, map, state);
    const RouteCell start = cellOfPoint(map, from);
    // Gives -1 for an item outside the map. This has to be asked before stopCentre, which indexes
    // the items directly.
    const auto stopItem = [&](const sim::LineStopState& stop) {
        return stop.item >= 0 && static_cast<std::size_t>(stop.item) < map.items.size() ? stop.item : -1;
    };
    std::vector<std::uint8_t> visited(state.lineStops.size(), 0);
    std::vector<int> stack;
    for (std::size_t e = 0; e < state.lineStops.size(); ++e) {
        const int entry = static_cast<int>(e);
        const sim::LineStopState* stop = sim::entryStop(state, entry);
        if (!stop || stopItem(*stop) < 0 || !reads.usableEntry(entry, mask)) continue;
        const RouteCell c = reads.stopCentre(stop->item);
        // The square test needs only integers and comes first, so the catchment field is read just
        // for stops near enough to matter.
        if (!withinRouteReach(c, start)) continue;
        const float radius = stop->controller ? sim::fieldFloat(vm, stop->controller.get(), u"catchmentArea", 100.0f) : 100.0f;
        const float dx = static_cast<float>(c.x - start.x) * map.cellSize, dz = static_cast<float>(c.z - start.z) * map.cellSize;
        // The catchment is a circle around the stop's centre cell, edge included. With cells of 10
        // and a radius of 100, a stop 6 and 8 cells away still serves the point, since 60² + 80²
        // is exactly 100².
        if (radius * radius < dx * dx + dz * dz) continue;
        // Entries are marked when pushed, not when popped, so each is stacked at most once and the
        // search ends even where the entries form a ring.
        visited[e] = 1;
        stack.push_back(entry);
    }
    // This counts entries rather than stops: a stop shared by two usable lines counts twice.
    if (argc < 3) return Value::integer(static_cast<std::int32_t>(stack.size()));
    const RouteCell goal = cellOfPoint(map, to);
    while (!stack.empty()) {
        const int entry = stack.back();
        stack.pop_back();
        const sim::LineStopState* stop = sim::entryStop(state, entry);
        // The goal is tested by the 50 cell square alone, without the catchment radius used at the
        // start. Starting entries are tested too, so one stop close to both points is enough for
        // true.
        if (stop && stopItem(*stop) >= 0 && withinRouteReach(reads.stopCentre(stop->item), goal)) return Value::boolean(true);
        // The next entry is followed without asking usableEntry, whereas transfers below must pass
        // it, because they can lead onto a line outside the mask or an inactive one.
        const int next = sim::nextStopEntry(state, entry);
        if (next >= 0 && static_cast<std::size_t>(next) < visited.size() && !visited[static_cast<std::size_t>(next)]) {
            visited[static_cast<std::size_t>(next)] = 1;
            stack.push_back(next);
        }
        if (direct || !stop) continue;
        for (const std::uint64_t t : stop->transfers) {
            // The bound is checked on the 64 bit value, before it is narrowed to int.
            if (t >= visited.size() || visited[t]) continue;
            if (!reads.usableEntry(static_cast<int>(t), mask)) continue;
            visited[t] = 1;
            stack.push_back(static_cast<int>(t));
        }
    }
    return Value::boolean(false);
}

// The display name of a stop controller's model ("<model>"); empty without one.
std::u16string stopDisplayName(VM& vm, Object* controller) {
    const Value* model = controller ? controller->findVar(u"<model>") : nullptr;
    if (!model || !model->is(Tag::Object) || !model->objectPtr()) return {};
    const Value name = storedMember(vm, model->objectPtr(), u"displayName");
    return name.isUndefined() ? std::u16string() : vm.toStr(name);
}

// Answers two different questions. With the second argument true it counts the distinct items
// served by active lines in the mask; otherwise it goes through the simulation's stop controllers,
// served or not. A third argument narrows either count to one display name.
Value countStopsNative(VM& vm, Object* self, int argc, const Value* argv) {
    const std::int32_t mask = vm.toInt(argv[0]);
    const bool usedOnly = vm.truthy(argv[1]);
    const std::u16string wanted = argc >= 3 ? vm.toStr(argv[2]) : std::u16string();
    const LineQuerySim q = querySimOf(self);
    if (!q.state || !q.map) return Value::integer(0);
    SimState& state = *q.state;
    if (usedOnly) {
        // A set, because lines share stops: two lines calling at item 7 add it once.
        std::set<std::int32_t> items;
        for (const sim::LineState& line : state.lines) {
            if (!sim::lineTypeInMask(mask, line.type) || !sim::lineActive(vm, line)) continue;
            for (const sim::LineStopState& stop : line.stops) {
                if (stop.item < 0) continue;
                if (argc >= 3 && (!stop.controller || stopDisplayName(vm, stop.controller.get()) != wanted)) continue;
                items.insert(stop.item);
            }
        }
        return Value::integer(static_cast<std::int32_t>(items.size()));
    }
    std::int32_t count = 0;
    for (const script::Ref<Object>& controller : state.stopObjects) {
        const int item = stopControllerItem(vm, controller.get(), q.map->items.size());
        // A controller can still be listed when its map item is marked removed, and such a stop is
        // not counted.
        if (item < 0 || q.map->items[static_cast<std::size_t>(item)].removed) continue;
        const std::u16string name = stopDisplayName(vm, controller.get());
        // When a name is given it decides alone; the mask is not applied to this count.
        if (argc >= 3) {
            count += name == wanted;
            continue;
        }
        const int type = sim::fieldInt(vm, controller.get(), u"type", 31);
        // A stop without a display name counts whatever its type. The others count only if their
        // type is in the mask.
        count += sim::lineTypeInMask(mask, type) || name.empty();
    }
    return Value::integer(count);
}

// Here the type must match exactly and is not a mask. The name is compared with the item's own
// name in the map, which is UTF-8, and not with the model's display name that countStopsNative
// uses.
Value stopExistsNative(VM& vm, Object* self, int, const Value* argv) {
    const std::int32_t type = vm.toInt(argv[0]);
    const std::string name = utf16ToUtf8(vm.toStr(argv[1]));
    const LineQuerySim q = querySimOf(self);
    if (!q.state || !q.map) return Value::boolean(false);
    for (const script::Ref<Object>& controller : q.state->stopObjects) {
        // A controller without a type reads as -1 and so matches only a question for type -1.
        if (!controller || sim::fieldInt(vm, controller.get(), u"type", -1) != type) continue;
        const int item = stopControllerItem(vm, controller.get(), q.map->items.size());
        if (item < 0) continue;
        const auto i = static_cast<std::size_t>(item);
        // The list of names may be shorter than the list of items; an item past its end has an
        // empty name. The conditional yields a temporary string, which the const reference keeps
        // alive for the comparison.
        const std::string& itemName = i < q.map->itemNames.size() ? q.map->itemNames[i] : std::string();
        if (itemName == name) return Value::boolean(true);
    }
    return Value::boolean(false);
}

// The receiver is the stop controller itself, found by identity among the stops of each line. The
// result maps line objects to packed numbers, and a line that does not call here has no key.
Value passengersByLine(VM& vm, Object* self, int, const Value*) {
    Value result = Value::newMap();
    const LineQuerySim q = querySimOf(self);
    if (!q.state) return result;
    for (const sim::LineState& line : q.state->lines) {
        if (!line.object) continue;
        for (const sim::LineStopState& stop : line.stops) {
            if (stop.controller.get() != self) continue;
            // The low bits carry waiting[0]; bits 24 and 25 carry the highest index from 1 to 3
            // whose count is not zero. With 12 in waiting[0], some in waiting[2] and none in
            // waiting[3], the value is 0x200000C.
            std::int32_t value = stop.waiting[0];
            if (stop.waiting[3]) value |= 0x3000000;
            else if (stop.waiting[2]) value |= 0x2000000;
            else if (stop.waiting[1]) value |= 0x1000000;
            // If a line calls at this stop twice, the later call overwrites the earlier one.
            result.mapObj()->at(Value::object(line.object.get())) = Value::integer(value);
        }
    }
    (void)vm;
    return result;
}

// The stop of the receiver's line at the argument's position; null when unlinked or out of range.
const sim::LineStopState* lineStopOfArg(VM& vm, Object* self, const Value* argv) {
    const std::int32_t index = vm.toInt(argv[0]);
    const sim::LineState* line = sim::lineOf(self);
    if (!line || index < 0 || static_cast<std::size_t>(index) >= line->stops.size()) return nullptr;
    return &line->stops[static_cast<std::size_t>(index)];
}

} // namespace

script::Object* simStopController(GridObj* grid, int item) {
    SimState* state = sim::simOf(grid);
    if (!state || item < 0) return nullptr;
    // The item leads to a position in stopObjects, which registerStop records when it appends the
    // controller. The position is checked against the list before use, and the pointer returned is
    // borrowed from the simulation.
    const auto found = state->stopByItem.find(static_cast<std::uint32_t>(item));
    if (found == state->stopByItem.end() || found->second < 0 ||
        static_cast<std::size_t>(found->second) >= state->stopObjects.size())
        return nullptr;
    return state->stopObjects[static_cast<std::size_t>(found->second)].get();
}

std::vector<script::Object*> simStopControllers(GridObj* grid) {
    std::vector<script::Object*> out;
    if (SimState* state = sim::simOf(grid)) {
        out.reserve(state->stopObjects.size());
        for (const auto& stop : state->stopObjects) out.push_back(stop.get());
    }
    return out;
}

void registerLineQueryNatives(script::VM& vm) {
    implement(vm, "gsTransportLines", u"getStopCount", [](VM&, Object* self, int, const Value*) {
        const LineQuerySim q = querySimOf(self);
        return Value::integer(q.state ? static_cast<std::int32_t>(q.state->stopObjects.size()) : 0);
    });
    // Valid indices run from 0 to getStopCount - 1, in the order in which the controllers are
    // held.
    implement(vm, "gsTransportLines", u"getStop", [](VM& vm, Object* self, int, const Value* argv) {
        const std::int32_t index = vm.toInt(argv[0]);
        const LineQuerySim q = querySimOf(self);
        if (!q.state || index < 0 || static_cast<std::size_t>(index) >= q.state->stopObjects.size()) return Value::null();
        Object* stop = q.state->stopObjects[static_cast<std::size_t>(index)].get();
        return stop ? Value::object(stop) : Value::null();
    });
    implement(vm, "gsTransportLines", u"stopExists", stopExistsNative);
    implement(vm, "gsTransportLines", u"routeExists", routeExistsNative);
    implement(vm, "gsTransportStopController", u"getPassengersByLine", passengersByLine);
    implement(vm, "gsTransportLines", u"countLines", [](VM& vm, Object* self, int, const Value* argv) {
        const std::int32_t mask = vm.toInt(argv[0]);
        const bool activeOnly = vm.truthy(argv[1]);
        const LineQuerySim q = querySimOf(self);
        if (!q.state) return Value::integer(0);
        std::int32_t count = 0;
        // Deleted lines stay in the list, so they have to be skipped here. lineActive is asked
        // last and only when the caller wants active lines.
        for (const sim::LineState& line : q.state->lines)
            if (!line.deleted && sim::lineTypeInMask(mask, line.type) && (!activeOnly || sim::lineActive(vm, line))) ++count;
        return Value::integer(count);
    });
    implement(vm, "gsTransportLines", u"countStops", countStopsNative);
    implement(vm, "gsTransportLine", u"getVehicles", [](VM&, Object* self, int, const Value*) {
        Value list = Value::newArray();
        const sim::LineState* line = sim::lineOf(self);
        const std::shared_ptr<SimState> state = line ? sim::transport(self)->sim.lock() : nullptr;
        if (!state) return list;
        for (const std::int32_t v : line->vehicles) {
            const bool known = v >= 0 && static_cast<std::size_t>(v) < state->vehicles.size();
            // A vehicle number the simulation does not know gives null instead of being dropped,
            // so positions in the result match those in the line's vehicle list.
            Object* obj = known ? state->vehicles[static_cast<std::size_t>(v)].object.get() : nullptr;
            list.arrayObj()->elements.push_back(obj ? Value::object(obj) : Value::null());
        }
        return list;
    });
    implement(vm, "gsTransportLine", u"getStop", [](VM& vm, Object* self, int, const Value* argv) {
        const sim::LineStopState* stop = lineStopOfArg(vm, self, argv);
        return stop && stop->controller ? Value::object(stop->controller.get()) : Value::null();
    });
    implement(vm, "gsTransportLine", u"getPassengersTransported", [](VM& vm, Object* self, int, const Value* argv) {
        const sim::LineStopState* stop = lineStopOfArg(vm, self, argv);
        return Value::integer(stop ? stop->boardedHere : 0);
    });
    implement(vm, "gsTransportLine", u"getWaitingTime", [](VM& vm, Object* self, int, const Value* argv) {
        const sim::LineStopState* stop = lineStopOfArg(vm, self, argv);
        return Value::integer(stop ? stop->totalWaited : 0);
    });
    implement(vm, "gsTransportLine", u"hasTempStops", [](VM&, Object* self, int, const Value*) {
        const sim::LineState* line = sim::lineOf(self);
        bool any = false;
        if (line)
            for (const sim::LineStopState& stop : line->stops) any = any || sim::isTemporaryStop(stop);
        return Value::boolean(any);
    });
    // Adds up the lane lengths along the paths stored by computeSegment, so it is as current as
    // the last linking. Legs without a path add nothing: unreachable ones, the end of an open
    // line, and those segmentBetween prices as a straight line.
    implement(vm, "gsTransportLine", u"calculateLength", [](VM&, Object* self, int, const Value*) {
        const sim::LineState* line = sim::lineOf(self);
        const std::shared_ptr<SimState> state = line ? sim::transport(self)->sim.lock() : nullptr;
        float length = 0;
        if (state)
            for (const sim::LineStopState& stop : line->stops)
                for (const std::int32_t node : stop.legPath)
                    if (node >= 0 && static_cast<std::size_t>(node) < state->graph.nodes.size())
                        length += sim::nodeAt(*state, node).length;
        return Value::number(length);
    });
}

} // namespace vesk::engine
