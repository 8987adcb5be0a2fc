// The building pass: buckets of the map's items visited in turn, about once per second of
// simulation time each; burning items count down and leave, and a building is set on fire when
// the countdown of a visit reaches it.
#include "engine/sim/building_pass.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_edits.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/calls.h"
#include "script/vm.h"

#include <algorithm>
#include <memory>
#include <string>

namespace vesk::engine::sim {

using script::Value;

namespace {

constexpr int kFireVisits = 120;
constexpr int kBuildingType = 20;
constexpr int kFireItemType = 23;
constexpr std::uint32_t kFirePlacedFlags = 0x40000000;
constexpr unsigned kFireRoadMask = 0x100;

// Both stamps are compared as a pair: a change in either one makes the pass rebuild its buckets.
std::array<std::uint64_t, 2> gridItemStamps(const GridObj& grid) { return {grid.mapGeneration, grid.itemStamp}; }

// A member that yields no number reads as 0, so callers treat it like a switch that is off.
int quietInt(script::VM& vm, const script::Object* obj, std::u16string_view name) {
    const std::optional<Value> v = numberMember(vm, obj, name);
    return v ? v->toInt() : 0;
}

void rebuildFireBuckets(SimFires& fires, const GridObj& grid, const GridData& map) {
    fires.itemStamps = gridItemStamps(grid);
    // Template facts are reset only when the number of templates changes; a rebuild after plain
    // item edits keeps them.
    if (fires.templates.size() != map.templateNames.size()) fires.templates.assign(map.templateNames.size(), {});
    const int s = fireBucketShift(map.divisionShift);
    const int side = 1 << s;
    // Rounded up so that a partial bucket at the edge counts: width 100 with shift 4 gives (100 +
    // 15) >> 4 = 7 buckets across.
    fires.bucketsAcross = std::max(1, (map.width + side - 1) >> s);
    fires.bucketsDown = std::max(1, (map.height + side - 1) >> s);
    fires.buckets.assign(std::size_t(fires.bucketsAcross) * std::size_t(fires.bucketsDown), {});
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const GridData::Item& it = map.items[i];
        if (it.removed || it.templateIndex >= map.templateNames.size()) continue;
        // The clamp files an item lying outside the map under the nearest edge bucket instead of
        // indexing past the array.
        const int bx = std::clamp(it.x >> s, 0, fires.bucketsAcross - 1);
        const int by = std::clamp(it.z >> s, 0, fires.bucketsDown - 1);
        fires.buckets[std::size_t(by) * std::size_t(fires.bucketsAcross) + std::size_t(bx)].push_back(
            static_cast<std::uint32_t>(i));
    }
    // Countdowns are keyed by item index, so those of removed or vanished items are dropped here;
    // the others keep the visits they have left.
    std::erase_if(fires.burning, [&](const auto& entry) {
        return entry.first >= map.items.size() || map.items[entry.first].removed;
    });
}

void fillTemplateInfo(script::VM& vm, GridObj& grid, const std::string& name, SimFires::TemplateInfo& info) {
    // Set before the lookup, so a template without an object is searched for once and then keeps
    // type 0, which is neither a building nor a fire item.
    info.filled = true;
    const auto found = grid.templateObjects.find(name);
    if (found == grid.templateObjects.end() || !found->second) return;
    const script::Object* obj = found->second.get();
    info.type = quietInt(vm, obj, u"type");
    const std::optional<Value> w = numberMember(vm, obj, u"width"), l = numberMember(vm, obj, u"length");
    info.width = std::max(w ? w->toInt() : 1, 1);
    info.length = std::max(l ? l->toInt() : 1, 1);
    info.width = info.width < 2 ? 1 : info.width;
    info.length = info.length < 2 ? 1 : info.length;
    // One class with a home or work place is enough. A template object of another class stays
    // uninhabited, and its buildings are never set on fire.
    if (const auto* object = dynamic_cast<const ObjectObj*>(obj))
        for (int c = 0; c < kCitizenClasses; ++c)
            if (object->homePlaces[std::size_t(c)] != 0 || object->workPlaces[std::size_t(c)] != 0) info.inhabited = true;
}

// The fire-service vehicle's template name: element 4 of the first car pool of kind 10 whose
// model mask shares a bit with the citizens object's "modelMask"; empty when none.
std::string fireVehicleTemplate(script::VM& vm, GridObj& grid) {
    const std::optional<Value> citizens = quietMember(vm, &grid, u"citizens");
    if (!citizens || !citizens->is(script::Tag::Object) || !citizens->objectPtr()) return {};
    script::Object* pools = citizens->objectPtr();
    const int modelMask = quietInt(vm, pools, u"modelMask");
    const Value* list = pools->findVar(u"<carPools>");
    if (!list || !list->is(script::Tag::Array)) return {};
    for (const Value& pool : list->arrayObj()->elements) {
        // Element 4 is read below, so a pool needs at least five elements.
        if (!pool.is(script::Tag::Array) || pool.arrayObj()->elements.size() <= 4) continue;
        const std::optional<Value> kind = numberElement(vm, pool, 0), mask = numberElement(vm, pool, 2);
        if (!kind || kind->toInt() != 10 || !mask || (mask->toInt() & modelMask) == 0) continue;
        const Value& name = pool.arrayObj()->elements[4];
        // A matching pool whose name is not a string does not end the search; the next pool is
        // tried.
        if (!name.is(script::Tag::String)) continue;
        return name.toUtf8();
    }
    return {};
}

// Sets building `item` on fire (sides a and b in cells as the building lies); nothing when the
// fire template, the citizens object or a fire-service pool is missing.
void burnBuilding(script::VM& vm, GridObj& grid, SimFires& fires, std::uint32_t item, int a, int b) {
    if (gridTypeIndex(vm, &grid, "fire-medium") < 0) return;
    const std::string vehicle = fireVehicleTemplate(vm, grid);
    if (vehicle.empty()) return;
    // The shared pointer keeps this map alive and the item is copied, so neither depends on what
    // the edits below do to the grid or its item list.
    const std::shared_ptr<GridData> map = grid.data;
    const GridData::Item building = map->items[item];
    const int x = building.x, z = building.z, h = building.height;
    // A side of 7 or more puts the fire at a random offset inside the building: a = 10 gives x + 0
    // to x + 3. A shorter side puts it at x - 1 and draws no random number.
    const int fx = a >= 7 ? x + int(fires.generator() & 0x7FFF) % (a - 6) : x - 1;
    const int fz = b >= 7 ? z + int(fires.generator() & 0x7FFF) % (b - 6) : z - 1;
    int fire = -1, vehicles = 0;
    {
        // The fire and its vehicle are added in one edit batch; the end call below must be reached
        // even when an add fails.
        gridEditBegin(vm, &grid);
        fire = gridEditAddItem(vm, &grid, "fire-medium", fx, h, fz, 0, kFirePlacedFlags, -1, false);
        if (fire >= 0) {
            fires.burning[static_cast<std::uint32_t>(fire)] = kFireVisits;
            SimState* state = simOf(&grid);
            const float cell = map->cellSize;
            // Centre of the fire's cell in world units, with the origin at the middle of the map:
            // on a map 100 cells wide, fx = 50 lies half a cell from it. Item heights are in 1/256
            // of a cell.
            const render::Vec3 at{(float(fx) + 0.5f - float(map->width) / 2) * cell, float(h) * cell / 256.0f,
                                  (float(fz) + 0.5f - float(map->height) / 2) * cell};
            // Without a simulation or a matching lane node the fire burns with no vehicle.
            const int node = state ? state->graph.nearest(at, kFireRoadMask) : -1;
            if (node >= 0) {
                const LaneNode& n = state->graph.nodes[std::size_t(node)];
                // Mean height of the node's two ends in 1/256 of a cell: ends at 8 and 8 with
                // cells of 16 give 16 * 128 / 16 = 128, half a cell.
                const int vy = static_cast<int>((n.p0.y + n.p1.y) * 128.0f / cell);
                const int car = gridEditAddItem(vm, &grid, vehicle, n.cellX - 1, vy, n.cellZ - 1,
                                                int(fires.generator() & 3), kFirePlacedFlags, -1, false);
                if (car >= 0) {
                    fires.burning[static_cast<std::uint32_t>(car)] = kFireVisits;
                    vehicles = 1;
                }
            }
        }
        gridEditEnd(vm, &grid);
    }
    if (fire < 0) return;
    // Cleared only once a fire has been placed, so a script's request stays pending through visits
    // that find no building to burn.
    vm.setMember(Value::object(&grid), u"startFire", Value::integer(0));
    ++fires.firesStarted;
    logWrite(LogLevel::Info, formatString("fires: building %u (%d,%d) burns: fire item %d at (%d,%d), %d %s", item, x, z,
                                          fire, fx, fz, vehicles, vehicle.c_str()));
}

} // namespace

