#pragma once
// The selection marks of a grid's items and cells that the highlight overlay draws (plain, or
// marked in the conflict colour), rectangle queries, the cell box of one item, and the placed
// copy of a preview item. Every operation does nothing (or gives an empty or neutral result)
// without a grid or a loaded map. Main thread only.
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// Item flag bits of the selection and of tool previews.
constexpr std::uint32_t kItemSelected = 0x100;
constexpr std::uint32_t kItemMarked = 0x200;  // selected in the conflict colour
// Cell flag bits of the selection; unselecting keeps the low 14 bits.
constexpr std::uint16_t kCellSelected = 0x4000;
constexpr std::uint16_t kCellMarked = 0x8000;

// The cell box of one item: position and rotated size in cells, its level (map units: stored
// height - base height + 512), top (level + template height) and bottom (level - 256 x
// "negHeight"), template | item flags, and the rotated footprint.
struct ItemBox {
    std::int32_t x = 0, z = 0;
    std::int32_t width = 1, length = 1;
    std::int32_t base = 0, top = 0, bottom = 0;
    std::uint32_t flags = 0;
    ItemFootprint footprint;
};
// An index outside the item list gives a 1 x 1 box at (0, 0) with zero heights and flags; an
// unknown template a 1 x 1 box without diagonals.
ItemBox itemBox(script::VM& vm, GridObj* grid, std::uint32_t item);
// Whether the box covers some cell of the rectangle (half-open rectangles; a diagonal footprint
// must cover part of a shared cell).
bool itemBoxMeetsRect(const ItemBox& box, int x, int z, int width, int length);
// The first four fields of the item's box.
void gridItemRect(script::VM& vm, GridObj* grid, std::uint32_t item, int& x, int& z, int& width, int& length);

// Sets the item's selection bits (0x100, with `marked` also 0x200; both cleared when not
// selected); only a changed word updates the grid's selected items and raises its
// highlightGeneration. An index outside the item list does nothing.
void gridSetSelected(script::VM& vm, GridObj* grid, std::uint32_t item, bool selected, bool marked);
// Marks the cells of the rectangle that lie inside the map and selects the items whose box meets
// it; raises highlightGeneration once.
void gridSelectArea(script::VM& vm, GridObj* grid, int x, int z, int width, int length, bool marked);
// The reverse: clears the marks of those cells and unselects the selected items meeting it.
void gridUnselectArea(script::VM& vm, GridObj* grid, int x, int z, int width, int length);
// Selects the cells the item covers, the item, and every item overlapping it.
void gridSelectObjectArea(script::VM& vm, GridObj* grid, std::uint32_t item, bool marked);
// The items (no previews, unless asked for) that cover a cell of the rectangle, in the order of
// gridItemsNear.
std::vector<std::uint32_t> gridGetObjects(script::VM& vm, GridObj* grid, int x, int z, int width, int length,
                                          bool withPreviews = false);
// Whether the boxes of a and b overlap in plan and in height (ranges that only touch do not) and
// both cover some part of one shared cell.
bool gridItemsOverlap(script::VM& vm, GridObj* grid, std::uint32_t a, std::uint32_t b);

// Adds the placed copy of a preview item (its flags without the selection, attach and preview
// bits; its variation, extras and name) and returns its index, or 0xFFFFFFFF when the preview is
// not there or cannot be copied. A parent mounted earlier in the same commit (the grid's
// mountMap) is replaced by its placed copy. Runs the new item's conflict check for its covered
// marks. Call inside an edit batch.
std::uint32_t gridMountObject(script::VM& vm, GridObj* grid, std::uint32_t item);

} // namespace vesk::engine
