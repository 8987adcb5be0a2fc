#include "engine/tools/item_controllers.h"

#include "engine/map/grid_object.h"
#include "script/vm.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, std::uint32_t)> gridItemControllerRemovedOverride;

script::Ref<script::Object> gridItemController(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (!grid || !grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) return {};
    auto it = grid->itemControllers.find(item);
    if (it != grid->itemControllers.end() && it->second && !it->second->destroyed) return it->second;
    script::Ref<script::Object> controller = vm.newObject(vm.findClass("gsGridItemController"), nullptr);
    if (!controller) return {};
    controller->var(u"<item>") = script::Value::integer(static_cast<std::int32_t>(item));
    grid->itemControllers[item] = controller;
    return controller;
}

void gridItemControllerRemoved(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (gridItemControllerRemovedOverride) return gridItemControllerRemovedOverride(vm, grid, item);
    if (!grid) return;
    auto it = grid->itemControllers.find(item);
    if (it == grid->itemControllers.end()) return;
    script::Ref<script::Object> controller = std::move(it->second);
    grid->itemControllers.erase(it);
    if (controller && !controller->destroyed) vm.destroy(controller.get());
}

void queueItemColor(GridObj* grid, std::uint32_t item, std::uint32_t colour) {
    if (grid) grid->itemStateChanges.push_back({item, colour, 1});
}

} // namespace vesk::engine
