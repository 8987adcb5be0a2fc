// Daily trip plans. Not built yet: no item has a lane node for cars.
#include "engine/sim/citizens.h"

namespace vesk::engine::sim {

int itemLaneNode(SimState&, int, std::uint32_t) { return -1; }

} // namespace vesk::engine::sim
