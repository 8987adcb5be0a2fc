#pragma once
// What the map's edits need of the map renderer: its per-grid render cache and the ground-cover
// pass.
#include <cstdint>
#include <functional>
#include <set>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct GridData;

// The render cache of a grid. It is rebuilt when the grid's mapGeneration differs from the one it
// was built for; edits only enter divisions (row * divisionColumns + column) to rebuild.
class TerrainCache {
public:
    std::uint64_t mapGeneration = 0;
    int divisionSize = 16;  // cells per division side
    int divisionColumns = 0;
    int divisionRows = 0;
    std::set<int> dirtyTerrain;  // divisions whose terrain mesh is rebuilt at the next draw
    std::set<int> dirtyItems;    // divisions whose item draw lists are rebuilt at the next draw
};

// Recomputes the ground cover and cell bits 8..11 of the inclusive cell rectangle (clamped to
// the map) from the items and cover maps.
void fixGridCoverArea(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1);
// The division of the render cache that holds the item; negative when none (index out of range).
int itemDivision(const GridData& map, const TerrainCache& cache, std::uint32_t item);

// An item template's footprint turned by an item's rotation: its size along x and z and its
// diagonal code (each 16-bit half rotated right by 4 bits per quarter turn; 0 covers the whole
// rectangle).
struct ItemFootprint {
    int sizeX = 1;
    int sizeZ = 1;
    std::uint32_t diagonals = 0;
};
ItemFootprint itemFootprint(int width, int length, std::uint32_t diagonals, int rotation);
// The cover bits the footprint puts on the cell at (dx, dz) from the item's origin; 0: not covered.
// Two items share a cell's space when their bits on it share a bit.
std::uint32_t itemCellCover(const ItemFootprint& footprint, std::uint32_t flags, int dx, int dz);

// The map's surface map for shader hooks: its texture, rectangle terms (origin x, origin z,
// 1 / (width * cell size), 1 / (height * cell size)) and covering-height texture; false with
// nothing written when the map has none. Not built yet: always false.
bool gridSurfaceMap(script::Object* map, std::uint32_t& texture, float rect[4], std::uint32_t& topMap);

// The map renderer is not built yet: fixGridCoverArea does nothing and itemDivision gives -1,
// unless a test installs an override.
extern std::function<void(script::VM&, GridObj*, int, int, int, int)> fixGridCoverAreaOverride;
extern std::function<int(const GridData&, const TerrainCache&, std::uint32_t)> itemDivisionOverride;
// itemCellCover covers every cell of the rectangle with 0xF00 (whatever the diagonal code) unless
// a test installs an override.
extern std::function<std::uint32_t(const ItemFootprint&, std::uint32_t, int, int)> itemCellCoverOverride;

} // namespace vesk::engine
