// Map and line edits reaching the citizens: removed places end trips, jobs and homes; new items
// add free slots; removed stops and lines send their citizens idle; renumbered line-stop entries
// are renumbered in every citizen.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"

#include <algorithm>

namespace vesk::engine::sim {

namespace {

// An item with one or more of these bits set adds no slots and no animal spawn.
constexpr std::uint32_t kNoSlotItemFlags = 0x700000;  // item flag bits 20-22

// Without a grid or map data the count is 0, so every index fails the callers' range test.
std::size_t editItemCount(const SimState& state) {
    return state.grid && state.grid->data ? state.grid->data->items.size() : 0;
}

// Counts free home slots over all classes; the difference between two calls is the number of slots
// gained.
int homeSlotTotal(const SimState& state) {
    int total = 0;
    for (const auto& list : state.freeHomes) total += static_cast<int>(list.size());
    return total;
}

// Indices outside the marks count as unmarked, so callers can pass -1 for "none" without a test of
// their own.
bool marked(const std::vector<std::uint8_t>& marks, std::int64_t i) {
    return i >= 0 && static_cast<std::uint64_t>(i) < marks.size() && marks[static_cast<std::size_t>(i)] != 0;
}

// n slots scaled by f: truncate(n f + 0.5), at least 1.
int scaledSlots(int n, float f) { return std::max(1, static_cast<int>(static_cast<float>(n) * f + 0.5f)); }

} // namespace

// A slot is one copy of the item's index in a free list, so an item with three free homes of a
// class stands three times in that class's list.
void addItemSlots(SimState& state, int item, float homeFactor, float jobFactor) {
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    if (!map || item < 0 || static_cast<std::size_t>(item) >= map->items.size()) return;
    const GridData::Item& it = map->items[static_cast<std::size_t>(item)];
    if (it.removed || (it.flags & kNoSlotItemFlags)) return;
    const ItemInfo info = itemInfo(state, item);
    const auto* tmpl = dynamic_cast<const ObjectObj*>(info.templateObject);
    if (!tmpl) return;
    // The whole footprint must lie on the map. The sums are done in 64 bits so that a large
    // position plus size cannot overflow.
    if (info.x < 0 || info.y < 0 || std::int64_t{info.x} + info.width > map->width || std::int64_t{info.y} + info.length > map->height)
        return;
    for (int c = 0; c < kCitizenClasses; ++c) {
        const auto cls = static_cast<std::size_t>(c);
        // Three places at a factor of 0.5 give 1.5 + 0.5 = 2 slots; one place at 0.2 gives 0.7,
        // cut to 0 and raised to 1. A class with no places gets no slot.
        if (const int n = tmpl->homePlaces[cls]; n != 0) state.freeHomes[cls].insert(state.freeHomes[cls].end(), scaledSlots(n, homeFactor), item);
        if (const int m = tmpl->workPlaces[cls]; m != 0) state.freeJobs[cls].insert(state.freeJobs[cls].end(), scaledSlots(m, jobFactor), item);
    }
    for (int k = 0; k < kTripKinds; ++k) {
        // Visit places are added unscaled: the two factors act on homes and jobs only.
        const int v = tmpl->visitPlaces[static_cast<std::size_t>(k)];
        if (v > 0) state.destinations[static_cast<std::size_t>(k)].insert(state.destinations[static_cast<std::size_t>(k)].end(), v, item);
    }
}

// Removals are handled before additions, so the slots of vanished items are out of the lists
// before new ones are counted.
void citizensItemsChanged(SimState& state, const std::vector<std::uint32_t>& added, const std::vector<std::uint32_t>& removed) {
    const std::size_t items = editItemCount(state);
    std::vector<std::uint8_t> gone(items, 0);
    bool any = false;
    // Indices past the item list are ignored, and the pass over all citizens runs only when at
    // least one removed item was in range.
    for (const std::uint32_t i : removed)
        if (i < items) gone[i] = 1, any = true;
    if (any) {
        auto drop = [&](std::vector<std::int32_t>& list) {
            // Takes out every copy of a removed item, since a list holds one per slot.
            std::erase_if(list, [&](std::int32_t item) { return marked(gone, item); });
        };
        for (auto& list : state.freeHomes) drop(list);
        for (auto& list : state.freeJobs) drop(list);
        for (auto& list : state.destinations) drop(list);
        int tripsEnded = 0, jobsLost = 0, residentsGone = 0;
        for (std::size_t r = 0; r < state.citizens.size(); ++r) {
            const int row = static_cast<int>(r);
            if (!state.citizens[r].active) continue;
            // The rows are indexed afresh around sendIdle, whose event handler may add citizens
            // and move the table. The trip is cleared only afterwards, so sendIdle still sees its
            // start and target.
            if (marked(gone, state.citizens[r].start) || marked(gone, state.citizens[r].target)) {
                sendIdle(state, row, false);
                Citizen& c = state.citizens[r];
                c.start = -1;
                c.target = -1;
                c.plan = 0;
                tripsEnded += 1;
            }
            Citizen& c = state.citizens[r];
            if (marked(gone, c.workplace)) {
                c.workplace = -1;
                // Keeps the class's jobless count in step with the lost workplace;
                // "getUnemployment" and "getWorkplaceCount" are worked out from it.
                state.joblessCount[static_cast<std::size_t>(citizenClass(c.flags))] += 1;
                jobsLost += 1;
            }
            // Losing the home removes the citizen altogether, while a lost trip end or workplace
            // leaves the citizen in place.
            if (marked(gone, state.citizens[r].home)) {
                state.citizens[r].home = -1;
                removeCitizen(state, row);
                residentsGone += 1;
            }
        }
        logWrite(LogLevel::Info, formatString("citizens: %zu items removed: %d trips ended, %d jobs lost, %d residents gone",
                                              removed.size(), tripsEnded, jobsLost, residentsGone));
    }
    const GridData* map = state.grid ? state.grid->data.get() : nullptr;
    for (const std::uint32_t i : added) {
        if (!map || i >= map->items.size() || (map->items[i].flags & kNoSlotItemFlags)) continue;
        if (itemInfo(state, static_cast<int>(i)).type == 22) state.animalSpawns.push_back(i);
    }
    // Both factors stay 1 without a citizens object or a VM. Population density is then applied to
    // homes but not to jobs.
    float homeFactor = 1.0f, jobFactor = 1.0f;
    if (state.citizensObject && state.vm) {
        homeFactor = fieldFloat(*state.vm, state.citizensObject.get(), u"homeMultiplier", 1.0f);
        jobFactor = fieldFloat(*state.vm, state.citizensObject.get(), u"workplaceMultiplier", 1.0f);
    }
    homeFactor *= populationDensity(state);
    // Taken after the removals, so the gain covers the added items alone.
    const int before = homeSlotTotal(state);
    for (const std::uint32_t i : added)
        if (i < editItemCount(state)) addItemSlots(state, static_cast<int>(i), homeFactor, jobFactor);
    const int gained = homeSlotTotal(state) - before;
    if (gained != 0) logWrite(LogLevel::Info, formatString("citizens: %d new home slots", gained));
    // New homes switch the citizens on; nothing here switches them off again.
    if (gained > 0) state.citizensOn = true;
}

// A citizen leaves for one of three reasons: waiting at a marked entry, having one in the route,
// or riding a vehicle of a marked line. Entry marks are indexed by line-stop entry, line marks by
// line.
void citizensLeaveLineNodes(SimState& state, const std::vector<std::uint8_t>& entryMarks, const std::vector<std::uint8_t>& lineMarks) {
    for (std::size_t r = 0; r < state.citizens.size(); ++r) {
        const Citizen& c = state.citizens[r];
        if (!c.active) continue;
        bool leave = marked(entryMarks, c.waitStop);
        for (const std::int32_t e : c.route) leave = leave || marked(entryMarks, e);
        if (!leave && c.vehicle >= 0 && static_cast<std::size_t>(c.vehicle) < state.vehicles.size())
            leave = marked(lineMarks, state.vehicles[static_cast<std::size_t>(c.vehicle)].line);
        // The decision is complete before this call, because c may dangle once sendIdle has run a
        // handler.
        if (leave) sendIdle(state, static_cast<int>(r), false);
    }
}

void citizensRemapLineNodes(SimState& state, const std::vector<std::int32_t>& entryMap) {
    // The map is indexed by old entry and holds the new one: with {2, 0, 1}, entry 0 becomes 2,
    // while entry 3 is out of range, stays 3 and sets lost.
    auto remap = [&](std::int32_t e, bool& lost) {
        if (e < 0 || static_cast<std::size_t>(e) >= entryMap.size()) {
            lost = true;
            return e;
        }
        return entryMap[static_cast<std::size_t>(e)];
    };
    for (std::size_t r = 0; r < state.citizens.size(); ++r) {
        Citizen& c = state.citizens[r];
        if (!c.active) continue;
        // An entry the map does not hold would be read past its end: that citizen goes idle.
        bool lost = false;
        // A waitStop of -1 means no stop and is kept. A route has no such exception: a negative
        // entry there counts as lost.
        if (c.waitStop != -1) c.waitStop = remap(c.waitStop, lost);
        for (std::int32_t& e : c.route) e = remap(e, lost);
        if (lost) {
            // Its old entries no longer name anything: forget them before the idle books run.
            Citizen& d = state.citizens[r];
            if (d.waitStop != -1 && (d.waitStop < 0 || static_cast<std::size_t>(d.waitStop) >= entryMap.size())) d.waitStop = -1;
            sendIdle(state, static_cast<int>(r), false);
        }
    }
    // Runs once, after all active citizens have been renumbered.
    buildTransferEntries(state);
}

} // namespace vesk::engine::sim
