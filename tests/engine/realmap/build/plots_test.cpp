// A game building on an imported footprint: the rectangle and its turn, the template choice by
// zone, terrace, corner and fast food, the copy grid, and the copies put on free cells facing
// their street (the spiral of origins, the street distances, the id's tie-break).
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/categories.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/plots.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_building_lists.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmBuilding;
using engine::OsmPlotLayout;

// Radians per degree, so the cases can give turns in degrees while the layout's r is compared in
// radians.
constexpr double kPlotDegree = std::numbers::pi / 180.0;

// The id matters as much as the shape: plans draw between equally good templates and turns by
// osmId, so tests that care about the draw pass their own ids instead of the default 1.
OsmBuilding plotFootprint(std::vector<engine::OsmPoint> outline, std::uint64_t id = 1, const char* zone = "residential") {
    return osmFootprintRecord(std::move(outline), id, zone);
}

// Planning reads the world and runs directly, while the two placing calls change it and therefore
// go through edit(). Tests can plan, place, or hand over a layout of their own on the same grid
// and state.
struct PlotWorld : OsmBuildingWorld {
    using OsmBuildingWorld::OsmBuildingWorld;
    // Returns false when no template can stand on the footprint. Callers look at the layout only
    // after a true result.
    bool plan(const OsmBuilding& b, bool streetFacing, OsmPlotLayout& out) {
        return engine::osmPlanGameBuilding(vm(), grid(), state, b, table, streetFacing, out);
    }
    void place(const OsmBuilding& b, bool streetFacing) {
        edit([&] { engine::osmPlaceGameBuilding(vm(), grid(), state, b, table, streetFacing); });
    }
    // Skips the planning step, so a test can fix the turn, centre and street side by hand and see
    // just how the copies find their cells.
    void tiles(const OsmPlotLayout& layout) {
        edit([&] { engine::osmPlacePlotTiles(vm(), grid(), state, layout); });
    }
};

TEST(OsmGameBuildingPlan, RectangleAndTurn) {
    PlotWorld w("$lists = map[\"residential\", [\"box\"]];");
    w.thing("box", 2, 2);
    struct Case {
        const char* what;
        std::vector<engine::OsmPoint> outline;
        double r;  // degrees
    };
    // The snap to the grid lies between 0.9 and 1.1 degrees, in both directions of turn. At 0.9
    // the extents are still 10 and 6: they are measured along the rectangle's own sides, since an
    // axis-aligned box would be 10 cos 0.9 + 6 sin 0.9 = 10.09 wide.
    const Case cases[] = {
        {"exact 10 x 6", osmRectOutline(20, 20, 30, 26), 0},
        {"0.9 degrees off", osmTurnedRect(25, 23, 10, 6, 0.9), 0},
        {"1.1 degrees off", osmTurnedRect(25, 23, 10, 6, 1.1), 1.1},
        {"-1.1 degrees off", osmTurnedRect(25, 23, 10, 6, -1.1), -1.1},
        {"44 degrees, no street sought", osmTurnedRect(25, 23, 10, 6, 44), 44},
    };
    for (const Case& c : cases) {
        OsmPlotLayout l;
        ASSERT_TRUE(w.plan(plotFootprint(c.outline), false, l)) << c.what;
        EXPECT_NEAR(l.r, c.r * kPlotDegree, 1e-9) << c.what;
        EXPECT_EQ(l.streetSide, -1) << c.what;
        EXPECT_NEAR(l.centre.x, 25, 1e-9) << c.what;
        EXPECT_NEAR(l.centre.z, 23, 1e-9) << c.what;
        if (c.r == 0) {
            EXPECT_NEAR(l.extentX, 10, 1e-9) << c.what;
            EXPECT_NEAR(l.extentZ, 6, 1e-9) << c.what;
        }
    }
}

