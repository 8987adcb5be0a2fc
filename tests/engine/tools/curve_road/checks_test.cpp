// The curve-road tool's obstacle test, junction fit, meeting angles, the curve under the pointer,
// the ring curves and the highlighted cells, on small maps with real curve geometry.
#include "engine/map/grid_edit.h"
#include "engine/map/grid_object.h"
#include "engine/tools/curve_road/checks.h"
#include "engine/tools/grid_selection.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/tools/game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;

namespace {

engine::CurveToolState& freshCurveTool() {
    engine::CurveToolState& s = engine::curveToolState();
    s = engine::CurveToolState{};
    return s;
}

// A ToolGame whose maps also know a tree template (type 19) at index 7.
struct CurveCheckGame : ToolGame {
    static constexpr std::uint16_t kTree = 7;
    static constexpr std::uint16_t kGhost = 8;
    CurveCheckGame()
        : ToolGame("$tree = $g.loadGridObject(\"tree\", \"/t/a.object\"); $tree.type = 19; $tree.flags = 0;"
                   " $tree.width = 1; $tree.length = 1; $tree.height = 1;\n"
                   "$ghost = $g.loadGridObject(\"ghost\", \"/t/a.object\"); $ghost.type = 20;"
                   " $ghost.flags = 0x100000; $ghost.width = 1; $ghost.length = 1; $ghost.height = 1;\n"
                   "$other = new_grid(this);\n$other.setSize(16, 16);\n") {}
    engine::GridData& curveMapWith(std::vector<Item> items) {
        return build({"house", "pond", "yielding", "tunnel", "bridge", "attach", "ferry", "tree", "ghost"}, std::move(items));
    }
};

} // namespace

TEST(CurveJunctionFit, SetBackGuardAndChains) {
    const render::Vec3 east{1, 0, 0}, north{0, 0, 1};
    const struct Case {
        const char* name;
        int kind;
        float guard;
        int chainA, chainB;  // further straight blocks offered on each side (kind 3)
        float setBack;
        bool fits;
        std::size_t blocks;  // block items after the fit (kind 3)
    } cases[] = {
        {"curve end, guard 8", 1, 8.0f, 0, 0, 7.0f, true, 0},
        {"curve end, guard 7.9", 1, 7.9f, 0, 0, 7.0f, false, 0},
        {"curve middle, guard 8", 2, 8.0f, 0, 0, 7.0f, true, 0},
        {"block without chains", 3, 1e9f, 0, 0, 7.0f, false, 1},
        {"block with chain on one side only", 3, 1e9f, 1, 0, 7.0f, false, 2},
        {"block with a chain block each side", 3, 1e9f, 2, 1, 7.0f, true, 3},
    };
    for (const Case& c : cases) {
        engine::CurveToolState& tool = freshCurveTool();
        tool.curveKind = 0;  // half width 6, piece length 12
        engine::CurveSnap snap;
        snap.kind = c.kind;
        snap.guard = c.guard;
        snap.junctionHalfWidth = 6.0f;
        snap.arms = {east};
        snap.blockItems = {40, 41, 42};
        snap.blockEndA = {-6, 0, 0};
        snap.blockEndB = {6, 0, 0};
        for (int i = 0; i < c.chainA; ++i) {
            snap.chainAItems.push_back(50 + i);
            snap.chainAPoints.push_back({-18.0f - 12.0f * i, 0, 0});
        }
        for (int i = 0; i < c.chainB; ++i) {
            snap.chainBItems.push_back(60 + i);
            snap.chainBPoints.push_back({18.0f + 12.0f * i, 0, 0});
        }
        engine::fitJunction(snap, {0, 0, 5});  // perpendicular to the arm, not unit length
        EXPECT_NEAR(snap.setBack, c.setBack, 1e-4f) << c.name;
        EXPECT_NEAR(snap.mouthDepth, 6.0f + c.setBack, 1e-4f) << c.name;
        EXPECT_EQ(snap.fits, c.fits) << c.name;
        if (c.kind == 3) {
            EXPECT_EQ(snap.blockItems.size(), c.blocks) << c.name;
            EXPECT_EQ(snap.blockItems.front(), 40u) << c.name;
        }
        if (c.kind == 3 && c.fits) {
            // One chain block per side covers need 8 beyond half a block (6).
            EXPECT_FLOAT_EQ(snap.endA.x, -18.0f) << c.name;
            EXPECT_FLOAT_EQ(snap.endB.x, 18.0f) << c.name;
        }
    }
    (void)north;

    // Kind 0 is left alone; a short set-back stays within the snapped block.
    engine::CurveSnap plain;
    plain.arms = {east};
    engine::fitJunction(plain, north);
    EXPECT_EQ(plain.mouthDepth, 0.0f);
    EXPECT_TRUE(plain.fits);
    engine::CurveSnap wide;
    wide.kind = 3;
    wide.blockItems = {9, 10};
    wide.blockEndA = {-6, 0, 0};
    wide.blockEndB = {6, 0, 0};
    freshCurveTool().curveKind = 3;  // alley: half width 1.5, need 3.5 > half 1.5 still: no chain
    engine::fitJunction(wide, north);
    EXPECT_FALSE(wide.fits);
    EXPECT_EQ(wide.blockItems, (std::vector<std::uint32_t>{9}));
}

