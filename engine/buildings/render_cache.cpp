/*
 * Buildings are drawn as one GPU mesh per map division, all sharing one list of materials indexed
 * by slot. A collect call makes the materials if needed, sets the night glow, and compares the
 * stamps in the cache with those of the grid. When they differ, the buildings are filed into
 * divisions, only the divisions marked dirty are built and uploaded, and a draw item is emitted
 * for each division that has a mesh. The cache belongs to one display at a time and is dropped
 * when that display closes or another one collects.
 */
#include "engine/buildings/render_cache.h"

#include "engine/buildings/mesh.h"
#include "engine/buildings/textures.h"
#include "engine/buildings/game_texture_cuts.h"
#include "engine/buildings/mesh_pieces.h"
#include "engine/display.h"
#include "engine/map/grid_object.h"
#include "engine/map/divisions.h"
#include "engine/night/lights.h"
#include "render/gpu/device.h"
#include "render/model_files.h"

#include <algorithm>
#include <memory>

namespace vesk::engine {

namespace {

// The cache lives behind a shared pointer so that a display's close hook, which may run at exit
// after the cache is gone, can tell.
std::shared_ptr<ProcBuildingRenderCache>& cachePointer() {
    // Made on the first call. Close hooks hold only weak pointers to it, so they do not prolong
    // its life.
    static std::shared_ptr<ProcBuildingRenderCache> cache = std::make_shared<ProcBuildingRenderCache>();
    return cache;
}

// The tower-wall texture of the optional heritage content pack, and the game's concrete plates.
constexpr const char* kTowerWallPath = "addons/heritage/props/towerwall.dds";
constexpr const char* kConcretePlatesPath = "metro/graphics/concreteplates04.dds";

// One row covers the slots first to last, both included. The glow rises from 0 at night factor
// `start` to `full` at `end`.
struct Glow {
    int first, last;
    float red, green, blue;
    float full, start, end;
};
// The night-lit slots: glow colour, full level and the night factors where the glow starts and
// becomes full.
constexpr Glow kGlows[] = {
    {17, 17, 1, 0.78f, 0.45f, 0.52f, 0.15f, 0.35f}, {18, 18, 1, 0.78f, 0.45f, 0.52f, 0.30f, 0.50f},
    {19, 19, 1, 0.78f, 0.45f, 0.40f, 0.45f, 0.65f}, {28, 31, 1, 1, 1, 0.35f, 0.12f, 0.32f},
    {40, 40, 1, 0.85f, 0.6f, 0.45f, 0.15f, 0.40f},
};

void setColour(float (&c)[4], float r, float g, float b) {
    c[0] = r, c[1] = g, c[2] = b, c[3] = 1;
}

// Every slot starts as a matte material with black specular and emission. Slots 16 to 19 and slot
// 41 then get a highlight, and the emission of the glow slots is filled in later by updateGlow.
render::GpuMaterial slotMaterial(int slot, std::uint32_t texture) {
    render::GpuMaterial m;
    m.flags = render::kMatDiffuseMap;
    m.textures = {texture};
    setColour(m.ambient, 0.6f, 0.6f, 0.6f);
    setColour(m.diffuse, 0.55f, 0.55f, 0.55f);
    setColour(m.specular, 0, 0, 0);
    setColour(m.emission, 0, 0, 0);
    m.shininess = 1;
    m.surfaceClass = 0;
    if (slot >= 16 && slot <= 19) {
        m.flags |= render::kMatSpecular;
        setColour(m.specular, 0.5f, 0.5f, 0.5f);
        m.shininess = 40;
    } else if (slot == 41) {
        m.flags |= render::kMatSpecular;
        setColour(m.ambient, 0.75f, 0.75f, 0.75f);
        setColour(m.diffuse, 0.45f, 0.45f, 0.45f);
        setColour(m.specular, 1, 1, 1);
        m.shininess = 90;
    }
    return m;
}

// The texture of one slot: its own game texture (slots 65 and 38), its cut, or its drawn texture.
std::uint32_t slotTexture(script::VM& vm, int slot, const DrawnTexture& drawn) {
    // An id of 0 means no texture yet. The sources are tried in order and each later one only
    // while the id is still 0, so slots 65 and 38 also fall back to a listed cut or to the drawn
    // texture.
    std::uint32_t id = 0;
    if (slot == 65) id = loadGameTextureCut(vm, kConcretePlatesPath, 0, 0, 0, 0, 0.55f, 0.6f, false);
    if (slot == 38) id = loadGameTextureCut(vm, kTowerWallPath, 250, 700, 320, 320, 0.45f, 0.6f, true);
    if (id == 0) {
        if (const GameTextureCut* cut = gameTextureCutFor(slot))
            id = loadGameTextureCut(vm, cut->path, cut->x, cut->y, cut->width, cut->height, 1.0f, 1.0f, false);
    }
    if (id == 0 && !drawn.empty()) {
        // Without a display nothing can be created, and the slot's material keeps texture 0.
        if (Display* d = display())
            id = d->renderer2d.createTextureMipmapped(drawn.data(), kDrawnTextureSize, kDrawnTextureSize, true, false, 0);
    }
    return id;
}

// All 66 materials made aside, installed only once complete.
void makeMaterials(ProcBuildingRenderCache& cache, script::VM& vm) {
    std::vector<render::GpuMaterial> materials;
    std::vector<std::uint32_t> textures;
    {
        // The inner block releases the drawn pixels as soon as the textures have been made from
        // them.
        const std::vector<DrawnTexture> drawn = drawProcBuildingTextures();
        materials.reserve(kBuildingSlotCount);
        for (int slot = 0; slot < kBuildingSlotCount; ++slot) {
            const std::uint32_t id =
                slotTexture(vm, slot, static_cast<std::size_t>(slot) < drawn.size() ? drawn[slot] : DrawnTexture{});
            // Only real ids are remembered, because dropCache destroys each one in this list. The
            // material is added either way, so that the position in the list stays equal to the
            // slot number.
            if (id) textures.push_back(id);
            materials.push_back(slotMaterial(slot, id));
        }
    }
    cache.materials = std::move(materials);
    cache.textures = std::move(textures);
}

void updateGlow(ProcBuildingRenderCache& cache) {
    const float night = vehicleNight01();
    for (const Glow& g : kGlows) {
        // A smooth step between start and end. For slot 17 at night 0.25, t = (0.25 - 0.15) / 0.2
        // = 0.5, and the level is 0.52 · 0.25 · 2 = 0.26.
        const float t = std::clamp((night - g.start) / (g.end - g.start), 0.0f, 1.0f);
        const float level = g.full * t * t * (3 - 2 * t);
        for (int slot = g.first; slot <= g.last; ++slot) {
            // The emission is overwritten on each call, so it returns to 0 by day. Indexing by
            // slot requires that makeMaterials has already run.
            float* e = cache.materials[static_cast<std::size_t>(slot)].emission;
            e[0] = level * g.red, e[1] = level * g.green, e[2] = level * g.blue;
        }
    }
}

void destroyDivisionMesh(ProcBuildingDivision& division, Display& display) {
    // Testing the handles as well as the flag also catches a mesh that was only partly created.
    if (division.meshReady || division.mesh.vertexBuffer || division.mesh.layout) display.renderer3d.destroy(division.mesh);
    division.mesh = render::GpuMesh{};
    division.meshReady = false;
}

std::int64_t packDivisionKey(int column, int row) {
    // The row fills the upper 32 bits and the column the lower: column 2, row 1 gives 4294967298.
    // The casts through unsigned keep a negative column from spreading its sign into the row.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32 |
                                     static_cast<std::uint32_t>(column));
}

// Files every building afresh; the divisions keep their meshes until they are built again.
void fileAllProcBuildings(ProcBuildingRenderCache& cache, const GridData& map) {
    // Divisions are emptied but not erased. One that stays empty is still dirty, so the build step
    // passes it to the uploader, which destroys its old mesh, and erases it afterwards.
    for (auto& [key, division] : cache.divisions) {
        division.buildings.clear();
        division.dirty = true;
    }
    const auto& list = map.procBuildings;
    cache.buildingDivision.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::int64_t key = procBuildingDivisionKey(map, list[i]);
        cache.buildingDivision[i] = key;
        ProcBuildingDivision& division = cache.divisions[key];
        // The indices arrive in ascending order, so each division's list is sorted, as the binary
        // searches in fileProcBuildings require.
        division.buildings.push_back(static_cast<std::uint32_t>(i));
        division.dirty = true;
    }
}

