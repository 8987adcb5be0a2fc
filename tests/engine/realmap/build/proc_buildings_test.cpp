// Procedural buildings from imported footprints on a real engine's grid: the refusals (terrace,
// area, border, crossing outlines, cells in use), the outline thinning, kinds, heights and roofs,
// passages kept or too low, and everything a success changes (cells, list, revision, timeline,
// counters) against nothing at all on a refusal.
#include "engine/buildings/record.h"
#include "engine/map/neighbours.h"
#include "engine/map/timeline.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/proc_buildings.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmBuilding;
using engine::OsmPoint;

// Ids whose hashes are known: (fmix64(7 id + 3) low 32 bits) mod 3 and fmix64(id) & 1.
constexpr std::uint64_t kIdDrawn0Brick = 1;    // r = 0, kind 2
constexpr std::uint64_t kIdDrawn0Plaster = 2;  // r = 0, kind 1
constexpr std::uint64_t kIdDrawnShop = 3;      // r = 1
// An office also needs enough levels: among the cases below this id gives type 3 with 4 levels but
// plain plaster, type 1, with none.
constexpr std::uint64_t kIdDrawnOffice = 4;    // r = 2

// Corners go round in order and the first is not repeated at the end, which is the form the placed
// record has too.
std::vector<OsmPoint> procRect(double x0, double z0, double x1, double z1) { return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}}; }

// Marked as a single way, so the outline itself is used rather than its hull. The default id draws
// an ordinary brick house, which keeps shops and offices out of tests about other things.
OsmBuilding procFootprint(std::vector<OsmPoint> outline, const char* zone = "residential", std::uint64_t id = kIdDrawn0Brick,
                          std::int32_t levels = 0) {
    OsmBuilding b;
    b.zone = zone;
    b.osmId = id;
    b.levels = levels;
    b.outline = std::move(outline);
    b.isWay = 1;
    return b;
}

// Not a single way, so the building is made from the hull of the points and inner corners are
// lost.
OsmBuilding procRelation(std::vector<OsmPoint> outline) {
    OsmBuilding b = procFootprint(std::move(outline));
    b.isWay = 0;
    return b;
}

// A style other than 0 makes it a church, whatever the zone says. Churches have their own least
// area and their own share of taken cells.
OsmBuilding procChurch(std::vector<OsmPoint> outline, std::int32_t style = 1) {
    OsmBuilding b = procFootprint(std::move(outline), "government", 9);
    b.churchStyle = style;
    return b;
}

// A 64 x 48 flat world, cell size 3.
struct ProcWorld : OsmApplyWorld {
    ProcWorld() : OsmApplyWorld({64, 48, OsmGround::Flat, -1}) {}
    // The result tells whether a building was added; on false the world must be as it was.
    bool place(const OsmBuilding& b) {
        return edit([&] { return engine::osmPlaceProcBuilding(vm(), grid(), state, b); });
    }
    // Needs a placed building, as back() on an empty list is undefined; the tests assert success
    // first. The reference may go stale with the next placement, when the list grows.
    const engine::GridData::ProcBuilding& last() { return map().procBuildings.back(); }
    // Everything a placement may change.
    std::string everything() {
        // Joins the grid snapshot with what it may not show: the list size, the revision, both
        // counters and the timeline's actions. One string comparison then covers all of them.
        std::string out = snapshot();
        out += "buildings " + std::to_string(map().procBuildings.size()) + " generation " +
               std::to_string(grid()->procBuildingGeneration) + " counts " + std::to_string(state.buildingCount) + " " +
               std::to_string(state.procBuildings) + " actions " + std::to_string(actions());
        return out;
    }
    std::size_t actions() {
        // Adds up the actions of all days, so an action filed under another day would be noticed
        // as well.
        std::size_t n = 0;
        for (const auto& [day, list] : engine::timelineDataOf(state.timeline.get())) n += list.size();
        return n;
    }
};

