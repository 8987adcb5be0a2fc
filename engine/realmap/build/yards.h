#pragma once
// Rows of the game's terraced city houses along the streets of an imported block, and the back
// yards behind them: the outline rings of a cell set, the painting of polygons into the map with
// a paint number per polygon, and the furnishing of yards from the templates harvested from the
// game's own maps. Positions are doubles in cells of the grid being built. Choices come from
// hashes of ids and coordinates, so the same data gives the same city. Main thread only.
#include "engine/realmap/import_data.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct OsmApplyState;
struct OsmTreeLists;

// --- House rows ----------------------------------------------------------------------------------

// The family of a row-house template: "base" for names beginning "cityhouse" or
// "small-townbuilding", else the name without its trailing digits and dashes.
std::string osmHouseFamily(const std::string& name);

// Replaces the block's footprints by rows of the "blockhouses" templates along their streets
// (within 12 cells), with corner houses where two rows meet. Marks the buildings of every row that
// got a house done, appends the yard seed points, strips and joins to the state and counts every
// house (corners too) in state.buildingCount. Returns the houses placed along rows (corners not
// counted); 0 and no change to the category cache when no building has a street near it.
std::int32_t osmBuildHouseRows(script::VM& vm, GridObj* grid, OsmApplyState& state,
                               const std::vector<const OsmBuilding*>& block, const script::Value& buildingLists);

// --- Outline rings -------------------------------------------------------------------------------

// The outline of a set of cells (x, z) as closed rings, staircases turned into diagonals and corners
// cut while a ring has more than four vertices; holes come out wound the other way, so the rings
// painted together by the even-odd rule give the area back. No cells, no ring. Pure.
using OsmCellSet = std::set<std::pair<std::int32_t, std::int32_t>>;
std::vector<std::vector<OsmPoint>> osmCellOutlineRings(const OsmCellSet& cells);

// --- Painting ------------------------------------------------------------------------------------

// The paint record of one furnishing pass: the map painted, the rectangle of the cells painted so
// far (min 0x40000000 and max -1 while empty), the per-cell paint numbers (may be null or shorter
// than the map) and the number the next painted polygon takes.
struct OsmPathPaint {
    GridData& grid;
    std::array<std::int32_t, 2> minCell{0x40000000, 0x40000000};
    std::array<std::int32_t, 2> maxCell{-1, -1};
    std::vector<std::int32_t>* cellArea = nullptr;
    std::int32_t nextPaint = 0x1000000;
};

// Widens the record's rectangle to take in cell (x, z).
void osmPaintWiden(OsmPathPaint& paint, std::int32_t x, std::int32_t z);

// Paints the polygons (even-odd, together) with paint kind `kind` & 7 under one new paint number:
// a whole cell is painted whole, a partly covered one gets a paint edge, except over a cell
// painted whole without an edge, which keeps its paint. Water cells and cells the filter refuses
// (by index z * W + x) are left. Returns the indices of the cells painted, in painting order.
std::vector<std::int32_t> osmPaintPolygons(OsmPathPaint& paint, const std::vector<std::vector<OsmPoint>>& polygons,
                                           std::int32_t kind, const std::function<bool(std::int32_t)>& accepts);

// --- Yards ---------------------------------------------------------------------------------------

// Paves the yard strips behind the house rows, flood-fills the free cells from the yard seed
// points into yards, copies the best-fitting harvested yard template (paving and things) into each
// yard of moderate size, and gives the free cells bushes by the walls, trees and garden things.
// Logs "osm: %d yards furnished (%d from the game's maps, %d more things)" always.
void osmFurnishFromTemplates(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmTreeLists& planting,
                             OsmPathPaint& paint);

} // namespace vesk::engine
