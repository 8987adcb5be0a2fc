// Item queries, placing and removing items.
#include "engine/map/item_edits.h"

#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"

#include <algorithm>

namespace vesk::engine {

namespace {

// Cells outside the grid are clamped into the edge buckets, so an item lying off the map is still
// found. Placing, looking up and removing must all come through here to agree on the bucket. Needs
// at least one column and one row.
std::vector<std::uint32_t>& bucketOf(GridEditState& state, int x, int z) {
    const int bx = std::clamp(x >> state.bucketShift, 0, state.bucketColumns - 1);
    const int bz = std::clamp(z >> state.bucketShift, 0, state.bucketRows - 1);
    return state.buckets[static_cast<std::size_t>(bz) * state.bucketColumns + bx];
}

// Inclusive bucket ranges. A window that lies wholly off the grid comes out with its end before
// its start.
struct Window {
    int c0, c1, r0, r1;
    bool empty() const { return c1 < c0 || r1 < r0; }
};

// The buckets of the cell range (x0..x1, z0..z1) and one more on every side, within the grid.
Window bucketWindow(const GridEditState& state, int x0, int z0, int x1, int z1) {
    // Taking the maximum with 1 before subtracting 1 keeps the lower bound at 0 or above. With a
    // shift of 3, cells 10 to 20 lie in buckets 1 and 2, and the window is 0 to 3.
    const int k = state.bucketShift;
    return Window{std::max(1, x0 >> k) - 1, std::min(state.bucketColumns - 1, (x1 >> k) + 1), std::max(1, z0 >> k) - 1,
                  std::min(state.bucketRows - 1, (z1 >> k) + 1)};
}

// Both corners are inclusive: an item at x 5 that is 2 wide covers cells 5 to 6.
CellRect rectOf(const GridData::Item& item, const ItemShape& s) {
    return CellRect{item.x, item.z, item.x + s.sizeX - 1, item.z + s.sizeZ - 1};
}

// Fits the ground to a newly placed item. Every corner under it is marked as fixed, and for some
// kinds of item its height is also overwritten with the item's own surface, flat or sloping. Reads
// the item by index, so it must already be in the map.
void levelTerrain(GridObj* grid, GridEditState& state, std::uint32_t index) {
    GridData& map = *grid->data;
    const GridData::Item& item = map.items[index];
    const ItemShape shape = itemShapeOf(state, item);
    const std::uint32_t f = shape.flags;
    if ((f & 0x580000u) || shape.type == kTypeMarker) return;
    std::uint32_t linked = 0;
    if (item.link != 0 && item.link <= map.items.size()) {
        const GridData::Item& parent = map.items[item.link - 1];
        if (itemTemplateOf(state, parent).known) linked = itemShapeOf(state, parent).flags;
    }
    // A tram hanging on another item follows that item's ground lock; with an unknown parent
    // `linked` is 0 and nothing is levelled. Every other item passes this gate and depends on its
    // own flag alone.
    const std::uint32_t gate = isTramType(shape.type) && item.link != 0 ? linked : kItemLockGround;
    if (!(gate & kItemLockGround) || !(f & kItemLockGround)) return;
    const int x = item.x, z = item.z, sx = shape.sizeX, sz = shape.sizeZ;
    if (x < 0 || z < 0 || x + sx > map.width || z + sz > map.height) return;
    const TemplateInfo& t = itemTemplateOf(state, item);
    const ItemFootprint fp = itemFootprint(t.width, t.length, t.diagonals, item.rotation);
    // Cover items without kItemEnableBase write heights. Otherwise block items do, unless they
    // hang on a bridge or tunnel, whose ground must not be pulled up to them. The rest only mark
    // corners.
    bool write = false;
    if ((f & kItemCover) && !(f & kItemEnableBase)) write = true;
    else if (f & kItemBlock) write = item.link == 0 || !(linked & (kItemBridge | kItemTunnel));
    // An item has one more corner than cells along each axis, so the loops run to `sx` and `sz`
    // inclusive. At the map's far edge that last corner does not exist: on a map 64 wide an item
    // at 62 of size 2 stops at offset 1.
    const int ex = std::min(map.width - 1 - x, sx), ez = std::min(map.height - 1 - z, sz);
    const int target = mapHeightOf(map, item.height);
    // The rise per cell as a shift: 4, 5, 6 and 7 stand for 16, 32, 64 and 128 height units.
    int s = 7;
    if (f & kItemSlope1p16) s = 4;
    else if (f & kItemSlope1p8) s = 5;
    else if (f & kItemSlope1p4) s = 6;
    const bool ramp = f & (kItemSlope1p16 | kItemSlope1p8 | kItemSlope1p4 | kItemSlope1p2);
    const int rotation = item.rotation & 3;
    // A sloping bridge gives the height of its upper end, so the ramp starts lower by the whole
    // rise along its length.
    const int base = (f & kItemBridge) ? target - (((rotation & 1) ? sz : sx) << s) : target;
    // With cut corners, a terrain corner belongs to the item when at least one of the four cells
    // around it keeps some cover.
    auto covered = [&](int cx, int cz) {
        return cx >= 0 && cz >= 0 && cx < sx && cz < sz && itemCellCover(fp, f, cx, cz) != 0;
    };
    for (int j = 0; j <= ez; ++j)
        for (int i = 0; i <= ex; ++i) {
            int h;
            if (fp.diagonals == 0) {
                h = target;
                if (ramp) {
                    const int v = rotation == 0 ? i : rotation == 1 ? sz - j : rotation == 2 ? sx - i : j;
                    h = base + (v << s);
                }
            } else {
                if (!covered(i - 1, j - 1) && !covered(i, j - 1) && !covered(i - 1, j) && !covered(i, j)) continue;
                // Takes `target` and not `base`, because slopeHeight subtracts the bridge's rise
                // itself.
                h = slopeHeight(target, sx, sz, rotation, f, fp.diagonals, i, j);
            }
            const std::size_t corner = static_cast<std::size_t>(z + j) * static_cast<std::size_t>(map.width) + (x + i);
            if (write && corner < map.heights.size()) map.heights[corner] = static_cast<std::int16_t>(h);
            if (corner < map.cellFlags.size()) map.cellFlags[corner] |= kCellHeightFixed;
        }
    // The terrain rectangle grows only when heights changed, the cover rectangle in either case.
    if (write) state.terrainRect.extend(x, z, x + ex, z + ez);
    state.coverRect.extend(x, z, x + ex, z + ez);
}

// Clears away the optional items that a new item runs into. It first gathers the hits from the
// surrounding buckets and then removes them, since a removal changes the very buckets being read.
void removeOverlapped(script::VM& vm, GridObj* grid, GridEditState& state, std::uint32_t index) {
    GridData& map = *grid->data;
    const GridData::Item item = map.items[index];
    TemplateInfo* t = item.templateIndex < state.templates.size() ? &state.templates[item.templateIndex] : nullptr;
    if (!t || !t->known) return;
    const std::uint32_t f2 = t->flags | item.flags;
    if ((f2 & kItemTemp) || t->type == kTypeMarker) return;
    // A cover item that is not itself optional always clears its place. Anything else does so only
    // if its template has paths, and that answer is looked up once per template and kept, even
    // when it is no.
    if ((f2 & (kItemOptional | kItemCover)) != kItemCover) {
        if (!t->pathsChecked) {
            t->pathsChecked = true;
            t->hasPaths = t->object && !templatePathDefs(vm, t->object).empty();
        }
        if (!t->hasPaths) return;
    }
    const ItemShape shape = itemShapeOf(state, item);
    // Pavement reaches for trees up to 3 cells away, so its search range is 2 cells wider than the
    // usual margin of 1.
    const int m = (f2 & kItemPavement) ? 2 : 0;
    const int k = state.bucketShift;
    const Window w{std::max(1, (item.x - m - 1) >> k) - 1, std::min(state.bucketColumns - 1, ((item.x + shape.sizeX + m) >> k) + 1),
                   std::max(1, (item.z - m - 1) >> k) - 1, std::min(state.bucketRows - 1, ((item.z + shape.sizeZ + m) >> k) + 1)};
    if (w.empty()) return;
    const std::int64_t h0 = mapHeightOf(map, item.height);
    // `height` is in height units but `negHeight` in steps of 256, so a negHeight of 2 reaches 512
    // below the base.
    const std::int64_t top = h0 + t->height, bottom = h0 - std::int64_t{t->negHeight} * 256;
    std::vector<std::uint32_t> collected;
    for (int r = w.r0; r <= w.r1; ++r)
        for (int c = w.c0; c <= w.c1; ++c) {
            const std::vector<std::uint32_t> bucket = state.buckets[static_cast<std::size_t>(r) * state.bucketColumns + c];
            for (std::uint32_t o : bucket) {
                if (o == index || o >= map.items.size() || map.items[o].removed) continue;
                const GridData::Item& other = map.items[o];
                const TemplateInfo& to = itemTemplateOf(state, other);
                if (!to.known) continue;
                const ItemShape so = itemShapeOf(state, other);
                // Of the bits in this mask the other item may have kItemOptional only; one more of
                // them protects it.
                if ((so.flags & 0x2B00000u) != kItemOptional) continue;
                bool hit;
                // Trees beside pavement go by distance alone, whatever their height.
                if ((f2 & kItemPavement) && so.type == kTypeTree) {
                    hit = other.x + so.sizeX > item.x - 3 && other.z + so.sizeZ > item.z - 3 &&
                          other.x < item.x + shape.sizeX + 3 && other.z < item.z + shape.sizeZ + 3;
                } else {
                    const std::int64_t oh = mapHeightOf(map, other.height);
                    // The comparisons are strict, so items that merely touch in height do not hit
                    // each other.
                    hit = oh - std::int64_t{to.negHeight} * 256 < top && bottom < oh + to.height && coverOverlap(state, map, index, o);
                }
                if (hit) collected.push_back(o);
            }
        }
    // An earlier cascade may already have taken a later entry; removeItemCascade returns at once
    // for it.
    for (std::uint32_t o : collected) removeItemCascade(vm, grid, state, o, 0);
}

} // namespace

std::vector<std::uint32_t> gridItemsAt(script::VM& vm, GridObj* grid, int x, int z) {
    GridEditState& state = gridEditState(vm, grid);
    if (!grid->data || state.buckets.empty()) return {};
    const GridData& map = *grid->data;
    std::vector<std::uint32_t> out;
    // The exact position is tested because a bucket holds many cells, and the edge buckets also
    // hold items from off the map.
    for (std::uint32_t i : bucketOf(state, x, z))
        if (i < map.items.size() && !map.items[i].removed && map.items[i].x == x && map.items[i].z == z) out.push_back(i);
    return out;
}

// Results come bucket by bucket, not in index order, and may lie well outside the rectangle.
std::vector<std::uint32_t> gridItemsNear(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    GridEditState& state = gridEditState(vm, grid);
    if (!grid->data || state.buckets.empty()) return {};
    const Window w = bucketWindow(state, x0, z0, x1, z1);
    if (w.empty()) return {};
    const GridData& map = *grid->data;
    std::vector<std::uint32_t> out;
    for (int r = w.r0; r <= w.r1; ++r)
        for (int c = w.c0; c <= w.c1; ++c)
            for (std::uint32_t i : state.buckets[static_cast<std::size_t>(r) * state.bucketColumns + c])
                if (i < map.items.size() && !map.items[i].removed) out.push_back(i);
    return out;
}

// Stores the item first and enters it in every index (bucket, links, added list), then levels the
// terrain and clears overlaps, since both of those find the item through the map by its index.
std::int32_t gridEditAddItem(script::VM& vm, GridObj* grid, const std::string& templateName, int x, int height, int z,
                             int rotation, std::uint32_t flags, int link, bool checkPaths) {
    if (!grid->data || !grid->templateObjects.count(templateName)) return -1;
    GridEditState& state = gridEditState(vm, grid);
    GridData& map = *grid->data;
    std::uint32_t t;
    if (auto it = state.templateByName.find(templateName); it != state.templateByName.end()) {
        t = it->second;
    } else {
        // The map's names, the template records and the name lookup share one numbering, so all
        // three must grow together.
        t = static_cast<std::uint32_t>(map.templateNames.size());
        map.templateNames.push_back(templateName);
        state.templates.push_back(readTemplateInfo(vm, grid, templateName));
        state.templateByName.emplace(templateName, t);
    }
    GridData::Item item;
    item.templateIndex = static_cast<std::uint16_t>(t);
    item.rotation = static_cast<std::uint8_t>(rotation & 3);
    item.x = static_cast<std::int16_t>(x);
    item.height = storedHeightOf(map, static_cast<std::int16_t>(height));
    item.z = static_cast<std::int16_t>(z);
    // Links are stored as index plus one so that 0 can mean none: parent 4 is stored as 5. A
    // negative or too large index gives 0.
    item.link = link >= 0 && static_cast<std::size_t>(link) < map.items.size() ? static_cast<std::uint32_t>(link) + 1 : 0;
    // The low byte of the flags is dropped, except bit 0x2 on temporary items.
    item.flags = (flags & ~0xFFu) | ((flags & kItemTemp) ? (flags & 0x2u) : 0u);
    const auto index = static_cast<std::uint32_t>(map.items.size());
    map.items.push_back(item);
    if (map.itemNames.size() < map.items.size()) map.itemNames.resize(map.items.size());
    // Uses the stored 16-bit position, the one removal will later look up.
    bucketOf(state, item.x, item.z).push_back(index);
    if (item.link != 0) state.linkedFrom[item.link - 1].push_back(index);
    state.coverRect.extend(rectOf(item, itemShapeOf(state, item)));
    state.addedItems.push_back(index);
    levelTerrain(grid, state, index);
    if (checkPaths) removeOverlapped(vm, grid, state, index);
    return static_cast<std::int32_t>(index);
}

// Takes an item off with what hangs on it: out of its bucket and its parent's list, then optional
// neighbours it had hidden are shown again, then its children follow. Other callers than the
// recursion pass depth 0.
void removeItemCascade(script::VM& vm, GridObj* grid, GridEditState& state, std::uint32_t item, int depth) {
    GridData& map = *grid->data;
    if (item >= map.items.size() || depth > 64 || map.items[item].removed) return;
    // The item stays in the vector as a marked entry, so indices held elsewhere remain valid.
    // Marking comes first because it also ends the recursion if links form a ring.
    map.items[item].removed = true;
    const GridData::Item it = map.items[item];
    std::erase(bucketOf(state, it.x, it.z), item);
    if (it.link != 0)
        if (auto l = state.linkedFrom.find(it.link - 1); l != state.linkedFrom.end()) std::erase(l->second, item);
    const ItemShape shape = itemShapeOf(state, it);
    state.coverRect.extend(rectOf(it, shape));
    state.removedItems.push_back(item);
    // Only an item that is not optional brings hidden ones back. The later test uses `<=` and
    // `>=`, so optional items that just share an edge with it return too.
    if (!(shape.flags & kItemOptional)) {
        const int k = state.bucketShift;
        const Window w{std::max(1, (it.x - 1) >> k) - 1, std::min(state.bucketColumns - 1, ((it.x + shape.sizeX) >> k) + 1),
                       std::max(1, (it.z - 1) >> k) - 1, std::min(state.bucketRows - 1, ((it.z + shape.sizeZ) >> k) + 1)};
        std::vector<std::uint32_t> back;
        for (int r = w.r0; r <= w.r1 && !w.empty(); ++r)
            for (int c = w.c0; c <= w.c1; ++c)
                for (std::uint32_t n : state.buckets[static_cast<std::size_t>(r) * state.bucketColumns + c]) {
                    if (n == item || n >= map.items.size()) continue;
                    const GridData::Item& other = map.items[n];
                    if (other.removed || !(other.flags & kItemHidden) || !itemTemplateOf(state, other).known) continue;
                    const ItemShape so = itemShapeOf(state, other);
                    if (!(so.flags & kItemOptional)) continue;
                    if (other.x <= it.x + shape.sizeX && other.x + so.sizeX >= it.x && other.z <= it.z + shape.sizeZ &&
                        other.z + so.sizeZ >= it.z)
                        back.push_back(n);
                }
        for (std::uint32_t n : back) {
            // Clears bits 0x400000 and 0x200 and keeps the others. This comes before
            // gridCheckConflict, so the check sees the item as shown.
            map.items[n].flags &= 0xFFBFFDFFu;
            state.changedItems.insert(n);
            gridCheckConflict(vm, grid, n, {});
            state.coverRect.extend(rectOf(map.items[n], itemShapeOf(state, map.items[n])));
        }
    }
    if (auto l = state.linkedFrom.find(item); l != state.linkedFrom.end()) {
        // The list is moved out and its entry erased before the recursion, which changes
        // `linkedFrom` itself and could invalidate the iterator.
        const std::vector<std::uint32_t> children = std::move(l->second);
        state.linkedFrom.erase(l);
        for (std::uint32_t c : children) {
            if (c >= map.items.size() || map.items[c].removed) continue;
            // The link is cut first, so the child's own removal has no parent list to search.
            // Temporary children stay on the map, now unlinked.
            map.items[c].link = 0;
            if (!(itemShapeOf(state, map.items[c]).flags & kItemTemp)) removeItemCascade(vm, grid, state, c, depth + 1);
        }
    }
}

void gridEditRemoveItem(script::VM& vm, GridObj* grid, std::uint32_t item) {
    if (!grid->data) return;
    removeItemCascade(vm, grid, gridEditState(vm, grid), item, 0);
}

// Moves the list of children from one parent's entry to the other's and rewrites each child's link
// to match. Both records must change together, or a later cascade would miss or wrongly take
// items.
void gridEditRelinkItems(script::VM& vm, GridObj* grid, std::uint32_t from, std::uint32_t to) {
    if (!grid->data || from == to) return;
    GridEditState& state = gridEditState(vm, grid);
    GridData& map = *grid->data;
    if (from >= map.items.size() || to >= map.items.size() || map.items[from].removed || map.items[to].removed) return;
    auto l = state.linkedFrom.find(from);
    if (l == state.linkedFrom.end()) return;
    const std::vector<std::uint32_t> children = std::move(l->second);
    state.linkedFrom.erase(l);
    // Fetched only after the old entry is erased, since this may insert a new entry.
    std::vector<std::uint32_t>& now = state.linkedFrom[to];
    for (std::uint32_t c : children) {
        if (c >= map.items.size() || map.items[c].removed || c == to) continue;
        map.items[c].link = to + 1;
        now.push_back(c);
        state.changedItems.insert(c);
    }
}

// Only looks the name up; unlike gridEditAddItem it does not register an unused template.
std::int32_t gridTypeIndex(script::VM& vm, GridObj* grid, const std::string& templateName) {
    GridEditState& state = gridEditState(vm, grid);
    if (!grid->data) return -1;
    auto it = state.templateByName.find(templateName);
    return it == state.templateByName.end() ? -1 : static_cast<std::int32_t>(it->second);
}

} // namespace vesk::engine
