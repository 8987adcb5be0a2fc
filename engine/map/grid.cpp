/*
 * Walks a loaded map's items and cells to number items for saving, follow their links and clean up
 * cell flags after loading. Item indices count from 0 but links from 1, which leaves 0 free to
 * mean none.
 */
#include "engine/map/grid.h"

#include <algorithm>

namespace vesk::engine {

std::vector<std::uint32_t> savedItemRefs(const GridData& map) {
    std::vector<std::uint32_t> refs(map.items.size(), 0);
    std::uint32_t next = 0;
    // Three items of which the second is removed give 1, 0, 2.
    for (std::size_t i = 0; i < map.items.size(); ++i)
        if (!map.items[i].removed) refs[i] = ++next;
    return refs;
}

std::uint32_t itemLinkRoot(const GridData& map, std::uint32_t item, int maxSteps) {
    const std::size_t count = map.items.size();
    // The step limit also ends a walk round a ring of links.
    for (int step = 0; step < maxSteps; ++step) {
        const std::uint32_t link = map.items[item].link;
        if (link == 0 || link > count) break;
        item = link - 1;
    }
    return item;
}

void prepareTerrainCells(GridData& map) {
    // The shortest of the three sizes sets the limit; a nonzero count also means the width is
    // above 0, so the division below is defined.
    const std::size_t cells = std::min({map.cells(), map.heights.size(), map.cellFlags.size()});
    if (cells == 0) return;
    const std::size_t w = static_cast<std::size_t>(map.width);
    const std::size_t h = cells / w;
    for (std::size_t z = 0; z < h; ++z) {
        const std::size_t z1 = std::min(z + 1, h - 1);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t x1 = std::min(x + 1, w - 1);
            std::uint16_t& f = map.cellFlags[z * w + x];
            f &= static_cast<std::uint16_t>(~(kCellItemCover | 0x4000));
            const int lowest = std::min({map.heights[z * w + x], map.heights[z * w + x1], map.heights[z1 * w + x],
                                         map.heights[z1 * w + x1]});
            if (lowest >= kWaterLevel) f &= static_cast<std::uint16_t>(~kCellWater);
        }
    }
}

} // namespace vesk::engine