TEST(OsmGameBuildingPlan, StreetFacingPassSnapsToTheStreet) {
    PlotWorld w("$lists = map[\"residential\", [\"box\"]];");
    w.thing("box", 2, 2);
    // A street at 30 degrees south-east of the footprint: 44 degrees is within 30 of it.
    const double a = 30 * kPlotDegree;
    // The street's middle lies 9 cells from the centre (25, 23) at a right angle to the street:
    // (25 + 4.5, 23 - 7.79). From there it runs 20 cells each way along (cos 30, sin 30).
    osmStreetBetween(w, 25 + 9 * std::sin(a) - 20 * std::cos(a), 23 - 9 * std::cos(a) - 20 * std::sin(a),
                     25 + 9 * std::sin(a) + 20 * std::cos(a), 23 - 9 * std::cos(a) + 20 * std::sin(a));
    const OsmBuilding b = plotFootprint(osmTurnedRect(25, 23, 10, 6, 44));
    // The same footprint is planned both ways: without the street pass it keeps its own 44
    // degrees, with it the turn becomes the street's 30, as 44 - 30 = 14 is inside the limit.
    OsmPlotLayout free, facing;
    ASSERT_TRUE(w.plan(b, false, free));
    ASSERT_TRUE(w.plan(b, true, facing));
    EXPECT_NEAR(free.r, 44 * kPlotDegree, 1e-9);
    EXPECT_NEAR(facing.r, 30 * kPlotDegree, 1e-4);
    // Side 0 is the -z side of the turned rectangle, the one towards this street.
    EXPECT_EQ(facing.streetSide, 0);
    // 10 degrees off and a street along x: beyond 30 degrees from 44, so no snap.
    PlotWorld far("$lists = map[\"residential\", [\"box\"]];");
    far.thing("box", 2, 2);
    osmStreetBetween(far, 5, 15, 45, 15);
    OsmPlotLayout l;
    ASSERT_TRUE(far.plan(b, true, l));
    EXPECT_NEAR(l.r, 44 * kPlotDegree, 1e-9);
}

// Child: the 1.1-degree footprint with VESK_OSM_NOTURN set.
TEST(OsmGameBuildingPlanChild, DISABLED_NoTurn) {
    // Run by hand with disabled tests enabled, this returns at once; the output is meaningful only
    // in a child that was given the environment variable.
    if (!isChildProcess()) return;
    PlotWorld w("$lists = map[\"residential\", [\"box\"]];");
    w.thing("box", 2, 2);
    OsmPlotLayout l;
    const bool planned = w.plan(plotFootprint(osmTurnedRect(25, 23, 10, 6, 1.1)), false, l);
    // The result is printed because the parent process can see nothing of the child's layout but
    // its output and exit code.
    std::printf("planned %d r %.6f\n", planned ? 1 : 0, l.r);
}

