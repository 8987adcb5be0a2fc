// The area templates' shared state, the area selection mode (64) and the registration of both
// template modes with their natives.
#include "engine/tools/template_tools.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/registrations.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/neighbours.h"
#include "engine/tools/picking.h"
#include "engine/tools/modes.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <cstdlib>

namespace vesk::engine {

using script::Value;

namespace {

constexpr int kTemplateRootSteps = 32;
// Tested once, at the press; the result stays in additive until the next press, so letting go of
// Shift during a drag changes nothing.
constexpr std::uint32_t kTemplateShiftBit = 0x100;

// The variable is looked up on the first call and the answer holds for the rest of the process, so
// setting it later has no effect.
bool templateDebugTools() {
    static const bool on = envVar("VESK_DEBUG_TOOLS") != nullptr;
    return on;
}

// The rectangle spanned by two corner cells, both included.
CellRect spannedRect(int ax, int az, int bx, int bz) {
    // The + 1 counts both end cells, and the minimum makes the drag's direction irrelevant: from
    // (7, 3) to (4, 5) gives x 4, z 3, width 4, length 3.
    return cellRectOfSize(std::min(ax, bx), std::min(az, bz), std::abs(ax - bx) + 1, std::abs(az - bz) + 1);
}

CellRect unionRect(CellRect a, const CellRect& b) {
    a.extend(b);
    return a;
}

bool isPreviewItem(const GridData::Item& item) { return (item.flags & kItemTemp) != 0; }

// The selection starts afresh on a map other than its own, and belongs to `grid` from then on.
void adoptSelection(TemplateToolState& t, const GridObj* grid) {
    // The check has to come before the new serial and generation are stored. Stored first, they
    // would make templateSelectionOn true, and indices from the other map would stay and name
    // unrelated items here.
    if (!templateSelectionOn(grid)) {
        t.selectedObjects.clear();
        t.area.clear();
    }
    t.selectionGrid = grid->serial;
    t.selectionMapGeneration = grid->mapGeneration;
}

// Leaves shownRect, highlightedObjects and the marks' grid alone on purpose:
// templateRefreshSelection needs them to take the old marks off the map.
void clearSelection(TemplateToolState& t) {
    t.dragRect.clear();
    t.area.clear();
    t.selectedObjects.clear();
}

void selectAreaMove(script::VM& vm, ControlObj* view, GridObj* grid, float x, float y) {
    const ToolPick pick = toolPick(vm, view, x, y, false);
    if (!pick.hit) return;
    ToolState& s = *toolState(toolObjectOf(view));
    // The selection is rebuilt once per cell crossed, not on each pointer movement inside a cell.
    if (pick.cellX == s.hoverX && pick.cellZ == s.hoverZ) return;
    s.hoverX = pick.cellX;
    s.hoverZ = pick.cellZ;
    // A negative press cell means that no drag has a start. While one is open only dragRect
    // follows the pointer; area and selectedObjects wait for selectAreaRelease.
    if (s.pressHover[0] >= 0 && s.leftPressed) {
        templateToolState().dragRect = spannedRect(s.pressHover[0], s.pressHover[2], s.hoverX, s.hoverZ);
        templateRefreshSelection(vm, grid);
    }
}

// Takes the cell stored by the last move as the drag's start instead of picking again; slot 0
// holds x and slot 2 holds z.
void selectAreaPress(script::VM&, ControlObj* view, GridObj*) {
    ToolState& s = *toolState(toolObjectOf(view));
    s.pressHover[0] = s.hoverX;
    s.pressHover[2] = s.hoverZ;
    templateToolState().additive = (inputModifiers() & kTemplateShiftBit) != 0;
}

// A Shift-click on an object chooses its root, or drops it when it was chosen.
void toggleRoot(script::VM& vm, GridObj* grid, TemplateToolState& t, std::uint32_t item) {
    adoptSelection(t, grid);
    // A click on a linked part counts for the whole object, so selectedObjects holds roots and a
    // second click on another part of the same object drops it.
    const std::uint32_t root = itemLinkRoot(*grid->data, item, kTemplateRootSteps);
    const auto found = std::find(t.selectedObjects.begin(), t.selectedObjects.end(), root);
    if (found != t.selectedObjects.end()) {
        // Only the object goes; the area keeps its size.
        t.selectedObjects.erase(found);
        return;
    }
    t.selectedObjects.push_back(root);
    int x = 0, z = 0, width = 0, length = 0;
    gridItemRect(vm, grid, root, x, z, width, length);
    // The area grows to take in the object's whole footprint: a 2 x 2 object at (7, 4) adds the
    // cells 7..8 by 4..5.
    t.area = unionRect(t.area, cellRectOfSize(x, z, width, length));
}

// A Shift-click that ends in its own cell toggles one object, other hits with a valid press cell
// select a rectangle, and a miss changes neither area nor objects. The drag is closed and the
// marks are redrawn in each case. A plain click is a drag of one cell and selects a 1 x 1 area.
void selectAreaRelease(script::VM& vm, ControlObj* view, GridObj* grid, float x, float y) {
    ToolState& s = *toolState(toolObjectOf(view));
    TemplateToolState& t = templateToolState();
    const ToolPick pick = toolPick(vm, view, x, y, false);
    const int pressX = s.pressHover[0], pressZ = s.pressHover[2];
    if (pick.hit && pick.cellX == pressX && pick.cellZ == pressZ && t.additive) {
        const ToolPick again = toolPick(vm, view, x, y, false);
        if (again.item >= 0 && std::size_t(again.item) < grid->data->items.size())
            toggleRoot(vm, grid, t, std::uint32_t(again.item));
    } else if (pick.hit && pressX >= 0) {
        const CellRect rect = spannedRect(pressX, pressZ, pick.cellX, pick.cellZ);
        const std::vector<std::uint32_t> objects = templateAreaObjects(vm, grid, rect);
        if (t.additive) {
            adoptSelection(t, grid);
            // The objects come from the new rectangle alone. Those that lie only in the joined
            // area, between the old and the new part, are not added.
            t.area = unionRect(t.area, rect);
            for (std::uint32_t item : objects)
                if (std::find(t.selectedObjects.begin(), t.selectedObjects.end(), item) == t.selectedObjects.end())
                    t.selectedObjects.push_back(item);
        } else {
            // The lists are overwritten below, yet the call is still needed to tie the selection
            // to this grid and map generation.
            adoptSelection(t, grid);
            t.area = rect;
            t.selectedObjects = objects;
        }
    }
    // Must precede the refresh, which would otherwise still show the drag together with the area.
    t.dragRect.clear();
    templateRefreshSelection(vm, grid);
    if (templateDebugTools())
        logWrite(LogLevel::Info,
                 formatString("select: up start %d,%d hit %d cell %d,%d shift %d -> area %d,%d %dx%d, %zu objects", pressX,
                              pressZ, pick.hit ? 1 : 0, pick.hit ? pick.cellX : -1, pick.hit ? pick.cellZ : -1,
                              t.additive ? 1 : 0, t.area.empty() ? 0 : t.area.minX, t.area.empty() ? 0 : t.area.minZ,
                              cellRectWidth(t.area), cellRectLength(t.area), t.selectedObjects.size()));
}

// Also serves as the mode's finish. The shared state is emptied even without a grid; the marks
// then stay until a refresh on their own map.
void selectAreaCancel(script::VM& vm, ControlObj*, GridObj* grid) {
    clearSelection(templateToolState());
    if (grid && grid->data) templateRefreshSelection(vm, grid);
}

// --- natives ---------------------------------------------------------------------------------

Value nativeSelection(script::VM&, script::Object*, int, const Value*) {
    const TemplateToolState& t = templateToolState();
    if (t.area.empty()) return Value::null();
    Value out = Value::newArray();
    // Five integers: x, z, width, length and the number of chosen roots, linked items not counted.
    // An area of 4..7 by 3..5 with two objects gives 4, 3, 4, 3, 2.
    for (int v : {t.area.minX, t.area.minZ, cellRectWidth(t.area), cellRectLength(t.area), int(t.selectedObjects.size())})
        out.arrayObj()->elements.push_back(Value::integer(v));
    return out;
}

// The grid argument is optional. Without a usable one the selection is forgotten, but the marks
// already on the map are not taken off by this call.
Value nativeClearSelection(script::VM& vm, script::Object*, int argc, const Value* argv) {
    clearSelection(templateToolState());
    if (argc >= 1) {
        const Value given = vm.resolve(argv[0]);
        GridObj* grid = given.is(script::Tag::Object) ? asGrid(given.objectPtr()) : nullptr;
        if (grid && grid->data) templateRefreshSelection(vm, grid);
    }
    return Value();
}

Value nativeCapturePreview(script::VM& vm, script::Object*, int, const Value* argv) {
    // True means that a capture was requested, not that a file was written; the callback does that
    // when a frame arrives.
    Display* shown = display();
    if (!shown) return Value::boolean(false);
    std::string path = utf16ToUtf8(vm.toStr(argv[0]));
    // Replaces a capture that an earlier call left pending.
    shown->frameCapture = [&vm, path = std::move(path)](const std::uint8_t* rgba, int width, int height) {
        templatePreviewCapture(vm, path, rgba, width, height);
    };
    return Value::boolean(true);
}

Value nativeSetTemplate(script::VM& vm, script::Object*, int, const Value* argv) {
    TemplateToolState& t = templateToolState();
    const std::string path = utf16ToUtf8(vm.toStr(argv[0]));
    Bytes bytes;
    std::string error;
    // Parsing goes into a fresh map, so currentTemplate never points at a half-read one.
    auto map = std::make_shared<GridData>();
    const bool read = vm.vfs.read(path, bytes);
    // Width and height count samples, one more than the cells between them, so 2 x 2 samples, a
    // single cell, is the smallest template accepted.
    if (read && parseGridFile(bytes, *map, &error) && map->width > 1 && map->height > 1) {
        t.currentTemplate = std::move(map);
        t.templateName = templateNameOf(path);
        return Value::boolean(true);
    }
    // A file that reads but holds no usable map is named as such, not as missing.
    if (read && error.empty())
        error = formatString("a map of %dx%d samples, too small for a template", map->width, map->height);
    logWrite(LogLevel::Warn,
             formatString("template %s: %s", path.c_str(), error.empty() ? "not found" : error.c_str()));
    // A failed load also drops the template set earlier.
    t.currentTemplate.reset();
    return Value::boolean(false);
}

} // namespace

CellRect cellRectOfSize(int x, int z, int width, int length) {
    if (width < 1 || length < 1) return CellRect{};
    // Both bounds are inclusive, hence the - 1: 3 x 2 cells from (4, 5) span 4..6 by 5..6.
    return CellRect{x, z, x + width - 1, z + length - 1};
}

TemplateToolState& templateToolState() {
    static TemplateToolState state;
    return state;
}

bool templateSelectionOn(const GridObj* grid) {
    const TemplateToolState& t = templateToolState();
    // The serial tells grids apart and the generation tells apart the maps one grid has held; item
    // indices carry over to neither. A null grid gives false.
    return grid && t.selectionGrid == grid->serial && t.selectionMapGeneration == grid->mapGeneration;
}

// Works from what the last refresh recorded: old marks off, new marks on, then a new record for
// the next call. Changes to area, dragRect or selectedObjects show only after this has run. The
// grid must not be null.
void templateRefreshSelection(script::VM& vm, GridObj* grid) {
    TemplateToolState& t = templateToolState();
    GridEditBatch batch(vm, grid);
    // Marks put on another map are out of reach here; unselecting their indices would touch
    // unrelated items of this one.
    if (t.marksGrid == grid->serial && t.marksMapGeneration == grid->mapGeneration) {
        if (!t.shownRect.empty())
            gridUnselectArea(vm, grid, t.shownRect.minX, t.shownRect.minZ, cellRectWidth(t.shownRect),
                             cellRectLength(t.shownRect));
        // Linked items may reach beyond shownRect, so the highlighted ones are unselected one by
        // one as well.
        for (std::uint32_t item : t.highlightedObjects) gridSetSelected(vm, grid, item, false, false);
    }
    t.highlightedObjects.clear();
    const CellRect shown = unionRect(t.area, t.dragRect);
    if (!shown.empty()) {
        const int width = cellRectWidth(shown), length = cellRectLength(shown);
        // Objects in the area are unselected right after its cells are marked, so being inside
        // does not make an object look chosen. This has to precede the loop over selectedObjects,
        // or it would remove the marks set there.
        gridSelectArea(vm, grid, shown.minX, shown.minZ, width, length, false);
        for (std::uint32_t item : gridGetObjects(vm, grid, shown.minX, shown.minZ, width, length))
            gridSetSelected(vm, grid, item, false, false);
    }
    if (templateSelectionOn(grid) && grid->data) {
        for (std::uint32_t chosen : t.selectedObjects)
            for (std::uint32_t item : templateExpandObjects(*grid->data, {chosen})) {
                gridSetSelected(vm, grid, item, true, false);
                // Recorded so that the next refresh can undo exactly these marks.
                t.highlightedObjects.push_back(item);
            }
    }
    t.shownRect = shown;
    t.marksGrid = grid->serial;
    t.marksMapGeneration = grid->mapGeneration;
}

std::vector<std::uint32_t> templateAreaObjects(script::VM& vm, GridObj* grid, const CellRect& rect) {
    std::vector<std::uint32_t> out;
    if (!grid || !grid->data || rect.empty()) return out;
    const GridData& map = *grid->data;
    for (std::uint32_t item : gridItemsNear(vm, grid, rect.minX, rect.minZ, rect.maxX, rect.maxZ)) {
        // The nearby items are only candidates; the tests from here on narrow them to live roots
        // that fit.
        if (item >= map.items.size()) continue;
        const GridData::Item& it = map.items[item];
        if (it.removed || it.link != 0 || isPreviewItem(it)) continue;
        int x = 0, z = 0, width = 0, length = 0;
        gridItemRect(vm, grid, item, x, z, width, length);
        // The far edges are exclusive on both sides. With rect 4..7, an item at x 6 with width 2
        // ends at 8 and fits; width 3 ends at 9 and is left out.
        if (x >= rect.minX && z >= rect.minZ && x + width <= rect.maxX + 1 && z + length <= rect.maxZ + 1)
            out.push_back(item);
    }
    // std::unique removes only neighbouring repeats, so the sort must come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::uint32_t> templateExpandObjects(const GridData& map, const std::vector<std::uint32_t>& items) {
    const std::size_t count = map.items.size();
    std::vector<bool> marked(count, false);
    for (std::uint32_t item : items)
        if (item < count) marked[item] = true;
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed || isPreviewItem(it)) continue;
        // Links are one-based, with 0 for none: link 3 names item 2. A single ascending pass is
        // enough for chains that ascend: with item 2 marked, item 5 (link 3) is marked in time for
        // item 9 (link 6).
        if (!marked[i] && it.link != 0 && it.link <= count && marked[it.link - 1]) marked[i] = true;
        if (marked[i]) out.push_back(std::uint32_t(i));
    }
    return out;
}