// The uploaded mesh of one division (the old one destroyed); an upload that gave no buffers (out
// of device memory) is not drawn, and the next call tries again.
void uploadDivision(Display& display, ProcBuildingDivision& division, render::MeshData& mesh) {
    destroyDivisionMesh(division, display);
    // A division without geometry ends here with its old mesh destroyed and nothing to draw.
    if (mesh.positions.empty()) return;
    division.mesh = display.renderer3d.upload(mesh, render::SkinLayout{48, true});
    if (division.mesh.vertexBuffer && division.mesh.indexBuffer) {
        division.meshReady = true;
    } else {
        display.renderer3d.destroy(division.mesh);
        division.mesh = render::GpuMesh{};
        // The build step has cleared this mark already. Setting it again makes updateMeshes raise
        // `retry`, which brings the next collect call back here even though the stamps match.
        division.dirty = true;
    }
}

void updateMeshes(ProcBuildingRenderCache& cache, Display& display, const GridObj& grid) {
    const GridData& map = *grid.data;
    std::vector<std::uint32_t> changed;
    // Without a drawn mesh, or on another map or grid, every building is filed afresh.
    const bool followEdits = cache.meshReady && cache.mapStamp == grid.mapGeneration && cache.gridStamp == grid.serial &&
                             grid.procBuildingsChangedSince(cache.buildingStamp, changed);
    // A null list makes fileProcBuildings file everything afresh. A change list from another map
    // or grid would name the wrong buildings, which is why the stamps are compared first.
    fileProcBuildings(cache, map, followEdits ? &changed : nullptr);
    buildMarkedProcBuildingDivisions(
        cache, map, [&](ProcBuildingDivision& division, render::MeshData& mesh) { uploadDivision(display, division, mesh); });
    // Both flags are derived anew from the divisions: one drawable mesh sets `meshReady`, and one
    // division still dirty sets `retry`.
    cache.meshReady = cache.retry = false;
    for (const auto& [key, division] : cache.divisions) {
        cache.meshReady = cache.meshReady || division.meshReady;
        cache.retry = cache.retry || division.dirty;
    }
    // The stamps are taken over even when an upload failed; `retry` alone keeps that division
    // pending.
    cache.buildingStamp = grid.procBuildingGeneration;
    cache.mapStamp = grid.mapGeneration;
    cache.gridStamp = grid.serial;
}