TEST(OsmProcBuildings, SuccessChangesEverythingOnceAndTheRecordRoundTrips) {
    ProcWorld w;
    const std::string before = w.everything();
    ASSERT_TRUE(w.place(procFootprint(procRect(10, 10, 30, 25))));
    // 20 x 15 cells. The far edges are not included, so the last built cell is (29, 24) and x = 30
    // stays free.
    EXPECT_EQ(w.cellsOf(3).size(), 300u);
    EXPECT_EQ(w.cell(10, 10), 3);
    EXPECT_EQ(w.cell(29, 24), 3);
    EXPECT_EQ(w.cell(30, 24), 0);
    ASSERT_EQ(w.map().procBuildings.size(), 1u);
    EXPECT_EQ(w.grid()->procBuildingGeneration, 1u);
    EXPECT_EQ(w.state.buildingCount, 1);
    EXPECT_EQ(w.state.procBuildings, 1);
    const engine::GridData::ProcBuilding& b = w.last();
    // Corners are stored in world units around the map's middle: (10 - 32) * 3 = -66, (10 - 24) *
    // 3 = -42, (30 - 32) * 3 = -6 and (25 - 24) * 3 = 3.
    const std::vector<std::pair<float, float>> corners = {{-66, -42}, {-6, -42}, {-6, 3}, {-66, 3}};
    EXPECT_EQ(b.corners, corners);
    EXPECT_EQ(b.type, 2);  // brick
    EXPECT_EQ(b.kind, 1);  // the shorter side is 15 cells
    EXPECT_EQ(b.roofHeight, 0.0f);
    ASSERT_EQ(engine::timelineDataOf(w.state.timeline.get()).size(), 1u);
    // Taking the first day is valid because the line above has asserted that there is exactly one.
    const engine::ActionList& day = engine::timelineDataOf(w.state.timeline.get()).begin()->second;
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day.front().kind, engine::kActionProcBuilding);
    engine::GridData::ProcBuilding back;
    ASSERT_TRUE(engine::procBuildingFromBytes(day.front().payload, back));
    // Comparing the bytes covers the fields that are not checked one by one, such as the base and
    // the front.
    EXPECT_EQ(engine::procBuildingBytes(back), engine::procBuildingBytes(b));
    EXPECT_NE(w.everything(), before);

    // A refusal changes nothing at all: the same footprint again finds its cells built.
    const std::string after = w.everything();
    // All 300 cells are now class 3, far above the 15 % an ordinary building may find taken.
    EXPECT_FALSE(w.place(procFootprint(procRect(10, 10, 30, 25))));
    EXPECT_EQ(w.everything(), after);
}

TEST(OsmProcBuildings, RefusalsLeaveEverything) {
    struct Case {
        const char* name;
        OsmBuilding building;
        bool placed;
    };
    // The terrace flag refuses an ordinary footprint that would otherwise be placed, being the
    // same rectangle as the 300-cell case, but it doesn't refuse a church.
    OsmBuilding terrace = procFootprint(procRect(10, 10, 30, 25));
    terrace.isTerrace = 1;
    OsmBuilding terraceChurch = procChurch(procRect(10, 10, 14, 12));
    terraceChurch.isTerrace = 1;
    // The border cases have at least 300 cells, so their refusal can't come from the area. On the
    // 64-wide map x may run from 1 to 62: 62.5 is refused, as is z = 46.1 on the height of 48. The
    // church limit of 8 cells is met by 4 x 2 and missed by 3.75 x 2 = 7.5.
    const Case cases[] = {
        {"299 cells", procFootprint(procRect(10, 10, 23, 33)), false},
        {"300 cells", procFootprint(procRect(10, 10, 30, 25)), true},
        {"church of 8 cells", procChurch(procRect(10, 10, 14, 12)), true},
        {"church of 7.5 cells", procChurch(procRect(10, 10, 13.75, 12)), false},
        {"terrace", terrace, false},
        {"a terraced church is still built", terraceChurch, true},
        {"two points", procFootprint({{10, 10}, {40, 40}}), false},
        {"min x 0.5", procFootprint(procRect(0.5, 10, 30.5, 25)), false},
        {"min x 1", procFootprint(procRect(1, 10, 21, 25)), true},
        {"max x W - 1.5", procFootprint(procRect(42.5, 10, 62.5, 25)), false},
        {"max x W - 2", procFootprint(procRect(42, 10, 62, 25)), true},
        {"min z 0.9", procFootprint(procRect(10, 0.9, 30, 15.9)), false},
        {"max z H - 1.9", procFootprint(procRect(10, 31.1, 30, 46.1)), false},
        {"non-finite corner", procFootprint({{10, 10}, {30, 10}, {30, std::numeric_limits<double>::infinity()}, {10, 25}}), false},
        {"NaN corner of a relation", procRelation({{10, 10}, {30, 10}, {std::nan(""), 20}, {30, 25}, {10, 25}}), false},
    };
    for (const Case& c : cases) {
        // A new world per case, so that no building of an earlier one takes the cells and causes a
        // refusal of its own.
        ProcWorld w;
        const std::string before = w.everything();
        EXPECT_EQ(w.place(c.building), c.placed) << c.name;
        if (!c.placed) EXPECT_EQ(w.everything(), before) << c.name;
    }
}

