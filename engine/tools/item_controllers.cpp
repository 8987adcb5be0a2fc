/*
 * Gives map items their script controllers and carries out what scripts ask of them.
 * itemController looks in the picking cache first, and otherwise makes an object under the grid
 * that carries the item's index. controlledItem goes the other way, from that parent and index
 * back to grid, map and item, and setItemActive relies on it. When an item goes,
 * gridItemControllerRemoved takes its entry out of the cache and destroys the controller.
 */
#include "engine/tools/item_controllers.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/item_stamps.h"
#include "engine/objects/members.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "script/vm.h"

#include <cmath>
#include <numbers>

namespace vesk::engine {

using script::Value;

std::function<void(script::VM&, GridObj*, std::uint32_t)> gridItemControllerRemovedOverride;

// Unlike itemController, this refuses a removed item before the cache is asked, and it returns a
// counted reference.
script::Ref<script::Object> gridItemController(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (!grid || !grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) return {};
    return script::Ref<script::Object>(itemController(vm, grid, item));
}

script::Object* itemController(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (!grid || !grid->data) return nullptr;
    // Keeps this map alive for the references taken below, even if a call in between gives the
    // grid another one.
    const std::shared_ptr<GridData> hold = grid->data;
    const GridData& map = *hold;
    PickCache& cache = pickCache(vm, grid);
    // A cached controller that has been destroyed is passed over, and a new one takes its place in
    // the cache.
    if (auto found = cache.controllers.find(item); found != cache.controllers.end() && found->second && !found->second->destroyed)
        return found->second.get();
    if (item >= map.items.size()) return nullptr;
    const GridData::Item& it = map.items[item];
    // The cache follows the item stamp, which moves only when an edit batch ends: a template that
    // the map took up inside the open batch (a replay's or a tool's first item of it), or whose
    // object was loaded since, is not in it yet.
    if (it.templateIndex >= cache.templates.size() || !cache.templates[it.templateIndex].object)
        refreshPickTemplates(vm, grid, cache);
    if (it.templateIndex >= cache.templates.size() || !cache.templates[it.templateIndex].object) return nullptr;
    // Taken only after the possible refresh, so that it refers to the refreshed list.
    const PickTemplateInfo& templ = cache.templates[it.templateIndex];
    if (script::Object* stop = simStopController(grid, static_cast<int>(item))) {
        cache.controllers[item] = script::Ref<script::Object>(stop);
        return stop;
    }
    const std::uint32_t flags = static_cast<std::uint32_t>(templ.flags) | it.flags;
    const script::ClassInfo* cls = vm.findClass(flags & 0x2000u ? "gsTransportStopController" : "gsGridItemController");
    if (!cls) return nullptr;
    const script::Ref<script::Object> controller = vm.newObject(cls, grid);
    if (!controller) return nullptr;
    const ItemFootprint fp = itemFootprint(templ.width, templ.length, static_cast<std::uint32_t>(templ.diagonals), it.rotation);
    const float cs = map.cellSize;
    // The centre of the footprint, with the world's origin at the middle of the map. Working in
    // half cells keeps the sum whole: a 2-cell side at x 10 on a map 100 wide gives -78, which is
    // -624 at cell size 16. Heights count 256 to a cell.
    const Value position = Value::vector(static_cast<float>(fp.sizeX + 2 * it.x - map.width) * cs * 0.5f,
                                         static_cast<float>(it.height) * cs / 256,
                                         static_cast<float>(fp.sizeZ + 2 * it.z - map.height) * cs * 0.5f);
    // A quaternion takes half the angle: each rotation step is a quarter turn, so step 1 gives pi
    // / 4 here. The minus sign on the sine sets the direction of the turn.
    const double half = static_cast<double>(it.rotation) * std::numbers::pi / 4;
    putMember(vm, controller.get(), u"position", position);
    putMember(vm, controller.get(), u"globalPos", position);
    putMember(vm, controller.get(), u"orientation",
              Value::quat(0, static_cast<float>(-std::sin(half)), 0, static_cast<float>(std::cos(half))));
    // controlledItem needs this index to find the item again; without it the controller's natives
    // give their neutral results.
    controller->var(u"<item>") = Value::integer(static_cast<std::int32_t>(item));
    controller->var(u"<model>") = Value::object(templ.object);
    cache.controllers[item] = controller;
    return controller.get();
}

void gridItemControllerRemoved(script::VM& vm, GridObj* grid, std::uint32_t item) {
    // An override replaces everything below, including the test for a missing grid.
    if (gridItemControllerRemovedOverride) return gridItemControllerRemovedOverride(vm, grid, item);
    if (!grid || !grid->pickIndex) return;
    auto& controllers = grid->pickIndex->controllers;
    auto found = controllers.find(item);
    if (found == controllers.end()) return;
    // The entry leaves the cache before the object is destroyed, so a lookup made during the
    // destroy can't find it; this reference keeps the object allocated meanwhile.
    const script::Ref<script::Object> controller = std::move(found->second);
    controllers.erase(found);
    if (controller && !controller->destroyed) vm.destroy(controller.get());
}

// `out` is written only on success. Its pointers own nothing, so use them only while the grid
// keeps this map. The item's removed mark is not looked at.
bool controlledItem(script::VM& vm, script::Object* controller, ControlledItem& out) {
    if (!controller) return false;
    GridObj* grid = asGrid(controller->parent);
    if (!grid || !grid->data) return false;
    const Value* held = controller->findVar(u"<item>");
    if (!held) return false;
    const Value index = vm.resolve(*held);
    if (!index.is(script::Tag::Int) || index.asInt() < 0 || static_cast<std::size_t>(index.asInt()) >= grid->data->items.size())
        return false;
    out = {grid, grid->data.get(), static_cast<std::uint32_t>(index.asInt())};
    return true;
}

void setItemActive(script::VM& vm, script::Object* controller, std::int8_t state) {
    ControlledItem c;
    if (!controlledItem(vm, controller, c)) return;
    GridData::Item& it = c.map->items[c.item];
    if (it.typeOverride == state) return;
    it.typeOverride = state;
    const bool deactivated = state == 21;
    logWrite(LogLevel::Info, formatString("grid item %u (%d,%d): %s", c.item, int{it.x}, int{it.z},
                                          deactivated ? "deactivated" : "activated"));
    // The new state is already stored at this point, so the division refresh and the change report
    // both see it.
    markItemActivity(c.grid, c.item, !deactivated);
    gridItemsChangedOutsideBatch(c.grid, {c.item});
}

void queueItemColor(GridObj* grid, std::uint32_t item, std::uint32_t colour) {
    if (grid) grid->itemStateChanges.push_back({item, colour, 1});
}

} // namespace vesk::engine
