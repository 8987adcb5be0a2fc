// Cell and polygon geometry of the import's placing stages.
#include "engine/realmap/osm_geometry.h"

#include "engine/map/grid.h"

#include <algorithm>
#include <cstddef>

namespace vesk::engine {

namespace {

bool osmCellInside(const GridData& map, std::int64_t x, std::int64_t z) {
    return x >= 0 && z >= 0 && x < map.width && z < map.height;
}

} // namespace

std::int32_t osmTerrainHeight(const GridData& map, std::int32_t x, std::int32_t z) {
    if (!osmCellInside(map, x, z)) return 0;
    const std::size_t at = static_cast<std::size_t>(z) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
    // An empty list is a map without terrain; a short one is read the same way past its end.
    return at < map.heights.size() ? map.heights[at] : 0;
}

std::int32_t osmCornerMeanHeight(const GridData& map, std::int32_t x, std::int32_t z) {
    std::int32_t sum = 0, count = 0;
    for (std::int64_t cz = z; cz <= std::int64_t{z} + 1; ++cz)
        for (std::int64_t cx = x; cx <= std::int64_t{x} + 1; ++cx) {
            if (!osmCellInside(map, cx, cz)) continue;
            sum += osmTerrainHeight(map, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
            ++count;
        }
    return count ? sum / count : 512;
}

std::int32_t osmMaxHeightInRect(const GridData& map, std::int32_t x0, std::int32_t z0, std::int32_t dx, std::int32_t dz) {
    const std::int64_t x1 = std::min<std::int64_t>(map.width - 1, std::int64_t{x0} + dx);
    const std::int64_t z1 = std::min<std::int64_t>(map.height - 1, std::int64_t{z0} + dz);
    std::int32_t best = -32768;
    for (std::int64_t z = std::max(z0, 0); z <= z1; ++z)
        for (std::int64_t x = std::max(x0, 0); x <= x1; ++x)
            best = std::max(best, osmTerrainHeight(map, static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)));
    return best;
}

bool osmInsidePolygon(const std::vector<OsmPoint>& outline, OsmPoint point) {
    bool inside = false;
    // Edges from the previous point p to the current one q, starting with the closing edge.
    for (std::size_t i = 0, prev = outline.size() - 1; i < outline.size(); prev = i++) {
        const OsmPoint& p = outline[prev];
        const OsmPoint& q = outline[i];
        if ((p.z > point.z) == (q.z > point.z)) continue;
        if ((p.x - q.x) * (point.z - q.z) / (p.z - q.z) + q.x > point.x) inside = !inside;
    }
    return inside;
}

} // namespace vesk::engine
