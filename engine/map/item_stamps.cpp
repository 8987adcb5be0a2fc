/*
 * Keeps a short history of which map items changed, so a cache can catch up from the stamp it last
 * saw instead of walking the whole map. Each recorded change advances the grid's stamp and either
 * enters the log or empties it, so logged stamps are always consecutive, which the query relies
 * on. The debug part tallies by cache name how often incremental updates matched a full walk.
 */
#include "engine/map/item_stamps.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/night/neighbours.h"

#include <algorithm>

namespace vesk::engine {

namespace {

void sortUnique(std::vector<std::uint32_t>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

std::map<std::string, ItemCacheChecks>& checkTable() {
    static auto* table = new std::map<std::string, ItemCacheChecks>;  // never destroyed
    return *table;
}

} // namespace

void recordItemChanges(GridObj* grid, std::vector<std::uint32_t>&& items) {
    ++grid->itemStamp;
    // The size is tested before duplicates are removed, so repeated indices count towards the
    // limit. Emptying the log makes every older stamp answer false.
    if (items.size() > kItemLogItems) {
        grid->itemChangeLog.clear();
        return;
    }
    sortUnique(items);
    if (grid->itemChangeLog.size() >= kItemLogEntries) grid->itemChangeLog.erase(grid->itemChangeLog.begin());
    grid->itemChangeLog.push_back(ItemChange{grid->itemStamp, std::move(items)});
}

bool gridItemsTouchedSince(const GridObj* grid, std::uint64_t since, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::uint64_t stamp = grid->itemStamp;
    if (stamp == since) return true;
    const std::vector<ItemChange>& log = grid->itemChangeLog;
    // The log must end at the current stamp and reach back to since + 1. With stamps 5 to 8
    // logged, since 4 takes all four entries, while since 3 needs the dropped entry 4 and fails.
    // This also keeps log.size() - needed from wrapping below.
    if (stamp < since || log.empty() || log.back().stamp != stamp || log.front().stamp > since + 1) return false;
    const std::size_t needed = static_cast<std::size_t>(stamp - since);
    std::size_t total = 0;
    for (std::size_t i = log.size() - needed; i < log.size(); ++i) total += log[i].items.size();
    if (total > kItemLogItems) return false;
    out.reserve(total);
    for (std::size_t i = log.size() - needed; i < log.size(); ++i)
        out.insert(out.end(), log[i].items.begin(), log[i].items.end());
    // A single entry was already sorted and made unique when recorded.
    if (needed > 1) sortUnique(out);
    return true;
}

void gridItemsChangedOutsideBatch(GridObj* grid, const std::vector<std::uint32_t>& items) {
    recordItemChanges(grid, std::vector<std::uint32_t>(items));
}

bool gridDebugItemCaches() {
    static const bool on = envVar("VESK_DEBUG_ITEM_CACHES") != nullptr;
    return on;
}

bool nightDebugItemCaches() {
    return gridDebugItemCaches();
}

void nightItemCacheChecked(const char* cache, bool same) {
    gridItemCacheChecked(cache, same);
}

void gridItemCacheChecked(const char* cache, bool same) {
    ItemCacheChecks& c = checkTable()[cache];
    const std::int32_t before = c.checks++;
    if (same) {
        // The first check is logged too if it agrees; the 50 counts all checks, including
        // differing ones.
        if (before == 0 || c.checks % 50 == 0)
            logWrite(LogLevel::Info, formatString("item caches: %s %d incremental updates checked, %d differ", cache,
                                                  c.checks, c.differ));
        return;
    }
    ++c.differ;
    logWrite(LogLevel::Error, formatString("item caches: %s after live edits differs from a full walk (%d of %d)",
                                           cache, c.differ, c.checks));
}

const std::map<std::string, ItemCacheChecks>& itemCacheChecks() { return checkTable(); }

} // namespace vesk::engine
