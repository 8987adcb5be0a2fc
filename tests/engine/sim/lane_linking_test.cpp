// Joining lane nodes at their ends, filing them in coarse cells, and segment distances.
#include "render/vec3_ops.h"
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

using test::addLane;
using test::emptyGraph;
using test::LaneGraph;
using test::LaneNode;
using test::straightLane;
using test::Vec3;

// Whether `node` is in the list of coarse cell `cell`, and how often.
int timesFiled(const LaneGraph& g, int cell, int node) {
    int times = 0;
    for (int i = g.cellHeads[static_cast<std::size_t>(cell)]; i >= 0; i = g.nodes[static_cast<std::size_t>(i)].nextInCell)
        times += i == node;
    return times;
}

TEST(LaneLinking, EndsMeetTable) {
    struct Case {
        const char* name;
        std::uint32_t firstFlags, secondFlags;
        float gap;       // from the first node's end to the second's start, along x
        Vec3 secondDir;  // direction of the second node
        bool linked;
    };
    const Vec3 ahead{1, 0, 0};
    const Case cases[] = {
        {"small road into large road", 0x300, 0x500, 0.05f, ahead, true},
        {"plain road into small road", 0x100, 0x300, 0.05f, ahead, true},
        {"road into railway", 0x300, 0x1000, 0.05f, ahead, false},
        {"road into untyped", 0x100, 0x0, 0.0f, ahead, false},
        {"junction bit does not matter", 0x110, 0x100, 0.0f, ahead, true},
        {"ends 0.09 apart", 0x100, 0x100, 0.09f, ahead, true},
        {"ends 0.11 apart", 0x100, 0x100, 0.11f, ahead, false},
        {"loose end, 4.4 apart", 0x100100, 0x100, 4.4f, ahead, true},
        {"loose end, 4.5 apart", 0x100100, 0x100, 4.5f, ahead, false},
        {"loose start, 4.4 apart", 0x100, 0x80100, 4.4f, ahead, true},
        {"loose bit on the wrong end", 0x80100, 0x100100, 1.0f, ahead, false},
        {"air, loose, 22 apart", 0x104000, 0x4000, 22.0f, ahead, true},
        {"air, loose, 23 apart", 0x104000, 0x4000, 23.0f, ahead, false},
        {"air, strict, 0.11 apart", 0x4000, 0x4000, 0.11f, ahead, false},
        {"U-turn", 0x100, 0x100, 0.0f, {-1, 0, 0}, false},
        {"turn with dot 0.1", 0x100, 0x100, 0.0f, {0.1f, 0, std::sqrt(0.99f)}, false},
        {"turn with dot 0.2", 0x100, 0x100, 0.0f, {0.2f, 0, std::sqrt(0.96f)}, true},
    };
    for (const Case& c : cases) {
        const Vec3 s{c.gap, 0, 0};
        const LaneNode first = straightLane({-4, 0, 0}, {0, 0, 0}, c.firstFlags);
        LaneNode second = straightLane(s, {s.x + 4 * c.secondDir.x, 0, 4 * c.secondDir.z}, c.secondFlags);
        second.t0 = second.t1 = c.secondDir;
        // Both orders: the later node finds the earlier one as predecessor or as successor.
        for (bool firstAppendedFirst : {true, false}) {
            LaneGraph g = emptyGraph(32, 32);
            int a, b;
            if (firstAppendedFirst) {
                a = addLane(g, first);
                b = addLane(g, second);
            } else {
                b = addLane(g, second);
                a = addLane(g, first);
            }
            const std::string what = std::string(c.name) + (firstAppendedFirst ? ", in order" : ", reversed");
            const auto& next = g.nodes[static_cast<std::size_t>(a)].next;
            EXPECT_EQ(next == std::vector<int>{b}, c.linked) << what;
            EXPECT_EQ(g.nodes[static_cast<std::size_t>(b)].inCount, c.linked ? 1 : 0) << what;
            EXPECT_TRUE(g.nodes[static_cast<std::size_t>(b)].next.empty()) << what;
            EXPECT_EQ(test::laneInvariantError(g), "") << what;
        }
    }
}

