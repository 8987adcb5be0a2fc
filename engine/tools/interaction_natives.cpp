// The map interaction natives: the map view's world position under a point, its edit mode, the
// grid's view mode, and the natives of grid controllers, item controllers and grid objects.
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/map_view_input.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "script/binding.h"
#include "script/vm.h"

#include <array>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;

namespace {

// Installs a native getter and setter into the class's own entry for `name`, when the class
// exists and declares that field.
void bindInteractionField(script::VM& vm, const char* className, std::u16string_view name,
                          std::function<Value(script::VM&, Object*)> get,
                          std::function<void(script::VM&, Object*, const Value&)> set) {
    script::ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    auto found = cls->fields.find(name);
    if (found == cls->fields.end()) return;
    found->second.get = std::move(get);
    found->second.set = std::move(set);
}

// Casts the view's ray through the point and returns where it crosses the plane y = 0. Without a
// ray the answer is the zero vector, so callers can't tell that case from a hit at the origin.
Value worldPosition(script::VM& vm, Object* self, int argc, const Value* args) {
    const float x = argc > 0 ? vm.toFloat(args[0]) : 0.0f;
    const float y = argc > 1 ? vm.toFloat(args[1]) : 0.0f;
    render::Vec3 from, to;
    if (!cameraRay(vm, self, from, to, x, y)) return Value::vector(0, 0, 0);
    // A level or rising ray has no crossing ahead of it, so its far end is returned instead. The
    // test also keeps the divisor below above zero.
    if (!(from.y > to.y)) return Value::vector(to.x, to.y, to.z);
    // The fraction of the way from `from` to `to` at which y reaches 0: heights 100 and -100 give
    // 0.5, the midpoint. It is not held at 1, so heights 100 and 50 give 2 and the ray is carried
    // on past `to`.
    const float s = from.y / (from.y - to.y);
    return Value::vector(from.x + s * (to.x - from.x), 0, from.z + s * (to.z - from.z));
}

// Reads the view's own variable; a missing or undefined one counts as mode 1, the mode registered
// with selectMode() below.
int editModeOf(script::VM& vm, Object* view) {
    const Value* held = view->findVar(u"editMode");
    if (!held) return 1;
    const Value mode = vm.resolve(*held);
    return mode.isUndefined() ? 1 : vm.toInt(mode);
}

void setEditMode(script::VM& vm, Object* view, const Value& value) {
    const std::int32_t mode = vm.toInt(vm.resolve(value));  // a bad value fails before anything changes
    // Read before the tool is cancelled, because the event at the end reports the mode being left.
    const int old = editModeOf(vm, view);
    // Keeps the view object allocated until the event has been fired, even if a step in between
    // drops the last other reference.
    const script::Ref<Object> keep(view);
    // The running tool is cancelled while the mode and tool members still hold its values; only
    // then are they reset.
    toolCancel(vm, view);
    putMember(vm, view, u"toolMode", Value::integer(0));
    putMember(vm, view, u"toolType", Value::integer(0));
    // Written straight into the variable that editModeOf reads, since the setter bound to this
    // field is this very function.
    view->var(u"editMode") = Value::integer(mode);
    putMember(vm, view, u"toolObject", Value::null());
    putMember(vm, view, u"toolObject2", Value::null());
    putMember(vm, view, u"toolLine", Value::null());
    if (const Value* hover = view->findVar(u"hoverObject"); hover && hover->is(Tag::Object) && hover->objectPtr())
        setHoverObject(vm, view, nullptr);
    // Fired last, so a handler sees the new mode and the cleared tool members. There is no test
    // for an unchanged mode: setting the same mode again also cancels the tool and fires the
    // event.
    vm.fireEvent(view, u"onModeChange", {Value::integer(old)});
}

// Stores the mode in the grid, copies it to the script variable, and refreshes the cover only when
// one of the bits 0x02 to 0x80 changed.
void setViewMode(script::VM& vm, Object* self, const Value& value) {
    GridObj* grid = asGrid(self);
    if (!grid) return;
    const auto mode = static_cast<std::uint32_t>(vm.toInt(vm.resolve(value)));
    const std::uint32_t old = grid->viewMode;
    // An unchanged mode stops here, so no cover pass runs and viewGeneration stays as it was.
    if (mode == old) return;
    grid->viewMode = mode;
    grid->var(u"viewMode") = Value::integer(static_cast<std::int32_t>(mode));
    // Bit 0 and the bits above 0xFF are stored without a refresh: 254 to 255 differs only in bit 0
    // and ends here, while 254 to 252 differs in 0x02 and goes on.
    if (!((old ^ mode) & 0xFEu)) return;
    // The area is given by its first and last cell, so a map 100 cells wide passes 0 and 99. The
    // cell count test keeps an empty map from passing -1.
    if (grid->data && grid->data->cells() > 0)
        fixGridCoverArea(vm, grid, 0, 0, grid->data->width - 1, grid->data->height - 1);
    // Raised after the cover has been redone, and also when there is no map to redo.
    ++grid->viewGeneration;
    logWrite(LogLevel::Info, formatString("grid: viewMode 0x%x", mode));
}

// A "<curveName>" variable takes precedence over the map's name list. Anything that leads to no
// item, or to an item past the end of the list, reads as an empty string.
Value itemName(script::VM& vm, Object* self) {
    if (!self) return Value::string(u"");
    if (const Value* curve = self->findVar(u"<curveName>")) return *curve;
    ControlledItem c;
    if (!controlledItem(vm, self, c) || c.item >= c.map->itemNames.size()) return Value::string(u"");
    return Value::string(utf8ToUtf16(c.map->itemNames[c.item]));
}

// Follows the same precedence as itemName, so a name that was set is read back from the same
// place.
void setItemName(script::VM& vm, Object* self, const Value& value) {
    if (!self) return;
    if (Value* curve = self->findVar(u"<curveName>")) {
        *curve = Value::string(vm.toStr(vm.resolve(value)));
        return;
    }
    ControlledItem c;
    if (!controlledItem(vm, self, c)) return;
    const std::string name = utf16ToUtf8(vm.toStr(vm.resolve(value)));
    // The name list may be shorter than the item list and grows only when a name is set: naming
    // item 5 in a list of two makes it six long, with empty names at 2 to 4.
    if (c.map->itemNames.size() <= c.item) c.map->itemNames.resize(std::size_t{c.item} + 1);
    c.map->itemNames[c.item] = name;
}

// The item flag word with its template's flags (when the template index names a template).
std::int32_t controlledFlags(script::VM& vm, const ControlledItem& c) {
    const GridData::Item& it = c.map->items[c.item];
    const PickCache& cache = pickCache(vm, c.grid);
    std::uint32_t f = it.flags;
    // The template's bits are added to the item's, so a bit set in either one shows. With an index
    // outside the cache the item's own bits stand alone.
    if (it.templateIndex < cache.templates.size()) f |= static_cast<std::uint32_t>(cache.templates[it.templateIndex].flags);
    return static_cast<std::int32_t>(f);
}

// Packs the footprint as rotated, not the template's own sides: sizeX in the high half and sizeZ
// in the low half. A 3 x 2 footprint gives 0x00030002, or 196610.
std::int32_t controlledSize(script::VM& vm, const ControlledItem& c) {
    const GridData::Item& it = c.map->items[c.item];
    const PickCache& cache = pickCache(vm, c.grid);
    // Keeps its default sides when the cache doesn't have the item's template, so a size is still
    // returned.
    PickTemplateInfo t;
    if (it.templateIndex < cache.templates.size()) t = cache.templates[it.templateIndex];
    const ItemFootprint fp = itemFootprint(t.width, t.length, static_cast<std::uint32_t>(t.diagonals), it.rotation);
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(fp.sizeX) << 16) | static_cast<std::uint32_t>(fp.sizeZ));
}

