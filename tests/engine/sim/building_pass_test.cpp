// The building pass: buckets visited in proportion to the time step, a fire started through the
// grid's "startFire" field on an inhabited building with a fire-service pool, burning items that
// count down and leave, and the lenient reading of the map's bucket shift.
#include "engine/sim/building_pass.h"

#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using vesk::script::Value;

namespace {

// A 64 x 64 grid (16 buckets of 16 x 16 cells by default) with an inhabited building template
// "house" (type 20, `houseSize` x 4 cells, homes for class 0), an uninhabited "shed" of the same size, the fire
// item "fire-medium" (type 23), a fire-service vehicle "truck" in a car pool of kind 10 matching
// the citizens' model mask, a "road" with one road lane and a "stop".
struct FireGame {
    ScriptedGame g;
    SimState& s;

    static std::string init(const std::string& size, bool pool) {
        return "$g = new_grid(this);\n$g.setSize(" + size + ");\n"
               "$g.loadGridObject(\"house\", \"/m/house.object\");\n"
               "$g.loadGridObject(\"shed\", \"/m/shed.object\");\n"
               "$g.loadGridObject(\"fire-medium\", \"/m/fire.object\");\n"
               "$g.loadGridObject(\"truck\", \"/m/truck.object\");\n"
               "$g.loadGridObject(\"road\", \"/m/road.object\");\n"
               "$g.loadGridObject(\"stop\", \"/m/stop.object\");\n"
               "$g.citizens.modelMask = 6;\n" +
               std::string(pool ? "$g.citizens.addCar(10, 1, 2, 1, \"truck\");\n"
                                : "$g.citizens.addCar(10, 1, 1, 1, \"truck\");\n") +
               "function set_startFire($v) { $g.startFire = $v; }\n"
               "function set_disableEvents($v) { $g.disableEvents = $v; }\n"
               "function set_showMarkers($v) { $g.showMarkers = $v; }\n"
               "function get_startFire() { return $g.startFire; }\n";
    }
    explicit FireGame(int houseSize = 4, const std::string& size = "64, 64", bool pool = true)
        : g{init(size, pool),
            {{"m/house.object", "x"},
             {"m/house.script", "this.type = 20;\nthis.width = " + std::to_string(houseSize) + ";\nthis.length = 4;\n"
                                "this.addHomePlaces(0, 4);\n"},
             {"m/shed.object", "x"},
             {"m/shed.script", "this.type = 20;\nthis.width = " + std::to_string(houseSize) + ";\nthis.length = 4;\n"},
             {"m/fire.object", "x"},
             {"m/fire.script", "this.type = 23;\n"},
             {"m/truck.object", "x"},
             {"m/truck.script", "this.type = 0;\n"},
             {"m/stop.object", "x"},
             {"m/stop.script", "this.type = 2;\nthis.flags = 8192;\nthis.width = 2;\n"},
             {"m/road.object", "x"},
             {"m/road.script", "this.type = 2;\n"
                               "this.addPath(\"a\", 256, vector(0, 0, 1.5), quat(0, 0, 0, 1), "
                               "vector(0, 0, -1.5), quat(0, 0, 0, 1));\n"}}},
          s(*sim::simOf(g.grid())) {
        // A fire burns only on a map that uses the fire template: one fire item in the last bucket.
        seedFire = place("fire-medium", 60, 60);
    }
    std::uint32_t seedFire = 0;

