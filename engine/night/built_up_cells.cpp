// The cells of a map covered by buildings and its market stands, kept per grid and updated item
// by item from the grid's change log.
#include "engine/night/light_map.h"

#include "engine/night/neighbours.h"
#include "render/model_files.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vesk::engine {

namespace {

// Built-up states by GridObj::serial; never pruned (one record per grid ever drawn at night).
std::map<std::uint64_t, BuiltUpState>& builtUpStates() {
    static std::map<std::uint64_t, BuiltUpState> states;
    return states;
}

bool isBuildingTemplateName(const std::string& name) {
    return name.find("/buildings/") != std::string::npos;
}

// Whether the item counts as a building now (its template entry resolved and named so).
bool itemIsBuilding(const GridObj& grid, const NightItemInfo& item) {
    if (item.removed || item.entry < 0) return false;
    NightTemplateInfo t;
    return nightTemplateInfo(grid, item.entry, t) && isBuildingTemplateName(t.name);
}

// Adds `delta` to the counts of the cells of `area`.
void countArea(BuiltUpState& state, const BuiltUpState::CellArea& area, int delta) {
    for (int z = area.z0; z <= area.z1; ++z)
        for (int x = area.x0; x <= area.x1; ++x) {
            std::uint16_t& c = state.counts[static_cast<std::size_t>(z) * state.width + x];
            c = static_cast<std::uint16_t>(c + delta);
        }
}

// Counts the item's footprint cells (clipped to the map) and remembers them as its counted area.
void countFootprint(BuiltUpState& state, std::uint32_t i, const NightItemInfo& item) {
    BuiltUpState::CellArea area;
    area.x0 = std::max(item.cellX, 0);
    area.x1 = std::min(item.cellX + item.sizeX - 1, state.width - 1);
    area.z0 = std::max(item.cellZ, 0);
    area.z1 = std::min(item.cellZ + item.sizeZ - 1, state.height - 1);
    countArea(state, area, +1);
    state.countedAreas[i] = area;
    state.buildingFlags[i] = 1;
}

// Takes back what countFootprint counted for the item, wherever it stands now.
void uncountFootprint(BuiltUpState& state, std::uint32_t i) {
    countArea(state, state.countedAreas[i], -1);
    state.countedAreas[i] = {};
    state.buildingFlags[i] = 0;
}

void buildBuiltUpCells(const GridObj& grid, const NightMapInfo& map, BuiltUpState& state) {
    state.generation = map.generation;
    state.stamp = map.stamp;
    state.width = std::max(map.cellsX, 0);
    state.height = std::max(map.cellsZ, 0);
    state.cellSize = map.cellSize;
    state.originX = mapOriginOf(map.cellsX, map.cellSize, map.divisionCells);
    state.originZ = mapOriginOf(map.cellsZ, map.cellSize, map.divisionCells);
    state.counts.assign(static_cast<std::size_t>(state.width) * static_cast<std::size_t>(state.height), 0);
    state.buildingFlags.assign(map.items, 0);
    state.countedAreas.assign(map.items, {});
    state.marketLights.clear();
    // Per template entry, computed on first need: -1 unknown, 0 not a building, 1 a building.
    std::vector<std::int8_t> building(static_cast<std::size_t>(std::max(map.templateEntries, 0)), -1);
    NightItemInfo item;
    for (std::uint32_t i = 0; i < map.items; ++i) {
        if (!nightItemInfo(grid, i, item) || item.removed || item.entry < 0) continue;
        if (static_cast<std::size_t>(item.entry) >= building.size()) continue;
        std::int8_t& b = building[static_cast<std::size_t>(item.entry)];
        if (b < 0) {
            NightTemplateInfo t;
            b = nightTemplateInfo(grid, item.entry, t) && isBuildingTemplateName(t.name) ? 1 : 0;
        }
        if (b != 0) countFootprint(state, i, item);
    }
    MarketLight light;
    for (std::uint32_t i = 0; i < map.items; ++i)
        if (marketStandLight(grid, i, light)) state.marketLights.push_back(light);
}

bool sameMarketLights(const std::vector<MarketLight>& a, const std::vector<MarketLight>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MarketLight& p, const MarketLight& q) {
        return p.x == q.x && p.z == q.z && p.radius == q.radius && p.item == q.item;
    });
}

} // namespace

