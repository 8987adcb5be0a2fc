#include "engine/tools/conflict_check.h"

#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"

namespace vesk::engine {

std::uint32_t rotateConnections(std::uint32_t mask, int n) {
    const unsigned k = static_cast<unsigned>(n) & 7u;
    if (k == 0) return mask;
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint32_t b = (mask >> (8 * i)) & 0xFFu;
        out |= (((b >> k) | (b << (8 - k))) & 0xFFu) << (8 * i);
    }
    return out;
}

bool gridCheckConflict(script::VM& vm, GridObj* grid, std::uint32_t item, const std::set<std::uint32_t>& ignore) {
    if (!grid || !grid->data || item >= grid->data->items.size()) return false;
    const ItemShape shape = gridItemShape(vm, grid, item);
    const GridData::Item& placed = grid->data->items[item];
    const std::vector<std::uint32_t> near =
        gridItemsNear(vm, grid, placed.x, placed.z, placed.x + shape.sizeX - 1, placed.z + shape.sizeZ - 1);
    bool found = false;
    for (std::uint32_t other : near) {
        if (other == item || ignore.count(other) || !gridItemsConflict(vm, grid, other, item)) continue;
        found = true;
        for (std::uint32_t yielding : {other, item}) {
            const ItemShape s = gridItemShape(vm, grid, yielding);
            if (!(s.flags & kItemOptional)) continue;
            GridData::Item& it = grid->data->items[yielding];
            it.flags |= kItemHidden;
            gridEditItemChanged(grid, yielding);
            gridEditCellsChanged(grid, it.x, it.z, it.x + s.sizeX - 1, it.z + s.sizeZ - 1, false);
            break;
        }
    }
    return found;
}

} // namespace vesk::engine
