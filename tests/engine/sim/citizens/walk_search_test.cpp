// Pedestrian path search on synthetic walk grids: the front's box and snapping, the production
// search against the reference search and against the Boost Graph Library's A*, the node
// tables, the generation wrap, tie order and the walker's choice between a path and a timer.
#include "engine/sim/state.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_search.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using namespace engine::sim;
using engine::SimState;

// A walk grid of w x h map cells, every walk cell at `value` on the ground, no map behind it
// (ground heights are 0 unless a cell height is set).
void flatWalkGrid(SimState& s, int w, int h, int value) {
    std::uint32_t word = 0;
    // One word holds the 4 x 4 walk cells of a map cell, two bits each. A value of 2 repeated
    // sixteen times gives 0xAAAAAAAA.
    for (int k = 0; k < 16; ++k) word |= static_cast<std::uint32_t>(value) << (2 * k);
    s.walkWidth = w;
    s.walkLength = h;
    const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    s.walkBits.assign(cells, word);
    // -1 marks a cell without a height of its own, and in the layer index below a cell without
    // decks. Everything is reset here so that one SimState can be reused for several grids.
    s.walkCellHeight.assign(cells, -1);
    s.walkLayerIndex.assign(cells, -1);
    s.walkLayers.clear();
    s.walkLayerMax = 0;
}

void setWalkValue(SimState& s, int x, int y, int value) {
    // Dividing by 4 finds the map cell and the remainders find the bits. On a grid 8 map cells
    // wide, (11, 9) is in word 2 * 8 + 2 = 18 with k = 4 * 1 + 3 = 7, which is bits 14 and 15.
    // Coordinates must lie inside the grid; nothing checks them.
    std::uint32_t& word = s.walkBits[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(s.walkWidth) + static_cast<std::size_t>(x / 4)];
    const int k = 4 * (y % 4) + x % 4;
    // The old two bits are cleared before the new ones are set, since OR alone would turn a 2 into
    // a 3 when writing 1. The value must be 0 to 3, or it spills into the next cell.
    word = (word & ~(3u << (2 * k))) | static_cast<std::uint32_t>(value) << (2 * k);
}

// Adds a deck to map cell (cx, cy). The order of the calls fixes the layer numbers: the ground is
// layer 0, the first deck of a cell layer 1 and the next one layer 2.
void addDeck(SimState& s, int cx, int cy, int height, std::uint32_t bits) {
    std::int32_t& index = s.walkLayerIndex[static_cast<std::size_t>(cy) * static_cast<std::size_t>(s.walkWidth) + static_cast<std::size_t>(cx)];
    // The cell's deck list is created on its first deck. `index` refers into walkLayerIndex, so it
    // stays valid when walkLayers grows.
    if (index < 0) {
        index = static_cast<std::int32_t>(s.walkLayers.size());
        s.walkLayers.emplace_back();
    }
    s.walkLayers[static_cast<std::size_t>(index)].push_back({height, bits});
    // Tracks the largest number of decks on one cell. The ground comes on top, so a search over a
    // grid with one deck per cell needs 2 layers.
    s.walkLayerMax = std::max(s.walkLayerMax, static_cast<std::int32_t>(s.walkLayers[static_cast<std::size_t>(index)].size()));
}

// Gives searchWalk a box and a layer count chosen by the test, so that table limits can be hit
// exactly. Both corners belong to the box: 0 to 8191 is 8192 cells wide.
WalkSearch walkBox(int x0, int y0, int x1, int y1, int layers, int sx, int sy, int gx, int gy) {
    WalkSearch r;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.width = x1 - x0 + 1;
    r.height = y1 - y0 + 1;
    r.layers = layers;
    r.startX = sx;
    r.startY = sy;
    r.goalX = gx;
    r.goalY = gy;
    return r;
}

