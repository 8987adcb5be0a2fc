#include "engine/map/grid_notices.h"

// The notices themselves are defined by the simulation (engine/sim/map_edits.cpp).
namespace vesk::engine {

std::function<void(script::VM&, GridObj*, const std::vector<std::uint32_t>&, const std::vector<std::uint32_t>&)>
    simItemsChangedOverride;
std::function<void(script::VM&, GridObj*, int, int, int, int)> simTerrainChangedOverride;
std::function<void(script::VM&, GridObj*, const std::vector<std::array<int, 4>>&)> simCurvesChangedOverride;

} // namespace vesk::engine
