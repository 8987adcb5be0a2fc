#pragma once
// What a tool would do, shown before it does it: preview items (ordinary map items with the
// preview flag) and the items the tool would replace, both in the map view's ToolState; the
// commit that turns previews into placed items in one edit batch and one timeline group; and the
// cancel that takes them away. The lists belong to the map they were made on: on any other map
// (another grid, or a map loaded since) they name other items, so cancel and commit only empty
// them. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct ToolState;

// Called once per preview that became a placed item, in preview order.
using ToolCommitCallback = std::function<void(std::uint32_t preview, std::uint32_t placed)>;

// Whether the state's preview lists name items of the grid's current map (true while both lists
// are empty).
bool toolPreviewOnMap(const ToolState& state, const GridObj* grid);
// Ties the preview lists to the grid's current map before something is added to them; lists left
// from another map are dropped first (their indices mean other items here).
void toolClaimPreviewMap(ToolState& state, GridObj* grid);
// Adds a preview item (flags | preview flag; `height` in map units; `parent` -1 for none) and
// appends it to the view's previews. A negative result (nothing added) is returned unchanged and
// nothing is recorded. Call inside an edit batch.
int toolAddPreview(script::VM& vm, script::Object* mapView, GridObj* grid, const std::string& templateName, int x,
                   int height, int z, int rotation, std::uint32_t flags, int parent);
// Names an item the commit will remove and selects it (marked: in the conflict colour).
void toolReplace(script::VM& vm, script::Object* mapView, GridObj* grid, std::uint32_t item, bool marked);
// Removes the previews and unselects the replaced items in one edit batch, then empties both
// lists (without a grid only the lists are emptied).
void toolClearPreview(script::VM& vm, script::Object* mapView, GridObj* grid);
// How commitToolPreviews runs: the label of its timeline group; how a preview's highlight is
// taken off (empty: its item box's cells and the item); a step that may take a preview over
// instead of placing a copy of it (true: nothing is placed for it), given the open group's
// timeline or null; the callback of placed previews.
struct PreviewCommit {
    std::string groupLabel;
    std::function<void(std::uint32_t preview)> unselectPreview;
    std::function<bool(std::uint32_t preview, script::Object* timeline)> takeOver;
    ToolCommitCallback placed;
};
// The commit below without the creation events, in one edit batch that is closed on return;
// returns the placed items in preview order (empty without a grid).
std::vector<std::uint32_t> commitToolPreviews(script::VM& vm, script::Object* mapView, GridObj* grid,
                                              const PreviewCommit& how);
// Places the previews and removes the replaced items, unless a preview conflicts (then nothing is
// placed or removed and the replaced items are only unselected); fires "onCreateInstance" on the
// template of each new item that is not covered. Always true; without a grid nothing happens.
bool toolCommit(script::VM& vm, script::Object* mapView, GridObj* grid, const ToolCommitCallback& placed = {});

} // namespace vesk::engine
