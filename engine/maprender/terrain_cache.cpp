// The terrain cache of a grid: its divisions, the terrain and overlay materials, and the rebuild
// on a new map.
#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "engine/display.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/map/divisions.h"
#include "engine/map/neighbours.h"
#include "engine/maprender/render_cache.h"
#include "engine/maprender/surface_map.h"
#include "engine/sim/neighbours.h"
#include "engine/tools/neighbours.h"
#include "engine/scene/models/materials.h"
#include "render/shader_hook.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <algorithm>
#include <string>

namespace vesk::engine {

namespace {

using script::Value;

// The terrain and overlay materials: where each comes from and its surface class.
struct MaterialSource {
    std::u16string name;  // "<...>": the grid's own variable; else its member
    std::uint8_t surfaceClass;
};

// The order matters: ensureGridCache numbers the materials by their place here. That makes 0 the
// entry "material", 1-8 yard, 9-16 field, 17-21 the water, edge, earth and base group, and 22-24
// the positive, negative and data materials. An entry put in anywhere but at the end shifts the
// numbers ensureGridCache compares with.
std::vector<MaterialSource> materialSources() {
    std::vector<MaterialSource> s{{u"material", 1}};
    for (int i = 0; i < 8; ++i) s.push_back({u"<getYardMaterial>" + utf8ToUtf16(std::to_string(i)), 3});
    for (int i = 0; i < 8; ++i) s.push_back({u"<getFieldMaterial>" + utf8ToUtf16(std::to_string(i)), 2});
    // waterMaterial gets class 6; the other four get 0, which the class map also uses for nothing
    // painted.
    for (const char16_t* n : {u"waterMaterial", u"edgeMaterial", u"earthMaterial", u"baseMaterial", u"waterEdgeMaterial"})
        s.push_back({n, std::uint8_t(std::u16string_view(n) == u"waterMaterial" ? 6 : 0)});
    for (const char16_t* n : {u"positiveMaterial", u"negativeMaterial", u"dataMaterial"}) s.push_back({n, 8});
    return s;
}

// The material object named by `source` on the grid, or null. Script errors while reading the
// member count as no object; any other exception passes on.
script::Object* materialObject(script::VM& vm, GridObj* grid, const std::u16string& name) {
    if (name.starts_with(u"<")) {
        Value* v = grid->findVar(name);
        return v && v->is(script::Tag::Object) ? v->objectPtr() : nullptr;
    }
    try {
        const Value v = vm.resolve(vm.getMember(Value::object(grid), name));
        return v.is(script::Tag::Object) ? v.objectPtr() : nullptr;
    } catch (const script::ScriptError&) {
        return nullptr;
    }
}

// Division geometry: centre and radius of the division in column dx, row dz.
void placeDivision(TerrainCache::Division& d, const GridData& map, int D, int dx, int dz) {
    const float cs = map.cellSize;
    d.centre.x = mapDivisionCentre(D, map.width, cs, dx);
    d.centre.y = 0.0f;
    d.centre.z = mapDivisionCentre(D, map.height, cs, dz);
    d.transform = render::Mat4{};
    d.transform.m[12] = d.centre.x;
    d.transform.m[13] = d.centre.y;
    d.transform.m[14] = d.centre.z;
    // Half the diagonal of the square division: 32 cells of 4 units make a 128-unit side and a
    // radius of about 90.5. Terrain heights are not counted in.
    d.radius = static_cast<float>(D) * cs * 0.7071f;
}

} // namespace

// Gives back the GPU objects and clears the flags that say they exist, so that a second call does
// not destroy the flagged meshes again. It has to run before the cache is overwritten, because the
// handles are stored in it.
void releaseGridCache(Display& display, TerrainCache& cache) {
    render::Renderer3D& r = display.renderer3d;
    for (TerrainCache::Division& d : cache.divisions)
        for (int level = 0; level < 2; ++level) {
            r.destroy(d.terrain[level]);
            r.destroy(d.items[level]);
            d.terrainBuilt[level] = d.itemsBuilt[level] = false;
        }
    if (cache.highlightUploaded) r.destroy(cache.highlightMesh);
    cache.highlightUploaded = false;
    for (auto& [division, meshes] : cache.catchmentMeshes)
        for (int level = 0; level < 2; ++level)
            if (meshes.uploaded[level]) r.destroy(meshes.mesh[level]);
    cache.catchmentMeshes.clear();
    if (cache.surfaceMap) releaseSurfaceMap(*cache.surfaceMap);
    if (cache.curveUploaded) r.destroy(cache.curveMesh);
    if (cache.previewUploaded) r.destroy(cache.previewMesh);
    if (cache.footpathUploaded) r.destroy(cache.footpathMesh);
    cache.curveUploaded = cache.previewUploaded = cache.footpathUploaded = false;
}

// The rectangle is inclusive and in cells. It is widened by one cell on each side, so an edit at a
// division's border also marks the neighbour: with 16-cell divisions, x 16..20 gives columns 15 /
// 16 = 0 to 21 / 16 = 1. A rectangle past the far edge yields an empty loop.
void markTerrainDivisions(TerrainCache& cache, int x0, int z0, int x1, int z1) {
    const int D = cache.divisionCells;
    if (D < 1 || cache.divisionsX < 1 || cache.divisionsZ < 1) return;
    const int c0 = std::max(0, (x0 - 1) / D), c1 = std::min(cache.divisionsX - 1, (x1 + 1) / D);
    const int r0 = std::max(0, (z0 - 1) / D), r1 = std::min(cache.divisionsZ - 1, (z1 + 1) / D);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) cache.dirtyTerrain.insert(r * cache.divisionsX + c);
}

