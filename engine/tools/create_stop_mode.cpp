// The create-stop tool: the preview stop beside the straight piece under the pointer, and the stop
// builder's one-time self test (VESK_TEST_STOPS) against the map's own stops.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/item_records.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/picking.h"
#include "engine/tools/stop_builder.h"
#include "engine/tools/modes.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "script/vm.h"


namespace vesk::engine {

namespace {

// Process-wide, so the self test runs at most once however many maps or views are opened.
bool gStopSelfTestDone = false;

// Only stops of these types are tested. runStopSelfTest rebuilds types 2 to 6 in mode 0 and types
// 10 to 12 in mode 1.
bool stopSelfTestType(int type) { return (type >= 2 && type <= 6) || (type >= 10 && type <= 12); }

// Whether a rebuilt stop is the tested one: same template, place, rotation and height.
bool sameStop(const GridItemInfo& a, const GridItemInfo& b) {
    // An invalid item matches nothing, not even another invalid one. Flags and connections are
    // left out of the comparison.
    return a.valid && b.valid && a.templateInfo.object == b.templateInfo.object && a.x == b.x && a.z == b.z &&
           a.rotation == b.rotation && a.height == b.height;
}

// Takes copies of the item data, so the rebuilt stop can still be printed after it was removed
// from the map. A failed build is printed as "none" with zeros.
void logStopMismatch(script::VM& vm, GridObj* grid, const GridItemInfo& tested, int cellX, int cellZ, const GridItemInfo& rebuilt) {
    logWrite(LogLevel::Info,
             formatString("stop test: %s at %d,%d orient %d y %d (cell %d,%d) -> %s at %d,%d orient %d y %d",
                          tested.templateInfo.name.c_str(), tested.x, tested.z, tested.rotation, tested.height, cellX, cellZ,
                          rebuilt.valid ? rebuilt.templateInfo.name.c_str() : "none", rebuilt.valid ? rebuilt.x : 0,
                          rebuilt.valid ? rebuilt.z : 0, rebuilt.valid ? rebuilt.rotation : 0, rebuilt.valid ? rebuilt.height : 0));
    // The area starts 4 cells before the stop and is 8 longer, which leaves a margin of 4 on every
    // side: a 1 x 2 stop at 10,10 lists the items in the 9 x 10 cells from 6,6.
    for (std::uint32_t n : gridGetObjects(vm, grid, tested.x - 4, tested.z - 4, tested.width + 8, tested.length + 8)) {
        const GridItemInfo o = gridItemInfo(vm, grid, n);
        if (o.templateInfo.type < 2 || o.templateInfo.type > 12) continue;
        logWrite(LogLevel::Info, formatString("    cell item %s type %d at %d,%d size %dx%d orient %d conn %08x flags %08x parent %d",
                                              o.templateInfo.name.c_str(), o.templateInfo.type, o.x, o.z, o.width, o.length,
                                              o.rotation, o.connections, o.flags, o.linked));
    }
}

// Rebuilds every standing stop of the map from the cells it covers and counts the identical ones.
void runStopSelfTest(script::VM& vm, GridObj* grid) {
    // Every mismatch counts in tested but not in same, so tested - same is the number of
    // mismatches so far.
    int tested = 0, same = 0;
    {
        GridEditBatch batch(vm, grid);
        // Taken once before the loop: items that the builds below append are not tested
        // themselves.
        const std::size_t count = grid->data->items.size();
        for (std::uint32_t i = 0; i < count; ++i) {
            const GridItemInfo stop = gridItemInfo(vm, grid, i);
            // Previews and linked items are passed over; only a standing stop with no link (-1) is
            // rebuilt.
            if (!stop.valid || !(stop.flags & kItemTransportStop) || (stop.flags & kItemTemp) || stop.linked != -1 ||
                !stopSelfTestType(stop.templateInfo.type))
                continue;
            const int mode = stop.templateInfo.type <= 6 ? 0 : 1;
            const ItemFootprint footprint{stop.width, stop.length, stop.cover};
            bool tried = false, identical = false;
            int lastX = 0, lastZ = 0;
            GridItemInfo rebuilt;
            // One cell that gives the identical stop is enough. For a mismatch the log shows the
            // last cell tried and what was built there.
            for (int row = 0; row < stop.length && !identical; ++row)
                for (int col = 0; col < stop.width && !identical; ++col) {
                    // A cell inside the rectangle that the item does not cover is no fair place to
                    // ask for this stop.
                    if (itemCellCover(footprint, stop.flags, col, row) == 0) continue;
                    tried = true;
                    lastX = stop.x + col;
                    lastZ = stop.z + row;
                    const int built = buildStopAt(vm, grid, lastX, lastZ, mode, stop.templateInfo.variation);
                    rebuilt = built >= 0 ? gridItemInfo(vm, grid, static_cast<std::uint32_t>(built)) : GridItemInfo{};
                    identical = sameStop(rebuilt, stop);
                    // Each built stop goes before the next cell is tried, the identical one
                    // included, so that it neither stands in the way of the next build nor stays
                    // on the map.
                    if (built >= 0) gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(built));
                }
            if (!tried) continue;
            ++tested;
            if (identical) {
                ++same;
            } else if (tested - same <= 12) {
                // Reached for the first 12 mismatches only. With tested 20 and same 8 this is the
                // twelfth and is logged; the next one, 21 and 8, is only counted.
                logStopMismatch(vm, grid, stop, lastX, lastZ, rebuilt);
            }
        }
    }
    logWrite(LogLevel::Info, formatString("stop test: %d of %d stops rebuilt identically", same, tested));
}

} // namespace

