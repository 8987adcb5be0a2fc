// The remove-objects tool: the item under the pointer, climbed to the item its attached parts hang
// on, is selected with those parts, and applying the tool demolishes the first removable one.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Cells added around a position or an item. Around hover cell 20 the cleared span starts at 15 and
// is 10 wide, so it covers 15 to 24.
constexpr int kRemoveHoverReach = 5;

// "toolMode" 1 keeps the street network: its pieces (types 2 to 9, stops aside) are shown blocked.
bool keepsNetworkPiece(script::VM& vm, script::Object* view, const GridItemInfo& info) {
    return vm.toInt(storedMember(vm, view, u"toolMode")) == 1 && info.templateInfo.type >= 2 && info.templateInfo.type <= 9 &&
           !(info.flags & kItemTransportStop);
}

} // namespace

// removeObjectsMove and renameMove of one view both keep their last root item in this record.
ObjectToolHover& objectToolHover(script::Object* mapView) { return toolState(mapView)->objectHover; }

// Links count from 1, with 0 for none: an attached part with link 4 leads to item 3. An index
// outside the map, such as -1 for no item, gives -1, and a link past the end stops the climb at
// the item reached.
int climbToRootItem(const GridData& map, int item) {
    if (item < 0 || static_cast<std::size_t>(item) >= map.items.size()) return -1;
    // A map read from disk may link items in a ring: at most one step per item.
    for (std::size_t steps = 0; item >= 0 && steps < map.items.size(); ++steps) {
        const GridData::Item& it = map.items[static_cast<std::size_t>(item)];
        if (!(it.flags & kItemAttachedPart) || it.link == 0 || it.link > map.items.size()) break;
        item = static_cast<int>(it.link - 1);
    }
    return item;
}

void unselectToolSelection(script::VM& vm, GridObj* grid, ToolState& state) {
    if (!toolPreviewOnMap(state, grid)) {
        // Indices of another map: they name other items here.
        state.replacedItems.clear();
        return;
    }
    // Walks a copy, so a change to the set during the calls cannot break the loop.
    const std::set<std::uint32_t> selected = state.replacedItems;
    for (std::uint32_t item : selected) gridSetSelected(vm, grid, item, false, false);
    state.replacedItems.clear();
}

void removeObjectsMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data || !view) return;
    const ToolPick pick = toolPick(vm, control, x, y, false);
    if (!pick.hit) return;
    ToolState& state = *toolState(view);
    ObjectToolHover& hover = objectToolHover(view);
    const int o = climbToRootItem(*grid->data, pick.item);
    // Same cell and same root: neither the selection nor the scripts need an update, so the event
    // fires only when one of them changes.
    if (pick.cellX == state.hoverX && pick.cellZ == state.hoverZ && o == hover.item) return;
    {
        // The inner block closes the batch before the hover event fires.
        GridEditBatch batch(vm, grid);
        // -1 means that no cell has been hovered yet.
        if (state.hoverX != -1)
            gridUnselectArea(vm, grid, state.hoverX - kRemoveHoverReach, state.hoverZ - kRemoveHoverReach, 2 * kRemoveHoverReach,
                             2 * kRemoveHoverReach);
        unselectToolSelection(vm, grid, state);
        if (o != -1) {
            const auto root = static_cast<std::uint32_t>(o);
            const GridItemInfo info = gridItemInfo(vm, grid, root);
            // The indices go straight into the set here, so lists of another map have to be
            // dropped first or the two would mix.
            toolClaimPreviewMap(state, grid);
            state.replacedItems.insert(root);
            // A kept piece is shown marked and enters the list alone; its parts are not gathered.
            if (keepsNetworkPiece(vm, view, info)) {
                gridSetSelected(vm, grid, root, true, true);
            } else {
                gridSetSelected(vm, grid, root, true, false);
                for (std::uint32_t i : gridGetObjects(vm, grid, info.x - kRemoveHoverReach, info.z - kRemoveHoverReach,
                                                      info.width + 2 * kRemoveHoverReach, info.length + 2 * kRemoveHoverReach)) {
                    // Only direct parts of the root within the reach are taken. For root 3 these
                    // are the attached parts with link 4; a part hanging on another part has a
                    // different link.
                    const GridData::Item& part = grid->data->items[i];
                    if (part.link == root + 1 && (part.flags & kItemAttachedPart)) state.replacedItems.insert(i);
                }
            }
        }
    }
    state.hoverX = pick.cellX;
    state.hoverZ = pick.cellZ;
    hover.item = o;
    vm.fireEvent(view, u"onHoverDemolish", {script::Value::boolean((state.moveButtons & 1) != 0)});
}

// The early exits all return true; only demolishItem can make the result false.
bool removeObjectsFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!view) return true;
    objectToolHover(view).item = -1;
    if (!grid || !grid->data) return true;
    ToolState& state = *toolState(view);
    if (!toolPreviewOnMap(state, grid)) {
        state.replacedItems.clear();
        return true;
    }
    GridEditBatch batch(vm, grid);
    const std::vector<std::uint32_t> chosen(state.replacedItems.begin(), state.replacedItems.end());
    // Checked anew before each use, since demolishing can remove further items of the list or
    // change the map.
    const auto standing = [&](std::uint32_t item) {
        return grid->data && item < grid->data->items.size() && !grid->data->items[item].removed;
    };
    bool result = true;
    // The set yields ascending indices, so a part with a lower index than its root is looked at
    // first; it is passed over while it is linked.
    for (std::uint32_t item : chosen) {
        if (!standing(item)) continue;
        const ItemShape shape = gridItemShape(vm, grid, item);
        const bool removable = !(shape.flags & kItemBlocked) &&
                               (!(shape.flags & kItemAttachedPart) || grid->data->items[item].link == 0);
        if (removable) {
            // Emptied before the demolition, so code reached from there does not find the old
            // selection.
            state.replacedItems.clear();
            result = demolishItem(vm, control, grid, item, 0);
            break;
        }
        gridSetSelected(vm, grid, item, false, false);
    }
    // Covers the items after the demolished one, which the loop above never reached.
    for (std::uint32_t item : chosen)
        if (standing(item)) gridSetSelected(vm, grid, item, false, false);
    state.replacedItems.clear();
    if (state.hoverX != -1)
        gridUnselectArea(vm, grid, state.hoverX - kRemoveHoverReach, state.hoverZ - kRemoveHoverReach, 2 * kRemoveHoverReach,
                         2 * kRemoveHoverReach);
    return result;
}

void removeObjectsCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!view) return;
    ToolState& state = *toolState(view);
    if (grid && grid->data) unselectToolSelection(vm, grid, state);
    // Needed for the case without a map, where there is nothing to unselect but the list must
    // still go.
    state.replacedItems.clear();
}

} // namespace vesk::engine