TEST(OsmProcBuildings, OutlineThinningAndCrossingOutlines) {
    struct Case {
        const char* name;
        std::vector<OsmPoint> outline;
        std::uint8_t isWay;
        std::size_t corners;  // 0: refused
    };
    // A point is dropped when it is close to the line between its neighbours: 0.2 goes, 0.3 stays.
    // The twisted outline has a signed area of 362 against a hull of 398, a ratio of 1.10, and is
    // built with 5 corners. The bow-tie's two halves cancel to an area of 0 while its hull has 400
    // cells, so it is refused. The relation loses its inner point (20, 15) to the hull.
    const Case cases[] = {
        {"closed by a repeat", {{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}}, 1, 4},
        {"0.2 off the line", {{10, 10}, {20, 10.2}, {30, 10}, {30, 30}, {10, 30}}, 1, 4},
        {"0.3 off the line", {{10, 10}, {20, 10.3}, {30, 10}, {30, 30}, {10, 30}}, 1, 5},
        {"a run of near points thins in sweeps", {{10, 10}, {15, 10.1}, {20, 10.1}, {25, 10.1}, {30, 10}, {30, 30}, {10, 30}}, 1, 4},
        {"twisted, hull within 1.3 of the area", {{10, 10}, {30, 10}, {30, 30}, {10, 28}, {12, 30}}, 1, 5},
        {"bow-tie", {{10, 10}, {30, 30}, {30, 10}, {10, 30}}, 1, 0},
        {"not a way: the hull", {{10, 10}, {30, 10}, {20, 15}, {30, 30}, {10, 30}}, 0, 4},
    };
    for (const Case& c : cases) {
        ProcWorld w;
        OsmBuilding b = procFootprint(c.outline);
        b.isWay = c.isWay;
        // Corner counts stand for the result too, so 0 means that the placement has to fail, and
        // the record is read only for the others.
        EXPECT_EQ(w.place(b), c.corners != 0) << c.name;
        if (c.corners) EXPECT_EQ(w.last().corners.size(), c.corners) << c.name;
    }
}

TEST(OsmProcBuildings, TakenCellShares) {
    struct Case {
        const char* name;
        bool special;
        std::uint8_t cls;
        int count;
        bool placed;
    };
    // 20 x 15 = 300 counted cells for the ordinary footprint (15 % is 45), 10 x 10 for the church.
    const Case cases[] = {
        {"45 of 300 water", false, 1, 45, true},      {"46 of 300 water", false, 1, 46, false},
        {"46 of 300 parcel", false, 8, 46, true},     {"46 of 300 tree", false, 4, 46, false},
        {"church 30 of 100 road", true, 2, 30, true}, {"church 31 of 100 rail", true, 7, 31, false},
        {"church 31 of 100 tree", true, 4, 31, true}, {"church 90 of 100 paved", true, 5, 90, true},
    };
    for (const Case& c : cases) {
        ProcWorld w;
        const int x0 = 10, z0 = 10, width = c.special ? 10 : 20;
        // Fills row by row from the footprint's corner, so the marked cells are all inside it and
        // (10, 10) is always among them.
        for (int i = 0; i < c.count; ++i) w.cell(x0 + i % width, z0 + i / width) = c.cls;
        const OsmBuilding b = c.special ? procChurch(procRect(10, 10, 20, 20)) : procFootprint(procRect(10, 10, 30, 25));
        EXPECT_EQ(w.place(b), c.placed) << c.name;
        if (c.placed) {
            // Taken cells keep their class; the rest become buildings.
            const bool ordinaryFree = c.cls == 0 || c.cls == 8;
            // For a church, water, road, buildings and rail are taken. Trees and paving are built
            // over, which is why 90 paved cells of 100 don't stop it.
            const bool specialFree = !(c.cls == 1 || c.cls == 2 || c.cls == 3 || c.cls == 7);
            const bool over = c.special ? specialFree : ordinaryFree;
            // The corner cell was given the tested class, so it shows whether that class is
            // overwritten with 3 or kept under the building.
            EXPECT_EQ(w.cell(x0, z0), over ? 3 : c.cls) << c.name;
        }
    }
}