TEST(LaneLinking, LinkingAgainAddsNothing) {
    LaneGraph g = emptyGraph(32, 32);
    const int a = addLane(g, straightLane({-4, 0, 0}, {0, 0, 0}, 0x100));
    const int b = addLane(g, straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    const int c = addLane(g, straightLane({4, 0, 0}, {8, 0, 0}, 0x100));
    std::vector<int> scratch{7, 7, 7};
    engine::linkLaneNode(g, b, scratch);
    engine::linkLaneNode(g, b, scratch);
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(a)].next, std::vector<int>{b});
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(b)].next, std::vector<int>{c});
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(b)].inCount, 1);
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(c)].inCount, 1);
    EXPECT_EQ(test::laneInvariantError(g), "");
    // A predecessor that already lists the new node gains no second entry or count.
    LaneGraph h = emptyGraph(32, 32);
    const int p = addLane(h, straightLane({-4, 0, 0}, {0, 0, 0}, 0x100));
    h.nodes.push_back(straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    const int n = static_cast<int>(h.nodes.size()) - 1;
    h.nodes[static_cast<std::size_t>(p)].next.push_back(n);
    h.nodes[static_cast<std::size_t>(n)].inCount = 1;
    engine::linkLaneNode(h, n, scratch);
    EXPECT_EQ(h.nodes[static_cast<std::size_t>(p)].next, std::vector<int>{n});
    EXPECT_EQ(h.nodes[static_cast<std::size_t>(n)].inCount, 1);
    // A node linked again finds itself once filed: a node of no length, meeting its own start.
    // Its list takes itself as its own predecessor first, then its successors in the walk's order
    // (the newer first), here with its links dropped by hand before.
    LaneGraph k = emptyGraph(32, 32);
    const int loop = addLane(k, bentLane(0x100, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}));
    const int on = addLane(k, straightLane({0, 0, 0}, {1, 0, 0}, 0x100));
    k.nodes[static_cast<std::size_t>(loop)].next.clear();
    k.nodes[static_cast<std::size_t>(on)].inCount = 0;
    engine::linkLaneNode(k, loop, scratch);
    EXPECT_EQ(k.nodes[static_cast<std::size_t>(loop)].next, (std::vector<int>{loop, on}));
    EXPECT_EQ(k.nodes[static_cast<std::size_t>(loop)].inCount, 1);
    EXPECT_EQ(k.nodes[static_cast<std::size_t>(on)].inCount, 1);
    EXPECT_EQ(test::laneInvariantError(k), "");
}

// The same lanes appended in scattered order make the same links: every node's successors, read
// back as the lanes they are, match those of appending in order.
TEST(LaneLinking, PlacementOrderMakesTheSameLinks) {
    const engine::GridData map = test::laneMap(40, 40, 3.0f);
    std::vector<LaneNode> lanes;
    const std::uint32_t kinds[] = {0x300, 0x500, 0x4000};
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>((i * 7) % 13 - 6) * 4.0f, z = static_cast<float>((i * 11) % 17 - 8) * 4.0f;
        const Vec3 d = i % 3 == 0 ? Vec3{4, 0, 0} : (i % 3 == 1 ? Vec3{0, 0, 4} : Vec3{-4, 0, 0});
        std::uint32_t flags = kinds[i % 3];
        if (i % 5 == 0) flags |= engine::kLaneLooseEnd;
        lanes.push_back(straightLane({x, 0, z}, {x + d.x, 0, z + d.z}, flags));
    }
    const auto build = [&](const std::vector<int>& order) {
        LaneGraph g;
        engine::resetLaneGraph(g, map);
        std::vector<int> scratch;
        for (int k : order) {
            g.nodes.push_back(lanes[static_cast<std::size_t>(k)]);
            engine::linkLaneNode(g, static_cast<int>(g.nodes.size()) - 1, scratch);
        }
        EXPECT_EQ(test::laneInvariantError(g), "");
        // Successors per lane, as lane numbers, sorted.
        std::vector<std::vector<int>> links(lanes.size());
        for (std::size_t at = 0; at < order.size(); ++at) {
            std::vector<int>& out = links[static_cast<std::size_t>(order[at])];
            for (int c : g.nodes[at].next) out.push_back(order[static_cast<std::size_t>(c)]);
            std::sort(out.begin(), out.end());
        }
        return links;
    };
    std::vector<int> order(lanes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    const std::vector<std::vector<int>> inOrder = build(order);
    std::size_t total = 0;
    for (const auto& l : inOrder) total += l.size();
    EXPECT_GT(total, 100u);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    EXPECT_EQ(build(order), inOrder);
}

