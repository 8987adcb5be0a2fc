#pragma once
// Poses of the simulation's units and the script members that show them.
#include <functional>

namespace vesk::engine {

struct SimState;

namespace sim {
// Writes the line vehicles' and movers' poses to their script objects.
void syncVehicleFields(SimState& state);
// Poses are not written yet: syncVehicleFields only calls this when a test installed it.
extern std::function<void(SimState&)> syncVehicleFieldsOverride;
} // namespace sim

} // namespace vesk::engine
