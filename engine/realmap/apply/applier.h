#pragma once
// The import applier: builds the finished import record into the map of a grid object, one
// time-budgeted slice per call of the grid method "veskOsmApply", phase by phase (0 start,
// 1 terrain and ground paint, 2 streets, 3 buildings, 4 furnishing, 5 trees, 6 finish). All
// progress between calls lives in the one apply state of the process. Main thread only.
#include "engine/realmap/import_data.h"
#include "engine/realmap/neighbours.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Object;
class Value;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct OsmApplyState;

// The process-wide owner of the apply state; empty between imports. Never destroyed (the state
// holds script objects of whichever engine runs the import).
std::unique_ptr<OsmApplyState>& osmApplySlot();


// One slice of the running apply: the phases from the state's own on, until the budget is spent
// (false) or the import is finished or refused (true).
bool osmApplyStep(script::VM& vm, GridObj* grid, script::Object* control, const script::Value& buildingCatalogue,
                  const script::Value& plantTemplates, double budget);


// Whether a record centred on (lat, lon) lies in Europe: latitude strictly between 34 and 72,
// longitude strictly between -25 and 45 degrees.
bool osmCentreInEurope(double lat, double lon);

// The paint code a plain cell (x, z) takes from the painted cells around it: along each axis and
// diagonal the nearer painted cell within two steps on either side (painted by `flags`, a copy of
// the map's, or by a paint-edge record of the map); sides of different areas (or of no area)
// vote for both their codes. The code of most votes (ties to the lower), -1 when none voted or
// `flags` or `cellArea` does not fit the map.
int osmSliverVote(const GridData& map, const std::vector<std::uint16_t>& flags, const std::vector<std::int32_t>& cellArea,
                  std::int32_t x, std::int32_t z);

// Closes narrow strips of plain ground between painted areas: every unpainted, dry cell without
// a paint edge that has painted cells of different areas (or of no area) on both sides along an
// axis or a diagonal, within two cells, takes the code most of those sides vote for (ties to the
// lower code). `patchFlags`, when not null, gets the new flags of every closed cell & 0x20BF.
// `water` may be empty. Returns the number of cells closed.
std::int32_t osmCloseSlivers(GridData& map, const std::vector<std::int32_t>& cellArea,
                             const std::vector<std::uint8_t>& water, std::vector<std::uint16_t>* patchFlags);

// Phase 1 on the apply state's record: terrain, water, banks, beaches, surface codes, ground
// paint of the paved areas, slivers, and the record of the whole terrain change on the timeline.
void osmApplyTerrain(script::VM& vm, GridObj* grid, OsmApplyState& state);

// Grid-road mode, first in phase 1: snaps every street of the record onto road blocks (4 cells,
// 8 for the wide tree-lined streets) and adds their connections to `roadBlocks`; every footpath
// segment between two usable cells becomes a road run in `roadJobs`.
void osmRecordGridRoads(OsmApplyState& state);

// Levels the ground under every connected group of `roadBlocks` to its median height rounded to
// a multiple of 128, and pulls the dry cells up to four cells around it toward that level.
// `heights` holds width x length cells; nothing happens when it does not.
void osmLevelGridRoads(const OsmApplyState& state, std::int32_t width, std::int32_t length, std::vector<short>& heights);

// Phase 2 from its start: the street curves (unless grid-road mode is on or the record has no
// roads), the grid-road blocks, the recorded road runs one by one until the budget since `start`
// is spent (false; the next call goes on with the next run), then the road cells under every
// item; true when phase 3 is next.
bool osmApplyStreets(script::VM& vm, GridObj* grid, script::Object* control, OsmApplyState& state, double start,
                     double budget);

// One slice of phase 5: plants tree records from the state's cursor on until the budget since
// `start` is spent. True when every record is done.
bool osmApplyTrees(script::VM& vm, GridObj* grid, OsmApplyState& state, const script::Value& plantTemplates,
                   double start, double budget);

// Tests and tools: publishes `record` as the finished import (state 2, ready), as the import
// thread does, without fetching anything.
void osmPublishImport(std::shared_ptr<ImportData> record);

} // namespace vesk::engine