TEST(OsmGameBuildingPlan, NoTurnSwitchKeepsEveryCopyUnturned) {
    // The variable is set in a child's environment alone, so the other tests of this process still
    // get turned copies.
    for (const char* value : {"1", ""}) {
        ChildOptions o;
        o.env["VESK_OSM_NOTURN"] = value;
        const ChildResult r = runTestInChild("OsmGameBuildingPlanChild.DISABLED_NoTurn", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // 1.1 degrees is above the snap limit, so without the switch the line would read r
        // 0.019199. The zero therefore comes from the switch and not from snapping.
        EXPECT_NE(r.out.find("planned 1 r 0.000000"), std::string::npos) << "'" << value << "'\n" << r.out;
    }
}

// The names a footprint draws over many ids.
std::set<std::string> plotPicks(PlotWorld& w, OsmBuilding b, bool streetFacing = false) {
    std::set<std::string> names;
    // Forty fixed ids are enough to meet each of the good options in these tests, and being fixed
    // they give the same set in every run. The footprint is a copy, so the caller's id stays as it
    // was.
    for (std::uint64_t id = 1; id <= 40; ++id) {
        b.osmId = id;
        OsmPlotLayout l;
        // A refused plan adds no name; a footprint that can't be planned at all would give an
        // empty set.
        if (w.plan(b, streetFacing, l)) names.insert(l.name);
    }
    return names;
}

TEST(OsmGameBuildingPlan, TerracedCornersAndCityHouses) {
    // All the templates are 5 x 5, so fill can't tell them apart and the picks show the choice by
    // name. "bighouse" is in the terrace list too but is neither a corner nor a city house, and is
    // never drawn here.
    PlotWorld w("$lists = map[\"blockhouses\", [\"cornerhouse1\", \"small-townbuilding04\", \"cityhouse1\","
                " \"small-townbuilding02\", \"bighouse\"], \"residential\", [\"res\"]];");
    for (const char* name : {"cornerhouse1", "small-townbuilding04", "cityhouse1", "small-townbuilding02", "bighouse", "res"})
        w.thing(name, 5, 5);
    // Two streets crossing north-east of (30, 24), 6 cells away each.
    osmStreetBetween(w, 10, 30, 50, 30);
    osmStreetBetween(w, 36, 5, 36, 45);
    // 7 x 7 around (30, 24), while the tall one below is 7 x 10 around the same centre. Both are
    // equally near the crossing, so the different picks come from the shape: a corner house wants
    // a nearly square footprint.
    OsmBuilding square = plotFootprint(osmRectOutline(26.5, 20.5, 33.5, 27.5));
    square.isTerrace = 1;
    OsmBuilding tall = plotFootprint(osmRectOutline(26.5, 19, 33.5, 29));
    tall.isTerrace = 1;
    EXPECT_EQ(plotPicks(w, square), (std::set<std::string>{"cornerhouse1", "small-townbuilding04"}));
    EXPECT_EQ(plotPicks(w, tall), (std::set<std::string>{"cityhouse1", "small-townbuilding02"}));
    // Away from the crossing the square one is no corner either.
    OsmBuilding away = plotFootprint(osmRectOutline(6.5, 6.5, 13.5, 13.5));
    // The centre is now (10, 10), 20 cells from one street and 26 from the other, so the square
    // shape alone doesn't bring the corner houses.
    away.isTerrace = 1;
    EXPECT_EQ(plotPicks(w, away), (std::set<std::string>{"cityhouse1", "small-townbuilding02"}));
    // Too small for every city house: the zone's categories.
    OsmBuilding small = plotFootprint(osmRectOutline(6, 6, 10, 10));
    small.isTerrace = 1;
    // "res" is as large as the city houses, 25 cells on a footprint of 16, yet it stands: the
    // zone's list falls back to an oversized template up to 1.8 * 16 = 28.8 cells, and the terrace
    // list doesn't.
    EXPECT_EQ(plotPicks(w, small), (std::set<std::string>{"res"}));
}

TEST(OsmGameBuildingPlan, FastFood) {
    PlotWorld w("$lists = map[\"commercial\", [\"fastfood\", \"shop\"]];");
    w.thing("fastfood", 2, 3);
    w.thing("shop", 3, 3);  // the better fill wherever the restaurant is not asked for
    // Points are in cell coordinates like the outlines: (8, 8) lies inside the rectangle from (5,
    // 6) to (11, 9) and outside the one at (20, 20).
    w.state.data->fastFoodPoints = {{8, 8}};
    struct Case {
        const char* what;
        std::vector<engine::OsmPoint> outline;
        std::uint8_t tag, way, terrace;
        std::int32_t row;
        std::set<std::string> picks;
    };
    const std::set<std::string> shop{"shop"}, restaurant{"fastfood"};
    // The area limit lies between 6 x 3 = 18 and 6 x 3.25 = 19.5 cells. A tag counts for a
    // multipolygon as well, but a point inside counts only for a single way, and a row member
    // (rowIndex 3 rather than -1) gets no restaurant by either route.
    const Case cases[] = {
        {"tagged, area 18", osmRectOutline(20, 20, 26, 23), 1, 0, 0, -1, restaurant},
        {"tagged, area 19.5", osmRectOutline(20, 20, 26, 23.25), 1, 0, 0, -1, shop},
        {"point inside a single way", osmRectOutline(5, 6, 11, 9), 0, 1, 0, -1, restaurant},
        {"point inside a multipolygon", osmRectOutline(5, 6, 11, 9), 0, 0, 0, -1, shop},
        {"point inside a row member", osmRectOutline(5, 6, 11, 9), 0, 1, 0, 3, shop},
        {"tagged row member", osmRectOutline(20, 20, 26, 23), 1, 1, 0, 3, shop},
        {"point outside", osmRectOutline(20, 20, 26, 23), 0, 1, 0, -1, shop},
    };
    for (const Case& c : cases) {
        OsmBuilding b = plotFootprint(c.outline, 1, "commercial");
        b.fastFood = c.tag;
        b.isWay = c.way;
        // The terrace flag is 0 in all the cases, so the row members are told apart by rowIndex
        // alone.
        b.isTerrace = c.terrace;
        b.rowIndex = c.row;
        EXPECT_EQ(plotPicks(w, b), c.picks) << c.what;
    }
}

// Child: a tagged restaurant of area 18, then one of area 19.5 (no restaurant template fits).
TEST(OsmGameBuildingPlanChild, DISABLED_FastFoodLine) {
    if (!isChildProcess()) return;
    PlotWorld w("$lists = map[\"commercial\", [\"fastfood\", \"shop\"]];");
    w.thing("fastfood", 2, 3);
    w.thing("shop", 3, 3);
    OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 26, 23), 1, "commercial");
    b.fastFood = 1;
    OsmPlotLayout l;
    // Both plans succeed: where the restaurant doesn't fit, the shop takes its place.
    std::printf("first %d\n", w.plan(b, false, l) ? 1 : 0);
    // The second footprint stands elsewhere, so a line logged for it would show a different
    // position and still be found by the parent's search for the common prefix.
    b.outline = osmRectOutline(30, 30, 36, 33.25);
    std::printf("second %d\n", w.plan(b, false, l) ? 1 : 0);
}

