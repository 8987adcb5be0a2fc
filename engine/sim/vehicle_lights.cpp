// The vehicles' lamps for the night-light pass.
#include "engine/night/neighbours.h"

namespace vesk::engine {

// The vehicles' lamp geometry is not measured yet: no vehicle gives a light source.
void simVehicleLights(GridObj*, const render::Vec3&, float, std::vector<VehicleLightSource>& out) {
    out.clear();
}

} // namespace vesk::engine
