// Conversions shared by the steps along the streets.
#include "engine/realmap/build/streets/dressing.h"

#include "engine/map/grid.h"
#include "engine/realmap/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

// Turns world positions and heights into grid units, hashes positions for repeatable choices, and
// files points in square blocks so that a spacing check reads only nearby ones. The buckets work
// in the cell units that the first conversion yields.
OsmPoint osmCellOfWorld(const GridData& map, double x, double z) {
    const double cs = map.cellSize;
    return {x / cs + map.width * 0.5, z / cs + map.height * 0.5};
}

std::int32_t osmHeightUnits(const GridData& map, double y) {
    const double units = std::round(y * 256.0 / map.cellSize);
    // A curve read from a file may hold any float: keep the conversion defined.
    if (!(units == units)) return 0;
    // Clamping comes before the cast, so infinite values end at the int32 limits too.
    return static_cast<std::int32_t>(std::clamp<double>(units, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
}

// Positions that round to the same step share a hash: at scale 8, 12.01 and 12.05 both become 96.
std::uint64_t osmPositionHash(OsmPoint at, double scale, std::uint64_t mx, std::uint64_t mz) {
    return osmFmix64(static_cast<std::uint64_t>(std::llround(at.x * scale)) * mx +
                     static_cast<std::uint64_t>(std::llround(at.z * scale)) * mz);
}

// For blocks of 16, -8 falls in block -1 with Floor but in block 0 with TowardZero, whose block 0
// therefore spans both sides of zero.
std::pair<std::int64_t, std::int64_t> OsmPointBuckets::blockOf(OsmPoint at) const {
    const double bx = at.x / block_, bz = at.z / block_;
    if (rounding_ == Rounding::Floor) return {static_cast<std::int64_t>(std::floor(bx)), static_cast<std::int64_t>(std::floor(bz))};
    return {static_cast<std::int64_t>(bx), static_cast<std::int64_t>(bz)};
}

// Exact only while distance is at most reach_ * block_; points farther out may lie in blocks that
// are not visited.
bool OsmPointBuckets::anyWithin(OsmPoint at, double distance) const {
    const auto [bx, bz] = blockOf(at);
    for (std::int64_t z = bz - reach_; z <= bz + reach_; ++z)
        for (std::int64_t x = bx - reach_; x <= bx + reach_; ++x) {
            const auto found = blocks_.find({x, z});
            if (found == blocks_.end()) continue;
            for (const OsmPoint& p : found->second)
                if (std::hypot(p.x - at.x, p.z - at.z) < distance) return true;
        }
    return false;
}

void OsmPointBuckets::add(OsmPoint at) {
    // Block numbers must fit: positions of a map are far smaller.
    if (!(std::fabs(at.x) < 1e9 && std::fabs(at.z) < 1e9)) return;
    blocks_[blockOf(at)].push_back(at);
}

} // namespace vesk::engine
