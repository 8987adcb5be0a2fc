#include "engine/particles/sim_particles.h"

#include "engine/sim/sim_calls.h"

namespace vesk::engine {

void simParticlesTick(script::VM&, GridObj*, SimState&, float dt) { sim::recordSimCall("simParticlesTick", dt); }

} // namespace vesk::engine
