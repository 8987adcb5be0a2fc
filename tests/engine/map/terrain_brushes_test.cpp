// Round terrain brushes, water, and the replay of recorded brush strokes on a 64 x 64 map of a
// running engine.
#include "engine/map/grid_edit.h"
#include "engine/map/terrain_brushes.h"
#include "engine/map/timeline_replay.h"
#include "engine/tools/laying/ground_paint.h"
#include "tests/engine/scripted_game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using Cells = std::vector<std::pair<std::int32_t, std::int32_t>>;

namespace {

// A flat 64 x 64 map at height 0 without flags; the edit record is built before each brush.
struct BrushGame : ScriptedGame {
    BrushGame() : ScriptedGame("$g = new_grid(this);\n$g.setSize(64, 64);\n") {
        map().heights.assign(64 * 64, 0);
        map().cellFlags.assign(64 * 64, 0);
        state();
    }
    GridData& map() { return *grid()->data; }
    engine::TerrainHeights::Ref h(int x, int z) { return map().heights[static_cast<std::size_t>(z) * 64 + x]; }
    std::uint16_t& f(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z) * 64 + x]; }
    GridEditState& state() { return gridEditState(vm(), grid()); }
    void brush(int mode, float radius, float cx, float cz, int strength, bool mark = false, int shape = 0,
               const float* previous = nullptr) {
        gridRoundBrush(grid(), mode, radius, cx, cz, strength, mark, shape, previous);
    }
    void replay(std::uint8_t kind, std::uint8_t size, std::int16_t amount, std::vector<BrushPoint> points, bool preview = false) {
        Action a(kActionBrush);
        a.brushKind = kind;
        a.brushSize = size;
        a.brushAmount = amount;
        a.brushPoints = std::move(points);
        TimelineReplay r(vm(), grid());
        replayTimelineBrush(r, a, preview);
    }
};

bool sameRect(const CellRect& r, int x0, int z0, int x1, int z1) {
    return r.minX == x0 && r.minZ == z0 && r.maxX == x1 && r.maxZ == z1;
}

TEST(TerrainBrushes, BrushCellsByShape) {
    BrushGame g;
    Cells circle;
    for (int z = 8; z <= 12; ++z)
        for (int x = 8; x <= 12; ++x)
            if ((x - 10) * (x - 10) + (z - 10) * (z - 10) <= 4) circle.emplace_back(x, z);
    ASSERT_EQ(circle.size(), 13u);
    EXPECT_EQ(gridRoundBrushCells(g.grid(), 2.0f, 10.5f, 10.5f, 0), circle);
    EXPECT_EQ(gridRoundBrushCells(g.grid(), 2.0f, 10.5f, 10.5f, 3), circle);  // 3 counts as a circle
    EXPECT_EQ(gridRoundBrushCells(g.grid(), 0.5f, 3.0f, 3.0f, 1), (Cells{{2, 2}, {3, 2}, {2, 3}, {3, 3}}));
    EXPECT_EQ(gridRoundBrushCells(g.grid(), 1.0f, 3.5f, 3.5f, 2), (Cells{{3, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}}));
    // Cut to the map; off the map, a NaN centre or no radius: nothing.
    EXPECT_EQ(gridRoundBrushCells(g.grid(), 0.5f, 0.0f, 0.0f, 1), (Cells{{0, 0}}));
    EXPECT_TRUE(gridRoundBrushCells(g.grid(), 2.0f, -40.0f, 10.0f, 0).empty());
    EXPECT_TRUE(gridRoundBrushCells(g.grid(), 2.0f, std::nanf(""), 10.0f, 0).empty());
    EXPECT_TRUE(gridRoundBrushCells(g.grid(), 0.0f, 10.5f, 10.5f, 0).empty());
}

