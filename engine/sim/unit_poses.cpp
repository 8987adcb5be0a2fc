#include "engine/sim/unit_poses.h"

namespace vesk::engine::sim {

std::function<void(SimState&)> syncVehicleFieldsOverride;

void syncVehicleFields(SimState& state) {
    if (syncVehicleFieldsOverride) syncVehicleFieldsOverride(state);
}

} // namespace vesk::engine::sim
