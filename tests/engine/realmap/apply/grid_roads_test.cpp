// The applier's grid-road mode (VESK_OSM_GRID, read once per process, so the checks run in one
// child process): phase 1 snaps the record's streets onto road blocks with their connections,
// records footpaths as road runs and levels the ground under the blocks; phase 2 lays them.
#include "core/env_var.h"
#include "core/text.h"
#include "engine/map/grid.h"
#include "engine/realmap/apply/applier.h"
#include "engine/realmap/apply_state.h"
#include "script/binding.h"
#include "tests/engine/item_game.h"
#include "tests/support/child_process.h"
#include "tests/support/import_record_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::OsmRoadKind;
using script::Value;

namespace {

std::string gridRoadsInit(int width, int length) {
    const std::string size = std::to_string(width) + ", " + std::to_string(length);
    return "$g = new_grid(this);\n$g.setSize(" + size +
           ");\n"
           "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
           "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
           "$catalogue = map[];\n$plants = [];\n";
}

// A W x L map of cell size 3 and flat height `ground`, driven through "veskOsmApply".
struct GridRoadsGame : ItemGame {
    explicit GridRoadsGame(int width = 64, int length = 64, int ground = 0) : ItemGame(gridRoadsInit(width, length)) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        map().heights.assign(static_cast<std::size_t>(width * length), static_cast<std::int16_t>(ground));
        map().cellFlags.assign(static_cast<std::size_t>(width * length), 0);
        map().cellSize = 3.0f;
    }
    bool apply(double budget) {
        const Value r = ScriptedGame::call(grid(), u"veskOsmApply",
                                           {Value::object(var(u"mv")), *engine->root->findVar(u"catalogue"),
                                            *engine->root->findVar(u"plants"), Value::number(static_cast<float>(budget))});
        return vm().truthy(r);
    }
    // Publishes the record and runs phases 0 and 1 (a budget of 0 stops right after phase 1).
    engine::OsmApplyState& recordPhaseOne(const ImportRecordBuilder& b) {
        engine::osmPublishImport(b.record);
        EXPECT_FALSE(apply(0));
        engine::OsmApplyState* state = engine::osmApplySlot().get();
        EXPECT_NE(state, nullptr);
        EXPECT_EQ(state ? state->phase : engine::OsmApplyPhase::Start, engine::OsmApplyPhase::Streets);
        return *state;
    }
    // Ends the running apply so the next game starts afresh.
    void finish() {
        for (int k = 0; k < 100 && !apply(10); ++k) {
        }
    }
    std::string status() {
        const Value v = vm().call(*vm().findGlobal(u"veskOsmImportStatus"), {});
        std::string out;
        for (const Value& e : v.arrayObj()->elements) out += (out.empty() ? "" : ",") + utf16ToUtf8(vm().toStr(e));
        return out;
    }
};

// The blocks as "x,z:mask" (mask in hex) in the map's order, x then z.
std::string gridBlocksText(const engine::OsmApplyState& state) {
    std::string out;
    char entry[48];
    for (const auto& [cell, mask] : state.roadBlocks) {
        std::snprintf(entry, sizeof entry, "%s%d,%d:%x", out.empty() ? "" : " ", cell[0], cell[1], mask);
        out += entry;
    }
    return out;
}

// A straight run of blocks along x from x0 to x1 by `step` at z, connected in byte `byte`.
std::string gridBlockRun(int x0, int x1, int z, int step, int byte) {
    std::string out;
    char entry[48];
    for (int x = x0; x <= x1; x += step) {
        const unsigned mask = (x == x0 ? 4u : x == x1 ? 64u : 68u) << (8 * byte);
        std::snprintf(entry, sizeof entry, "%s%d,%d:%x", out.empty() ? "" : " ", x, z, mask);
        out += entry;
    }
    return out;
}

std::string gridRunsText(const engine::OsmApplyState& state) {
    std::string out;
    for (const auto& run : state.roadJobs) {
        for (std::size_t k = 0; k < run.size(); ++k) out += (k ? "," : "") + std::to_string(run[k]);
        out += ";";
    }
    return out;
}

