// Railings along streets by the water and on embankments, on a real engine's grid with
// hand-made street curves.
#include "core/env_var.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "engine/realmap/build/streets/dressing.h"
#include "tests/engine/realmap/osm_street_world.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;

std::int32_t railingsIn(OsmStreetWorld& w) {
    return w.edit([&] { return engine::osmPlaceStreetRailings(w.vm(), w.grid(), w.state); });
}

// A small road along x at cell row 15 of a 40 x 30 map, from column 5 to 35 (90 world units):
// with iron-fence pieces every 3 units, 30 samples.
int railingStreet(OsmStreetWorld& w, float y = 0, int kind = 0, std::uint8_t flags = 0) {
    return w.street(5, 15, 35, 15, kind, flags, y);
}

struct RailingSides {
    int low = 0, high = 0;  // pieces below and above the street's row
};
RailingSides railingSides(OsmStreetWorld& w) {
    RailingSides s;
    for (const FurnishedThing& t : w.things()) (t.z < 15 ? s.low : s.high) += 1;
    return s;
}

TEST(OsmStreetRailings, WaterSideOrDropOnly) {
    struct Case {
        const char* what;
        float y;             // the street's height, world units
        int waterRow;        // first of three water rows, -1 none
        int low, high;       // pieces on either side
    };
    const Case cases[] = {
        {"level with dry ground", 0.0f, -1, 0, 0},
        {"water above the street", 0.0f, 18, 0, 30},
        {"water below the street", 0.0f, 10, 30, 0},
        {"water beyond the last probe", 0.0f, 19, 0, 0},
        {"1.5 up is not a drop", 1.5f, -1, 0, 0},
        {"1.6 up: both sides, no water needed", 1.6f, -1, 30, 30},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w(40, 30);
        w.thing("iron-fence");
        unsetenv("VESK_OSM_RAILING");
        if (c.waterRow >= 0) w.record.waterRect(0, c.waterRow, 39, c.waterRow + 2);
        else w.record.waterRect(0, 0, 0, 0);
        railingStreet(w, c.y);
        const std::int32_t placed = railingsIn(w);
        const RailingSides sides = railingSides(w);
        EXPECT_EQ(sides.low, c.low) << c.what;
        EXPECT_EQ(sides.high, c.high) << c.what;
        EXPECT_EQ(placed, c.low + c.high) << c.what;
        for (const FurnishedThing& t : w.things()) {
            // Half width 6 less 0.3, in cells of 3.
            EXPECT_NEAR(std::fabs(t.z - 15), 1.9, 1e-4) << c.what;
            EXPECT_EQ(w.itemHeight(w.state.items.front()), static_cast<int>(std::lround(c.y * 256 / 3))) << c.what;
        }
    }
}

TEST(OsmStreetRailings, DropWithinReachOfTheEdge) {
    // The street and the ground near it lie 6 units up; the ground falls away from `lowFrom` on.
    struct Case {
        const char* what;
        int lowFrom;  // first row of low ground above the street
        int high;
    };
    const Case cases[] = {
        {"low ground past the third probe", 19, 0},
        {"low ground under the third probe", 18, 30},
        {"low ground under the first probe", 17, 30},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w(40, 30);
        w.thing("iron-fence");
        unsetenv("VESK_OSM_RAILING");
        w.record.waterRect(0, 0, 0, 0);
        for (int z = 0; z < 30; ++z)
            for (int x = 0; x < 40; ++x) w.map().heights[static_cast<std::size_t>(z * 40 + x)] = z >= c.lowFrom ? 0 : 512;
        railingStreet(w, 6.0f);
        railingsIn(w);
        EXPECT_EQ(railingSides(w).low, 0) << c.what;
        EXPECT_EQ(railingSides(w).high, c.high) << c.what;
    }
}

TEST(OsmStreetRailings, NeverOnBuildingsAndCellsKeepTheirClasses) {
    OsmStreetWorld w(40, 30);
    w.thing("iron-fence");
    unsetenv("VESK_OSM_RAILING");
    w.record.waterRect(0, 18, 39, 20);
    railingStreet(w);
    w.mark(10, 16, 14, 16, OsmCellClass::Building);
    w.mark(20, 16, 24, 16, OsmCellClass::Road);
    w.mark(25, 16, 27, 16, OsmCellClass::Object);
    const std::vector<std::uint8_t> before = w.state.cells;
    const std::int32_t placed = railingsIn(w);
    EXPECT_EQ(w.state.cells, before) << "pieces claim no cells";
    int onRoad = 0, onObject = 0;
    for (const FurnishedThing& t : w.things()) {
        const int x = static_cast<int>(std::floor(t.x));
        EXPECT_FALSE(x >= 10 && x <= 14) << "piece on a building cell at " << t.x;
        onRoad += x >= 20 && x <= 24 ? 1 : 0;
        onObject += x >= 25 && x <= 27 ? 1 : 0;
    }
    EXPECT_EQ(placed, 25);
    EXPECT_EQ(onRoad, 5);
    EXPECT_EQ(onObject, 3);
}