// Lanes whose ends meet in crowds: several kinds (air with its wide box), loose ends and starts,
// exact duplicates (the order of equal partners shows), chains beyond the map's edges, filed in
// the edge cells, and points of no cell.
std::vector<LaneNode> crowdedBatchLanes() {
    std::vector<LaneNode> lanes;
    const std::uint32_t kinds[] = {0x300, 0x500, 0x4000, 0x1000};
    for (int i = 0; i < 360; ++i) {
        const float x = static_cast<float>((i * 7) % 13 - 6) * 4.0f, z = static_cast<float>((i * 11) % 17 - 8) * 4.0f;
        const Vec3 d = i % 3 == 0 ? Vec3{4, 0, 0} : (i % 3 == 1 ? Vec3{0, 0, 4} : Vec3{-4, 0, 0});
        std::uint32_t flags = kinds[i % 4];
        if (i % 5 == 0) flags |= engine::kLaneLooseEnd;
        if (i % 7 == 0) flags |= engine::kLaneLooseStart;
        lanes.push_back(straightLane({x, 0, z}, {x + d.x, 0, z + d.z}, flags));
        if (i % 9 == 0) lanes.push_back(lanes.back());
    }
    for (int i = 0; i < 30; ++i) {
        const float far = 150.0f + static_cast<float>(i % 6) * 2.0f;
        lanes.push_back(straightLane({far, 0, -far}, {far + 2, 0, -far}, 0x300));
        lanes.push_back(straightLane({-far, 0, far}, {-far, 0, far - 2}, 0x100300));
    }
    // Points no cell holds: filed at the grid's edge, meeting nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    lanes.push_back(straightLane({nan, 0, nan}, {0, 0, 0}, 0x300));
    lanes.push_back(straightLane({0, 0, 0}, {inf, 0, -inf}, 0x100300));
    return lanes;
}

