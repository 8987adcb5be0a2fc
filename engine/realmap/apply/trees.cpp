// Phase 5 of the applier: the imported tree cells planted one record per step, as many per call
// as the budget allows. Every choice comes from a hash of the cell, so the result does not
// depend on how the work is sliced.
#include "engine/realmap/apply/applier.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/state.h"
#include "engine/realmap/build/streets/graph.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <optional>

namespace vesk::engine {

namespace {

// The plant lists of one call, from the offered template names the catalogue knows.
struct PlantLists {
    std::vector<std::string> bushes;
    std::vector<std::string> trees;
    std::vector<std::string> woods;    // trees without the street tree and the two tall kinds
    std::vector<std::string> orchard;  // the fruit trees
    std::string known;                 // every known name followed by a blank, for the log
};

PlantLists plantListsOf(script::VM& vm, const GridObj* grid, const script::Value& offered) {
    PlantLists lists;
    for (const std::string& name : osmKnownOfferedTemplates(vm, grid, offered)) {
        lists.known += name + " ";
        if (name.starts_with("bush")) lists.bushes.push_back(name);
        if (name.starts_with("tree") || name == "street-tree") lists.trees.push_back(name);
    }
    if (lists.trees.empty()) lists.trees = lists.bushes;
    if (lists.bushes.empty()) lists.bushes = lists.trees;
    for (const std::string& name : lists.trees) {
        if (name != "street-tree" && name != "tree6" && name != "tree5") lists.woods.push_back(name);
        if (name == "tree1" || name == "tree2") lists.orchard.push_back(name);
    }
    if (lists.woods.empty()) lists.woods = lists.trees;
    if (lists.orchard.empty()) lists.orchard = lists.trees;
    return lists;
}

// Per kind of vegetation: its own list, the chance (percent) that the first plant is a bush,
// and the chance of a second plant on the same cell.
struct PlantKind {
    const std::vector<std::string>* own;
    std::uint32_t bushChance;
    std::uint32_t secondChance;
};

PlantKind plantKindOf(const PlantLists& lists, OsmTreeKind kind) {
    switch (kind) {
    case OsmTreeKind::Wood: return {&lists.woods, 0, 85};
    case OsmTreeKind::Scrub: return {&lists.trees, 100, 60};
    case OsmTreeKind::Park: return {&lists.trees, 15, 0};
    case OsmTreeKind::Orchard: return {&lists.orchard, 0, 0};
    default: return {&lists.trees, 0, 0};
    }
}

// Process-wide totals of the debug log; never reset.
struct TreeSliceTotals {
    std::int32_t slices = 0;
    double planting = 0;
    double finishing = 0;
};
TreeSliceTotals& treeSliceTotals() {
    static TreeSliceTotals totals;
    return totals;
}

} // namespace

bool osmApplyTrees(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& plantTemplates,
                   double start, double budget) {
    const PlantLists lists = plantListsOf(vm, grid, plantTemplates);
    const bool debug = envVar("VESK_DEBUG_OSM") != nullptr;
    if (debug && state.cursor == 0) logWrite(LogLevel::Info, "osm: tree templates: " + lists.known);
    const std::vector<OsmTree>& records = state.data->trees;
    std::optional<GridEditBatch> batch(std::in_place, vm, grid);
    const GridData& map = *grid->data;
    const std::int32_t width = map.width, length = map.height;
    const float jitter = map.cellSize * 0.45f;
    while (!lists.trees.empty() && state.cursor < records.size()) {
        const OsmTree record = records[state.cursor++];
        if (record.x < 1 || record.x >= width - 1 || record.z < 1 || record.z >= length - 1) continue;
        const std::size_t cell = static_cast<std::size_t>(record.z) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(record.x);
        if (cell >= state.cells.size() || state.cells[cell] != static_cast<std::uint8_t>(OsmCellClass::Free)) continue;
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.x)) << 32) |
                                  static_cast<std::uint32_t>(record.z);
        const auto h32 = static_cast<std::uint32_t>(osmFmix64(key));
        const PlantKind kind = plantKindOf(lists, record.kind);
        const bool bushFirst = (h32 >> 12) % 100 < kind.bushChance;
        const std::vector<std::string>& first = bushFirst ? lists.bushes : *kind.own;
        const OsmTreeContext context{vm, grid, state, record.x, record.z, record, jitter};
        if (osmPlantSlicedTree(context, first[h32 % first.size()], h32)) {
            state.cells[cell] = static_cast<std::uint8_t>(OsmCellClass::Tree);
            const auto h2 = static_cast<std::uint32_t>(osmFmix64(static_cast<std::uint64_t>(h32) * 2654435761ull + 17));
            if (h2 % 100 < kind.secondChance) {
                const std::vector<std::string>* second = &lists.bushes;
                if (bushFirst)
                    second = kind.own;
                else if (record.kind == OsmTreeKind::Wood && (h2 >> 20) % 100 < 70)
                    second = &lists.woods;
                osmPlantSlicedTree(context, (*second)[(h2 >> 7) % second->size()], h2);
            }
        }
        if (osmNow() - start > budget) break;
    }
    const double t = osmNow();
    batch.reset();
    TreeSliceTotals& totals = treeSliceTotals();
    totals.planting += t - start;
    totals.finishing += osmNow() - t;
    const bool remain = !lists.trees.empty() && state.cursor < records.size();
    if (debug) {
        ++totals.slices;
        if (totals.slices % 25 == 0 || !remain)
            logWrite(LogLevel::Info,
                     formatString("osm: trees slice %d: %zu of %zu cells, %d trees, %.1f s planting, %.1f s finishing (so far)",
                                  totals.slices, static_cast<std::size_t>(state.cursor), records.size(), state.treeCount,
                                  totals.planting, totals.finishing));
    }
    if (remain) {
        osmReportApplyProgress(8, static_cast<float>(state.cursor) / static_cast<float>(records.size()));
        return false;
    }
    return true;
}

} // namespace vesk::engine
