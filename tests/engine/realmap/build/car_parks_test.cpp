// The car parks of the place pass on a test world: rows of bays by the car park's short side,
// the 3000-bay cap over all car parks, the way to the nearest small street over a clear path and
// the parking sign at its mouth, and the summary line.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;
using engine::OsmPoint;

// A test world with an import record, the furnishing phase's working data and its streets.
struct CarParkWorld : FurnishWorld {
    explicit CarParkWorld(int width = 64, int length = 64)
        : FurnishWorld(width, length) {}

    void carPark(double x0, double z0, double x1, double z1) {
        record.record->areas.push_back({furnishRect(x0, z0, x1, z1), 1, 0, {}});
    }
    // Streets along x at cell rows z (kind 0 small road, 7 express road), in the street index.
    void streets(std::initializer_list<std::pair<double, int>> rows) {
        engine::GridData copy = map();
        const float cs = copy.cellSize;
        for (const auto& [cellZ, kind] : rows) {
            const float z = static_cast<float>((cellZ - copy.height / 2.0) * cs);
            copy.curves.push_back(straightCurve(static_cast<float>(-copy.width / 2.0 * cs), z,
                                                static_cast<float>(copy.width / 2.0 * cs), z, kind));
        }
        engine::osmRebuildStreetIndex(copy);
    }
    void run() {
        edit([&] {
            engine::osmFurnishCarParks(phase);
            return 0;
        });
    }
    std::vector<FurnishedThing> named(const std::string& name) { return furnishedNamed(*this, name); }
    // The distinct z of the bays, to a tenth of a cell.
    std::set<long> bayRows() {
        std::set<long> rows;
        for (const FurnishedThing& t : named("parking-space")) rows.insert(std::lround(t.z * 10));
        return rows;
    }
    bool summary(int bays, int ways, int signs) {
        const std::string line = "osm: 0 squares furnished, " + std::to_string(bays) + " parking bays, " +
                                 std::to_string(ways) + " ways into car parks, " + std::to_string(signs) + " parking signs\n";
        return log().find(line) != std::string::npos;
    }
    // The phase's painted cells (code 1, the path paint) in column range x0..x1.
    int paintedWayCells(int x0, int x1) {
        int n = 0;
        for (int z = 0; z < shape.length; ++z)
            for (int x = x0; x <= x1; ++x) n += (map().cellFlags[static_cast<std::size_t>(z * shape.width + x)] & 0x4F) == 9 ? 1 : 0;
        return n;
    }
};

TEST(OsmCarParks, BayRowsByTheShortSide) {
    struct Case {
        double shortSide;
        std::set<long> rows;  // bay centres' z * 10, the car park starting at z = 8
    };
    // The edge row 1.2 inside; from 6.6 a row behind a 2.4 aisle; from 8.7 one back to back; from
    // 13 the next aisle and row. The car park's rectangle has exactly these short sides (checked
    // below); 6.5, 8.65 and 12.95 stand just under them.
    const Case cases[] = {
        {6.5, {92}},
        {6.6, {92, 136}},
        {8.65, {92, 136}},
        {8.7, {92, 136, 156}},
        {12.95, {92, 136, 156}},
        {13, {92, 136, 156, 200}},
        {2.1, {}},
    };
    for (const Case& c : cases) {
        CarParkWorld w;
        w.thing("parking-space");
        w.carPark(10, 8, 40, 8 + c.shortSide);
        const std::vector<OsmPoint>& outline = w.record.record->areas.back().outline;
        engine::OsmBox box;
        ASSERT_TRUE(engine::osmOrientedBox(outline.data(), outline.data() + outline.size(), box));
        if (c.shortSide == 6.6 || c.shortSide == 8.7 || c.shortSide == 13) EXPECT_EQ(box.shortSide, c.shortSide);
        w.run();
        EXPECT_EQ(w.bayRows(), c.rows) << c.shortSide;
        const std::vector<FurnishedThing> bays = w.named("parking-space");
        EXPECT_EQ(bays.size(), 29 * c.rows.size()) << c.shortSide;
        if (!bays.empty()) {
            EXPECT_NEAR(bays.front().x, 10.6, 1e-5) << c.shortSide;
            EXPECT_NEAR(bays.back().x, 38.6, 1e-5) << c.shortSide;
        }
        EXPECT_TRUE(w.summary(static_cast<int>(bays.size()), 0, 0)) << w.log();
    }
    // A car park reaching far off the map (broken data) gets nothing, and in no time.
    CarParkWorld far;
    far.thing("parking-space");
    far.thing("parking-sign");
    far.streets({{5.5, 0}});
    far.record.record->areas.push_back({{{10, 10}, {1e12, 10}, {1e12, 30}, {10, 30}}, 1, 0, {}});
    far.run();
    EXPECT_TRUE(far.summary(0, 0, 0)) << far.log();
    // Without the bay template, or with no car park, the summary counts nothing.
    CarParkWorld none;
    none.carPark(10, 10, 40, 20);
    none.run();
    EXPECT_TRUE(none.named("parking-space").empty());
    EXPECT_TRUE(none.summary(0, 0, 0)) << none.log();
}