TEST(TerrainBrushes, OutlineShapesContainTheirInside) {
    const BrushShape square{4, 0, 0, 1, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
    EXPECT_TRUE(square.polyContains(1, 1));
    EXPECT_FALSE(square.polyContains(5, 1));
    EXPECT_FALSE(square.polyContains(-0.5, 2));
    EXPECT_FALSE((BrushShape{4, 0, 0, 1, {{0, 0}, {4, 0}}}).polyContains(1, 0));
    // An outline brush of the operations has no outline: it covers nothing.
    BrushGame g;
    EXPECT_TRUE(gridRoundBrushCells(g.grid(), 3.0f, 10.0f, 10.0f, 4).empty());
}

TEST(TerrainBrushes, HeightModes) {
    struct Row {
        const char* what;
        int mode, strength;
        std::int16_t before;     // every corner
        std::int16_t centre;     // corner (10, 10) after
        std::int16_t half;       // corner (11, 10), weight 0.5
        std::int16_t far;        // corner (12, 10), distance 2
    };
    const Row rows[] = {
        {"raise", 20, 100, 0, 100, 50, 0},
        {"lower to the floor", 20, -10000, -1000, -1536, -1536, -1000},
        {"level to 0", 19, 0, 300, 0, 150, 300},
        {"level up", 19, 200, 100, 200, 150, 100},
    };
    for (const Row& r : rows) {
        BrushGame g;
        g.map().heights.assign(64 * 64, r.before);
        g.f(10, 11) |= kCellHeightFixed;
        g.brush(r.mode, 2.0f, 10.0f, 10.0f, r.strength);
        EXPECT_EQ(g.h(10, 10), r.centre) << r.what;
        EXPECT_EQ(g.h(11, 10), r.half) << r.what;
        EXPECT_EQ(g.h(12, 10), r.far) << r.what;
        EXPECT_EQ(g.h(10, 11), r.before) << r.what << ": a corner fixed by an item never moves";
        // Rectangle of corners 7..13 and one more on each side, for the cover and the terrain.
        EXPECT_TRUE(sameRect(g.state().coverRect, 6, 6, 14, 14)) << r.what;
        EXPECT_TRUE(sameRect(g.state().terrainRect, 6, 6, 14, 14)) << r.what;
    }
}

TEST(TerrainBrushes, SmoothingASpikeAndDrainingRaisedWater) {
    BrushGame g;
    g.h(20, 20) = 100;
    g.brush(21, 2.0f, 20.0f, 20.0f, 0);
    EXPECT_EQ(g.h(20, 20), 20);  // (100 + 0 + 0 + 0 + 0) / 5 at full weight
    EXPECT_EQ(g.h(21, 20), 10);  // its average is 100 / 5 = 20, taken at weight 0.5
    // A flooded basin at -400: raising its middle above -320 drains only the cells whose four
    // corners all rose; lowering never floods.
    BrushGame w;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) {
            w.h(x, z) = -400;
            w.f(x, z) = kCellWater;
        }
    w.brush(20, 3.0f, 30.0f, 30.0f, 200);
    EXPECT_FALSE(w.f(30, 30) & kCellWater);
    EXPECT_TRUE(w.f(32, 30) & kCellWater);  // its corner (33, 30) stays below -320
    EXPECT_TRUE(w.f(10, 10) & kCellWater);
    BrushGame dry;
    dry.brush(20, 3.0f, 30.0f, 30.0f, -1000);
    EXPECT_EQ(dry.h(30, 30), -1000);
    EXPECT_FALSE(dry.f(30, 30) & kCellWater);
}

TEST(TerrainBrushes, FlagModesAndMarking) {
    BrushGame g;
    g.f(10, 10) = 0x1088;  // built up, bit 7 and fixed
    g.brush(12, 1.0f, 10.5f, 10.5f, 0);
    EXPECT_EQ(g.f(10, 10), 0x10A2);  // paint value 2 with bit 5; bit 3 cleared
    g.brush(18, 1.0f, 10.5f, 10.5f, 0);
    EXPECT_EQ(g.f(10, 10), 0x1080);  // bits 0..2 and 5 cleared, the rest kept

    // Marking: unpainted cells get bit 6 alone, painted ones stay.
    g.f(30, 30) = 0x0025;
    g.f(31, 30) = 0x000A;
    g.brush(3, 1.0f, 31.0f, 30.5f, 0, true);
    EXPECT_EQ(g.f(30, 30), 0x0040);
    EXPECT_EQ(g.f(31, 30), 0x000A);

    // Marking with another mode does nothing, not even the rectangles.
    BrushGame m;
    m.brush(20, 2.0f, 10.0f, 10.0f, 100, true);
    EXPECT_EQ(m.h(10, 10), 0);
    EXPECT_TRUE(m.state().coverRect.empty());
    EXPECT_TRUE(m.state().terrainRect.empty());
}

