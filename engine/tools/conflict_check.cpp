#include "engine/tools/conflict_check.h"

#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_connections.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/objects/members.h"

#include <cstdlib>

namespace vesk::engine {

namespace {

constexpr std::uint32_t kAttachFlag = 0x2;  // as a template flag: must attach through "connections2"

// The template's "connections2" turned by the item's rotation; 0 when absent.
std::uint32_t itemConnections2(script::VM& vm, GridObj* grid, std::uint32_t item) {
    const GridData& map = *grid->data;
    const GridData::Item& it = map.items[item];
    if (it.templateIndex >= map.templateNames.size()) return 0;
    auto found = grid->templateObjects.find(map.templateNames[it.templateIndex]);
    if (found == grid->templateObjects.end() || !found->second) return 0;
    const std::optional<script::Value> v = templateMember(vm, found->second.get(), u"connections2");
    if (!v) return 0;
    return rotateConnections(static_cast<std::uint32_t>(v->toInt()), 2 * (it.rotation & 3));
}

// Whether the item or one of its ancestors (1-based links, at most 64 steps) is in `set`.
bool linkedIntoSet(const GridData& map, std::uint32_t item, const std::set<std::uint32_t>& set) {
    std::uint32_t at = item;
    for (int step = 0; step < 64; ++step) {
        const std::uint32_t link = map.items[at].link;
        if (link == 0 || link > map.items.size()) return false;
        at = link - 1;
        if (set.count(at)) return true;
    }
    return false;
}

// Footprint cells without the water flag; the footprint lies inside the map.
std::int64_t countDryCells(const GridData& map, int x, int z, int width, int length) {
    std::int64_t dry = 0;
    for (int cz = z; cz < z + length; ++cz) {
        const std::uint16_t* row = map.cellFlags.data() + static_cast<std::size_t>(cz) * map.width;
        for (int cx = x; cx < x + width; ++cx) dry += (row[cx] & kCellWater) ? 0 : 1;
    }
    return dry;
}

// Sets the covered mark on an item that gives way, reporting it and its cells to the open batch.
void coverItem(GridObj* grid, std::uint32_t item, const ItemShape& shape) {
    GridData::Item& it = grid->data->items[item];
    if (!(it.flags & kItemHidden)) {
        it.flags |= kItemHidden;
        gridEditItemChanged(grid, item);
    }
    gridEditCellsChanged(grid, it.x, it.z, it.x + shape.sizeX - 1, it.z + shape.sizeZ - 1, false);
}

// The ground and terrain rules for the item's footprint (inside the map).
bool groundConflict(const GridData& map, const GridData::Item& it, const ItemShape& shape) {
    const std::uint32_t flags = shape.flags;
    const int w = shape.sizeX, l = shape.sizeZ;
    const std::int64_t area = std::int64_t{w} * l;
    const int level = mapHeightOf(map, it.height);
    const int type = shape.type;
    if (type == 16 || ((flags & kItemCover) && type >= 17 && type <= 20)) {
        if (countDryCells(map, it.x, it.z, w, l) < area / 2) return true;
    } else if (type == 17 && (flags & kItemStop)) {
        if (countDryCells(map, it.x, it.z, w, l) > area / 4) return true;
    } else if (type >= 10 && type <= 13 && it.link == 0) {
        if (countDryCells(map, it.x, it.z, w, l) < area / 2) return true;
        std::int64_t sum = 0;
        for (int cz = it.z; cz < it.z + l; ++cz)
            for (int cx = it.x; cx < it.x + w; ++cx) sum += map.heights[static_cast<std::size_t>(cz) * map.width + cx] >> 7;
        if (std::llabs(sum / area - (level >> 7)) > 5) return true;
    }
    const bool tunnel = (flags & (kItemTunnel | kItemCover)) == kItemTunnel;
    const bool bridge = !tunnel && (flags & (kItemBridge | kItemCover)) == kItemBridge;
    if (!tunnel && !bridge) return false;
    for (int cz = it.z; cz < it.z + l; ++cz)
        for (int cx = it.x; cx < it.x + w; ++cx) {
            const int h = map.heights[static_cast<std::size_t>(cz) * map.width + cx];
            // A tunnel needs terrain over the whole item; a bridge stands above the ground and
            // at most 2560 units (10 cells) over it.
            if (tunnel && h < std::int64_t{level} + shape.height) return true;
            if (bridge && (h > level || h < level - 2560)) return true;
        }
    return false;
}

// Whether d meets a through a pair of facing connection bits at the same height.
bool attachesTo(const GridData::Item& a, const ItemShape& aShape, std::uint32_t c, const GridData::Item& d,
                const ItemShape& dShape, std::uint32_t c2) {
    if (a.height != d.height) return false;
    return ((c & 0x01) && (c2 & 0x10) && a.x == d.x && d.z + dShape.sizeZ == a.z) ||
           ((c & 0x04) && (c2 & 0x40) && a.z == d.z && a.x + aShape.sizeX == d.x) ||
           ((c & 0x10) && (c2 & 0x01) && a.x == d.x && a.z + aShape.sizeZ == d.z) ||
           ((c & 0x40) && (c2 & 0x04) && a.z == d.z && d.x + dShape.sizeX == a.x);
}

} // namespace

bool gridCheckConflict(script::VM& vm, GridObj* grid, std::uint32_t item, const std::set<std::uint32_t>& ignore) {
    if (!grid || !grid->data || item >= grid->data->items.size() || grid->data->items[item].removed) return true;
    const ItemShape shape = gridItemShape(vm, grid, item);
    const GridData& map = *grid->data;
    const GridData::Item a = map.items[item];
    if (shape.flags & kItemError) return true;
    if (a.x < 0 || a.z < 0 || a.x + shape.sizeX > map.width || a.z + shape.sizeZ > map.height) return true;
    if (groundConflict(map, a, shape)) return true;

    std::uint32_t c = 0;
    bool need = false;
    if (shape.flags & kAttachFlag) {
        c = itemConnections2(vm, grid, item);
        need = c != 0;
    }
    for (std::uint32_t d : gridItemsNear(vm, grid, a.x, a.z, a.x + shape.sizeX - 1, a.z + shape.sizeZ - 1)) {
        const GridData& m = *grid->data;
        if (d == item || d >= m.items.size() || m.items[d].removed || ignore.count(d) || linkedIntoSet(m, d, ignore))
            continue;
        const ItemShape dShape = gridItemShape(vm, grid, d);
        if (need) {
            const std::uint32_t c2 = itemConnections2(vm, grid, d);
            if (c2 != 0 && attachesTo(a, shape, c, m.items[d], dShape, c2)) need = false;
        }
        // Items that gave way earlier stand out of every later overlap test.
        if ((m.items[item].flags & kItemHidden) || (dShape.flags & (kItemHidden | kItemTemp)) == kItemHidden) continue;
        if (!gridItemsConflict(vm, grid, d, item)) continue;
        if ((shape.flags & kItemOptional) && (dShape.flags & (kItemTemp | kItemOptional)) != (kItemTemp | kItemOptional))
            coverItem(grid, item, shape);
        else if (dShape.flags & kItemOptional)
            coverItem(grid, d, dShape);
        else
            return true;
    }
    return need;
}

} // namespace vesk::engine
