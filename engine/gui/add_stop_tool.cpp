// The add-stop tool: its handlers and their registration as tool mode 9.
#include "engine/gui/add_stop_tool.h"

#include "engine/gui/control.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/registrations.h"
#include "engine/sim/transport/lines.h"
#include "engine/sim/state.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/vm.h"

#include <cmath>
#include <cstdlib>

namespace vesk::engine {

using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

constexpr int kAddStopMode = 9;

// The map view's "toolLine" when it holds a live line the simulation knows; else null.
Object* toolLine(VM& vm, ControlObj* control) {
    const Value v = storedMember(vm, control, u"toolLine");
    if (!v.is(Tag::Object)) return nullptr;
    Object* line = v.objectPtr();
    return !line->destroyed && simLineType(line) >= 0 ? line : nullptr;
}

bool inItems(const GridData& map, int item) { return item >= 0 && std::size_t(item) < map.items.size(); }

// Unselects the footprints of the listed items that lie inside the item list.
void unselectFootprints(VM& vm, GridObj* grid, const std::vector<int>& items) {
    if (!grid->data) return;
    for (int item : items) {
        if (!inItems(*grid->data, item)) continue;
        const GridData::Item& it = grid->data->items[std::size_t(item)];
        const ItemShape shape = gridItemShape(vm, grid, std::uint32_t(item));
        gridUnselectArea(vm, grid, it.x, it.z, shape.sizeX, shape.sizeZ);
    }
}

// The nearest stop to the picked cell and height among the items around it, or -1.
int nearestStop(VM& vm, GridObj* grid, int x, int z, int height, int mode) {
    const GridData& map = *grid->data;
    int best = -1;
    long bestDistance = 0;
    for (std::uint32_t item : gridItemsNear(vm, grid, x - 1, z - 1, x + 1, z + 1)) {
        if (item >= map.items.size()) continue;
        const GridData::Item& it = map.items[item];
        if (it.removed || !addStopCandidate(vm, grid, item, mode)) continue;
        const ItemShape shape = gridItemShape(vm, grid, item);
        if (shape.flags & kItemTemp) continue;
        // The footprint may miss the picked cell by one: an item at x = 10 with sizeX 2 covers 10
        // and 11 and accepts picks from 9 to 12.
        if (!(it.x <= x + 1 && it.x + shape.sizeX >= x && it.z <= z + 1 && it.z + shape.sizeZ >= z)) continue;
        const long distance = std::labs(long(mapHeightOf(map, it.height)) - height);
        if (best < 0 || distance < bestDistance) {
            best = int(item);
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// Decides by tool mode and shape type whether an item can become a stop. The index is checked
// here, so callers may pass one that is past the list or belongs to a removed item.
bool addStopCandidate(VM& vm, GridObj* grid, std::uint32_t item, int toolMode) {
    if (!grid || !grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) return false;
    const GridData& map = *grid->data;
    const ItemShape shape = gridItemShape(vm, grid, item);
    // A train station passes in mode 1 by its template name alone, before the kItemStop flag is
    // tested.
    if (toolMode == 1) {
        const std::uint16_t t = map.items[item].templateIndex;
        if (t < map.templateNames.size() && simIsTrainStation(map.templateNames[t])) return true;
    }
    if (!(shape.flags & kItemStop) || toolMode > 4) return false;
    const int t = shape.type;
    switch (toolMode) {
    case 0:
        if (t >= 2 && t <= 6) return true;
        // Types 10 to 12 belong to mode 1 but also serve mode 0 when the simulation allows buses
        // at tram stops and finds a platform: type 11 then passes in both modes.
        return t >= 10 && t <= 12 && simBusAtTramStops(vm) && simBusPlatformAtTramStop(vm, grid, item) >= 0;
    case 1: return t >= 10 && t <= 12;
    case 2: return t >= 13 && t <= 15;
    case 3: return t == 17;
    case 4: return t == 18;
    default: return false;
    }
}

// Moves the temporary stop to the item under the pointer. The hovered object is preferred and a
// pick into the map is the fallback; the old temporary stop is removed before a new one is tried,
// and the result is reported through onHoverAddStop.
void addStopMove(VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    Object* line = toolLine(vm, control);
    if (!line || !grid || !grid->data) return;
    const script::Ref<Object> keep(control);  // a handler may destroy the control
    const Value modeValue = storedMember(vm, control, u"toolMode");
    const int mode = modeValue.isUndefined() ? 0 : vm.toInt(modeValue);
    ToolState* state = toolState(control);

    int targetX = 0, targetZ = 0, chosen = -1;
    bool fromHover = false;
    Value& hover = control->var(u"hoverObject");
    // A destroyed hover object is cleared, and this call falls back to the pick.
    if (hover.is(Tag::Object) && hover.objectPtr()->destroyed) {
        hover = Value::null();
    } else if (hover.is(Tag::Object)) {
        const Value* held = hover.objectPtr()->findVar(u"<item>");
        const int item = held ? vm.toInt(*held) : -1;
        if (item >= 0 && addStopCandidate(vm, grid, std::uint32_t(item), mode)) {
            const GridData::Item& it = grid->data->items[std::size_t(item)];
            const ItemShape shape = gridItemShape(vm, grid, std::uint32_t(item));
            // The middle cell of the footprint stands for the whole item, so moving the pointer
            // within a hovered item does not rebuild the stop: x = 10 with sizeX 3 gives 11.
            targetX = it.x + shape.sizeX / 2;
            targetZ = it.z + shape.sizeZ / 2;
            chosen = item;
            fromHover = true;
        }
    }
    int targetHeight = 0;
    if (!fromHover) {
        const ToolPick pick = toolPick(vm, control, x, y, false);
        if (!pick.hit) return;
        targetX = pick.cellX;
        targetZ = pick.cellZ;
        // Converts the world height to 256 steps per cell, the scale compared with the item
        // heights in nearestStop: y = 8 with a cell size of 16 gives 128.
        targetHeight = int(std::lround(double(pick.point.y) * 256.0 / double(grid->data->cellSize)));
    }
    // The same target as last time keeps the current temporary stop and fires no event.
    if (targetX == state->hoverX && targetZ == state->hoverZ) return;

    // Must come before the removal, because the items are listed from the line's temporary stops.
    unselectFootprints(vm, grid, simLineTempStopItems(line));
    simLineRemoveTempStops(vm, line);

    if (!fromHover) chosen = nearestStop(vm, grid, targetX, targetZ, targetHeight, mode);
    Value controller = Value::null();
    // If nothing was chosen or the line refuses the stop, the item stays unselected and the event
    // carries null.
    if (chosen >= 0 && simLineAddStop(vm, line, chosen, true) >= 0) {
        gridSetSelected(vm, grid, std::uint32_t(chosen), true, false);
        if (script::Ref<Object> c = gridItemController(vm, grid, std::uint32_t(chosen))) controller = Value::object(c.get());
    }
    vm.fireEvent(control, u"onHoverAddStop", {controller});
    state->hoverX = targetX;
    state->hoverZ = targetZ;
}

// Turns the temporary stops into lasting ones. The items come back from the commit itself, and
// their selection is cleared whether or not it succeeded. Returns true even without a line.
bool addStopFinish(VM& vm, ControlObj* control, GridObj* grid) {
    // Needed across both events: a handler of the first may drop the control that the second is
    // fired on.
    const script::Ref<Object> keep(control);
    bool committed = false;
    if (Object* line = toolLine(vm, control); line && grid) {
        std::vector<int> items;
        committed = simLineCommitTempStops(vm, line, items) != 0;
        unselectFootprints(vm, grid, items);
    }
    // Sent in every case, so that handlers can clear their hover display before onAddStop reports
    // the commit.
    vm.fireEvent(control, u"onHoverAddStop", {Value::null()});
    if (committed) vm.fireEvent(control, u"onAddStop", {});
    return true;
}

// Drops the temporary stops without firing an event. Without a grid there is no selection to
// clear, but the line is still cleaned up.
void addStopCancel(VM& vm, ControlObj* control, GridObj* grid) {
    Object* line = toolLine(vm, control);
    if (!line) return;
    if (grid) unselectFootprints(vm, grid, simLineTempStopItems(line));
    simLineRemoveTempStops(vm, line);
}

void registerAddStopTool(VM& vm) {
    // The tool and the map interaction keep these as the map view's variables; the declared
    // fields read and write the same variables.
    if (script::ClassInfo* player = vm.findClass("gsGridPlayer")) {
        addVariableField(player, u"toolLine", FieldType::Object);
        addVariableField(player, u"toolMode", FieldType::Int);
        addVariableField(player, u"hoverObject", FieldType::Object);
    }
    // Registered even when the class above is not found; only the field declarations depend on it.
    ToolMode mode;
    mode.move = addStopMove;
    mode.finish = addStopFinish;
    mode.cancel = addStopCancel;
    registerToolMode(kAddStopMode, std::move(mode));
}

} // namespace vesk::engine
