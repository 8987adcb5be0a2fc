// Woods, scrub, parks and orchards filled with trees, one per chosen cell: the choice is a hash of
// the cell and the area's place in the list, so one download always gives the same trees.
#include "engine/realmap/import_finish.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/realmap/geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

void logTreesByKind(const ImportData& data, const OsmWorkingLists& lists) {
    const auto kindSlot = [](OsmTreeKind kind) {
        // The clamp keeps a kind outside 0 to 4 from indexing past the five-slot arrays.
        return static_cast<std::size_t>(std::clamp(static_cast<std::int32_t>(kind), 0, 4));
    };
    int trees[5] = {}, areas[5] = {};
    for (const OsmTree& t : data.trees) ++trees[kindSlot(t.kind)];
    for (const OsmTreeArea& a : lists.treeAreas) ++areas[kindSlot(a.kind)];
    logWrite(LogLevel::Info,
             formatString("osm: trees by kind: wood %d (%d areas), scrub %d (%d), park %d (%d), single %d, orchard %d (%d)",
                          trees[0], areas[0], trees[1], areas[1], trees[2], areas[2], trees[3], trees[4], areas[4]));
}

} // namespace

// Trees already in the list claim their cells first, then the areas fill theirs in list order, so
// where two areas overlap the earlier one takes the cell.
void osmTreesByKind(ImportData& data, const OsmWorkingLists& lists) {
    const std::int32_t W = data.width, L = data.length;
    if (W <= 0 || L <= 0) return;
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(L);
    const auto at = [W](std::int32_t x, std::int32_t z) {
        return static_cast<std::size_t>(z) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x);
    };
    std::vector<std::uint8_t> occupied(cells, 0);
    for (const OsmTree& t : data.trees)
        if (t.x >= 0 && t.x < W && t.z >= 0 && t.z < L) occupied[at(t.x, t.z)] = 1;
    // Water is only looked up when the grid has one entry per cell; with another size, index i
    // could run past its end.
    const bool haveWater = data.waterCells.size() == cells;

    std::uint64_t areaNumber = 0;
    for (const OsmTreeArea& area : lists.treeAreas) {
        ++areaNumber;  // counts empty areas too, so an area's trees do not depend on those before it
        if (area.edges.empty()) continue;
        // A density of 0.08 gives 800, so about 8 in 100 cells pass the hash test below; 1.0 gives
        // 10000 and passes every cell.
        const double threshold = area.density * 10000;
        const bool orchard = area.kind == OsmTreeKind::Orchard;
        osmScanRows(area.edges, 1, L - 1, 0.5, [&](std::int32_t z, const std::vector<double>& crossings) {
            if (crossings.size() < 2 || z >= L - 1) return;
            // Crossings pair up as entry and exit: 2, 5, 9, 12 fills 2 to 5 and 9 to 12, leaving
            // the gap empty. An odd last crossing is ignored.
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                std::int32_t lo, hi;
                if (!osmCellsBetween(crossings[k], crossings[k + 1], W, lo, hi)) continue;
                for (std::int32_t x = std::max(lo, 1); x <= std::min(hi, W - 2); ++x) {
                    const std::size_t i = at(x, z);
                    if (occupied[i] || (haveWater && data.waterCells[i])) continue;
                    // The grid is anchored to the map's origin, not to the area, so neighbouring
                    // orchards line up.
                    if (orchard && (x % 4 != 0 || z % 4 != 0)) continue;
                    const std::uint64_t key =
                        (static_cast<std::uint64_t>(x) << 40) ^ (static_cast<std::uint64_t>(z) << 16) ^ areaNumber;
                    const auto h = static_cast<std::uint32_t>(osmFmix64(key));
                    if (!(h % 10000 < threshold)) continue;
                    data.trees.push_back({x, z, area.kind});
                    occupied[i] = 1;
                }
            }
        });
    }
    // Logged before the cap, so the counts include trees that are then cut.
    if (envVar("VESK_DEBUG_OSM")) logTreesByKind(data, lists);
    osmCapTrees(data.trees);
}

// Shuffles before cutting, so the loss is spread over all areas instead of hitting the last ones.
// The swaps depend only on the index, which keeps the result repeatable.
void osmCapTrees(std::vector<OsmTree>& trees, std::size_t cap) {
    if (trees.size() <= cap) return;
    for (std::size_t i = trees.size() - 1; i >= 1; --i) {
        std::size_t j = static_cast<std::uint32_t>(osmFmix64(i));
        // Brings j into 0 to i: for i = 9, a hash of 27 becomes 7.
        if (j >= i + 1) j %= i + 1;
        std::swap(trees[i], trees[j]);
    }
    trees.resize(cap);
}

} // namespace vesk::engine