struct HeightCase {
    const char* name;
    OsmBuilding building;
    float height;
    // The numbers in the cases: 0 for industry, farm and railway, 1 plaster, 2 brick, 3 office, 4
    // shop or store, 5 palace, 6 castle, 7 church.
    std::uint8_t type;
};

// Kind 1 makes a palace and kind 2 a castle, in place of what the zone would give.
OsmBuilding procWith(OsmBuilding b, std::int32_t castle) {
    b.castleKind = castle;
    return b;
}

TEST(OsmProcBuildings, KindsAndHeights) {
    const auto big = procRect(10, 10, 40, 30);  // 600 cells
    const auto shopRect = procRect(10, 10, 50, 30);  // 800 cells
    // Houses have 3.2 per level: 4 levels without data give 12.8, government 3 give 9.6. Offices
    // and shops have a ground floor of 4.2 plus 3.6 or 3.2 for each further level, so 6 office
    // levels are 5 * 3.6 + 4.2 = 22.2 and no data means 5 levels. Railway with 3 levels is 3 * 4.5
    // = 13.5, while a farm with 1 is raised from 4.5 to 6. A palace with 7 levels stops at 4 above
    // the ground floor. A store needs the commercial zone, so the drawn shop of 800 cells stays a
    // shop.
    const HeightCase cases[] = {
        {"residential r 0", procFootprint(big, "residential", kIdDrawn0Brick), 12.8f, 2},
        {"residential r 0 plaster", procFootprint(big, "residential", kIdDrawn0Plaster), 12.8f, 1},
        {"residential r 2 low", procFootprint(big, "residential", kIdDrawnOffice), 12.8f, 1},
        {"residential r 2 with 4 levels", procFootprint(big, "residential", kIdDrawnOffice, 4), 3 * 3.6f + 4.2f, 3},
        {"residential r 1 is a shop", procFootprint(big, "blockhouses", kIdDrawnShop), 3 * 3.2f + 4.2f, 4},
        {"residential with 5 levels", procFootprint(big, "residential", kIdDrawn0Brick, 5), 16.0f, 2},
        {"government", procFootprint(big, "government", kIdDrawn0Brick), 9.6f, 2},
        {"workplace 2 levels", procFootprint(big, "workplace", 5, 2), 7.8f, 3},
        {"workplace 6 levels", procFootprint(big, "workplace", 5, 6), 22.2f, 3},
        {"workplace no levels", procFootprint(big, "workplace", 5, 0), 18.6f, 3},
        {"commercial 800 cells 2 levels: store", procFootprint(shopRect, "commercial", 5, 2), 7.0f, 4},
        {"commercial 800 cells 3 levels: shop", procFootprint(shopRect, "commercial", 5, 3), 10.6f, 4},
        {"commercial 600 cells 2 levels: shop", procFootprint(big, "commercial", 5, 2), 7.4f, 4},
        {"drawn shop of 800 cells is no store", procFootprint(shopRect, "residential", kIdDrawnShop, 2), 7.4f, 4},
        {"industry no levels", procFootprint(big, "industry", 5), 8.0f, 0},
        {"farm 1 level", procFootprint(big, "farm", 5, 1), 6.0f, 0},
        {"railway 3 levels", procFootprint(big, "railway", 5, 3), 13.5f, 0},
        {"castle", procWith(procFootprint(big, "government", 5), 2), 12.0f, 6},
        {"castle 9 levels", procWith(procFootprint(big, "government", 5, 9), 2), 24.0f, 6},
        {"palace over 250 cells", procWith(procFootprint(big, "government", 5), 1), 2 * 4.2f + 4.6f + 0.9f, 5},
        {"palace 7 levels", procWith(procFootprint(big, "government", 5, 7), 1), 4 * 4.2f + 4.6f + 0.9f, 5},
        // 1000 world units = 111.1 cells of 9; 160 = 17.8 cells.
        {"church style 1 of 1000", procChurch(procRect(10, 10, 20, 10 + 1000.0 / 90)), 1.15f * 14, 7},
        {"church of 160", procChurch(procRect(10, 10, 20, 10 + 160.0 / 90)), 6.0f, 7},
        {"church style 3 of 2000", procChurch(procRect(10, 10, 30, 10 + 2000.0 / 180), 3), 1.45f * 9, 7},
    };
    for (const HeightCase& c : cases) {
        ProcWorld w;
        // An assertion and not an expectation, because reading the last building after a refusal
        // would be undefined.
        ASSERT_TRUE(w.place(c.building)) << c.name;
        EXPECT_NEAR(w.last().height, c.height, 1e-5) << c.name;
        EXPECT_EQ(w.last().type, c.type) << c.name;
    }
}

