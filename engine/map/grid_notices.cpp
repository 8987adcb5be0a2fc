#include "engine/map/grid_notices.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, const std::vector<std::uint32_t>&, const std::vector<std::uint32_t>&)>
    simItemsChangedOverride;
std::function<void(script::VM&, GridObj*, int, int, int, int)> simTerrainChangedOverride;
std::function<void(script::VM&, GridObj*, const std::vector<std::array<int, 4>>&)> simCurvesChangedOverride;

void simItemsChanged(script::VM& vm, GridObj* grid, const std::vector<std::uint32_t>& added,
                     const std::vector<std::uint32_t>& removed) {
    if (simItemsChangedOverride) simItemsChangedOverride(vm, grid, added, removed);
}

void simTerrainChanged(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    if (simTerrainChangedOverride) simTerrainChangedOverride(vm, grid, x0, z0, x1, z1);
}

void simCurvesChanged(script::VM& vm, GridObj* grid, const std::vector<std::array<int, 4>>& rects) {
    if (simCurvesChangedOverride) simCurvesChangedOverride(vm, grid, rects);
}

} // namespace vesk::engine
