// Curve edits on a real engine's grid whose simulation runs, with the cover notices recorded, and
// the splitting of curves.
#include "engine/curves/edits.h"
#include "engine/curves/ends.h"
#include "engine/curves/junctions.h"
#include "engine/curves/sampling.h"
#include "engine/curves/sections.h"
#include "engine/map/grid_edit.h"
#include "engine/map/grid_file.h"
#include "engine/maprender/render_cache.h"
#include "tests/engine/curve_maps.h"
#include "tests/engine/scripted_game.h"
#include "tests/engine/sim_edit_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/grid_file_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_file_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace vesk;
using namespace vesk::engine;
using namespace vesk::test;
using render::Vec3;
using Rects = std::vector<std::array<int, 4>>;

namespace {

// A grid with a 32 x 32 map of cell size 3; the cover notices are recorded. Its simulation logs
// each curve notice it gets and stamps the walk cells of the notice's rectangles again.
struct CurveGame : ScriptedGame {
    std::vector<std::array<int, 4>> coverFixes;

    CurveGame() : ScriptedGame("$g = new_grid(this);\n$g.setSize(32, 32);\n") {
        grid()->data = std::make_shared<GridData>(curveMap(32, 32, 3.0f));
        fixGridCoverAreaOverride = [this](script::VM&, GridObj*, int x0, int z0, int x1, int z1) {
            coverFixes.push_back({x0, z0, x1, z1});
        };
    }
    ~CurveGame() { fixGridCoverAreaOverride = nullptr; }
    // The curve notices the simulation got so far.
    std::size_t curveNotices() const { return simEditLines(log()).curveRebuilds; }
    GridData& map() { return *grid()->data; }
    void edit(const Curve& c, bool add) { applyCurveEdit(vm(), grid(), c, add); }
};

std::array<int, 4> cellsOf(const GridData& map, const Curve& c) {
    std::array<int, 4> r{};
    curveCells(map, c, r[0], r[1], r[2], r[3]);
    return r;
}

Rects junctionRects(const GridData& map, const Curve& c) {
    Rects out;
    curveJunctionCells(map, c, out);
    return out;
}

TEST(CurveEdits, AddingLevelsTheTerrainAndTellsTheSimulationOnce) {
    CurveGame g;
    const Curve road = straightCurve(-20, 0, 20, 0, 0, 0, 3.25f);
    WalkProbe walk(g.grid());
    walk.mark(cellsOf(g.map(), road));
    g.edit(road, true);
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_EQ(g.grid()->curveGeneration, 1u);
    EXPECT_EQ(g.curveNotices(), 1u);
    EXPECT_EQ(walk.stampedExactly(cellsOf(g.map(), road)), "") << "the notice's one rectangle: the curve's cells";
    EXPECT_FALSE(g.grid()->simulation->graph.curveNodes.empty()) << "the simulation built the curve's lanes";
    EXPECT_TRUE(g.grid()->curveChangeRects.empty());  // handed to the simulation
    EXPECT_FALSE(g.grid()->curveChangePending);
    ASSERT_EQ(g.coverFixes.size(), 1u);
    EXPECT_EQ(g.coverFixes[0], cellsOf(g.map(), road));
    EXPECT_EQ(g.map().heights[16 * 32 + 16], 256);  // (3.25 - 0.25) * 256 / 3

    // The same curve again, though with another name, height, flags and stops: nothing at all.
    Curve again = road;
    again.name = "Ring Road";
    again.flags = kCurveTram;
    again.startPoint[1] = 9.0f;
    again.stops.push_back({});
    g.edit(again, true);
    EXPECT_EQ(g.map().curves.size(), 1u);
    EXPECT_TRUE(g.map().curves[0].name.empty());
    EXPECT_EQ(g.grid()->curveGeneration, 1u);
    EXPECT_TRUE(g.grid()->curveChangeRects.empty());
    EXPECT_EQ(g.curveNotices(), 1u);
    EXPECT_EQ(g.coverFixes.size(), 1u);
    EXPECT_EQ(gridEditState(g.vm(), g.grid()).depth, 0);
}

TEST(CurveEdits, RemovalErasesTheFirstEqualRecord) {
    CurveGame g;
    Curve a = straightCurve(-20, 0, 20, 0);
    a.name = "first";
    Curve twin = a;
    twin.name = "second";
    const Curve b = straightCurve(-20, 10, 20, 10, 1);
    g.map().curves = {a, b, twin};
    WalkProbe walk(g.grid());
    walk.mark(cellsOf(g.map(), a));
    Curve probe = a;
    probe.name = "neither";
    probe.flags = 0xFF;
    g.edit(probe, false);
    ASSERT_EQ(g.map().curves.size(), 2u);
    EXPECT_TRUE(sameCurve(g.map().curves[0], b));
    EXPECT_EQ(g.map().curves[1].name, "second");
    EXPECT_EQ(g.grid()->curveGeneration, 1u);
    EXPECT_EQ(g.curveNotices(), 1u);
    EXPECT_EQ(walk.cornersStamped(cellsOf(g.map(), a)), "");

    // Removing a record of another kind changes nothing; the batch still opens and closes.
    Curve otherKind = a;
    otherKind.kind = 2;
    g.edit(otherKind, false);
    EXPECT_EQ(g.map().curves.size(), 2u);
    EXPECT_EQ(g.grid()->curveGeneration, 1u);
    EXPECT_EQ(g.curveNotices(), 1u);
    EXPECT_EQ(gridEditState(g.vm(), g.grid()).depth, 0);

    // The list's own element may be passed: it is copied before the list moves.
    walk.mark(cellsOf(g.map(), b));
    g.edit(g.map().curves[0], false);
    ASSERT_EQ(g.map().curves.size(), 1u);
    EXPECT_EQ(g.map().curves[0].name, "second");
    EXPECT_EQ(g.curveNotices(), 2u);
    EXPECT_EQ(walk.cornersStamped(cellsOf(g.map(), b)), "");
}

TEST(CurveEdits, JunctionRectanglesFromBeforeAndAfter) {
    CurveGame g;
    const std::vector<Curve> arms = {armCurve(0, 0, 0, 30), armCurve(0, 0, 120, 30), armCurve(0, 0, 240, 30)};
    g.map().curves = arms;
    const Rects before = junctionRects(g.map(), arms[2]);
    ASSERT_EQ(before.size(), 1u);
    g.map().curves.pop_back();
    const Rects after = junctionRects(g.map(), arms[2]);
    ASSERT_EQ(after.size(), 1u);  // two roads at 120 degrees still meet as a junction
    g.map().curves = arms;
    // The rectangles handed on: the curve's cells and the junction's before and after.
    const Rects handed{cellsOf(g.map(), arms[2]), before[0], after[0]};
    WalkProbe walk(g.grid());
    const auto markAll = [&] {
        for (const auto& r : handed) walk.mark(r);
        walk.mark({31, 31, 31, 31});  // far from all three
    };
    const auto allStamped = [&] {
        std::string wrong;
        for (const auto& r : handed) wrong += walk.cornersStamped(r);
        return wrong + (walk.stamped(31, 31) ? "(31, 31) stamped" : "");
    };
    markAll();
    g.edit(arms[2], false);
    EXPECT_EQ(g.curveNotices(), 1u);
    EXPECT_EQ(allStamped(), "");

    // Adding it back: no junction before, the three-arm junction after.
    markAll();
    g.edit(arms[2], true);
    EXPECT_EQ(g.curveNotices(), 2u);
    EXPECT_EQ(allStamped(), "");
}

TEST(CurveEdits, OneNoticePerOutermostBatch) {
    CurveGame g;
    const Curve arms[] = {armCurve(0, 0, 0, 30), armCurve(0, 0, 90, 30), armCurve(0, 0, 180, 30)};
    WalkProbe walk(g.grid());
    for (const Curve& c : arms) walk.mark(cellsOf(g.map(), c));
    gridEditBegin(g.vm(), g.grid());
    for (const Curve& c : arms) g.edit(c, true);
    EXPECT_EQ(g.curveNotices(), 0u);
    EXPECT_TRUE(g.grid()->curveChangePending);
    EXPECT_FALSE(walk.stamped(cellsOf(g.map(), arms[0])[2], cellsOf(g.map(), arms[0])[3]));
    gridEditEnd(g.vm(), g.grid());
    EXPECT_EQ(g.curveNotices(), 1u);
    // Each edit's own rectangle is among those handed on.
    for (const Curve& c : arms) EXPECT_EQ(walk.cornersStamped(cellsOf(g.map(), c)), "");
    EXPECT_EQ(g.grid()->curveGeneration, 3u);
    EXPECT_EQ(g.coverFixes.size(), 1u);
}

TEST(CurveEdits, RecordsTheMapCouldNotKeepAreRefused) {
    CurveGame g;
    Curve bad = straightCurve(-20, 0, 20, 0);
    bad.startHandle = std::numeric_limits<float>::quiet_NaN();
    Curve far = straightCurve(-20, 0, 20, 0);
    far.stops.push_back({.position = 2e6f});
    for (const Curve& c : {bad, far}) {
        const std::string log = logOf([&] { g.edit(c, true); });
        EXPECT_EQ(occurrences(log, "\n"), 1u) << log;
        EXPECT_TRUE(has(log, "curve edit with a value that is not finite or beyond 1e6 refused")) << log;
    }
    EXPECT_TRUE(g.map().curves.empty());
    EXPECT_EQ(g.grid()->curveGeneration, 0u);
    EXPECT_EQ(g.curveNotices(), 0u);

    g.grid()->data = nullptr;  // no map: nothing, not even a batch
    g.edit(straightCurve(-20, 0, 20, 0), true);
    EXPECT_EQ(g.grid()->curveGeneration, 0u);
    applyCurveEdit(g.vm(), nullptr, straightCurve(-20, 0, 20, 0), true);
}

std::string chars(const Bytes& b) { return std::string(b.begin(), b.end()); }

// `vesk-tool run` on a game whose start script loads a flat 32 x 32 map and a timeline that adds
// two curves, renames one and removes the other (stored newest first), replays day 1 and saves
// the map: the saved curve chunk holds the renamed curve alone.
TEST(CurveEdits, ATimelineReplayedByRunLeavesTheRenamedCurveInTheSavedMap) {
    Curve a = straightCurve(-20, 0, 20, 0);
    a.name = "Old Road";
    const Curve b = straightCurve(-20, 12, 20, 12, 1);
    Curve renamed = a;
    renamed.name = "New Road";
    const std::string records = gridChunk(0x070810A0, chars(curveActionBytes(b, false))) +
                                gridChunk(0x070810D0, chars(curveActionBytes(renamed, true))) +
                                gridChunk(0x070810A0, chars(curveActionBytes(b, true))) +
                                gridChunk(0x070810A0, chars(curveActionBytes(a, true)));
    const std::vector<std::pair<std::int16_t, std::uint16_t>> flat(32 * 32, {0, 0});
    GameFolder game;
    game.archive("maps.gs", GsArchive()
                                .stored("flat.grid", gridFile({.width = 32, .height = 32}, {gridTerrain(flat)}))
                                .stored("curves.timeline", timelineFile(1, 1, timelineDay(1, records))));
    TempDir user;
    game.archive("metro.gs", GsArchive().stored("scripts/init.script",
                                                userdataLine(user) + "$g = new_grid(this);\nprint($g.loadFromFile(\"maps/flat.grid\"));\n"
                                                "$t = new_gridTimeline(this);\n$t.grid = $g;\n"
                                                "print($t.loadFromFile(\"maps/curves.timeline\"));\n"
                                                "$t.applyChanges(0, 1, 0);\n"
                                                "print($g.saveToFile(\"userdata/replayed.grid\"));\n"));
    const ChildResult r = runTool({"run", game.root().string(), "1", user.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("[script] true\n[script] true\n[script] true\n"), 0u) << r.out;

    std::filesystem::path saved;
    for (const auto& e : std::filesystem::recursive_directory_iterator(user.path()))
        if (e.path().filename() == "replayed.grid") saved = e.path();
    ASSERT_FALSE(saved.empty()) << r.err;
    const std::string text = readFile(saved);
    GridData map;
    std::string error;
    ASSERT_TRUE(parseGridFile(asBytes(text), map, &error)) << error;
    ASSERT_EQ(map.curves.size(), 1u);
    EXPECT_EQ(map.curves[0].name, "New Road");
    EXPECT_TRUE(sameCurve(map.curves[0], a));
    // The replay levelled the ground under the added road: 0.25 below it, (0 - 0.25) * 256 / 3.
    EXPECT_EQ(map.heights[16 * 32 + 16], -21);
}

TEST(CurveSplit, Halves) {
    struct Case {
        const char* name;
        float arc;
        float x;  // of the split point on the straight curve (0,0,0) - (24,0,0), handles 8
    } cases[] = {
        {"in the middle", 12.0f, 12.0f},
        {"at 0: at 0.01", 0.0f, 0.01f},
        {"below 0: at 0.01", -5.0f, 0.01f},
        {"beyond the end: 0.01 before it", 100.0f, 23.99f},
        {"NaN: at 0.01", std::numeric_limits<float>::quiet_NaN(), 0.01f},
    };
    Curve c = straightCurve(0, 0, 24, 0);
    c.flags = 0xFF;
    c.name = "Long Lane";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Curve first, second;
        const Vec3 p = splitCurve(c, k.arc, first, second);
        EXPECT_NEAR(p.x, k.x, 2e-3);
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(first.endPoint, (std::array<float, 3>{p.x, p.y, p.z}));
        EXPECT_EQ(second.startPoint, (std::array<float, 3>{p.x, p.y, p.z}));
        EXPECT_EQ(first.startPoint, c.startPoint);
        EXPECT_EQ(second.endPoint, c.endPoint);
        EXPECT_NEAR(first.endDir[0], 1.0f, 1e-5);
        EXPECT_NEAR(second.startDir[0], 1.0f, 1e-5);
        EXPECT_EQ(first.flags, 0xED);
        EXPECT_EQ(second.flags, 0xF6);
        EXPECT_EQ(first.name, "Long Lane");
        EXPECT_EQ(second.name, "Long Lane");
    }
    Curve first, second;
    splitCurve(c, 12.0f, first, second);
    for (const float h : {first.startHandle, first.endHandle, second.startHandle, second.endHandle}) EXPECT_NEAR(h, 4.0f, 1e-3);
    splitCurve(c, 0.0f, first, second);
    EXPECT_EQ(first.startHandle, 0.5f);  // held at 0.5
    EXPECT_EQ(first.endHandle, 0.5f);
}

TEST(CurveSplit, StopsHeightsAndCourse) {
    // A bend from (0, 0, 0) to (20, 6, 20), with stops before, at and after the split.
    Curve c;
    c.startPoint = {0, 0, 0};
    c.endPoint = {20, 6, 20};
    c.startDir = {1, 0};
    c.endDir = {0, 1};
    c.startHandle = c.endHandle = 11;
    c.kind = 1;
    c.stops = {{.position = 5, .side = 1}, {.position = 12, .side = -1, .type = 1}, {.position = 20, .design = 2}};
    Curve first, second;
    const Vec3 p = splitCurve(c, 12.0f, first, second);

    ASSERT_EQ(first.stops.size(), 1u);
    EXPECT_EQ(first.stops[0].position, 5.0f);
    ASSERT_EQ(second.stops.size(), 2u);
    EXPECT_EQ(second.stops[0].position, 0.0f);  // the stop at the split arc
    EXPECT_EQ(second.stops[0].type, 1);
    EXPECT_EQ(second.stops[0].side, -1);
    EXPECT_EQ(second.stops[1].position, 8.0f);
    EXPECT_EQ(second.stops[1].design, 2);
    EXPECT_EQ(first.kind, 1);

    // The split point lies on the curve, 12 along it, at the curve's height there.
    const std::vector<CurveSample> whole = curveSamples(c);
    const CurveSample at = curveAt(whole, 12.0f);
    EXPECT_NEAR(p.x, at.position.x, 0.02);
    EXPECT_NEAR(p.z, at.position.z, 0.02);
    EXPECT_NEAR(p.y, at.position.y, 0.05);
    // Both halves run along the ground course of the whole curve.
    for (const Curve* half : {&first, &second}) {
        for (const CurveSample& s : curveSamples(*half)) {
            float distance = 0, arc = 0;
            curveNearest(whole, s.position.x, s.position.z, distance, arc);
            EXPECT_LT(std::fabs(distance), 0.01f);
        }
    }
    EXPECT_NEAR(curveLength(first) + curveLength(second), curveLength(c), 0.05);

    // An output may be the input record itself.
    Curve self = c, rest;
    const Vec3 q = splitCurve(self, 12.0f, self, rest);
    EXPECT_EQ(q.x, p.x);
    EXPECT_EQ(self.endPoint, first.endPoint);
    EXPECT_EQ(rest.startHandle, second.startHandle);
}

} // namespace