void dropCache(ProcBuildingRenderCache& cache) {
    // Handles are destroyed only through the display that made them and only while a GPU device
    // exists. Otherwise they are merely forgotten.
    if (Display* owner = cache.owner; owner && render::gpu::dev()) {
        for (auto& [key, division] : cache.divisions) destroyDivisionMesh(division, *owner);
        for (std::uint32_t id : cache.textures) owner->renderer2d.destroyTexture(id);
    }
    // The swap resets every field, the owner included, so the next collect call starts from
    // nothing and can claim the cache for its display.
    ProcBuildingRenderCache empty;
    std::swap(cache, empty);
}

} // namespace

ProcBuildingRenderCache& procBuildingRenderCache() { return *cachePointer(); }

std::int64_t procBuildingDivisionKey(const GridData& map, const GridData::ProcBuilding& building) {
    // A building without corners has no bounds to measure and is filed under column 0, row 0.
    if (building.corners.empty()) return packDivisionKey(0, 0);
    float minX = building.corners[0].first, maxX = minX, minZ = building.corners[0].second, maxZ = minZ;
    for (const auto& [x, z] : building.corners) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    }
    const int cells = mapDivisionCells(map);
    // The centre of the bounding box decides, so a building that reaches across a border still
    // belongs to exactly one division. Corners from x = 10 to x = 30 are filed by x = 20.
    return packDivisionKey(mapDivisionIndex(cells, map.width, map.cellSize, minX + (maxX - minX) / 2),
                           mapDivisionIndex(cells, map.height, map.cellSize, minZ + (maxZ - minZ) / 2));
}