// FNV-1a over every node's out-links in order, its in-count, and every cell list in order: the
// links and filing a build made, as one number.
std::uint64_t linkingDigest(const LaneGraph& g) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](std::int64_t v) {
        for (int b = 0; b < 8; ++b) h = (h ^ ((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    for (const LaneNode& n : g.nodes) {
        mix(static_cast<std::int64_t>(n.next.size()));
        for (int c : n.next) mix(c);
        mix(n.inCount);
    }
    for (const int head : g.cellHeads) {
        for (int i = head; i >= 0; i = g.nodes[static_cast<std::size_t>(i)].nextInCell) mix(i);
        mix(-1);
    }
    return h;
}

// Linking a batch at once gives what linking its nodes one at a time in index order gives, list
// by list, whether the nodes come in lattice or scattered order, after nodes linked singly and
// removals (also removals between single links), and in several batches, on maps of 120 x 120
// world units in cells of 3 units and also of 0.5 and 10 (the reach of a link then spans many
// cells, or lies inside one). Many of the lanes end on cell and coarse cell edges. Each case's
// links and lists are also pinned by their digest, so a faster walk that changed a link or its
// place in a list shows here.
TEST(LaneLinking, BatchLinksAsOneAtATime) {
    struct Case {
        const char* name;
        bool shuffled;
        int singly;          // linked one at a time before any batch
        int removeEvery;     // then every k-th of those removed (0: none)
        int batches;         // the rest appended and linked in this many batches
        bool removeBetween;  // each removal made at once, between single links
        std::uint64_t digest;
        float cellSize = 3.0f;
        std::size_t minLinks = 400;  // out-links of the one-at-a-time build, at least
    };
    const Case cases[] = {
        {"lattice order, one batch", false, 0, 0, 1, false, 8452380127228739307ull},
        {"scattered order, one batch", true, 0, 0, 1, false, 13203737275705226495ull},
        {"lattice order, half singly first", false, 400, 0, 1, false, 8452380127228739307ull},
        {"scattered, a third singly, removals, one batch", true, 250, 3, 1, false, 6253048792040222142ull},
        {"scattered, removals, three batches", true, 120, 4, 3, false, 8276390386490566977ull},
        {"scattered, more batches than nodes (some empty)", true, 0, 0, 1000, false, 13203737275705226495ull},
        {"scattered, removals between single links", true, 500, 5, 2, true, 10683697383279821901ull},
        {"cells of 0.5, scattered, removals, two batches", true, 200, 4, 2, false, 4837754453068789380ull, 0.5f, 90},
        {"cells of 10, scattered, removals between single links", true, 300, 3, 1, true, 17044969270935480976ull, 10.0f, 300},
    };
    const std::vector<LaneNode> lanes = crowdedBatchLanes();
    std::size_t links = 0;
    for (const Case& c : cases) {
        const int cells = static_cast<int>(std::lround(120.0f / c.cellSize));
        const engine::GridData map = test::laneMap(cells, cells, c.cellSize);
        std::vector<int> order(lanes.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        if (c.shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(9));
        const auto build = [&](bool batched) {
            LaneGraph g;
            engine::resetLaneGraph(g, map);
            std::vector<int> scratch, removed;
            std::size_t next = 0;
            for (; next < order.size() && next < static_cast<std::size_t>(c.singly); ++next) {
                g.nodes.push_back(lanes[static_cast<std::size_t>(order[next])]);
                engine::linkLaneNode(g, static_cast<int>(next), scratch);
                if (c.removeEvery && next % static_cast<std::size_t>(c.removeEvery) == 0) removed.push_back(static_cast<int>(next));
                if (c.removeBetween) engine::removeNodeList(g, removed);
            }
            engine::removeNodeList(g, removed);
            const std::size_t restStart = next, rest = order.size() - next;
            for (int b = 0; b < c.batches; ++b) {
                const std::size_t until = restStart + (rest * static_cast<std::size_t>(b + 1)) / static_cast<std::size_t>(c.batches);
                const int first = static_cast<int>(g.nodes.size());
                for (; next < until; ++next) {
                    g.nodes.push_back(lanes[static_cast<std::size_t>(order[next])]);
                    if (!batched) engine::linkLaneNode(g, static_cast<int>(g.nodes.size()) - 1, scratch);
                }
                if (batched) engine::linkLaneNodes(g, first);
            }
            return g;
        };
        const LaneGraph one = build(false), batch = build(true);
        EXPECT_EQ(test::laneLinkingDifference(one, batch), "") << c.name;
        EXPECT_EQ(linkingDigest(one), c.digest) << c.name;
        EXPECT_EQ(linkingDigest(batch), c.digest) << c.name;
        EXPECT_EQ(test::laneInvariantError(batch), "") << c.name;
        links = 0;
        for (const LaneNode& n : one.nodes) links += n.next.size();
        EXPECT_GT(links, c.minLinks) << c.name;
    }
}

// Every node's out-links as linking each node in index order makes them, found by comparing
// every pair: node i gains as successor each earlier node whose start meets its end, and becomes
// a successor of each earlier node whose end meets its start (same link class, not turning back,
// ends nearer than 0.1, or sqrt(20) where the end or start is loose, sqrt(500) for air), when the
// other's cell lies within 3 cells (air 9) of the meeting end's cell; the partners in coarse cell
// order, the later filed first in a cell. Reads only the nodes' ends, flags and cells.
std::vector<std::vector<int>> pairwiseLinks(const LaneGraph& g) {
    const auto meets = [](const LaneNode& from, const LaneNode& to) {
        const std::uint32_t cls = to.flags & engine::kLaneLinkMask;
        if ((from.flags & engine::kLaneLinkMask) != cls || render::dot(to.t0, from.t1) <= 0.1f) return false;
        const bool loose = (from.flags & engine::kLaneLooseEnd) || (to.flags & engine::kLaneLooseStart);
        const float reach = loose ? (cls == engine::kLaneAir ? 500.0f : 20.0f) : 0.01f;
        return render::distSq(from.p1, to.p0) < reach;
    };
    const auto inBox = [&](const LaneNode& n, const Vec3& p, const LaneNode& other) {
        const int reach = (n.flags & engine::kLaneLinkMask) == engine::kLaneAir ? 9 : 3;
        const int cx = g.width / 2 + static_cast<int>(std::trunc(p.x / g.cellSize));
        const int cz = g.height / 2 + static_cast<int>(std::trunc(p.z / g.cellSize));
        return std::abs(other.cellX - cx) <= reach && std::abs(other.cellZ - cz) <= reach;
    };
    const auto coarse = [&](const LaneNode& n) {
        return std::clamp(n.cellX >> 3, 0, g.cellsX - 1) + std::clamp(n.cellZ >> 3, 0, g.cellsZ - 1) * g.cellsX;
    };
    const auto walkOrder = [&](std::vector<int>& v) {
        std::sort(v.begin(), v.end(), [&](int a, int b) {
            const int ca = coarse(g.nodes[static_cast<std::size_t>(a)]), cb = coarse(g.nodes[static_cast<std::size_t>(b)]);
            return ca != cb ? ca < cb : a > b;
        });
    };
    const auto append = [](std::vector<int>& next, int to) {
        if (std::find(next.begin(), next.end(), to) == next.end()) next.push_back(to);
    };
    std::vector<std::vector<int>> links(g.nodes.size());
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const LaneNode& n = g.nodes[i];
        std::vector<int> preds, succs;
        for (std::size_t j = 0; j < i; ++j) {
            const LaneNode& other = g.nodes[j];
            if (meets(other, n) && inBox(n, n.p0, other)) preds.push_back(static_cast<int>(j));
            if (meets(n, other) && inBox(n, n.p1, other)) succs.push_back(static_cast<int>(j));
        }
        walkOrder(preds);
        walkOrder(succs);
        for (int r : preds) append(links[static_cast<std::size_t>(r)], static_cast<int>(i));
        for (int c : succs) append(links[i], c);
    }
    return links;
}

// The walks over the start and end lists link what comparing every pair links, in the same order,
// one at a time and in a batch: ends scattered at random around junctions, on coarse cell edges
// and anywhere in between, at gaps just inside and just outside each reach, of several kinds with
// loose ends and starts, on cells of 3, 0.5 and 10 units; one at a time also with the nodes'
// room reserved up front.
TEST(LaneLinking, WalksLinkWhatEveryPairComparedLinks) {
    struct Case {
        const char* name;
        float cellSize;
        int cells;  // map side in cells
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"cells of 3", 3.0f, 64, 1},
        {"cells of 0.5", 0.5f, 256, 2},
        {"cells of 10", 10.0f, 24, 3},
    };
    const float gaps[] = {0.0f, 0.03f, 0.07f, 0.0999f, 0.1001f, 0.2f, 1.0f, 4.4f, 4.48f, 15.0f, 22.3f, 22.4f};
    const std::uint32_t kinds[] = {0x100, 0x300, 0x800, 0x4000};
    for (const Case& c : cases) {
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float side = static_cast<float>(c.cells) * c.cellSize, coarse = 8.0f * c.cellSize;
        const auto angle = [&]() { return unit(rng) * 6.2831853f; };
        std::vector<LaneNode> lanes;
        for (int k = 0; k < 120; ++k) {
            Vec3 centre{(unit(rng) - 0.5f) * side * 0.8f, 0, (unit(rng) - 0.5f) * side * 0.8f};
            // Every third junction on a coarse cell edge, where the lists split.
            if (k % 3 == 0) centre.x = std::round(centre.x / coarse) * coarse;
            if (k % 6 == 0) centre.z = std::round(centre.z / coarse) * coarse;
            // Directions around one heading, so that most meeting ends also go on ahead.
            const float heading = angle();
            for (int m = 0; m < 8; ++m) {
                const float gap = gaps[rng() % std::size(gaps)], a = angle(), d = heading + (unit(rng) - 0.5f) * 2.5f;
                // Midpoints within the box of the meeting end's cell, most of them.
                const float len = c.cellSize * (0.5f + 2.0f * unit(rng));
                const Vec3 at{centre.x + gap * std::cos(a), 0, centre.z + gap * std::sin(a)};
                const Vec3 dir{std::cos(d), 0, std::sin(d)};
                std::uint32_t flags = kinds[rng() % std::size(kinds)];
                if (rng() % 5 == 0) flags |= engine::kLaneLooseEnd;
                if (rng() % 5 == 0) flags |= engine::kLaneLooseStart;
                if (m % 2 == 0)
                    lanes.push_back(straightLane({at.x - dir.x * len, 0, at.z - dir.z * len}, at, flags));  // ends here
                else
                    lanes.push_back(straightLane(at, {at.x + dir.x * len, 0, at.z + dir.z * len}, flags));  // starts here
            }
        }
        std::shuffle(lanes.begin(), lanes.end(), rng);
        const engine::GridData map = test::laneMap(c.cells, c.cells, c.cellSize);
        // `reserved` has room for its nodes from the start, so its lists are sized up front where
        // those of `one` grow.
        LaneGraph one, reserved, batch;
        engine::resetLaneGraph(one, map);
        engine::resetLaneGraph(reserved, map);
        engine::resetLaneGraph(batch, map);
        reserved.nodes.reserve(lanes.size());
        for (const LaneNode& lane : lanes) {
            addLane(one, lane);
            addLane(reserved, lane);
            batch.nodes.push_back(lane);
        }
        engine::linkLaneNodes(batch, 0);
        EXPECT_EQ(test::laneLinkingDifference(one, reserved), "") << c.name;
        EXPECT_EQ(test::laneInvariantError(reserved), "") << c.name;
        const std::vector<std::vector<int>> want = pairwiseLinks(one);
        std::size_t links = 0;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            EXPECT_EQ(one.nodes[i].next, want[i]) << c.name << ", node " << i << " one at a time";
            EXPECT_EQ(batch.nodes[i].next, want[i]) << c.name << ", node " << i << " in a batch";
            links += want[i].size();
        }
        EXPECT_GT(links, 400u) << c.name;
        EXPECT_EQ(test::laneInvariantError(one), "") << c.name;
    }
}

// A batch keeps what the nodes already held: an out-link made by hand is not added twice and
// its in-count not bumped again; a graph without cells links and files nothing.
TEST(LaneLinking, BatchKeepsExistingLinksAndNeedsCells) {
    LaneGraph g = emptyGraph(32, 32);
    const int p = addLane(g, straightLane({-4, 0, 0}, {0, 0, 0}, 0x100));
    g.nodes.push_back(straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    g.nodes.push_back(straightLane({4, 0, 0}, {8, 0, 0}, 0x100));
    g.nodes[static_cast<std::size_t>(p)].next.push_back(1);
    g.nodes[1].inCount = 1;
    engine::linkLaneNodes(g, 1);
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(p)].next, std::vector<int>{1});
    EXPECT_EQ(g.nodes[1].inCount, 1);
    EXPECT_EQ(g.nodes[1].next, std::vector<int>{2});
    EXPECT_EQ(g.nodes[2].inCount, 1);
    EXPECT_EQ(test::laneInvariantError(g), "");

    LaneGraph bare;
    bare.nodes.push_back(straightLane({0, 0, 0}, {4, 0, 0}, 0x100));
    bare.nodes.push_back(straightLane({4, 0, 0}, {8, 0, 0}, 0x100));
    engine::linkLaneNodes(bare, 0);
    EXPECT_TRUE(bare.nodes[0].next.empty());
    EXPECT_EQ(bare.nodes[1].inCount, 0);
    EXPECT_EQ(bare.nodes[1].cellX, 2);  // (0 + 12 / 3 + 0.5) halved
}

