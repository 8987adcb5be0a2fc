#include "engine/sim/building_pass.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine::sim {

void stepBuildingPass(script::VM&, GridObj*, SimState&, float dt) { recordSimCall("stepBuildingPass", dt); }

} // namespace vesk::engine::sim
