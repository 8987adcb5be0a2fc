#pragma once
// Procedural buildings on imported footprints, and the passages that let curve roads run under
// them. Outlines are in cells of the grid (x along its width, z along its length); passages and
// buildings are in world units. Main thread, inside the applier's building phase.
#include "engine/realmap/import_data.h"

#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct OsmApplyState;

// A straight piece of road under a footprint, world units.
struct OsmPassageCandidate {
    float ax = 0, az = 0;
    float bx = 0, bz = 0;
    float halfWidth = 0;    // the profile's half width + 0.3
    float bottom = 0;       // the lowest road height of the piece
    float top = 3.0f;       // set by the building
    float highestRoad = 0;  // the highest road height of the piece
    float clearance = 0;    // headroom the road needs above its highest point
};

// Emptied, then filled in curve, run and piece order: where a street, footpath or tram curve on
// the ground enters the outline and leaves it again (or joins another curve inside), runs at
// least 1.5 world units inside and keeps clear of the walls. The curves' samples are kept
// between calls while the map's curves stay the same.
void osmPassageCandidates(std::vector<OsmPassageCandidate>& out, const GridData& map, const std::vector<OsmPoint>& outline);

// The least area in square cells of an ordinary procedural building: VESK_OSM_PROC_MIN (atof),
// read once per process, else 300.
double osmProcMinArea();

// Builds the footprint as a procedural building: its cells become class 3, the record goes to
// the map, the grid's procBuildingGeneration, the timeline and the state's buildingCount and
// procBuildings each take one more. False, with nothing changed, when the footprint is refused
// (terrace, too small, near the border, crossing itself beyond repair, cells too much in use).
bool osmPlaceProcBuilding(script::VM& vm, GridObj* grid, OsmApplyState& state, const OsmBuilding& building);

} // namespace vesk::engine