const double kGridNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// --- In the child, with VESK_OSM_GRID set ---------------------------------------------------------

TEST(OsmGridRoadsChild, DISABLED_FootpathSegmentsBecomeRoadRuns) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    struct Case {
        const char* name;
        std::vector<engine::OsmPoint> line;
        const char* runs;
    };
    const std::vector<Case> cases = {
        {"starts in column 0", {{0.5, 10.2}, {5.7, 10.9}}, ""},
        {"two usable cells", {{3.2, 10.2}, {5.7, 10.9}}, "18,0,3,10,5,10;"},
        {"inside one cell", {{3.2, 10.2}, {3.8, 10.9}}, ""},
        {"last usable column", {{60.5, 10}, {61.9, 10.5}}, "18,0,60,10,61,10;"},
        {"into column width - 2", {{60.5, 10}, {62.1, 10.5}}, ""},
        {"one run per segment", {{3.2, 10.2}, {5.7, 10.9}, {5.5, 14.1}}, "18,0,3,10,5,10;18,0,5,10,5,14;"},
        {"a point that is not a number", {{3.2, 10.2}, {kGridNaN, 3}, {5.7, 10.9}}, ""},
    };
    for (const Case& c : cases) {
        GridRoadsGame g;
        ImportRecordBuilder b(64, 64);
        b.road(OsmRoadKind::Pedestrian, c.line);
        engine::OsmApplyState& state = g.recordPhaseOne(b);
        EXPECT_EQ(gridRunsText(state), c.runs) << c.name;
        EXPECT_TRUE(state.roadBlocks.empty()) << c.name;
        g.finish();
    }
}

TEST(OsmGridRoadsChild, DISABLED_StreetsSnapToConnectedBlocks) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    struct Case {
        const char* name;
        int size;
        int kind;
        std::vector<engine::OsmPoint> line;
        std::vector<std::array<int, 2>> water;
        std::string blocks;
    };
    const std::vector<Case> cases = {
        {"a street", 64, 0, {{10, 30}, {30, 30}}, {}, gridBlockRun(8, 28, 28, 4, 0)},
        {"a segment inside one block", 64, 0, {{29, 29}, {30.5, 30}}, {}, ""},
        {"a water centre ends the walk", 64, 0, {{10, 30}, {30, 30}}, {{22, 30}}, gridBlockRun(8, 16, 28, 4, 0)},
        {"100 cells, points every 20", 128, 0, {{10, 60}, {110, 60}}, {}, gridBlockRun(8, 108, 60, 4, 0)},
        {"100 cells of the wide class", 128, 3, {{10, 60}, {110, 60}}, {}, gridBlockRun(8, 104, 56, 8, 2)},
        // Both ends of the odd class move off blocks of odd index sum; steps of 8, then a diagonal.
        {"odd class", 64, 1, {{14.5, 33}, {36.5, 33}}, {}, "12,28:400 20,28:4400 28,28:4800 32,32:8000"},
        {"a bump of 3.4 is simplified away", 64, 0, {{10, 30}, {30, 33.4}, {50, 30}}, {}, gridBlockRun(8, 48, 28, 4, 0)},
        {"a bump of 3.6 is kept",
         64,
         0,
         {{10, 30}, {30, 33.6}, {50, 30}},
         {},
         "8,28:4 12,28:44 16,28:44 20,28:44 24,28:48 28,32:84 32,32:44 36,32:44 40,32:44 44,32:42 48,28:20"},
        {"leaving the map ends on the border block", 64, 0, {{30, 30}, {70, 30}}, {}, gridBlockRun(28, 60, 28, 4, 0)},
        {"entering the map starts on the border block", 64, 0, {{70, 30}, {30, 30}}, {}, gridBlockRun(28, 60, 28, 4, 0)},
        // The border is at width - 4 = 62, off the raster: the last step is 2 cells.
        {"leaving a map of width 66", 66, 0, {{30, 30}, {75, 30}}, {},
         "28,28:4 32,28:44 36,28:44 40,28:44 44,28:44 48,28:44 52,28:44 56,28:44 60,28:44 62,28:40"},
        {"points that are not numbers are left out", 64, 0, {{10, 30}, {kGridNaN, kGridNaN}, {30, 30}}, {},
         gridBlockRun(8, 28, 28, 4, 0)},
        {"a point far away", 64, 0, {{10, 30}, {1e300, 30}}, {}, gridBlockRun(8, 60, 28, 4, 0)},
        {"a point far away, wide class", 64, 3, {{10, 30}, {1e300, 30}}, {}, gridBlockRun(8, 56, 24, 8, 2)},
    };
    for (const Case& c : cases) {
        GridRoadsGame g(c.size, c.size);
        ImportRecordBuilder b(c.size, c.size);
        b.road(OsmRoadKind{c.kind}, c.line);
        for (const auto& [x, z] : c.water) b.water(x, z);
        engine::OsmApplyState& state = g.recordPhaseOne(b);
        EXPECT_EQ(gridBlocksText(state), c.blocks) << c.name;
        EXPECT_TRUE(state.roadJobs.empty()) << c.name;
        g.finish();
    }
}

