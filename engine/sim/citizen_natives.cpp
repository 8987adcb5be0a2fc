// The citizens' script API. So far: the controller classes make transport objects.
#include "engine/sim/citizen_controllers.h"
#include "engine/sim/citizens.h"

namespace vesk::engine::sim {

void registerCitizenNatives(script::VM& vm) { installCitizenFactories(vm); }

} // namespace vesk::engine::sim
