#pragma once
// The applier's furnishing phase: one undivided call that opens an edit batch, places the
// imported furniture points, the people carriers and visitor places, then hands its working data
// to the passes that follow (places, lamps, railings, signs, advertising, fences and yards, the
// ground clean-up), and ends by committing the painted ground as one timeline patch. Positions
// are doubles in cells of the grid being built. Main thread only.
#include "engine/realmap/import_data.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/build/yards.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;
struct OsmApplyState;

// The working data of one furnishing phase, made at its start and dropped at its end.
struct OsmFurnishing {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    OsmTreeLists planting;             // the tree list and the bush list (osmFurnishingTreeLists)
    std::vector<OsmPoint> lampPoints;  // street lamps placed from furniture points, in order
    OsmPathPaint paint;                // the ground painted by the phase and its rectangle
    std::int32_t squaresFurnished = 0;      // square and marketplace areas the place pass went over
    std::int32_t thingsFillingSquares = 0;  // things of the squares' filling grids, all squares together
};

// The whole phase on the running apply: progress, lists, harvest, every pass in its order, the
// floating report, the ground commit, the inventory. Leaves osmPlacedCounts empty.
void osmApplyFurnishing(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& buildingCatalogue,
                        const script::Value& plantTemplates);

// The entries of the script array `offered` as UTF-8 that the grid's catalogue knows, in array
// order (duplicates stay); nothing when it is not an array.
std::vector<std::string> osmKnownOfferedTemplates(script::VM& vm, const GridObj* grid, const script::Value& offered);

// The phase's planting: known names beginning "bush" are bushes; "street-tree", "tree1",
// "tree2", "tree3" are trees. An empty list takes a copy of the other.
OsmTreeLists osmFurnishingTreeLists(script::VM& vm, const GridObj* grid, const script::Value& plantTemplates);

// Every furniture point of the record through the kind table (statues by their own rule);
// street lamps go to lampPoints. Logs "osm: %d of %zu furniture points placed" when there are
// points. Returns the objects placed.
std::int32_t osmPlaceFurniturePoints(OsmFurnishing& phase);

// The scale of a statue model `modelMetres` tall for a target of `targetMetres`: the ratio held
// to [0.35, 3.0]; 1 for a model of 0.2 m or less.
double osmStatueScale(double targetMetres, double modelMetres);

// The model height (world units, times the template object's scale) of `name`, measured once
// per process from its model's vertices; 0 when the template, its model or its vertices are
// missing.
double osmStatueModelHeight(script::VM& vm, GridObj* grid, const std::string& name);

// Visitor places around the record's sights outside procedural buildings and the people carriers
// inside every procedural building of the grid. Logs the "osm: people: ..." line.
void osmPlacePeople(OsmFurnishing& phase);

// The number of carriers of one procedural building: `area` in square metres, `height` in world
// units, `use` its use value; 0 for use 0 (industry, railway, farm).
std::int32_t osmCarrierCount(std::int32_t use, double area, double height);

// With VESK_DEBUG_OSM set: names the first 40 imported items standing more than 1.5 m over the
// ground and logs their count. Changes nothing. Returns the count (0 when the switch is unset).
std::int32_t osmReportFloating(OsmFurnishing& phase);

// Marks the painted rectangle changed and, with a timeline, records its heights and flags as one
// patch plus its paint edges. Nothing when the phase painted nothing.
void osmCommitFurnishedGround(OsmFurnishing& phase);

// The text of the inventory line: "name count, " per entry in key order.
std::string osmPlacedInventory(const std::map<std::string, std::int32_t>& counts);

// --- The passes after the people, in their order ----------------------------------------------------

// Sports pitches, allotments, playgrounds, beer gardens, terraces, markets, squares, beaches and
// car parks.
void osmFurnishPlaces(OsmFurnishing& phase);
// The squares and marketplaces of the record after the markets: a harvested layout or a fountain
// with a bench ring, lamps and trees along the edge, then the filling grid of plain squares.
// Counts into squaresFurnished and thingsFillingSquares.
void osmFurnishSquares(OsmFurnishing& phase);
// Umbrellas, a kiosk with table sets, bins and toilets and two boats on every imported beach; ends
// with the summary line of squares and beaches.
void osmFurnishBeaches(OsmFurnishing& phase);
// The car parks' bays (3000 at most over all of them), their ways to the nearest small street and
// the parking signs at the ways' mouths; ends with the summary line of squares and car parks.
void osmFurnishCarParks(OsmFurnishing& phase);
// (Then the street lamps, railings, junction signs and advertising: streets/dressing.h.)
// Fences along barriers and between yards, then the yards' furnishing.
void osmPlaceFencesAndYards(OsmFurnishing& phase);
// Grass slivers between the phase's pavings closed and small pockets of plain ground paved.
void osmTidyFurnishedGround(OsmFurnishing& phase);

} // namespace vesk::engine