TEST(OsmProcBuildings, RoofsBaseAndFacade) {
    struct Case {
        const char* name;
        OsmBuilding building;
        // Compared with the record's kind, which holds the roof; the sort of building is in its
        // type.
        std::uint8_t roof;
    };
    // A house of four corners gets roof 1 while its shorter side is at most 15 cells: 20 x 15 and
    // 15 x 30 do, 20 x 16 and 16 x 20 don't. An office of 20 x 15 stays at 0, so the size alone is
    // not enough, and a church takes its roof from the style.
    const Case cases[] = {
        {"20 x 15 brick", procFootprint(procRect(10, 10, 30, 25)), 1},
        {"20 x 16 brick", procFootprint(procRect(10, 10, 30, 26)), 0},
        {"16 x 20 plaster", procFootprint(procRect(10, 10, 26, 30), "residential", kIdDrawn0Plaster), 0},
        {"15 x 30 plaster", procFootprint(procRect(10, 10, 25, 40), "residential", kIdDrawn0Plaster), 1},
        {"five corners", procFootprint({{10, 10}, {30, 10}, {30, 25}, {20, 27}, {10, 25}}), 0},
        {"office 20 x 15", procFootprint(procRect(10, 10, 30, 25), "workplace", 5), 0},
        {"church style 2", procChurch(procRect(10, 10, 20, 20), 2), 2},
    };
    for (const Case& c : cases) {
        ProcWorld w;
        ASSERT_TRUE(w.place(c.building)) << c.name;
        EXPECT_EQ(w.last().kind, c.roof) << c.name;
    }

    // The base is the highest corner under the footprint; the front points at the nearest street.
    OsmApplyWorld sloped({64, 48, OsmGround::Sloped, -1});
    sloped.map().curves.push_back(straightCurve(-90, 0, 90, 0));  // along cell row z = 24
    // The curve was added to the map by hand, so the index has to be rebuilt before the front can
    // find it. The index is not part of one world: further down it is built again from a map
    // without curves, or the next world would still find this street.
    engine::osmRebuildStreetIndex(sloped.map());
    ASSERT_TRUE(sloped.edit([&] { return engine::osmPlaceProcBuilding(sloped.vm(), sloped.grid(), sloped.state,
                                                                      procFootprint(procRect(10, 2, 30, 17))); }));
    const engine::GridData::ProcBuilding& b = sloped.map().procBuildings.back();
    // The slope's highest corner is the far one, (30, 17). Raw heights are in 256ths of a cell,
    // hence the cell size 3 over 256 to get world units.
    EXPECT_FLOAT_EQ(b.base, static_cast<float>(osmSlopeHeight(30, 17)) * 3.0f / 256.0f);
    EXPECT_NEAR(b.frontX, 0, 0.7);
    // The front is a vector in cells from the footprint's centre (20, 9.5) to the street at z =
    // 24, so 14.5 along z and about 0 along x.
    EXPECT_NEAR(b.frontZ, 24 - 9.5, 1e-4);
    // No street in reach: no front; no terrain: base 0.
    engine::osmRebuildStreetIndex(curveMap(64, 48, 3.0f));
    OsmApplyWorld flatless({64, 48, OsmGround::None, -1});
    ASSERT_TRUE(flatless.edit([&] { return engine::osmPlaceProcBuilding(flatless.vm(), flatless.grid(), flatless.state,
                                                                        procFootprint(procRect(10, 2, 30, 17))); }));
    EXPECT_EQ(flatless.map().procBuildings.back().base, 0.0f);
    EXPECT_EQ(flatless.map().procBuildings.back().frontX, 0.0f);
    EXPECT_EQ(flatless.map().procBuildings.back().frontZ, 0.0f);
}

