#include "engine/sim/traffic_maps.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine {

void simTrafficMapsTick(script::VM&, GridObj*, SimState&, float dt) { sim::recordSimCall("simTrafficMapsTick", dt); }

} // namespace vesk::engine