// Marks what an edit touched and rebuilds nothing: the cover rectangle goes to the terrain set,
// and the added, removed and changed items go to the item set by the division each one lies in.
void markRenderCache(script::VM&, GridObj* grid, const GridEditState& state, const CellRect& cover,
                     const std::vector<std::uint32_t>& removed) {
    TerrainCache* cache = grid->renderCache.get();
    if (!cache || cache->divisionsX < 1) return;
    if (!cover.empty()) markTerrainDivisions(*cache, cover.minX, cover.minZ, cover.maxX, cover.maxZ);
    const GridData& map = *grid->data;
    auto enter = [&](std::uint32_t item) {
        const int division = itemDivision(map, *cache, item);
        if (division >= 0) cache->dirtyItems.insert(division);
    };
    for (std::uint32_t item : state.addedItems) enter(item);
    for (std::uint32_t item : removed) enter(item);
    for (std::uint32_t item : state.changedItems) enter(item);
}

// On false the caller must collect everything again, and `items` is left as it was. Fewer slots
// than template names means the render cache has not yet taken in every template, so a partial
// update is refused.
bool renderItemsTouchedSince(const GridObj* grid, std::uint64_t since, std::vector<std::uint32_t>& items) {
    if (!grid || !grid->data || !grid->renderCache) return false;
    if (grid->renderCache->templateSlots.size() < grid->data->templateNames.size()) return false;
    std::vector<std::uint32_t> touched;
    if (!gridItemsTouchedSince(grid, since, touched)) return false;
    items = std::move(touched);
    return true;
}

