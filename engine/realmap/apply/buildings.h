#pragma once
// The applier's building phase: the street-point index, the railway stations, the landmarks, the
// rows of city houses, then the import's footprints one per step, each offered to a procedural
// building, a game building facing its street, one placed loosely and a fill of several, in that
// order. Main thread only.
#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
class Value;
}

namespace vesk::engine {

class GridObj;
struct OsmApplyState;
struct OsmBuilding;

// The building operations the phase offers footprints to. Each signals a placed building by
// raising state.buildingCount. Process-wide; tests may put recording stand-ins in their place.
struct OsmBuildingOps {
    bool (*placeProc)(script::VM&, GridObj*, OsmApplyState&, const OsmBuilding&);
    void (*placeGame)(script::VM&, GridObj*, OsmApplyState&, const OsmBuilding&, const script::Value& table, bool strict);
    std::int32_t (*fill)(script::VM&, GridObj*, OsmApplyState&, const OsmBuilding&, const script::Value& table);
    // A row of wall-to-wall buildings (pointers into the record), returning the houses built.
    std::int32_t (*houseRows)(script::VM&, GridObj*, OsmApplyState&, const std::vector<const OsmBuilding*>& row,
                              const script::Value& table);
};
// The operations in use; the real ones unless replaced.
OsmBuildingOps& osmBuildingOps();
// The real operations.
OsmBuildingOps osmDefaultBuildingOps();

// One slice of phase 3 from the state's cursor: on the first entry (cursor 0) everything before
// the footprint loop, then footprints until the budget since `start` is spent (false; the
// progress is reported) or none remain (true, with the summary logged and phase 4 next).
bool osmApplyBuildings(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& buildingCatalogue,
                       double start, double budget);

// Builds every station of the record beside its nearest double track within 20 cells: the station
// building facing the track, the platforms (an island one when a parallel track runs 5.5 to 14
// cells beyond), lamps and benches; logs one line per station built.
void osmBuildStations(script::VM& vm, GridObj* grid, OsmApplyState& state);

} // namespace vesk::engine
