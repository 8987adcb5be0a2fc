#pragma once
// The citizen simulation: citizens, pedestrians and animals of a running map.
#include "core/bytes.h"
#include "engine/sim/sim_state.h"

#include <functional>
#include <vector>

namespace vesk::engine::sim {

// Reads the pedestrians and citizens sections of a map file into the state, linking citizens to
// the movers made for the saved agents (`agents`, one entry per agent record).
void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file,
                  const std::vector<SavedAgentRef>& agents);
// Citizens are not simulated yet: loadCitizens only calls this when a test installed it.
extern std::function<void(script::VM&, GridObj*, SimState&, const Bytes&, const std::vector<SavedAgentRef>&)>
    loadCitizensOverride;

// The citizen simulation is not built yet: the three calls below are recorded (sim_calls.h).
// One sub-step of citizens and pedestrians.
void stepCitizens(script::VM& vm, SimState& state, float dt);
// Writes the walkers' poses to their script objects; once per frame.
void syncCharacterFields(SimState& state);
// Map edits (engine/sim/map_edits.cpp). Not built yet: each call is recorded (sim_calls.h).
// Citizens waiting at, routed over or riding on the marked line-stop entries (one byte each) or
// lines give up their trips.
void citizensLeaveLineNodes(script::VM& vm, SimState& state, const std::vector<std::uint8_t>& entryMarks,
                            const std::vector<std::uint8_t>& lineMarks);
// The line-stop entries were numbered again: old entry i is now entryMap[i] (-1: gone).
void citizensRemapLineNodes(SimState& state, const std::vector<std::int32_t>& entryMap);
// Items were placed and removed (homes, workplaces and visits follow).
void citizensItemsChanged(script::VM& vm, SimState& state, const std::vector<std::uint32_t>& added,
                          const std::vector<std::uint32_t>& removed);
// The pedestrians' walk surface is stamped again in the inclusive cell rectangle.
void restampWalk(script::VM& vm, SimState& state, int x0, int y0, int x1, int y1);

// Ends a citizen's car trip: the car (mover m) leaves the lanes and its citizen is handed back
// (`stuck`: the trip ends here). Until citizens are simulated the car is only taken off.
void carArrived(script::VM& vm, SimState& state, int m, bool stuck);

} // namespace vesk::engine::sim