TEST(CurveJunctionFit, MinAngle) {
    const struct Case {
        const char* name;
        std::vector<render::Vec3> arms;
        float dx, dz, degrees;
    } cases[] = {
        {"no arms", {}, 1, 0, 180},
        {"opposite arm", {{-1, 0, 0}}, 1, 0, 180},
        {"perpendicular arm", {{0, 0, 1}}, 3, 0, 90},
        {"nearest of two", {{0, 0, 1}, {std::sqrt(0.5f), 0, std::sqrt(0.5f)}}, 1, 0, 45},
        {"same direction", {{0, 0, -1}}, 0, -7, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(engine::junctionMinAngle(c.arms, c.dx, c.dz), c.degrees, 0.01f) << c.name;
}

TEST(CurveRoundabout, FourCurvesChainHeadToTail) {
    engine::CurveToolState& tool = freshCurveTool();
    tool.startPoint = {10, 2, -4};
    for (int kind : {0, 2}) {
        for (bool oneLane : {false, true}) {
            const auto ring = engine::roundaboutCurves(oneLane, kind, 20.0f);
            ASSERT_EQ(ring.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                const auto& a = ring[i];
                const auto& b = ring[(i + 1) % 4];
                EXPECT_EQ(a.endPoint, b.startPoint) << i;
                EXPECT_EQ(a.endDir, b.startDir) << i;
                EXPECT_EQ(a.startPoint[1], 2.0f);
                EXPECT_NEAR(std::hypot(a.startPoint[0] - 10, a.startPoint[2] + 4), 20.0f, 1e-5f);
                EXPECT_FLOAT_EQ(a.startHandle, 0.5523f * 20.0f);
                EXPECT_EQ(a.kind, kind);
                EXPECT_EQ(a.flags, (kind == 0 && oneLane) ? 0xE0 : 0xA0) << kind << oneLane;
            }
            EXPECT_EQ(ring[0].startPoint, (std::array<float, 3>{30, 2, -4}));
        }
    }
}

TEST(CurveUnderPoint, NearestEdgeWithinOneAndAHalf) {
    engine::GridData map = curveMap(64, 64, 3);
    // A small road (half width 6) at z = 0 and a large road (half width 12) at z = 20.
    map.curves = {straightCurve(-60, 0, 60, 0), straightCurve(-60, 20, 60, 20, 1)};
    const struct Case {
        float x, z;
        int expected;
    } cases[] = {
        {0, 0, 0},      {0, -7.4f, 0},  {0, -7.6f, -1}, {0, 6.9f, 0},  // 0.9 past the small edge, 1.1 past the large
        {0, 7.2f, 1},   {0, 20, 1},     {0, 33.4f, 1},  {0, 33.6f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::curveUnderPoint(map, {c.x, 0, c.z}), c.expected) << c.x << "," << c.z;

    // Equal distances keep the first curve.
    map.curves = {straightCurve(-60, -6, 60, -6), straightCurve(-60, 6, 60, 6)};
    EXPECT_EQ(engine::curveUnderPoint(map, {0, 0, 0}), 0);

    // A joined start does not count for a point beyond it.
    map.curves = {straightCurve(0, 0, 60, 0, 0, 0x01)};
    EXPECT_EQ(engine::curveUnderPoint(map, {-2, 0, 0}), -1);
    EXPECT_EQ(engine::curveUnderPoint(map, {2, 0, 0}), 0);
    map.curves[0].flags = 0;
    EXPECT_EQ(engine::curveUnderPoint(map, {-2, 0, 0}), 0);
}

TEST(CurveUnderPoint, TwoWayRingCountsOneSideOnly) {
    engine::GridData map = curveMap(64, 64, 3);
    for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0xA0}}) {
        map.curves = {straightCurve(-60, 0, 60, 0, 2, flags)};
        const bool north = engine::curveUnderPoint(map, {0, 0, 14}) == 0;
        const bool south = engine::curveUnderPoint(map, {0, 0, -14}) == 0;
        if (flags == 0) {
            EXPECT_TRUE(north && south);
        } else {
            EXPECT_NE(north, south);
        }
    }
}

