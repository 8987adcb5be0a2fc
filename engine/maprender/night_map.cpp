// The map and its terrain cache as the night-light pass reads them (engine/night/neighbours.h).
#include "engine/map/grid_object.h"
#include "engine/maprender/render_cache.h"
#include "engine/night/neighbours.h"
#include "engine/objects/model_obj.h"

namespace vesk::engine {

// Needs both the map data and the terrain cache; without either it returns false and leaves the
// output as it was.
bool nightMapInfo(const GridObj& grid, NightMapInfo& out) {
    if (!grid.data || !grid.renderCache) return false;
    const GridData& map = *grid.data;
    const TerrainCache& cache = *grid.renderCache;
    out.generation = grid.mapGeneration;
    out.stamp = grid.itemStamp;
    out.cellsX = map.width;
    out.cellsZ = map.height;
    out.cellSize = map.cellSize;
    out.divisionCells = cache.divisionCells;
    out.items = static_cast<std::uint32_t>(map.items.size());
    // This count is the exclusive upper bound for the entry number that nightTemplateInfo accepts.
    out.templateEntries = static_cast<int>(cache.templates.size());
    out.viewMode = cache.viewMode;
    return true;
}

// The entry indexes the cache's template list, not the map's template table; nightItemInfo does
// that translation. An entry without a template object gives false.
bool nightTemplateInfo(const GridObj& grid, int entry, NightTemplateInfo& out) {
    if (!grid.renderCache || entry < 0 || static_cast<std::size_t>(entry) >= grid.renderCache->templates.size())
        return false;
    const DrawTemplate& t = grid.renderCache->templates[static_cast<std::size_t>(entry)];
    if (!t.object) return false;
    out.name = t.object->modelPath;
    // A borrowed pointer: the template object keeps ownership, so it must not be held beyond the
    // model's life.
    out.model = t.object->model.get();
    out.flags = t.flags;
    out.width = t.width;
    out.length = t.length;
    return true;
}

bool nightItemInfo(const GridObj& grid, std::uint32_t item, NightItemInfo& out) {
    if (!grid.data || !grid.renderCache || item >= grid.data->items.size()) return false;
    const GridData& map = *grid.data;
    const TerrainCache& cache = *grid.renderCache;
    const GridData::Item& it = map.items[item];
    // Resetting first means that an item without an entry, or a removed one, reports default
    // values instead of those of the previous query.
    out = NightItemInfo{};
    out.removed = it.removed;
    out.flags = it.flags;
    out.cellX = it.x;
    out.cellZ = it.z;
    // Translates the map's template index into a cache entry through the slot table. An index
    // beyond the table gives -1, and the footprint, division and transform then stay at their
    // defaults.
    out.entry = it.templateIndex < cache.templateSlots.size() ? cache.templateSlots[it.templateIndex] : -1;
    if (out.entry >= 0 && static_cast<std::size_t>(out.entry) < cache.templates.size()) {
        const DrawTemplate& t = cache.templates[static_cast<std::size_t>(out.entry)];
        const ItemFootprint fp = itemFootprint(t.width, t.length, 0, it.rotation);
        out.sizeX = fp.sizeX;
        out.sizeZ = fp.sizeZ;
        // Removed items still report their footprint, but get no division or transform. For the
        // others the placement is computed relative to the division, so it has to be combined with
        // the division's own transform.
        if (!it.removed) {
            const int division = itemDivision(map, cache, item);
            if (division >= 0 && static_cast<std::size_t>(division) < cache.divisions.size()) {
                out.division = division;
                render::matMul(out.transform, cache.divisions[static_cast<std::size_t>(division)].transform,
                               itemPlacement(map, cache, item, division));
            }
        }
    }
    return true;
}

bool nightItemsTouchedSince(const GridObj& grid, std::uint64_t since, std::vector<std::uint32_t>& items) {
    return renderItemsTouchedSince(&grid, since, items);
}

} // namespace vesk::engine