bool fileProcBuildings(ProcBuildingRenderCache& cache, const GridData& map, const std::vector<std::uint32_t>* changed) {
    const auto& list = map.procBuildings;
    const std::size_t filed = cache.buildingDivision.size();
    // The changes must account for the list: those at or past the filed count are its appended
    // buildings, all of them.
    bool consistent = changed && list.size() >= filed;
    if (consistent) {
        // The change list must be in ascending order for this search. With 3 buildings filed, 5 in
        // the list and changes {1, 3, 4}, two entries are at or past 3, which matches 5 - 3. With
        // {1, 4} only one is, and everything is filed afresh.
        const auto appended = std::lower_bound(changed->begin(), changed->end(), static_cast<std::uint32_t>(filed));
        consistent = static_cast<std::size_t>(changed->end() - appended) == list.size() - filed &&
                     (changed->empty() || changed->back() < list.size());
    }
    if (!consistent) {
        fileAllProcBuildings(cache, map);
        return false;
    }
    cache.buildingDivision.resize(list.size());
    for (const std::uint32_t i : *changed) {
        // Only buildings filed before have an old division to leave; appended ones go straight to
        // the insert below.
        if (i < filed) {
            auto old = cache.divisions.find(cache.buildingDivision[i]);
            if (old != cache.divisions.end()) {
                std::vector<std::uint32_t>& in = old->second.buildings;
                const auto at = std::lower_bound(in.begin(), in.end(), i);
                if (at != in.end() && *at == i) in.erase(at);
                // The division left behind must be rebuilt too, or it would go on drawing the
                // building at its old place.
                old->second.dirty = true;
            }
        }
        // The key is computed again because an edit may have moved the corners. If the division is
        // the same, the index returns to the place it was just erased from.
        const std::int64_t key = procBuildingDivisionKey(map, list[i]);
        cache.buildingDivision[i] = key;
        ProcBuildingDivision& division = cache.divisions[key];
        std::vector<std::uint32_t>& in = division.buildings;
        // Inserting at the lower bound keeps the list sorted for the next search.
        in.insert(std::lower_bound(in.begin(), in.end(), i), i);
        division.dirty = true;
    }
    return true;
}

void buildMarkedProcBuildingDivisions(ProcBuildingRenderCache& cache, const GridData& map,
                                      const std::function<void(ProcBuildingDivision&, render::MeshData&)>& take) {
    for (auto it = cache.divisions.begin(); it != cache.divisions.end();) {
        ProcBuildingDivision& division = it->second;
        if (division.dirty) {
            // Cleared before `take` runs, so that the callback can mark the division again when
            // its upload fails.
            division.dirty = false;
            render::MeshData mesh;
            // Each building of the division is appended to the same mesh, so the division is drawn
            // as one item. An index beyond the map's list is passed over.
            for (const std::uint32_t i : division.buildings)
                if (i < map.procBuildings.size()) buildProcBuildingMesh(map.procBuildings[i], mesh);
            if (!mesh.positions.empty()) render::computeTangents(mesh);
            // An empty mesh is handed over as well: that is how the uploader learns to destroy the
            // old GPU mesh before the empty division is erased below.
            take(division, mesh);
        }
        if (division.buildings.empty()) it = cache.divisions.erase(it);
        else ++it;
    }
}

void dropProcBuildingRenderCache() { dropCache(procBuildingRenderCache()); }

void collectProcBuildings(Display& display, script::VM& vm, GridObj& grid, std::vector<render::DrawItem>& items) {
    // With no buildings to draw the cache is left as it is.
    if (!grid.data || grid.data->procBuildings.empty()) return;
    ProcBuildingRenderCache& cache = procBuildingRenderCache();
    // Handles made on another display's device mean nothing here.
    if (cache.owner && cache.owner != &display) dropCache(cache);
    if (!cache.owner) {
        cache.owner = &display;
        std::weak_ptr<ProcBuildingRenderCache> weak = cachePointer();
        // The hook compares the owner, so closing a display that no longer owns the cache leaves
        // the present owner's meshes alone.
        display.closeHooks.push_back([weak](Display& closing) {
            if (auto c = weak.lock(); c && c->owner == &closing) dropCache(*c);
        });
    }
    // This must come before updateGlow, which writes into the materials by slot.
    if (cache.materials.empty()) makeMaterials(cache, vm);
    updateGlow(cache);
    // When all three stamps match, a mesh exists and no retry is pending, the existing meshes are
    // reused without any filing or building.
    if (!cache.meshReady || cache.retry || cache.buildingStamp != grid.procBuildingGeneration || cache.mapStamp != grid.mapGeneration ||
        cache.gridStamp != grid.serial)
        updateMeshes(cache, display, grid);
    for (const auto& [key, division] : cache.divisions) {
        if (!division.meshReady) continue;
        render::DrawItem item;
        // The item points into the cache and copies nothing, so it has to be used before a later
        // call rebuilds or drops the divisions.
        item.mesh = &division.mesh;
        item.materials = &cache.materials;
        items.push_back(std::move(item));
    }
}

} // namespace vesk::engine
