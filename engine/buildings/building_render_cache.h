#pragma once
// The procedural buildings of a map on the screen: one process-wide render cache of 66 slot
// materials and one merged GPU mesh of every building, and the draw item that draws them all.
// Main thread only, inside the render pass; the cache has no lock.
#include "render/records.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

struct ProcBuildingRenderCache {
    std::vector<render::GpuMaterial> materials;  // slots 0..65 once made; the night glow is rewritten per call
    render::GpuMesh mesh;                        // every building of the map last built, merged
    bool meshReady = false;                      // true while `mesh` holds uploaded buffers
    std::uint64_t buildingStamp = ~0ull;         // the grid's procBuildingGeneration at the last build
    std::uint64_t mapStamp = ~0ull;              // the grid's mapGeneration at the last build
    std::uint64_t gridStamp = ~0ull;             // the grid's serial at the last build
    std::vector<std::uint32_t> textures;         // the texture ids the cache made (non-zero ones)
    Display* owner = nullptr;                    // the display whose device holds them
};

// The process's cache (made on first use, its memory freed at exit).
ProcBuildingRenderCache& procBuildingRenderCache();

// Brings the cache up to date for `grid`'s map (which must be loaded) and appends one draw item
// drawing every procedural building; nothing for a map without buildings or whose buildings
// give no vertex. The item points into the cache and stays valid until the next call.
void collectProcBuildings(Display& display, script::VM& vm, GridObj& grid, std::vector<render::DrawItem>& items);

// Destroys the cache's textures and mesh through its display and empties it; the next call
// makes everything again. Runs by itself when that display closes.
void dropProcBuildingRenderCache();

} // namespace vesk::engine
