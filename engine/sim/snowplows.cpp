/*
 * Records each snowplow step by name and dt.
 */
#include "engine/sim/snowplows.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine {

// Leaves roadSpeed and roadSpeedCleared as they were.
void stepSnowplows(script::VM&, GridObj*, SimState&, float dt) { sim::recordSimCall("stepSnowplows", dt); }

} // namespace vesk::engine
