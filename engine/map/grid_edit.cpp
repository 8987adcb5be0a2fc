// Edit batches and the per-grid item index.
#include "engine/map/grid_edit.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_notices.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_shapes.h"
#include "engine/map/item_stamps.h"
#include "engine/map/neighbours.h"
#include "engine/objects/model_obj.h"
#include "script/vm.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace vesk::engine {

using script::Value;

namespace {

// One record per grid object, by identity; the grid's destructor erases its entry. Never
// destroyed itself: grid objects may die during static destruction.
std::unordered_map<const GridObj*, GridEditState>& gridEditStates() {
    static auto* table = new std::unordered_map<const GridObj*, GridEditState>;
    return *table;
}

void refresh(GridObj* grid, GridEditState& state, script::VM& vm) {
    if (!grid->data) return;
    // The state holds the map weakly, so it does not keep a replaced map alive, and a new map at
    // the old address is not mistaken for it.
    if (auto current = state.map.lock(); current && current == grid->data) return;
    // Open batches still have to be closed, so the depth survives a change of map; the other
    // pending records refer to the old map and are dropped.
    const std::int32_t depth = state.depth;
    state = GridEditState{};
    state.depth = depth;
    state.map = grid->data;
    grid->itemChangeLog.clear();

    const GridData& map = *grid->data;
    state.templates.reserve(map.templateNames.size());
    for (std::size_t i = 0; i < map.templateNames.size(); ++i) {
        // The templates list runs parallel to templateNames, so an unknown template still takes a
        // slot; for a repeated name emplace keeps the first index.
        state.templates.push_back(readTemplateInfo(vm, grid, map.templateNames[i]));
        state.templateByName.emplace(map.templateNames[i], static_cast<std::uint32_t>(i));
    }
    // A negative shift turns into a huge unsigned value and ends up as 8. With shift 4 a side is
    // 16 cells, and 100 columns need (100 + 15) >> 4 = 7 buckets; the minimum of 1 keeps the
    // clamps below valid on an empty map.
    state.bucketShift = static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(map.divisionShift), 8));
    const std::int64_t side = std::int64_t{1} << state.bucketShift;
    state.bucketColumns = static_cast<std::int32_t>(std::max<std::int64_t>((map.width + side - 1) >> state.bucketShift, 1));
    state.bucketRows = static_cast<std::int32_t>(std::max<std::int64_t>((map.height + side - 1) >> state.bucketShift, 1));
    state.buckets.assign(static_cast<std::size_t>(state.bucketColumns) * static_cast<std::size_t>(state.bucketRows), {});
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& item = map.items[i];
        if (item.removed) continue;
        // Filed by origin cell alone, even if the footprint reaches into the next bucket; an
        // origin off the map goes to the nearest edge bucket.
        const int bx = std::clamp(item.x >> state.bucketShift, 0, state.bucketColumns - 1);
        const int bz = std::clamp(item.z >> state.bucketShift, 0, state.bucketRows - 1);
        state.buckets[static_cast<std::size_t>(bz) * state.bucketColumns + bx].push_back(static_cast<std::uint32_t>(i));
        // Links are 1-based, while linkedFrom is keyed by the parent's plain index.
        if (item.link != 0) state.linkedFrom[item.link - 1].push_back(static_cast<std::uint32_t>(i));
    }
}

// The effective footprint rectangle of an item (its template's size by rotation).
CellRect footprint(const GridEditState& state, const GridData::Item& item) {
    const ItemShape s = itemShapeOf(state, item);
    // Both ends are inclusive: size 2 at column 5 covers 5 to 6.
    return CellRect{item.x, item.z, item.x + s.sizeX - 1, item.z + s.sizeZ - 1};
}

std::uint32_t effectiveFlags(const GridEditState& state, const GridData::Item& item) { return itemShapeOf(state, item).flags; }

// The items the simulation may hear of: inside the map and not preview items, in order.
std::vector<std::uint32_t> forSimulation(const GridEditState& state, const GridData& map,
                                         const std::vector<std::uint32_t>& items) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i : items)
        if (i < map.items.size() && !(effectiveFlags(state, map.items[i]) & kItemTemp)) out.push_back(i);
    return out;
}

