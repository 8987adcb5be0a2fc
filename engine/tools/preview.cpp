/*
 * Keeps a tool's pending change in two lists of the view's ToolState: the preview items it has
 * added and the standing items it would replace. The lists hold bare item indices, so they carry
 * the identity of the map they were made on, and adding to them claims that map first. A commit
 * tests the previews for conflicts, deletes the replaced items, mounts a copy of each preview and
 * finally removes the previews themselves. Clearing does only the removing and unselecting. Both
 * work inside one edit batch and leave the lists empty.
 */
#include "engine/tools/preview.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/timeline.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/modes.h"
#include "script/vm.h"

#include <vector>

namespace vesk::engine {

namespace {

// Whether the view's preview lists were made on the grid's current map.
bool previewOnThisMap(const ToolState& state, const GridObj* grid) {
    // A map that has been freed locks to null, which cannot equal the non-null grid->data, so
    // lists from a dead map never match.
    return grid && grid->data && state.previewGridSerial == grid->serial &&
           state.previewMapGeneration == grid->mapGeneration && state.previewMap.lock() == grid->data;
}

const char* commitGroupLabel(int editMode) {
    switch (editMode) {
    case 6: return "%3";
    case 11: return "%4";
    case 12: return "%5";
    case 17: return "%6";
    case 18: return "%7";
    default: return "%8";
    }
}

// Empties the grid's mount map when the commit ends, also by an exception.
struct MountMapScope {
    // Clearing on entry as well keeps entries left by earlier mounting out of this commit.
    GridObj* grid;
    explicit MountMapScope(GridObj* g) : grid(g) { grid->mountMap.clear(); }
    ~MountMapScope() { grid->mountMap.clear(); }
};

} // namespace

// The grid must not be null here; the callers test it and its data first.
void toolClaimPreviewMap(ToolState& state, GridObj* grid) {
    if (previewOnThisMap(state, grid)) return;
    state.previewItems.clear();
    state.replacedItems.clear();
    state.previewGridSerial = grid->serial;
    state.previewMapGeneration = grid->mapGeneration;
    state.previewMap = grid->data;
}


bool toolPreviewOnMap(const ToolState& state, const GridObj* grid) {
    if (state.previewItems.empty() && state.replacedItems.empty()) return true;
    return previewOnThisMap(state, grid);
}

int toolAddPreview(script::VM& vm, script::Object* mapView, GridObj* grid, const std::string& templateName, int x,
                   int height, int z, int rotation, std::uint32_t flags, int parent) {
    if (!grid || !grid->data) return -1;
    // The item is added before the lists are claimed, so a failed add leaves them untouched, even
    // lists of another map.
    const std::int32_t added =
        gridEditAddItem(vm, grid, templateName, x, height, z, rotation, flags | kItemTemp, parent, false);
    if (added < 0) return added;
    ToolState& state = *toolState(mapView);
    toolClaimPreviewMap(state, grid);
    state.previewItems.push_back(static_cast<std::uint32_t>(added));
    return added;
}

void toolReplace(script::VM& vm, script::Object* mapView, GridObj* grid, std::uint32_t item, bool marked) {
    if (!grid || !grid->data) return;
    ToolState& state = *toolState(mapView);
    toolClaimPreviewMap(state, grid);
    state.replacedItems.insert(item);
    gridSetSelected(vm, grid, item, true, marked);
}

void toolClearPreview(script::VM& vm, script::Object* mapView, GridObj* grid) {
    ToolState& state = *toolState(mapView);
    // Empty lists belong to no map, so they pass the map test below and the loops simply find
    // nothing to do.
    const bool empty = state.previewItems.empty() && state.replacedItems.empty();
    if (!grid || !grid->data || (!empty && !previewOnThisMap(state, grid))) {
        state.previewItems.clear();
        state.replacedItems.clear();
        return;
    }
    GridEditBatch batch(vm, grid);
    // Copies: a removal may run script that reaches this state.
    const std::vector<std::uint32_t> previews = state.previewItems;
    const std::set<std::uint32_t> replaced = state.replacedItems;
    // Newest first, so a preview added with an earlier one as its parent goes before that parent.
    for (auto p = previews.rbegin(); p != previews.rend(); ++p) {
        gridSetSelected(vm, grid, *p, false, false);
        gridEditRemoveItem(vm, grid, *p);
    }
    for (std::uint32_t r : replaced) gridSetSelected(vm, grid, r, false, false);
    state.previewItems.clear();
    state.replacedItems.clear();
}

std::vector<std::uint32_t> commitToolPreviews(script::VM& vm, script::Object* mapView, GridObj* grid,
                                              const PreviewCommit& how) {
    std::vector<std::uint32_t> newItems;
    if (!grid || !grid->data) return newItems;
    ToolState& state = *toolState(mapView);
    const bool empty = state.previewItems.empty() && state.replacedItems.empty();
    if (!empty && !previewOnThisMap(state, grid)) {
        state.previewItems.clear();
        state.replacedItems.clear();
        return newItems;
    }
    // Copies, because the callbacks and edits below may reach the lists in the view's state.
    const std::vector<std::uint32_t> previews = state.previewItems;
    const std::set<std::uint32_t> replaced = state.replacedItems;
    GridEditBatch batch(vm, grid);
    // Only neighbours in the list are tested against each other.
    bool conflict = false;
    // The loop does not stop at the first conflict. With previews a, b and c the pairs tested are
    // a-b and b-c, not a-c.
    for (std::size_t i = 0; i < previews.size(); ++i) {
        conflict |= gridCheckConflict(vm, grid, previews[i], replaced);
        if (i > 0) conflict |= gridItemsConflict(vm, grid, previews[i - 1], previews[i]);
    }
    // Stays null on a conflict, so no group is opened and none is closed at the end.
    script::Object* timeline = nullptr;
    if (!conflict) {
        timeline = playerTimeline(vm, mapView);
        if (timeline) timelineBeginGroup(vm, timeline, how.groupLabel);
        // The deletion is recorded while the item still stands; after the removal there would be
        // nothing left to record.
        for (std::uint32_t r : replaced) {
            gridSetSelected(vm, grid, r, false, false);
            timelineRecordDelete(vm, timeline, grid, r);
            gridEditRemoveItem(vm, grid, r);
        }
    }
    {
        MountMapScope mounting(grid);
        for (std::uint32_t p : previews) {
            // The highlight comes off before the conflict test, so a refused commit does not leave
            // it on the map.
            if (how.unselectPreview) {
                how.unselectPreview(p);
            } else {
                const ItemBox box = itemBox(vm, grid, p);
                gridUnselectArea(vm, grid, box.x, box.z, box.width, box.length);
                gridSetSelected(vm, grid, p, false, false);
            }
            if (conflict) continue;
            // A preview taken over gets no copy, no callback and no creation record here, but it
            // is still removed with the others below.
            if (how.takeOver && how.takeOver(p, timeline)) continue;
            const std::uint32_t m = gridMountObject(vm, grid, p);
            // Nothing was mounted for this preview. The result then has fewer entries than the
            // previews, so positions do not match up; the placed callback gives the pairs.
            if (m == 0xFFFFFFFFu) continue;
            newItems.push_back(m);
            if (how.placed) how.placed(p, m);
            timelineRecordCreate(vm, timeline, grid, m);
        }
        // Runs on a conflict too, and only after the last preview is handled, so the others still
        // stand while one is being mounted.
        for (auto p = previews.rbegin(); p != previews.rend(); ++p) gridEditRemoveItem(vm, grid, *p);
    }
    // Without a conflict these items were unselected and removed above.
    if (conflict)
        for (std::uint32_t r : replaced) gridSetSelected(vm, grid, r, false, false);
    state.previewItems.clear();
    state.replacedItems.clear();
    if (timeline) timelineEndGroup(vm, timeline);
    return newItems;
}

bool toolCommit(script::VM& vm, script::Object* mapView, GridObj* grid, const ToolCommitCallback& placed) {
    PreviewCommit how;
    how.groupLabel = commitGroupLabel(toolEditMode(vm, mapView));
    how.placed = placed;
    // The batch inside commitToolPreviews has closed by the time the creation events fire.
    fireOnCreateInstance(vm, grid, commitToolPreviews(vm, mapView, grid, how));
    return true;
}

} // namespace vesk::engine
