// Back yards: the strips behind the rows, yards flood-filled from the seed points, a harvested
// yard template copied into a yard of its shape, and the summary line.
#include "core/env_var.h"
#include "engine/map/grid.h"
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/furnishing.h"
#include "engine/realmap/build/harvest.h"
#include "engine/realmap/build/yards.h"
#include "tests/engine/osm_apply_world.h"
#include "tests/engine/realmap/osm_harvest_world.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

const char* const kYardGardenNames[] = {"sandbox", "gardenbench", "gnome", "bicycle-holder-01", "litterbin-01"};

// A harvest world whose catalogue also knows some garden things, with the applier's paint record.
struct YardWorld : HarvestWorld {
    engine::OsmTreeLists planting{{"tree1"}, {"bush1"}};
    engine::OsmPathPaint paint;
    YardWorld(int width = 64, int length = 48) : HarvestWorld(width, length), paint{map()} {
        paint.cellArea = &state.cellArea;
        for (const char* name : kYardGardenNames) thing(name);
    }
    void furnish() {
        edit([&] { engine::osmFurnishFromTemplates(vm(), grid(), state, planting, paint); });
    }
    std::uint16_t flags(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z * shape.width + x)]; }
    bool hasEdge(int x, int z) { return map().paintEdges.count(static_cast<std::uint32_t>(z << 16 | x)) != 0; }
    // Every cell class 3 but the free rectangle [x0, x1) x [z0, z1).
    void onlyFree(int x0, int z0, int x1, int z1) {
        for (int z = 0; z < shape.length; ++z)
            for (int x = 0; x < shape.width; ++x) cell(x, z) = (x >= x0 && x < x1 && z >= z0 && z < z1) ? 0 : 3;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (std::int32_t i : state.items) out.push_back(map().templateNames.at(item(i).templateIndex));
        return out;
    }
};

TEST(OsmYards, SummaryWithoutSeeds) {
    YardWorld w;
    w.furnish();
    EXPECT_NE(w.log().find("osm: 0 yards furnished (0 from the game's maps, 0 more things)"), std::string::npos);
    EXPECT_TRUE(w.state.items.empty());
}

TEST(OsmYards, YardShapedLikeTheHarvestedOneTakesIt) {
    YardWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    ASSERT_EQ(engine::osmAreaTemplates().yards.size(), 1u);
    // The harvested yard is 5 x 4 cells; this one too, walled by houses, its corners under water.
    w.onlyFree(30, 20, 35, 24);
    for (const auto& [x, z] : {std::pair{30, 20}, {34, 20}, {30, 23}, {34, 23}})
        w.map().cellFlags[static_cast<std::size_t>(z * 64 + x)] |= 0x2000;
    w.state.rowBackPoints = {{32.5, 21.5}, {31.2, 22.7}};  // the second one finds the yard visited
    const std::int32_t before = w.paint.nextPaint;
    w.furnish();
    EXPECT_NE(w.log().find("osm: 1 yards furnished (1 from the game's maps, 0 more things)"), std::string::npos) << w.log();
    const std::vector<std::string> names = w.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("swing"), 1u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("bench"), 1u);

    // The template's paved corner arrives as kind 2: bit 3 on whole cells, edges on partial ones,
    // only inside the yard and never on water.
    EXPECT_EQ(w.paint.nextPaint, before + 1);
    int whole = 0;
    for (int z = 0; z < 48; ++z)
        for (int x = 0; x < 64; ++x) {
            const bool yard = x >= 30 && x < 35 && z >= 20 && z < 24;
            const bool water = (w.flags(x, z) & 0x2000) != 0;
            const bool painted = (w.flags(x, z) & 8) != 0 || w.hasEdge(x, z);
            if (!yard || water) EXPECT_FALSE(painted) << x << "," << z;
            if (w.flags(x, z) & 8) {
                EXPECT_EQ(w.flags(x, z) & 7, 2) << x << "," << z;
                EXPECT_EQ(w.state.cellArea[static_cast<std::size_t>(z * 64 + x)], before);
                ++whole;
            }
            if (w.hasEdge(x, z)) EXPECT_EQ(w.map().paintEdges.at(static_cast<std::uint32_t>(z << 16 | x)).kind, 2);
        }
    EXPECT_GE(whole, 1);
}

