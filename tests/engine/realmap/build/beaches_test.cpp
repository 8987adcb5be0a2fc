// The beaches of the place pass on a test world: umbrellas only between 2 and 12.5 cells from the
// water, the kiosk and the edge things only where the sand is wider than 3 cells, toilets on large
// beaches, at most 8 edge things, boats on water only, the 400-thing umbrella grid, and the
// summary line.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing_phase.h"
#include "engine/realmap/geometry.h"
#include "engine/realmap/build/place_rules.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_furnish_world.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using engine::OsmCellClass;

// A square test world with an import record and the furnishing phase's working data.
struct BeachWorld : FurnishWorld {
    explicit BeachWorld(int size = 64,
                        std::vector<const char*> known = {"marketumbrella", "kiosk-02", "markettableset", "street-litterbin",
                                                          "public-toilet", "motorboat-01a", "motorboat-02"})
        : FurnishWorld(size, size) {
        record.layer(record.record->waterCells);
        for (const char* name : known) thing(name);
    }
    // Water in the record and in the cell classes.
    void water(int x0, int z0, int x1, int z1) {
        record.waterRect(x0, z0, x1, z1);
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Water);
    }
    void run() {
        edit([&] {
            engine::osmFurnishBeaches(phase);
            return 0;
        });
    }
    std::vector<FurnishedThing> named(const std::string& name) { return furnishedNamed(*this, name); }
    // The distance from (x, z) to the nearest water cell of the record, brute force.
    double waterDistance(double x, double z) {
        double best = 1e9;
        const int cx = static_cast<int>(std::floor(x)), cz = static_cast<int>(std::floor(z));
        for (int wz = 0; wz < shape.length; ++wz)
            for (int wx = 0; wx < shape.width; ++wx)
                if (record.record->waterCells[record.cell(wx, wz)]) best = std::min(best, std::hypot(wx - cx, wz - cz));
        return best;
    }
};

TEST(OsmBeaches, NoWaterNearGivesNothing) {
    BeachWorld w;
    w.water(60, 0, 63, 63);
    w.record.beach(furnishRect(10, 10, 40, 40));
    // A beach reaching far off the map (broken data) gets nothing either, and in no time.
    w.record.beach({{50, 10}, {1e15, 10}, {1e15, 40}, {50, 40}});
    w.run();
    EXPECT_TRUE(w.state.items.empty());
    EXPECT_NE(w.log().find("osm: 0 things filling squares, 0 on beaches\n"), std::string::npos) << w.log();
}

TEST(OsmBeaches, SandBesideTheWater) {
    BeachWorld w;
    w.water(0, 41, 63, 63);
    w.record.beach(furnishRect(10, 10, 50, 41));
    w.run();
    const std::vector<FurnishedThing> umbrellas = w.named("marketumbrella");
    ASSERT_FALSE(umbrellas.empty());
    for (const FurnishedThing& u : umbrellas) {
        const double d = w.waterDistance(u.x, u.z);
        EXPECT_GE(d, 2) << u.x << "," << u.z;
        EXPECT_LE(d, 12.5) << u.x << "," << u.z;
    }
    // The kiosk goes to a point of the umbrella grid, which may hold an umbrella already.
    EXPECT_LE(w.named("kiosk-02").size(), 1u);
    const std::size_t bins = w.named("street-litterbin").size(), toilets = w.named("public-toilet").size();
    EXPECT_GE(toilets, 1u) << "a beach of 1240 square cells";
    EXPECT_LE(bins + toilets, 8u);
    for (const FurnishedThing& b : w.named("street-litterbin")) EXPECT_GE(w.waterDistance(b.x, b.z), 2.5);
    for (const char* boat : {"motorboat-01a", "motorboat-02"})
        for (const FurnishedThing& b : w.named(boat)) EXPECT_EQ(w.cell(static_cast<int>(b.x), static_cast<int>(b.z)), 1) << boat;
    const std::string line = "osm: 0 things filling squares, " + std::to_string(w.state.items.size()) + " on beaches\n";
    EXPECT_NE(w.log().find(line), std::string::npos) << w.log();
}

