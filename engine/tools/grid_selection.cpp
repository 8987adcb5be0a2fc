/*
 * Marks map cells and items as selected, and answers which items meet a rectangle or overlap each
 * other. Most queries take candidates from gridItemsNear, turn each into an ItemBox and test that
 * box against a rectangle cut to the map. Selection is stored twice, as flag bits in the grid data
 * and as index sets on the grid object, and the two must change together. Changes raise
 * highlightGeneration. The last function turns an item into a placed copy and remembers the
 * pairing, so that items linked to it can follow.
 */
#include "engine/tools/grid_selection.h"

#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"

#include <algorithm>
#include <climits>

namespace vesk::engine {

namespace {

// A half-open cell rectangle [x0, x1) x [z0, z1).
struct SelectionSpan {
    // Held in 64 bits so that a 32-bit origin plus a 32-bit size cannot overflow.
    std::int64_t x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    // Cutting rectangles that do not meet can leave an end before its start, hence <= instead of
    // ==.
    bool empty() const { return x1 <= x0 || z1 <= z0; }
};

// The rectangle cut to the map. Rectangles come from scripts and templates (sides up to 2^31):
// every per-cell walk here goes over this cut, so none can run past the map's own cells.
SelectionSpan selectionSpanInMap(const GridData& map, std::int64_t x, std::int64_t z, std::int64_t width,
                                 std::int64_t length) {
    // On a map 100 wide, x = -2 with width 5 gives [0, 3): the start moves to the edge, while the
    // end is still counted from the original x.
    return {std::max<std::int64_t>(x, 0), std::max<std::int64_t>(z, 0), std::min<std::int64_t>(x + width, map.width),
            std::min<std::int64_t>(z + length, map.height)};
}

// Rectangles that lie apart give an inverted span; empty() reports it, and a loop over it runs
// zero times.
SelectionSpan selectionSpanMeet(const SelectionSpan& a, const SelectionSpan& b) {
    return {std::max(a.x0, b.x0), std::max(a.z0, b.z0), std::min(a.x1, b.x1), std::min(a.z1, b.z1)};
}

SelectionSpan boxSpan(const ItemBox& b) { return {b.x, b.z, std::int64_t{b.x} + b.width, std::int64_t{b.z} + b.length}; }

// The last cell of a side starting at `start`, for the inclusive rectangles of gridItemsNear.
int selectionLastCell(int start, int size) {
    // A start of 3 and a size of 5 give 7. A size of 0 gives the cell before the start, so the
    // inclusive range is empty.
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{start} + size - 1, INT_MIN, INT_MAX));
}

std::int32_t clampToInt32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

bool usableGrid(const GridObj* grid) { return grid && grid->data; }

// Whether the footprint covers part of the map cell (cx, cz).
bool boxCoversCell(const ItemBox& box, std::int64_t cx, std::int64_t cz) {
    // The footprint is addressed relative to the box's corner. Callers pass cells from a span
    // already met with the box, which keeps the offsets inside it.
    return itemCellCover(box.footprint, box.flags, static_cast<int>(cx - box.x), static_cast<int>(cz - box.z)) != 0;
}

// The meet test over cells already cut to the map.
bool boxMeetsSpan(const ItemBox& box, const SelectionSpan& rect) {
    const SelectionSpan s = selectionSpanMeet(boxSpan(box), rect);
    if (s.empty()) return false;
    // Without diagonals the footprint fills its rectangle, so meeting rectangles are enough. The
    // cell walk below is for cut footprints, whose corner cells may be uncovered.
    if (box.footprint.diagonals == 0) return true;
    for (std::int64_t cz = s.z0; cz < s.z1; ++cz)
        for (std::int64_t cx = s.x0; cx < s.x1; ++cx)
            if (boxCoversCell(box, cx, cz)) return true;
    return false;
}