void registerTemplateTools(script::VM& vm) {
    ToolMode select;
    select.move = selectAreaMove;
    select.finish = [](script::VM& v, ControlObj* view, GridObj* grid) {
        selectAreaCancel(v, view, grid);
        return true;
    };
    select.cancel = selectAreaCancel;
    select.press = selectAreaPress;
    select.release = selectAreaRelease;
    registerToolMode(kSelectAreaMode, std::move(select));

    ToolMode place;
    place.move = [](script::VM& v, ControlObj* view, GridObj* grid, float x, float y) {
        templatePlacementMove(v, view, grid, x, y);
    };
    place.finish = [](script::VM& v, ControlObj*, GridObj* grid) {
        // An empty rectangle takes the placement marks off and sets no new ones.
        if (grid && grid->data) templateShowPlacement(v, grid, CellRect{}, false);
        return true;
    };
    place.cancel = [](script::VM& v, ControlObj*, GridObj* grid) {
        if (grid && grid->data) templateShowPlacement(v, grid, CellRect{}, false);
    };
    // No press handler is set, so the press keeps the map interaction's default and the template
    // is placed on release.
    place.release = templatePlace;
    registerToolMode(kPlaceTemplateMode, std::move(place));

    vm.globals[u"VESK_GRIDMODE_SELECT_AREA"] = Value::integer(kSelectAreaMode);
    vm.globals[u"VESK_GRIDMODE_PLACE_TEMPLATE"] = Value::integer(kPlaceTemplateMode);

    implementGlobal(vm, u"veskSelection", nativeSelection, 0, 0);
    implementGlobal(vm, u"veskClearSelection", nativeClearSelection, 0, 1);
    // The two numbers bound the argument count. This native and veskSetTemplate read argv[0]
    // without checking argc and rely on the minimum of 1.
    implementGlobal(vm, u"veskCaptureTemplatePreview", nativeCapturePreview, 1, 1);
    implementGlobal(vm, u"veskSetTemplate", nativeSetTemplate, 1, 1);
    // Without the class only the method is left out; the modes and global natives are registered
    // already.
    if (script::ClassInfo* gridClass = vm.findClass("gsGrid")) {
        addMethod(gridClass, u"veskSaveTemplate", 1, 2);
        implement(vm, "gsGrid", u"veskSaveTemplate", saveAreaTemplate);
    }
}

} // namespace vesk::engine