    std::uint32_t place(const char* name, int x, int z, int rotation = 0) {
        gridEditBegin(g.vm(), g.grid());
        const std::int32_t item = gridEditAddItem(g.vm(), g.grid(), name, x, 512, z, rotation, 0, -1, false);
        gridEditEnd(g.vm(), g.grid());
        EXPECT_GE(item, 0) << name;
        return static_cast<std::uint32_t>(item);
    }
    // The grid's script fields, set and read by the start script's functions.
    void set(const std::string& field, int value) {
        const std::u16string fn = u"set_" + std::u16string(field.begin(), field.end());
        g.call(g.engine->root.get(), fn.c_str(), {Value::integer(value)});
    }
    int startFire() { return g.vm().toInt(g.call(g.engine->root.get(), u"get_startFire", {})); }
    // Live items of a template, the seed fire left out.
    std::vector<std::uint32_t> itemsOf(const std::string& name) {
        std::vector<std::uint32_t> out;
        const GridData& map = *g.grid()->data;
        for (std::size_t i = 0; i < map.items.size(); ++i)
            if (i != seedFire && !map.items[i].removed && map.templateNames[map.items[i].templateIndex] == name)
                out.push_back(static_cast<std::uint32_t>(i));
        return out;
    }
    // Visits the next `n` buckets, one visit per call.
    void visit(int n = 1) {
        for (int i = 0; i < n; ++i) sim::stepBuildingPass(g.vm(), g.grid(), s, 1.0f / 16.0f);
    }
};

TEST(BuildingPass, VisitsAShareOfTheBucketsPerTimeStep) {
    FireGame f;
    ASSERT_TRUE(f.g.errors.empty()) << f.g.errors.front();
    const struct Case {
        float dt;
        std::uint64_t cursorAfter;
    } cases[] = {{1.0f / 60.0f, 0}, {0.0f, 0}, {-1.0f, 0}, {0.25f, 4}, {0.1f, 5}, {30.0f, 5}};
    for (const Case& c : cases) {
        sim::stepBuildingPass(f.g.vm(), f.g.grid(), f.s, c.dt);
        ASSERT_TRUE(f.s.fires) << c.dt;
        EXPECT_EQ(f.s.fires->buckets.size(), 16u);
        EXPECT_EQ(f.s.fires->cursor, c.cursorAfter) << c.dt;
    }
}

TEST(BuildingPass, StartFireBurnsTheFirstInhabitedBuildingOfTheNextBucket) {
    FireGame f;
    ASSERT_TRUE(f.g.errors.empty()) << f.g.errors.front();
    // Bucket 1 covers cells x 16..31, z 0..15; the road runs beside the house.
    const std::uint32_t house = f.place("house", 20, 8);
    const std::uint32_t second = f.place("house", 26, 8);
    f.place("road", 20, 14);
    f.set("startFire", 1);
    std::string log = logOf([&] { f.visit(); });
    const std::vector<std::uint32_t> fires = f.itemsOf("fire-medium"), trucks = f.itemsOf("truck");
    ASSERT_EQ(fires.size(), 1u) << log;
    const GridData& map = *f.g.grid()->data;
    EXPECT_EQ(map.items[fires[0]].x, 19) << "a 4 x 4 building: fire at (x - 1, z - 1)";
    EXPECT_EQ(map.items[fires[0]].z, 7);
    EXPECT_EQ(map.items[fires[0]].flags & 0x40000000u, 0x40000000u);
    EXPECT_EQ(trucks.size(), 1u) << log;
    EXPECT_EQ(f.startFire(), 0);
    EXPECT_EQ(f.s.fires->firesStarted, 1);
    EXPECT_NE(log.find("fires: building " + std::to_string(house) + " (20,8) burns: fire item " +
                       std::to_string(fires[0]) + " at (19,7), 1 truck"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("fires: building " + std::to_string(second)), std::string::npos);
}

TEST(BuildingPass, AChosenBuildingThatCannotBurnSpendsTheVisit) {
    const struct Case {
        const char* what;
        bool pool;
        bool disable;
        bool markers;
        const char* first;  // template of the building placed first in the bucket
    } cases[] = {
        {"an uninhabited building is chosen and does not burn", true, false, false, "shed"},
        {"\"disableEvents\" set", true, true, false, "house"},
        {"no car pool of kind 10 matching the model mask", false, false, false, "house"},
        {"\"showMarkers\" set", true, false, true, "house"},
    };
    for (const Case& c : cases) {
        FireGame f(4, "64, 64", c.pool);
        f.place(c.first, 20, 8);
        f.place("house", 26, 8);
        f.place("road", 20, 14);
        f.set("startFire", 1);
        if (c.disable) f.set("disableEvents", 1);
        if (c.markers) f.set("showMarkers", 1);
        f.visit();
        EXPECT_TRUE(f.itemsOf("fire-medium").empty()) << c.what;
        EXPECT_EQ(f.startFire(), 1) << c.what << ": the request stays";
        EXPECT_TRUE(f.g.errors.empty()) << c.what;
    }
}

TEST(BuildingPass, BurningItemsGoAfterTheir120thVisit) {
    FireGame f;
    // A fire item in bucket 1 as a loaded map holds it, and one in bucket 2; "showMarkers" stops
    // no countdown.
    const std::uint32_t fire = f.place("fire-medium", 20, 8);
    const std::uint32_t other = f.place("fire-medium", 36, 8);
    f.set("showMarkers", 1);
    for (int round = 1; round <= 120; ++round) {
        f.visit(16);
        const bool gone = f.g.grid()->data->items[fire].removed;
        ASSERT_EQ(gone, round == 120) << round;
    }
    EXPECT_TRUE(f.g.grid()->data->items[other].removed);
    EXPECT_TRUE(f.g.grid()->data->items[f.seedFire].removed);
    EXPECT_EQ(f.s.fires->itemsRemoved, 3);
    EXPECT_TRUE(f.s.fires->burning.empty());
}

TEST(BuildingPass, WideBuildingsPlaceTheFireWithinTheirCells) {
    // 10 x 4 cells: fx from x to x + 3, fz = z - 1.
    FireGame f(10);
    f.place("house", 18, 8);
    f.place("road", 18, 14);
    f.set("startFire", 1);
    f.visit();
    const std::vector<std::uint32_t> fires = f.itemsOf("fire-medium");
    ASSERT_EQ(fires.size(), 1u);
    const GridData::Item& it = f.g.grid()->data->items[fires[0]];
    EXPECT_GE(it.x, 18);
    EXPECT_LE(it.x, 21);
    EXPECT_EQ(it.z, 7);
}

// The fire's edit batch reaches every stop controller's "<item>" from inside the pass; one that
// holds no value must not abort it.
TEST(BuildingPass, AFireBesideAStopControllerWithoutAnItemValue) {
    FireGame f;
    f.place("stop", 40, 40);
    ASSERT_EQ(f.s.stopObjects.size(), 1u) << f.g.log();
    f.s.stopObjects[0]->var(u"<item>") = Value();
    f.place("house", 20, 8);
    f.place("road", 20, 14);
    f.set("startFire", 1);
    EXPECT_NO_THROW(f.visit());
    EXPECT_EQ(f.itemsOf("fire-medium").size(), 1u);
    EXPECT_EQ(f.s.stopObjects.size(), 1u) << "a controller without an item stays";
    EXPECT_TRUE(f.g.errors.empty()) << f.g.errors.front();
}

TEST(BuildingPass, DISABLED_TestFiresChild) {
    if (!test::isChildProcess()) return;
    FireGame f;
    f.place("house", 20, 8);
    f.place("house", 36, 8);
    f.place("road", 20, 14);
    f.place("road", 36, 14);
    f.visit(2);
    std::cout << "fires " << f.itemsOf("fire-medium").size() << " started " << f.s.fires->firesStarted << "\n";
}

TEST(BuildingPass, TheTestSwitchStartsTheFirstFireAtTheFirstChance) {
    ChildOptions options;
    options.env.emplace("VESK_TEST_FIRES", "");
    const ChildResult r = runTestInChild("BuildingPass.DISABLED_TestFiresChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("fires 1 started 1\n"), std::string::npos) << r.out << r.err;
}

TEST(BuildingPass, BucketShiftOutsideItsRangeCountsAsFour) {
    const struct Case {
        std::int32_t stored;
        int shift;
    } cases[] = {{0, 0}, {4, 4}, {15, 15}, {16, 4}, {31, 4}, {40, 4}, {-1, 4}, {INT32_MIN, 4}};
    for (const Case& c : cases) EXPECT_EQ(sim::fireBucketShift(c.stored), c.shift) << c.stored;

    // A map whose header holds 40: the map reader takes a new map's 4 for it (with a warning),
    // so 16 buckets of 16 cells, and the pass runs.
    FireGame f(4, "64, 64, 40");
    ASSERT_TRUE(f.g.errors.empty()) << f.g.errors.front();
    ASSERT_EQ(f.g.grid()->data->divisionShift, 4);
    f.place("house", 20, 8);
    f.place("road", 20, 14);
    f.set("startFire", 1);
    f.visit();
    EXPECT_EQ(f.s.fires->buckets.size(), 16u);
    EXPECT_EQ(f.itemsOf("fire-medium").size(), 1u);
}

} // namespace