TEST(OsmGameBuildingPlan, FastFoodDebugLine) {
    for (const bool debug : {true, false}) {
        ChildOptions o;
        // No value leaves the variable out of the child's environment, which is the case where the
        // line must be missing.
        o.env["VESK_DEBUG_OSM"] = debug ? std::optional<std::string>("") : std::nullopt;
        const ChildResult r = runTestInChild("OsmGameBuildingPlanChild.DISABLED_FastFoodLine", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The planning results are the same with and without the debug output.
        EXPECT_NE(r.out.find("first 1\nsecond 1\n"), std::string::npos) << r.out;
        // The rectangle's centre (23, 21.5) on the 64 x 48 map of cell size 3; once only.
        const std::string line = "osm: fast food restaurant at world -27, -8";
        // World 0 is the middle of the map, so x = (23 - 32) * 3 = -27 and z = (21.5 - 24) * 3 =
        // -7.5, printed as -8.
        const std::size_t at = r.err.find(line);
        EXPECT_EQ(at != std::string::npos, debug) << r.err;
        // The search goes on behind the first hit with the prefix alone, so a second line for any
        // position fails the test.
        if (at != std::string::npos) EXPECT_EQ(r.err.find("osm: fast food", at + 1), std::string::npos) << r.err;
    }
}

TEST(OsmGameBuildingPlan, GoodOptionsAreWithin85PercentOfTheBest) {
    // A 15 x 20 rectangle: "whole" fills it (1.0), "most" 0.85, "less" 0.84.
    PlotWorld w("$lists = map[\"residential\", [\"whole\", \"most\", \"less\"]];");
    w.thing("whole", 15, 20);
    // 15 x 17 is 255 of 300 cells, exactly 0.85, and 14 x 18 is 252, or 0.84. The first is still
    // drawn, so the limit includes its own value.
    w.thing("most", 15, 17);
    w.thing("less", 14, 18);
    EXPECT_EQ(plotPicks(w, plotFootprint(osmRectOutline(10, 10, 25, 30))), (std::set<std::string>{"whole", "most"}));
}

// A 15 x 20 rectangle with its street east: "whole" fills it but stands only unturned, its front
// away from the street. A turned template whose front can face the street is taken instead when
// it fills at least 0.6 of what the best one does: 20 x 9 fills 0.6, 20 x 8 only 0.53.
TEST(OsmGameBuildingPlan, TheStreetFacingTurnIsTakenFromSixTenthsOfTheBestFill) {
    struct Case {
        const char* other;
        int length;
        std::set<std::string> picks;
    };
    // Both lengths are more than half of the 15 cells across, so one turned copy fits and the
    // fills are 180 / 300 = 0.6 and 160 / 300 = 0.53.
    const Case cases[] = {{"nine", 9, {"nine"}}, {"eight", 8, {"whole"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        PlotWorld w(std::string("$lists = map[\"residential\", [\"whole\", \"") + c.other + "\"]];");
        w.thing("whole", 15, 20);
        w.thing(c.other, 20, c.length);
        // The street runs 3 cells beyond the east edge x = 25, which makes side 1 (+x) the street
        // side.
        osmStreetBetween(w, 28, 5, 28, 35);
        OsmPlotLayout l;
        ASSERT_TRUE(w.plan(plotFootprint(osmRectOutline(10, 10, 25, 30)), true, l));
        EXPECT_EQ(l.streetSide, 1);
        // The picks need the street-facing pass too; without it the turn towards the street would
        // play no part in the choice.
        EXPECT_EQ(plotPicks(w, plotFootprint(osmRectOutline(10, 10, 25, 30)), true), c.picks);
    }
}

TEST(OsmGameBuildingPlan, CopyGrids) {
    struct Case {
        const char* what;
        std::vector<engine::OsmPoint> outline;
        int w, l;
        std::uint8_t way;
        std::set<std::string> grids;  // "rotated nx x nz"
    };
    // Turned, a 3 x 4 template is 4 wide and 3 deep: 24 / 4 = 6 copies, and one row in the depth
    // of 4. Several ways get a single copy however long the outline is. 20 x 20 has room for 5 x 5
    // copies of 4 x 4 but stops at 4 x 4, while 8 in one row are allowed. 10 x 6 has one entry
    // because 10 cells don't fit into the depth of 6.
    const Case cases[] = {
        {"24 x 4 with 3 x 4", osmRectOutline(10, 20, 34, 24), 3, 4, 1, {"0 8x1", "1 6x1"}},
        {"24 x 4 of several ways", osmRectOutline(10, 20, 34, 24), 3, 4, 0, {"0 1x1", "1 1x1"}},
        {"20 x 20 with 4 x 4", osmRectOutline(10, 10, 30, 30), 4, 4, 1, {"0 4x4", "1 4x4"}},
        {"10 x 6 with 10 x 6", osmRectOutline(10, 10, 20, 16), 10, 6, 1, {"0 1x1"}},
    };
    for (const Case& c : cases) {
        PlotWorld w("$lists = map[\"residential\", [\"t\"]];");
        w.thing("t", c.w, c.l);
        std::set<std::string> grids;
        // The id also draws the turn, so a run of ids is needed to see both grids; one id would
        // show just one of them.
        for (std::uint64_t id = 1; id <= 24; ++id) {
            OsmBuilding b = plotFootprint(c.outline, id);
            b.isWay = c.way;
            OsmPlotLayout l;
            ASSERT_TRUE(w.plan(b, false, l)) << c.what;
            grids.insert(std::to_string(l.rotated) + " " + std::to_string(l.nx) + "x" + std::to_string(l.nz));
        }
        EXPECT_EQ(grids, c.grids) << c.what;
    }
}

TEST(OsmGameBuildingPlan, TerracedRowAlongItsStreet) {
    PlotWorld w("$lists = map[\"blockhouses\", [\"cityhouse1\"]];");
    w.thing("cityhouse1", 2, 2);
    osmStreetBetween(w, 5, 30, 50, 30);  // beyond the +z side
    OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 28, 26));
    b.isTerrace = 1;
    OsmPlotLayout l;
    ASSERT_TRUE(w.plan(b, true, l));
    // Side 2 is +z: the street at z = 30 is 4 cells beyond the edge z = 26. Facing it, the 8 cells
    // of frontage take 8 / 2 = 4 houses in one row, and the depth isn't filled.
    EXPECT_EQ(l.streetSide, 2);
    EXPECT_EQ(l.nx, 4);
    EXPECT_EQ(l.nz, 1);
    // Without the street it is a grid.
    ASSERT_TRUE(w.plan(b, false, l));
    // 8 / 2 = 4 by 6 / 2 = 3 copies. The layout is the one used before, so this also needs the
    // plan to overwrite the earlier row.
    EXPECT_EQ(l.nx * l.nz, 12);
}

TEST(OsmGameBuildingPlan, NoFittingOption) {
    struct Case {
        int side;
        bool planned;
    };
    // A 4 x 4 footprint (16 cells): 5 x 5 is 25 <= 1.8 * 16, 6 x 6 is 36 > 28.8.
    for (const Case& c : {Case{5, true}, Case{6, false}}) {
        PlotWorld w("$lists = map[\"residential\", [\"big\"]];");
        w.thing("big", c.side, c.side);
        OsmPlotLayout l;
        EXPECT_EQ(w.plan(plotFootprint(osmRectOutline(10, 10, 14, 14)), false, l), c.planned) << c.side;
        // The snapshot is taken after planning, so the comparison covers the placing call alone:
        // with no template it must neither touch the world nor count a building.
        const std::string before = w.snapshot();
        if (!c.planned) {
            w.place(plotFootprint(osmRectOutline(10, 10, 14, 14)), false);
            EXPECT_EQ(w.snapshot(), before);
            EXPECT_EQ(w.state.buildingCount, 0);
        } else {
            // An oversized template stands once, although dividing 4 by 5 gives no whole copy.
            EXPECT_EQ(l.nx * l.nz, 1);
        }
    }
    // The smallest one stands, its longer side along the longer extent.
    PlotWorld w("$lists = map[\"residential\", [\"long\", \"longer\"]];");
    // The footprint is 6 x 2 = 12 cells, so the limit is 1.8 * 12 = 21.6: 3 x 7 = 21 is inside it,
    // 3 x 9 = 27 is not.
    w.thing("long", 3, 7);
    w.thing("longer", 3, 9);
    OsmPlotLayout l;
    ASSERT_TRUE(w.plan(plotFootprint(osmRectOutline(10, 10, 16, 12)), false, l));
    EXPECT_EQ(l.name, "long");
    EXPECT_EQ(l.rotated, 1);
    // a and b are the sizes after the turn, a along x, so the 3 x 7 template gives 7 and 3.
    EXPECT_EQ(l.a, 7);
    EXPECT_EQ(l.b, 3);
}

TEST(OsmGameBuildingPlan, CopiesStandOnTheFootprint) {
    for (std::uint64_t id = 1; id <= 8; ++id) {
        // A new world for each id, because the copies of the last one would hold the cells and
        // push the next ones away.
        PlotWorld fresh("$lists = map[\"residential\", [\"t\"]];");
        fresh.thing("t", 3, 4);
        const OsmBuilding b = plotFootprint(osmRectOutline(10, 20, 34, 24), id);
        OsmPlotLayout l;
        ASSERT_TRUE(fresh.plan(b, false, l));
        // Placing plans again from the same footprint and id, so it must arrive at the grid just
        // planned; the counts below compare the two.
        fresh.place(b, false);
        EXPECT_EQ(fresh.state.buildingCount, l.nx * l.nz) << id;
        EXPECT_EQ(static_cast<int>(fresh.state.items.size()), l.nx * l.nz) << id;
        // Each copy has 3 x 4 = 12 cells. Overlapping copies would share some, so the exact total
        // shows that they stand side by side.
        EXPECT_EQ(static_cast<int>(fresh.cellsOf(3).size()), l.nx * l.nz * 12) << id;
        EXPECT_TRUE(engine::osmPlacedCounts().empty()) << id;
    }
}

// A layout of one 1 x 1 copy at cell (20, 20) (centre 20.5, 20.5), unturned, without a street side.
OsmPlotLayout plotOneCell(const OsmBuilding& b) {
    OsmPlotLayout l;
    l.name = "hut";
    l.centre = {20.5, 20.5};
    l.extentX = l.extentZ = 1;
    // The layout keeps a pointer to the caller's footprint, which has to outlive it; a temporary
    // passed here would leave it dangling.
    l.footprint = &b;
    return l;
}

TEST(OsmPlotTiles, SpiralOfOrigins) {
    PlotWorld w;
    w.thing("hut");
    const OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 21, 21));
    const OsmPlotLayout l = plotOneCell(b);
    std::string got;
    // The same layout is placed again and again. Each copy finds the earlier ones on its cells and
    // moves to the next free origin, so the items list the search order.
    for (int n = 0; n < 11; ++n) w.tiles(l);
    for (std::int32_t index : w.state.items)
        got += std::to_string(w.item(index).x - 20) + "," + std::to_string(w.item(index).z - 20) + " ";
    // The wanted cell comes first, then the ring of 8 around it row by row from -z, then the next
    // ring from its corner (-2, -2): 1 + 8 + 2 = 11.
    EXPECT_EQ(got, "0,0 -1,-1 0,-1 1,-1 -1,0 1,0 -1,1 0,1 1,1 -2,-2 -1,-2 ");
    EXPECT_EQ(w.state.buildingCount, 11);
    EXPECT_EQ(w.cellsOf(3).size(), 11u);
    EXPECT_TRUE(engine::osmPlacedCounts().empty());
}