// Tells the simulation about items, terrain and pending curve changes (each only when there is
// something to tell).
void notifySimulation(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& added,
                      const std::vector<std::uint32_t>& removed, const CellRect& terrain) {
    if (!added.empty() || !removed.empty()) simItemsChanged(vm, grid, added, removed);
    if (!terrain.empty()) simTerrainChanged(vm, grid, terrain.minX, terrain.minZ, terrain.maxX, terrain.maxZ);
    if (!grid->curveChangePending) return;
    // Flag and list are emptied before the call, so that a curve change made during it is kept as
    // a new one.
    grid->curveChangePending = false;
    const std::vector<std::array<int, 4>> rects = std::exchange(grid->curveChangeRects, {});
    simCurvesChanged(vm, grid, rects);
}

} // namespace

void CellRect::extend(const CellRect& o) {
    minX = std::min(minX, o.minX);
    minZ = std::min(minZ, o.minZ);
    maxX = std::max(maxX, o.maxX);
    maxZ = std::max(maxZ, o.maxZ);
}

// The reference stays good while other grids are added, as the table does not move its elements,
// but dropGridEditState ends it. A refresh resets the same object in place.
GridEditState& gridEditState(script::VM& vm, GridObj* grid) {
    GridEditState& state = gridEditStates()[grid];
    refresh(grid, state, vm);
    return state;
}

void gridEditBegin(script::VM& vm, GridObj* grid) { ++gridEditState(vm, grid).depth; }

void gridEditEnd(script::VM& vm, GridObj* grid) {
    GridEditState& state = gridEditState(vm, grid);
    // Depth 2 drops to 1 and returns; 1 drops to 0 and goes on to report. An end without a begin
    // finds 0 and reports as well.
    if (state.depth > 0 && --state.depth > 0) return;
    if (!grid->data) return;
    // The terrain rectangle needs no test of its own, since gridEditCellsChanged extends coverRect
    // along with it.
    if (state.addedItems.empty() && state.removedItems.empty() && state.changedItems.empty() && state.coverRect.empty())
        return;
    // Hold the map: a notice below may replace the grid's map.
    const std::shared_ptr<GridData> map = grid->data;
    for (std::uint32_t item : state.changedItems)
        if (item < map->items.size()) state.coverRect.extend(footprint(state, map->items[item]));
    const CellRect cover = state.coverRect;
    if (!cover.empty()) fixGridCoverArea(vm, grid, cover.minX, cover.minZ, cover.maxX, cover.maxZ);
    markRenderCache(vm, grid, state, cover, state.removedItems);

    std::vector<std::uint32_t> touched = state.addedItems;
    touched.insert(touched.end(), state.removedItems.begin(), state.removedItems.end());
    touched.insert(touched.end(), state.changedItems.begin(), state.changedItems.end());
    recordItemChanges(grid, std::move(touched));

    // The lists are taken out before the simulation is told, so edits made during its notices
    // gather for a later report instead of being cleared or reported twice.
    const std::vector<std::uint32_t> added = std::exchange(state.addedItems, {});
    const std::vector<std::uint32_t> removed = std::exchange(state.removedItems, {});
    const CellRect terrain = std::exchange(state.terrainRect, CellRect{});
    state.changedItems.clear();
    state.coverRect.clear();
    const std::vector<std::uint32_t> simAdded = forSimulation(state, *map, added);
    const std::vector<std::uint32_t> simRemoved = forSimulation(state, *map, removed);

    if (state.holdSimulation) {
        // An item added and then removed during a hold cancels out. Held additions 7 and 9 with
        // removals 7 and 3 leave 9 in heldAdded and 3 in heldRemoved, so the simulation does not
        // hear of 7.
        std::set<std::uint32_t> gone(simRemoved.begin(), simRemoved.end());
        std::vector<std::uint32_t> kept;
        for (std::uint32_t i : state.heldAdded) {
            if (auto it = gone.find(i); it != gone.end()) gone.erase(it);
            else kept.push_back(i);
        }
        state.heldAdded = std::move(kept);
        for (std::uint32_t i : simRemoved)
            if (gone.count(i)) state.heldRemoved.push_back(i);
        state.heldAdded.insert(state.heldAdded.end(), simAdded.begin(), simAdded.end());
        if (!terrain.empty()) state.heldTerrainRect.extend(terrain);
    } else {
        notifySimulation(vm, grid, simAdded, simRemoved, terrain);
    }
    // Runs during a hold too, and with the unfiltered list, so preview items are included.
    for (std::uint32_t item : removed) gridItemControllerRemoved(vm, grid, item);
}