// A random layered grid: ground values with holes and water, cell heights in steps that the
// walkers can and cannot climb, and decks at two heights on some cells.
void randomWalkGrid(SimState& s, std::mt19937& rng, int w, int h) {
    // Clears the heights and decks of an earlier grid; without this, repeated calls on one state
    // would pile decks onto the same cells.
    flatWalkGrid(s, w, h, 2);
    std::uniform_int_distribution<int> value(0, 3), pct(0, 99), step(0, 4);
    for (std::size_t c = 0; c < s.walkBits.size(); ++c) {
        std::uint32_t word = 0;
        // A fifth of the walk cells is closed. The rest become 1 or 3 in equal parts, because `|
        // 1` maps 0 and 1 to 1, and 2 and 3 to 3; the value 2 comes only from the pavement line
        // below.
        for (int k = 0; k < 16; ++k) word |= static_cast<std::uint32_t>(pct(rng) < 20 ? 0 : value(rng) | 1) << (2 * k);
        if (pct(rng) < 50) word = 0xAAAAAAAAu;  // pavement
        s.walkBits[c] = word;
        // Heights run from 0 to 400 in steps of 100; a cell that is not chosen keeps -1.
        if (pct(rng) < 30) s.walkCellHeight[c] = 100 * step(rng);
    }
    for (int cy = 0; cy < h; ++cy)
        for (int cx = 0; cx < w; ++cx)
            if (pct(rng) < 12) {
                // The second pattern closes the lower eight walk cells, rows 0 and 1 of the map
                // cell, and gives rows 2 and 3 the value 3, so some decks are only half walkable.
                addDeck(s, cx, cy, 600, pct(rng) < 70 ? 0xAAAAAAAAu : 0xFFFF0000u);
                // The deck at 750 is added only above one at 600, so it becomes layer 2 and no
                // cell has more than three layers with the ground.
                if (pct(rng) < 40) addDeck(s, cx, cy, 750, 0x55555555u);
            }
}

