// Conversions shared by the steps along the streets.
#include "engine/realmap/osm_street_dressing.h"

#include "engine/map/grid.h"
#include "engine/realmap/osm_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

OsmPoint osmCellOfWorld(const GridData& map, double x, double z) {
    const double cs = map.cellSize;
    return {x / cs + map.width * 0.5, z / cs + map.height * 0.5};
}

std::int32_t osmHeightUnits(const GridData& map, double y) {
    const double units = std::round(y * 256.0 / map.cellSize);
    // A curve read from a file may hold any float: keep the conversion defined.
    if (!(units == units)) return 0;
    return static_cast<std::int32_t>(std::clamp<double>(units, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t osmPositionHash(OsmPoint at, double scale, std::uint64_t mx, std::uint64_t mz) {
    return osmFmix64(static_cast<std::uint64_t>(std::llround(at.x * scale)) * mx +
                     static_cast<std::uint64_t>(std::llround(at.z * scale)) * mz);
}

} // namespace vesk::engine
