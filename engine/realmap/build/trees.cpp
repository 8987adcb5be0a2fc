// Trees and bushes: one-cell items turned and shifted by bits of a hash of their cell instead of
// a facing direction.
#include "engine/realmap/build/placement.h"

#include "engine/map/grid.h"
#include "engine/map/grid_object.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"

namespace vesk::engine {

namespace {

// The hash's fine rotation in [-pi/4, pi/4) and offsets in [-jitter, jitter), all in float.
void treeTurnAndShift(GridData::Item& item, std::uint32_t hash, float jitter) {
    item.angle = (static_cast<float>((hash >> 3) % 1000) / 1000.0f - 0.5f) * 1.5707963f;
    item.offsetX = (static_cast<float>((hash >> 13) % 1000) / 1000.0f * 2.0f - 1.0f) * jitter;
    item.offsetZ = (static_cast<float>(hash >> 23) * 0.001953125f * 2.0f - 1.0f) * jitter;
}

std::int32_t treeRotation(std::uint32_t hash) { return static_cast<std::int32_t>((hash >> 8) & 3); }

} // namespace

bool osmPlantTree(script::VM& vm, GridObj* grid, OsmApplyState& state, const std::string& name, std::int32_t x,
                  std::int32_t z, std::uint32_t hash) {
    if (name.empty() || !grid || !grid->data) return false;
    const GridData& map = *grid->data;
    if (x <= 0 || z <= 0 || x >= map.width - 1 || z >= map.height - 1) return false;
    // All four corner samples lie inside the grid here.
    const std::int32_t height = osmCornerMeanHeight(map, x, z);
    const std::int32_t index = osmAddItem(vm, grid, state, name, x, height, z, treeRotation(hash));
    if (index < 0) return false;
    treeTurnAndShift(grid->data->items[static_cast<std::size_t>(index)], hash, 0.35f * grid->data->cellSize);
    const std::size_t cell = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    if (cell < state.cells.size()) state.cells[cell] = static_cast<std::uint8_t>(OsmCellClass::Tree);
    ++state.treeCount;
    return true;
}

bool osmPlantSlicedTree(const OsmTreeContext& context, const std::string& name, std::uint32_t hash) {
    GridObj* grid = context.grid;
    if (!grid || !grid->data) return false;
    const std::int32_t height = osmCornerMeanHeight(*grid->data, context.x, context.z);
    const std::int32_t index = osmAddItem(context.vm, grid, context.state, name, context.x, height, context.z, treeRotation(hash));
    if (index < 0) return false;
    // Woods and scrub stand irregularly; parks, rows and orchards keep their trees on the cells.
    if (context.tree.kind <= OsmTreeKind::Scrub)
        treeTurnAndShift(grid->data->items[static_cast<std::size_t>(index)], hash, context.jitter);
    ++context.state.treeCount;
    return true;
}

} // namespace vesk::engine
