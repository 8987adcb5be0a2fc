// The furnishing's shared rules: position seeds against a Python fmix64, polygon area and the
// inside test against GEOS, the direct placement's edge cases and uses on a real engine's grid,
// and the path paint of overlapping polygons.
#include "engine/map/grid.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "engine/realmap/build/placement.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/support/child_process.h"
#include "tests/support/geos_peer.h"
#include "tests/support/outline_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;
using engine::OsmPoint;

// The seed as the furnishing defines it, written from the definition of MurmurHash3's finalizer.
constexpr const char* kRulesSeedPython = R"(import sys
M = (1 << 64) - 1
def fmix64(k):
    k ^= k >> 33; k = (k * 0xff51afd7ed558ccd) & M
    k ^= k >> 33; k = (k * 0xc4ceb9fe1a85ec53) & M
    return k ^ (k >> 33)
def lround(v):
    from decimal import Decimal, ROUND_HALF_UP
    return int(Decimal(v).quantize(Decimal(1), rounding=ROUND_HALF_UP))
for line in sys.stdin:
    x, z = (float.fromhex(t) for t in line.split())
    print(fmix64((lround(64 * x) * 1000003 + lround(64 * z)) & M) & 0xffffffff)
)";

TEST(OsmPlaceRules, SeedAgainstPythonFmix64) {
    // Halves of 1/64 round away from zero; negatives wrap; far points overflow the product.
    const std::vector<OsmPoint> points = {{0, 0},       {10.5, 20.25},          {-3.0078125, 7},  {95.99, 0.01},
                                          {-1, -1},     {0.0078125, -0.0078125}, {1e9, -2.5e8},    {-123456.789, 98765.4321},
                                          {48.5, 48.5}, {47.992, 3.0001}};
    std::string input;
    for (const OsmPoint& p : points) {
        char line[96];
        std::snprintf(line, sizeof line, "%a %a\n", p.x, p.z);
        input += line;
    }
    ChildOptions o;
    o.stdinText = input;
    const ChildResult py = runChild({VESK_DEBIAN_PYTHON, "-c", kRulesSeedPython}, o);
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::istringstream expected(py.out);
    for (const OsmPoint& p : points) {
        std::uint64_t want = 0;
        ASSERT_TRUE(expected >> want) << p.x << ", " << p.z;
        EXPECT_EQ(engine::osmPlaceSeed(p), want) << p.x << ", " << p.z;
    }
    EXPECT_EQ(engine::osmPlaceSeed({0, 0}), 0u);  // fmix64(0) is 0
}

std::vector<OsmPoint> rulesOutline(const OutlinePoints& shape, double cx, double cz) {
    std::vector<OsmPoint> out;
    for (const auto& [x, z] : shape) out.push_back({cx + x, cz + z});
    return out;
}

// Seeded star-shaped and convex outlines, wound either way: the area and the inside test of
// random points agree with GEOS (points within 1e-9 of the ring are left out).
TEST(OsmPlaceRules, AreaAndInsideAgainstGeos) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const int n = 3 + static_cast<int>(seed % 9) * 2;
        std::vector<OsmPoint> polygon =
            rulesOutline(seed % 3 == 0 ? convexOutline(n, seed * 7919u) : starOutline(n, seed * 7919u), 40.25, 31.5);
        if (seed % 2) std::reverse(polygon.begin(), polygon.end());
        PlanePoints ring;
        for (const OsmPoint& p : polygon) ring.emplace_back(p.x, p.z);
        EXPECT_NEAR(engine::osmPolygonArea(polygon), geosPolygonArea(ring), 1e-9 * geosPolygonArea(ring)) << seed;
        ShapeRandom rnd(seed * 104729u);
        int inside = 0;
        for (int i = 0; i < 200; ++i) {
            const OsmPoint p{40.25 - 22 + 44 * rnd.next(), 31.5 - 22 + 44 * rnd.next()};
            const GeosPlacement g = geosPlacement(ring, p.x, p.z);
            ASSERT_TRUE(g.valid) << seed;
            if (g.distanceToRing < 1e-9) continue;
            EXPECT_EQ(engine::osmInsidePolygon(polygon, p), g.inside) << seed << " at " << p.x << ", " << p.z;
            inside += g.inside ? 1 : 0;
        }
        EXPECT_GT(inside, 20) << seed;  // the points reach the inside as well as the outside
    }
}