TEST(CurveObstacles, TreesBuildingsBridgesAndMouths) {
    const struct Case {
        const char* name;
        std::uint16_t tpl;
        int cellX;
        std::uint8_t level;
        float y;
        float startMouth;  // start snap kind 1 with this mouth depth; 0: no start snap
        std::size_t trees, others;
        float endMouth = 0;  // end snap kind 2 with this mouth depth; 0: no end snap
        int lengthCells = 40;  // the road runs from the west edge for this many cells
        // The item is what an end joins: 1 the start's road end, 2 the end snap's road end, 3 a
        // block the start snap replaces, 4 a block the end snap replaces; 5 the start's road end
        // while the start-joins flag is clear.
        int joined = 0;
        float across = 0;  // the road's centre line lies this far north of the item's cell centre
    } cases[] = {
        {"tree under a road", CurveCheckGame::kTree, 8, 0, 0, 0, 1, 0},
        {"house under a road", kHouse, 8, 0, 0, 0, 0, 1},
        {"house under a high ground road", kHouse, 8, 0, 12, 0, 0, 1},
        {"house under a high bridge", kHouse, 8, 1, 12, 0, 0, 0},
        {"house under a low bridge", kHouse, 8, 1, 6, 0, 0, 1},
        {"never-obstructing item", CurveCheckGame::kGhost, 8, 0, 0, 0, 0, 0},
        {"house within the start mouth", kHouse, 1, 0, 0, 13, 0, 0},
        {"house past the start mouth", kHouse, 8, 0, 0, 13, 0, 1},
        // The road ends inside the map at cell 13 (x 16.5); with its free ends extended it is
        // 52.5 long, so an end mouth of 13 reaches back to arc 39.5 (cell 12 is at 43.5).
        {"house within the end mouth", kHouse, 12, 0, 0, 0, 0, 0, 13, 13},
        {"house short of the end mouth", kHouse, 8, 0, 0, 0, 0, 1, 13, 13},
        {"house near the end without an end snap", kHouse, 12, 0, 0, 0, 0, 1, 0, 13},
        // A tunnel is closed beyond one piece (about 12) from its free start: cell 8 lies over
        // the closed stretch, cell 1 by the open portal.
        {"house over a closed tunnel", kHouse, 8, 2, 0, 0, 0, 0},
        {"tree over a closed tunnel", CurveCheckGame::kTree, 8, 2, 0, 0, 0, 0},
        {"house by a tunnel portal", kHouse, 1, 2, 0, 0, 0, 1},
        {"the start's road end", kHouse, 8, 0, 0, 0, 0, 0, 0, 40, 1},
        {"the end snap's road end", kHouse, 8, 0, 0, 0, 0, 0, 0, 40, 2},
        {"a block the start replaces", kHouse, 8, 0, 0, 0, 0, 0, 0, 40, 3},
        {"a block the end replaces", kHouse, 8, 0, 0, 0, 0, 0, 0, 40, 4},
        {"a road end the start does not join", kHouse, 8, 0, 0, 0, 0, 1, 0, 40, 5},
        // A small road is 6 to its outer edge: items count from half a unit inside it.
        {"house 5.75 off the centre line", kHouse, 8, 0, 0, 0, 0, 0, 0, 40, 0, 5.75f},
        {"house 5.25 off the centre line", kHouse, 8, 0, 0, 0, 0, 1, 0, 40, 0, 5.25f},
        {"house 5.25 off on the other side", kHouse, 8, 0, 0, 0, 0, 1, 0, 40, 0, -5.25f},
    };
    for (const Case& c : cases) {
        engine::CurveToolState& tool = freshCurveTool();
        CurveCheckGame g;
        engine::GridData& m = g.curveMapWith({at(c.tpl, c.cellX, 5)});
        const auto [cx, cz] = g.cellCentre(c.cellX, 5);
        const auto [x0, z0] = g.cellCentre(0, 5);
        auto curve = straightCurve(x0 - 1.5f, cz + c.across, x0 + static_cast<float>(c.lengthCells) * m.cellSize, cz + c.across, 0,
                                   0, c.y);
        curve.level = c.level;
        (void)cx;
        if (c.startMouth > 0) {
            tool.startSnap.kind = 1;
            tool.startSnap.mouthDepth = c.startMouth;
        }
        if (c.endMouth > 0) {
            tool.endSnap.kind = 2;
            tool.endSnap.mouthDepth = c.endMouth;
        }
        tool.startOnRoadEnd = c.joined == 1;
        if (c.joined == 1 || c.joined == 5) tool.startRoadEnd.item = 0;
        if (c.joined == 2) {
            tool.endSnap.onRoadEnd = true;
            tool.endSnap.roadEnd.item = 0;
        }
        if (c.joined == 3) tool.startSnap.blockItems = {0};
        if (c.joined == 4) tool.endSnap.blockItems = {0};
        std::vector<std::uint32_t> trees, others;
        engine::GridEditBatch batch(g.vm(), g.grid());
        const bool refused = engine::curveObstacles(g.vm(), g.grid(), curve, trees, others);
        EXPECT_EQ(trees.size(), c.trees) << c.name;
        EXPECT_EQ(others.size(), c.others) << c.name;
        EXPECT_EQ(refused, c.others > 0) << c.name;
    }
}

