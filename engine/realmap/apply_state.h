#pragma once
// The applier's state of one import run and the cell-class map that its stages share: every
// stage that places something tests the classes of the cells it would take and writes its own
// class into them. Main thread only.
#include "engine/realmap/import_data.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

// The byte values of OsmApplyState::cells.
enum class OsmCellClass : std::uint8_t {
    Free = 0,      // nothing placed or marked
    Water = 1,     // the imported water layer
    Road = 2,      // under street curves and road items; a rail over a street cell leaves it Road
    Building = 3,  // covered by a placed building
    Tree = 4,      // trees and bushes
    Paved = 5,     // painted areas and paved surface cells
    Object = 6,    // furniture, signs, fences and other small things
    Rail = 7,      // rail curves and level-crossing pieces
    Parcel = 8,    // the unbuilt rest of a footprint filled with several buildings
};

// A place between two neighbouring row houses where a fence between their yards may stand.
struct OsmYardJoin {
    OsmPoint at;
    OsmPoint direction;  // the row's outward normal
    std::int32_t tag = 0;  // the low 32 bits of the row's seed
};

// Where a station building went and which way it faces (cell units).
struct OsmStationPlace {
    double x = 0;
    double z = 0;
    double dirX = 0;
    double dirZ = 0;
};

// The applier's phases, run in this order; the long ones resume at `cursor` on the next call.
enum class OsmApplyPhase : std::int32_t {
    Start = 0,
    Terrain = 1,
    Streets = 2,
    Buildings = 3,
    Furnishing = 4,
    Trees = 5,
    Finish = 6,
};

// One applier run, all members zero or empty when it is made.
struct OsmApplyState {
    std::shared_ptr<ImportData> data;
    OsmApplyPhase phase = OsmApplyPhase::Start;
    std::uint64_t cursor = 0;  // next work item of a resumable phase
    std::vector<std::array<std::int32_t, 6>> roadJobs;  // grid-road runs for the road tool
    // Grid-road blocks by corner cell (x, z) -> connection mask, one byte per road class.
    std::map<std::array<std::int32_t, 2>, std::uint32_t> roadBlocks;
    std::vector<std::uint8_t> cells;     // OsmCellClass per cell, width x length, index z * width + x
    std::vector<std::int32_t> cellArea;  // paint number per cell, -1 none
    std::int32_t buildingsLeftOut = 0;
    std::int32_t footprintsFilled = 0;
    std::int32_t procBuildings = 0;
    std::vector<std::int32_t> items;  // every item the import added, in order of adding
    script::Ref<script::Object> timeline;  // the player's timeline, null when not recorded
    bool gridRoads = false;
    std::vector<std::uint8_t> buildingDone;  // per import building
    std::vector<OsmPoint> rowBackPoints;
    std::vector<std::vector<OsmPoint>> rowFrontStrips;
    std::vector<OsmYardJoin> yardJoins;
    std::int32_t stationCount = 0;
    std::vector<OsmStationPlace> stations;
    std::int32_t curveCount = 0;
    std::int32_t roadPieceCount = 0;
    std::int32_t blocksWithout = 0;
    std::int32_t buildingCount = 0;
    std::int32_t treeCount = 0;

    // What the apply is bound to: its grid object, that grid's map generation when it started,
    // and the VM that owns both. A call for anything else ends the apply instead of resuming it.
    script::Ref<script::Object> grid;
    std::uint64_t mapGeneration = 0;
    const void* vm = nullptr;
    bool inEurope = false;  // the record's centre, decided in phase 0
};

// The placement tally: items placed per template name by the furnishing stages. Process-wide;
// the applier logs and empties it at the end of its furnishing phase.
std::map<std::string, std::int32_t>& osmPlacedCounts();

} // namespace vesk::engine
