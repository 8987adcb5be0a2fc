#include "engine/map/render_cache.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, int, int, int, int)> fixGridCoverAreaOverride;
std::function<int(const GridData&, const TerrainCache&, std::uint32_t)> itemDivisionOverride;

void fixGridCoverArea(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    if (fixGridCoverAreaOverride) fixGridCoverAreaOverride(vm, grid, x0, z0, x1, z1);
}

int itemDivision(const GridData& map, const TerrainCache& cache, std::uint32_t item) {
    return itemDivisionOverride ? itemDivisionOverride(map, cache, item) : -1;
}

} // namespace vesk::engine
