#pragma once
// The statistics log of VESK_DEBUG_SIM.
#include "engine/sim/state.h"

namespace vesk::engine {

// Logs the simulation's statistics as "sim: " lines: traffic and aircraft, citizens, pedestrians
// and their paths, passengers, parking, marked nodes and waiting movers, and the doors' holders.
// The overlap count is quadratic in the placed units: the frame logs only every 600th frame.
void logSimStatistics(SimState& state);

} // namespace vesk::engine