bool BuiltUpState::builtUpAt(float x, float z) const {
    if (!(cellSize > 0)) return false;
    const double cx = std::floor((static_cast<double>(x) - originX) / cellSize);
    const double cz = std::floor((static_cast<double>(z) - originZ) / cellSize);
    if (!(cx >= 0 && cx < width && cz >= 0 && cz < height)) return false;  // also NaN
    return counts[static_cast<std::size_t>(cz) * width + static_cast<std::size_t>(cx)] != 0;
}

BuiltUpState& builtUpStateOf(const GridObj& grid) {
    return builtUpStates()[nightGridSerial(grid)];
}

float mapOriginOf(int cells, float cellSize, int divisionCells) {
    const int c = divisionCells;
    const int rest = cells - c;
    const int half = rest >= 0 ? rest / 2 : -((1 - rest) / 2);  // floor, also for a map below one division
    return -static_cast<float>(c / 2 + half) * cellSize;
}

bool marketStandLight(const GridObj& grid, std::uint32_t item, MarketLight& out) {
    NightItemInfo info;
    if (!nightItemInfo(grid, item, info) || info.removed || info.entry < 0) return false;
    NightTemplateInfo t;
    if (!nightTemplateInfo(grid, info.entry, t) || !t.model) return false;
    if (t.name.find("marketstand") == std::string::npos || info.division < 0) return false;
    const std::vector<float>& p = t.model->mesh.positions;
    if (p.size() < 3) return false;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<float>::infinity();
        hi[k] = -lo[k];
    }
    for (std::size_t i = 0; i + 2 < p.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[i + k]);
            hi[k] = std::max(hi[k], p[i + k]);
        }
    const render::Vec3 at = placedPoint(info.transform, {(lo[0] + hi[0]) / 2, lo[1], (lo[2] + hi[2]) / 2});
    out.x = at.x;
    out.y = at.y;
    out.z = at.z;
    out.radius = 0.65f * std::max(hi[0] - lo[0], hi[2] - lo[2]) + 1.0f;
    out.key = static_cast<std::uint32_t>(info.cellX) * 73856093u ^ static_cast<std::uint32_t>(info.cellZ) * 19349663u;
    out.item = item;
    return true;
}

void updateBuiltUpCells(const GridObj& grid, BuiltUpState& state) {
    NightMapInfo map;
    if (!nightMapInfo(grid, map)) return;
    std::vector<std::uint32_t> touched;
    if (state.generation != map.generation || !nightItemsTouchedSince(grid, state.stamp, touched)) {
        buildBuiltUpCells(grid, map, state);
        return;
    }
    state.stamp = map.stamp;
    state.buildingFlags.resize(map.items, 0);
    state.countedAreas.resize(map.items, {});
    std::vector<MarketLight> fresh;
    NightItemInfo item;
    for (const std::uint32_t i : touched) {
        if (i >= map.items || !nightItemInfo(grid, i, item)) continue;
        // A building that moved or turned is taken back from the cells it was counted in, not
        // from its new footprint, so no count is left behind or goes below zero.
        if (state.buildingFlags[i] != 0) uncountFootprint(state, i);
        if (itemIsBuilding(grid, item)) countFootprint(state, i, item);
        MarketLight light;
        if (marketStandLight(grid, i, light)) fresh.push_back(light);
    }
    std::vector<MarketLight> merged;
    merged.reserve(state.marketLights.size() + fresh.size());
    std::size_t f = 0;
    for (const MarketLight& l : state.marketLights) {
        while (f < fresh.size() && fresh[f].item < l.item) merged.push_back(fresh[f++]);
        if (!std::binary_search(touched.begin(), touched.end(), l.item)) merged.push_back(l);
    }
    merged.insert(merged.end(), fresh.begin() + static_cast<std::ptrdiff_t>(f), fresh.end());
    state.marketLights = std::move(merged);
    if (nightDebugItemCaches()) {
        BuiltUpState full;
        buildBuiltUpCells(grid, map, full);
        nightItemCacheChecked("built-up cells",
                              full.counts == state.counts && sameMarketLights(full.marketLights, state.marketLights));
    }
}

} // namespace vesk::engine