TEST(OsmPlaceRules, EmptyPolygonsAndTheOutlineMean) {
    EXPECT_EQ(engine::osmPolygonArea({}), 0.0);
    EXPECT_FALSE(engine::osmInsidePolygon({}, {0, 0}));
    const OsmPoint none = engine::osmOutlineMean({});
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.z, 0.0);
    // The plain mean of the points: a doubled corner pulls it, unlike the area centroid (2, 1).
    const OsmPoint mean = engine::osmOutlineMean({{0, 0}, {4, 0}, {4, 0}, {4, 2}, {0, 2}});
    EXPECT_DOUBLE_EQ(mean.x, 12.0 / 5);
    EXPECT_DOUBLE_EQ(mean.z, 4.0 / 5);
    EXPECT_DOUBLE_EQ(engine::osmPolygonArea({{0, 0}, {4, 0}, {4, 0}, {4, 2}, {0, 2}}), 8.0);
}

// --- Direct placement ----------------------------------------------------------------------------

std::int32_t rulesPlace(OsmApplyWorld& w, const std::string& name, OsmPoint at, OsmPoint d,
                        const engine::OsmFacingRule& use = engine::osmCarParkBayUse()) {
    return w.edit([&] { return engine::osmPlaceDirect(w.vm(), w.grid(), w.state, name, at, d, use); });
}

TEST(OsmPlaceDirect, EdgeCasesOfTheRule) {
    const double degree = std::numbers::pi / 180;
    const double up = std::numbers::pi / 2;  // facing +z: a quarter turn of 1
    struct Case {
        const char* label;
        const char* name;
        OsmPoint at, d;
        std::int32_t index, rotation, x0, z0;
        float angle, offsetX, offsetZ;
    };
    const Case cases[] = {
        {"unknown template", "nothing", {10.5, 8.5}, {0, 1}, -1, 0, 0, 0, 0, 0, 0},
        // atan2 of (1, 1) over a quarter is exactly 0.5: q = 1, turn m[1] = 2, remapped to 0.
        {"q = 0.5", "post", {10.5, 8.5}, {1, 1}, 0, 0, 10, 8, static_cast<float>(std::numbers::pi / 4), 0, 0},
        // q = -0.5 rounds to -1; -1 & 3 = 3 picks m[3] = 0, remapped to 2.
        {"q = -0.5", "post", {10.5, 8.5}, {1, -1}, 0, 2, 10, 8, -static_cast<float>(std::numbers::pi / 4), 0, 0},
        {"residual 0.4 degrees", "post", {10.5, 8.5}, {std::cos(up + 0.4 * degree), std::sin(up + 0.4 * degree)}, 0, 0, 10, 8, 0,
         0, 0},
        {"residual 0.6 degrees", "post", {10.5, 8.5}, {std::cos(up + 0.6 * degree), std::sin(up + 0.6 * degree)}, 0, 0, 10, 8,
         -static_cast<float>(0.6 * degree), 0, 0},
        {"residual -0.6 degrees", "post", {10.5, 8.5}, {std::cos(up - 0.6 * degree), std::sin(up - 0.6 * degree)}, 0, 0, 10, 8,
         static_cast<float>(0.6 * degree), 0, 0},
        // Offsets in world units (cell size 3); at a cell corner the corner cell is the next one
        // up and the offset sits on the clamp, minus half a cell.
        {"offset", "post", {10.8, 8.3}, {0, 1}, 0, 0, 10, 8, 0, static_cast<float>(0.3 * 3), static_cast<float>(-0.2 * 3)},
        {"offset at half a cell", "post", {11.0, 8.0}, {0, 1}, 0, 0, 11, 8, 0, -1.5f, -1.5f},
        // Facing +x turns a 3 x 1 bench to 1 x 3 on the grid.
        {"odd turn swaps", "bench", {10.5, 8.5}, {1, 0}, 0, 1, 10, 7, 0, 0, 0},
        {"even turn keeps", "bench", {10.5, 8.5}, {0, -1}, 0, 2, 9, 8, 0, 0, 0},
        // The corner cell must lie at 1 or more and leave the far edge free.
        {"corner on column 0", "post", {0.9, 8.5}, {0, 1}, -1, 0, 0, 0, 0, 0, 0},
        {"far edge", "bench", {22.4, 8.5}, {0, 1}, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        w.thing("post");
        w.thing("bench", 3, 1);
        ASSERT_EQ(rulesPlace(w, c.name, c.at, c.d), c.index) << c.label;
        if (c.index < 0) {
            EXPECT_TRUE(w.map().items.empty()) << c.label;
            EXPECT_TRUE(w.state.items.empty()) << c.label;
            EXPECT_TRUE(engine::osmPlacedCounts().empty()) << c.label;
            EXPECT_EQ(w.cellsOf(6).size(), 0u) << c.label;
            continue;
        }
        EXPECT_EQ(w.item(0).rotation, static_cast<std::uint32_t>(c.rotation)) << c.label;
        EXPECT_EQ(w.item(0).x, c.x0) << c.label;
        EXPECT_EQ(w.item(0).z, c.z0) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).angle, c.angle) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).offsetX, c.offsetX) << c.label;
        EXPECT_FLOAT_EQ(w.item(0).offsetZ, c.offsetZ) << c.label;
        EXPECT_EQ(w.state.items, std::vector<std::int32_t>{0}) << c.label;
        EXPECT_EQ(engine::osmPlacedCounts().at(c.name), 1) << c.label;
    }
}