void markCells(GridObj* grid, const SelectionSpan& s, std::uint16_t mark) {
    GridData& map = *grid->data;
    for (std::int64_t cz = s.z0; cz < s.z1; ++cz)
        for (std::int64_t cx = s.x0; cx < s.x1; ++cx) {
            const auto cell = static_cast<std::uint32_t>(cz * map.width + cx);
            // The flag array may be shorter than width times height; cells past its end are
            // skipped and not recorded either.
            if (cell >= map.cellFlags.size()) continue;
            // The mark is added to the existing flags, so marking over an already marked cell
            // without kCellMarked does not take that bit away.
            map.cellFlags[cell] |= mark;
            grid->highlightedCells.insert(cell);
        }
}

} // namespace

ItemBox itemBox(script::VM& vm, GridObj* grid, std::uint32_t item) {
    ItemBox box;
    // A missing grid or an index past the end yields a default box, not an error.
    if (!usableGrid(grid) || item >= grid->data->items.size()) return box;
    const ItemShape shape = gridItemShape(vm, grid, item);
    const GridData& map = *grid->data;
    const GridData::Item& it = map.items[item];
    const TemplateInfo& t = itemTemplateOf(gridEditState(vm, grid), it);
    box.x = it.x;
    box.z = it.z;
    // The rotation is applied here, so width and length below come from the turned footprint and
    // not from the template's own sides.
    box.footprint = itemFootprint(t.width, t.length, t.diagonals, it.rotation);
    box.width = box.footprint.sizeX;
    box.length = box.footprint.sizeZ;
    box.base = mapHeightOf(map, it.height);
    // Summed in 64 bits and then clamped, so extreme heights saturate and do not wrap. For the
    // line below, a base of 1000 with negHeight 2 gives a bottom of 488.
    box.top = clampToInt32(std::int64_t{box.base} + shape.height);
    box.bottom = clampToInt32(std::int64_t{box.base} - 256 * std::int64_t{t.negHeight});
    box.flags = shape.flags;
    return box;
}

bool itemBoxMeetsRect(const ItemBox& box, int x, int z, int width, int length) {
    // This rectangle is not cut to the map, as no map is passed in; the walk stays bounded by the
    // box's own cells.
    return boxMeetsSpan(box, {x, z, std::int64_t{x} + width, std::int64_t{z} + length});
}

// An invalid item gives the values of a default box, with no separate sign of failure.
void gridItemRect(script::VM& vm, GridObj* grid, std::uint32_t item, int& x, int& z, int& width, int& length) {
    const ItemBox box = itemBox(vm, grid, item);
    x = box.x;
    z = box.z;
    width = box.width;
    length = box.length;
}

void gridSetSelected(script::VM&, GridObj* grid, std::uint32_t item, bool selected, bool marked) {
    if (!usableGrid(grid) || item >= grid->data->items.size()) return;
    std::uint32_t& flags = grid->data->items[item].flags;
    // Both bits are rebuilt together, so an item is never marked without being selected: selected
    // false with marked true clears both.
    const std::uint32_t word =
        (flags & ~(kItemSelected | kItemMarked)) | (selected ? kItemSelected | (marked ? kItemMarked : 0u) : 0u);
    // An unchanged item leaves highlightGeneration alone. When just the mark changes, the insert
    // below repeats an index the set already holds.
    if (word == flags) return;
    flags = word;
    if (selected) grid->selectedItems.insert(item);
    else grid->selectedItems.erase(item);
    ++grid->highlightGeneration;
}

void gridSelectArea(script::VM& vm, GridObj* grid, int x, int z, int width, int length, bool marked) {
    if (!usableGrid(grid)) return;
    const SelectionSpan inMap = selectionSpanInMap(*grid->data, x, z, width, length);
    if (width >= 1 && length >= 1 && !inMap.empty())
        markCells(grid, inMap, static_cast<std::uint16_t>(kCellSelected | (marked ? kCellMarked : 0)));
    // Candidates are sought over the uncut rectangle but tested against the cut one, so an item
    // hanging over the map's edge counts only by its part inside.
    for (std::uint32_t item : gridItemsNear(vm, grid, x, z, selectionLastCell(x, width), selectionLastCell(z, length)))
        if (boxMeetsSpan(itemBox(vm, grid, item), inMap)) gridSetSelected(vm, grid, item, true, marked);
    // Raised here as well because markCells does not do it; an area holding no items would
    // otherwise change without notice.
    ++grid->highlightGeneration;
}

