#pragma once
// A coarse index for picking: points on the ground plane (x, z), each with a reach, bucketed by
// the square block that holds the point, in levels by reach (the block side doubles from one
// level to the next, and a point goes to the first level whose side is at least its reach), so
// that a few long reaches do not widen every query. A query hands back, ascending, the ids of the
// points whose square of half side `reach` about them may meet a box: a superset of them, which
// the caller then tests exactly. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

struct PickPoint {
    float x = 0, z = 0, reach = 0;
};

class PickBuckets {
public:
    // Indexes `points` (their ids are their places in it): blocks of `block` world units from
    // (originX, originZ), blocksX x blocksZ of them at the first level; a point outside goes to the
    // nearest edge block, and one whose place or reach is not finite, or whose reach is above the
    // last level's side, comes with every query.
    void build(float originX, float originZ, float block, int blocksX, int blocksZ, const std::vector<PickPoint>& points);
    // Appends to `out` (cleared first), ascending, every id whose point lies within its reach of
    // the box lo .. hi (inclusive, world x and z), and perhaps some more; every id for a box that
    // is not finite.
    void query(float loX, float loZ, float hiX, float hiZ, std::vector<std::uint32_t>& out) const;
    std::size_t size() const { return count_; }

private:
    static constexpr int kLevels = 6;
    struct Level {
        float block = 1, inverse = 1;
        int blocksX = 1, blocksZ = 1;
        float maxReach = 0;                // of its points
        std::vector<std::uint32_t> starts;  // per block (bz * blocksX + bx) its first entry in ids; one more at the end
        std::vector<std::uint32_t> ids;     // ascending within a block
    };
    int blockOf(const Level& level, float v, float origin, int blocks) const;
    float originX_ = 0, originZ_ = 0;
    std::size_t count_ = 0;
    Level levels_[kLevels];
    std::vector<std::uint32_t> always_;  // ascending
    struct Placed {
        int level;
        std::uint32_t block;
    };
    std::vector<Placed> placed_;  // kept only so that a build allocates little
    mutable std::vector<std::uint64_t> marks_;  // likewise for a query
};

} // namespace vesk::engine
