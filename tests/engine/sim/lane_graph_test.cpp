// The lane graph's read side: curve points, box query, nearest node, lane ids, versions and
// removal, and its structural invariants under a random sequence of edits.
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace vesk {
namespace {

using test::addLane;
using test::emptyGraph;
using test::LaneGraph;
using test::LaneNode;
using test::straightLane;
using test::Vec3;

// Small graphs are built from hand-placed lanes and compared with expected node indices, flags and
// counts, so most tests depend on the order in which lanes are added. Lanes go in through addLane,
// or through a push to nodes followed by linkLaneNode, which files the node in a coarse cell and
// joins its ends. Lookups then walk those cell lists, while removal has to undo both the filing
// and the links. The last test mixes all of these on one graph and checks the whole structure
// after each step. Graphs are local to their test or case; only the version counter is shared
// between them.
TEST(LaneBezier, EndsMidpointAndHandles) {
    LaneNode n = straightLane({0, 0, 0}, {6, 0, 0}, 0x100);
    const Vec3 mid = engine::laneBezier(n, 0.5f);
    EXPECT_FLOAT_EQ(mid.x, 3.0f);
    // A quarter turn: handles of length/3 along the tangents.
    n.p1 = {6, 0, 6};
    // The handles take their size from this field, not from the distance between the ends, so 6
    // gives handles of 2. At t = 0.5, x is (0 + 3*2 + 3*6 + 6) / 8 = 3.75. At t = 2 the weights
    // are -1, 6, -12 and 8, so x is 12 - 72 + 48 = -12: the parameter is not clamped to 0..1.
    n.length = 6.0f;
    n.t0 = {1, 0, 0};
    n.t1 = {0, 0, 1};
    struct Case {
        float t;
        Vec3 want;
    };
    // c1 = (2, 0, 0), c2 = (6, 0, 4).
    const Case cases[] = {{0.0f, {0, 0, 0}}, {1.0f, {6, 0, 6}}, {0.5f, {3.75f, 0, 2.25f}}, {2.0f, {-12, 0, 0}}};
    for (const Case& c : cases) {
        const Vec3 p = engine::laneBezier(n, c.t);
        EXPECT_NEAR(p.x, c.want.x, 1e-5f) << c.t;
        EXPECT_NEAR(p.y, c.want.y, 1e-5f) << c.t;
        EXPECT_NEAR(p.z, c.want.z, 1e-5f) << c.t;
    }
}

// A short node in the middle of map cell (cx, cz) of a 32 x 32 graph of cell size 1.
LaneNode laneInCell(int cx, int cz, std::uint32_t flags) {
    // The world origin is the low corner of cell (16, 16), half the map's 32 cells, so cell (20,
    // 20) begins at x = 4, z = 4.
    const float x = static_cast<float>(cx) - 16.0f, z = static_cast<float>(cz) - 16.0f;
    // A node is filed by its midpoint, here x + 0.5 and z + 0.5, which stays clear of the cell
    // edges where rounding could choose a neighbour.
    return straightLane({x + 0.25f, 0, z + 0.5f}, {x + 0.75f, 0, z + 0.5f}, flags);
}

// A coarse cell spans 8 x 8 cells. Nodes n0, n1 and n5 share the first one, n2 lies in the next
// column, n4 in the next row and n3 in coarse cell (2, 2). This layout is what the expected orders
// below rest on.
TEST(LaneQuery, BoxFilterOrderAndMask) {
    LaneGraph g = emptyGraph(32, 32, 1.0f);
    const int n0 = addLane(g, laneInCell(0, 0, 0x100));
    const int n1 = addLane(g, laneInCell(5, 5, 0x100));
    const int n2 = addLane(g, laneInCell(9, 1, 0x100));
    const int n3 = addLane(g, laneInCell(20, 20, 0x100));
    const int n4 = addLane(g, laneInCell(3, 12, 0x100));
    const int n5 = addLane(g, laneInCell(6, 6, 0x140));
    ASSERT_EQ(g.nodes[static_cast<std::size_t>(n5)].cellX, 6);
    struct Case {
        const char* name;
        int x, z, w, h;
        unsigned mask;
        std::vector<int> want;
    };
    // The box runs from x to x + w and z to z + h, widened by three cells: a box at 23 reaches
    // down to 20 and finds n3, one at 24 stops at 21. A mask of 0 accepts each node; otherwise all
    // bits of the mask must be set, so 0x140 rejects the nodes that have only 0x100.
    const Case cases[] = {
        {"own cell filters within the coarse cell", 0, 0, 0, 0, 0, {n0}},
        {"rows, then columns, newest first", 0, 0, 10, 10, 0, {n5, n1, n0, n2, n4}},
        {"negative box clamps to the first coarse cell", -5, -5, 6, 6, 0, {n0}},
        {"wholly negative box", -40, -40, 10, 10, 0, {}},
        {"beyond the far edge", 40, 40, 0, 0, 0, {}},
        {"box reaching past the edge", 18, 18, 100, 100, 0, {n3}},
        {"margin of three cells", 23, 23, 0, 0, 0, {n3}},
        {"just beyond the margin", 24, 24, 0, 0, 0, {}},
        {"mask bit", 0, 0, 31, 31, 0x40, {n5}},
        {"every mask bit", 0, 0, 31, 31, 0x140, {n5}},
        {"missing mask bit", 0, 0, 31, 31, 0x240, {}},
        {"empty range", 10, 10, -30, 0, 0, {}},
    };
    std::vector<int> out;
    for (const Case& c : cases) {
        // Stale entries show that the query replaces the contents of the list, also when it finds
        // nothing.
        out.assign(3, 99);
        g.query(c.x, c.z, c.w, c.h, c.mask, out);
        EXPECT_EQ(out, c.want) << c.name;
    }
    // Bits set after filing, as the map-edge marking does, count for the mask.
    g.nodes[static_cast<std::size_t>(n3)].flags |= engine::kLaneSource;
    g.query(0, 0, 31, 31, engine::kLaneSource, out);
    EXPECT_EQ(out, std::vector<int>{n3});
    // A graph that was never reset has no cells to walk; the query must still empty its output and
    // the nearest search must report -1.
    LaneGraph unbuilt;
    out.assign(3, 99);
    unbuilt.query(0, 0, 100, 100, 0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(unbuilt.nearest({0, 0, 0}, 0), -1);
}

TEST(LaneNearest, GrowingBoxesTiesAndHeight) {
    // 200 x 200 cells of size 1; the point is in the middle of cell (100, 100).
    const Vec3 point{0.5f, 0, 0.5f};
    const auto nodeAt = [](float mx, float my, float mz, std::uint32_t flags) {
        // The midpoint is exactly (mx, my, mz), so the distances in the table can be read straight
        // from the arguments.
        return straightLane({mx - 0.25f, my, mz}, {mx + 0.25f, my, mz}, flags);
    };
    struct Case {
        const char* name;
        std::vector<LaneNode> nodes;
        unsigned mask;
        int want;
    };
    // The tied nodes lie in cells 98 and 102, both in coarse column 12 (96 to 103), so they share
    // one list and the newer, index 1, is met first and kept. In the height case, 1 unit up weighs
    // as 4, more than the 3 units along z, so node 0 wins.
    const Case cases[] = {
        {"67 cells away in x", {nodeAt(67.5f, 0, 0.5f, 0x100)}, 0, 0},
        {"68 cells away in x", {nodeAt(68.5f, 0, 0.5f, 0x100)}, 0, -1},
        {"68 cells away in z", {nodeAt(0.5f, 0, -67.5f, 0x100)}, 0, -1},
        {"nearer of two", {nodeAt(10.5f, 0, 0.5f, 0x100), nodeAt(0.5f, 0, 3.5f, 0x100)}, 0, 1},
        {"tie: newest in the cell list first", {nodeAt(2.5f, 0, 0.5f, 0x100), nodeAt(-1.5f, 0, 0.5f, 0x100)}, 0, 1},
        {"tie the other way round", {nodeAt(-1.5f, 0, 0.5f, 0x100), nodeAt(2.5f, 0, 0.5f, 0x100)}, 0, 1},
        {"height counts four times", {nodeAt(0.5f, 0, 3.5f, 0x100), nodeAt(0.5f, 1.0f, 0.5f, 0x100)}, 0, 0},
        {"mask skips the nearer node", {nodeAt(0.5f, 0, 0.5f, 0x100), nodeAt(5.5f, 0, 0.5f, 0x140)}, 0x40, 1},
        {"no node with the mask", {nodeAt(0.5f, 0, 0.5f, 0x100)}, 0x40, -1},
    };
    for (const Case& c : cases) {
        // A fresh graph for each case makes the expected index equal to the position in the case's
        // node list.
        LaneGraph g = emptyGraph(200, 200, 1.0f);
        for (const LaneNode& n : c.nodes) addLane(g, n);
        EXPECT_EQ(g.nearest(point, c.mask), c.want) << c.name;
    }
    // A point that is no number finds nothing.
    LaneGraph g = emptyGraph(200, 200, 1.0f);
    addLane(g, nodeAt(0.5f, 0, 0.5f, 0x100));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(g.nearest({nan, 0, nan}, 0), -1);
    // This coordinate is finite, but its cell number would not fit an int; the answer must be -1
    // here too.
    EXPECT_EQ(g.nearest({1e30f, 0, 0}, 0), -1);
}

TEST(LaneResolve, LaneIdTable) {
    LaneGraph g = emptyGraph(16, 16);
    g.nodes.resize(8);
    g.waterLanes = 3;
    // Ids count these lists from 1 in the bits above the low byte, which is the position in the
    // list: 768 is 3 * 256 + 0, so the third list's first entry, 7. Ids below 256 therefore name
    // no list, and 512 names the empty one.
    g.itemNodes = {{5, 6}, {}, {7}};
    struct Case {
        unsigned id;
        int want;
    };
    // Ids from 0x7F000000 count down from the last water lane: with waterLanes at 3, offset 0
    // gives node 2, offset 2 gives node 0 and offset 3 gives -1.
    const Case cases[] = {
        {0, -1},          {1, -1},          {255, -1},        {256, 5},         {257, 6},
        {258, -1},        {511, -1},        {512, -1},        {768, 7},         {769, -1},
        {1024, -1},       {0x7F000000, 2},  {0x7F000001, 1},  {0x7F000002, 0},  {0x7F000003, -1},
        {0x7FFFFFFF, -1}, {0x80000000, -1}, {0xFFFFFFFF, -1}, {0x7E000000, -1}, {0x00FFFF00, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(g.resolve(c.id), c.want) << std::hex << c.id;
    g.waterLanes = 0;
    EXPECT_EQ(g.resolve(0x7F000000), -1);
}

TEST(LaneVersion, UniqueAndTakenOnlyByLinkChanges) {
    const std::uint64_t a = engine::takeLaneVersion(), b = engine::takeLaneVersion();
    EXPECT_GT(b, a);
    LaneGraph g = emptyGraph(32, 32);
    EXPECT_EQ(g.version, 0u);
    // The two start values differ, so a fresh graph's searchVersion does not equal its version.
    EXPECT_EQ(g.searchVersion, ~std::uint64_t{0});
    // 32 cells in coarse cells of 8 make 4 on each side, hence the 16 list heads.
    EXPECT_EQ(g.cellsX, 4);
    EXPECT_EQ(g.cellHeads.size(), 16u);
    const int n0 = addLane(g, straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    addLane(g, straightLane({4, 0, 0}, {8, 0, 0}, 0x100));
    EXPECT_EQ(g.version, 0u);  // appending and linking keep the version
    engine::bumpLaneVersion(g);
    const std::uint64_t bumped = g.version;
    EXPECT_GT(bumped, b);
    std::vector<int> none;
    // An empty removal list changes no link and must not take a new version.
    engine::removeNodeList(g, none);
    EXPECT_EQ(g.version, bumped);
    std::vector<int> list{n0};
    engine::removeNodeList(g, list);
    EXPECT_TRUE(list.empty());
    EXPECT_GT(g.version, bumped);
}

TEST(LaneRemoval, TombstoneKeepsIndicesAndDropsEveryLink) {
    LaneGraph g = emptyGraph(64, 64, 1.0f);
    const int a = addLane(g, straightLane({-4, 0, 0}, {0, 0, 0}, 0x100));
    const int b = addLane(g, straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    const int c = addLane(g, straightLane({4, 0, 0}, {8, 0, 0}, 0x100));
    const int d = addLane(g, straightLane({2, 0, -2}, {2, 0, 2}, 0x100));
    // A crossing is held by both nodes, so removing one must also erase its index from the other's
    // list.
    g.nodes[static_cast<std::size_t>(b)].crossings.push_back(d);
    g.nodes[static_cast<std::size_t>(d)].crossings.push_back(b);
    // The repeated index must not lower counts twice, and the indices outside the node array must
    // be skipped.
    std::vector<int> list{b, b, -1, 99};
    engine::removeNodeList(g, list);
    const LaneNode& removed = g.nodes[static_cast<std::size_t>(b)];
    EXPECT_TRUE(removed.flags & engine::kLaneRemoved);
    EXPECT_EQ(removed.flags & ~engine::kLaneRemoved, 0x100u);
    EXPECT_TRUE(removed.next.empty() && removed.crossings.empty());
    EXPECT_EQ(removed.inCount, 0);
    EXPECT_EQ(removed.nextInCell, -1);
    EXPECT_TRUE(g.nodes[static_cast<std::size_t>(a)].next.empty());
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(c)].inCount, 0);
    EXPECT_TRUE(g.nodes[static_cast<std::size_t>(d)].crossings.empty());
    // The removed node keeps its slot; erasing it would shift c and d and break the indices stored
    // in other nodes.
    EXPECT_EQ(g.nodes.size(), 4u);
    EXPECT_EQ(test::laneInvariantError(g), "");
    std::vector<int> found;
    g.query(0, 0, 64, 64, 0, found);
    EXPECT_EQ(std::count(found.begin(), found.end(), b), 0);
}

// A long predecessor whose midpoint lies far from the removed node's start still loses its link.
TEST(LaneRemoval, LongPredecessorLosesTheLink) {
    LaneGraph g = emptyGraph(64, 64, 1.0f);
    const int n = addLane(g, straightLane({0, 0, 0}, {2, 0, 0}, 0x100));
    // Order matters here: the long lane's end finds n, whose midpoint is one unit on. Added the
    // other way round, n would look near its start and miss the long lane's midpoint, 20 cells
    // away, so there would be no link to lose.
    const int longLane = addLane(g, straightLane({-40, 0, 0}, {0, 0, 0}, 0x100));
    ASSERT_EQ(g.nodes[static_cast<std::size_t>(longLane)].next, std::vector<int>{n});
    std::vector<int> list{n};
    engine::removeNodeList(g, list);
    EXPECT_TRUE(g.nodes[static_cast<std::size_t>(longLane)].next.empty());
    EXPECT_EQ(test::laneInvariantError(g), "");
    // A counted predecessor that is filed nowhere (a run-time node) is found too.
    const int m = addLane(g, straightLane({0, 0, 8}, {2, 0, 8}, 0x100));
    LaneNode runtime = straightLane({-2, 0, 8}, {0, 0, 8}, 0x2000100);
    runtime.next = {m};
    g.nodes.push_back(runtime);
    // This node skips linkLaneNode, so its link and the count are entered by hand together;
    // inCount must match the number of nodes that list m.
    g.nodes[static_cast<std::size_t>(m)].inCount += 1;
    list = {m};
    engine::removeNodeList(g, list);
    EXPECT_TRUE(g.nodes.back().next.empty());
}

// Random appends (short, long, loose, air), links, crossing pairs, removals and searches on one
// graph; the four invariants hold after every step and every route found follows live links.
TEST(LaneGraphInvariants, RandomEditSequence) {
    for (std::uint32_t seed : {1u, 64u, 2026u}) {
        std::mt19937 rng(seed);
        // Plain modulo on the generator is used because mt19937 gives the same numbers with each
        // standard library, which the standard distributions do not promise.
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
        LaneGraph g = emptyGraph(48, 40, 2.0f);
        std::vector<int> scratch, live, path;
        const std::uint32_t classes[] = {0x100, 0x300, 0x500, 0x800, 0x4000};
        for (int step = 0; step < 1200; ++step) {
            const int op = pick(100);
            // At least four live nodes are required for the other branches. A removal takes at
            // most three out of the list, so pick is not called with 0, which would divide by
            // zero.
            if (op < 60 || live.size() < 4) {
                // Points of a 4-unit lattice over the map, jittered within the strict or loose
                // reach now and then; one node in ten is long (well beyond the query margin).
                const auto point = [&]() { return Vec3{static_cast<float>(pick(23) * 4 - 44), 0, static_cast<float>(pick(19) * 4 - 38)}; };
                Vec3 p0 = point();
                // A long lane has 4 to 8 steps of 4 units, so its midpoint is at least 8 units, or
                // 4 cells, from either end and outside the three-cell margin.
                const int steps = pick(10) == 0 ? 4 + pick(5) : 1;
                // When dx is 0, dz is forced to 1 or -1, so no lane gets zero length.
                const int dx = pick(3) - 1, dz = dx == 0 ? (pick(2) ? 1 : -1) : pick(3) - 1;
                Vec3 p1{p0.x + 4.0f * static_cast<float>(dx * steps), 0, p0.z + 4.0f * static_cast<float>(dz * steps)};
                const int jitter = pick(10);
                if (jitter == 0) p0.x += 0.05f;
                // A shift of 3 is beyond the strict reach of 0.1 but within the loose one of about
                // 4.47, so such an end meets a lattice point only through a loose flag. The 0.05
                // above stays within the strict reach.
                if (jitter == 1) p1.z += 3.0f;
                std::uint32_t flags = classes[pick(5)];
                if (pick(5) == 0) flags |= engine::kLaneLooseStart;
                if (pick(5) == 0) flags |= engine::kLaneLooseEnd;
                g.nodes.push_back(straightLane(p0, p1, flags));
                const int index = static_cast<int>(g.nodes.size()) - 1;
                engine::linkLaneNode(g, index, scratch);
                // Linking the same node twice must add no second link, count or cell entry, which
                // the invariant check below would show.
                if (pick(20) == 0) engine::linkLaneNode(g, index, scratch);
                live.push_back(index);
            } else if (op < 75) {
                std::vector<int> list;
                for (int k = pick(3) + 1; k > 0; --k) {
                    const int at = pick(static_cast<int>(live.size()));
                    list.push_back(live[static_cast<std::size_t>(at)]);
                    if (pick(4)) live.erase(live.begin() + at);  // else removed twice, or again later
                    if (live.empty()) break;
                }
                engine::removeNodeList(g, list);
            } else if (op < 85) {
                const int a = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
                const int b = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
                auto& ca = g.nodes[static_cast<std::size_t>(a)].crossings;
                if (a != b && (g.nodes[static_cast<std::size_t>(a)].flags & engine::kLaneRemoved) == 0 &&
                    (g.nodes[static_cast<std::size_t>(b)].flags & engine::kLaneRemoved) == 0 &&
                    std::find(ca.begin(), ca.end(), b) == ca.end()) {
                    ca.push_back(b);
                    g.nodes[static_cast<std::size_t>(b)].crossings.push_back(a);
                }
            } else {
                const int from = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
                const int to = live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
                // The start value is one that neither outcome may leave: a failed search has to
                // write 0.
                float time = -1.0f;
                if (g.search(from, to, false, path, time)) {
                    int at = from;
                    float sum = 0.0f;
                    // The times are added from the goal backwards because the comparison below is
                    // exact, and float sums depend on the order of addition.
                    for (std::size_t k = path.size(); k-- > 0;) {
                        const LaneNode& n = g.nodes[static_cast<std::size_t>(path[k])];
                        sum += n.length / n.speed;
                    }
                    // The path leaves out the start node and ends with the goal, so the first
                    // entry must be a successor of from.
                    for (int v : path) {
                        const auto& next = g.nodes[static_cast<std::size_t>(at)].next;
                        ASSERT_NE(std::find(next.begin(), next.end(), v), next.end()) << "seed " << seed << " step " << step;
                        ASSERT_FALSE(g.nodes[static_cast<std::size_t>(v)].flags & engine::kLaneRemoved);
                        at = v;
                    }
                    EXPECT_EQ(at, to);
                    EXPECT_EQ(time, sum);
                } else {
                    EXPECT_TRUE(path.empty());
                    EXPECT_EQ(time, 0.0f);
                }
            }
            // Live nodes may hold removed ones only when removal was asked twice; prune them.
            live.erase(std::remove_if(live.begin(), live.end(),
                                      [&](int n) { return (g.nodes[static_cast<std::size_t>(n)].flags & engine::kLaneRemoved) != 0; }),
                       live.end());
            const std::string error = test::laneInvariantError(g);
            // The assertion stops at the first broken step, so the seed and step it prints point
            // to the edit that caused it.
            ASSERT_EQ(error, "") << "seed " << seed << " step " << step;
        }
        std::size_t links = 0;
        // Removed nodes have empty successor lists, so this counts the links still present at the
        // end.
        for (const LaneNode& n : g.nodes) links += n.next.size();
        EXPECT_GT(links, 50u) << "seed " << seed;  // the sequence must actually link nodes
    }
}

} // namespace
} // namespace vesk