// A native of "gsGridItemController" over the controller's item: `neutral` when it has none.
using ItemNative = Value (*)(script::VM&, const ControlledItem&, int, const Value*);
// The returned function holds its own copies of `body` and `neutral`. It calls `body` only after
// controlledItem has checked the index, which is why the bodies below use items[c.item] without a
// test of their own.
script::NativeFn onControlledItem(ItemNative body, Value neutral) {
    return [body, neutral](script::VM& vm, Object* self, int argc, const Value* args) {
        ControlledItem c;
        return controlledItem(vm, self, c) ? body(vm, c, argc, args) : neutral;
    };
}

// The place counts of a grid object of one kind: 0 for other kinds and other objects.
template <std::size_t N>
Value placeCount(script::VM& vm, Object* self, int argc, const Value* args, std::array<std::int32_t, N> ObjectObj::*counts) {
    // A call without an argument becomes kind -1, which the range test below turns into a count of
    // 0.
    const std::int32_t kind = argc > 0 ? vm.toInt(args[0]) : -1;
    auto* object = dynamic_cast<ObjectObj*>(self);
    if (!object || kind < 0 || static_cast<std::size_t>(kind) >= N) return Value::integer(0);
    // `counts` points to a member array, so one function serves the home, work and visit places; N
    // comes from that array's type and bounds the kind.
    return Value::integer((object->*counts)[static_cast<std::size_t>(kind)]);
}

} // namespace