// At a point shared by two streets, the one first in rank (kind 4 before kind 0, whatever the
// import order) chooses the block, and the other goes through it. Alone, the kind-0 street would
// take the plain block (32, 28) there; the odd class moves it to (32, 32).
TEST(OsmGridRoadsChild, DISABLED_CrossingStreetsMeetAtTheBlockOfTheFirstInRank) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    struct Case {
        const char* name;
        bool withMotorway;
        std::uint32_t streetAt3232;
        bool streetAt3228;
    };
    for (const Case& c : {Case{"crossed by a kind-4 road", true, 0x80, false}, Case{"alone", false, 0, true}}) {
        GridRoadsGame g;
        ImportRecordBuilder b(64, 64);
        b.road(OsmRoadKind::Street, {{10, 31}, {35, 31}, {56, 31}});
        if (c.withMotorway) b.road(OsmRoadKind::Motorway, {{35, 10}, {35, 31}, {35, 52}});
        engine::OsmApplyState& state = g.recordPhaseOne(b);
        const auto at = [&](int x, int z) {
            const auto found = state.roadBlocks.find({x, z});
            return found == state.roadBlocks.end() ? 0u : found->second;
        };
        // The street arrives diagonally from (28, 28) and leaves along +x.
        EXPECT_EQ(at(32, 32) & 0xFF, c.streetAt3232 ? 0x84u : 0u) << c.name << " " << gridBlocksText(state);
        EXPECT_EQ((at(32, 28) & 0xFF) != 0, c.streetAt3228) << c.name << " " << gridBlocksText(state);
        if (c.withMotorway) EXPECT_EQ(at(32, 32) >> 24, 0x11u) << c.name;
        g.finish();
    }
}

// Levelling under the street (10, 30)-(30, 30): blocks (8..28, 28), centre cells (10..30, 30).
// Their heights 0, 100, 200, 300, 1000, 1000 have the median 300, rounded to 256; the cells from
// 2 before to 6 after every block get 256, the dry cells around them are pulled by distance.
TEST(OsmGridRoadsChild, DISABLED_GroundIsLevelledUnderTheBlocks) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    GridRoadsGame g;
    ImportRecordBuilder b(64, 64);
    b.terrain(300).terrainAt(10, 30, 0).terrainAt(14, 30, 100).terrainAt(18, 30, 200).terrainAt(26, 30, 1000);
    b.terrainAt(30, 30, 1000).terrainAt(5, 29, -100).water(20, 33);
    b.road(OsmRoadKind::Street, {{10, 30}, {30, 30}});
    g.recordPhaseOne(b);
    struct Case {
        int x, z, height;
    };
    const std::vector<Case> cases = {
        {10, 30, 256}, {30, 30, 256}, {6, 26, 256}, {34, 34, 256},  // under and around the blocks
        {35, 30, 264}, {38, 30, 291}, {39, 30, 300},                // pulled by distance 1 and 4, not at 5
        {20, 25, 264}, {20, 22, 291}, {20, 21, 300},
        {5, 29, 185},                                               // -100 pulled up: 256 + (-356 / 5)
        {21, 34, 300}, {20, 33, 300}, {22, 34, 256},                // wet cells keep their height
    };
    for (const Case& c : cases)
        EXPECT_EQ(g.map().heights[static_cast<std::size_t>(c.z * 64 + c.x)], c.height) << c.x << "," << c.z;
    g.finish();
}