// Replaces the preview stop when the pointer enters another cell. The old preview is taken down
// first, then a stop is built, checked and marked inside one batch, and the scripts hear of it
// after the batch has closed.
void createStopMove(script::VM& vm, ControlObj* control, GridObj* grid, float x, float y) {
    script::Object* view = toolObjectOf(control);
    if (!grid || !grid->data || !view) return;
    if (!gStopSelfTestDone && envVar("VESK_TEST_STOPS")) {
        // Set before the test runs, so that a move arriving during the test cannot start it again.
        gStopSelfTestDone = true;
        runStopSelfTest(vm, grid);
    }
    const ToolPick pick = toolPick(vm, control, x, y, false);
    if (!pick.hit) return;
    ToolState& state = *toolState(view);
    // Within one cell the preview stays as it is; without this every small pointer move would
    // rebuild the stop and fire the events again.
    if (pick.cellX == state.hoverX && pick.cellZ == state.hoverZ) return;
    bool conflict = false;
    int stop = -1;
    {
        GridEditBatch batch(vm, grid);
        // Without preview items the last move can have left only the single cell selected as a
        // conflict below, so that one cell is released. A hoverX of -1 means that no cell was
        // hovered yet.
        if (state.previewItems.empty()) {
            if (state.hoverX != -1) gridUnselectArea(vm, grid, state.hoverX, state.hoverZ, 1, 1);
        } else {
            removeObjectPreviews(vm, grid, state);
        }
        state.replacedItems.clear();
        state.upgradedItems.clear();
        const int mode = vm.toInt(storedMember(vm, view, u"toolMode"));
        const int design = vm.toInt(storedMember(vm, view, u"toolType"));
        stop = buildStopAt(vm, grid, pick.cellX, pick.cellZ, mode, design);
        if (stop < 0) {
            // No stop can stand here, so the bare cell is marked as a conflict. The next move
            // finds no preview items and releases this cell by hoverX and hoverZ.
            gridSelectArea(vm, grid, pick.cellX, pick.cellZ, 1, 1, true);
        } else if (grid->data->items[static_cast<std::size_t>(stop)].flags & kItemBlocked) {
            // Only a fallback template fitted: such a stop is not offered.
            gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(stop));
            // With -1 neither the announcement nor the error event after the batch refers to the
            // item just removed.
            stop = -1;
        } else {
            const auto s = static_cast<std::uint32_t>(stop);
            // The preview list names items by index, so the state is tied to this map before the
            // first index goes in.
            toolClaimPreviewMap(state, grid);
            state.previewItems.push_back(s);
            conflict = gridCheckConflict(vm, grid, s, {});
            // The flag stays on the preview item, whereas the local conflict only lasts until the
            // error event below.
            if (conflict) grid->data->items[s].flags |= kItemBlocked;
            logToolPreview(vm, grid, s, conflict);
            gridSelectObjectArea(vm, grid, s, conflict);
            if (!conflict) {
                // A twin is looked for only when the stop can be built; it is then kept in
                // upgradedItems, which every new cell empties first.
                const int twin = findStopTwin(vm, grid, s);
                if (twin >= 0) state.upgradedItems.push_back(static_cast<std::uint32_t>(twin));
            }
        }
    }
    if (stop >= 0) {
        announceStop(vm, grid, static_cast<std::uint32_t>(stop));
        if (conflict)
            if (script::Object* controller = itemController(vm, grid, static_cast<std::uint32_t>(stop)))
                vm.fireEvent(controller, u"onError", {});
    }
    // Stored also when no stop fitted, and before the event, so that a script handling
    // onHoverConstruct already sees the new cell.
    state.hoverX = pick.cellX;
    state.hoverZ = pick.cellZ;
    vm.fireEvent(view, u"onHoverConstruct", {});
}

} // namespace vesk::engine