// A road through a 40 x 20 footprint at world height `roadY` (terrain 0), its cells marked road.
struct ProcPassageWorld : ProcWorld {
    // The curve runs through the middle of the map, and rows 22 to 25 are marked as road, two
    // cells on either side of z = 24. Both are needed: the cells alone would just count as taken.
    explicit ProcPassageWorld(float roadY) {
        map().curves.push_back(straightCurve(-84, 0, 84, 0, 0, 0, roadY));  // cell row z = 24
        for (int x = 0; x < 64; ++x)
            for (int z = 22; z <= 25; ++z) cell(x, z) = 2;
    }
};

TEST(OsmProcBuildings, PassagesKeepRoadCellsAndNeedHeadroom) {
    struct Case {
        float roadY;
        std::size_t passages;
    };
    // A government building without levels: height 9.6, so the top is at most 8.4.
    const Case cases[] = {{0.0f, 1}, {5.9f, 1}, {6.1f, 0}};
    // The ceiling is 9.6 - 1.2 = 8.4. A road at 5.9 leaves 2.5 of headroom and keeps its passage,
    // one at 6.1 leaves 2.3 and loses it. The building is placed in all three cases.
    for (const Case& c : cases) {
        ProcPassageWorld w(c.roadY);
        ASSERT_TRUE(w.place(procFootprint(procRect(12, 14, 52, 34), "government"))) << c.roadY;
        const engine::GridData::ProcBuilding& b = w.last();
        ASSERT_EQ(b.passages.size(), c.passages) << c.roadY;
        // Road cells under the candidate are neither built nor counted as taken, kept or not.
        for (int x = 12; x < 52; ++x)
            for (int z = 22; z <= 25; ++z) EXPECT_EQ(w.cell(x, z), 2) << x << "," << z;
        // The building is there on both sides of the road: a cell off the road rows is built as
        // usual.
        EXPECT_EQ(w.cell(12, 14), 3);
        if (c.passages) {
            // Over a road at 0 the opening ends 4.5 above it. At 5.9 that would be 10.4, so the
            // ceiling of 8.4 decides.
            EXPECT_FLOAT_EQ(b.passages[0].top, std::min(9.6f - 1.2f, c.roadY + 4.5f));
            EXPECT_FLOAT_EQ(b.passages[0].halfWidth, 6.3f);
            EXPECT_NEAR(b.passages[0].bottom, c.roadY, 1e-4);
        }
    }
    // Without the road curve, the same road cells are taken: 4 rows of 40 out of 800 is 20 %.
    ProcWorld w;
    for (int x = 0; x < 64; ++x)
        for (int z = 22; z <= 25; ++z) w.cell(x, z) = 2;
    EXPECT_FALSE(w.place(procFootprint(procRect(12, 14, 52, 34), "government")));
}

