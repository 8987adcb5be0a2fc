// The object tools' shared finish and cancel, and the registration of the object tool modes and natives.
#include "engine/tools/object_tools.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/timeline.h"
#include "engine/registrations.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/vm.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

constexpr int kCreateStopMode = 10;
constexpr int kPlaceObjectMode = 7;
constexpr int kRemoveObjectsMode = 8;

// A standing stop that took a preview's template in place, and that template's object.
struct UpgradedStop {
    std::uint32_t item;
    // Keeps the template object alive until the event loop after the commit, when the preview it
    // came from is no longer at hand.
    script::Ref<script::Object> model;
};

} // namespace

void removeObjectPreviews(script::VM& vm, GridObj* grid, ToolState& state) {
    // A copy: a removal may run script that reaches this state.
    const std::vector<std::uint32_t> previews = state.previewItems;
    // Goes from the last listed preview to the first, and unselects each one while its index still
    // names the item.
    for (auto p = previews.rbegin(); p != previews.rend(); ++p) {
        unselectPreviewItem(vm, grid, *p);
        gridEditRemoveItem(vm, grid, *p);
    }
    // Only the lists are emptied; the replaced items themselves are not touched here.
    state.previewItems.clear();
    state.replacedItems.clear();
}

// Commits the previews as one labelled group, then fires the script events. In stop mode a preview
// may be merged into a standing stop instead of being placed. The result is true even when there
// was nothing to do.
bool constructFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !view) return true;
    const int mode = toolEditMode(vm, view);
    const ToolState& state = *toolState(view);
    PreviewCommit how;
    if (mode == kCreateStopMode) {
        how.groupLabel = "%!10";
    } else {
        how.groupLabel = "%9 ";
        // The label takes the first preview's template name, and has to read it before the commit.
        if (!state.previewItems.empty()) how.groupLabel += gridItemInfo(vm, grid, state.previewItems.front()).templateInfo.name;
    }
    how.unselectPreview = [&](std::uint32_t p) { unselectPreviewItem(vm, grid, p); };
    std::vector<UpgradedStop> upgraded;
    if (mode == kCreateStopMode)
        how.takeOver = [&](std::uint32_t p, script::Object* timeline) {
            const GridItemInfo info = gridItemInfo(vm, grid, p);
            if (!info.valid || !(info.flags & kItemTransportStop)) return false;
            const int twin = findStopTwin(vm, grid, p);
            if (twin < 0) return false;
            const auto t = static_cast<std::uint32_t>(twin);
            // The twin is recorded as deleted before it changes and as created afterwards. In any
            // other order the timeline would hold the new template or rotation as the old state.
            timelineRecordDelete(vm, timeline, grid, t);
            GridData& map = *grid->data;
            map.items[t].templateIndex = map.items[p].templateIndex;
            map.items[t].rotation = map.items[p].rotation;
            gridEditItemChanged(grid, t);
            timelineRecordCreate(vm, timeline, grid, t);
            // Only noted here, as the events have to wait until the commit is through.
            upgraded.push_back({t, script::Ref<script::Object>(info.templateInfo.object)});
            return true;
        };
    // Calls the hooks above, which capture locals by reference, so those must stay alive until it
    // returns.
    const std::vector<std::uint32_t> placed = commitToolPreviews(vm, view, grid, how);
    for (const UpgradedStop& u : upgraded) {
        const script::Ref<script::Object> controller = gridItemController(vm, grid, u.item);
        if (!controller) continue;
        // Set before the event, so the "itemUpdated" handler already finds the new model. A
        // failing handler is logged and the next stop still gets its event.
        controller->var(u"<model>") = u.model ? script::Value::object(u.model.get()) : script::Value::null();
        try {
            vm.fireEvent(controller.get(), u"itemUpdated", {});
        } catch (const std::exception& e) {
            logWrite(LogLevel::Error, formatString("itemUpdated: %s", e.what()));
        }
    }
    fireOnCreateInstance(vm, grid, placed);
    return true;
}

void constructCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !view) return;
    ToolState& state = *toolState(view);
    // Lists made on another map hold indices that would name unrelated items here, so they are
    // forgotten without touching the grid.
    if (!grid->data || !toolPreviewOnMap(state, grid)) {
        state.previewItems.clear();
        state.replacedItems.clear();
        return;
    }
    // Puts the removals and the unselecting of the hovered cell into one batch, which ends with
    // the scope.
    GridEditBatch batch(vm, grid);
    removeObjectPreviews(vm, grid, state);
    // A hoverX of -1 means no cell is hovered.
    if (state.hoverX != -1) gridUnselectArea(vm, grid, state.hoverX, state.hoverZ, 1, 1);
}

void registerObjectTools(script::VM& vm) {
    // Placing stops and placing objects differ only in their move handler; constructFinish tells
    // them apart by the edit mode.
    registerToolMode(kCreateStopMode, {.move = createStopMove, .finish = constructFinish, .cancel = constructCancel});
    registerToolMode(kPlaceObjectMode, {.move = placeObjectMove, .finish = constructFinish, .cancel = constructCancel});
    registerToolMode(kRemoveObjectsMode,
                     {.move = removeObjectsMove, .finish = removeObjectsFinish, .cancel = removeObjectsCancel});
    // One record for both: the handlers read "editMode".
    const ToolMode rename{.move = renameMove, .finish = renameFinish, .cancel = renameCancel};
    registerToolMode(kRenameMode, rename);
    registerToolMode(kSetVariationMode, rename);
    bindObjectNatives(vm);
}

} // namespace vesk::engine