TEST(TerrainBrushes, PaintStrokesReportTheSweptRectangle) {
    BrushGame g;
    const float same[2] = {20.0f, 20.0f};
    g.brush(4, 2.0f, 20.0f, 20.0f, 0, false, 0, same);
    EXPECT_TRUE(sameRect(g.state().coverRect, 16, 16, 24, 24));  // the brush rectangle only
    EXPECT_TRUE(g.state().terrainRect.empty());
    BrushGame s;
    const float from[2] = {10.0f, 20.0f};
    s.brush(4, 2.0f, 20.0f, 20.0f, 0, false, 0, from);
    EXPECT_TRUE(sameRect(s.state().coverRect, 7, 16, 24, 24));  // from floor(10 - 2) - 1
}

TEST(TerrainBrushes, RandomVariationStaysInTheThreeBits) {
    BrushGame g;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) g.f(x, z) = static_cast<std::uint16_t>((x + z) % 8);
    g.f(20, 20) = 0x000D;  // built up: left alone
    std::srand(7);
    for (int i = 0; i < 20; ++i) g.brush(22, 4.0f, 20.5f, 20.5f, i % 2 ? 20000 : -20000);
    bool changed = false;
    for (int z = 15; z <= 26; ++z)
        for (int x = 15; x <= 26; ++x) {
            EXPECT_EQ(g.f(x, z) & ~0x7, x == 20 && z == 20 ? 0x8 : 0) << x << "," << z;
            changed |= (g.f(x, z) & 7) != (x + z) % 8;
        }
    EXPECT_TRUE(changed);
    EXPECT_EQ(g.f(20, 20), 0x000D);
    EXPECT_EQ(g.f(30, 30), 60 % 8);
}

TEST(TerrainBrushes, FloodingAndDraining) {
    BrushGame g;
    // A basin of 3 x 2 low cells (corners 10..13 by 10..12 at -400) in high ground.
    for (int z = 10; z <= 12; ++z)
        for (int x = 10; x <= 13; ++x) g.h(x, z) = -400;
    EXPECT_TRUE(gridSetWaterFlag(g.grid(), 11, 11, true));
    int wet = 0;
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) wet += (g.f(x, z) & kCellWater) != 0;
    // Low cells: those with a corner in the basin, 9..13 by 9..12.
    EXPECT_EQ(wet, 5 * 4);
    EXPECT_TRUE(sameRect(g.state().coverRect, 9, 9, 14, 13));
    EXPECT_TRUE(sameRect(g.state().terrainRect, 9, 9, 14, 13));
    EXPECT_FALSE(gridSetWaterFlag(g.grid(), 11, 11, true));  // already so
    EXPECT_TRUE(gridSetWaterFlag(g.grid(), 12, 12, false));
    EXPECT_FALSE(g.f(9, 9) & kCellWater);

    // A start cell with high neighbours: only itself, whatever its height.
    BrushGame one;
    EXPECT_TRUE(gridSetWaterFlag(one.grid(), 5, 5, true));
    EXPECT_TRUE(one.f(5, 5) & kCellWater);
    EXPECT_FALSE(one.f(6, 5) & kCellWater);
    EXPECT_TRUE(sameRect(one.state().coverRect, 5, 5, 6, 6));
    one.state().coverRect.clear();
    one.state().terrainRect.clear();
    EXPECT_FALSE(gridSetWaterFlag(one.grid(), 5, 5, true));
    EXPECT_TRUE(one.state().coverRect.empty());
    EXPECT_FALSE(gridSetWaterFlag(one.grid(), 64, 5, true));
    EXPECT_FALSE(gridSetWaterFlag(one.grid(), -1, 5, true));
}

