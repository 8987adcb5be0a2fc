#pragma once
// The map renderer's cache of one grid (the terrain cache): the map cut into square divisions of
// cells with their terrain and item meshes, the materials of the terrain and the item templates,
// the items filed per division, and the item geometry the renderer works out (the cover pass,
// visibility, placement). Main thread only.
#include "engine/map/item_shapes.h"
#include "engine/map/neighbours.h"
#include "engine/scene/neighbours.h"
#include "render/math.h"
#include "render/records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// fixGridCoverArea and markRenderCache: declared with the map model that calls them
// (engine/map/neighbours.h); the footprints and cover bits are the map's (engine/map/item_shapes.h).

class Display;
class GridObj;
class ObjectObj;
class ColormapObj;
struct GridData;
struct SurfaceMap;  // engine/maprender/surface_map.h

// Script constants of map items (GRID_ITEM_*) and view modes (GRID_VIEW_*) the renderer acts on,
// besides those of item_shapes.h.
constexpr int kTypeMetroStation = 16, kTypeSpawnPoint = 22;
constexpr std::uint32_t kItemCrossTrack = 0x1000, kItemAlign4 = 0x8000000, kItemHideLod = 0x4000000;
constexpr std::uint32_t kItemColorFromLink = 0x2000000;

// An item template resolved for drawing (see registerTypes in draw_templates.cpp).
struct DrawTemplate {
    ObjectObj* object = nullptr;  // not owned: the grid's template registry keeps it alive
    int width = 1;
    int length = 1;
    int type = 0;
    std::uint32_t flags = 0;
    std::uint32_t diagonals = 0;
    bool storeMesh = false;
    bool vertexGeneration = false;
    bool diagonal = false;  // a 45-degree piece
    bool animated = false;  // drawn one by one (skinned model or rotating parts)
    float doorOpenStart = 0.0f;
    float doorOpenLen = 0.0f;
    float stretchX = 1.0f;
    float stretchZ = 1.0f;
    int material = 0;  // index in TerrainCache::materials of the model's first material
    std::array<int, 4> variationMaterial{-1, -1, -1, -1};
    ColormapObj* colorMap = nullptr;  // not owned; null unless it has pixels
};

// The catchment overlay meshes of one division, levels of detail 0 and 1.
struct CatchmentMeshes {
    render::GpuMesh mesh[2];
    bool uploaded[2] = {false, false};
};

class TerrainCache {
public:
    struct Division {
        render::GpuMesh terrain[2];  // levels of detail 0 (near) and 1 (far)
        render::GpuMesh items[2];
        bool terrainBuilt[2] = {false, false};
        bool itemsBuilt[2] = {false, false};
        render::Mat4 transform;  // translation to `centre`
        render::Vec3 centre;
        float radius = 0.0f;
        float catchmentCircles[8][4] = {};
    };