TEST(WalkSearch, Table) {
    // The state and `path` are shared by all the blocks below, which is why each one lays out its
    // own grid first.
    SimState s;
    std::vector<WalkPos> path;
    std::int64_t expanded = 0;

    {
        SCOPED_TRACE("start equals goal: one position");
        flatWalkGrid(s, 8, 8, 2);
        ASSERT_TRUE(findWalkPath(s, 5, 6, 5, 6, path, false, false));
        EXPECT_EQ(path, (std::vector<WalkPos>{walkPos(5, 6, 0)}));
    }
    {
        SCOPED_TRACE("a deck goal stops at the first node with its x and y");
        flatWalkGrid(s, 8, 8, 2);
        addDeck(s, 3, 0, 700, 0xAAAAAAAAu);  // out of reach from the ground: the ground node comes first
        // Bit 13 of the y argument carries the layer, so the goal is (13, 1) on layer 1. Reaching
        // its x and y on the ground is enough, and the path ends on layer 0.
        ASSERT_TRUE(findWalkPath(s, 2, 1, 13, 1 | 1 << 13, path, false, false));
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.front(), walkPos(2, 1, 0));
        EXPECT_EQ(path.back(), walkPos(13, 1, 0));
        for (std::size_t i = 0; i + 1 < path.size(); ++i) EXPECT_FALSE(walkPosX(path[i]) == 13 && walkPosY(path[i]) == 1);
    }
    {
        SCOPED_TRACE("water: the ends stay, the goal next door is still entered");
        flatWalkGrid(s, 16, 8, 0);
        // With each cell closed there is nothing to snap to and no step leads away from the start.
        // The failed search must also empty `path`, which still holds the previous block's result.
        EXPECT_FALSE(findWalkPath(s, 10, 10, 30, 10, path, false, false));
        EXPECT_TRUE(path.empty());
        // The goal cell is exempt from the test for closed cells, so a goal right beside the start
        // is reached even here.
        ASSERT_TRUE(findWalkPath(s, 10, 10, 11, 10, path, false, false));
        EXPECT_EQ(path, (std::vector<WalkPos>{walkPos(10, 10, 0), walkPos(11, 10, 0)}));
    }
    {
        SCOPED_TRACE("a blocked start is snapped to the nearest ring cell, top row first, left to right");
        flatWalkGrid(s, 8, 8, 0);
        // The cells are set in a different order from the scan. Ring 1 covers 9 to 11 on both
        // axes, so (10, 9) comes before (11, 9) in the top row and before (9, 11) in the bottom
        // row; (12, 9) lies outside that ring.
        setWalkValue(s, 11, 9, 2);  // ring 1 around (10, 10): the dy -1 row first
        setWalkValue(s, 10, 9, 2);
        setWalkValue(s, 9, 11, 2);
        setWalkValue(s, 12, 9, 2);
        ASSERT_TRUE(findWalkPath(s, 10, 10, 12, 9, path, false, false));
        EXPECT_EQ(path.front(), walkPos(10, 9, 0));
        EXPECT_EQ(path.back(), walkPos(12, 9, 0));
    }
    {
        SCOPED_TRACE("boxes too large for the packed open list go to the reference search");
        flatWalkGrid(s, 2049, 2, 2);
        // The box is 8193 cells wide, one more than the packed list takes; the same search at 8192
        // below uses the dense table. The layer count has its own limit, with 8 accepted and 9
        // sent to the reference search.
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 8192, 0, 1, 4, 0, 4, 0), path, expanded));
        EXPECT_EQ(lastWalkTable(), WalkTable::Reference);
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 8191, 0, 1, 4, 0, 4, 0), path, expanded));
        EXPECT_EQ(lastWalkTable(), WalkTable::Dense);
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 15, 7, 9, 4, 0, 6, 0), path, expanded));
        EXPECT_EQ(lastWalkTable(), WalkTable::Reference);
        EXPECT_EQ(path.size(), 3u);
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 15, 7, 8, 4, 0, 6, 0), path, expanded));
        EXPECT_EQ(lastWalkTable(), WalkTable::Dense);
    }
    {
        SCOPED_TRACE("4,194,304 nodes use the dense table, more the sparse one");
        flatWalkGrid(s, 1024, 1024, 2);
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 2047, 2047, 1, 3, 3, 5, 3), path, expanded));
        EXPECT_EQ(lastWalkTable(), WalkTable::Dense);
        const std::vector<WalkPos> dense = path;
        // 1985 * 2113 = 4194305, one node more than 2048 * 2048. Both sides stay below 8192, so
        // the node count alone decides the table.
        EXPECT_TRUE(searchWalk(s, walkBox(0, 0, 1984, 2112, 1, 3, 3, 5, 3), path, expanded));  // 1985 x 2113
        EXPECT_EQ(lastWalkTable(), WalkTable::Sparse);
        EXPECT_EQ(path, dense);
        EXPECT_EQ(path.size(), 3u);
    }
    {
        SCOPED_TRACE("the dense generation wraps: stamps cleared, results unchanged");
        flatWalkGrid(s, 8, 8, 3);
        std::mt19937 rng(7);
        randomWalkGrid(s, rng, 8, 8);
        // Three layers are the ground and up to two decks, the most that randomWalkGrid creates.
        const WalkSearch r = walkBox(0, 0, 31, 31, 3, 1, 1, 29, 30);
        std::vector<WalkPos> before;
        std::int64_t beforeExpanded = 0;
        const bool found = searchWalk(s, r, before, beforeExpanded);
        // 0x3fffffff is thirty one-bits, and the next search must restart at 1. Stamps left by
        // earlier searches would then look like nodes already seen, so the results match only if
        // they were cleared.
        setWalkDenseGeneration(0x3fffffff);
        EXPECT_EQ(searchWalk(s, r, path, expanded), found);
        EXPECT_EQ(walkDenseGeneration(), 1u);
        EXPECT_EQ(path, before);
        // The same path could still come from a different search effort; equal expansion counts
        // show that no leftover entry was used.
        EXPECT_EQ(expanded, beforeExpanded);
    }
}

TEST(WalkSearch, EqualCostsTieInEachSearchsOrder) {
    // From (0, 0) to (2, 1) east-then-diagonal and diagonal-then-east cost the same; every
    // equal-f entry is taken in (y, x, layer) order, so the node (1, 0) is expanded before
    // (1, 1) and the path goes east first, in both searches.
    SimState s;
    flatWalkGrid(s, 4, 4, 2);
    std::vector<WalkPos> path, reference;
    std::int64_t a = 0, b = 0;
    const WalkSearch r = walkBox(0, 0, 15, 15, 1, 0, 0, 2, 1);
    // The tie in numbers: (1, 0) costs 1 with 1.414 still to go, and (1, 1) costs 1.414 with 1 to
    // go, so both have f = 2.414. The smaller y then decides.
    ASSERT_TRUE(searchWalk(s, r, path, a));
    ASSERT_TRUE(searchWalkReference(s, r, reference, b));
    EXPECT_EQ(path, (std::vector<WalkPos>{walkPos(0, 0, 0), walkPos(1, 0, 0), walkPos(2, 1, 0)}));
    EXPECT_EQ(reference, path);
    EXPECT_EQ(a, b);
}

