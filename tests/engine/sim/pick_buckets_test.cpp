// The coarse index of picking's movers: on seeded point sets its queries hand back every point
// within its reach of the box, ascending and each once, whatever the reach (up to none of the
// levels' sides), wherever the point (outside the grid, not finite) and whatever the box.
#include "engine/sim/pick_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace vesk::engine;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool within(const PickPoint& p, float loX, float loZ, float hiX, float hiZ) {
    return p.x + p.reach >= loX && p.x - p.reach <= hiX && p.z + p.reach >= loZ && p.z - p.reach <= hiZ;
}

TEST(PickBuckets, QueriesHoldEveryPointWithinReachOnce) {
    struct Case {
        const char* what;
        int blocks;          // per side, of 48 units from -768
        float spread;        // points lie in -spread .. spread
        float maxReach;      // reaches 0 .. maxReach
        int queries;
        bool selective;      // a query hands back fewer than all
    };
    const Case cases[] = {
        {"points without reach", 32, 700, 0, 300, true},
        {"reaches within the first level", 32, 700, 48, 300, true},
        {"reaches over every level and past the last", 32, 700, 2500, 300, false},
        {"points far outside the grid", 32, 5000, 100, 300, true},
        {"a grid of one block", 1, 700, 60, 200, false},
        {"a narrow grid", 3, 700, 200, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> place(-c.spread, c.spread), reach(0, c.maxReach), corner(-900, 900), size(0, 400);
        std::vector<PickPoint> points(3000);
        for (PickPoint& p : points) p = {place(rng), place(rng), reach(rng)};
        PickBuckets index;
        index.build(-768, -768, 48, c.blocks, c.blocks, points);
        EXPECT_EQ(index.size(), points.size());
        std::vector<std::uint32_t> found;
        std::size_t inside = 0;
        for (int q = 0; q < c.queries; ++q) {
            const float loX = corner(rng), loZ = corner(rng), hiX = loX + size(rng), hiZ = loZ + size(rng);
            index.query(loX, loZ, hiX, hiZ, found);
            EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
            EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "an id twice";
            for (std::uint32_t i = 0; i < points.size(); ++i) {
                if (!within(points[i], loX, loZ, hiX, hiZ)) continue;
                ++inside;
                EXPECT_TRUE(std::binary_search(found.begin(), found.end(), i)) << "query " << q << " point " << i;
            }
            if (c.selective) EXPECT_LT(found.size(), points.size() / 2) << "query " << q;
        }
        EXPECT_GT(inside, 100u);
    }
}

// Points and boxes the blocks cannot place: such points come with every query, and a box that
// is not finite hands back every point.
TEST(PickBuckets, WhatCannotBePlacedComesAlways) {
    const std::vector<PickPoint> points = {
        {0, 0, 1}, {kNaN, 0, 0}, {0, kInf, 0}, {10, 10, kNaN}, {10, 10, -1}, {500, 500, 1e9f}, {-500, -500, 2},
    };
    PickBuckets index;
    index.build(-768, -768, 48, 32, 32, points);
    std::vector<std::uint32_t> found;
    index.query(-700, -700, -690, -690, found);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    index.query(-510, -510, -490, -490, found);
    EXPECT_EQ(found, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    for (const float bad : {kNaN, kInf, -kInf}) {
        index.query(bad, 0, 10, 10, found);
        EXPECT_EQ(found.size(), points.size()) << bad;
    }
    // A grid that cannot be laid out: every point comes always.
    index.build(kNaN, 0, 48, 32, 32, points);
    index.query(-700, -700, -690, -690, found);
    EXPECT_EQ(found.size(), points.size());
    index.build(0, 0, 0, 32, 32, points);
    index.query(-700, -700, -690, -690, found);
    EXPECT_EQ(found.size(), points.size());
    // No points at all.
    index.build(-768, -768, 48, 32, 32, {});
    index.query(-700, -700, 700, 700, found);
    EXPECT_TRUE(found.empty());
}

} // namespace
