// The tool natives of "gsGridPlayer": applying or resetting the tool, and the reports of its
// pending work (preview, replaced and upgraded items).
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/dispatch.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"

#include <vector>

namespace vesk::engine {

using script::Value;

namespace {

// The grid's template object of the item, or null.
script::Object* toolTemplateObject(const GridObj* grid, std::uint32_t item) {
    // The item index is checked against the item list, the template index against the name list,
    // and the name is then looked up in templateObjects. Failing any step gives null, so callers
    // may pass indices that no longer fit the map.
    if (!grid || !grid->data || item >= grid->data->items.size()) return nullptr;
    const GridData& map = *grid->data;
    const std::uint16_t t = map.items[item].templateIndex;
    if (t >= map.templateNames.size()) return nullptr;
    auto found = grid->templateObjects.find(map.templateNames[t]);
    return found == grid->templateObjects.end() ? nullptr : found->second.get();
}

// The view's grid when its preview lists name items of that grid's map: lists left from another
// map report nothing.
GridObj* previewGrid(script::VM& vm, script::Object* view) {
    // The tool state is read only once a grid is found; without one the result is null as well.
    GridObj* grid = toolGrid(vm, view);
    return grid && toolPreviewOnMap(*toolState(view), grid) ? grid : nullptr;
}

template <typename Items>
Value templateObjectsOf(GridObj* grid, const Items& items) {
    // Items without a template object are skipped, so the array can be shorter than the list and
    // positions need not match. Two items of one template give that object twice. A null grid
    // gives an empty array.
    Value out = Value::newArray();
    for (std::uint32_t item : items)
        if (script::Object* t = toolTemplateObject(grid, item)) out.arrayObj()->elements.push_back(Value::object(t));
    return out;
}

template <typename Items>
void appendControllers(script::VM& vm, GridObj* grid, const Items& items, Value& out) {
    // A null grid leaves `out` as it was, so getReplacedObjects can still add its object list
    // afterwards.
    if (!grid) return;
    for (std::uint32_t item : items)
        if (script::Ref<script::Object> c = gridItemController(vm, grid, item))
            out.arrayObj()->elements.push_back(Value::object(c.get()));
}

// An index past the end of the item list counts as unmarked.
bool carriesMark(const GridData& map, std::uint32_t item) {
    return item < map.items.size() && (map.items[item].flags & kItemMarked);
}

// One marked item among the previewed or replaced ones is enough for false. Without a preview on
// this grid's map there is nothing to object to, and the answer is true.
Value canApplyTool(script::VM& vm, script::Object* self, int, const Value*) {
    GridObj* grid = previewGrid(vm, self);
    if (!grid) return Value::boolean(true);
    const ToolState& s = *toolState(self);
    for (std::uint32_t item : s.previewItems)
        if (carriesMark(*grid->data, item)) return Value::boolean(false);
    for (std::uint32_t item : s.replacedItems)
        if (carriesMark(*grid->data, item)) return Value::boolean(false);
    return Value::boolean(true);
}

Value applyTool(script::VM& vm, script::Object* self, int argc, const Value* args) {
    // Finishing can run script handlers, which may drop the last other reference to the control;
    // `self` is still needed below.
    const script::Ref<script::Object> keep(self);
    const bool result = toolFinish(vm, self);
    const bool showNext = argc < 1 || vm.resolve(args[0]).toBool();
    // The pointer move at the press position follows the finish, so the next preview is built on
    // the map as it stands after the edit. A missing argument counts as true; an explicit false
    // leaves the view without that move.
    if (ControlObj* control = toolControlOf(self); control && showNext) {
        const ToolState& s = *toolState(self);
        controlPointerMove(vm, control, s.pressX, s.pressY);
    }
    return Value::boolean(result);
}

Value resetTool(script::VM& vm, script::Object* self, int, const Value*) {
    toolCancel(vm, self);
    return Value();
}

Value getNewItems(script::VM& vm, script::Object* self, int, const Value*) {
    return templateObjectsOf(previewGrid(vm, self), toolState(self)->previewItems);
}

Value getReplacedItems(script::VM& vm, script::Object* self, int, const Value*) {
    return templateObjectsOf(previewGrid(vm, self), toolState(self)->replacedItems);
}

Value getNewObjects(script::VM& vm, script::Object* self, int, const Value*) {
    Value out = Value::newArray();
    appendControllers(vm, previewGrid(vm, self), toolState(self)->previewItems, out);
    return out;
}

Value getReplacedObjects(script::VM& vm, script::Object* self, int, const Value*) {
    Value out = Value::newArray();
    const ToolState& s = *toolState(self);
    // Controllers of replaced items come first, then the replaced objects. An empty reference
    // there becomes a script null instead of being skipped.
    appendControllers(vm, previewGrid(vm, self), s.replacedItems, out);
    for (const script::Ref<script::Object>& o : s.replacedObjects)
        out.arrayObj()->elements.push_back(o ? Value::object(o.get()) : Value::null());
    return out;
}

Value getUpgradedItems(script::VM& vm, script::Object* self, int, const Value*) {
    // This uses toolGrid directly, so the map check of the preview lists does not apply here; an
    // index beyond the item list is still dropped by toolTemplateObject.
    return templateObjectsOf(toolGrid(vm, self), toolState(self)->upgradedItems);
}

} // namespace

void registerToolNatives(script::VM& vm) {
    // The other names are only implemented below; this one is first added to the class as a
    // method, provided the class is found.
    if (script::ClassInfo* gridPlayer = vm.findClass("gsGridPlayer")) addMethod(gridPlayer, u"veskGetUpgradedItems", 0, 0);
    implement(vm, "gsGridPlayer", u"canApplyTool", canApplyTool);
    implement(vm, "gsGridPlayer", u"applyTool", applyTool);
    implement(vm, "gsGridPlayer", u"resetTool", resetTool);
    implement(vm, "gsGridPlayer", u"getNewItems", getNewItems);
    implement(vm, "gsGridPlayer", u"getReplacedItems", getReplacedItems);
    implement(vm, "gsGridPlayer", u"getNewObjects", getNewObjects);
    implement(vm, "gsGridPlayer", u"getReplacedObjects", getReplacedObjects);
    implement(vm, "gsGridPlayer", u"veskGetUpgradedItems", getUpgradedItems);
}

} // namespace vesk::engine
