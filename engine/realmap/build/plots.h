#pragma once
// The game's own building templates on imported footprints: one template (or a small grid of
// copies) chosen for the footprint's rectangle and turned to its street, each copy put on free
// cells; and, as the last resort, a footprint packed with several templates. Positions are
// doubles in cells of the grid (x along its width, z along its length); angles in radians. Main
// thread, inside the applier's building phase and its edit batch.
#include "engine/realmap/import_data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;
struct OsmApplyState;

// Where copies of one template go on a footprint's rectangle.
struct OsmPlotLayout {
    std::string name;
    std::int32_t a = 1, b = 1;   // cells one copy covers along x and z
    std::int32_t rotated = 0;    // 1: the template's length runs along x; the facing keeps this parity
    OsmPoint centre;             // the rectangle's centre
    double r = 0;                // fine rotation: 0, or between one and 45 degrees in magnitude
    double cosR = 1, sinR = 0;
    double extentX = 0, extentZ = 0;  // whole extents of the rectangle
    std::int32_t nx = 1, nz = 1;      // copies along x and z, nx * nz <= 16
    double shiftX = 0, shiftZ = 0;    // a lone copy's shift towards the street
    std::int32_t streetSide = -1;     // -1 none, 0 towards -z, 1 +x, 2 +z, 3 -x
    const OsmBuilding* footprint = nullptr;  // outline, id, single-way and terraced bytes
};

// The building categories of a zone kind, in order of preference; a kind not in the table gets
// (the kind itself, "residential").
std::vector<std::string> osmZoneCategories(const std::string& zone);

// True when two street points of the street-point index within `radius` of (x, z) (distance to
// the street's edge) run at more than 45 degrees to each other.
bool osmNearStreetCorner(double x, double z, double radius);

// The choice half of osmPlaceGameBuilding: the rectangle, its street, the candidate templates and
// the pick. False when nothing is to be placed (too few points, a degenerate or thin rectangle,
// no usable template, or only one far larger than the rectangle). Reads the category cache,
// filling it on demand; writes nothing else (but the fast-food debug line).
bool osmPlanGameBuilding(script::VM& vm, GridObj* grid, const OsmApplyState& state, const OsmBuilding& building,
                         const script::Value& table, bool streetFacing, OsmPlotLayout& layout);

// Puts each copy of the layout on free cells near its place, facing the nearest street cells:
// one item each, one entry in state.items and one more state.buildingCount; the placement tally
// is not touched. Taken cells become buildings.
void osmPlacePlotTiles(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmPlotLayout& layout);

// One game building (or a small grid of copies) on the footprint. The caller learns whether
// anything was placed from state.buildingCount.
void osmPlaceGameBuilding(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& building,
                          const script::Value& table, bool streetFacing);

// Packs up to 24 of the zone's templates (each of at least 6 cells) into the footprint's convex
// hull on a one-cell lattice along its oriented box, the largest first, until they cover 85 % of
// the hull; then the hull's free cells become parcel ground (class 8), which a later fill may
// build on. Returns the number placed; 0 with nothing changed for a footprint too thin or with no
// candidate. Each building adds to the placement tally and state.buildingCount.
std::int32_t osmFillFootprint(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& building,
                              const script::Value& table);

} // namespace vesk::engine