// Without imported terrain the blocks are recorded but the ground stays as it was.
TEST(OsmGridRoadsChild, DISABLED_NoLevellingWithoutTerrain) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    GridRoadsGame g(64, 64, 300);
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Street, {{10, 30}, {30, 30}});
    engine::OsmApplyState& state = g.recordPhaseOne(b);
    EXPECT_EQ(gridBlocksText(state), gridBlockRun(8, 28, 28, 4, 0));
    for (std::int16_t h : g.map().heights) ASSERT_EQ(h, 300);
    g.finish();
}

// What phase 1 recorded, phase 2 lays: the masks in one go (progress 0.5 of step 6 when the
// budget is spent), then the runs one per call with progress runs done / runs.
TEST(OsmGridRoadsChild, DISABLED_PhaseTwoLaysTheRecordedBlocksAndRuns) {
    if (!isChildProcess()) return;
    ASSERT_TRUE(envVar("VESK_OSM_GRID"));
    GridRoadsGame g;
    ImportRecordBuilder b(64, 64);
    b.road(OsmRoadKind::Street, {{10, 50}, {30, 50}});
    for (int k = 0; k < 10; ++k) b.road(OsmRoadKind::Pedestrian, {{10.5, 4.5 + 3 * k}, {20.5, 4.5 + 3 * k}});
    engine::OsmApplyState& state = g.recordPhaseOne(b);
    EXPECT_EQ(state.roadJobs.size(), 10u);
    EXPECT_EQ(state.roadBlocks.size(), 6u);
    EXPECT_FALSE(g.apply(0));
    EXPECT_EQ(g.status(), "4,6,0.500,");
    EXPECT_TRUE(state.roadBlocks.empty());
    for (int k = 1; k <= 10; ++k) {
        ASSERT_FALSE(g.apply(0)) << k;
        EXPECT_EQ(g.status(), "4,6," + utf16ToUtf8(g.vm().toStr(Value::number(k / 10.0f))) + ",") << k;
        EXPECT_EQ(state.cursor, static_cast<std::uint64_t>(k));
        EXPECT_EQ(state.phase, engine::OsmApplyPhase::Streets);
    }
    EXPECT_FALSE(g.apply(0));
    EXPECT_GE(state.phase, engine::OsmApplyPhase::Buildings);
    EXPECT_EQ(state.cursor, 0u);
    g.finish();
}

// --- The parent ---------------------------------------------------------------------------------

TEST(OsmGridRoads, RecordedInAChildWithTheSwitch) {
    ChildOptions o;
    o.env["VESK_OSM_GRID"] = "1";
    o.expectTests = 6;
    const ChildResult r = runTestInChild("OsmGridRoadsChild.*", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// In curve mode phase 1 records neither blocks nor runs.
TEST(OsmGridRoads, CurveModeRecordsNothing) {
    if (envVar("VESK_OSM_GRID")) return;
    GridRoadsGame g;
    ImportRecordBuilder b(64, 64);
    b.terrain(300).road(OsmRoadKind::Street, {{10, 30}, {30, 30}}).road(OsmRoadKind::Pedestrian, {{3.2, 10.2}, {5.7, 10.9}});
    engine::OsmApplyState& state = g.recordPhaseOne(b);
    EXPECT_TRUE(state.roadBlocks.empty());
    EXPECT_TRUE(state.roadJobs.empty());
    EXPECT_EQ(g.map().heights[30 * 64 + 10], 300);
    g.finish();
}