// The bound also keeps 1 << s a valid shift when the bucket side is worked out.
int fireBucketShift(std::int32_t stored) { return stored >= 0 && stored <= 15 ? stored : 4; }

void stepBuildingPass(script::VM& vm, GridObj* grid, SimState& state, float dt) {
    recordSimCall("stepBuildingPass", dt);
    // Written as a negated comparison so that a NaN time step is turned away too.
    if (!(dt > 0) || !grid || !grid->data) return;
    if (!state.fires) state.fires = std::make_shared<SimFires>();
    // Held for the pass: its edit batches may run scripts.
    const std::shared_ptr<SimFires> hold = state.fires;
    SimFires& fires = *hold;
    if (fires.itemStamps != gridItemStamps(*grid)) rebuildFireBuckets(fires, *grid, *grid->data);
    const std::size_t n = fires.buckets.size();
    if (n == 0) return;
    // Compared before the cast: an unbounded time step visits every bucket once.
    const double share = double(n) * double(dt);
    // The cast drops the fraction: 49 buckets at dt 0.05 give 2.45, so 2 visits.
    const std::size_t visits = share >= double(n) ? n : static_cast<std::size_t>(share);
    const bool markers = quietInt(vm, grid, u"showMarkers") != 0;
    // The environment is read once per process. When the variable is set, the draw is forced to 0
    // until this simulation has started its first fire.
    static const bool testFires = envVar("VESK_TEST_FIRES") != nullptr;
    for (std::size_t v = 0; v < visits; ++v) {
        // Edits of the previous visit may have run scripts that dropped or replaced the map; n
        // would then no longer fit the buckets, so the pass ends.
        if (!grid->data || fires.buckets.size() != n) return;
        const std::shared_ptr<GridData> map = grid->data;
        // The cursor outlives the tick, so the next pass goes on with the bucket after the last
        // one visited.
        fires.cursor = (fires.cursor + 1) % n;
        const std::uint32_t g1 = fires.generator(), g2 = fires.generator();
        // Five low bits of g1 above fifteen of g2 make a number from 0 to 1048575. It counts down
        // over the bucket's eligible buildings: 0 picks the first, 2 the third, and a number
        // beyond their count picks none.
        std::int64_t r = quietInt(vm, grid, u"startFire") != 0 || (testFires && fires.firesStarted == 0)
                              ? 0
                              : std::int64_t((((g1 & 0x7FFF) << 15) | (g2 & 0x7FFF)) & 0xFFFFF);
        // A copy, so the walk does not depend on what a fire's edits do to the buckets.
        const std::vector<std::uint32_t> items = fires.buckets[std::size_t(fires.cursor)];
        std::int64_t leaving = -1;
        for (const std::uint32_t item : items) {
            if (item >= map->items.size()) continue;
            const GridData::Item& it = map->items[item];
            if (it.removed || it.templateIndex >= map->templateNames.size()) continue;
            if (fires.templates.size() < map->templateNames.size()) fires.templates.resize(map->templateNames.size());
            SimFires::TemplateInfo& info = fires.templates[it.templateIndex];
            if (!info.filled) fillTemplateInfo(vm, *grid, map->templateNames[it.templateIndex], info);
            auto burning = fires.burning.find(item);
            // A fire item without a countdown, such as one this pass did not place, gets a full
            // one when first met.
            if (burning == fires.burning.end() && info.type == kFireItemType)
                burning = fires.burning.emplace(item, kFireVisits).first;
            if (burning != fires.burning.end()) {
                // At most one item leaves per visit; once it is found, the other countdowns in
                // this bucket wait for the next visit. A count of 120 reaches 1 after 119 visits,
                // so the item leaves on the 120th.
                if (leaving < 0) {
                    if (burning->second < 2) leaving = item;
                    --burning->second;
                }
                continue;
            }
            if (info.type != kBuildingType || markers) continue;
            // An odd rotation swaps the sides: a template 4 wide and 8 long gives a = 8, b = 4.
            const int a = (it.rotation & 1) ? info.length : info.width;
            const int b = (it.rotation & 1) ? info.width : info.length;
            // Buildings with a side of 3 cells or less are passed over without using up a step of
            // r.
            if (a <= 3 || b <= 3) continue;
            const bool chosen = r == 0;
            // Counted down before the remaining checks, so an uninhabited building or disabled
            // events use up the draw. Once below 0, r cannot choose again in this visit.
            --r;
            if (chosen && quietInt(vm, grid, u"disableEvents") == 0 && info.inhabited)
                burnBuilding(vm, *grid, fires, item, a, b);
        }
        // Removal waits until the walk is over, and the countdown goes first so that no entry is
        // left for the removed item.
        if (leaving >= 0) {
            fires.burning.erase(static_cast<std::uint32_t>(leaving));
            gridEditBegin(vm, grid);
            gridEditRemoveItem(vm, grid, static_cast<std::uint32_t>(leaving));
            gridEditEnd(vm, grid);
            ++fires.itemsRemoved;
        }
        // Brings edits made during this visit into the buckets before the next one is read.
        if (grid->data && fires.itemStamps != gridItemStamps(*grid)) rebuildFireBuckets(fires, *grid, *grid->data);
    }
}

} // namespace vesk::engine::sim