void gridUnselectArea(script::VM& vm, GridObj* grid, int x, int z, int width, int length) {
    if (!usableGrid(grid)) return;
    GridData& map = *grid->data;
    const SelectionSpan inMap = selectionSpanInMap(map, x, z, width, length);
    if (width >= 1 && length >= 1 && !inMap.empty())
        for (std::int64_t cz = inMap.z0; cz < inMap.z1; ++cz)
            for (std::int64_t cx = inMap.x0; cx < inMap.x1; ++cx) {
                const auto cell = static_cast<std::uint32_t>(cz * map.width + cx);
                if (cell >= map.cellFlags.size()) continue;
                // Keeps just the bits in kStoredCellFlags, so other bits outside that mask go
                // along with the selection.
                map.cellFlags[cell] &= kStoredCellFlags;
                grid->highlightedCells.erase(cell);
            }
    for (std::uint32_t item : gridItemsNear(vm, grid, x, z, selectionLastCell(x, width), selectionLastCell(z, length))) {
        // The flag is tested first to avoid building a box for items that have nothing to clear.
        if (!(map.items[item].flags & kItemSelected)) continue;
        // An item is unselected whole, even when a single one of its cells lies in the rectangle.
        if (boxMeetsSpan(itemBox(vm, grid, item), inMap)) gridSetSelected(vm, grid, item, false, false);
    }
    ++grid->highlightGeneration;
}

std::vector<std::uint32_t> gridGetObjects(script::VM& vm, GridObj* grid, int x, int z, int width, int length,
                                          bool withPreviews) {
    std::vector<std::uint32_t> out;
    if (!usableGrid(grid)) return out;
    const GridData& map = *grid->data;
    const SelectionSpan inMap = selectionSpanInMap(map, x, z, width, length);
    for (std::uint32_t item : gridItemsNear(vm, grid, x, z, selectionLastCell(x, width), selectionLastCell(z, length))) {
        const GridData::Item& it = map.items[item];
        if (it.removed) continue;
        // An item whose origin lies 64 or more cells before the rectangle is never returned.
        if (!(it.x < std::int64_t{x} + width && z < it.z + 64 && x < it.x + 64 && it.z < std::int64_t{z} + length)) continue;
        // Built only for items that pass the origin test: one at x = 0 gets through for a
        // rectangle starting at 63 and is dropped at 64.
        const ItemBox box = itemBox(vm, grid, item);
        if (!withPreviews && (box.flags & kItemTemp)) continue;
        if (boxMeetsSpan(box, inMap)) out.push_back(item);
    }
    return out;
}

bool gridItemsOverlap(script::VM& vm, GridObj* grid, std::uint32_t a, std::uint32_t b) {
    if (!usableGrid(grid)) return false;
    const ItemBox A = itemBox(vm, grid, a), B = itemBox(vm, grid, b);
    const SelectionSpan plan = selectionSpanMeet(boxSpan(A), boxSpan(B));
    // The height comparison is strict, so stacked items do not overlap: a top of 512 against a
    // bottom of 512 is mere contact.
    if (plan.empty() || !(B.bottom < A.top && A.bottom < B.top)) return false;
    const bool aCut = A.footprint.diagonals != 0, bCut = B.footprint.diagonals != 0;
    if (!aCut && !bCut) return true;
    // Both items covering any part of one cell is enough: the two covers are not intersected.
    const GridData& map = *grid->data;
    const SelectionSpan s = selectionSpanMeet(plan, selectionSpanInMap(map, 0, 0, map.width, map.height));
    for (std::int64_t cz = s.z0; cz < s.z1; ++cz)
        for (std::int64_t cx = s.x0; cx < s.x1; ++cx) {
            // An item without diagonals needs no cell test, as the walk already lies inside its
            // rectangle.
            if (aCut && !boxCoversCell(A, cx, cz)) continue;
            if (!bCut || boxCoversCell(B, cx, cz)) return true;
        }
    return false;
}

