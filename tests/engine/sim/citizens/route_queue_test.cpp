// The transit route search's queue against std::push_heap and std::pop_heap with the comparator
// the search used before: the same items leave in the same order, ties in cost and mask
// included, since that order picks routes and draws.
#include "engine/sim/citizens/route_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vesk::test {
namespace {

using engine::sim::RouteQueueItem;

// Feeds the same drawn items to a std heap and to the route queue and pops both in lockstep, with
// the heap as the reference. Each item carries a running number in entry, which tells apart two
// items tied in cost and mask. A separate test holds routeCostOrder to the plain float comparison
// over all pairs of a list of edge values.
struct PlainItem {
    float cost;
    std::uint32_t mask;
    std::int32_t entry;
};

// The order the search's queue had as a std heap.
struct PlainAfter {
    // A std heap keeps its greatest item in front, so "greater" here means leaving later: cost 1
    // goes before cost 2, and at equal cost mask 1 before mask 2. entry is not compared, so the
    // order of full ties comes from the heap's own moves.
    bool operator()(const PlainItem& a, const PlainItem& b) const {
        if (a.cost != b.cost) return a.cost > b.cost;
        return a.mask > b.mask;
    }
};

// Compares costs more strictly than ==, which takes -0.0f and 0.0f for the same value.
std::uint32_t bitsOf(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(RouteQueue, CostOrderFollowsTheFloatCompare) {
    const float costs[] = {-kInf, -3.4e38f, -2.0f, -1.0f, -1e-40f, -0.0f, 0.0f, 1e-40f, 1e-38f, 0.5f, 1.0f, 1.0000001f, 3e38f, kInf};
    for (const float a : costs) {
        for (const float b : costs) {
            SCOPED_TRACE(testing::Message() << a << " against " << b);
            EXPECT_EQ(engine::sim::routeCostOrder(a) < engine::sim::routeCostOrder(b), a < b);
            // -0.0f == 0.0f holds, so both zeros must get the same order value although their bits
            // differ.
            EXPECT_EQ(engine::sim::routeCostOrder(a) == engine::sim::routeCostOrder(b), a == b);
        }
    }
}

TEST(RouteQueue, ItemsLeaveAsFromTheStandardHeap) {
    struct Case {
        const char* name;
        std::vector<float> costs;  // drawn from, with repeats
        std::uint32_t masks;       // masks drawn from 1 .. masks
        int pushesPerPop;          // at most, drawn
        int steps;
    };
    const Case cases[] = {
        {"ties in cost and mask", {1.0f, 2.0f, 3.0f}, 2, 3, 4000},
        {"one cost, many masks", {7.0f}, 9, 2, 3000},
        {"signed zeros, negatives and infinities", {-0.0f, 0.0f, -1.5f, -kInf, kInf, 2.5f, -2.5f}, 3, 3, 4000},
        {"costs spread over magnitudes", {}, 4, 4, 6000},
        {"pushes only, then drained", {1.0f, 1.0f, 2.0f, 5.0f}, 2, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(static_cast<std::uint32_t>(c.steps) * 7919u + c.masks);
        std::uniform_int_distribution<std::uint32_t> maskOf(1, c.masks);
        std::uniform_real_distribution<float> spread(-30.0f, 30.0f);
        auto costOf = [&] {
            // The exponent runs from -30 to 29, so tiny and huge costs of both signs meet in one
            // queue.
            if (c.costs.empty()) return std::ldexp(spread(rng), static_cast<int>(rng() % 60) - 30);
            return c.costs[rng() % c.costs.size()];
        };
        std::vector<PlainItem> plain;
        std::vector<RouteQueueItem> ours;
        std::int32_t next = 0;
        int popped = 0;
        auto popBoth = [&] {
            std::pop_heap(plain.begin(), plain.end(), PlainAfter{});
            const PlainItem want = plain.back();
            plain.pop_back();
            const RouteQueueItem got = engine::sim::routeQueuePop(ours);
            // A failed ASSERT returns from this lambda alone, which is why the callers test
            // HasFatalFailure after each call.
            ASSERT_EQ(got.entry, want.entry) << "pop " << popped;
            EXPECT_EQ(bitsOf(got.cost), bitsOf(want.cost)) << "pop " << popped;
            EXPECT_EQ(got.mask(), want.mask) << "pop " << popped;
            popped += 1;
        };
        for (int step = 0; step < c.steps; ++step) {
            // With pushesPerPop 3 a step pushes 0 to 3 items and then pops one; with 0 it pushes
            // exactly one and leaves all 600 to the drain below.
            const int pushes = c.pushesPerPop == 0 ? 1 : static_cast<int>(rng() % static_cast<std::uint32_t>(c.pushesPerPop + 1));
            for (int p = 0; p < pushes; ++p) {
                const PlainItem item{costOf(), maskOf(rng), next++};
                plain.push_back(item);
                std::push_heap(plain.begin(), plain.end(), PlainAfter{});
                engine::sim::routeQueuePush(ours, {item.cost, item.mask, item.entry});
            }
            if (c.pushesPerPop > 0 && !plain.empty()) {
                popBoth();
                if (HasFatalFailure()) return;
            }
            ASSERT_EQ(ours.size(), plain.size());
        }
        while (!plain.empty()) {
            popBoth();
            if (HasFatalFailure()) return;
        }
        EXPECT_TRUE(ours.empty());
        // Shows that the comparison really ran: 4000 steps must give more than 2000 pops.
        EXPECT_GT(popped, c.steps / 2);
    }
}

} // namespace
} // namespace vesk::test