// An id whose tie-break hash has bit 0 equal to `bit`.
std::uint64_t plotIdWithTieBit(std::uint64_t bit) {
    // Tries ids from 1 upwards, so a test gets the same id in each run. The argument must be 0 or
    // 1, since any other value would never match a single bit.
    std::uint64_t id = 1;
    while ((engine::osmFmix64(id + 7) & 1) != bit) ++id;
    return id;
}

TEST(OsmPlotTiles, FrontFacesTheNearerStreet) {
    // With the default remap (2, 1, 0, 3): side 0 -> rotation 2, side 2 -> 0.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> streets;  // street cells
        std::uint64_t tieBit;
        int rotation;
    };
    // Where a street decides, the tie bit is set to pick the other side, so a missed street shows
    // as a wrong rotation. In the first case bit 1 would give rotation 2, but the street at
    // distance 4 gives 0. At distance 5 the street no longer counts, which makes it a tie.
    const Case cases[] = {
        {"street 4 beyond +z", {{20, 24}}, 1, 0},
        {"street 5 beyond +z: a tie, the id picks side 0", {{20, 25}}, 1, 2},
        {"no street, the id picks side 2", {}, 0, 0},
        {"no street, the id picks side 0", {}, 1, 2},
        {"street 2 beyond -z beats 3 beyond +z", {{20, 18}, {20, 23}}, 0, 2},
        {"equal distances, the id picks side 2", {{20, 17}, {20, 23}}, 0, 0},
        {"equal distances, the id picks side 0", {{20, 17}, {20, 23}}, 1, 2},
        {"a street across the width does not count", {{21, 20}}, 1, 2},
    };
    for (const Case& c : cases) {
        PlotWorld w;
        w.thing("hut");
        for (const auto& [x, z] : c.streets) w.cell(x, z) = 2;
        // The id has no other effect here: the layout is fixed by hand, and the footprint is there
        // for its id in the tie-break.
        const OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 21, 21), plotIdWithTieBit(c.tieBit));
        w.tiles(plotOneCell(b));
        ASSERT_EQ(w.state.items.size(), 1u) << c.what;
        EXPECT_EQ(w.item(w.state.items[0]).rotation, c.rotation) << c.what;
    }
    // A known street side with the copy's parity is taken as it is: side 3 stays 3.
    PlotWorld w;
    w.thing("hut");
    const OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 21, 21));
    OsmPlotLayout l = plotOneCell(b);
    // A turned copy fronts on an odd side, an unturned one on an even side. With side 3 and a
    // turned copy the two agree, so the tie-break isn't asked; the remap's last entry keeps 3.
    l.rotated = 1;
    l.streetSide = 3;
    w.tiles(l);
    ASSERT_EQ(w.state.items.size(), 1u);
    EXPECT_EQ(w.item(w.state.items[0]).rotation, 3);
}