// Terrain rule: a 1 x 1 thing at the integer mean of its corner cell's four samples, a larger one
// at the highest sample over its cells and their far edges; a use's own height wins.
TEST(OsmPlaceDirect, HeightsFromTheCornersOrTheUse) {
    OsmApplyWorld w;
    w.thing("post");
    w.thing("crate", 2, 1);
    auto height = [&](int x, int z) -> engine::TerrainHeights::Ref { return w.map().heights[static_cast<std::size_t>(z * 24 + x)]; };
    height(10, 8) = 1;
    height(11, 8) = 2;
    height(10, 9) = 2;
    height(11, 9) = 2;
    const std::int32_t post = rulesPlace(w, "post", {10.5, 8.5}, {0, 1});
    ASSERT_GE(post, 0);
    EXPECT_EQ(w.itemHeight(post), 1);  // 7 / 4
    // The crate's corner is (4, 3); its six samples are x 4..6 by z 3..4, the highest at (6, 4).
    height(4, 3) = 5;
    height(6, 4) = 9;
    height(7, 4) = 40;  // beyond its far edge
    height(6, 5) = 40;
    const std::int32_t crate = rulesPlace(w, "crate", {5.0, 3.5}, {0, 1});
    ASSERT_GE(crate, 0);
    EXPECT_EQ(w.item(crate).x, 4);
    EXPECT_EQ(w.item(crate).z, 3);
    EXPECT_EQ(w.itemHeight(crate), 9);
    w.cell(15, 12) = static_cast<std::uint8_t>(OsmCellClass::Water);
    const std::int32_t boat = rulesPlace(w, "post", {15.5, 12.5}, {1, 0}, engine::osmBoatUse());
    ASSERT_GE(boat, 0);
    EXPECT_EQ(w.itemHeight(boat), -320);
}

// Every use against every cell class under a 1 x 1 thing: placed exactly on the classes it
// accepts, and the cell then Object when the use marks (street and rail cells keep theirs).
TEST(OsmPlaceDirect, EachUseAcceptsAndMarksItsClasses) {
    struct Use {
        const char* label;
        const engine::OsmFacingRule& rule;
        std::vector<int> accepts;
        bool marks;
    };
    const Use uses[] = {
        {"pitch animation", engine::osmPitchAnimationUse(), {0, 5, 6}, true},
        {"boat", engine::osmBoatUse(), {1}, false},
        {"car-park bay", engine::osmCarParkBayUse(), {0, 5}, true},
        {"parking sign", engine::osmParkingSignUse(), {0, 2, 5, 8}, true},
        {"station lamp or bench", engine::osmStationFurnitureUse(), {0, 2, 3, 4, 5, 6, 7, 8}, false},
        {"statue", engine::osmStatueUse(), {0, 5}, true},
    };
    // One map: use u on row 2 + 2u, class c in column 2 + 2c, each cell apart from the others.
    OsmApplyWorld w;
    w.thing("thing");
    for (std::size_t u = 0; u < std::size(uses); ++u)
        for (int cls = 0; cls <= 8; ++cls) {
            const int x = 2 + 2 * cls, z = 2 + 2 * static_cast<int>(u);
            w.cell(x, z) = static_cast<std::uint8_t>(cls);
            const std::vector<int>& accepts = uses[u].accepts;
            const bool accepted = std::find(accepts.begin(), accepts.end(), cls) != accepts.end();
            const std::int32_t index = rulesPlace(w, "thing", {x + 0.5, z + 0.5}, {0, 1}, uses[u].rule);
            EXPECT_EQ(index >= 0, accepted) << uses[u].label << " on class " << cls;
            const bool keeps = !accepted || !uses[u].marks || cls == 2 || cls == 7;
            EXPECT_EQ(w.cell(x, z), keeps ? cls : 6) << uses[u].label << " on class " << cls;
        }
}

// A 3 x 1 thing needs all three cells accepted; a refusal anywhere leaves everything as it was.
TEST(OsmPlaceDirect, OneRefusedCellRefusesTheWhole) {
    OsmApplyWorld w;
    w.thing("bench", 3, 1);
    w.cell(11, 8) = static_cast<std::uint8_t>(OsmCellClass::Building);
    const std::string before = w.snapshot();
    EXPECT_EQ(rulesPlace(w, "bench", {10.5, 8.5}, {0, 1}), -1);
    EXPECT_EQ(w.snapshot(), before);
    // The station furniture takes building cells and leaves them as they are.
    EXPECT_EQ(rulesPlace(w, "bench", {10.5, 8.5}, {0, 1}, engine::osmStationFurnitureUse()), 0);
    EXPECT_EQ(w.cellsOf(6).size(), 0u);
    EXPECT_EQ(w.cell(11, 8), static_cast<std::uint8_t>(OsmCellClass::Building));
}

