// The rename and set-variation tools: the item under the pointer (in the rename tool, a plain
// street piece with the whole street up to the next junction) is selected and its controller
// handed to the scripts; applying records the names, or sets the chosen design where the template
// offers it.
#include "core/format.h"
#include "core/text.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/objects/members.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"

#include <bit>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {

namespace {

// A street selection stops growing once it holds this many pieces.
constexpr std::size_t kStreetLimit = 512;
// Cells searched around a piece for its neighbours; whether they really touch is tested
// afterwards.
constexpr int kStreetReach = 5;

// The four direction bytes ORed into one.
std::uint32_t foldedDirections(std::uint32_t mask) { return (mask | mask >> 8 | mask >> 16 | mask >> 24) & 0xFF; }

// A street is followed only through pieces of one kind. Behind streetPiece, which lets types 1 to
// 15 pass, kind 3 stands for types 2 to 9.
int streetKind(int type) {
    if (type == 1) return 0;
    if (type >= 10 && type <= 12) return 1;
    if (type >= 13 && type <= 15) return 2;
    return 3;
}

bool streetPiece(const GridItemInfo& info) {
    return info.valid && info.templateInfo.type >= 1 && info.templateInfo.type <= 15 && !(info.flags & kItemTransportStop);
}

// The street through root t: the chain of joined pieces of t's kind with at most two directions;
// a junction is reached but neither selected nor followed.
std::vector<std::uint32_t> streetSelection(script::VM& vm, GridObj* grid, std::uint32_t t) {
    const GridItemInfo R = gridItemInfo(vm, grid, t);
    // A root that is no street piece, or is itself a junction, is selected alone. Connections
    // 0x4400 fold to 0x44, two directions, and pass; 0x55 has four and does not.
    if (!streetPiece(R) || std::popcount(foldedDirections(R.connections)) > 2) return {t};
    const int kind = streetKind(R.templateInfo.type);
    std::vector<std::uint32_t> selection{t};
    // Holds the pieces already joined, junctions included, so a street that closes on itself still
    // ends the search.
    std::set<std::uint32_t> visited{t};
    std::vector<GridItemInfo> work{R};
    while (!work.empty()) {
        const GridItemInfo C = work.back();
        work.pop_back();
        for (std::uint32_t s : gridGetObjects(vm, grid, C.x - kStreetReach, C.z - kStreetReach, C.width + 2 * kStreetReach,
                                              C.length + 2 * kStreetReach)) {
            if (visited.count(s)) continue;
            const GridItemInfo I = gridItemInfo(vm, grid, s);
            if (!streetPiece(I) || streetKind(I.templateInfo.type) != kind) continue;
            // Widened to 64 bits so that the edge sums cannot overflow.
            const std::int64_t cx = C.x, cz = C.z, cw = C.width, cl = C.length, ix = I.x, iz = I.z, iw = I.width, il = I.length;
            std::uint32_t c = 0, sideOfI = 0;
            // The z ranges overlap, so the pieces can only meet along x. With C at x 10 and width
            // 4, a neighbour at x 14 needs direction 0x04 open in C and the opposite 0x40 open in
            // itself.
            if (iz < cz + cl && cz < iz + il) {
                if (ix == cx + cw) c = 0x04, sideOfI = 0x40;
                else if (ix + iw == cx) c = 0x40, sideOfI = 0x04;
                else continue;
            } else if (ix < cx + cw && cx < ix + iw) {
                // The same test along z: 0x10 points to higher z and 0x01 to lower z.
                if (iz == cz + cl) c = 0x10, sideOfI = 0x01;
                else if (iz + il == cz) c = 0x01, sideOfI = 0x10;
                else continue;
            } else {
                // Pieces that meet only at a corner are not joined.
                continue;
            }
            const std::uint32_t folded = foldedDirections(I.connections);
            // Both sides must be open towards each other, or parallel streets lying edge to edge
            // would be taken as one.
            if (!(foldedDirections(C.connections) & c) || !(folded & sideOfI)) continue;
            // Marked only after the tests have passed: a piece that does not touch C may still
            // touch a later one.
            visited.insert(s);
            if (std::popcount(folded) <= 2) {
                selection.push_back(s);
                work.push_back(I);
            }
        }
        // Tested after a piece's whole neighbourhood, so the selection can end slightly above the
        // limit.
        if (selection.size() >= kStreetLimit) break;
    }
    return selection;
}

} // namespace

void renameMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data || !view) return;
    const ToolPick pick = toolPick(vm, control, x, y, false);
    if (!pick.hit) return;
    ToolState& state = *toolState(view);
    ObjectToolHover& hover = objectToolHover(view);
    const int t = climbToRootItem(*grid->data, pick.item);
    // Emptied before the test below, which then sees an item under the pointer with nothing
    // selected and builds the selection again.
    if (!toolPreviewOnMap(state, grid)) state.replacedItems.clear();
    // The last part compares pointer and list. Item 7 hovered again with an empty list goes on,
    // while empty ground with an empty list returns.
    if (t == hover.item && state.areaDrag == hover.areaDrag && (t == -1) == state.replacedItems.empty()) return;
    // Part of the test above because the drag state decides between the whole street and the
    // single piece.
    hover.areaDrag = state.areaDrag;
    const int mode = toolEditMode(vm, view);
    script::Ref<script::Object> controller;
    {
        GridEditBatch batch(vm, grid);
        unselectToolSelection(vm, grid, state);
        if (t != -1) {
            const auto root = static_cast<std::uint32_t>(t);
            const std::vector<std::uint32_t> chosen =
                mode == kRenameMode && !state.areaDrag ? streetSelection(vm, grid, root) : std::vector<std::uint32_t>{root};
            toolClaimPreviewMap(state, grid);
            for (std::uint32_t item : chosen) {
                state.replacedItems.insert(item);
                gridSetSelected(vm, grid, item, true, false);
            }
        }
    }
    state.hoverX = pick.cellX;
    state.hoverZ = pick.cellZ;
    hover.item = t;
    // Fetched once the batch is closed and held by the reference during the event. Over empty
    // ground it stays null, which tells the scripts that the pointer has left the item.
    if (t != -1) controller = gridItemController(vm, grid, static_cast<std::uint32_t>(t));
    vm.fireEvent(view, mode == kSetVariationMode ? u"onHoverVariation" : u"onHoverRename",
                 {controller ? script::Value::object(controller.get()) : script::Value::null()});
}

bool renameFinish(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data || !view) return true;
    ToolState& state = *toolState(view);
    script::Object* timeline = playerTimeline(vm, view);
    const bool variation = toolEditMode(vm, view) == kSetVariationMode;
    const std::optional<script::Value> chosenDesign = templateMember(vm, view, u"toolMode");
    // A view without the member counts as design 0.
    const int design = chosenDesign ? chosenDesign->toInt() : 0;
    if (!toolPreviewOnMap(state, grid)) state.replacedItems.clear();
    const std::vector<std::uint32_t> selected(state.replacedItems.begin(), state.replacedItems.end());
    // A single item needs no group; its record stands alone.
    const bool grouped = timeline && selected.size() >= 2;
    if (grouped) timelineBeginGroup(vm, timeline, variation ? "%!26" : "%2");
    {
        GridEditBatch batch(vm, grid);
        // Design 2 looks for the template member "<variation2>".
        const std::u16string offered = u"<variation" + utf8ToUtf16(formatString("%d", design)) + u">";
        for (std::uint32_t item : selected) {
            // Tested for each item, and the map reference is taken afresh below, because the calls
            // in the loop may change the map.
            if (!grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) continue;
            GridData& map = *grid->data;
            if (!variation) {
                // The name list may be shorter than the item list; an item beyond its end has an
                // empty name. The stored name is only recorded here, not changed.
                if (timeline) timelineRecordName(vm, timeline, grid, item, item < map.itemNames.size() ? map.itemNames[item] : std::string());
            } else {
                // Design 0 is accepted without asking the template.
                bool set = design == 0;
                if (!set) {
                    const std::uint16_t index = map.items[item].templateIndex;
                    const auto found = index < map.templateNames.size() ? grid->templateObjects.find(map.templateNames[index])
                                                                          : grid->templateObjects.end();
                    if (found != grid->templateObjects.end() && found->second) {
                        // A member that exists but is null does not offer the design.
                        const std::optional<script::Value> member = templateMember(vm, found->second.get(), offered);
                        set = member && !member->is(script::Tag::Null);
                    }
                }
                if (set) {
                    // The design is stored first, so the change notice and the timeline record
                    // come after the item holds it.
                    map.items[item].aux = static_cast<std::uint32_t>(design);
                    gridEditItemChanged(grid, item);
                    timelineRecordVariation(vm, timeline, grid, item, static_cast<unsigned>(design));
                }
            }
            gridSetSelected(vm, grid, item, false, false);
        }
    }
    // The batch closes inside the group.
    if (grouped) timelineEndGroup(vm, timeline);
    state.replacedItems.clear();
    // Forgotten so that the next move over the same item selects it again.
    objectToolHover(view).item = -1;
    return true;
}

void renameCancel(script::VM& vm, ControlObj* control, GridObj* grid) {
    script::Object* view = toolObjectOf(control);
    if (!view) return;
    ToolState& state = *toolState(view);
    if (grid && grid->data) {
        GridEditBatch batch(vm, grid);
        unselectToolSelection(vm, grid, state);
    }
    state.replacedItems.clear();
    // Reset even without a map, so the next move starts afresh.
    objectToolHover(view).item = -1;
}

} // namespace vesk::engine
