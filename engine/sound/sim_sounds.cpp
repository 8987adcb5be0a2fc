#include "engine/sound/sim_sounds.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine {

void registerSimSoundNatives(script::VM&) {}

void simSoundsTick(script::VM&, GridObj*, SimState&, float dt) { sim::recordSimCall("simSoundsTick", dt); }

void simSoundVehicleEvent(script::VM&, SimState&, int, SimSoundEvent event) {
    sim::recordSimCall("simSoundVehicleEvent", static_cast<float>(event));
}

} // namespace vesk::engine