TEST(OsmBeaches, KioskWithTableSetsWhereTheSandIsWidest) {
    // Without umbrellas the farthest point of the grid from the water is free for the kiosk.
    BeachWorld w(64, {"kiosk-03", "markettableset"});
    w.water(0, 41, 63, 63);
    w.record.beach(furnishRect(10, 10, 50, 41));
    w.run();
    const std::vector<FurnishedThing> kiosks = w.named("kiosk-03");
    ASSERT_EQ(kiosks.size(), 1u);
    EXPECT_GT(w.waterDistance(kiosks[0].x, kiosks[0].z), 3);
    const std::vector<FurnishedThing> tables = w.named("markettableset");
    EXPECT_EQ(tables.size(), 3u);
    // Towards the water from the kiosk.
    for (const FurnishedThing& t : tables) EXPECT_LT(w.waterDistance(t.x, t.z), w.waterDistance(kiosks[0].x, kiosks[0].z));
}

TEST(OsmBeaches, NarrowSandGetsNoKioskNorBins) {
    BeachWorld w;
    w.water(0, 24, 63, 63);
    w.record.beach(furnishRect(10, 21, 50, 24));
    w.run();
    EXPECT_TRUE(w.named("kiosk-02").empty());
    EXPECT_TRUE(w.named("street-litterbin").empty());
    EXPECT_TRUE(w.named("public-toilet").empty());
    for (const FurnishedThing& u : w.named("marketumbrella")) EXPECT_GE(w.waterDistance(u.x, u.z), 2);
}

TEST(OsmBeaches, TheUmbrellaGridStopsAt400) {
    BeachWorld w(128);
    // Single water cells every 16 cells keep all the sand near water; their classes stay free.
    for (int z = 4; z < 128; z += 16)
        for (int x = 4; x < 128; x += 16) w.record.water(x, z);
    w.record.beach(furnishRect(1, 1, 127, 127));
    w.run();
    EXPECT_EQ(w.named("marketumbrella").size(), 400u);
}

TEST(OsmBeaches, TheSecondBoatIsTriedWhenTheFirstOnesCellIsDry) {
    // A beach of two sand points, one farther than 3 cells from the water and one nearer, run twice:
    // the second time with the first boat's cell dry land.
    std::vector<FurnishedThing> boats[2][2];
    for (int run = 0; run < 2; ++run) {
        BeachWorld w(64, {"motorboat-01a", "motorboat-02"});
        w.water(0, 35, 63, 63);
        if (run == 1) {
            const int x = static_cast<int>(boats[0][0][0].x), z = static_cast<int>(boats[0][0][0].z);
            w.record.record->waterCells[w.record.cell(x, z)] = 0;
            w.cell(x, z) = static_cast<std::uint8_t>(OsmCellClass::Free);
        }
        w.record.beach(furnishRect(30, 30, 34, 38));
        w.run();
        boats[run][0] = w.named("motorboat-01a");
        boats[run][1] = w.named("motorboat-02");
        if (run == 0) {
            ASSERT_EQ(boats[0][0].size(), 1u);
            ASSERT_EQ(boats[0][1].size(), 1u);
            // Off the shore row 35, so no sand point's nearest water is the cell dried next.
            ASSERT_GE(boats[0][0][0].z, 36);
        }
    }
    EXPECT_TRUE(boats[1][0].empty());
    ASSERT_EQ(boats[1][1].size(), 1u);
    EXPECT_DOUBLE_EQ(boats[1][1][0].x, boats[0][1][0].x);
    EXPECT_DOUBLE_EQ(boats[1][1][0].z, boats[0][1][0].z);
}

TEST(OsmBeaches, AToiletOnTheThirdEdgeSpotFromThreeHundredSquareCells) {
    struct Case {
        double lowerEdge;  // the beach is x 10..30, z 10..lowerEdge; water from row 25
        double area;
        const char* third;  // what stands at the third edge spot, (25, 11)
    };
    const Case cases[] = {{25, 300, "public-toilet"}, {24.95, 299, "street-litterbin"}};
    for (const Case& c : cases) {
        BeachWorld w(64, {"street-litterbin", "public-toilet"});
        w.water(0, 25, 63, 35);
        w.record.beach(furnishRect(10, 10, 30, c.lowerEdge));
        EXPECT_NEAR(engine::osmPolygonArea(w.record.record->beaches.back()), c.area, 1e-9);
        w.run();
        const std::vector<FurnishedThing> all = furnishedThings(w);
        ASSERT_FALSE(all.empty()) << c.area;
        int toilets = 0;
        bool third = false;
        for (const FurnishedThing& t : all) {
            toilets += t.name == "public-toilet" ? 1 : 0;
            if (std::fabs(t.x - 25) < 0.5 && std::fabs(t.z - 11) < 0.5) third = t.name == c.third;
        }
        EXPECT_TRUE(third) << c.area;
        EXPECT_EQ(toilets, c.area >= 300 ? 1 : 0) << c.area;
    }
}

} // namespace
} // namespace vesk::test