// Builds the cache once per map generation and returns at once while the generation matches, so it
// can be called often.
void ensureGridCache(Display& display, script::VM& vm, GridObj* grid) {
    if (!grid || !grid->data || grid->data->heights.empty()) return;
    if (!grid->renderCache) grid->renderCache = std::make_shared<TerrainCache>();
    TerrainCache& cache = *grid->renderCache;
    if (cache.mapGeneration == grid->mapGeneration) return;

    releaseGridCache(display, cache);
    // Reset in place: the shared pointer stays the same, while the old map's divisions, dirty sets
    // and surface map are dropped. The release above must come first, or the GPU handles would be
    // lost with them.
    cache = TerrainCache{};
    cache.mapGeneration = grid->mapGeneration;
    GridData& map = *grid->data;

    const int D = mapDivisionCells(map);
    cache.divisionCells = D;
    // Rounded up, so that a partly filled last division counts: 100 cells in divisions of 32 give
    // 131 / 32 = 4.
    cache.divisionsX = (map.width + D - 1) / D;
    cache.divisionsZ = (map.height + D - 1) / D;
    const std::size_t count = static_cast<std::size_t>(std::max(cache.divisionsX, 0)) *
                              static_cast<std::size_t>(std::max(cache.divisionsZ, 0));
    cache.divisions.resize(count);
    cache.divisionLod.assign(count, -1);
    for (int dz = 0; dz < cache.divisionsZ; ++dz)
        for (int dx = 0; dx < cache.divisionsX; ++dx)
            placeDivision(cache.divisions[static_cast<std::size_t>(dz) * cache.divisionsX + dx], map, D, dx, dz);

    for (const MaterialSource& source : materialSources()) {
        const int index = static_cast<int>(cache.materials.size());
        if (index == 22) cache.positiveMaterial = index;
        if (index == 23) cache.negativeMaterial = index;
        if (index == 24) cache.dataMaterial = index;
        // A grid without this object still gets a material, made from null, so that the later
        // indices do not move.
        render::GpuMaterial m = scriptMaterial(display, vm, materialObject(vm, grid, source.name));
        m.surfaceClass = source.surfaceClass;
        cache.materials.push_back(std::move(m));
    }

    initGridItems(display, vm, grid, cache);
    fixGridCover(vm, map, cache, grid->viewMode);
    if (!render::shaderHooks().empty() && !cache.divisions.empty()) {
        const float cs = map.cellSize;
        const TerrainCache::Division& first = cache.divisions.front();
        // The surface map spans whole divisions, so it can reach past the grid: 100 cells in four
        // divisions of 32 give 128 cells. Its low corner is the first division's centre less half
        // a division.
        const float sizeX = static_cast<float>(D * cache.divisionsX) * cs;
        const float sizeZ = static_cast<float>(D * cache.divisionsZ) * cs;
        if (surfaceMapFits(sizeX, sizeZ)) {
            cache.surfaceMap = std::make_shared<SurfaceMap>();
            surfaceMapInit(*cache.surfaceMap, first.centre.x - static_cast<float>(D) * cs / 2,
                           first.centre.z - static_cast<float>(D) * cs / 2, sizeX, sizeZ);
        } else {
            logWrite(LogLevel::Warn, formatString("surface map: %.0fx%.0f units is too large, none made",
                                                  static_cast<double>(sizeX), static_cast<double>(sizeZ)));
        }
    }
    logWrite(LogLevel::Info, formatString("terrain: %dx%d divisions of %d cells", cache.divisionsX, cache.divisionsZ, D));

    // Builds the level-1 terrain of each division into one scratch mesh that is then thrown away;
    // nothing is uploaded here.
    if (envVar("VESK_DEBUG_BASE")) {
        render::MeshData scratch;
        for (int d = 0; d < static_cast<int>(count); ++d) buildDivisionTerrain(map, cache, d, 1, scratch);
    }
}

// Returns false, with the outputs untouched, until the class map has been uploaded once.
bool gridSurfaceMap(GridObj* grid, std::uint32_t& texture, float mapping[4], std::uint32_t* heightTexture) {
    if (!grid || !grid->renderCache || !grid->renderCache->surfaceMap) return false;
    const SurfaceMap& s = *grid->renderCache->surfaceMap;
    if (s.texture == 0) return false;
    texture = s.texture;
    if (heightTexture) *heightTexture = s.topTexture;
    mapping[0] = s.originX;
    mapping[1] = s.originZ;
    // Scales that take a world offset from the origin to 0..1 across the map: 1024 texels of 0.5
    // units span 512, so a point 256 units in lands at 0.5.
    mapping[2] = 1.0f / (static_cast<float>(s.width) * s.texelSize);
    mapping[3] = 1.0f / (static_cast<float>(s.height) * s.texelSize);
    return true;
}

// Unlike gridSurfaceMap this needs no uploaded texture. The pointer belongs to the cache and must
// not be kept across ensureGridCache, which drops the surface map when the map generation changes.
SurfaceMap* gridGroundSurface(GridObj* grid, bool& texels) {
    texels = false;
    if (!grid || !grid->renderCache || !grid->renderCache->surfaceMap) return nullptr;
    SurfaceMap* s = grid->renderCache->surfaceMap.get();
    texels = s->topWidth > 0 && s->topHeight > 0;
    return s;
}

void markItemActivity(GridObj* grid, std::uint32_t item, bool activated) {
    if (!grid || !grid->data || !grid->renderCache || grid->renderCache->divisions.empty()) return;
    TerrainCache& cache = *grid->renderCache;
    const int division = itemDivision(*grid->data, cache, item);
    if (division < 0 || static_cast<std::size_t>(division) >= cache.divisionItems.size()) return;
    std::vector<std::uint32_t>& filed = cache.divisionItems[static_cast<std::size_t>(division)];
    // The search keeps an item from being filed twice. Deactivation leaves it in the list and just
    // marks the division.
    if (activated && std::find(filed.begin(), filed.end(), item) == filed.end()) filed.push_back(item);
    cache.dirtyItems.insert(division);
}

} // namespace vesk::engine