void gridSelectObjectArea(script::VM& vm, GridObj* grid, std::uint32_t item, bool marked) {
    if (!usableGrid(grid) || item >= grid->data->items.size()) return;
    GridData& map = *grid->data;
    const ItemBox box = itemBox(vm, grid, item);
    const auto mark = static_cast<std::uint16_t>(kCellSelected | (marked ? kCellMarked : 0));
    const SelectionSpan s = selectionSpanMeet(boxSpan(box), selectionSpanInMap(map, 0, 0, map.width, map.height));
    for (std::int64_t cz = s.z0; cz < s.z1; ++cz)
        for (std::int64_t cx = s.x0; cx < s.x1; ++cx) {
            // Cells in the item's rectangle that its cut footprint leaves free stay unmarked.
            if (box.footprint.diagonals != 0 && !boxCoversCell(box, cx, cz)) continue;
            const auto cell = static_cast<std::uint32_t>(cz * map.width + cx);
            if (cell >= map.cellFlags.size()) continue;
            map.cellFlags[cell] |= mark;
            grid->highlightedCells.insert(cell);
        }
    gridSetSelected(vm, grid, item, true, marked);
    // gridGetObjects finds neighbours by plan alone; gridItemsOverlap then adds the height test,
    // so an item above or below on the same cells is not selected.
    for (std::uint32_t other : gridGetObjects(vm, grid, box.x, box.z, box.width, box.length))
        if (other != item && gridItemsOverlap(vm, grid, other, item)) gridSetSelected(vm, grid, other, true, marked);
    ++grid->highlightGeneration;
}

// Mount a parent before the items linked to it: the link is resolved through mountMap, and without
// an entry the copy is attached to the original parent.
std::uint32_t gridMountObject(script::VM& vm, GridObj* grid, std::uint32_t item) {
    constexpr std::uint32_t kNotMounted = 0xFFFFFFFFu;
    if (!usableGrid(grid) || item >= grid->data->items.size() || grid->data->items[item].removed) return kNotMounted;
    // Copies: adding an item may grow the item list and the names.
    const GridData::Item p = grid->data->items[item];
    const GridData& map = *grid->data;
    if (p.templateIndex >= map.templateNames.size()) return kNotMounted;
    const std::string templateName = map.templateNames[p.templateIndex];
    const std::string name = item < map.itemNames.size() ? map.itemNames[item] : std::string();
    int parent = -1;
    if (p.link != 0) {
        // Links are stored plus one, with 0 for none. A link of 5 means item 4, and if mountMap
        // pairs 4 with 12, the copy's parent is 12.
        std::uint32_t linked = p.link - 1;
        if (auto mounted = grid->mountMap.find(linked); mounted != grid->mountMap.end()) linked = mounted->second;
        parent = linked <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(linked) : -1;
    }
    // Placed items carry neither the attach bit, the selection bits nor the preview bit.
    const std::int32_t added = gridEditAddItem(vm, grid, templateName, p.x, mapHeightOf(map, p.height), p.z, p.rotation,
                                               p.flags & 0xFFEFFCFDu, parent, true);
    if (added < 0) return kNotMounted;
    const auto placed = static_cast<std::uint32_t>(added);
    // References into the item list are taken only after the add, which may have moved its
    // storage.
    GridData& out = *grid->data;
    GridData::Item& copy = out.items[placed];
    // These fields are not among the arguments of gridEditAddItem, so they are carried over by
    // hand.
    copy.aux = p.aux;
    copy.angle = p.angle;
    copy.offsetX = p.offsetX;
    copy.offsetZ = p.offsetZ;
    copy.scale = p.scale;
    if (!name.empty()) {
        // The name list may be shorter than the item list and is grown only when there is a name
        // to store.
        if (out.itemNames.size() <= placed) out.itemNames.resize(placed + 1);
        out.itemNames[placed] = name;
    }
    // Recorded only once the add has succeeded; mounting the same item again replaces the entry
    // with the newer copy.
    grid->mountMap[item] = placed;
    // Runs last, when the copy has its final offsets, angle and scale.
    gridCheckConflict(vm, grid, placed, {});
    return placed;
}

} // namespace vesk::engine
