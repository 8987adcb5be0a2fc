#pragma once
// Item change stamps: caches derived from a map's items keep the grid's itemStamp and follow the
// edits item by item through gridItemsTouchedSince, rebuilding when it answers false. The log
// keeps at most kItemLogEntries changes and an answer at most kItemLogItems items. Main thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::engine {

class GridObj;

constexpr std::size_t kItemLogEntries = 64;
constexpr std::size_t kItemLogItems = 4096;

// Records one change (the end of an applied edit batch): the stamp advances; a list of more than
// kItemLogItems items empties the log instead of entering it.
void recordItemChanges(GridObj* grid, std::vector<std::uint32_t>&& items);
// True with the items touched after stamp `since` (ascending, unique); false: rebuild.
bool gridItemsTouchedSince(const GridObj* grid, std::uint64_t since, std::vector<std::uint32_t>& out);
// Records a copy of the list as one change, for item changes made outside an edit batch.
void gridItemsChangedOutsideBatch(GridObj* grid, const std::vector<std::uint32_t>& items);

// VESK_DEBUG_ITEM_CACHES is set (any value): caches check their incremental updates.
bool gridDebugItemCaches();
// Counts one check of the named cache and logs it (every 50th agreement, every disagreement).
void gridItemCacheChecked(const char* cache, bool same);

struct ItemCacheChecks {
    std::int32_t checks = 0;
    std::int32_t differ = 0;
};
// The process-wide check counts by cache name.
const std::map<std::string, ItemCacheChecks>& itemCacheChecks();

} // namespace vesk::engine