TEST(OsmYards, StripsPaintFreeTreeAndObjectCellsOnly) {
    YardWorld w;
    // One strip over z 4.8 .. 7.2 and x 9.9 .. 18.5: classes 0..7 along x 10..17 in both rows.
    w.state.rowFrontStrips = {{{9.9, 4.8}, {18.5, 4.8}, {18.5, 7.2}, {9.9, 7.2}}};
    for (int x = 10; x < 18; ++x)
        for (int z = 4; z <= 7; ++z) w.cell(x, z) = static_cast<std::uint8_t>(x - 10);
    // A cell painted whole before, with paint kind 5, under the strip's partly covered edge.
    w.map().cellFlags[static_cast<std::size_t>(4 * 64 + 18)] |= 8 | 5;
    w.furnish();
    for (int x = 10; x < 18; ++x) {
        const int cls = x - 10;
        const bool ok = cls == 0 || cls == 4 || cls == 6;
        EXPECT_EQ((w.flags(x, 5) & 0xF) == (8 | 2), ok) << "class " << cls;
        EXPECT_EQ(w.hasEdge(x, 4), ok) << "class " << cls;  // 0.2 of the cell covered
        EXPECT_EQ(w.state.cellArea[static_cast<std::size_t>(5 * 64 + x)], ok ? 0x1000000 : -1) << "class " << cls;
    }
    EXPECT_EQ(w.flags(18, 4) & 0xF, 8 | 5);
    EXPECT_FALSE(w.hasEdge(18, 4));
    EXPECT_TRUE(w.hasEdge(18, 5));  // half covered, class 0
    EXPECT_EQ(w.paint.minCell[0], 9);
    EXPECT_EQ(w.paint.maxCell[0], 18);
}

TEST(OsmYards, SizesOfAYard) {
    struct Case {
        const char* what;
        int x0, z0, x1, z1;  // the free area
        const char* summary;
    };
    const Case cases[] = {
        {"9 cells are no yard", 10, 10, 13, 13, "osm: 0 yards furnished (0 from the game's maps, 0 more things)"},
        {"10 cells are", 10, 10, 15, 12, "osm: 1 yards furnished (0 from the game's maps, "},
    };
    for (const Case& c : cases) {
        YardWorld w;
        w.onlyFree(c.x0, c.z0, c.x1, c.z1);
        w.state.rowBackPoints = {{c.x0 + 0.5, c.z0 + 0.5}};
        w.furnish();
        EXPECT_NE(w.log().find(c.summary), std::string::npos) << c.what << "\n" << w.log();
    }
}