    std::uint64_t mapGeneration = ~std::uint64_t{0};
    int divisionCells = 16;  // cells per division side, a power of two 1..256
    int divisionsX = 0;
    int divisionsZ = 0;
    // The 22 terrain and 3 overlay materials, then the item templates' materials.
    std::vector<render::GpuMaterial> materials;
    std::vector<Division> divisions;  // row-major: z * divisionsX + x
    std::vector<int> templateSlots;   // per template name: index in `templates`, -1 not drawn
    std::vector<DrawTemplate> templates;
    std::vector<std::vector<std::uint32_t>> divisionItems;  // per division the items filed in it
    std::vector<std::uint32_t> itemColors;                  // per item 0xAARRGGBB, 0 none
    std::uint64_t placedItems = 0;                          // items filed so far, from the start
    std::map<std::string, int> variationMaterials;          // material file -> index, -1 failed
    std::set<int> dirtyTerrain;  // divisions whose terrain meshes must be rebuilt
    std::set<int> dirtyItems;    // divisions whose item meshes must be rebuilt
    int positiveMaterial = -1;
    int negativeMaterial = -1;
    int dataMaterial = -1;
    std::uint64_t highlightGeneration = ~std::uint64_t{0};
    render::GpuMesh highlightMesh;
    bool highlightUploaded = false;
    std::vector<std::uint32_t> catchmentItems;
    std::map<int, CatchmentMeshes> catchmentMeshes;
    std::vector<std::int8_t> divisionLod;  // per division the level drawn this frame, -1 none
    std::uint32_t viewMode = kViewDefault;
    std::uint64_t viewGeneration = ~std::uint64_t{0};
    std::uint64_t markedGeneration = ~std::uint64_t{0};
    std::vector<std::uint8_t> markedDivisions;  // 1: holds an item shown underground
    std::shared_ptr<SurfaceMap> surfaceMap;
    // Curve meshes of the curve collector; released with the cache.
    render::GpuMesh curveMesh, previewMesh, footpathMesh;
    bool curveUploaded = false, previewUploaded = false, footpathUploaded = false;
    std::uint64_t curveGeneration = ~std::uint64_t{0};  // GridObj::curveGeneration the meshes were built for
    std::vector<render::GpuMaterial> footpathMaterials;  // unpaved, paved
};

// Number of terrain and overlay materials at the front of TerrainCache::materials.
constexpr int kTerrainMaterials = 25;

// --- Item geometry ---------------------------------------------------------------------------

// The items of the grid changed since change stamp `since` (ascending, unique), for a render
// cache: false, `items` untouched, when the render cache resolves fewer templates than the map
// names (a template came after it was built) or when the grid's change log cannot answer.
bool renderItemsTouchedSince(const GridObj* grid, std::uint64_t since, std::vector<std::uint32_t>& items);

// --- Per-frame collection ---------------------------------------------------------------------

// The curved roads' draw items, rebuilding their meshes when the grid's curves changed.
void collectCurves(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache,
                   std::vector<render::DrawItem>& out);
// At most one draw item: the imported ground picture over this grid.
void collectGroundOverlay(Display& display, GridObj* grid, std::vector<render::DrawItem>& out);
// Test hook: forgets the ground picture's process-wide texture and mesh without releasing them.
void forgetGroundOverlay();

// Steady-clock seconds as the map collector reads them for its time limits and animation clocks;
// tests replace it.
extern std::function<double()> mapCollectorClock;

// --- Overlays ----------------------------------------------------------------------------------

// The highlight overlay in world space (out replaced): the highlighted cells (clipped by the
// grid's clip shape while it is current) and the models of the selected items, in at most two
// parts: positiveMaterial, then negativeMaterial.
void buildHighlightOverlay(const GridData& map, const GridObj& grid, const TerrainCache& cache, render::MeshData& out);
// The buildings whose centre lies strictly inside one of the `count` circles (x, z, radius in
// world units, three floats each): out becomes their ascending item list without duplicates.
void catchmentBuildings(const GridData& map, const TerrainCache& cache, const float* circles, std::size_t count,
                        std::vector<std::uint32_t>& out);
// The world-space models of the listed items that lie in `division`, at level of detail `level`,
// one part per material (out replaced). A model part whose indices leave its vertex range loses
// those triangles.
void buildCatchmentBuildings(const GridData& map, const TerrainCache& cache, const std::vector<std::uint32_t>& items,
                             int division, int level, render::MeshData& out);