TEST(OsmPlotTiles, TurnedCopyBetweenCellCentresTakesItsCell) {
    // A terraced 1 x 1 copy turned by 0.3 on the corner (20, 20) covers no cell centre: it stands
    // on cell (20, 20), which must be free.
    for (const bool streetThere : {false, true}) {
        PlotWorld w;
        w.thing("hut");
        OsmBuilding b = plotFootprint(osmRectOutline(19, 19, 21, 21));
        b.isTerrace = 1;
        OsmPlotLayout l = plotOneCell(b);
        // The corner is shared by four cells whose centres are 0.5 away on both axes. Seen in the
        // copy's turned frame, (0.5, 0.5) is 0.5 * (cos 0.3 + sin 0.3) = 0.63 along one axis,
        // beyond the copy's half width of 0.5.
        l.centre = {20, 20};
        l.r = 0.3;
        // The sine and cosine are stored beside the angle and must agree with it, so a layout
        // turned by hand sets all three.
        l.cosR = std::cos(0.3);
        l.sinR = std::sin(0.3);
        if (streetThere) w.cell(20, 20) = 2;
        w.tiles(l);
        ASSERT_EQ(w.state.items.size(), 1u) << streetThere;
        const Item& item = w.item(w.state.items[0]);
        // Moved to the first origin of the spiral, (-1, -1), whose cell is (19, 19).
        const int expect = streetThere ? 19 : 20;
        EXPECT_EQ(item.x, expect);
        EXPECT_EQ(item.z, expect);
        // Exactly one cell is built, the one the item stands on; without the fallback the copy
        // would have taken none.
        EXPECT_EQ(w.cellsOf(3), std::vector<std::string>{std::to_string(expect) + "," + std::to_string(expect)});
        // The item's angle has the opposite sign to the layout's turn.
        EXPECT_FLOAT_EQ(item.angle, -0.3f);
        EXPECT_EQ(w.state.buildingCount, 1);
    }
}

