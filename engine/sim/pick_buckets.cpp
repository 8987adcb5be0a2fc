#include "engine/sim/pick_buckets.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vesk::engine {

int PickBuckets::blockOf(const Level& level, float v, float origin, int blocks) const {
    // Rounding keeps the order: a larger v never lands in a lower block.
    const float b = (v - origin) * level.inverse;
    if (!(b >= 0)) return 0;  // NaN too
    return b >= static_cast<float>(blocks - 1) ? blocks - 1 : static_cast<int>(b);  // truncation is floor here
}

void PickBuckets::build(float originX, float originZ, float block, int blocksX, int blocksZ,
                        const std::vector<PickPoint>& points) {
    originX_ = originX;
    originZ_ = originZ;
    count_ = points.size();
    always_.clear();
    const bool usable = std::isfinite(originX) && std::isfinite(originZ) && std::isfinite(block) && block > 0 &&
                        std::isfinite(1.0f / block);
    for (int k = 0; k < kLevels; ++k) {
        Level& level = levels_[k];
        level.block = block * static_cast<float>(1 << k);
        level.inverse = usable ? 1.0f / level.block : 0.0f;
        level.blocksX = std::max((std::max(blocksX, 1) + (1 << k) - 1) >> k, 1);
        level.blocksZ = std::max((std::max(blocksZ, 1) + (1 << k) - 1) >> k, 1);
        level.maxReach = 0;
        level.starts.assign(static_cast<std::size_t>(level.blocksX) * level.blocksZ + 1, 0);
        level.ids.clear();
    }
    // Each point's level (kLevels: comes always) and block, counted per block, then placed in
    // id order so that each block's ids come out ascending.
    placed_.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PickPoint& p = points[i];
        int k = kLevels;
        if (usable && std::isfinite(p.x) && std::isfinite(p.z) && std::isfinite(p.reach) && p.reach >= 0)
            for (k = 0; k < kLevels && p.reach > levels_[k].block; ++k) {
            }
        if (k == kLevels) {
            always_.push_back(static_cast<std::uint32_t>(i));
            placed_[i] = {k, 0};
            continue;
        }
        Level& level = levels_[k];
        level.maxReach = std::max(level.maxReach, p.reach);
        const std::uint32_t b = static_cast<std::uint32_t>(blockOf(level, p.z, originZ, level.blocksZ) * level.blocksX +
                                                           blockOf(level, p.x, originX, level.blocksX));
        placed_[i] = {k, b};
        ++level.starts[b + 1];
    }
    for (Level& level : levels_) {
        for (std::size_t b = 1; b < level.starts.size(); ++b) level.starts[b] += level.starts[b - 1];
        level.ids.resize(level.starts.back());
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Placed at = placed_[i];
        if (at.level == kLevels) continue;
        Level& level = levels_[at.level];
        level.ids[level.starts[at.block]++] = static_cast<std::uint32_t>(i);
    }
    // The fill moved each start to the next block's; back by one block.
    for (Level& level : levels_) {
        for (std::size_t b = level.starts.size() - 1; b > 0; --b) level.starts[b] = level.starts[b - 1];
        level.starts[0] = 0;
    }
}

void PickBuckets::query(float loX, float loZ, float hiX, float hiZ, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (!(std::isfinite(loX) && std::isfinite(loZ) && std::isfinite(hiX) && std::isfinite(hiZ))) {
        for (std::uint32_t i = 0; i < count_; ++i) out.push_back(i);
        return;
    }
    out.insert(out.end(), always_.begin(), always_.end());
    // A caller's exact test rounds by a few units in the last place of what it compares; the box
    // is grown by far more than that, and by the level's longest reach.
    const float magnitude = std::max({std::fabs(loX), std::fabs(hiX), std::fabs(loZ), std::fabs(hiZ),
                                      std::fabs(originX_), std::fabs(originZ_)});
    for (const Level& level : levels_) {
        if (level.ids.empty()) continue;
        const float grow = level.maxReach + level.block / 64 + 1e-4f * (magnitude + level.maxReach);
        const int bx0 = blockOf(level, loX - grow, originX_, level.blocksX);
        const int bx1 = blockOf(level, hiX + grow, originX_, level.blocksX);
        const int bz0 = blockOf(level, loZ - grow, originZ_, level.blocksZ);
        const int bz1 = blockOf(level, hiZ + grow, originZ_, level.blocksZ);
        for (int bz = bz0; bz <= bz1; ++bz) {
            const std::size_t row = static_cast<std::size_t>(bz) * level.blocksX;
            out.insert(out.end(), level.ids.begin() + level.starts[row + bx0], level.ids.begin() + level.starts[row + bx1 + 1]);
        }
    }
    // Ascending: an insertion sort for a few, a sort for some more, else through a bit per id.
    if (out.size() <= 48) {
        for (std::size_t i = 1; i < out.size(); ++i) {
            const std::uint32_t id = out[i];
            std::size_t j = i;
            for (; j > 0 && out[j - 1] > id; --j) out[j] = out[j - 1];
            out[j] = id;
        }
        return;
    }
    if (out.size() * 16 < count_ / 64 + 16) {
        std::sort(out.begin(), out.end());
        return;
    }
    // The marked words only, written back over the ids (no more of them than there were).
    marks_.assign((count_ + 63) / 64, 0);
    std::size_t first = marks_.size(), last = 0;
    for (const std::uint32_t id : out) {
        marks_[id / 64] |= std::uint64_t{1} << (id % 64);
        first = std::min<std::size_t>(first, id / 64);
        last = std::max<std::size_t>(last, id / 64);
    }
    std::uint32_t* put = out.data();
    for (std::size_t w = first; w <= last && w < marks_.size(); ++w)
        for (std::uint64_t bits = marks_[w]; bits; bits &= bits - 1)
            *put++ = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    out.resize(static_cast<std::size_t>(put - out.data()));
}

} // namespace vesk::engine