TEST(LaneLinking, CellOfTheMidpointAndItsCoarseCell) {
    struct Case {
        const char* name;
        Vec3 p0, p1;
        int cellX, cellZ;
        int coarseX, coarseZ;
    };
    // A 32 x 24 map of cell size 3: the world origin is the corner of cells (16, 12).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"inside cell (16, 12)", {1.5f, 0, 1.5f}, {1.5f, 0, 2.5f}, 16, 12, 2, 1},
        {"negative side", {-1, 0, -1}, {-2, 0, -2}, 15, 11, 1, 1},
        {"corner of the map", {-47, 0, -35}, {-46, 0, -34}, 0, 0, 0, 0},
        {"beyond the high edges", {1000, 0, 1000}, {1001, 0, 1001}, 349, 345, 3, 2},
        {"beyond the low edges", {-1000, 0, -500}, {-1001, 0, -501}, -317, -155, 0, 0},
        {"NaN point", {nan, 0, nan}, {0, 0, 0}, -16777216 >> 1, -16777216 >> 1, 0, 0},
    };
    for (const Case& c : cases) {
        LaneGraph g = emptyGraph(32, 24);
        const int n = addLane(g, straightLane(c.p0, c.p1, 0x100));
        const LaneNode& node = g.nodes[static_cast<std::size_t>(n)];
        EXPECT_EQ(node.cellX, c.cellX) << c.name;
        EXPECT_EQ(node.cellZ, c.cellZ) << c.name;
        EXPECT_EQ(timesFiled(g, c.coarseX + c.coarseZ * g.cellsX, n), 1) << c.name;
        EXPECT_EQ(test::laneInvariantError(g), "") << c.name;
    }
}

