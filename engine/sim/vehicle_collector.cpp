#include "engine/sim/vehicle_collector.h"

namespace vesk::engine {

void collectSimVehicles(Display&, script::VM&, GridObj*, const render::Vec3&, const render::Mat4&, float,
                        std::vector<render::DrawItem>&) {}

} // namespace vesk::engine
