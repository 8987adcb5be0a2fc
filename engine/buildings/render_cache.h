#pragma once
// The procedural buildings of a map on the screen: one process-wide render cache of 66 slot
// materials and one GPU mesh per map division holding that division's buildings, and one draw
// item per division mesh. An edit rebuilds only the divisions of the buildings it changed.
// Main thread only, inside the render pass; the cache has no lock.
#include "engine/map/grid.h"
#include "render/records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Display;
class GridObj;

// The buildings filed in one division of the map and their mesh.
struct ProcBuildingDivision {
    render::GpuMesh mesh;                  // its buildings merged, in world coordinates
    bool meshReady = false;                // true while `mesh` holds uploaded buffers
    bool dirty = true;                     // its buildings changed since `mesh` was built
    std::vector<std::uint32_t> buildings;  // indices in the map's list, ascending
};

struct ProcBuildingRenderCache {
    std::vector<render::GpuMaterial> materials;  // slots 0..65 once made; the night glow is rewritten per call
    // By division key (procBuildingDivisionKey); only divisions that hold buildings.
    std::map<std::int64_t, ProcBuildingDivision> divisions;
    std::vector<std::int64_t> buildingDivision;  // per building of the map, the key it is filed under
    bool meshReady = false;                      // true while some division holds an uploaded mesh
    bool retry = false;                          // a division's upload failed: built again next call
    std::uint64_t buildingStamp = ~0ull;         // the grid's procBuildingGeneration at the last build
    std::uint64_t mapStamp = ~0ull;              // the grid's mapGeneration at the last build
    std::uint64_t gridStamp = ~0ull;             // the grid's serial at the last build
    std::vector<std::uint32_t> textures;         // the texture ids the cache made (non-zero ones)
    Display* owner = nullptr;                    // the display whose device holds them
};

// The key of the map division (of the map renderer's divisions, also outside the map) that holds
// the centre of the building's corners: row in the high 32 bits, column in the low.
std::int64_t procBuildingDivisionKey(const GridData& map, const GridData::ProcBuilding& building);

// Files `map`'s buildings into the cache's divisions. With `changed` (the buildings changed or
// appended since the last filing, ascending) only their old and new divisions are marked to
// build; without it, or when the list does not match the filing, everything is filed afresh and
// every division is marked. False when everything was filed afresh.
bool fileProcBuildings(ProcBuildingRenderCache& cache, const GridData& map, const std::vector<std::uint32_t>* changed);

// Builds the mesh of each marked division (its buildings in list order, with tangents) and hands
// it to `take`, the mark cleared; a division left without buildings is handed an empty mesh and
// then removed from the cache.
void buildMarkedProcBuildingDivisions(ProcBuildingRenderCache& cache, const GridData& map,
                                      const std::function<void(ProcBuildingDivision&, render::MeshData&)>& take);

// The process's cache (made on first use, its memory freed at exit).
ProcBuildingRenderCache& procBuildingRenderCache();

// Brings the cache up to date for `grid`'s map (which must be loaded) and appends one draw item
// per division mesh, in world coordinates (the caller culls them by the view); nothing for a map
// without buildings or whose buildings give no vertex. The items point into the cache and stay
// valid until the next call.
void collectProcBuildings(Display& display, script::VM& vm, GridObj& grid, std::vector<render::DrawItem>& items);

// Destroys the cache's textures and mesh through its display and empties it; the next call
// makes everything again. Runs by itself when that display closes.
void dropProcBuildingRenderCache();

} // namespace vesk::engine
