#include "engine/night/vehicle_lamps.h"

namespace vesk::engine {

std::uint32_t vehicleLampMask(Display&, script::VM&, const render::ObjectData&, int, VehicleLampInfo*) { return 0; }

void applyVehicleLamps(render::GpuMaterial&, const VehicleLampInfo&) {}

} // namespace vesk::engine