TEST(BrushReplay, SquareBrushes) {
    BrushGame g;
    g.replay(19, 2, 100, {{20, 20}});
    EXPECT_EQ(g.h(20, 20), 100);
    EXPECT_EQ(g.h(20, 18), 0);    // row offset -2: corner distance 4
    EXPECT_EQ(g.h(20, 21), 100);  // row offset +1: corner distance 0
    EXPECT_TRUE(sameRect(g.state().terrainRect, 17, 17, 24, 24));

    BrushGame raise;
    raise.replay(20, 1, -2000, {{5, 5}});
    EXPECT_EQ(raise.h(5, 5), -1536);

    // Size 0: the four corners (x, z) .. (x + 1, z + 1) move; only the cell (x, z) is painted.
    BrushGame zero;
    zero.replay(20, 0, 30, {{8, 8}});
    EXPECT_EQ(zero.h(8, 8), 30);
    EXPECT_EQ(zero.h(9, 9), 30);
    EXPECT_EQ(zero.h(10, 9), 0);
    zero.replay(5, 0, 0, {{8, 8}});
    EXPECT_EQ(zero.f(8, 8), 0x000C);
    EXPECT_EQ(zero.f(9, 8), 0);
}

TEST(BrushReplay, PreviewsAndPaint) {
    BrushGame g;
    g.replay(20, 2, 100, {{20, 20}}, true);
    EXPECT_EQ(g.h(20, 20), 0);
    EXPECT_TRUE(g.state().coverRect.empty());
    g.f(21, 20) = 0x0009;  // painted
    g.replay(3, 1, 0, {{20, 20}}, true);
    EXPECT_EQ(g.f(20, 20), 0x0040);
    EXPECT_EQ(g.f(21, 20), 0x0009);

    // A square paint brush erases the cell's paint edge and paints value 2 with bit 3.
    BrushGame p;
    p.map().paintEdges[(7u << 16) | 6u] = PaintEdge{};
    p.map().paintEdges[(30u << 16) | 30u] = PaintEdge{};
    p.replay(3, 0, 0, {{6, 7}});
    EXPECT_EQ(p.map().paintEdges.count((7u << 16) | 6u), 0u);
    EXPECT_EQ(p.map().paintEdges.size(), 1u);
    EXPECT_EQ(p.f(6, 7), 0x000A);
}

TEST(BrushReplay, RoundBrushes) {
    // Mode 20 round (0x54): every point with strength A, in eighths of a cell.
    BrushGame g;
    g.replay(0x54, 1, 40, {{80, 80}, {240, 160}});
    EXPECT_EQ(g.h(10, 10), 40);
    EXPECT_EQ(g.h(30, 20), 40);
    // A paint stroke (0x41, amount 2) of pairs: the segment p0 -> p1 reports its swept cells.
    BrushGame s;
    s.replay(0x41, 1, 2, {{80, 80}, {80, 80}, {80, 80}, {240, 80}});
    // The plain brush at p0 covers 6..14; the sweep from p0 to p1 reaches floor(10 - 1.5) - 1 to
    // ceil(30 + 1.5) + 1, the brush at p1 26..34.
    EXPECT_TRUE(sameRect(s.state().coverRect, 6, 6, 34, 14));
    EXPECT_EQ(s.f(10, 10), 0x0008);  // paved in variant 0, not marked
    // As a preview every point marks.
    BrushGame m;
    m.replay(0x41, 1, 2, {{80, 80}, {240, 80}}, true);
    EXPECT_EQ(m.f(10, 10), 0x0040);
    EXPECT_EQ(m.f(30, 10), 0x0040);
    EXPECT_EQ(m.f(20, 10), 0);
}

TEST(BrushReplay, SmoothingDrainsWater) {
    BrushGame g;
    for (int z = 18; z <= 23; ++z)
        for (int x = 18; x <= 23; ++x) {
            g.h(x, z) = -330;
            g.f(x, z) = kCellWater;
        }
    for (int z = 20; z <= 21; ++z)
        for (int x = 20; x <= 21; ++x) g.h(x, z) = 1000;
    // Each of the four corners becomes (3 * 1000 - 2 * 330) / 5 = 468: the cell is no longer low.
    g.replay(21, 2, 0, {{20, 20}});
    EXPECT_EQ(g.h(21, 21), 468);
    EXPECT_FALSE(g.f(20, 20) & kCellWater);
    EXPECT_TRUE(g.f(23, 23) & kCellWater);
}

} // namespace
