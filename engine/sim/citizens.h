#pragma once
// The citizen simulation: citizens, pedestrians and figures of a running map. Main thread only.
#include "core/bytes.h"
#include "engine/sim/sim_state.h"

#include <cstdint>
#include <vector>

namespace vesk::engine::sim {

// A map item as the citizen simulation sees it: cell position, footprint after rotation (at
// least 1), template type, item flags or-ed with the template's and the template object.
struct ItemInfo {
    std::int32_t x = 0, y = 0;
    std::int32_t width = 1, length = 1;
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    script::Object* templateObject = nullptr;  // null when the template is unknown
};

// Builds the citizen state of a freshly loaded map: the walk surface, the place lists, the
// transfer entries, then the pedestrians and citizens the map file saved, linked to the movers
// made for the saved agents (`agents`, one entry per agent record). Nothing without a citizens
// object. Reports through the log only; bad bytes drop what they name, never more.
void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file,
                  const std::vector<SavedAgentRef>& agents);

ItemInfo itemInfo(const SimState& state, int item);
// Ends what the citizen does and makes it idle at its present place; fires "onIdle".
void sendIdle(SimState& state, int citizen, bool keepCar);
// Frees a walker row and its controller; nothing for -1 or an inactive row.
void releaseWalker(SimState& state, int walker);
// Rebuilds every line-stop entry's transfer entries: the entries of other stops within the larger
// catchment of the entry's next stop and theirs.
void buildTransferEntries(SimState& state);
// The same list by the plain pair loop over all entries; the reference the index is checked against.
void buildTransferEntriesByPairs(SimState& state);

// A line-stop entry: line index in the low 32 bits, stop position on the line in the high ones.
inline int entryLine(std::uint64_t entry) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry)); }
inline int entryStopPos(std::uint64_t entry) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry >> 32)); }

// The next stop's entry of line-stop entry e on its line (-1 none): after the last stop the first
// on a circular line.
int nextStopEntry(const SimState& state, int entry);
// The stop record of a line-stop entry; null when it does not resolve.
LineStopState* entryStop(SimState& state, int entry);

// Map edits reaching the citizens (citizen_edits.cpp).
void citizensItemsChanged(SimState& state, const std::vector<std::uint32_t>& added,
                          const std::vector<std::uint32_t>& removed);
void addItemSlots(SimState& state, int item, float homeFactor, float jobFactor);
// Citizens waiting at or routed over a marked entry, or riding a marked line, go idle.
void citizensLeaveLineNodes(SimState& state, const std::vector<std::uint8_t>& entryMarks,
                            const std::vector<std::uint8_t>& lineMarks);
// Renumbers the entries citizens name through `entryMap` (old entry -> new); a citizen naming an
// entry the map does not hold goes idle.
void citizensRemapLineNodes(SimState& state, const std::vector<std::int32_t>& entryMap);

// Citizen states (citizen_states.cpp).
// The citizen leaves the city: idle without its car, its home and job back on the free lists,
// its controller destroyed, its row freed.
void removeCitizen(SimState& state, int citizen);
// Fires `name` on the citizens object with the citizen's controller, only when that object has a
// handler for it (the controller is made only then).
void fireCitizensEvent(SimState& state, int citizen, const char16_t* name);
// Brings the character and car pools up to date with the citizens object. Not built yet: the
// call is recorded (sim_calls.h).
void refreshModelPools(SimState& state);

// The citizens' script API (citizen_natives.cpp): so far the controller classes' factories.
void registerCitizenNatives(script::VM& vm);

// Trip plans (trip_plans.cpp). Not built yet: -1.
int itemLaneNode(SimState& state, int item, std::uint32_t mask);

// The citizen simulation is not built yet: the three calls below are recorded (sim_calls.h).
// One sub-step of citizens and pedestrians.
void stepCitizens(script::VM& vm, SimState& state, float dt);
// Writes the walkers' poses to their script objects; once per frame.
void syncCharacterFields(SimState& state);
// Ends a citizen's car trip: the car (mover m) leaves the lanes and its citizen is handed back
// (`stuck`: the trip ends here). Until citizens are simulated the car is only taken off.
void carArrived(script::VM& vm, SimState& state, int m, bool stuck);

} // namespace vesk::engine::sim