TEST(WalkSearch, DecksAreClimbedOnlyWithinTheStepLimit) {
    SimState s;
    flatWalkGrid(s, 6, 2, 2);
    // A bridge deck over cells 1..4 at height 100: the ground under it is closed; the ends step
    // up from the ground (0) within the limit.
    for (int cx = 1; cx <= 4; ++cx) {
        addDeck(s, cx, 0, 100, 0xAAAAAAAAu);
        s.walkBits[static_cast<std::size_t>(cx)] = 0;
    }
    // Indices 6 to 11 are the second row of the grid. Closing it removes the way round, so a path
    // found has to cross the bridge.
    for (int cx = 0; cx < 6; ++cx) s.walkBits[static_cast<std::size_t>(6 + cx)] = 0;  // water beside the bridge
    std::vector<WalkPos> path;
    ASSERT_TRUE(findWalkPath(s, 1, 1, 22, 1, path, false, false));
    for (const WalkPos p : path) {
        const int cx = walkPosX(p) / 4;
        // Map cells 0 and 5 are ground at the two ends. Between them the ground is closed, so each
        // position must be on the deck, layer 1.
        if (cx >= 1 && cx <= 4) {
            EXPECT_EQ(walkPosLayer(p), 1) << walkPosX(p);
        }
    }
    // Raised out of reach (200 above the ground at both ends), the deck cannot be entered.
    for (std::vector<WalkLayer>& decks : s.walkLayers) decks[0].height = 200 + kWalkStepLimit;
    std::int64_t expanded = 0;
    EXPECT_FALSE(searchWalk(s, walkBox(0, 0, 23, 3, 2, 1, 1, 22, 1), path, expanded));
    // Some nodes must have been expanded, so the failure comes from the search itself and not from
    // a rejection before it started.
    EXPECT_GT(expanded, 0);
}

// Boost's A* on the same ground graph: one vertex per walk cell, the eight neighbours with the
// step costs of the walk search (heights and values as above).
struct BoostWalkGraph {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, float>>;
    Graph graph;
    int width = 0;
};

struct FoundGoal {};
// Ends Boost's search early: astar_search has no goal of its own and would go on through all
// reachable vertices. Throwing from a visitor is the usual way out.
struct StopAtGoal : boost::default_astar_visitor {
    std::size_t goal;
    explicit StopAtGoal(std::size_t g) : goal(g) {}
    template <class G>
    void examine_vertex(std::size_t u, const G&) {
        // A vertex is examined when it leaves the queue. With a heuristic that does not
        // overestimate any step, its distance is final by then.
        if (u == goal) throw FoundGoal{};
    }
};

struct OctileToGoal : boost::astar_heuristic<BoostWalkGraph::Graph, float> {
    int width, gx, gy;
    OctileToGoal(int w, int x, int y) : width(w), gx(x), gy(y) {}
    float operator()(std::size_t v) const {
        const int dx = std::abs(static_cast<int>(v) % width - gx), dy = std::abs(static_cast<int>(v) / width - gy);
        // The cheapest way on flat pavement: diagonal steps for the shorter side, straight ones
        // for the rest. For dx 5 and dy 2 that is 5 + 0.828 = 5.828. Height and cell values only
        // add cost, so this stays a lower bound.
        return static_cast<float>(std::max(dx, dy)) + 0.4142135f * static_cast<float>(std::min(dx, dy));
    }
};

// The cost of a path as the walk search counts it.
float walkPathCost(const SimState& s, const std::vector<WalkPos>& path) {
    // The sum starts at the second position, because a step is paid for by the cell it enters. A
    // path of one position costs 0.
    float total = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const int x = walkPosX(path[i]), y = walkPosY(path[i]);
        const bool diagonal = x != walkPosX(path[i - 1]) && y != walkPosY(path[i - 1]);
        const float h0 = walkHeight(s, walkPosX(path[i - 1]), walkPosY(path[i - 1])), h1 = walkHeight(s, x, y);
        // A diagonal step with a height difference of 100 costs 1.414 + 5 = 6.414. Entering a cell
        // of value 1 triples it to about 19.24.
        float c = (diagonal ? 1.4142135f : 1.0f) + 0.05f * std::fabs(h1 - h0);
        const int v = walkValue(s.walkBits[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(s.walkWidth) + static_cast<std::size_t>(x / 4)],
                                4 * (y % 4) + x % 4);
        c *= v == 1 ? 3.0f : v == 3 ? 4.0f : 1.0f;
        total += c;
    }
    return total;
}

