#include "engine/sim/pick_buckets.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

int PickBuckets::blockOf(const Level& level, float v, float origin, int blocks) const {
    const float b = std::floor((v - origin) / level.block);
    if (!(b >= 0)) return 0;  // NaN too
    return b >= static_cast<float>(blocks - 1) ? blocks - 1 : static_cast<int>(b);
}

void PickBuckets::build(float originX, float originZ, float block, int blocksX, int blocksZ,
                        const std::vector<PickPoint>& points) {
    originX_ = originX;
    originZ_ = originZ;
    count_ = points.size();
    always_.clear();
    const bool usable = std::isfinite(originX) && std::isfinite(originZ) && std::isfinite(block) && block > 0;
    std::vector<std::uint8_t> levelOf(points.size(), kLevels);
    for (int k = 0; k < kLevels; ++k) {
        Level& level = levels_[k];
        level.block = block * static_cast<float>(1 << k);
        level.blocksX = std::max((std::max(blocksX, 1) + (1 << k) - 1) >> k, 1);
        level.blocksZ = std::max((std::max(blocksZ, 1) + (1 << k) - 1) >> k, 1);
        level.maxReach = 0;
        level.starts.assign(static_cast<std::size_t>(level.blocksX) * level.blocksZ + 1, 0);
        level.ids.clear();
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PickPoint& p = points[i];
        int k = 0;
        if (usable && std::isfinite(p.x) && std::isfinite(p.z) && std::isfinite(p.reach) && p.reach >= 0)
            while (k < kLevels && p.reach > levels_[k].block) ++k;
        else
            k = kLevels;
        levelOf[i] = static_cast<std::uint8_t>(k);
        if (k == kLevels) {
            always_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        Level& level = levels_[k];
        level.maxReach = std::max(level.maxReach, p.reach);
        ++level.starts[static_cast<std::size_t>(blockOf(level, p.z, originZ, level.blocksZ)) * level.blocksX +
                       static_cast<std::size_t>(blockOf(level, p.x, originX, level.blocksX)) + 1];
    }
    for (Level& level : levels_) {
        for (std::size_t b = 1; b < level.starts.size(); ++b) level.starts[b] += level.starts[b - 1];
        level.ids.resize(level.starts.back());
    }
    // Filled in id order, so each block's ids come out ascending.
    std::vector<std::uint32_t> fill[kLevels];
    for (int k = 0; k < kLevels; ++k) fill[k].assign(levels_[k].starts.begin(), levels_[k].starts.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int k = levelOf[i];
        if (k == kLevels) continue;
        Level& level = levels_[k];
        const std::size_t b = static_cast<std::size_t>(blockOf(level, points[i].z, originZ, level.blocksZ)) * level.blocksX +
                              static_cast<std::size_t>(blockOf(level, points[i].x, originX, level.blocksX));
        level.ids[fill[k][b]++] = static_cast<std::uint32_t>(i);
    }
}

void PickBuckets::query(float loX, float loZ, float hiX, float hiZ, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (!(std::isfinite(loX) && std::isfinite(loZ) && std::isfinite(hiX) && std::isfinite(hiZ))) {
        for (std::uint32_t i = 0; i < count_; ++i) out.push_back(i);
        return;
    }
    out.insert(out.end(), always_.begin(), always_.end());
    for (const Level& level : levels_) {
        if (level.ids.empty()) continue;
        // Grown by the level's longest reach, and by a block more on each side, which is far
        // more than any rounding of the caller's exact test.
        const int bx0 = std::max(blockOf(level, loX - level.maxReach, originX_, level.blocksX) - 1, 0);
        const int bx1 = std::min(blockOf(level, hiX + level.maxReach, originX_, level.blocksX) + 1, level.blocksX - 1);
        const int bz0 = std::max(blockOf(level, loZ - level.maxReach, originZ_, level.blocksZ) - 1, 0);
        const int bz1 = std::min(blockOf(level, hiZ + level.maxReach, originZ_, level.blocksZ) + 1, level.blocksZ - 1);
        for (int bz = bz0; bz <= bz1; ++bz) {
            const std::size_t row = static_cast<std::size_t>(bz) * level.blocksX;
            out.insert(out.end(), level.ids.begin() + level.starts[row + bx0], level.ids.begin() + level.starts[row + bx1 + 1]);
        }
    }
    std::sort(out.begin(), out.end());
}

} // namespace vesk::engine
