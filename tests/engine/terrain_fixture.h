#pragma once
// Maps and terrain caches built in memory for the map renderer's tests: a flat map, draw
// templates set by hand (optionally with a model), and the cache's division layout.
#include "engine/map/grid.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "render/model_files.h"
#include "script/object.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// A W x H map of cell size 3 at height 0, division exponent `shift`.
inline engine::GridData flatMap(int width, int height, int shift = 4) {
    engine::GridData map;
    map.width = width;
    map.height = height;
    map.divisionShift = shift;
    map.heights.assign(static_cast<std::size_t>(width) * height, 0);
    map.cellFlags.assign(static_cast<std::size_t>(width) * height, 0);
    return map;
}

inline engine::GridData::Item mapItem(std::uint16_t t, int x, int z, int rotation = 0, std::uint32_t flags = 0,
                                      int height = 512) {
    engine::GridData::Item i;
    i.templateIndex = t;
    i.x = static_cast<std::int16_t>(x);
    i.z = static_cast<std::int16_t>(z);
    i.rotation = static_cast<std::uint8_t>(rotation);
    i.flags = flags;
    i.height = static_cast<std::int16_t>(height);
    return i;
}

// A cache laid out for the map like the terrain cache does (divisions, 25 default materials,
// empty item lists), with the given draw templates, one per template name in order.
inline void layoutCache(engine::TerrainCache& cache, const engine::GridData& map,
                        std::vector<engine::DrawTemplate> templates = {}) {
    const int D = 1 << std::min(static_cast<unsigned>(map.divisionShift), 8u);
    cache.divisionCells = D;
    cache.divisionsX = (map.width + D - 1) / D;
    cache.divisionsZ = (map.height + D - 1) / D;
    cache.divisions.resize(static_cast<std::size_t>(cache.divisionsX) * cache.divisionsZ);
    cache.materials.resize(engine::kTerrainMaterials);
    cache.divisionItems.assign(cache.divisions.size(), {});
    cache.templateSlots.clear();
    cache.templates.clear();
    for (engine::DrawTemplate& t : templates) {
        cache.templateSlots.push_back(static_cast<int>(cache.templates.size()));
        cache.templates.push_back(t);
    }
    cache.placedItems = 0;
    cache.itemColors.clear();
}

inline engine::DrawTemplate drawTemplate(int width, int length, int type = 20, std::uint32_t flags = 0,
                                         std::uint32_t diagonals = 0) {
    engine::DrawTemplate t;
    t.width = width;
    t.length = length;
    t.type = type;
    t.flags = flags;
    t.diagonals = diagonals;
    return t;
}

// A model object of class "gsObject" holding `model`.
struct ModelHolder {
    script::ClassInfo cls{"gsObject"};
    std::vector<script::Ref<engine::ObjectObj>> objects;
    engine::ObjectObj* make(render::ObjectData model) {
        objects.emplace_back(new engine::ObjectObj(&cls));
        objects.back()->model = std::make_shared<render::ObjectData>(std::move(model));
        return objects.back().get();
    }
};

// A one-triangle mesh with one part of material `material`, at x offsets 0..1 and z 0..1.
inline render::MeshData triangleMesh(int material = 0, std::uint32_t color = 0xFF808080u) {
    render::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 1};
    m.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    m.uv0 = {0, 0, 1, 0, 0, 1};
    m.colors = {color, color, color};
    m.indices = {0, 1, 2};
    render::MeshPart p;
    p.vertexCount = 3;
    p.indexCount = 3;
    p.material = material;
    m.parts.push_back(p);
    return m;
}

} // namespace vesk::test