TEST(CurveHighlight, MarkReleasesOnlyItsOwnGrid) {
    freshCurveTool();
    CurveCheckGame g;
    g.curveMapWith({});
    engine::GridObj* a = engine::asGrid(g.var(u"other"));
    engine::GridObj* b = g.grid();
    ASSERT_TRUE(a && a->data && b->data);
    const auto [x0, z0] = g.cellCentre(2, 5);
    const auto [x1, z1] = g.cellCentre(13, 5);
    const std::vector<engine::GridData::CurveRoad> road = {straightCurve(x0, z0, x1, z1)};

    // Cells under the road are selected, and the next mark releases them first.
    engine::markCurveCells(g.vm(), b, road, false);
    const std::set<std::uint32_t> underRoad = b->highlightedCells;
    EXPECT_TRUE(underRoad.count(5 * 16 + 8));
    EXPECT_FALSE(underRoad.count(12 * 16 + 8));
    engine::markCurveCells(g.vm(), b, {}, false);
    EXPECT_TRUE(b->highlightedCells.empty());

    // Marked on A, then the scripts drop A: marking on B must not unselect anything on B.
    engine::markCurveCells(g.vm(), a, road, false);
    EXPECT_FALSE(a->highlightedCells.empty());
    *g.engine->root->findVar(u"other") = script::Value();
    engine::gridSelectArea(g.vm(), b, 0, 0, 16, 16, false);
    engine::markCurveCells(g.vm(), b, {}, false);
    EXPECT_EQ(b->highlightedCells.size(), 256u);

    // A grid that loaded another map since the mark is not unselected either.
    engine::markCurveCells(g.vm(), b, road, true);
    g.curveMapWith({});
    engine::gridSelectArea(g.vm(), b, 0, 0, 16, 16, false);
    b->previewShown = true;
    const auto generation = b->curveGeneration;
    engine::curveToolState().previewFits = true;
    engine::clearCurveHighlight(b);
    EXPECT_EQ(b->highlightedCells.size(), 256u);
    EXPECT_FALSE(b->previewShown);
    EXPECT_EQ(b->curveGeneration, generation + 1);
    EXPECT_FALSE(engine::curveToolState().previewFits);
    engine::markCurveCells(g.vm(), b, {}, false);  // leaves no grid held past the game
}