// Child: prints the least area, then tries footprints of 299 and 300 cells, the 10 x 10 share
// cases, and the passage debug lines.
TEST(OsmProcBuildingsChild, DISABLED_LeastArea) {
    // Outside a child process this does nothing, as the least area would then come from whatever
    // environment the whole test run has.
    if (!isChildProcess()) return;
    std::printf("least %g\n", engine::osmProcMinArea());
    for (const auto& [name, outline] : {std::pair{"299", procRect(10, 10, 23, 33)}, std::pair{"300", procRect(10, 10, 30, 25)},
                                        std::pair{"100", procRect(10, 10, 20, 20)}}) {
        // Each outline gets an empty world; they overlap at (10, 10) and would otherwise refuse
        // one another.
        ProcWorld w;
        std::printf("%s %d\n", name, w.place(procFootprint(outline)) ? 1 : 0);
    }
    // 15 and 16 of 100 cells are just inside and just outside the 15 %. The footprint has 100
    // cells, so the answer says something about the share only when the least area has been
    // lowered to 100.
    for (int taken : {15, 16}) {
        ProcWorld w;
        for (int i = 0; i < taken; ++i) w.cell(10 + i % 10, 10 + i / 10) = 4;
        std::printf("taken %d %d\n", taken, w.place(procFootprint(procRect(10, 10, 20, 20))) ? 1 : 0);
    }
    // One road is low enough for a passage and one is too high. The result of the placement is
    // ignored; the parent looks at the debug lines.
    for (float roadY : {0.0f, 6.1f}) {
        ProcPassageWorld w(roadY);
        w.place(procFootprint(procRect(12, 14, 52, 34), "government"));
    }
}

TEST(OsmProcBuildings, LeastAreaFromTheEnvironmentOnce) {
    struct Case {
        std::optional<std::string> value;
        const char* expected;
    };
    // Fractions are kept, so 299 cells fail against 299.5, and text that is no number reads as 0.
    // The expected text is a part of the output: the shares of taken cells are checked for the
    // value 100 alone, where they are decisive.
    const Case cases[] = {
        {std::nullopt, "least 300\n299 0\n300 1\n100 0\n"},
        {"100", "least 100\n299 1\n300 1\n100 1\ntaken 15 1\ntaken 16 0\n"},
        {"299.5", "least 299.5\n299 0\n300 1\n"},
        {"many", "least 0\n"},
    };
    // The value is read once in a process, so each one needs a child of its own.
    for (const Case& c : cases) {
        ChildOptions o;
        o.env["VESK_OSM_PROC_MIN"] = c.value;
        o.env["VESK_DEBUG_OSM"] = "1";
        const ChildResult r = runTestInChild("OsmProcBuildingsChild.DISABLED_LeastArea", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.expected)) << c.value.value_or("(unset)") << "\n" << r.out;
        if (!c.value) {
            // The footprint's west edge x = 12 is (12 - 32) * 3 = -60 in world units, so the
            // passage begins a little outside the wall.
            EXPECT_TRUE(has(r.err, "osm: passage from -61.")) << r.err;
            EXPECT_TRUE(has(r.err, " (too low)")) << r.err;
            // Of the two roads the child builds over, the one at 6.1 is the single one without
            // enough headroom.
            EXPECT_EQ(occurrences(r.err, " (too low)"), 1u) << r.err;
            // The rectangle from (12, 14) to (52, 34) has its centre on the map's middle, hence
            // world 0, 0, and 40 x 20 = 800 cells.
            EXPECT_TRUE(has(r.err, "osm: procedural brick at world 0, 0: 800 cells, 4 corners, height 9.6, roof 0, 1 passages"))
                << r.err;
        }
    }
}

TEST(OsmProcBuildings, SpecialRefusalsAreLogged) {
    ChildOptions o;
    o.env["VESK_DEBUG_OSM"] = "1";
    const ChildResult r = runTestInChild("OsmProcBuildingsChild.DISABLED_Specials", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 3 x 2 = 6 cells is below the church limit of 8. The castle line shows that castles share the
    // churches' 30 %: 31 of 100 is one cell too many.
    EXPECT_TRUE(has(r.err, "osm: church at cells 10, 10 left out: 6 cells")) << r.err;
    EXPECT_TRUE(has(r.err, "osm: castle at cells 10, 10 left out: 31 of 100 cells taken, 0 passages")) << r.err;
}

TEST(OsmProcBuildingsChild, DISABLED_Specials) {
    if (!isChildProcess()) return;
    ProcWorld w;
    // This refusal leaves the grid untouched, so the castle tried next on the same spot finds just
    // the 31 water cells marked in between.
    w.place(procChurch(procRect(10, 10, 13, 12)));
    for (int i = 0; i < 31; ++i) w.cell(10 + i % 10, 10 + i / 10) = 1;
    w.place(procWith(procFootprint(procRect(10, 10, 20, 20)), 2));
}

} // namespace
} // namespace vesk::test
