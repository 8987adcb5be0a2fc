// Furnished places on a real engine's grid: the free share, the playground's equipment and edge,
// beer gardens and outdoor seating, markets, and the debug line of a furnished place.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/placement.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmPoint;

const std::vector<std::string> kPlacesEquipment = {"merry-go-round", "sandbox", "gardenswing", "sandpile"};

std::uint32_t placesHash(std::uint32_t v) { return static_cast<std::uint32_t>(engine::osmFmix64(v)); }

std::int32_t playgroundIn(OsmApplyWorld& w, const std::vector<OsmPoint>& outline, std::uint32_t seed,
                          const engine::OsmTreeLists& planting = {}) {
    return w.edit([&] { return engine::osmFurnishPlayground(w.vm(), w.grid(), w.state, outline, seed, planting); });
}

TEST(OsmPlaces, FreeShareCountsOpenCellsUnderTheOutline) {
    struct Case {
        const char* what;
        std::vector<OsmPoint> outline;
        int buildingColumns;  // columns 4 .. 4 + n - 1 made buildings first
        double share;
    };
    const Case cases[] = {
        {"all paved", furnishRect(4, 4, 10, 10), 0, 1.0},
        {"half built", furnishRect(4, 4, 10, 10), 3, 0.5},
        {"no centre inside", furnishRect(4.6, 4.6, 5.4, 5.4), 0, 0.0},
        {"off the grid", furnishRect(-10, -10, -2, -2), 0, 0.0},
        {"only the outer ring", furnishRect(-3, -3, 0.9, 30), 0, 0.0},
        {"empty outline", {}, 0, 0.0},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w;
        for (int z = 0; z < 20; ++z)
            for (int x = 0; x < 24; ++x) w.cell(x, z) = x >= 4 && x < 4 + c.buildingColumns ? 3 : 5;
        EXPECT_DOUBLE_EQ(engine::osmFreeCellShare(w.state.cells, 24, 20, c.outline), c.share) << c.what;
    }
    // A cell-class map shorter than the grid reads its missing cells as taken.
    EXPECT_DOUBLE_EQ(engine::osmFreeCellShare(std::vector<std::uint8_t>(24 * 5, 0), 24, 20, furnishRect(4, 4, 10, 10)), 1.0 / 6);
}

TEST(OsmPlaces, PlaygroundNeedsTwelveSquareCellsAndRoomInside) {
    // 3.5 x 3.5 with a corner cut off: 0.25 or 0.35 square cells less. Cell (11, 11) has room.
    const std::vector<OsmPoint> twelve = {{9.9, 9.9}, {13.4, 9.9}, {13.4, 12.9}, {12.4, 13.4}, {9.9, 13.4}};
    const std::vector<OsmPoint> under = {{9.9, 9.9}, {13.4, 9.9}, {13.4, 12.7}, {12.4, 13.4}, {9.9, 13.4}};
    // Two cells wide: no cell centre lies 1.5 cells inside both long edges.
    const std::vector<OsmPoint> thin = furnishRect(2, 8, 22, 10.5);
    struct Case {
        const char* what;
        const std::vector<OsmPoint>& outline;
        bool furnished;
    };
    const Case cases[] = {{"area 12", twelve, true}, {"area 11.9", under, false}, {"thin", thin, false}};
    for (const Case& c : cases) {
        OsmApplyWorld w;
        for (const std::string& name : kPlacesEquipment) w.thing(name);
        w.thing("pbench-01");
        w.thing("tree1");
        const std::int32_t placed = playgroundIn(w, c.outline, 5, {{"tree1"}, {"tree1"}});
        EXPECT_EQ(placed > 0, c.furnished) << c.what;
        EXPECT_EQ(static_cast<std::size_t>(placed), w.state.items.size()) << c.what;
        if (!c.furnished) EXPECT_TRUE(w.map().items.empty()) << c.what << ": no benches either";
    }
}

