#pragma once
// What the furnishing of imported places shares: the position seeds that make every import of the
// same data furnish the same way, polygon area and mean, the direct placement of a named object
// under a use's cell classes, height and marking, the painting of path strips, and the areas that
// got a market. Positions are doubles in cells of the grid (cell (x, z) covers [x, x+1) x
// [z, z+1)); a polygon's last point connects back to its first. Main thread only.
#include "engine/realmap/import_data.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/yards.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridData;

// --- Seeds and polygons --------------------------------------------------------------------------

// The low 32 bits of osmFmix64(llround(64 x) * 1000003 + llround(64 z)) in wrapping arithmetic.
std::uint32_t osmPlaceSeed(OsmPoint point);
// |sum over the edges of (x[i-1] + x[i]) (z[i-1] - z[i])| / 2 in square cells; 0 when empty.
double osmPolygonArea(const std::vector<OsmPoint>& polygon);
// The plain mean of the points (not the area centroid); (0, 0) for an empty polygon.
OsmPoint osmOutlineMean(const std::vector<OsmPoint>& polygon);

// --- Direct placement ----------------------------------------------------------------------------

// A use of the direct placement: the classes its covered cells may have, the height it stands at
// (kOsmGroundHeight: the terrain under it) and whether its covered cells become Object (street
// and rail cells keep their class).
OsmFacingRule osmDirectUse(std::initializer_list<OsmCellClass> accepts, std::int32_t height, bool marks);

// Puts the catalogue's `name` centred on `at`, turned to face `direction` (a quarter turn through
// the front remap plus a fine rotation), when every covered cell lies inside the outermost ring
// and has a class the use accepts; adds it to state.items and one to the placement tally, then
// marks as the use says. Returns the item index, or -1 with nothing changed.
std::int32_t osmPlaceDirect(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, OsmPoint at,
                            OsmPoint direction, const OsmFacingRule& use);

// The uses of the place furnishing and of the stations and statues.
const OsmFacingRule& osmPitchAnimationUse();    // Free, Paved, Object; terrain; marks
const OsmFacingRule& osmBoatUse();              // Water only; height -320; no marking
const OsmFacingRule& osmCarParkBayUse();        // Free, Paved; terrain; marks
const OsmFacingRule& osmParkingSignUse();       // Free, Road, Paved, Parcel; terrain; marks
const OsmFacingRule& osmStationFurnitureUse();  // platform lamps and benches: any class but Water; no marking
const OsmFacingRule& osmStatueUse();            // Free, Paved; terrain; marks

// --- Path paint ----------------------------------------------------------------------------------

// The path paint of one furnishing pass on `grid`: nothing painted yet, paint numbers into the
// state's cellArea from 0x1000000 on. Holds references to both.
OsmPathPaint osmPathPaintContext(GridData& grid, OsmApplyState& state);

// Paints one polygon as a path (paint code 1) under the context's next paint number: whole cells
// painted, partly covered ones given a paint edge, except over a cell painted whole without an
// edge, which keeps its paint. Water cells and cells `filter` refuses (by index z * W + x; an
// empty filter takes all) are left. Returns the painted cells' indices in painting order.
std::vector<std::int32_t> osmPaintPath(OsmPathPaint& paint, const std::vector<OsmPoint>& polygon,
                                       const std::function<bool(std::int32_t)>& filter);

// --- Markets -------------------------------------------------------------------------------------

// The square and market areas of the import record that got a market. Process-wide; the place
// pass empties it when it starts. The pointers are good while that record lives.
std::set<const OsmArea*>& osmMarketAreas();

} // namespace vesk::engine
