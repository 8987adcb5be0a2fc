// The table of map-file sections: the map's own rows from the start, the other subsystems' rows
// as they register them.
#include "engine/map/grid_file.h"

#include <algorithm>
#include <mutex>

namespace vesk::engine {

namespace {

struct SectionTable {
    std::mutex mutex;  // engines on two threads may register while the other reads or saves
    std::vector<GridSection> rows;

    SectionTable() {
        rows.push_back({.tag = kTerrainTag, .name = "terrain", .write = writeTerrainSection, .inWholeFile = true});
        rows.push_back({.tag = kItemSectionTag, .name = "items", .write = writeItemSection, .inWholeFile = true});
        rows.push_back({.tag = kItemExtrasTag,
                        .name = "item extras",
                        .write = writeItemExtrasSection,
                        .appendWhenMissing = gridHasMap,
                        .inWholeFile = true});
    }
};

SectionTable& table() {
    static SectionTable t;
    return t;
}

} // namespace

bool gridHasMap(const GridData* map) { return map != nullptr; }

void registerGridSection(const GridSection& section) {
    SectionTable& t = table();
    const std::lock_guard lock(t.mutex);
    const auto at = std::lower_bound(t.rows.begin(), t.rows.end(), section.tag,
                                     [](const GridSection& row, std::uint32_t tag) { return row.tag < tag; });
    if (at != t.rows.end() && at->tag == section.tag) *at = section;
    else t.rows.insert(at, section);
}

std::vector<GridSection> gridSections() {
    SectionTable& t = table();
    const std::lock_guard lock(t.mutex);
    return t.rows;
}

} // namespace vesk::engine