// Whole-map cover pass: resets GridData::cellNormals, writes cover bits (when viewMode has 0x20)
// and normals of every item, then the curved-road cover; logs "grid cover: N cell covers".
void fixGridCover(script::VM& vm, GridData& map, const TerrainCache& cache, std::uint32_t viewMode);
// Whether the item is drawn under the view mode.
bool gridItemVisible(const GridData& map, const TerrainCache& cache, std::uint32_t item, std::uint32_t viewMode);
// The division that holds the item; -1 when none (index out of range, template unresolved,
// footprint outside the map).
int itemDivision(const GridData& map, const TerrainCache& cache, std::uint32_t item);
// The model transform of the item relative to its division's centre. The item's template must
// be resolved.
render::Mat4 itemPlacement(const GridData& map, const TerrainCache& cache, std::uint32_t item, int division);
// The parts of that placement: translation relative to the division's centre, the turn theta
// (cosT, sinT), the 45-degree turn phi of a diagonal template (cosP, sinP), the item scale k and
// the stretches (1 unless diagonal), so that a model point (x, y, z) lands at
// rotate(theta + phi)(x * stretchX * k, z * stretchZ * k) + (X, Z), y * k + Y.
struct ItemPose {
    float X = 0, Y = 0, Z = 0;
    float cosT = 1, sinT = 0, cosP = 1, sinP = 0;
    float k = 1, stretchX = 1, stretchZ = 1;
};
ItemPose itemPose(const GridData& map, const TerrainCache& cache, std::uint32_t item, int division);
// The draw template of an item, or null when its template is unresolved.
const DrawTemplate* itemDrawTemplate(const GridData& map, const TerrainCache& cache, std::uint32_t item);

// Test hooks: when set they replace fixGridCoverArea and itemDivision.
extern std::function<void(script::VM&, GridObj*, int, int, int, int)> fixGridCoverAreaOverride;
extern std::function<int(const GridData&, const TerrainCache&, std::uint32_t)> itemDivisionOverride;

// --- Terrain cache ---------------------------------------------------------------------------

// Makes sure the grid has a terrain cache built for its current map; nothing without a map or
// heights. A new map (GridObj::mapGeneration) rebuilds everything.
void ensureGridCache(Display& display, script::VM& vm, GridObj* grid);
// Releases the uploaded meshes of the cache through the display's 3D renderer.
void releaseGridCache(Display& display, TerrainCache& cache);
// Marks the divisions that the inclusive changed cell rectangle touches (one-cell margin) in
// dirtyTerrain.
void markTerrainDivisions(TerrainCache& cache, int x0, int z0, int x1, int z1);

// Test hook of "veskPrewarmGrid": when set, it is called in place of each draw of the view.
extern std::function<void(Display&, script::VM&, script::Object* viewport)> prewarmDrawOverride;

// --- Item templates --------------------------------------------------------------------------

void initGridItems(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache);
// Resolves new template names and files new items; returns how many were filed, or the item
// count when nothing was missing.
std::size_t syncGridItems(Display& display, script::VM& vm, GridObj* grid, TerrainCache& cache);
// Files the items from placedItems to the end; marks their divisions dirty when `mark` is set.
std::size_t placeGridItems(const GridData& map, TerrainCache& cache, bool mark);

// --- Meshes ----------------------------------------------------------------------------------

// The terrain of one division at level `lod` (0 near, 1 far) into `out` (replaced).
void buildDivisionTerrain(GridData& map, TerrainCache& cache, int division, int lod, render::MeshData& out);
// Bounds of a division mesh (positions relative to the division centre): the box from
// (1e30, ...) / (-1e30, ...) and the largest distance from the centre; 0 without vertices.
void computeMeshBounds(render::MeshData& mesh);
// The static items of one division merged by (material, colour) into `out` (passed empty).
void buildGridItems(const GridData& map, const TerrainCache& cache, int division, int level, render::MeshData& out);
// Appends the draw items of the animated items of one division.
void collectSkinnedItems(Display& display, script::VM& vm, const GridData& map, const TerrainCache& cache,
                         int division, const render::Mat4& divisionTransform, float distance, int level,
                         double time, bool shadowOnly, const std::unordered_map<unsigned, float>* doorTimes,
                         std::map<const ObjectObj*, std::shared_ptr<const std::vector<render::Mat4>>>& poses,
                         std::vector<render::DrawItem>& out);

} // namespace vesk::engine