TEST(OsmStreetRailings, TemplateChoiceAndLayout) {
    struct Case {
        const char* what;
        std::vector<std::string> known;
        const char* railing;  // VESK_OSM_RAILING, null unset
        const char* name;     // the pieces' template, null none
        int pieces;
        double out;  // distance of the pieces from the street's centre line, cells
    };
    const Case cases[] = {
        {"defaults in order", {"street-railing-02", "iron-fence", "garden-fence"}, nullptr, "garden-fence", 16, 2.25},
        {"second default", {"street-railing-02", "iron-fence"}, nullptr, "iron-fence", 30, 1.9},
        {"switch names a known template", {"street-railing-02", "garden-fence"}, "street-railing-02", "street-railing-02", 16, 1.9},
        {"switch names a fence model", {"street-railing-02", "plank-fence"}, "plank-fence", "plank-fence", 30, 1.9},
        {"unknown switch value", {"iron-fence"}, "no-such-railing", "iron-fence", 30, 1.9},
        {"nothing known", {"plank-fence"}, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w(40, 30);
        for (const std::string& name : c.known) w.thing(name);
        if (c.railing) setenv("VESK_OSM_RAILING", c.railing, 1);
        else unsetenv("VESK_OSM_RAILING");
        w.record.waterRect(0, 18, 39, 20);
        railingStreet(w);
        std::int32_t placed = -1;
        const std::string log = logOf([&] { placed = railingsIn(w); });
        unsetenv("VESK_OSM_RAILING");
        EXPECT_EQ(placed, c.pieces) << c.what;
        EXPECT_TRUE(has(log, "osm: " + std::to_string(c.pieces) + " railings along streets by the water\n")) << c.what << log;
        const std::vector<FurnishedThing> things = w.things();
        for (const FurnishedThing& t : things) {
            EXPECT_EQ(t.name, c.name) << c.what;
            EXPECT_NEAR(t.z - 15, c.out, 1e-4) << c.what;
        }
        if (!things.empty()) {
            // Street railings face outward (+z here), the fence models along the street.
            const bool outward = std::string(c.name).rfind("street-railing", 0) == 0;
            EXPECT_EQ(things.front().rotation, outward ? engine::osmFrontRemap(2) & 3 : engine::osmFrontRemap(1) & 3) << c.what;
        }
    }
}

TEST(OsmStreetRailings, SkippedCurvesAndLayers) {
    struct Case {
        const char* what;
        int kind;
        std::uint8_t flags;
        std::uint8_t level;
        double length;  // cells
        bool waterLayer;
        int pieces;
    };
    const Case cases[] = {
        {"raised small road", 0, 0, 0, 30, true, 60},
        {"alley", 3, 0, 0, 30, true, 60},
        {"roundabout ring", 1, 0xA0, 0, 30, true, 0},
        {"bridge", 0, 0, 1, 30, true, 0},
        {"tunnel", 0, 0, 2, 30, true, 0},
        {"rail", 6, 0, 0, 30, true, 0},
        {"express road", 7, 0, 0, 30, true, 0},
        {"just long enough: three samples", 0, 0, 0, 8.1 / 3, true, 6},
        {"too short", 0, 0, 0, 7.9 / 3, true, 0},
        {"no water layer", 0, 0, 0, 30, false, 0},
    };
    for (const Case& c : cases) {
        OsmStreetWorld w(40, 30);
        w.thing("iron-fence");
        unsetenv("VESK_OSM_RAILING");
        if (c.waterLayer) w.record.waterRect(0, 0, 0, 0);
        const int i = w.street(5, 15, 5 + c.length, 15, c.kind, c.flags, 6.0f);
        w.map().curves[static_cast<std::size_t>(i)].level = c.level;
        EXPECT_EQ(railingsIn(w), c.pieces) << c.what;
    }
}

TEST(OsmStreetRailings, CapFinishesTheCurveThatReachesIt) {
    // Fifty raised streets of 104.5 units, each with 35 samples and pieces on both sides: 70 a
    // curve. The 43rd curve takes the count from 2940 past 3000; no curve after it is begun.
    OsmStreetWorld w(64, 64);
    w.thing("iron-fence");
    unsetenv("VESK_OSM_RAILING");
    w.record.waterRect(0, 0, 0, 0);
    for (int k = 0; k < 50; ++k) w.street(14, 8 + k, 14 + 104.5 / 3, 8 + k, 0, 0, 6.0f);
    EXPECT_EQ(railingsIn(w), 3010);
    double lastRow = 0;
    for (const FurnishedThing& t : w.things()) lastRow = std::max(lastRow, t.z);
    EXPECT_NEAR(lastRow, 8 + 42 + 1.9, 1e-4) << "the last curve begun is the 43rd";
}

TEST(OsmStreetRailings, GridRoadModePlacesAndLogsNothing) {
    OsmStreetWorld w(40, 30);
    w.thing("iron-fence");
    w.record.waterRect(0, 18, 39, 20);
    railingStreet(w);
    w.state.gridRoads = true;
    std::int32_t placed = -1;
    const std::string log = logOf([&] { placed = railingsIn(w); });
    EXPECT_EQ(placed, 0);
    EXPECT_FALSE(has(log, "railings")) << log;
    EXPECT_TRUE(w.state.items.empty());
}

// With VESK_DEBUG_OSM (read once per process): every tenth piece is logged at its world place.
TEST(OsmStreetDressingDebug, DISABLED_RailingLines) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    OsmStreetWorld w(40, 30);
    w.thing("iron-fence");
    unsetenv("VESK_OSM_RAILING");
    w.record.waterRect(0, 18, 39, 20);
    railingStreet(w);
    const std::string log = logOf([&] { railingsIn(w); });
    EXPECT_EQ(occurrences(log, "osm: railing at world "), 3u) << log;
    // The first piece: 2 units into the street, half width 6 less 0.3 towards the water.
    EXPECT_TRUE(has(log, "osm: railing at world -43, 6\n")) << log;
}

} // namespace
} // namespace vesk::test
