// Terrain levelled under curve roads and their junctions, and the ground cover they claim. Maps of
// 32 x 32 cells of size 1: vertex (16, 16) is the world origin, cell (16, 16) spans [0, 1]^2.
#include "engine/curves/profile.h"
#include "engine/curves/terrain.h"
#include "engine/map/grid_object.h"
#include "script/binding.h"
#include "tests/engine/curve_maps.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;

namespace {

constexpr float kRoadY = 2.25f;      // the ground target below it is (2.25 - 0.25) * 256 = 512
// Ground heights are kept in steps of 1/256 of a world unit, so the 256 used in the cases below is
// a rise of one unit.
constexpr std::int16_t kTarget = 512;

// A grid object without a VM holding a 32 x 32 map of cell size 1: enough for levelling, which
// reports its cells to the grid's edit record.
struct LevelGrid {
    // Must stay declared before grid: members are initialised in declaration order and destroyed
    // in reverse, and the grid object is built on the address of cls.
    script::ClassInfo cls{"gsGrid"};
    script::Ref<GridObj> grid{new GridObj(&cls)};
    explicit LevelGrid(float cellSize = 1.0f) { grid->data = std::make_shared<GridData>(curveMap(32, 32, cellSize)); }
    GridData& map() { return *grid->data; }
    // Row-major index with the map's width of 32 written in and no range check, so x and y must
    // lie in 0..31. The result is a reference type: assigning to it sets the stored height, as the
    // prepare steps do.
    engine::TerrainHeights::Ref height(int x, int y) { return map().heights[static_cast<std::size_t>(y) * 32 + x]; }
    std::uint16_t& flags(int x, int y) { return map().cellFlags[static_cast<std::size_t>(y) * 32 + x]; }
    // Indexes curveCover directly, so the vector must already hold 32 x 32 marks; the tests assert
    // its length first or fill it themselves.
    std::uint8_t mark(int x, int y) { return map().curveCover[static_cast<std::size_t>(y) * 32 + x]; }
    // Compares against the whole mask because the cover is made of several bits: a cell holding
    // just some of them, such as 0x0100, does not count as covered yet.
    bool covered(int x, int y) { return (flags(x, y) & kCellItemCover) == kCellItemCover; }
};

// A road along x at height kRoadY, from x0 to x1 at z.
Curve roadAlongX(float x0, float x1, float z, int kind = 0, std::uint8_t flags = 0) {
    return straightCurve(x0, z, x1, z, kind, flags, kRoadY);
}

// The same 0.5 above the flat ground: low enough to cover it.
Curve groundRoad(float x0, float x1, float z, int kind = 0, std::uint8_t flags = 0) {
    // At kRoadY the road would claim no flat ground, since a height of 1.5 above it is already too
    // much in the cover cases.
    return straightCurve(x0, z, x1, z, kind, flags, 0.5f);
}

// Works on its own copy, so the curve passed in keeps its level. In the cases below level 1 is a
// bridge and level 2 a tunnel.
Curve withLevel(Curve c, std::uint8_t level) {
    c.level = level;
    return c;
}

// Mostly the road is moved and the vertex stays at the origin, so the road's z gives the distance.
// The half width g is 6 here and the pull fades out between g + 0.3 and g + 3: at 7.65 the share
// is (1.65 - 0.3) / 2.7 = 0.5, hence kTarget / 2. A locked cell holds the vertex of its own index;
// vertex (17, 16) still moves although it is a corner of locked cell (16, 16).
TEST(CurveLevelling, HeightsBesideARoad) {
    struct Case {
        const char* name;
        Curve road;
        std::function<void(LevelGrid&)> prepare;
        int x, y;  // the vertex looked at
        std::int16_t expected;
    } cases[] = {
        {"on the centre line", roadAlongX(-12, 12, 0), nullptr, 16, 16, kTarget},
        {"at g + 0.3 the target", roadAlongX(-12, 12, -6.3f), nullptr, 16, 16, kTarget},
        {"at g + 1.65 half-way", roadAlongX(-12, 12, -7.65f), nullptr, 16, 16, kTarget / 2},
        {"at g + 3 unchanged", roadAlongX(-12, 12, -9.0f), nullptr, 16, 16, 0},
        {"a locked cell is never changed", roadAlongX(-12, 12, 0), [](LevelGrid& g) { g.flags(16, 16) = kCellHeightFixed; }, 16,
         16, 0},
        {"the neighbour of a locked cell is", roadAlongX(-12, 12, 0), [](LevelGrid& g) { g.flags(16, 16) = kCellHeightFixed; },
         17, 16, kTarget},
        {"next to item cover ground above is lowered", roadAlongX(-12, 12, -2),
         [](LevelGrid& g) {
             // Vertex (16, 16) is the far corner of cell (15, 15), so item cover there touches it
             // although the cell with the vertex's own index stays clear.
             g.flags(15, 15) = kCellItemCover;
             g.height(16, 16) = 1000;
         },
         16, 16, kTarget},
        {"next to item cover ground below stays", roadAlongX(-12, 12, -2),
         [](LevelGrid& g) {
             g.flags(15, 15) = kCellItemCover;
             // Below the target of 512, so reaching it would mean raising ground beside an item.
             g.height(16, 16) = -100;
         },
         16, 16, -100},
        {"next to item cover beyond g nothing is lowered", roadAlongX(-12, 12, -7),
         [](LevelGrid& g) {
             // Here the road is 7 away, past the half width 6 but still inside the fading strip,
             // where a vertex without item cover beside it would be pulled down.
             g.flags(15, 15) = kCellItemCover;
             g.height(16, 16) = 1000;
         },
         16, 16, 1000},
        {"behind a start joined to a grid road", roadAlongX(2, 20, 0, 0, kCurveStartJoinsRoad), nullptr, 16, 16, 0},
        {"behind a free start the rounded end", roadAlongX(2, 20, 0), nullptr, 16, 16, kTarget},
        {"behind a joined start that counts as free", roadAlongX(2, 20, 0, 0, kCurveStartJoinsRoad | kCurveStartFree), nullptr,
         16, 16, kTarget},
        {"behind a start another curve continues", roadAlongX(2, 20, 0),
         [](LevelGrid& g) { g.map().curves.push_back(straightCurve(2, 0, 2, -20)); }, 16, 16, 0},
        {"behind a joined end", roadAlongX(-20, -2, 0, 0, kCurveEndJoinsRoad), nullptr, 16, 16, 0},
        {"an avenue roundabout on its right", roadAlongX(-12, 12, 0, kCurveAvenue, kCurveOneWay | kCurveRoundabout), nullptr,
         16, 21, kTarget},
        {"an avenue roundabout not on its left", roadAlongX(-12, 12, 0, kCurveAvenue, kCurveOneWay | kCurveRoundabout), nullptr,
         16, 11, 0},
        {"a one-way avenue on its left", roadAlongX(-12, 12, 0, kCurveAvenue, kCurveOneWay), nullptr, 16, 11, kTarget},
        {"a bridge changes nothing", withLevel(roadAlongX(-12, 12, 0), 1), nullptr, 16, 16, 0},
        {"level 3 changes nothing", withLevel(roadAlongX(-12, 12, 0), 3), nullptr, 16, 16, 0},
        {"an elevated metro changes nothing", roadAlongX(-12, 12, 0, kCurveElevatedMetro), nullptr, 16, 16, 0},
        {"a tunnel near its portal", withLevel(roadAlongX(-15, 15, 0), 2), nullptr, 4, 16, kTarget},
        {"a tunnel inside the hill", withLevel(roadAlongX(-15, 15, 0), 2), nullptr, 16, 16, 0},
        {"beside a portal the ground is never raised", withLevel(roadAlongX(-15, 15, -7), 2), nullptr, 4, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelGrid g;
        // Cases without preparation hold an empty std::function, and calling that would throw.
        if (c.prepare) c.prepare(g);
        // The road goes into the map as well as into the call, because levelling also looks at the
        // map's curves: a start that another curve continues gets no rounded end.
        g.map().curves.push_back(c.road);
        levelTerrainUnderCurve(g.grid.get(), c.road);
        EXPECT_EQ(g.height(c.x, c.y), c.expected);
    }
}

TEST(CurveLevelling, TunnelPortalsOnlyLowerTheGround) {
    LevelGrid g;
    // Vertex (4, 9) lies at world (-12, -7): 3 in from the tunnel's start at x = -15 and 7 to the
    // side of its centre line.
    g.height(4, 9) = 3000;
    const Curve t = withLevel(roadAlongX(-15, 15, 0), 2);
    g.map().curves.push_back(t);
    levelTerrainUnderCurve(g.grid.get(), t);
    // 7 beside the road near the portal: pulled towards 5.8 above the road, (2.25 + 5.8) * 256.
    EXPECT_LT(g.height(4, 9), 3000);
    // The exact limit is 8.05 * 256 = 2060.8. The vertex is pulled only part of the way, so it has
    // to end between that and its first height of 3000.
    EXPECT_GT(g.height(4, 9), 2060);
}

// Cells of 0.01 make the whole map 0.32 wide, so a curve only 0.2 long still passes over vertex
// (16, 16).
TEST(CurveLevelling, HeightsAreClampedNotWrapped) {
    LevelGrid g(0.01f);
    const Curve high = straightCurve(-0.1f, 0, 0.1f, 0, 0, 0, 500.0f);
    g.map().curves.push_back(high);
    levelTerrainUnderCurve(g.grid.get(), high);
    EXPECT_EQ(g.height(16, 16), 32767);
    const Curve deep = straightCurve(-0.1f, 0, 0.1f, 0, 0, 0, -500.0f);
    // Replaces the high road, so it cannot take part in the second run. The heights are not reset:
    // the vertex starts from 32767 and must still end at the lower bound, which is -32767 and not
    // -32768.
    g.map().curves = {deep};
    levelTerrainUnderCurve(g.grid.get(), deep);
    EXPECT_EQ(g.height(16, 16), -32767);
}

// Three arms of length 20 meet at the origin and the ground around them takes the height of their
// centre. At y 500 the target is (500 - 0.25) * 256 = 127936, which cut to 16 bits would turn into
// -3136, so it has to be clamped. Vertex (25, 25) is about 12.7 from the centre and lies outside
// the outline.
TEST(CurveLevelling, JunctionsAreFlattenedToTheirCentre) {
    struct Case {
        const char* name;
        float y;
        std::function<void(LevelGrid&)> prepare;
        int x, z;
        std::int16_t expected;
    } cases[] = {
        {"a junction centre at y 500 on cell size 1", 500.0f, nullptr, 16, 16, 32767},
        {"a junction centre at y -500", -500.0f, nullptr, 16, 16, -32767},
        {"a junction at y 2.25", kRoadY, nullptr, 17, 15, kTarget},
        {"a locked vertex", kRoadY, [](LevelGrid& g) { g.flags(16, 16) = kCellHeightFixed; }, 16, 16, 0},
        {"a vertex beside water", kRoadY, [](LevelGrid& g) { g.flags(15, 15) = kCellWater; }, 16, 16, 0},
        {"outside the outline", kRoadY, nullptr, 16 + 9, 16 + 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelGrid g;
        if (c.prepare) c.prepare(g);
        for (const float d : {0.0f, 120.0f, 240.0f}) {
            Curve arm = armCurve(0, 0, d, 20);
            // armCurve is given no height, so both ends are set here; index 1 is y.
            arm.startPoint[1] = arm.endPoint[1] = c.y;
            g.map().curves.push_back(arm);
        }
        // One arm is enough to name the junction. The others are found through the map's curves,
        // so all three have to be added before this call.
        levelTerrainUnderJunctions(g.grid.get(), g.map().curves[0]);
        EXPECT_EQ(g.height(c.x, c.z), c.expected);
    }
}

TEST(CurveLevelling, GroundUnderABridgeLeavingAJunctionKeepsItsHeight) {
    LevelGrid g;
    std::vector<Curve> arms = {armCurve(0, 0, 0, 20), armCurve(0, 0, 90, 20), armCurve(0, 0, 180, 20)};
    arms[0].level = 1;
    for (Curve& a : arms) a.startPoint[1] = a.endPoint[1] = kRoadY;
    // Copied after the level and the heights are set; later changes to arms would not reach the
    // map.
    g.map().curves = arms;
    // A start value of -50 tells ground left alone from ground levelled, as it differs from both
    // flat 0 and kTarget.
    g.height(16 + 7, 16) = -50;  // 7 along the bridge, beyond the other arms' half width 6
    g.height(16, 16 + 5) = -50;  // on another arm
    g.height(16 + 5, 16) = -50;  // on the bridge, but within 6 of the centre
    levelTerrainUnderJunctions(g.grid.get(), arms[1]);
    EXPECT_EQ(g.height(16 + 7, 16), -50);
    EXPECT_EQ(g.height(16, 16 + 5), kTarget);
    EXPECT_EQ(g.height(16 + 5, 16), kTarget);
}

// The flag and the mark are checked apart: a cell an item already covers stays covered but gets
// mark 0, so a mark of 1 stands for cover claimed by a curve. The whole cell must fit within g -
// 0.2 = 5.8: row 20 spans z 4 to 5 and is taken, row 21 reaches 6 and is not. Cell (21, 21) is
// claimed where four arms meet, but not where two roads merely cross.
TEST(CurveCover, CellsARoadClaims) {
    struct Case {
        const char* name;
        std::vector<Curve> curves;
        std::function<void(LevelGrid&)> prepare;
        int x, y;
        bool covered;
        std::uint8_t mark;
    } cases[] = {
        {"on the road", {groundRoad(-10, 10, 0)}, nullptr, 16, 16, true, 1},
        {"the last row inside g - 0.2", {groundRoad(-10, 10, 0)}, nullptr, 16, 16 + 4, true, 1},
        {"a row reaching beyond g - 0.2", {groundRoad(-10, 10, 0)}, nullptr, 16, 16 + 5, false, 0},
        {"already covered by an item", {groundRoad(-10, 10, 0)}, [](LevelGrid& g) { g.flags(16, 16) = kCellItemCover; }, 16,
         16, true, 0},
        {"partly covered by an item", {groundRoad(-10, 10, 0)}, [](LevelGrid& g) { g.flags(16, 16) = 0x0100; }, 16, 16, true,
         1},
        {"a road 0.5 above the ground", {straightCurve(-10, 0, 10, 0, 0, 0, 0.5f)}, nullptr, 16, 16, true, 1},
        {"a road 1.5 above the lowest corner", {straightCurve(-10, 0, 10, 0, 0, 0, 1.5f)},
         [](LevelGrid& g) { g.height(16, 16) = 0; }, 16, 16, false, 0},
        {"a road 1.5 above raised ground", {straightCurve(-10, 0, 10, 0, 0, 0, 1.5f)},
         [](LevelGrid& g) {
             // Raises all four corners of cell (16, 16) by one unit, which leaves the road 0.5
             // above its lowest corner.
             for (int y = 16; y <= 17; ++y)
                 for (int x = 16; x <= 17; ++x) g.height(x, y) = 256;
         },
         16, 16, true, 1},
        {"behind a start joined to a grid road", {groundRoad(2, 20, 0, 0, kCurveStartJoinsRoad)}, nullptr, 16, 16, false, 0},
        {"behind a free start", {groundRoad(2, 20, 0)}, nullptr, 16, 16, true, 1},
        {"an avenue roundabout on its right", {groundRoad(-12, 12, 0, kCurveAvenue, kCurveOneWay | kCurveRoundabout)}, nullptr,
         16, 16 + 5, true, 1},
        {"an avenue roundabout not on its left", {groundRoad(-12, 12, 0, kCurveAvenue, kCurveOneWay | kCurveRoundabout)},
         nullptr, 16, 16 - 6, false, 0},
        {"a bridge covers nothing", {withLevel(groundRoad(-10, 10, 0), 1)}, nullptr, 16, 16, false, 0},
        {"a tunnel inside the hill", {withLevel(groundRoad(-15, 15, 0), 2)}, nullptr, 16, 16, false, 0},
        {"a tunnel at its portal", {withLevel(groundRoad(-15, 15, 0), 2)}, nullptr, 16 - 13, 16, true, 1},
        {"a junction corner", {armCurve(0, 0, 0, 20), armCurve(0, 0, 90, 20), armCurve(0, 0, 180, 20), armCurve(0, 0, 270, 20)},
         nullptr, 16 + 5, 16 + 5, true, 1},
        {"the same corner of two crossing roads", {groundRoad(-20, 20, 0), straightCurve(0, -20, 0, 20)}, nullptr, 16 + 5,
         16 + 5, false, 0},
        {"a junction corner over water",
         {armCurve(0, 0, 0, 20), armCurve(0, 0, 90, 20), armCurve(0, 0, 180, 20), armCurve(0, 0, 270, 20)},
         [](LevelGrid& g) { g.flags(21, 21) = kCellWater; }, 16 + 5, 16 + 5, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelGrid g;
        if (c.prepare) c.prepare(g);
        g.map().curves = c.curves;
        // Both corners of the rectangle are inclusive, so 0..31 takes in the whole map.
        applyCurveCover(g.map(), 0, 0, 31, 31);
        // Has to stop the test on failure, as mark() below would read past a shorter vector.
        ASSERT_EQ(g.map().curveCover.size(), 32u * 32u);
        EXPECT_EQ(g.covered(c.x, c.y), c.covered);
        EXPECT_EQ(g.mark(c.x, c.y), c.mark);
    }
}

TEST(CurveCover, MarksAreResetInsideTheRectangleOnly) {
    LevelGrid g;
    // Sets marks without any cover flags, so a cell that was not visited can be told by its mark
    // of 1 and its missing cover.
    g.map().curveCover.assign(32 * 32, 1);
    g.map().curves = {groundRoad(-10, 10, 0)};
    applyCurveCover(g.map(), -5, -5, 3, 3);  // clamped to cells 0..3
    EXPECT_EQ(g.mark(0, 0), 0);
    EXPECT_EQ(g.mark(3, 3), 0);
    EXPECT_EQ(g.mark(4, 4), 1);
    // The road does run over this cell, yet the 1 is the value filled in above, as the next check
    // shows.
    EXPECT_EQ(g.mark(16, 16), 1);
    EXPECT_FALSE(g.covered(16, 16));  // outside the rectangle nothing is covered

    g.map().curveCover.assign(5, 7);  // of the wrong length: made anew
    applyCurveCover(g.map(), 16, 16, 16, 16);
    ASSERT_EQ(g.map().curveCover.size(), 32u * 32u);
    // Lies outside the one-cell rectangle, so its 0 comes from the new vector; growing the old one
    // would have kept a 7 here.
    EXPECT_EQ(g.mark(0, 0), 0);
    EXPECT_EQ(g.mark(16, 16), 1);

    GridData empty;
    // The rectangle asks for cells the map does not have; the call must return without reading
    // flags or creating marks.
    applyCurveCover(empty, 0, 0, 10, 10);  // no cell flags: nothing
    EXPECT_TRUE(empty.curveCover.empty());
}

} // namespace
