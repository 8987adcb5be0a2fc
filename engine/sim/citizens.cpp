#include "engine/sim/citizens.h"

namespace vesk::engine::sim {

std::function<void(script::VM&, GridObj*, SimState&, const Bytes&, const std::vector<SavedAgentRef>&)>
    loadCitizensOverride;

void loadCitizens(script::VM& vm, GridObj* grid, SimState& state, const Bytes& file,
                  const std::vector<SavedAgentRef>& agents) {
    if (loadCitizensOverride) loadCitizensOverride(vm, grid, state, file, agents);
}

} // namespace vesk::engine::sim
