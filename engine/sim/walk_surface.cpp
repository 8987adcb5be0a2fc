// The walk surface's stamps. Land stays open ground and water closed until items, curved roads
// and junctions are stamped.
#include "engine/sim/walk_surface.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine::sim {

bool stampItemWalk(SimState&, int, int, int, int, int, bool& ownHeight, WaterTally*) {
    ownHeight = false;
    return false;
}

void stampCurveWalk(SimState&, int, int, int, int) {}

void restampWalk(SimState&, int, int, int, int) { recordSimCall("restampWalk", 0); }

} // namespace vesk::engine::sim
