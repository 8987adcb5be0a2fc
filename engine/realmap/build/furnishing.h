#pragma once
// Furnished places and street furniture of the import: playgrounds, beer gardens, outdoor seating
// and markets; the sign templates, the built-up test and the rows of station platforms; fences
// along lines. Positions are doubles in cells of the grid (x along its width, z along its
// length). Every thing goes through the facing placements or the tree planting of
// placement.h, so a refused thing changes nothing. Choices that vary from thing to thing are
// drawn from hashes of the caller's seeds: the same seeds give the same things. Main thread,
// inside the applier's edit batch.
#include "engine/realmap/import_data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct OsmApplyState;

// --- Places --------------------------------------------------------------------------------------

// The applier's planting names: trees for the larger gaps, bushes for the smaller.
struct OsmTreeLists {
    std::vector<std::string> trees;
    std::vector<std::string> bushes;
};

// The share in [0, 1] of the cells whose centre lies inside the outline (within columns and rows
// 1 .. size - 2) that are free or paved; 0.0 when no centre is inside. `cells` is the cell-class
// map of a width x length grid.
double osmFreeCellShare(const std::vector<std::uint8_t>& cells, std::int32_t width, std::int32_t length,
                        const std::vector<OsmPoint>& outline);

// Writes "osm: <kind> at world x, z (<count> things)" while VESK_DEBUG_OSM is set and the count
// is above 0; (x, z) in cells. Returns the count unchanged.
std::int32_t osmLogFurnishedPlace(std::int32_t width, std::int32_t length, float cellSize, const char* kind,
                                  std::int32_t count, double x, double z);

// Play equipment spread over the interior of the outline (the first piece nearest its centre,
// each later one farthest from those standing), then benches, litter bins and planting every 3.5
// cells along its edge. Returns the number of things placed; 0 for an area below 12 square cells
// or an outline with no interior cell.
std::int32_t osmFurnishPlayground(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                                  std::uint32_t seed, const OsmTreeLists& planting);

// A grid of table sets over the outline's oriented box (at most 120 things), each with an
// umbrella for outdoor seating, or for a beer garden (`beerGarden`) trees between the tables and
// a sign towards the nearest street within 30 cells. Returns the number of things placed.
std::int32_t osmFurnishBeerGarden(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                                  std::uint32_t seed, bool beerGarden, const OsmTreeLists& planting);

// A market square: a tent at one end for an odd seed on a large square, rows of stalls facing
// each other across aisles with baskets, signs at the aisle ends, and a pass that fills the gaps.
// No stall, seating or fill thing stands within 4.5 cells of a keep-clear point. Returns the
// number of things placed; 0 for a box narrower than 4.5 cells.
std::int32_t osmFurnishMarket(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::vector<OsmPoint>& outline,
                              std::uint32_t seed, const std::vector<OsmPoint>& keepClear);

// --- Street furniture ----------------------------------------------------------------------------

// The value of the environment switch `switchName` (read at each call, so a change between runs
// is seen) when the catalogue knows it exactly, else the first known default; empty when none is.
std::string osmPickSignTemplate(const GridObj* grid, const char* switchName, const char* const* defaults,
                                std::size_t count);

// The sign kinds in the order the applier picks them.
enum class OsmSignKind : std::size_t { Lights, LightsArm, GiveWay, Stop, Direction, OneWay, Count };
// Every sign kind's template through osmPickSignTemplate, indexed by OsmSignKind.
std::array<std::string, static_cast<std::size_t>(OsmSignKind::Count)> osmSignTemplates(const GridObj* grid);

// The advert templates that the catalogue knows, each list in its own order.
struct OsmAdvertTemplates {
    std::vector<std::string> city;    // billboards
    std::vector<std::string> street;  // posters (street posters and sliding posters)
    std::vector<std::string> wall;    // posters made for side walls
};
OsmAdvertTemplates osmAdvertTemplates(const GridObj* grid);

// True when six or more of the 7 x 7 cells sampled every 2 cells around (x, z) are buildings.
// Samples on or beyond the grid's outermost ring count as not built.
bool osmBuiltUpAround(std::int32_t width, std::int32_t length, const OsmApplyState& state, double x, double z);

// A point along a street (or a track): position and unit direction in cells, and the id of the
// street it belongs to.
struct OsmStreetSample {
    double x = 0, z = 0;
    double dirX = 1, dirZ = 0;
    std::uint32_t street = 0;
};

// One station's platform: where it stands and what a row of pieces snaps to.
struct OsmStationRow {
    script::VM& vm;
    GridObj* grid;
    OsmApplyState& state;
    std::string platform;                         // template name
    OsmStreetSample station;                      // position B and the station's street id
    double dirX = 1, dirZ = 0;                    // D, unit, along the street
    const std::vector<OsmStreetSample>& samples;  // what the pieces snap to
    double normalX = 0, normalZ = 1;              // N, unit, towards the station's side
    std::int32_t placed = 0;                      // pieces placed so far
};

// The sample nearest (x, z) of the station's street or of a parallel one (directions within 0.95
// of D) lying within 1.5 cells of B's normal line; (x, z) itself when there is none.
OsmPoint osmStationSnap(const OsmStationRow& row, double x, double z);

// Twelve platform pieces 4 cells apart along D around B, each snapped to the nearest sample of
// the station's street or a parallel one lying within 1.5 cells of B's normal line, shifted by
// `offset` along N and facing `facing` * N. Adds the placed pieces to row.placed.
void osmPlaceStationRow(OsmStationRow& row, double offset, double facing);

// --- Fences --------------------------------------------------------------------------------------

// A row of fence pieces: the template, its sideways shift in world units and the cells between
// piece centres along the line.
struct OsmFenceRow {
    const char* name = "";
    double offset = 0;
    double spacing = 1;
};

// The row of a barrier kind 0 .. 5 (plank, chain-link, iron, farm fence, brick wall, hedge) when
// the catalogue knows its template, else the plank fence's when that is known, else none.
std::optional<OsmFenceRow> osmFenceTemplates(const GridObj* grid, OsmBarrierKind kind);
// The short fence between back yards ("garden-fence", 2 cells apart).
const OsmFenceRow& osmGardenFenceRow();

// Places pieces every row.spacing cells along the open polyline `line`, the first half a spacing
// from its start, each turned to its own segment and shifted sideways. A cell of water, building,
// rail or a street with flag bits 8 to 11 takes no piece; with `stopAtObstacles` it ends the
// walk. Returns the pieces placed, at most `budget` (refused pieces do not count).
std::int32_t osmPlaceFence(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmFenceRow& row,
                           const std::vector<OsmPoint>& line, bool stopAtObstacles, std::int32_t budget);

} // namespace vesk::engine