// The harvested 5 x 4 yard laid over a yard two cells deep covers 5 x 2 of its cells: 7 long, the
// overlap is 10 / (20 + 14 - 10) = 0.42 of the union and the template is taken; 9 long, 10 / 28 =
// 0.36 and it is not.
TEST(OsmYards, ATemplateIsTakenFromFourTenthsOverlap) {
    struct Case {
        int length;
        const char* summary;
    };
    const Case cases[] = {
        {7, "osm: 1 yards furnished (1 from the game's maps, "},
        {9, "osm: 1 yards furnished (0 from the game's maps, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        YardWorld w;
        w.serve("metro/maps/berlin.grid", harvestBerlin());
        w.harvest();
        ASSERT_EQ(engine::osmAreaTemplates().yards.size(), 1u);
        w.onlyFree(30, 20, 30 + c.length, 22);
        w.state.rowBackPoints = {{30 + c.length / 2.0, 21.0}};
        w.furnish();
        EXPECT_NE(w.log().find(c.summary), std::string::npos) << w.log();
    }
}

// One cell more beside a 7-long yard makes the union 25 cells: the overlap of 10 is exactly 0.40
// of it, and the template is still taken.
TEST(OsmYards, AnOverlapOfExactlyFourTenthsTakesTheTemplate) {
    YardWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    ASSERT_EQ(engine::osmAreaTemplates().yards.size(), 1u);
    w.onlyFree(30, 20, 37, 22);
    w.cell(37, 20) = 0;
    w.state.rowBackPoints = {{33.5, 21.0}};
    w.furnish();
    EXPECT_NE(w.log().find("osm: 1 yards furnished (1 from the game's maps, "), std::string::npos) << w.log();
}

TEST(OsmYards, HugeAreaIsCutNearItsSeed) {
    YardWorld w(82, 82);  // 80 x 80 free cells inside the outer ring
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    w.state.rowBackPoints = {{40.5, 40.5}};
    w.furnish();
    EXPECT_NE(w.log().find("osm: 1 yards furnished (0 from the game's maps, 0 more things)"), std::string::npos) << w.log();
    // Only trees, all within 6 steps of the seed.
    EXPECT_FALSE(w.state.items.empty());
    for (std::int32_t i : w.state.items) {
        EXPECT_EQ(w.map().templateNames.at(w.item(i).templateIndex), "tree1");
        EXPECT_LE(std::abs(w.item(i).x - 40) + std::abs(w.item(i).z - 40), 6);
    }
}

TEST(OsmYards, SeedsOffTheGridGiveNoYard) {
    YardWorld w;
    const double nan = std::nan("");
    // The outer ring, beyond the grid, far beyond it, not a number; then a class 3 cell.
    w.state.rowBackPoints = {{0.5, 10.5}, {63.5, 10.5}, {-3, 10}, {1e20, 5}, {5, -1e20}, {nan, 5}, {5, nan}, {10.5, 10.5}};
    w.cell(10, 10) = 3;
    w.furnish();
    EXPECT_NE(w.log().find("osm: 0 yards furnished (0 from the game's maps, 0 more things)"), std::string::npos) << w.log();
}

TEST(OsmYards, SameDataSameYards) {
    osmExpectSameTwice([] {
        YardWorld w;
        w.serve("metro/maps/berlin.grid", harvestBerlin());
        w.harvest();
        w.onlyFree(20, 10, 40, 30);
        for (int x = 25; x < 30; ++x) w.cell(x, 18) = 3;  // a house wall inside
        w.state.rowFrontStrips = {{{20, 10.3}, {40, 10.3}, {40, 12.6}, {20, 12.6}}};
        w.state.rowBackPoints = {{22.5, 14.5}, {35.5, 25.5}};
        w.furnish();
        std::string paint;
        for (std::uint16_t f : w.map().cellFlags) paint += std::to_string(f) + ",";
        for (const auto& [key, e] : w.map().paintEdges) paint += std::to_string(key) + ":" + std::to_string(e.kind) + ",";
        engine::osmAreaTemplates() = {};
        return w.snapshot() + paint;
    });
}

// Runs in its own process with VESK_DEBUG_OSM set (the switch is read once per process).
TEST(OsmYardsDebug, DISABLED_TemplateLine) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(vesk::envVar("VESK_DEBUG_OSM"));
    YardWorld w;
    w.serve("metro/maps/berlin.grid", harvestBerlin());
    w.harvest();
    w.onlyFree(30, 20, 35, 24);
    w.state.rowBackPoints = {{32.5, 21.5}};
    w.furnish();
    const std::string log = w.log();
    const std::string line = "osm: yard of 20 cells at world 2, -6 from a template of berlin.grid (20 cells, IoU 1.00): ";
    const std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(at + line.size(), 12), "4 of 4 thing") << log.substr(at);
}

} // namespace
} // namespace vesk::test