// Air lanes look for loose partners in a box 6 cells around each end (plus the query's margin);
// other lanes only at the end's own cell.
TEST(LaneLinking, AirLanesSearchTheWiderBox) {
    LaneGraph g = emptyGraph(64, 64, 1.0f);
    const int a = addLane(g, straightLane({-2, 0, 0}, {0, 0, 0}, 0x104000));
    const int b = addLane(g, straightLane({8, 0, 0}, {10, 0, 0}, 0x4000));  // midpoint 9 cells on
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(a)].next, std::vector<int>{b});
    const int c = addLane(g, straightLane({0, 0, 10}, {0, 0, 12}, 0x100100));
    const int d = addLane(g, straightLane({0, 0, 16}, {0, 0, 18}, 0x100));  // 4 apart but 5 cells on
    EXPECT_TRUE(g.nodes[static_cast<std::size_t>(c)].next.empty());
    EXPECT_EQ(g.nodes[static_cast<std::size_t>(d)].inCount, 0);
}

TEST(LaneLinking, SegmentDistanceTable) {
    struct Case {
        const char* name;
        Vec3 p0, p1, q0, q1;
        float want;
    };
    const Case cases[] = {
        {"parallel, one apart", {0, 0, 0}, {4, 0, 0}, {0, 0, 1}, {4, 0, 1}, 1.0f},
        {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, 0.0f},
        {"two points", {1, 2, 3}, {1, 2, 3}, {4, 6, 3}, {4, 6, 3}, 25.0f},
        {"point and segment", {2, 0, 3}, {2, 0, 3}, {0, 0, 0}, {4, 0, 0}, 9.0f},
        {"segment and point", {0, 0, 0}, {4, 0, 0}, {6, 0, 0}, {6, 0, 0}, 4.0f},
        {"skew in height", {-1, 0, 0}, {1, 0, 0}, {0, 2, -1}, {0, 2, 1}, 4.0f},
        {"collinear, apart", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {5, 0, 0}, 4.0f},
        {"end to end, beyond", {0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(engine::segmentDistanceSq(c.p0, c.p1, c.q0, c.q1), c.want, 1e-5f) << c.name;
        EXPECT_NEAR(engine::segmentDistanceSq(c.q0, c.q1, c.p0, c.p1), c.want, 1e-5f) << c.name << ", swapped";
    }
}

} // namespace
} // namespace vesk