TEST(OsmPlotTiles, HeightOfTheRectangle) {
    struct Case {
        OsmGround ground;
        int height;
    };
    // A 3 x 2 copy at origin (20, 20): the highest sample over x 20..23, z 20..22.
    for (const Case& c : {Case{OsmGround::Flat, 0}, Case{OsmGround::Sloped, osmSlopeHeight(23, 22)}, Case{OsmGround::None, 0}}) {
        OsmBuildingWorld w("$lists = map[];", c.ground);
        w.thing("hall", 3, 2);
        const OsmBuilding b = plotFootprint(osmRectOutline(20, 20, 23, 22));
        OsmPlotLayout l;
        l.name = "hall";
        l.a = 3;
        l.b = 2;
        // The centre is the origin (20, 20) plus half the size, (1.5, 1). The samples include the
        // far edge, so a 3 x 2 copy looks at 4 x 3 points, and on the slope the highest is (23,
        // 22).
        l.centre = {21.5, 21};
        l.extentX = 3;
        l.extentZ = 2;
        l.footprint = &b;
        w.edit([&] { engine::osmPlacePlotTiles(w.vm(), w.grid(), w.state, l); });
        ASSERT_EQ(w.state.items.size(), 1u);
        EXPECT_EQ(w.item(w.state.items[0]).x, 20);
        EXPECT_EQ(w.itemHeight(w.state.items[0]), c.height);
    }
}

TEST(OsmPlotTiles, SameInputSameItems) {
    osmExpectSameTwice([] {
        PlotWorld w("$lists = map[\"residential\", [\"a\", \"b\"], \"blockhouses\", [\"cityhouse1\"]];");
        w.thing("a", 3, 4);
        w.thing("b", 5, 5);
        w.thing("cityhouse1", 2, 3);
        osmStreetBetween(w, 5, 30, 50, 30);
        // The centres are 7 cells apart while the lengths grow from 6 to 11, so later footprints
        // overlap and compete for cells. Turns from 0 to 35 degrees and alternating terraces add
        // the other choices that could differ between two runs.
        for (int k = 0; k < 6; ++k) {
            OsmBuilding b = plotFootprint(osmTurnedRect(12 + 7.0 * k, 22, 6 + k, 5, 7.0 * k), 100 + k);
            b.isTerrace = k % 2;
            w.place(b, true);
            // The second pass meets the cells that the first one has just used, so the search for
            // free origins is part of the comparison.
            w.place(b, false);
        }
        return w.snapshot();
    });
}

} // namespace
} // namespace vesk::test