// The equipment alone (no edge things known): its list by area, the first piece nearest the
// centre, the next in a far corner, and each swing's partner 1.1 cells beside it.
TEST(OsmPlaces, PlaygroundEquipmentByAreaAndSpread) {
    struct Case {
        const char* what;
        std::vector<OsmPoint> outline;
        std::vector<std::string> names;  // consecutive repeats merged
        int sandboxes, swings;           // swings with their partners
    };
    const Case cases[] = {
        {"8 x 8", furnishRect(10, 6, 18, 14), {"sandbox", "gardenswing", "sandpile"}, 1, 2},
        {"20 x 15", furnishRect(10, 10, 30, 25), {"merry-go-round", "sandbox", "gardenswing", "sandpile"}, 3, 8},
    };
    for (const Case& c : cases) {
        OsmApplyWorld w({40, 32, OsmGround::Flat, -1});
        for (const std::string& name : kPlacesEquipment) w.thing(name);
        const std::int32_t placed = playgroundIn(w, c.outline, 77);
        const std::vector<FurnishedThing> things = furnishedThings(w);
        EXPECT_EQ(placed, static_cast<std::int32_t>(things.size())) << c.what;
        std::vector<std::string> names;
        for (const FurnishedThing& t : things)
            if (names.empty() || names.back() != t.name) names.push_back(t.name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(furnishedCount(things, "sandbox"), c.sandboxes) << c.what;
        EXPECT_EQ(furnishedCount(things, "gardenswing"), c.swings) << c.what;
        EXPECT_EQ(furnishedCount(things, "merry-go-round") + furnishedCount(things, "sandpile") + c.sandboxes + c.swings, placed);
        const double cx = (c.outline[0].x + c.outline[2].x) / 2, cz = (c.outline[0].z + c.outline[2].z) / 2;
        EXPECT_LE(std::hypot(things[0].x - cx, things[0].z - cz), 0.71) << c.what << ": the first piece at the centre";
        for (std::size_t i = 0; i + 1 < things.size(); ++i)
            if (things[i].name == "gardenswing" && things[i + 1].name == "gardenswing") {
                EXPECT_NEAR(std::hypot(things[i + 1].x - things[i].x, things[i + 1].z - things[i].z), 1.1, 1e-5) << c.what;
                ++i;
            }
    }
    // The second piece of the large one goes as far as it can from the first: a corner cell of
    // the interior (1.5 cells in from the edges).
    OsmApplyWorld w({40, 32, OsmGround::Flat, -1});
    for (const std::string& name : kPlacesEquipment) w.thing(name);
    playgroundIn(w, furnishRect(10, 10, 30, 25), 77);
    const FurnishedThing second = furnishedThings(w).at(1);
    EXPECT_EQ(second.name, "sandbox");
    EXPECT_TRUE(second.x == 11.5 || second.x == 28.5) << second.x;
    EXPECT_TRUE(second.z == 11.5 || second.z == 23.5) << second.z;
}

// The edge of a 40 x 30 playground without equipment: 40 steps, the even ones benches until the
// eighth, a litter bin at every second bench, and planting where the hash says so.
TEST(OsmPlaces, PlaygroundEdgeBenchesBinsAndPlanting) {
    const std::uint32_t seed = 1234;
    for (const bool benchesKnown : {true, false}) {
        OsmApplyWorld w({48, 40, OsmGround::Flat, -1});
        if (benchesKnown) w.thing("gardenbench");
        w.thing("litterbin-01");
        w.thing("oak");
        w.thing("shrub");
        const std::int32_t placed = playgroundIn(w, furnishRect(4, 4, 44, 34), seed, {{"oak"}, {"shrub"}});
        const std::vector<FurnishedThing> things = furnishedThings(w);
        // Perimeter 140: steps n = 0 .. 39 at 1.75 + 3.5 n. Benches take the first eight even
        // steps when they can; every other step plants a bush (q = 1) or a tree (q = 2).
        int bushes = 0, trees = 0;
        for (std::uint32_t n = 0; n < 40; ++n) {
            const bool benchStep = n % 2 == 0 && (!benchesKnown || n < 16);
            if (benchStep) continue;
            const std::uint32_t q = placesHash(13 * seed + n) % 3;
            bushes += q == 1 ? 1 : 0;
            trees += q == 2 ? 1 : 0;
        }
        const std::string what = benchesKnown ? "benches known" : "no bench known";
        EXPECT_EQ(furnishedCount(things, "gardenbench"), benchesKnown ? 8 : 0) << what;
        EXPECT_EQ(furnishedCount(things, "litterbin-01"), benchesKnown ? 4 : 0) << what;
        EXPECT_EQ(furnishedCount(things, "shrub"), bushes) << what;
        EXPECT_EQ(furnishedCount(things, "oak"), trees) << what;
        EXPECT_EQ(placed, static_cast<std::int32_t>(things.size())) << what;
        EXPECT_EQ(w.state.treeCount, bushes + trees) << what;
        // Everything stands 0.9 cells in from an edge (bins 1.1 cells along it from their bench).
        for (const FurnishedThing& t : things) {
            if (t.name != "gardenbench") continue;
            const double in = std::min({t.x - 4, 44 - t.x, t.z - 4, 34 - t.z});
            EXPECT_NEAR(in, 0.9, 1e-5) << t.x << ", " << t.z;
        }
    }
}

std::int32_t beerGardenIn(OsmApplyWorld& w, const std::vector<OsmPoint>& outline, bool beerGarden) {
    return w.edit([&] {
        return engine::osmFurnishBeerGarden(w.vm(), w.grid(), w.state, outline, 9, beerGarden, {{"lime"}, {}});
    });
}

void beerGardenThings(OsmApplyWorld& w) {
    for (const char* name : {"markettableset", "marketumbrella", "beergardensign", "lime"}) w.thing(name);
}

TEST(OsmPlaces, OutdoorSeatingOfOneTable) {
    // A 5 x 3.4 box: one row (nr = 1), no full column (nc = 0): one table set at the centre and
    // its umbrella 1.6 along and 1.2 across, both facing along the short axis (+z).
    OsmApplyWorld w;
    beerGardenThings(w);
    EXPECT_EQ(beerGardenIn(w, furnishRect(10, 10, 15, 13.4), false), 2);
    const std::vector<FurnishedThing> things = furnishedThings(w);
    ASSERT_EQ(things.size(), 2u);
    EXPECT_EQ(things[0].name, "markettableset");
    EXPECT_NEAR(things[0].x, 12.5, 1e-5);
    EXPECT_NEAR(things[0].z, 11.7, 1e-5);
    EXPECT_EQ(things[1].name, "marketumbrella");
    EXPECT_NEAR(things[1].x, 14.1, 1e-5);
    EXPECT_NEAR(things[1].z, 12.9, 1e-5);
    EXPECT_EQ(things[0].rotation, 0);
    EXPECT_EQ(things[1].rotation, 0);
    // Too small a box places nothing.
    OsmApplyWorld small;
    beerGardenThings(small);
    EXPECT_EQ(beerGardenIn(small, furnishRect(10, 10, 12.9, 12.6), false), 0);
    EXPECT_EQ(beerGardenIn(small, furnishRect(10, 10, 15, 12.4), false), 0);
}

TEST(OsmPlaces, BeerGardenTablesTreesAndSign) {
    struct Case {
        const char* what;
        double streetZ;
        int signs;
    };
    // The garden's centre is (18, 13); a street 12 cells away gets a sign at the garden's edge
    // facing it, one through the centre none.
    const Case cases[] = {{"street beside", 25, 1}, {"street through the centre", 13, 0}, {"no street", -1, 0}};
    for (const Case& c : cases) {
        OsmApplyWorld w({40, 30, OsmGround::Flat, -1});
        beerGardenThings(w);
        if (c.streetZ >= 0) furnishStreetAlongX(w, c.streetZ);
        const std::int32_t placed = beerGardenIn(w, furnishRect(8, 8, 28, 18), true);
        furnishClearStreets(w);
        const std::vector<FurnishedThing> things = furnishedThings(w);
        EXPECT_EQ(placed, static_cast<std::int32_t>(things.size())) << c.what;
        EXPECT_EQ(furnishedCount(things, "markettableset"), 10) << c.what;
        EXPECT_EQ(furnishedCount(things, "marketumbrella"), 0) << c.what;
        // Trees only beside tables (0, 0) and (2, 0): cells (12, 13) and (19, 13).
        EXPECT_EQ(w.cellsOf(4), (std::vector<std::string>{"12,13", "19,13"})) << c.what;
        EXPECT_EQ(furnishedCount(things, "lime"), 2) << c.what;
        ASSERT_EQ(furnishedCount(things, "beergardensign"), c.signs) << c.what;
        if (c.signs == 1) {
            EXPECT_EQ(things.back().name, "beergardensign");
            EXPECT_NEAR(things.back().x, 18, 1e-5);
            EXPECT_NEAR(things.back().z, 17.5, 1e-5) << "the first try inside the outline, 0.5 cells apart";
            EXPECT_EQ(things.back().rotation, 0) << "facing the street (+z)";
        }
    }
}

TEST(OsmPlaces, SeatingStopsAtOneHundredAndTwentyThings) {
    // 11 x 8 places for table sets, each with its umbrella: the 60th umbrella ends it.
    OsmApplyWorld w({48, 40, OsmGround::Flat, -1});
    beerGardenThings(w);
    EXPECT_EQ(beerGardenIn(w, furnishRect(4, 4, 44, 34), false), 120);
    const std::vector<FurnishedThing> things = furnishedThings(w);
    EXPECT_EQ(furnishedCount(things, "markettableset"), 60);
    EXPECT_EQ(furnishedCount(things, "marketumbrella"), 60);
}

const char* const kPlacesMarketNames[] = {"marketstand01", "marketstand02", "marketstand03", "marketstand04",
                                          "markettableset", "marketumbrella", "marketbasket01", "marketbasket02",
                                          "marketsign"};

std::int32_t marketIn(OsmApplyWorld& w, const std::vector<OsmPoint>& outline, std::uint32_t seed,
                      const std::vector<OsmPoint>& keepClear = {}) {
    return w.edit([&] { return engine::osmFurnishMarket(w.vm(), w.grid(), w.state, outline, seed, keepClear); });
}

bool placesIsStall(const std::string& name) { return name.rfind("marketstand", 0) == 0; }

// A single row: stalls (or seating) at the row's offset facing +v, slots 4, 9, 14 ... empty,
// baskets only beside the stalls of slots with n mod 3 = 1; the fill pass keeps to its own line.
TEST(OsmPlaces, MarketSingleRowSlots) {
    struct Case {
        const char* what;
        double z1;  // the box runs 20 cells along x from (4, 10)
        double rowT;
    };
    const Case cases[] = {{"8 cells wide", 18, -1.5}, {"5 cells wide", 15, 0}};
    for (const Case& c : cases) {
        for (std::uint32_t seed : {2u, 3u, 8u}) {
            OsmApplyWorld w({30, 24, OsmGround::Flat, -1});
            for (const char* name : kPlacesMarketNames) w.thing(name);
            const std::int32_t placed = marketIn(w, furnishRect(4, 10, 24, c.z1), seed);
            const std::vector<FurnishedThing> things = furnishedThings(w);
            EXPECT_EQ(placed, static_cast<std::int32_t>(things.size()));
            const double cx = 14, cz = (10 + c.z1) / 2, s0 = 2.5 - 10;
            ASSERT_FALSE(things.empty()) << c.what;
            EXPECT_NEAR(things[0].z, cz + c.rowT, 1e-5) << c.what << ": the first thing stands in the row";
            int rowStalls = 0;
            for (const FurnishedThing& t : things) {
                const double s = t.x - cx, dz = t.z - cz;
                if (placesIsStall(t.name) && std::fabs(dz - c.rowT) < 1e-5) {
                    const double n = (s - s0) / 3.2;
                    ASSERT_NEAR(n, std::round(n), 1e-5) << c.what;
                    EXPECT_NE(static_cast<int>(std::lround(n)) % 5, 4) << c.what << " slot " << n;
                    EXPECT_EQ(t.rotation, 0) << c.what << ": facing +v";
                    ++rowStalls;
                }
                if (t.name.rfind("marketbasket", 0) == 0) {
                    EXPECT_NEAR(dz, c.rowT + 2.1, 1e-5) << c.what;
                    // Its stall stands 0.9 cells before or after it.
                    const double before = (s - 0.9 - s0) / 3.2, after = (s + 0.9 - s0) / 3.2;
                    const double n = std::fabs(before - std::round(before)) < 1e-5 ? before : after;
                    ASSERT_NEAR(n, std::round(n), 1e-5) << c.what;
                    EXPECT_EQ(static_cast<int>(std::lround(n)) % 3, 1) << c.what;
                }
                EXPECT_NE(t.name, "marketsign") << c.what << ": one row has no aisle";
            }
            EXPECT_GT(rowStalls, 0) << c.what;
        }
    }
}

TEST(OsmPlaces, MarketTentForOddSeedsOnLargeSquares) {
    for (std::uint32_t seed : {6u, 7u}) {
        OsmApplyWorld w({48, 28, OsmGround::Flat, -1});
        for (const char* name : kPlacesMarketNames) w.thing(name);
        w.thing("tent", 3, 3);
        marketIn(w, furnishRect(4, 4, 44, 24), seed);
        const std::vector<FurnishedThing> things = furnishedThings(w, {{"tent", {3, 3}}});
        const bool odd = seed % 2 == 1;
        ASSERT_EQ(furnishedCount(things, "tent"), odd ? 1 : 0) << seed;
        // run = 19: the tent at 15 along u facing -u; the rows then end at run 10.
        double farthest = -1e9;
        for (const FurnishedThing& t : things)
            if (t.name != "tent") farthest = std::max(farthest, t.x - 24);
        if (odd) {
            EXPECT_EQ(things[0].name, "tent");
            EXPECT_NEAR(things[0].x, 24 + 15, 1e-5);
            EXPECT_NEAR(things[0].z, 14, 1e-5);
            EXPECT_EQ(things[0].rotation, 3) << "facing -x";
            EXPECT_LE(farthest, 9.5 + 1e-5) << "the aisle signs at run - 0.5";
        } else {
            EXPECT_GT(farthest, 15) << "no tent: stalls reach the far end";
        }
        // Rows at -7.5 (+v), -1.5 (-v) and 1.9 (+v, no partner): one aisle, a sign at each end.
        EXPECT_EQ(furnishedCount(things, "marketsign"), 2) << seed;
    }
}

TEST(OsmPlaces, MarketKeepClearEmptiesSlotsButNotTentOrSigns) {
    // The left sign of the first aisle stands at (5, 9.5), the tent at (39, 14).
    const std::vector<OsmPoint> keep = {{5, 9.5}, {39, 14}, {20, 14}};
    OsmApplyWorld w({48, 28, OsmGround::Flat, -1});
    for (const char* name : kPlacesMarketNames) w.thing(name);
    w.thing("tent", 3, 3);
    const std::int32_t placed = marketIn(w, furnishRect(4, 4, 44, 24), 7, keep);
    const std::vector<FurnishedThing> things = furnishedThings(w, {{"tent", {3, 3}}});
    EXPECT_EQ(placed, static_cast<std::int32_t>(things.size()));
    EXPECT_EQ(furnishedCount(things, "tent"), 1);
    bool leftSign = false;
    for (const FurnishedThing& t : things) {
        if (t.name == "marketsign" && std::fabs(t.x - 5) < 1e-5 && std::fabs(t.z - 9.5) < 1e-5) leftSign = true;
        if (!placesIsStall(t.name)) continue;
        for (const OsmPoint& k : keep) EXPECT_GE(std::hypot(t.x - k.x, t.z - k.z), 4.5) << t.x << ", " << t.z;
    }
    EXPECT_TRUE(leftSign);
    // Without the points more stalls stand.
    OsmApplyWorld open({48, 28, OsmGround::Flat, -1});
    for (const char* name : kPlacesMarketNames) open.thing(name);
    open.thing("tent", 3, 3);
    marketIn(open, furnishRect(4, 4, 44, 24), 7);
    int stallsOpen = 0, stallsKept = 0;
    for (const FurnishedThing& t : furnishedThings(open, {{"tent", {3, 3}}})) stallsOpen += placesIsStall(t.name) ? 1 : 0;
    for (const FurnishedThing& t : things) stallsKept += placesIsStall(t.name) ? 1 : 0;
    EXPECT_GT(stallsOpen, stallsKept);
}

TEST(OsmPlaces, MarketTooNarrowPlacesNothing) {
    OsmApplyWorld w({30, 24, OsmGround::Flat, -1});
    for (const char* name : kPlacesMarketNames) w.thing(name);
    EXPECT_EQ(marketIn(w, furnishRect(4, 10, 24, 14.4), 3), 0);
    EXPECT_EQ(marketIn(w, furnishRect(4, 10, 8.4, 24), 3), 0);
    EXPECT_TRUE(w.map().items.empty());
}

// Outlines far off the map, or with a vertex out in the billions, end quickly and place nothing
// outside the grid.
TEST(OsmPlaces, FarOutlinesEndQuickly) {
    OsmApplyWorld w;
    for (const char* name : kPlacesMarketNames) w.thing(name);
    for (const std::string& name : kPlacesEquipment) w.thing(name);
    w.thing("pbench-01");
    const std::vector<OsmPoint> far = furnishRect(-5e8, -5e8, 5e8, 5e8);
    const std::vector<OsmPoint> spike = {{2, 2}, {22, 2}, {22, 18}, {12, 4e8}, {2, 18}};
    const std::vector<OsmPoint> wild = {{2, 2}, {1e300, 2}, {22, 18}};
    for (const auto* outline : {&far, &spike, &wild}) {
        marketIn(w, *outline, 3);
        beerGardenIn(w, *outline, false);
        playgroundIn(w, *outline, 3);
    }
    for (const Item& i : w.map().items) {
        EXPECT_GT(i.x, 0);
        EXPECT_LT(i.x, 23);
    }
}

TEST(OsmPlaces, SameSeedsGiveTheSameThings) {
    const auto run = [](int which) {
        OsmApplyWorld w({48, 28, OsmGround::Sloped, -1});
        for (const char* name : kPlacesMarketNames) w.thing(name);
        for (const std::string& name : kPlacesEquipment) w.thing(name);
        for (const char* name : {"pbench-01", "litterbin-01", "lime", "hazel", "beergardensign", "tent"}) w.thing(name);
        furnishStreetAlongX(w, 26);
        const std::vector<OsmPoint> outline = {{4, 4}, {40, 6}, {43, 23}, {6, 22}};
        if (which == 0) playgroundIn(w, outline, 41, {{"lime"}, {"hazel"}});
        if (which == 1) beerGardenIn(w, outline, true);
        if (which == 2) marketIn(w, outline, 41, {{20, 12}});
        furnishClearStreets(w);
        return w.snapshot();
    };
    for (int which = 0; which < 3; ++which) {
        const std::string first = run(which);
        EXPECT_EQ(first, run(which)) << which;
        EXPECT_NE(first.find("item "), std::string::npos) << which;
    }
}

// Child: the place lines with VESK_DEBUG_OSM as the parent sets it.
TEST(OsmPlacesChild, DISABLED_FurnishedPlaceLines) {
    if (!isChildProcess()) return;
    std::printf("returned %d %d\n", engine::osmLogFurnishedPlace(24, 20, 3.0f, "playground", 5, 12, 10),
                engine::osmLogFurnishedPlace(24, 20, 3.0f, "market", 0, 12, 10));
    engine::osmLogFurnishedPlace(40, 30, 2.0f, "playground (point)", 7, 25.5, 3);
}

TEST(OsmPlaces, FurnishedPlaceLineOnlyWithTheSwitch) {
    ChildOptions on;
    on.env["VESK_DEBUG_OSM"] = "";
    const ChildResult r = runTestInChild("OsmPlacesChild.DISABLED_FurnishedPlaceLines", on);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "returned 5 0\n")) << r.out;
    EXPECT_TRUE(has(r.err, "osm: playground at world 0, 0 (5 things)")) << r.err;
    EXPECT_TRUE(has(r.err, "osm: playground (point) at world 11, -24 (7 things)")) << r.err;
    EXPECT_FALSE(has(r.err, "osm: market")) << r.err;
    ChildOptions off;
    off.env["VESK_DEBUG_OSM"] = std::nullopt;
    const ChildResult quiet = runTestInChild("OsmPlacesChild.DISABLED_FurnishedPlaceLines", off);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(has(quiet.out, "returned 5 0\n")) << quiet.out;
    EXPECT_FALSE(has(quiet.err, "osm: ")) << quiet.err;
}

} // namespace
} // namespace vesk::test