TEST(WalkSearch, OptimalOnGroundGridsAsBoostsAStar) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SimState s;
        randomWalkGrid(s, rng, 8, 8);
        // The Boost graph covers only the ground, so the decks are dropped. The index has to be
        // reset with them, or its entries would point into the emptied list.
        s.walkLayers.clear();
        s.walkLayerIndex.assign(s.walkLayerIndex.size(), -1);
        s.walkLayerMax = 0;
        const int W = 32, H = 32;
        std::uniform_int_distribution<int> coord(0, 31);
        const int sx = coord(rng), sy = coord(rng), gx = coord(rng), gy = coord(rng);
        // Both ends are forced to pavement, so a failure means that no route exists and not that
        // an end was closed.
        setWalkValue(s, sx, sy, 2);
        setWalkValue(s, gx, gy, 2);
        BoostWalkGraph b;
        b.graph = BoostWalkGraph::Graph(static_cast<std::size_t>(W * H));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const float h = walkHeight(s, x, y);
                // The first four directions are the straight ones; the step cost below relies on
                // this order with its d < 4.
                static constexpr int dxs[8] = {1, 0, -1, 0, 1, 1, -1, -1}, dys[8] = {0, 1, 0, -1, 1, -1, 1, -1};
                for (int d = 0; d < 8; ++d) {
                    const int nx = x + dxs[d], ny = y + dys[d];
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    // The 8 is the width of this grid in map cells, which matches the
                    // randomWalkGrid call above.
                    const int v = walkValue(s.walkBits[static_cast<std::size_t>(ny / 4) * 8 + static_cast<std::size_t>(nx / 4)],
                                            4 * (ny % 4) + nx % 4);
                    const float nh = walkHeight(s, nx, ny);
                    const bool goal = nx == gx && ny == gy;
                    // Ground steps: an open neighbour within the step limit, or any open one from
                    // the ground, or the goal.
                    if (v == 0 && !goal) continue;
                    float c = (d < 4 ? 1.0f : 1.4142135f) + 0.05f * std::fabs(nh - h);
                    c *= v == 1 ? 3.0f : v == 3 ? 4.0f : 1.0f;
                    boost::add_edge(static_cast<std::size_t>(y * W + x), static_cast<std::size_t>(ny * W + nx), c, b.graph);
                }
            }
        }
        std::vector<float> dist(static_cast<std::size_t>(W * H), 0);
        std::vector<std::size_t> pred(static_cast<std::size_t>(W * H));
        bool boostFound = false;
        // Reaching the goal leaves by the exception. The distances were written straight into
        // `dist`, so they are still there after the unwinding, while a normal return means the
        // goal was not reached.
        try {
            boost::astar_search(b.graph, static_cast<std::size_t>(sy * W + sx), OctileToGoal(W, gx, gy),
                                boost::visitor(StopAtGoal(static_cast<std::size_t>(gy * W + gx)))
                                    .distance_map(dist.data())
                                    .predecessor_map(pred.data()));
        } catch (const FoundGoal&) {
            boostFound = true;
        }
        std::vector<WalkPos> path;
        std::int64_t expanded = 0;
        const bool found = searchWalk(s, walkBox(0, 0, W - 1, H - 1, 1, sx, sy, gx, gy), path, expanded);
        ASSERT_EQ(found, boostFound);
        if (!found) continue;
        // Costs are compared and not positions, since two different paths can be equally cheap.
        EXPECT_NEAR(walkPathCost(s, path), dist[static_cast<std::size_t>(gy * W + gx)], 1e-4);
    }
}

