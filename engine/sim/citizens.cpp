/*
 * Entry points of the citizen simulation that mostly just report their call to the recorder;
 * loading is handed to a replaceable function, and an arriving car is really taken off the lanes.
 */
#include "engine/sim/citizens.h"

#include "engine/sim/sim_calls.h"
#include "engine/sim/traffic.h"

namespace vesk::engine::sim {

// While this is empty, loadCitizens does nothing and records nothing.
std::function<void(script::VM&, GridObj*, SimState&, const Bytes&, const std::vector<SavedAgentRef>&)>
    loadCitizensOverride;

void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file,
                  const std::vector<SavedAgentRef>& agents) {
    if (loadCitizensOverride) loadCitizensOverride(vm, grid, state, file, agents);
}

void stepCitizens(script::VM&, SimState&, float dt) { recordSimCall("stepCitizens", dt); }

void syncCharacterFields(SimState&) { recordSimCall("syncCharacterFields", 0); }

void citizensLeaveLineNodes(script::VM&, SimState&, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) {
    recordSimCall("citizensLeaveLineNodes", 0);
}

void citizensRemapLineNodes(SimState&, const std::vector<std::int32_t>&) { recordSimCall("citizensRemapLineNodes", 0); }

void citizensItemsChanged(script::VM&, SimState&, const std::vector<std::uint32_t>&, const std::vector<std::uint32_t>&) {
    recordSimCall("citizensItemsChanged", 0);
}

void restampWalk(script::VM&, SimState&, int, int, int, int) { recordSimCall("restampWalk", 0); }

// `m` must be a valid mover index, as it is not checked; `stuck` changes only the recorded name.
void carArrived(script::VM& vm, SimState& state, int m, bool stuck) {
    recordSimCall(stuck ? "carArrived stuck" : "carArrived", 0);
    // The link is cut first, so despawn meets a car that belongs to no citizen.
    state.movers[static_cast<std::size_t>(m)].citizen = -1;
    despawn(vm, state, m);
}

} // namespace vesk::engine::sim