TEST(OsmCarParks, BaysAlongARowByTheLongSide) {
    // One row of bays a cell apart from 0.6 inside the end while the last is 0.5 from the other end:
    // a long side of a whole number of bays and 1.1 takes that last bay.
    const std::pair<double, std::size_t> cases[] = {{6.05, 5}, {6.1, 6}, {9.1, 9}};
    for (const auto& [longSide, bays] : cases) {
        CarParkWorld w;
        w.thing("parking-space");
        w.carPark(4, 8, 4 + longSide, 14);
        w.run();
        const std::vector<FurnishedThing> placed = w.named("parking-space");
        ASSERT_EQ(placed.size(), bays) << longSide;
        EXPECT_NEAR(placed.back().x, 4.6 + static_cast<double>(bays - 1), 1e-5) << longSide;
    }
}

TEST(OsmCarParks, TheBayCapEndsInsideACarParkAndLaterOnesStillGetWays) {
    CarParkWorld w(140, 140);
    w.thing("parking-space");
    w.thing("parking-sign");
    w.streets({{3.5, 0}});
    // 99 bays a row: 20 rows in the first, the second cut short, the third none.
    w.carPark(10, 8, 110, 70);
    w.carPark(10, 72, 110, 134);
    w.carPark(115, 8, 135, 20);
    w.run();
    const std::vector<FurnishedThing> bays = w.named("parking-space");
    ASSERT_EQ(bays.size(), 3000u);
    int second = 0, third = 0;
    for (const FurnishedThing& t : bays) {
        second += t.z > 72 ? 1 : 0;
        third += t.x > 115 ? 1 : 0;
    }
    EXPECT_GT(second, 0);
    EXPECT_LT(second, 1500);
    EXPECT_EQ(third, 0);
    // The first and third car parks reach the street; the second is too far from it.
    EXPECT_EQ(w.named("parking-sign").size(), 2u);
    EXPECT_TRUE(w.summary(3000, 2, 2)) << w.log();
    EXPECT_GT(w.paintedWayCells(115, 135), 0);
}

