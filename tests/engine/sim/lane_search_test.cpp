// Path search: results, costs and ties, the search cache, threads, and graphs built from maps
// whose cell size is no usable number.
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

namespace vesk {
namespace {

using test::addLane;
using test::emptyGraph;
using test::latticeGraph;
using test::LaneGraph;
using test::LaneNode;
using test::straightLane;
using test::Vec3;

// Nodes along +x of the given lengths, each starting where the previous ends, linked in order.
LaneGraph chain(const std::vector<float>& lengths, std::uint32_t flags = 0x100) {
    LaneGraph g = emptyGraph(64, 64);
    float x = -20.0f;
    for (float l : lengths) {
        const int n = addLane(g, straightLane({x, 0, 0}, {x + l, 0, 0}, flags, 4.0f));
        if (n > 0) { EXPECT_EQ(g.nodes[static_cast<std::size_t>(n) - 1].next, std::vector<int>{n}); }
        x += l;
    }
    return g;
}

TEST(LaneSearch, ChainsTargetsAndFailures) {
    LaneGraph g = chain({4, 2, 6, 8, 3});
    // A dead end branching off node 1: reachable as a target, in the way of nothing else.
    const int deadEnd = addLane(g, straightLane({-14, 0, 0}, {-12, 0, 2}, 0x100, 4.0f));
    ASSERT_EQ(g.nodes[1].next, (std::vector<int>{2, deadEnd}));
    std::vector<int> path{42};
    float time = -1;
    ASSERT_TRUE(g.search(0, deadEnd, false, path, time));
    EXPECT_EQ(path, (std::vector<int>{1, deadEnd}));
    ASSERT_TRUE(g.search(0, 4, false, path, time));
    EXPECT_EQ(path, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(time, (2 + 6 + 8 + 3) / 4.0f);
    EXPECT_TRUE(g.search(0, 4, true, path, time));  // the flag changes nothing
    EXPECT_EQ(path.size(), 4u);
    // The last node has no out-links: a target may be a dead end.
    EXPECT_TRUE(g.search(1, 4, false, path, time));
    struct Case {
        const char* name;
        int from, to;
        bool found;
    };
    const Case cases[] = {
        {"same node", 2, 2, true},   {"backwards", 3, 1, false}, {"negative from", -1, 2, false},
        {"negative to", 0, -1, false}, {"past the end", 0, 6, false}, {"from a dead end", 4, 0, false},
        {"between dead ends", 4, 5, false},
    };
    for (const Case& c : cases) {
        path.assign(2, 9);
        time = -1;
        EXPECT_EQ(g.search(c.from, c.to, false, path, time), c.found) << c.name;
        EXPECT_TRUE(path.empty()) << c.name;
        EXPECT_EQ(time, 0.0f) << c.name;
    }
    // Closed nodes: never entered, not even as the target; a closed start is left as usual.
    g.nodes[4].flags |= engine::kLaneClosed;
    engine::bumpLaneVersion(g);
    EXPECT_FALSE(g.search(0, 4, false, path, time));
    EXPECT_TRUE(g.search(4, 4, false, path, time));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(time, 0.0f);
    g.nodes[0].flags |= engine::kLaneClosed;
    engine::bumpLaneVersion(g);
    EXPECT_TRUE(g.search(0, 3, false, path, time));
    g.nodes[2].flags |= engine::kLaneClosed;
    engine::bumpLaneVersion(g);
    EXPECT_FALSE(g.search(0, 3, false, path, time));

    LaneGraph unbuilt;
    EXPECT_TRUE(unbuilt.search(0, 0, false, path, time));
    EXPECT_FALSE(unbuilt.search(0, 1, false, path, time));
}

// S leads into two parallel nodes of the same shape (the lower index listed last) that both lead
// into T: the cheaper one carries the route, and on equal cost the smaller index.
TEST(LaneSearch, BranchCostsAndTies) {
    struct Case {
        const char* name;
        std::uint32_t start, low, high;
        bool viaLow;
    };
    const Case cases[] = {
        {"equal cost: smaller index", 0x100, 0x100, 0x100, true},
        {"junction entered from a non-junction costs 4", 0x100, 0x110, 0x100, false},
        {"junction entered from a junction costs nothing", 0x110, 0x110, 0x100, true},
        {"refused mark costs 6", 0x100, 0x120, 0x100, false},
        {"refused mark even from a junction", 0x110, 0x130, 0x110, false},
        {"ramps cost 0.4", 0x100, 0x100, 0x700, false},
        {"closed branch", 0x100, 0x4000100, 0x100, false},
    };
    for (const Case& c : cases) {
        LaneGraph g = emptyGraph(64, 64, 1.0f);
        const int s = addLane(g, straightLane({-8, 0, 0}, {-4, 0, 0}, c.start));
        const int low = addLane(g, straightLane({-4, 0, 0}, {0, 0, 0}, c.low));
        const int high = addLane(g, straightLane({-4, 0, 0}, {0, 0, 0}, c.high));
        const int t = addLane(g, straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
        g.nodes[static_cast<std::size_t>(s)].next = {high, low};
        g.nodes[static_cast<std::size_t>(low)].next = {t};
        g.nodes[static_cast<std::size_t>(high)].next = {t};
        std::vector<int> path;
        float time = 0;
        ASSERT_TRUE(g.search(s, t, false, path, time)) << c.name;
        EXPECT_EQ(path, (std::vector<int>{c.viaLow ? low : high, t})) << c.name;
    }
}

// Settling on first reach: the target is a junction lane, dearer to enter from the plain lane
// that is expanded first; the quicker way in through the junction lane P2 is expanded later
// and finds the target already reached, so the route found is not the quickest.
TEST(LaneSearch, SettlesOnFirstReach) {
    LaneGraph g = emptyGraph(64, 64, 1.0f);
    const int s = addLane(g, straightLane({-8, 0, 0}, {-4, 0, 0}, 0x100));
    const int p1 = addLane(g, straightLane({-4, 0, 0}, {2, 0, 0}, 0x100));   // time 1
    const int p2 = addLane(g, straightLane({-4, 0, 0}, {-1, 0, 0}, 0x110));  // time 0.5, +4 to enter
    const int t = addLane(g, straightLane({2, 0, 0}, {8, 0, 0}, 0x110));
    g.nodes[static_cast<std::size_t>(s)].next = {p1, p2};
    g.nodes[static_cast<std::size_t>(p1)].next = {t};
    g.nodes[static_cast<std::size_t>(p2)].next = {t};
    std::vector<int> path;
    float time = 0;
    ASSERT_TRUE(g.search(s, t, false, path, time));
    EXPECT_EQ(path, (std::vector<int>{p1, t}));
    EXPECT_FLOAT_EQ(time, 2.0f);  // through p2 it would be 1.5
}

// Nodes appended without a new version extend the cache; the earlier entries stay as they were
// cached until the version moves.
TEST(LaneSearch, AppendedNodesExtendTheCache) {
    LaneGraph g = chain({4, 4, 4});
    std::vector<int> path;
    float time = 0;
    ASSERT_TRUE(g.search(0, 2, false, path, time));
    ASSERT_EQ(g.searchNodes.size(), 3u);
    const std::uint64_t version = g.version;
    g.nodes[1].flags |= engine::kLaneClosed;  // not seen: the cached copy of node 1 stays
    LaneNode runtime = straightLane({-30, 0, 0}, {-20, 0, 0}, 0x2000100);
    runtime.next = {1};
    g.nodes.push_back(runtime);
    ASSERT_TRUE(g.search(3, 2, false, path, time));
    EXPECT_EQ(path, (std::vector<int>{1, 2}));
    EXPECT_EQ(g.searchNodes.size(), 4u);
    EXPECT_EQ(g.searchNodes[3].flags, 0x2000100u);
    EXPECT_EQ(g.searchNodes[1].flags, 0x100u);
    EXPECT_EQ(g.version, version);
    engine::bumpLaneVersion(g);
    EXPECT_FALSE(g.search(3, 2, false, path, time));
    EXPECT_EQ(g.searchNodes[1].flags, 0x100u | engine::kLaneClosed);
    // A cache longer than the node array (nodes dropped by a caller) is rebuilt whole.
    g.nodes.pop_back();
    g.refreshSearchNodes();
    EXPECT_EQ(g.searchNodes.size(), 3u);
    EXPECT_EQ(g.searchLinks, (std::vector<int>{1, 2}));
}

struct Route {
    bool found;
    std::vector<int> path;
    float time;
    bool operator==(const Route& o) const { return found == o.found && path == o.path && time == o.time; }
};

std::vector<Route> routes(const LaneGraph& g, const std::vector<std::pair<int, int>>& pairs) {
    std::vector<Route> out;
    for (auto [from, to] : pairs) {
        Route r{};
        r.found = g.search(from, to, false, r.path, r.time);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::pair<int, int>> randomPairs(const LaneGraph& g, std::uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> pairs;
    const auto n = static_cast<std::uint32_t>(g.nodes.size());
    for (int i = 0; i < count; ++i) pairs.emplace_back(static_cast<int>(rng() % n), static_cast<int>(rng() % n));
    return pairs;
}

TEST(LaneSearch, TwoThreadsOverTwoGraphsMatchOneAfterTheOther) {
    engine::GridData mapA = test::laneMap(64, 64, 3.0f, engine::kCellWater);
    engine::GridData mapB = test::laneMap(96, 48, 2.0f, engine::kCellWater);
    for (int z = 8; z < 40; ++z) mapB.cellFlags[static_cast<std::size_t>(z * 96 + 40)] = 0;  // a jetty
    const LaneGraph a = latticeGraph(mapA), b = latticeGraph(mapB);
    ASSERT_GT(a.nodes.size(), 500u);
    ASSERT_GT(b.nodes.size(), 500u);
    EXPECT_EQ(test::laneInvariantError(a), "");
    const auto pairsA = randomPairs(a, 1, 400), pairsB = randomPairs(b, 2, 400);
    const std::vector<Route> wantA = routes(a, pairsA), wantB = routes(b, pairsB);
    int foundA = 0;
    for (const Route& r : wantA) foundA += r.found && !r.path.empty();
    EXPECT_GT(foundA, 200);  // the lattice is well connected
    std::vector<Route> gotA, gotB;
    std::thread ta([&] { gotA = routes(a, pairsA); });
    std::thread tb([&] { gotB = routes(b, pairsB); });
    ta.join();
    tb.join();
    EXPECT_TRUE(gotA == wantA);
    EXPECT_TRUE(gotB == wantB);
    // Alternating the two graphs on one thread shares its scratch; results stay the same.
    for (int i = 0; i < 50; ++i) {
        const auto ra = routes(a, {pairsA[static_cast<std::size_t>(i)]});
        const auto rb = routes(b, {pairsB[static_cast<std::size_t>(i)]});
        EXPECT_TRUE(ra[0] == wantA[static_cast<std::size_t>(i)]) << i;
        EXPECT_TRUE(rb[0] == wantB[static_cast<std::size_t>(i)]) << i;
    }
}

// A map whose cell size is 0, negative, infinite or NaN builds, links, looks up and searches as
// one of cell size 3.
TEST(LaneSearch, UnusableCellSizeActsAsThree) {
    const engine::GridData good = test::laneMap(32, 32, 3.0f, engine::kCellWater);
    const LaneGraph want = latticeGraph(good);
    const auto pairs = randomPairs(want, 3, 200);
    const auto wantRoutes = routes(want, pairs);
    for (float cs : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const LaneGraph g = latticeGraph(test::laneMap(32, 32, cs, engine::kCellWater));
        EXPECT_EQ(g.cellSize, 3.0f) << cs;
        ASSERT_EQ(g.nodes.size(), want.nodes.size()) << cs;
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            EXPECT_EQ(g.nodes[i].next, want.nodes[i].next) << cs << " node " << i;
            EXPECT_EQ(g.nodes[i].cellX, want.nodes[i].cellX) << cs << " node " << i;
        }
        EXPECT_TRUE(routes(g, pairs) == wantRoutes) << cs;
        EXPECT_EQ(g.nearest({1, 0, 1}, engine::kLaneWater), want.nearest({1, 0, 1}, engine::kLaneWater)) << cs;
    }
    // A cell size forced to 0 on a built graph, and nodes that are no numbers, stay defined.
    LaneGraph forced = latticeGraph(good);
    forced.cellSize = 0.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int n = addLane(forced, straightLane({nan, 0, nan}, {1, 0, 1}, engine::kLaneWater));
    addLane(forced, straightLane({1, 0, 1}, {5, 0, 1}, engine::kLaneWater));
    EXPECT_EQ(forced.nearest({0, 0, 0}, 0), forced.nearest({0, 0, 0}, 0));
    std::vector<int> list{n};
    engine::removeNodeList(forced, list);
    EXPECT_EQ(test::laneInvariantError(forced), "");
}

} // namespace
} // namespace vesk