// --- Path paint ----------------------------------------------------------------------------------

struct RulesPaintWorld : OsmApplyWorld {
    RulesPaintWorld() : OsmApplyWorld({24, 20, OsmGround::Flat, 20}) {}
    std::uint16_t flags(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z * 24 + x)]; }
    std::int32_t area(int x, int z) { return state.cellArea[static_cast<std::size_t>(z * 24 + x)]; }
    bool hasEdge(int x, int z) {
        return map().paintEdges.count((static_cast<std::uint32_t>(z) << 16) | static_cast<std::uint32_t>(x)) != 0;
    }
};

// Edges run through cell middles: a cell is covered whole or by half (a quarter at corners).
TEST(OsmPaintPath, TwoOverlappingPolygons) {
    RulesPaintWorld w;
    engine::OsmPathPaint paint = engine::osmPathPaintContext(w.map(), w.state);
    EXPECT_EQ(paint.nextPaint, 0x1000000);
    EXPECT_EQ(paint.minCell[0], 0x40000000);
    EXPECT_EQ(paint.maxCell[1], -1);
    // The first covers cells 2..7 by 2..7 whole and the ring around them by half; bits 5 and 6
    // of a painted cell's flag word are cleared.
    w.map().cellFlags[static_cast<std::size_t>(3 * 24 + 3)] |= 0x60 | 0x4000;
    const auto first = engine::osmPaintPath(paint, {{1.5, 1.5}, {8.5, 1.5}, {8.5, 8.5}, {1.5, 8.5}}, {});
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(w.flags(3, 3), 0x4000 | 9);
    EXPECT_EQ(w.area(7, 7), 0x1000000);
    EXPECT_TRUE(w.hasEdge(8, 6));
    // The second: cells 5..12 by 5..7, whole on row 6 from column 6 to 11.
    const auto second = engine::osmPaintPath(paint, {{5.5, 5.5}, {12.5, 5.5}, {12.5, 7.5}, {5.5, 7.5}}, {});
    struct Cell {
        int x, z;
        std::int32_t area;
        bool edge;
        int paint;  // the flag word's low four bits
    };
    const Cell cells[] = {
        {5, 6, 0x1000000, false, 9},  // half over a whole painted cell: skipped
        {6, 5, 0x1000000, false, 9},
        {7, 7, 0x1000000, false, 9},
        {6, 6, 0x1000001, false, 9},  // whole over whole: painted again with the second number
        {8, 6, 0x1000001, false, 9},  // whole over the first's edge: the edge goes
        {8, 5, 0x1000001, true, 0},   // half over the first's edge: the second's edge
        {9, 6, 0x1000001, false, 9},  // fresh cells
        {9, 7, 0x1000001, true, 0},
        {13, 6, -1, false, 0},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(w.area(c.x, c.z), c.area) << c.x << "," << c.z;
        EXPECT_EQ(w.hasEdge(c.x, c.z), c.edge) << c.x << "," << c.z;
        EXPECT_EQ(w.flags(c.x, c.z) & 0xF, c.paint) << c.x << "," << c.z;
    }
    EXPECT_EQ(w.map().paintEdges.at((7u << 16) | 9u).kind, 1);
    EXPECT_EQ(second.size(), 24u - 7u);  // 7 half cells over whole painted ones
    EXPECT_EQ(paint.nextPaint, 0x1000002);
    EXPECT_EQ(paint.minCell, (std::array<std::int32_t, 2>{1, 1}));
    EXPECT_EQ(paint.maxCell, (std::array<std::int32_t, 2>{12, 8}));
}

TEST(OsmPaintPath, WaterAndTheFilterAreLeft) {
    RulesPaintWorld w;  // column 20 is water
    engine::OsmPathPaint paint = engine::osmPathPaintContext(w.map(), w.state);
    const auto painted = engine::osmPaintPath(paint, {{17.5, 4.25}, {22.5, 4.25}, {22.5, 4.75}, {17.5, 4.75}},
                                              [](std::int32_t i) { return i % 24 != 21; });
    EXPECT_EQ(painted, (std::vector<std::int32_t>{4 * 24 + 17, 4 * 24 + 18, 4 * 24 + 19, 4 * 24 + 22}));
    EXPECT_EQ(w.area(20, 4), -1);
    EXPECT_FALSE(w.hasEdge(20, 4));
    EXPECT_EQ(w.area(21, 4), -1);
    EXPECT_FALSE(w.hasEdge(21, 4));
}

} // namespace
} // namespace vesk::test
