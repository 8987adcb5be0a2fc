// The path search against a plain Dijkstra over the same entry costs. Where the cost of entering a
// node does not depend on the node it is entered from (no junction lanes), settling a node on its
// first reach finds a cheapest route, so on such graphs the two must agree on every route's cost.
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <queue>
#include <random>

namespace vesk {
namespace {

using test::emptyGraph;
using test::LaneGraph;
using test::straightLane;
using SearchNode = LaneGraph::SearchNode;

// The least summed entry cost from `from` to `to` over the graph's search cache, -1 when no route
// exists. Closed nodes are never entered, nor nodes without out-links other than the target.
double cheapestRoute(const LaneGraph& g, int from, int to) {
    if (from == to) return 0.0;
    const std::vector<SearchNode>& sn = g.searchNodes;
    std::vector<double> best(sn.size(), -1.0);
    std::vector<bool> done(sn.size(), false);
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    best[static_cast<std::size_t>(from)] = 0.0;
    open.push({0.0, from});
    const SearchNode& target = sn[static_cast<std::size_t>(to)];
    while (!open.empty()) {
        const auto [cost, u] = open.top();
        open.pop();
        if (done[static_cast<std::size_t>(u)]) continue;
        done[static_cast<std::size_t>(u)] = true;
        if (u == to) return cost;
        const SearchNode& un = sn[static_cast<std::size_t>(u)];
        for (std::uint32_t l = 0; l < un.linkCount; ++l) {
            const int v = g.searchLinks[un.firstLink + l];
            const SearchNode& vn = sn[static_cast<std::size_t>(v)];
            if ((vn.flags & engine::kLaneClosed) || (vn.linkCount == 0 && v != to)) continue;
            const double c = cost + engine::laneEntryCost(un, vn, target.x, target.z);
            double& b = best[static_cast<std::size_t>(v)];
            if (b < 0 || c < b) {
                b = c;
                open.push({c, v});
            }
        }
    }
    return -1.0;
}

// Random nodes within 900 units of (centre, centre), each leading into up to three others; some
// closed, some ramps, some with a refused mark, some dead ends.
LaneGraph randomGraph(std::uint32_t seed, int count, float centre = 0.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(centre - 900.0f, centre + 900.0f), length(1.0f, 40.0f), speed(2.0f, 12.0f);
    LaneGraph g = emptyGraph(640, 640);
    for (int i = 0; i < count; ++i) {
        std::uint32_t flags = engine::kLaneRoad;
        const std::uint32_t kind = rng() % 20;
        if (kind == 0) flags |= engine::kLaneClosed;
        if (kind == 1 || kind == 2) flags = engine::kLaneRamp;
        if (kind == 3) flags |= engine::kLaneRefused;
        const float x = coord(rng), z = coord(rng);
        g.nodes.push_back(straightLane({x, 0, z}, {x + length(rng), 0, z}, flags, speed(rng)));
    }
    for (auto& node : g.nodes) {
        const std::uint32_t links = rng() % 8 == 0 ? 0 : 1 + rng() % 3;
        for (std::uint32_t l = 0; l < links; ++l) {
            const int v = static_cast<int>(rng() % static_cast<std::uint32_t>(count));
            if (std::find(node.next.begin(), node.next.end(), v) == node.next.end()) node.next.push_back(v);
        }
    }
    engine::bumpLaneVersion(g);
    return g;
}

// Runs the search between seeded pairs and checks each result against the cheapest route.
void expectCheapestRoutes(const LaneGraph& g, std::uint32_t seed, int pairs, const char* name) {
    g.refreshSearchNodes();
    for (const SearchNode& n : g.searchNodes) ASSERT_FALSE(n.flags & engine::kLaneJunction) << name;
    std::mt19937 rng(seed);
    const auto count = static_cast<std::uint32_t>(g.nodes.size());
    int routes = 0;
    for (int i = 0; i < pairs; ++i) {
        const int from = static_cast<int>(rng() % count), to = static_cast<int>(rng() % count);
        const double want = cheapestRoute(g, from, to);
        std::vector<int> path;
        float time = -1;
        const bool found = g.search(from, to, false, path, time);
        ASSERT_EQ(found, want >= 0) << name << ": " << from << " to " << to;
        if (!found) continue;
        routes += !path.empty();
        // A route of linked nodes ending at the target, its time their summed travel time.
        double cost = 0, sumTime = 0;
        const SearchNode& target = g.searchNodes[static_cast<std::size_t>(to)];
        int at = from;
        for (int v : path) {
            const auto& next = g.nodes[static_cast<std::size_t>(at)].next;
            ASSERT_NE(std::find(next.begin(), next.end(), v), next.end()) << name << ": " << at << " does not lead to " << v;
            const SearchNode& vn = g.searchNodes[static_cast<std::size_t>(v)];
            cost += engine::laneEntryCost(g.searchNodes[static_cast<std::size_t>(at)], vn, target.x, target.z);
            sumTime += vn.time;
            at = v;
        }
        ASSERT_EQ(at, to) << name;
        EXPECT_NEAR(time, sumTime, 1e-4 * sumTime + 1e-6) << name;
        EXPECT_NEAR(cost, want, 1e-5 * want + 1e-6) << name << ": " << from << " to " << to;
    }
    EXPECT_GT(routes, pairs / 5) << name << ": too few routes to tell anything";
}

// Near the centre and far out on large maps, where the centre discount alone would outweigh a
// lane's base cost and turn entry costs negative.
TEST(LaneSearchReference, RandomGraphsFindTheCheapestRoutes) {
    const float centres[] = {0.0f, 2500.0f, -6000.0f, 12000.0f};
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const float centre = centres[seed - 1];
        const LaneGraph g = randomGraph(seed, 600, centre);
        expectCheapestRoutes(g, seed * 7, 500, ("random graph " + std::to_string(seed) + " around " + std::to_string(centre)).c_str());
    }
}

TEST(LaneSearchReference, AWaterLatticeFindsTheCheapestRoutes) {
    engine::GridData map = test::laneMap(64, 64, 3.0f, engine::kCellWater);
    for (int z = 4; z < 56; ++z) map.cellFlags[static_cast<std::size_t>(z * 64 + 30)] = 0;  // a long jetty
    LaneGraph g = test::latticeGraph(map);
    // Its turns are junction lanes, whose entry cost depends on the lane before: taken off here.
    int junctions = 0;
    for (auto& node : g.nodes) {
        junctions += (node.flags & engine::kLaneJunction) != 0;
        node.flags &= ~engine::kLaneJunction;
    }
    ASSERT_GT(junctions, 0);
    engine::bumpLaneVersion(g);
    expectCheapestRoutes(g, 11, 400, "water lattice");
}

// The entry cost term by term, at points where each term shows: travel time 2 (length 8 at speed
// 4), target start point at (100, 0) unless a case says otherwise.
TEST(LaneSearchReference, EntryCostTerms) {
    const auto node = [](float x, float z, std::uint32_t flags) {
        SearchNode n;
        n.x = x;
        n.z = z;
        n.time = 2.0f;
        n.flags = flags;
        return n;
    };
    const SearchNode plain = node(0, 0, engine::kLaneRoad), junction = node(0, 0, engine::kLaneRoad | engine::kLaneJunction);
    struct Case {
        const char* name;
        SearchNode from, to;
        float cost;
        float tx = 100, tz = 0;  // the target's start point
    } cases[] = {
        {"at the target, in the centre", plain, node(100, 0, 0x100), 2 * (2 + 0 - 0.1f)},
        {"farther from the target: dearer", plain, node(0, 0, 0x100), 2 * (2 + 0.2f - 0)},
        {"the larger of the two offsets counts", plain, node(100, -300, 0x100), 2 * (2 + 0.6f - 0.3f)},
        {"far from the centre: cheaper", plain, node(700, 0, 0x100), 2 * (2 + 1.2f - 0.7f)},
        {"the discount stops growing at 1000 units", plain, node(100, 1000, 0x100), 2 * (2 + 2.0f - 1.0f)},
        {"and stays there far out", plain, node(100, -5000, 0x100), 2 * (2 + 10.0f - 1.0f)},
        {"far out at the target: still positive", plain, node(4000, 4000, 0x100), 2 * (2 + 0 - 1.0f), 4000, 4000},
        {"ramps at 0.4", plain, node(100, 0, engine::kLaneRamp), 0.4f * 2 * (2 - 0.1f)},
        {"junction from a plain lane", plain, node(100, 0, 0x110), 2 * (2 - 0.1f) + 4},
        {"junction from a junction", junction, node(100, 0, 0x110), 2 * (2 - 0.1f)},
        {"refused mark", junction, node(100, 0, 0x120), 2 * (2 - 0.1f) + 6},
        {"refused ramp", plain, node(100, 0, engine::kLaneRamp | engine::kLaneRefused), 0.4f * 2 * (2 - 0.1f) + 6},
    };
    for (const Case& c : cases) EXPECT_NEAR(engine::laneEntryCost(c.from, c.to, c.tx, c.tz), c.cost, 1e-5f) << c.name;
}

} // namespace
} // namespace vesk