TEST(CurveHighlight, MarkSelectsTheItemsUnderTheRoadOnly) {
    const struct Case {
        const char* name;
        int x0, z0, x1, z1;  // cells of the road's ends
        std::vector<std::pair<int, int>> under, beside;  // cells of houses
    } cases[] = {
        // Half width 6 on 3-unit cells: rows 3 to 7 of a road along row 5 are under it.
        {"along a row", 2, 5, 13, 5, {{8, 5}, {8, 7}, {3, 3}}, {{8, 8}, {8, 2}, {13, 12}}},
        // The corners of a diagonal's rectangle are not under it.
        {"diagonal", 2, 2, 13, 13, {{8, 8}, {9, 7}, {5, 6}}, {{13, 2}, {2, 13}, {11, 5}}},
    };
    for (const Case& c : cases) {
        freshCurveTool();
        CurveCheckGame g;
        std::vector<Item> items;
        for (const auto& [x, z] : c.under) items.push_back(at(kHouse, x, z));
        for (const auto& [x, z] : c.beside) items.push_back(at(kHouse, x, z));
        g.curveMapWith(items);
        engine::GridObj* grid = g.grid();
        const auto [ax, az] = g.cellCentre(c.x0, c.z0);
        const auto [bx, bz] = g.cellCentre(c.x1, c.z1);
        engine::markCurveCells(g.vm(), grid, {straightCurve(ax, az, bx, bz)}, true);
        const std::vector<Item>& placed = grid->data->items;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            const bool under = i < c.under.size();
            EXPECT_EQ((placed[i].flags & engine::kItemSelected) != 0, under) << c.name << " item " << i;
            EXPECT_EQ((placed[i].flags & engine::kItemMarked) != 0, under) << c.name << " item " << i;
            const std::uint32_t cell = static_cast<std::uint32_t>(placed[i].z) * 16 + static_cast<std::uint32_t>(placed[i].x);
            EXPECT_EQ(grid->highlightedCells.count(cell), under ? 1u : 0u) << c.name << " item " << i;
        }
        if (c.x0 != c.x1 && c.z0 != c.z1) {
            // Away from its ends the diagonal covers the cells within 6 of it: |x - z| <= 2.
            for (int z = 4; z <= 11; ++z)
                for (int x = 0; x < 16; ++x)
                    EXPECT_EQ(grid->highlightedCells.count(static_cast<std::uint32_t>(z * 16 + x)), std::abs(x - z) <= 2 ? 1u : 0u)
                        << c.name << " cell " << x << "," << z;
        }
        // The next mark releases the cells and the items with them.
        engine::markCurveCells(g.vm(), grid, {}, false);
        EXPECT_TRUE(grid->highlightedCells.empty()) << c.name;
        for (const Item& item : grid->data->items) EXPECT_EQ(item.flags & engine::kItemSelected, 0u) << c.name;
    }
}

TEST(CurveToolDefaults, StateAndEmptySnap) {
    const engine::CurveToolState s;
    EXPECT_EQ(s.toolMode, 1);
    EXPECT_EQ(s.step, 0);
    EXPECT_EQ(s.hoveredCurve, -1);
    EXPECT_FALSE(s.previewFits);
    EXPECT_EQ(s.previewCurve.startDir, (std::array<float, 2>{1, 0}));
    EXPECT_EQ(s.previewCurve.startHandle, 0.0f);
    const engine::CurveSnap snap;
    EXPECT_FALSE(snap.snapped);
    EXPECT_EQ(snap.kind, 0);
    EXPECT_EQ(snap.guard, 1e9f);
    EXPECT_TRUE(snap.fits);
    EXPECT_EQ(&engine::curveToolState(), &engine::curveToolState());
}