void gridEditHoldSimulation(script::VM& vm, GridObj* grid, bool hold) {
    GridEditState& state = gridEditState(vm, grid);
    // Only a change from held to not held goes on to deliver; other calls just store the flag.
    if (hold || !state.holdSimulation) {
        state.holdSimulation = hold;
        return;
    }
    state.holdSimulation = false;
    if (!grid->data) return;
    const std::shared_ptr<GridData> map = grid->data;
    std::vector<std::uint32_t> added = std::exchange(state.heldAdded, {});
    const std::vector<std::uint32_t> removed = std::exchange(state.heldRemoved, {});
    const CellRect terrain = std::exchange(state.heldTerrainRect, CellRect{});
    // An item added during the hold may have been removed since, and must not be announced as new.
    std::erase_if(added, [&](std::uint32_t i) { return i >= map->items.size() || map->items[i].removed; });
    // This also delivers curve changes left pending during the hold.
    notifySimulation(vm, grid, added, removed, terrain);
}

// Without a VM this cannot refresh the index, so a batch should already be open on the current
// map: the first refresh for a map throws away whatever was recorded before it.
void gridEditItemChanged(GridObj* grid, std::uint32_t item) { gridEditStates()[grid].changedItems.insert(item); }

void gridEditCellsChanged(GridObj* grid, int x0, int z0, int x1, int z1, bool terrain) {
    GridEditState& state = gridEditStates()[grid];
    state.coverRect.extend(x0, z0, x1, z1);
    if (terrain) state.terrainRect.extend(x0, z0, x1, z1);
}

std::int32_t templateHeightUnits(float height) {
    // 256 units make one cell side, and the cast drops the fraction: 1.5 gives 384, 0.999 gives
    // 255.
    const double scaled = static_cast<double>(height) * 256.0;
    // Values beyond int32 (or NaN) are held at the nearest end (NaN at 0).
    return scaled != scaled ? 0 : static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

TemplateInfo readTemplateInfo(script::VM& vm, GridObj* grid, const std::string& name) {
    TemplateInfo info;
    auto it = grid->templateObjects.find(name);
    if (it == grid->templateObjects.end() || !it->second) return info;
    script::Object* obj = it->second.get();
    info.known = true;
    auto integer = [&](const char16_t* member, std::int32_t fallback) {
        const std::optional<Value> v = templateMember(vm, obj, member);
        return v ? vm.toInt(*v) : fallback;
    };
    // Sizes come from the scripts. No map is wider than 32767 cells and item origins are 16-bit,
    // so a footprint of 65536 cells already covers every cell a wider one would: beyond that the
    // size is held, which keeps origin + size within 32 bits.
    info.width = std::clamp(integer(u"width", 1), 1, kMaxTemplateSide);
    info.length = std::clamp(integer(u"length", 1), 1, kMaxTemplateSide);
    info.type = integer(u"type", 0);
    info.flags = static_cast<std::uint32_t>(integer(u"flags", 0));
    info.diagonals = static_cast<std::uint32_t>(integer(u"diagonals", 0));
    if (const std::optional<Value> h = templateMember(vm, obj, u"height")) info.height = templateHeightUnits(vm.toFloat(*h));
    info.negHeight = integer(u"negHeight", 0);
    info.offsetX = integer(u"offsetx", 0);
    info.offsetZ = integer(u"offsetz", 0);
    info.connections = integer(u"connections", 0);
    info.isSwitch = integer(u"veskSwitch", 0) != 0;
    info.object = dynamic_cast<ObjectObj*>(obj);
    return info;
}

// The table is keyed by address, so an entry left behind would be picked up by a later grid placed
// there.
void dropGridEditState(const GridObj* grid) { gridEditStates().erase(grid); }

// The count taken here lets the destructor tell an exception raised during this batch from one
// already in flight, as when a batch is opened while the stack unwinds.
GridEditBatch::GridEditBatch(script::VM& vm, GridObj* grid) : vm_(vm), grid_(grid), uncaught_(std::uncaught_exceptions()) {
    gridEditBegin(vm, grid);
}

// A normal close lets errors from the notices reach the caller, hence noexcept(false). During
// unwinding a second exception leaving the destructor would end the program, so it is logged
// instead; gridEditEnd still runs, to bring the depth back down.
GridEditBatch::~GridEditBatch() noexcept(false) {
    if (std::uncaught_exceptions() <= uncaught_) {
        gridEditEnd(vm_, grid_);
        return;
    }
    try {
        gridEditEnd(vm_, grid_);
    } catch (const std::exception& e) {
        logWrite(LogLevel::Error, formatString("grid edit: closing a batch after a failure: %s", e.what()));
    } catch (...) {
        logWrite(LogLevel::Error, "grid edit: closing a batch after a failure");
    }
}

} // namespace vesk::engine
