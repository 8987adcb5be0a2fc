// Phase 4 of the applier: the furnishing passes in their order inside one edit batch, the
// floating-things report, the commit of the painted ground and the placement inventory.
#include "engine/realmap/build/furnishing_phase.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/level_crossings.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/streets/dressing.h"
#include "engine/realmap/build/streets/graph.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/laying/ground_paint.h"
#include "script/heap.h"
#include "script/vm.h"

#include <algorithm>
#include <cstddef>

namespace vesk::engine {

namespace {

// Items standing higher than this over the ground (metres) are reported as floating.
constexpr double kFloatingMetres = 1.5;
// The report names at most this many of them.
constexpr std::int32_t kFloatingNamed = 40;

// Empties the placement tally when the phase ends, also when a pass throws: the next import
// starts its count from nothing.
struct PlacedCountsReset {
    // Needed because declaring the deleted copy constructor below suppresses the implicit default
    // one.
    PlacedCountsReset() = default;
    // A copy would clear the tally in its own destructor, possibly while the passes are still
    // counting.
    PlacedCountsReset(const PlacedCountsReset&) = delete;
    PlacedCountsReset& operator=(const PlacedCountsReset&) = delete;
    ~PlacedCountsReset() { osmPlacedCounts().clear(); }
};

} // namespace

// Keeps the offered order and any duplicates, dropping names the grid does not know. Anything but
// an array gives an empty list.
std::vector<std::string> osmKnownOfferedTemplates(script::VM& vm, const GridObj* grid, const script::Value& offered) {
    std::vector<std::string> known;
    const script::Value array = vm.resolve(offered);
    if (!array.is(script::Tag::Array)) return known;
    for (const script::Value& entry : array.arrayObj()->elements) {
        std::string name = utf16ToUtf8(vm.toStr(vm.resolve(entry)));
        if (osmTemplateKnown(grid, name)) known.push_back(std::move(name));
    }
    return known;
}

// Splits the known plants by name alone; a name that is neither a bush nor one of the four trees
// is ignored.
OsmTreeLists osmFurnishingTreeLists(script::VM& vm, const GridObj* grid, const script::Value& plantTemplates) {
    OsmTreeLists lists;
    for (const std::string& name : osmKnownOfferedTemplates(vm, grid, plantTemplates)) {
        if (name.starts_with("bush")) lists.bushes.push_back(name);
        else if (name == "street-tree" || name == "tree1" || name == "tree2" || name == "tree3") lists.trees.push_back(name);
    }
    // Either kind stands in for the other when only one is offered. With neither, both lists stay
    // empty.
    if (lists.trees.empty()) lists.trees = lists.bushes;
    if (lists.bushes.empty()) lists.bushes = lists.trees;
    return lists;
}

// Returns 0 without measuring anything unless VESK_DEBUG_OSM is set, so the result is a debugging
// figure and not a check to build on.
std::int32_t osmReportFloating(OsmFurnishing& phase) {
    if (!envVar("VESK_DEBUG_OSM") || !phase.grid->data) return 0;
    const GridData& map = *phase.grid->data;
    const double cs = map.cellSize;
    std::int32_t floating = 0;
    for (std::int32_t index : phase.state.items) {
        if (index < 0 || static_cast<std::size_t>(index) >= map.items.size()) continue;
        const GridData::Item& item = map.items[static_cast<std::size_t>(index)];
        if (item.removed) continue;
        int x = 0, z = 0, w = 1, l = 1;
        gridItemRect(phase.vm, phase.grid, static_cast<std::uint32_t>(index), x, z, w, l);
        // The test uses >= on the far sides, so an item whose rectangle ends exactly on the border
        // is left out too: x 98 and w 2 on a map 100 wide.
        if (x < 0 || z < 0 || x + w >= map.width || z + l >= map.height) continue;
        const std::int32_t ground = osmMaxHeightInRect(map, x, z, std::max(w, 1), std::max(l, 1));
        // Heights count 256 to a cell size. With cells of 2 m, a difference of 192 gives 1.5 m,
        // which is still not reported; 193 is.
        const double over = (mapHeightOf(map, item.height) - ground) * cs / 256.0;
        if (over <= kFloatingMetres) continue;
        // Past the limit items are still counted, only no longer named, so the total below stays
        // complete.
        if (++floating > kFloatingNamed) continue;
        const std::size_t t = item.templateIndex;
        // An index outside the name table gives an empty name. The conditional yields a temporary
        // string, which the reference keeps alive.
        const std::string& name = t < map.templateNames.size() ? map.templateNames[t] : std::string();
        // Logs the rectangle's centre, with the world's origin at the middle of the map: x 60 and
        // w 4 on a width of 100 is 12 cells east of it.
        logWrite(LogLevel::Info, formatString("osm: floating %s at world %.0f, %.0f: %.1f over the ground", name.c_str(),
                                              (x + w / 2.0 - map.width / 2.0) * cs, (z + l / 2.0 - map.height / 2.0) * cs,
                                              over));
    }
    logWrite(LogLevel::Info, formatString("osm: %d things floating", floating));
    return floating;
}

// Works from the one rectangle that the painting has widened, both corners included. A maximum
// below the minimum means nothing was painted.
void osmCommitFurnishedGround(OsmFurnishing& phase) {
    const OsmPathPaint& paint = phase.paint;
    if (paint.maxCell[0] < paint.minCell[0] || !phase.grid->data) return;
    const auto [x0, z0] = paint.minCell;
    const auto [x1, z1] = paint.maxCell;
    gridEditCellsChanged(phase.grid, x0, z0, x1, z1, false);
    script::Object* timeline = phase.state.timeline.get();
    // Without a timeline the grid has still been told of the changed cells; only the recording is
    // skipped.
    if (!timeline) return;
    osmRecordTerrainPatch(phase.vm, timeline, *phase.grid->data, x0, z0, x1, z1);
    // This call takes sizes where the others take corners, hence the + 1: cells 10 to 14 are 5
    // wide.
    timelineRecordPaintEdges(phase.vm, timeline, *phase.grid->data, x0, z0, x1 - x0 + 1, z1 - z0 + 1);
}

// Lists names in the map's sorted order, each entry followed by a comma, the last one too: "bench
// 3, tree1 12, ".
std::string osmPlacedInventory(const std::map<std::string, std::int32_t>& counts) {
    std::string text;
    for (const auto& [name, count] : counts) text += name + " " + std::to_string(count) + ", ";
    return text;
}

// The grid must have its data here: it is dereferenced for the paint context before any pass
// checks it.
void osmApplyFurnishing(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& buildingCatalogue,
                        const script::Value& plantTemplates) {
    // Declared first, so it is destroyed last, after the inventory at the end has read the tally.
    PlacedCountsReset resetCounts;
    osmReportApplyProgress(7, 1.0f);
    OsmFurnishing phase{vm, grid, state, osmFurnishingTreeLists(vm, grid, plantTemplates), {},
                        osmPathPaintContext(*grid->data, state)};
    osmHarvestMapTemplates(vm, grid, buildingCatalogue, plantTemplates);
    {
        GridEditBatch batch(vm, grid);
        osmPlaceFurniturePoints(phase);
        osmPlacePeople(phase);
        osmFurnishPlaces(phase);
        osmPlaceStreetLamps(vm, grid, state, phase.lampPoints);
        osmPlaceStreetRailings(vm, grid, state);
        osmPlaceJunctionSigns(vm, grid, state);
        osmPlaceStreetAdverts(vm, grid, state);
        osmPlaceFencesAndYards(phase);
        osmReportFloating(phase);
        // Must come after the passes that paint, whose paving it reads, and before the commit: it
        // widens the paint rectangle by the cells it paves, and the commit covers only that
        // rectangle.
        osmTidyFurnishedGround(phase);
        osmCommitFurnishedGround(phase);
    }  // the batch opened for the phase closes here: the map takes in its changes
    if (envVar("VESK_DEBUG_OSM"))
        logWrite(LogLevel::Info, formatString("osm: placed: %s", osmPlacedInventory(osmPlacedCounts()).c_str()));
}

} // namespace vesk::engine