// Call this once the script classes are known to the VM: bindInteractionField returns without a
// word when the class or field isn't there, and the field then stays without its native access.
void registerInteractionNatives(script::VM& vm) {
    implement(vm, "gsGridPlayer", u"getWorldPosition", worldPosition);
    registerToolMode(1, selectMode());
    bindInteractionField(
        vm, "gsGridPlayer", u"editMode", [](script::VM& vm, Object* self) { return Value::integer(self ? editModeOf(vm, self) : 1); },
        [](script::VM& vm, Object* self, const Value& v) {
            if (self) setEditMode(vm, self, v);
        });
    bindInteractionField(
        vm, "gsGrid", u"viewMode",
        [](script::VM&, Object* self) {
            GridObj* grid = asGrid(self);
            return Value::integer(grid ? static_cast<std::int32_t>(grid->viewMode) : 254);
        },
        setViewMode);
    // Returns the "<model>" variable that itemController sets on the controllers it makes, or null
    // for a controller without one.
    implement(vm, "gsGridController", u"getModel", [](script::VM&, Object* self, int, const Value*) {
        const Value* model = self ? self->findVar(u"<model>") : nullptr;
        return model ? *model : Value::null();
    });
    implement(vm, "gsGridController", u"hasInstance", [](script::VM& vm, Object* self, int, const Value*) {
        const Value* instance = self ? self->findVar(u"<instance>") : nullptr;
        // A controller without the "<instance>" variable counts as having its instance. Only a
        // variable that is there but resolves to undefined or to a false value gives false.
        if (!instance) return Value::boolean(true);
        const Value v = vm.resolve(*instance);
        return Value::boolean(!v.isUndefined() && vm.truthy(v));
    });
    bindInteractionField(vm, "gsGridItemController", u"name", itemName, setItemName);
    implement(vm, "gsGridItemController", u"setColor",
              onControlledItem(
                  [](script::VM& vm, const ControlledItem& c, int argc, const Value* args) {
                      // Only queues the colour; nothing in the item changes here. A call without
                      // an argument queues nothing.
                      if (argc > 0) queueItemColor(c.grid, c.item, static_cast<std::uint32_t>(vm.toInt(args[0])));
                      return Value();
                  },
                  Value()));
    implement(vm, "gsGridItemController", u"getPos",
              onControlledItem(
                  [](script::VM&, const ControlledItem& c, int, const Value*) {
                      const GridData::Item& it = c.map->items[c.item];
                      // Here z is in the high half and x in the low half, the reverse of getSize:
                      // x 5, z 3 gives 0x00030005. The mask keeps the sign bits of a negative x
                      // out of the z half.
                      return Value::integer(static_cast<std::int32_t>((static_cast<std::uint32_t>(it.z) << 16) |
                                                                      (static_cast<std::uint32_t>(it.x) & 0xFFFFu)));
                  },
                  Value::integer(0)));
    implement(vm, "gsGridItemController", u"getSize",
              onControlledItem([](script::VM& vm, const ControlledItem& c, int, const Value*) { return Value::integer(controlledSize(vm, c)); },
                               Value::integer(0)));
    implement(vm, "gsGridItemController", u"getFlags",
              onControlledItem([](script::VM& vm, const ControlledItem& c, int, const Value*) { return Value::integer(controlledFlags(vm, c)); },
                               Value::integer(0)));
    // The renderer and the cover pass read a non-negative override as the item's type: -1 gives
    // the item back its template's type.
    implement(vm, "gsGridItemController", u"activate", [](script::VM& vm, Object* self, int, const Value*) {
        setItemActive(vm, self, -1);
        return Value();
    });
    implement(vm, "gsGridItemController", u"deactivate", [](script::VM& vm, Object* self, int, const Value*) {
        // 21 is the value that setItemActive takes as deactivated, so the two must stay the same.
        setItemActive(vm, self, 21);
        return Value();
    });
    implement(vm, "gsGridItemController", u"getStats", [](script::VM&, Object*, int, const Value*) { return Value::integer(0); });
    implement(vm, "gsGridItemController", u"getConnections", [](script::VM&, Object*, int, const Value*) { return Value::newArray(); });
    implement(vm, "gsGridObject", u"getHomePlaces", [](script::VM& vm, Object* self, int argc, const Value* args) {
        return placeCount(vm, self, argc, args, &ObjectObj::homePlaces);
    });
    implement(vm, "gsGridObject", u"getWorkPlaces", [](script::VM& vm, Object* self, int argc, const Value* args) {
        return placeCount(vm, self, argc, args, &ObjectObj::workPlaces);
    });
    implement(vm, "gsGridObject", u"getVisitPlaces", [](script::VM& vm, Object* self, int argc, const Value* args) {
        return placeCount(vm, self, argc, args, &ObjectObj::visitPlaces);
    });
}

} // namespace vesk::engine