TEST(OsmCarParks, WayToTheNearestSmallStreet) {
    struct Case {
        const char* what;
        std::initializer_list<std::pair<double, int>> streets;
        double carParkZ;              // its lower edge; the car park is x 20..30, ten cells deep
        std::vector<int> blockedRow;  // x of cells of class `blocker` on row z = 7
        OsmCellClass blocker;
        int ways, signs;
        int wayFromX;  // the painted way lies in x >= wayFromX (-1: none painted)
    };
    const std::vector<int> wholeRow = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    const std::vector<int> mostOfRow = {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
    const Case cases[] = {
        {"clear", {{5.5, 0}}, 10, {}, OsmCellClass::Free, 1, 1, 17},
        {"edge on the street", {{5.5, 0}}, 6, {}, OsmCellClass::Free, 0, 1, -1},
        {"express road nearer", {{6.5, 7}, {2.0, 0}}, 10, {}, OsmCellClass::Free, 0, 0, -1},
        {"ramp nearer", {{6.5, 8}, {2.0, 0}}, 10, {}, OsmCellClass::Free, 0, 0, -1},
        {"avenue", {{1.0, 2}}, 10, {}, OsmCellClass::Free, 1, 1, 17},
        {"lane kind 3", {{5.5, 3}}, 10, {}, OsmCellClass::Free, 0, 0, -1},
        {"too far", {{0.5, 0}}, 12, {}, OsmCellClass::Free, 0, 0, -1},
        {"building across", {{4.5, 0}}, 10, wholeRow, OsmCellClass::Building, 0, 0, -1},
        {"trees across", {{4.5, 0}}, 10, wholeRow, OsmCellClass::Tree, 0, 0, -1},
        {"objects across", {{4.5, 0}}, 10, wholeRow, OsmCellClass::Object, 0, 0, -1},
        {"water across", {{4.5, 0}}, 10, wholeRow, OsmCellClass::Water, 0, 0, -1},
        {"a gap beside a building", {{4.5, 0}}, 10, mostOfRow, OsmCellClass::Building, 1, 1, 27},
        {"paved and parcel", {{4.5, 0}}, 10, wholeRow, OsmCellClass::Parcel, 1, 1, 17},
    };
    for (const Case& c : cases) {
        CarParkWorld w;
        w.thing("parking-sign");
        w.streets(c.streets);
        for (int x : c.blockedRow) w.cell(x, 7) = static_cast<std::uint8_t>(c.blocker);
        w.carPark(20, c.carParkZ, 30, c.carParkZ + 10);
        w.run();
        EXPECT_TRUE(w.summary(0, c.ways, c.signs)) << c.what << "\n" << w.log();
        if (c.wayFromX < 0) {
            EXPECT_EQ(w.paintedWayCells(0, 63), 0) << c.what;
        } else {
            EXPECT_GT(w.paintedWayCells(c.wayFromX, 63), 0) << c.what;
            EXPECT_EQ(w.paintedWayCells(0, c.wayFromX - 1), 0) << c.what;
            // The way's painted cells off the street are paved ground now.
            for (int z = 0; z < 64; ++z)
                for (int x = 0; x < 64; ++x)
                    if ((w.map().cellFlags[static_cast<std::size_t>(z * 64 + x)] & 0x4F) == 9)
                        EXPECT_EQ(w.cell(x, z), static_cast<std::uint8_t>(OsmCellClass::Paved)) << c.what << " " << x << "," << z;
        }
        for (const FurnishedThing& sign : w.named("parking-sign")) EXPECT_LT(sign.z, c.carParkZ + 2) << c.what;
    }
}

// --- The debug line (VESK_DEBUG_OSM, read once per process; run by the ctest entry that sets it) -

TEST(OsmCarParksDebug, DISABLED_WayLineAtTheStreetPointWithItsGap) {
    if (!isChildProcess()) return;
    CarParkWorld w;
    w.thing("parking-sign");
    w.streets({{6, 0}});
    // Diamonds pointing at the street (row 6, half width 2 cells): the corner (24, 10) is 4 cells
    // from the street point (24, 6), a gap of 2; the corner (40, 7) lies on the street, a gap of -1.
    w.record.record->areas.push_back({{{24, 10}, {29, 15}, {24, 20}, {19, 15}}, 1, 0, {}});
    w.record.record->areas.push_back({{{40, 7}, {45, 12}, {40, 17}, {35, 12}}, 1, 0, {}});
    // A third whose sign spots are both built over: its way, but no sign and no line.
    w.record.record->areas.push_back({{{56, 10}, {61, 15}, {56, 20}, {51, 15}}, 1, 0, {}});
    for (int z = 6; z <= 7; ++z)
        for (int x = 50; x <= 62; ++x) w.cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Building);
    w.run();
    const std::string log = w.log();
    const std::size_t first = log.find("osm: parking way at world -24, -78 (gap 2.0 cells)\n");
    const std::size_t second = log.find("osm: parking way at world 24, -78 (gap -1.0 cells)\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    std::size_t lines = 0;
    for (std::size_t at = log.find("osm: parking way"); at != std::string::npos; at = log.find("osm: parking way", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_TRUE(w.summary(0, 2, 2)) << log;
    EXPECT_EQ(w.named("parking-sign").size(), 2u);
}

} // namespace
} // namespace vesk::test
