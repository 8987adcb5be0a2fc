// The grid edit natives: "findItem" and "getRandomItem" of "gsGrid", which find the controller
// object of a map item.
#include "core/text.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/registrations.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

namespace {

// One generator for every grid of the process, never reseeded.
std::uint32_t randomItemState = 1;

// Advances the state twice and joins bits 16 to 30 of each step into one number of 30 bits, the
// first step in the high half. From state 1 the first step gives 41 and the second 18467, so the
// first result is 41 * 32768 + 18467 = 1361955.
std::uint32_t nextRandom() {
    const std::uint32_t s1 = randomItemState * 214013u + 2531011u;
    const std::uint32_t s2 = s1 * 214013u + 2531011u;
    randomItemState = s2;
    return (((s1 >> 16) & 0x7FFFu) << 15) | ((s2 >> 16) & 0x7FFFu);
}

Value controllerOf(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const script::Ref<script::Object> c = gridItemController(vm, grid, item);
    return c ? Value::object(c.get()) : Value::null();
}

// The grid's template object of the item's template, or null.
script::Object* templateObjectOf(const GridObj* grid, const GridData::Item& item) {
    const GridData& map = *grid->data;
    // An index past the name table counts as an item without a template instead of reading outside
    // the vector.
    if (item.templateIndex >= map.templateNames.size()) return nullptr;
    auto it = grid->templateObjects.find(map.templateNames[item.templateIndex]);
    return it == grid->templateObjects.end() ? nullptr : it->second.get();
}

// Null both for a value that is no object and for an object of another class; findItem then takes
// its argument as a name, getRandomItem gives up.
ObjectObj* templateArgument(script::VM& vm, const Value& arg) {
    const Value v = vm.resolve(arg);
    return v.is(script::Tag::Object) ? dynamic_cast<ObjectObj*>(v.objectPtr()) : nullptr;
}

Value findItem(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 1) return Value::null();
    // Keeps the map alive for the whole call: `map` refers into it, and would dangle if the grid's
    // own pointer were replaced meanwhile.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    if (ObjectObj* wanted = templateArgument(vm, args[0])) {
        // The lowest matching index wins. Hidden items are passed over here, but not in the search
        // by name below.
        for (std::uint32_t i = 0; i < map.items.size(); ++i) {
            const GridData::Item& item = map.items[i];
            if (item.removed || (item.flags & kItemHidden)) continue;
            if (templateObjectOf(grid, item) == wanted) return controllerOf(vm, grid, i);
        }
        return Value::null();
    }
    const std::string name = utf16ToUtf8(vm.toStr(vm.resolve(args[0])));
    const Value position = argc >= 2 ? vm.resolve(args[1]) : Value::null();
    const GridEditState& state = gridEditState(vm, grid);
    const double c = map.cellSize;
    // Both sizes bound the loop, so items beyond the end of the name table are never matched.
    for (std::uint32_t i = 0; i < map.items.size() && i < map.itemNames.size(); ++i) {
        const GridData::Item& item = map.items[i];
        if (item.removed || map.itemNames[i] != name) continue;
        if (position.is(script::Tag::Vector)) {
            const TemplateInfo& t = itemTemplateOf(state, item);
            // x and z below are the centre of the footprint, measured from the middle of the map:
            // on 100 cells of size 3, an item at x 50 and 2 cells wide lies at (100 + 2 - 100) * 3
            // * 0.5 = 3.
            const ItemFootprint f = itemFootprint(t.width, t.length, t.diagonals, item.rotation);
            // The item's drawn height: its stored height in map units.
            const double x = (2.0 * item.x + f.sizeX - map.width) * c * 0.5;
            // 256 height units make one cell side, so with cells of size 3 a map height of 512
            // becomes 6.
            const double y = mapHeightOf(map, item.height) * c / 256.0;
            const double z = (2.0 * item.z + f.sizeZ - map.height) * c * 0.5;
            const double dx = x - position.component(0), dy = y - position.component(1), dz = z - position.component(2);
            // Compares squares, so an item within a distance of 1, the limit included, is
            // accepted. Without a vector argument the first item of the name is taken.
            if (dx * dx + dy * dy + dz * dz > 1.0) continue;
        }
        return controllerOf(vm, grid, i);
    }
    return Value::null();
}

