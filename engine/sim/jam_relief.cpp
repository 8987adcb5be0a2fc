/*
 * Stands in for jam relief: calls are recorded, the answers mean nothing was handled, and only a
 * vehicle's respawn fields change.
 */
#include "engine/sim/jam_relief.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine::sim {

bool stepJamRelief(script::VM&, SimState&, LineState&, int, float dt) {
    recordSimCall("stepJamRelief", dt);
    return false;
}

void stepJamTest(script::VM&, SimState&, float dt) { recordSimCall("stepJamTest", dt); }

int jamRespawnStop(SimState&, VehicleState& vehicle, LineState&, float dt) {
    // Without a stop set the wait does not grow.
    if (vehicle.respawnStop < 0) return -1;
    vehicle.respawnWait += dt;
    return -1;
}

void jamRespawned(script::VM&, SimState&, VehicleState& vehicle, int) {
    recordSimCall("jamRespawned", 0);
    vehicle.respawnStop = -1;
}

} // namespace vesk::engine::sim