TEST(WalkSearch, WalkersNearTheFocusSearchFarOnesWalkOnATimer) {
    SimState s;
    flatWalkGrid(s, 8, 8, 2);
    s.walkers.resize(1);
    s.walkers[0].active = 1;
    s.walkers[0].speed = 0.1f;  // walks at the least speed, 0.2
    const render::Vec3 start = walkPoint(s, 4, 4), target = walkPoint(s, 20, 4);
    struct Case {
        const char* name;
        float distance;
        bool timed;
    } cases[] = {{"exactly 450 units away", 450.0f, true}, {"just inside", 449.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The focus is moved along x only, so its distance to the start is the case's number. At
        // 450 the walker already goes on a timer; a path is searched only below that.
        s.viewPos = {start.x - c.distance, 0, start.z};
        s.viewPosKnown = true;
        const int paths = s.pathCount;
        startWalk(s, 0, 4, 4, 20, 4);
        const Walker& w = s.walkers[0];
        EXPECT_FLOAT_EQ(w.dest.x, target.x);
        if (c.timed) {
            // The speed of 0.1 is raised to the minimum of 0.2 before the time is worked out;
            // unraised, the timer would be twice as long.
            EXPECT_FLOAT_EQ(w.timer, (target.x - start.x) / 0.2f);
            // A timed walk stores just its target, with pathPos already past the end so that no
            // position is left to follow. pathCount stays the same because no search ran.
            EXPECT_EQ(w.path, (std::vector<WalkPos>{walkPos(20, 4, 0)}));
            EXPECT_EQ(w.pathPos, 1u);
            EXPECT_EQ(s.pathCount, paths);
        } else {
            EXPECT_FLOAT_EQ(w.timer, -1.0f);
            // From x = 4 to x = 20 there are 16 straight steps, which makes 17 positions with the
            // start. The timer of -1 marks a walk that follows its path.
            EXPECT_EQ(w.path.size(), 17u);
            EXPECT_EQ(w.pathPos, 0u);
            EXPECT_EQ(s.pathCount, paths + 1);
        }
    }
    // No way near the focus: the walker is put at its target and the failure counted.
    flatWalkGrid(s, 8, 8, 0);
    // The focus is put right at the start, so this walk takes the search branch and can fail there
    // instead of being timed.
    s.viewPos = start;
    startWalk(s, 0, 4, 4, 20, 4);
    EXPECT_EQ(s.pathsFailed, 1);
    EXPECT_FLOAT_EQ(s.walkers[0].pos.x, target.x);
    EXPECT_EQ(s.walkers[0].pathPos, 1u);
}

// VESK_DEBUG_WALK_COMPARE and VESK_DEBUG_WALK_SPARSE are read once per process: the seeded
// searches run in a child.
TEST(WalkSearchCompare, DISABLED_Child) {
    // The DISABLED_ prefix keeps this test out of ordinary runs; if disabled tests are switched on
    // by hand, it returns here outside a child process.
    if (!isChildProcess()) return;
    std::mt19937 rng(2024);
    SimState s;
    std::vector<WalkPos> path;
    for (int i = 0; i < 10000; ++i) {
        // A new grid every 50 searches gives 200 grids. Each has 6 x 6 map cells, which is 24 walk
        // cells a side and matches the coordinates 0 to 23.
        if (i % 50 == 0) randomWalkGrid(s, rng, 6, 6);
        std::uniform_int_distribution<int> coord(0, 23), layer(0, 2);
        // One start in three on average is asked for on layer 1, using the same bit 13 of y as
        // above.
        const int sl = layer(rng) == 2 ? 1 : 0;
        findWalkPath(s, coord(rng), coord(rng) | sl << 13, coord(rng), coord(rng), path, (i % 7) == 0, false);
    }
}

TEST(WalkSearchCompare, TenThousandSeededSearchesAgree) {
    // A child process is needed for each table, because the settings are read only once per
    // process.
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "sparse table" : "dense table");
        ChildOptions o;
        o.env["VESK_DEBUG_WALK_COMPARE"] = "1";
        if (sparse) o.env["VESK_DEBUG_WALK_SPARSE"] = "1";
        const ChildResult r = runTestInChild("WalkSearchCompare.DISABLED_Child", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A child that returned early would also exit with 0. The summary line with the full count
        // proves that all the searches ran and were compared.
        EXPECT_TRUE(has(r.err, "walk compare: 10000 searches, 0 differ")) << r.err.substr(0, 4000);
        EXPECT_FALSE(has(r.err, "walk compare: differs")) << r.err.substr(0, 4000);
    }
}

} // namespace
} // namespace vesk::test