// The places of a building template for the count form, or -1 when the item does not qualify.
std::int64_t placeCount(script::VM& vm, script::Object* obj, int kind, int cls) {
    auto* t = dynamic_cast<ObjectObj*>(obj);
    if (!t) return -1;
    const std::optional<Value> type = templateMember(vm, t, u"type");
    if (!type || vm.toInt(*type) != kTypeBuilding) return -1;
    const bool inClass = cls >= 0 && cls <= 6;
    // A class outside 0 to 6 counts as 0 places rather than -1, so the building still qualifies
    // when the caller's range includes 0.
    if (kind == 1) return inClass ? t->homePlaces[static_cast<std::size_t>(cls)] : 0;
    if (kind == 2) return inClass ? t->workPlaces[static_cast<std::size_t>(cls)] : 0;
    // From here on `kind` indexes visitPlaces directly, so this range check has to stay ahead of
    // that access.
    if (kind < 0 || kind > 12) return -1;
    // A set bit excludes the class. Classes outside 0 to 31 skip the test, which also keeps the
    // shift within its defined range.
    if (cls >= 0 && cls <= 31 && (t->visitorMask >> cls) & 1u) return -1;
    return t->visitPlaces[static_cast<std::size_t>(kind)];
}

// Draws a random bucket and takes the first item in it that qualifies, so chance picks the bucket
// and not the item within it. Fewer than four arguments ask for a template, four or more for a
// kind, a class and a range of places.
Value getRandomItem(script::VM& vm, script::Object* self, int argc, const Value* args) {
    GridObj* grid = asGrid(self);
    if (!grid || !grid->data || argc < 1) return Value::null();
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    const GridEditState& state = gridEditState(vm, grid);
    ObjectObj* wanted = nullptr;
    int kind = 0, cls = 0, low = 0, high = 0;
    if (argc < 4) {
        wanted = templateArgument(vm, args[0]);
        if (!wanted) return Value::null();
    } else {
        kind = vm.toInt(args[0]);
        cls = vm.toInt(args[1]);
        low = vm.toInt(args[2]);
        high = vm.toInt(args[3]);
    }
    const auto n = static_cast<std::uint32_t>(state.buckets.size());
    // An index without buckets has to leave here, because the draw below divides by n.
    if (n == 0) return Value::null();
    // The limit ends the search when nothing qualifies. Buckets are drawn with repetition, so null
    // means that no draw hit a match, not that every bucket was looked at.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        for (std::uint32_t i : state.buckets[nextRandom() % n]) {
            if (i >= map.items.size()) continue;
            const GridData::Item& item = map.items[i];
            if (item.removed || (item.flags & kItemHidden)) continue;
            script::Object* obj = templateObjectOf(grid, item);
            if (!obj) continue;
            if (wanted) {
                if (obj != wanted) continue;
            } else {
                const std::int64_t count = placeCount(vm, obj, kind, cls);
                // Both ends of the range belong to it: with low 2 and high 4, a building of 4
                // places qualifies and one of 5 does not. The -1 of placeCount is tested apart,
                // since low may be negative.
                if (count < 0 || count < low || count > high) continue;
            }
            return controllerOf(vm, grid, i);
        }
    }
    return Value::null();
}

} // namespace

void registerGridEditNatives(script::VM& vm) {
    implement(vm, "gsGrid", u"findItem", findItem);
    implement(vm, "gsGrid", u"getRandomItem", getRandomItem);
}

} // namespace vesk::engine
