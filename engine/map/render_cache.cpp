/*
 * Computes rotated item footprints and answers renderer queries with fixed fallbacks, three of
 * which an installed function object replaces.
 */
#include "engine/map/render_cache.h"

namespace vesk::engine {

std::function<void(script::VM&, GridObj*, int, int, int, int)> fixGridCoverAreaOverride;
std::function<int(const GridData&, const TerrainCache&, std::uint32_t)> itemDivisionOverride;
std::function<std::uint32_t(const ItemFootprint&, std::uint32_t, int, int)> itemCellCoverOverride;

ItemFootprint itemFootprint(int width, int length, std::uint32_t diagonals, int rotation) {
    // The mask folds negative rotations too: -1 gives 3 quarter turns.
    const int turn = rotation & 3;
    ItemFootprint f;
    f.sizeX = (turn & 1) ? length : width;
    f.sizeZ = (turn & 1) ? width : length;
    const unsigned k = 4u * static_cast<unsigned>(turn);
    // Rotates inside 16 bits; the mask drops what the left shift pushes above them. With one turn
    // 0x1234 becomes 0x4123.
    auto half = [k](std::uint32_t h) { return k == 0 ? h : ((h >> k) | (h << (16 - k))) & 0xFFFFu; };
    f.diagonals = half(diagonals & 0xFFFFu) | (half(diagonals >> 16) << 16);
    return f;
}

std::uint32_t itemCellCover(const ItemFootprint& footprint, std::uint32_t flags, int dx, int dz) {
    if (itemCellCoverOverride) return itemCellCoverOverride(footprint, flags, dx, dz);
    // The far edges are exclusive: a 2 x 3 footprint covers dx 0..1 and dz 0..2. The flags matter
    // only to an override.
    return dx >= 0 && dz >= 0 && dx < footprint.sizeX && dz < footprint.sizeZ ? 0xF00u : 0u;
}

void fixGridCoverArea(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1) {
    if (fixGridCoverAreaOverride) fixGridCoverAreaOverride(vm, grid, x0, z0, x1, z1);
}

int itemDivision(const GridData& map, const TerrainCache& cache, std::uint32_t item) {
    return itemDivisionOverride ? itemDivisionOverride(map, cache, item) : -1;
}

bool gridSurfaceMap(script::Object*, std::uint32_t&, float[4], std::uint32_t&) { return false; }

} // namespace vesk::engine
