#include "engine/night/night_lights.h"

#include "engine/map/grid_object.h"
#include "engine/map/item_stamps.h"
#include "engine/map/render_cache.h"

namespace vesk::engine {

float& vehicleNight01() {
    static float night = 0.0f;
    return night;
}

std::vector<ExtraNightLight>& extraNightLights() {
    static std::vector<ExtraNightLight> lights;
    return lights;
}

bool renderItemsTouchedSince(const GridObj* grid, std::uint64_t since, std::vector<std::uint32_t>& items) {
    if (!grid || !grid->data || !grid->renderCache) return false;
    if (grid->renderCache->templateSlots.size() < grid->data->templateNames.size()) return false;
    std::vector<std::uint32_t> touched;
    if (!gridItemsTouchedSince(grid, since, touched)) return false;
    items = std::move(touched);
    return true;
}

} // namespace vesk::engine
