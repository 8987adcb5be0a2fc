// The terrain tool modes on a real engine's 32 x 32 map: a map view ("gsGridPlayer") with a
// timeline, its camera looking straight down so that the pointer at (5, 5) picks the aimed point,
// and the pointer events delivered to the control as the input routing delivers them. The script
// answers nothing: the tests apply and reset the tool through the view's natives.
#include "engine/gui/control.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_shapes.h"
#include "engine/map/timeline.h"
#include "engine/tools/laying/ground_paint.h"
#include "engine/tools/laying/terrain.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

constexpr std::int32_t kTerrainLeft = 0x8F, kTerrainRight = 0x91;

struct TerrainGame : ItemGame {
    explicit TerrainGame(bool roundEngine)
        : ItemGame("$settings = this;\n$g = new_grid(this);\n$g.setSize(32, 32);\n"
                   "$mv = new_gridPlayer(this);\n$mv.grid = $g;\n"
                   "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
                   "$tree = $g.loadGridObject(\"tree\", \"/t/a.object\");\n$tree.type = 19;\n") {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        engine->root->var(u"veskRoundBrushes") = Value::integer(roundEngine ? 1 : 0);
        engine::setBrushShape(0);
        lookDownAt(view(), 0, 0);
    }
    // "$settings = this" makes the root hold itself: drop it first.
    ~TerrainGame() {
        if (engine && engine->root) {
            engine->root->removeVar(u"settings");
            vm().destroy(engine->root.get());
        }
    }
    script::Object* view() { return var(u"mv"); }
    engine::ControlObj* control() { return dynamic_cast<engine::ControlObj*>(view()); }
    script::Object* timeline() { return var(u"tl"); }
    engine::ToolState& state() { return *engine::toolState(view()); }
    void set(const char16_t* member, int v) { vm().setMember(Value::object(view()), member, Value::integer(v)); }
    // Points the camera at grid position (gx, gz) (cells; (16, 16) is the map's middle).
    void aim(double gx, double gz) {
        const float c = map().cellSize;
        lookDownAt(view(), static_cast<float>((gx - map().width / 2.0) * c), static_cast<float>((gz - map().height / 2.0) * c));
    }
    void hover(double gx, double gz) {
        aim(gx, gz);
        control()->mouseMove(vm(), 5, 5, 0, 0, 0);
    }
    void moveTo(float y) { control()->mouseMove(vm(), 5, y, 0, 0, 0); }
    void press(int button = kTerrainLeft) { control()->mouseDown(vm(), 5, 5, button, 0); }
    void release(float y = 5, int button = kTerrainLeft) { control()->mouseUp(vm(), 5, y, button, 0); }
    // A straight-line stroke (brush shape 3, size 1) of `mode` and `variant` from (4, z) to
    // (12, z), pressed and not yet released.
    void startLine(int mode, int variant, double z) {
        engine::setBrushShape(3);
        set(u"editMode", mode);
        set(u"toolSize", 1);
        set(u"toolMode", variant);
        hover(4, z);
        press();
        hover(12, z);
    }
    // Applies the tool; `next` false skips the next hover (which would highlight again).
    bool apply(bool next = true) { return call(view(), u"applyTool", {Value::boolean(next)}).toBool(); }
    void reset() { call(view(), u"resetTool", {}); }
    engine::TerrainHeights::Ref h(int x, int z) { return map().heights[static_cast<std::size_t>(z) * map().width + x]; }
    std::uint16_t& f(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z) * map().width + x]; }
    // The top-level actions of the timeline's current day, oldest first.
    std::vector<const engine::Action*> actions() {
        std::vector<const engine::Action*> out;
        for (const auto& [day, list] : engine::timelineDataOf(timeline()))
            for (auto a = list.rbegin(); a != list.rend(); ++a) out.push_back(&*a);
        return out;
    }
};

// A shift drag in either engine: up by 10 pointer units raises the brush centre by 128; back at
// the press height the terrain is as it was at the press.
TEST(TerrainTools, ShiftDragFollowsThePointerFromTheSavedTerrain) {
    for (const bool round : {true, false}) {
        TerrainGame g(round);
        g.set(u"editMode", 2);
        g.set(u"toolSize", 2);
        // The round brush centres on a grid point, the cell brush on the corner of the picked cell.
        g.hover(round ? 16 : 16.5, round ? 16 : 16.5);
        const std::vector<std::int16_t> start = g.map().heights;
        g.press();
        g.moveTo(-5);
        EXPECT_EQ(g.state().hoverAux, 128) << round;
        EXPECT_EQ(g.h(16, 16), start[16 * 32 + 16] + 128) << round;
        g.moveTo(-25);  // each move starts from the saved terrain: 30 units give 512 + 64 -> 512
        EXPECT_EQ(g.h(16, 16), start[16 * 32 + 16] + 512) << round;
        g.moveTo(5);
        EXPECT_EQ(g.state().hoverAux, 0) << round;
        EXPECT_EQ(g.map().heights, start) << round;
        g.moveTo(-5);
        g.release(-5);
        EXPECT_TRUE(g.apply());
        // One stamp of the amount at the press position.
        const auto actions = g.actions();
        ASSERT_EQ(actions.size(), 1u) << round;
        EXPECT_EQ(actions[0]->kind, engine::kActionBrush);
        EXPECT_EQ(actions[0]->brushKind, round ? 20 + 64 : 20);
        EXPECT_EQ(actions[0]->brushAmount, 128);
        ASSERT_EQ(actions[0]->brushPoints.size(), 1u);
        EXPECT_EQ(actions[0]->brushPoints[0].x, round ? 128 : 16);
        EXPECT_EQ(engine::terrainPatchCount(g.view()), 1u);
    }
}

TEST(TerrainTools, ShiftingNeverGoesBelowTheFloorAndKeepsLockedCells) {
    for (const bool round : {true, false}) {
        TerrainGame g(round);
        g.set(u"editMode", 2);
        g.set(u"toolSize", 1);
        g.map().heights.assign(g.map().heights.size(), std::int16_t{-1500});
        g.f(16, 17) |= engine::kCellHeightFixed;
        g.hover(16.5, 16.5);
        g.press();
        g.moveTo(105);  // down by 100: -1664
        EXPECT_EQ(*std::min_element(g.map().heights.begin(), g.map().heights.end()), -1536) << round;
        EXPECT_EQ(g.h(16, 16), -1536) << round;
        EXPECT_EQ(g.h(16, 17), -1500) << round;
        g.reset();
        EXPECT_EQ(*std::min_element(g.map().heights.begin(), g.map().heights.end()), -1500) << round;
    }
}

// Ruin raises the ruin level (the low 3 bits) of plain cells by a seeded random amount, never past
// 7, and leaves pavement, field and locked cells alone; a cancel puts the flags back.
TEST(TerrainTools, RuinDragRaisesLevelsOnPlainCellsOnly) {
    for (const bool round : {true, false}) {
        TerrainGame g(round);
        g.set(u"editMode", 19);
        g.set(u"toolSize", 3);
        g.f(16, 16) = 0x08 | 3;  // pavement
        g.f(17, 16) = 0x20 | 1;  // field
        g.f(16, 17) = engine::kCellHeightFixed;
        const std::vector<std::uint16_t> start = g.map().cellFlags;
        std::srand(3);
        g.hover(16.5, 16.5);
        g.press();
        g.moveTo(-300);  // far up: every touched level goes to 7
        EXPECT_EQ(g.f(16, 16) & 0x3FFF, 0x08 | 3) << round;  // the hover highlight may add bit 14
        EXPECT_EQ(g.f(17, 16) & 0x3FFF, 0x20 | 1) << round;
        EXPECT_EQ(g.f(16, 17) & 0x3FFF, engine::kCellHeightFixed) << round;
        EXPECT_EQ(g.f(17, 17) & 7, 7) << round;
        EXPECT_EQ(g.f(2, 2), start[2 * 32 + 2]) << round;  // outside the brush
        g.reset();
        EXPECT_EQ(g.map().cellFlags, start) << round;
    }
}

TEST(TerrainTools, PatchQueueKeepsThirtyTwoAndACancelRestoresOnlyItsOwnMap) {
    TerrainGame g(false);
    g.set(u"editMode", 2);
    g.set(u"toolSize", 3);
    for (int i = 0; i < 33; ++i) {
        g.hover(10.5 + (i % 2), 10.5);
        g.press();
        g.moveTo(-5);
        g.release(-5);
        g.apply();
    }
    EXPECT_EQ(engine::terrainPatchCount(g.view()), 32u);

    // A drag whose grid loads a smaller map before the cancel: the old rectangle lay partly outside
    // the new map; nothing is restored onto it.
    g.hover(14.5, 14.5);
    g.press();
    g.moveTo(-45);
    g.call(g.grid(), u"setSize", {Value::integer(16), Value::integer(16)});
    const std::vector<std::int16_t> fresh = g.map().heights;
    const std::vector<std::uint16_t> freshFlags = g.map().cellFlags;
    g.reset();
    EXPECT_EQ(g.map().heights, fresh);
    EXPECT_EQ(g.map().cellFlags, freshFlags);
    EXPECT_EQ(engine::terrainPatchCount(g.view()), 31u);  // the cancel popped the drag's patch
    EXPECT_EQ(g.state().hoverAux, 0);
}

TEST(TerrainTools, BrushSizeAndQuarterCellMoves) {
    TerrainGame g(true);
    g.set(u"editMode", 3);
    const struct {
        int size;
        float radius;
    } sizes[] = {{100, 60.5f}, {60, 60.5f}, {-3, 0.5f}, {0, 0.5f}, {4, 4.5f}};
    int step = 0;
    for (const auto& s : sizes) {
        g.set(u"toolSize", s.size);
        g.hover(16 + 4 * (step++ % 2), 16);
        EXPECT_EQ(g.grid()->highlightClipRadius, s.radius) << s.size;
    }
    // Less than a quarter cell in both axes after the last step: nothing happens.
    const std::uint64_t before = g.grid()->highlightGeneration;
    g.hover(16.125, 16.125);
    EXPECT_EQ(g.grid()->highlightGeneration, before);
    g.hover(16.25, 16);
    EXPECT_GT(g.grid()->highlightGeneration, before);
    // The hover's level target is the height under the brush rounded to a multiple of 128.
    g.h(16, 16) = 300;
    g.hover(16, 15.75);
    EXPECT_EQ(g.state().hoverAux, 256);
    // The square shape draws an outline cursor of its four corners.
    EXPECT_EQ(engine::setBrushShape(1), 1);
    g.hover(10, 10);
    EXPECT_EQ(g.grid()->highlightClipRadius, 0.0f);
    EXPECT_EQ(g.grid()->highlightClipPolygon.size(), 4u);
    EXPECT_EQ(g.grid()->highlightClipGeneration, g.grid()->highlightGeneration);
}

TEST(TerrainTools, RoundPavementRecordsTwoStampsAMove) {
    TerrainGame g(true);
    g.set(u"editMode", 15);
    g.set(u"toolSize", 1);
    g.set(u"toolMode", 10);  // variant 2
    g.hover(10, 10);
    g.press();  // the first step stamps its position twice
    g.hover(12, 10);
    g.release();
    EXPECT_TRUE(g.apply(false));
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->brushKind, 3 + 64);
    EXPECT_EQ(actions[0]->brushSize, 1);
    EXPECT_EQ(actions[0]->brushAmount, 2);
    std::vector<std::pair<int, int>> points;
    for (const engine::BrushPoint& p : actions[0]->brushPoints) points.emplace_back(p.x, p.z);
    EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{80, 80}, {80, 80}, {80, 80}, {96, 80}}));
    // The swept disc paved the cells between the two positions fully.
    EXPECT_EQ(g.f(10, 9) & 0x4F, 0x08 | 2);
    EXPECT_EQ(g.f(11, 9) & 0x4F, 0x08 | 2);
    // The finish unselected the brush.
    EXPECT_TRUE(g.grid()->highlightedCells.empty());
}

TEST(TerrainTools, ALinePaintsAtTheFinishInOneGroup) {
    TerrainGame g(true);
    g.f(9, 4) |= engine::kCellWater;
    g.startLine(15, 4, 4.25);  // the band covers z 2.75 .. 5.75
    EXPECT_EQ(g.f(8, 4) & 0x0F, 0);  // highlighted only
    EXPECT_NE(g.f(8, 4) & 0x4000, 0);
    EXPECT_TRUE(g.actions().empty());
    g.release();
    EXPECT_TRUE(g.apply(false));
    EXPECT_EQ(g.f(8, 4) & 0x4F, 0x08 | 4);
    EXPECT_EQ(g.f(9, 4) & 0x0F, 0);  // water is never paved
    EXPECT_EQ(g.f(8, 3) & 0x4F, 0x08 | 4);
    EXPECT_EQ(g.map().paintEdges.at((2u << 16) | 8u).kind, 4);  // a quarter of the cell
    EXPECT_EQ(g.map().paintEdges.at((5u << 16) | 8u).kind, 4);
    EXPECT_TRUE(g.grid()->highlightedCells.empty());
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%!13");
    std::vector<std::uint32_t> kinds;
    for (auto a = actions[0]->children.rbegin(); a != actions[0]->children.rend(); ++a) kinds.push_back(a->kind);
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{engine::kActionPatch, engine::kActionPaintEdges}));
    // Replaying the paint-edge action onto a map without edges restores them.
    const auto edges = g.map().paintEdges;
    engine::GridData copy = g.map();
    copy.paintEdges.clear();
    int x, z, w, h;
    ASSERT_TRUE(engine::applyPaintEdgeAction(copy, actions[0]->children.front().payload, x, z, w, h));
    EXPECT_EQ(copy.paintEdges.size(), edges.size());
}

// Field lines mark the cells whose centres lie in the band (never water) in one "%!15" group; a
// press and release without moving marks the disc of radius s + 0.5.
TEST(TerrainTools, FieldLinesAndTheDiscOfAStillPress) {
    TerrainGame g(true);
    g.f(6, 10) |= engine::kCellWater;
    g.startLine(16, 2, 10.25);  // the band covers z 8.75 .. 11.75
    g.release();
    EXPECT_TRUE(g.apply(false));
    EXPECT_EQ(g.f(8, 9) & 0x2F, 0x22);
    EXPECT_EQ(g.f(11, 11) & 0x2F, 0x22);
    EXPECT_EQ(g.f(8, 8) & 0x2F, 0);   // centre 8.5 lies outside
    EXPECT_EQ(g.f(12, 10) & 0x2F, 0);
    EXPECT_EQ(g.f(6, 10) & 0x2F, 0);  // water
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%!15");

    g.hover(20, 20);
    g.press();
    g.release();
    EXPECT_TRUE(g.apply(false));
    for (const auto& [x, z] : {std::pair{19, 19}, std::pair{20, 19}, std::pair{19, 20}, std::pair{20, 20}})
        EXPECT_EQ(g.f(x, z) & 0x2F, 0x22) << x << "," << z;
    EXPECT_EQ(g.f(21, 20) & 0x2F, 0);
    EXPECT_EQ(g.f(18, 19) & 0x2F, 0);
}

TEST(TerrainTools, CellEngineLevelsPaintsAndErases) {
    TerrainGame g(false);
    g.map().heights.assign(g.map().heights.size(), std::int16_t{0});
    g.set(u"toolSize", 1);
    g.set(u"editMode", 3);
    g.h(20, 20) = 200;  // the hover's level target: 256
    g.hover(20.5, 20.5);
    EXPECT_EQ(g.state().hoverAux, 256);
    g.press();
    g.hover(5.5, 5.5);
    // The brush centres on the corner (5, 5): full weight at offsets 0 and 1, none at the rim.
    for (const auto& [x, z] : {std::pair{5, 5}, std::pair{6, 6}, std::pair{5, 6}}) EXPECT_EQ(g.h(x, z), 256) << x << "," << z;
    EXPECT_EQ(g.h(4, 5), 0);
    g.release();
    g.apply();

    g.set(u"editMode", 15);
    g.set(u"toolMode", 5);
    g.map().paintEdges[(10u << 16) | 10u] = engine::PaintEdge{.kind = 1};
    g.hover(10.5, 10.5);
    g.press();
    g.hover(10.5, 11.5);
    EXPECT_EQ(g.f(10, 10) & 0x0F, 0x08 | 5);
    EXPECT_FALSE(g.map().paintEdges.count((10u << 16) | 10u));
    g.release();
    g.apply();
    // A right press erases the pavement under the hover.
    g.hover(10.5, 12.5);
    g.press(kTerrainRight);
    EXPECT_EQ(g.f(10, 12) & 0x0F, 0);
    EXPECT_EQ(g.f(9, 11) & 0x0F, 0);
    EXPECT_EQ(g.f(9, 10) & 0x0F, 0x08 | 5);
}

TEST(TerrainTools, WaterIsRefusedOnHighGroundAndTogglesLowGround) {
    TerrainGame g(true);
    g.set(u"editMode", 13);
    g.hover(6.5, 6.5);
    EXPECT_EQ(g.f(6, 6) & 0xC000, 0xC000);  // selected with the warning: the toggle would be refused
    g.press();
    EXPECT_TRUE(g.apply());
    EXPECT_EQ(g.f(6, 6) & engine::kCellWater, 0);
    EXPECT_TRUE(g.actions().empty());

    for (int z = 20; z <= 21; ++z)
        for (int x = 20; x <= 21; ++x) g.h(x, z) = -400;
    g.hover(20.5, 20.5);
    EXPECT_EQ(g.f(20, 20) & 0xC000, 0x4000);
    g.press();
    EXPECT_TRUE(g.apply());
    EXPECT_NE(g.f(20, 20) & engine::kCellWater, 0);
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->kind, engine::kActionWater);
    EXPECT_EQ(actions[0]->waterSet, 1);
}

TEST(TerrainTools, TreesGrowApartAndOnlyOnOpenGround) {
    TerrainGame g(true);  // trees use the cell engine whatever the setting
    g.set(u"editMode", 14);  // a new mode drops the tool object: set it after
    g.vm().setMember(Value::object(g.view()), u"toolObject", g.vm().resolve(g.engine->root->var(u"tree")));
    g.set(u"toolSize", 6);
    const std::uint16_t blocked[] = {engine::kCellWater, 0x08, 0x20, engine::kCellHeightFixed};
    for (int z = 10; z <= 22; ++z)
        for (int x = 10; x <= 22; ++x)
            if ((x + z) % 3 == 0) g.f(x, z) |= blocked[(x * 7 + z) % 4];
    std::srand(7);
    g.hover(16.5, 16.5);
    g.press();
    for (int step = 1; step <= 12; ++step) g.moveTo(5 - 100.0f * step);
    g.release();
    EXPECT_TRUE(g.apply());
    std::vector<std::pair<int, int>> trees;
    for (std::uint32_t i = 0; i < g.map().items.size(); ++i)
        if (!g.map().items[i].removed) trees.emplace_back(g.map().items[i].x, g.map().items[i].z);
    EXPECT_GE(trees.size(), 5u);
    for (std::size_t a = 0; a < trees.size(); ++a) {
        const auto [x, z] = trees[a];
        EXPECT_EQ(g.f(x, z) & 0x3028, 0) << x << "," << z;
        for (std::size_t b = a + 1; b < trees.size(); ++b)
            EXPECT_GE(std::max(std::abs(trees[b].first - x), std::abs(trees[b].second - z)), 2) << x << "," << z;
    }
    // One timeline group of the creations.
    const auto actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%1");
    EXPECT_EQ(actions[0]->children.size(), trees.size());
}

TEST(TerrainTools, SoftenAreaAveragesFromTheOldHeights) {
    TerrainGame g(false);
    g.map().heights.assign(g.map().heights.size(), std::int16_t{0});
    g.h(10, 10) = 500;
    g.f(11, 10) |= engine::kCellHeightFixed;
    const int base = 0;
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::toolSoftenArea(g.grid(), 10, 10, 1);
    }
    EXPECT_EQ(g.h(10, 10), base + (500 - base) / 5);
    EXPECT_EQ(g.h(9, 10), base + (500 - base) / 5);  // read the old 500, not the softened value
    EXPECT_EQ(g.h(11, 10), base);                    // locked
    // At the map's corner only the heights on the map count.
    g.h(0, 0) = 300;
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::toolSoftenArea(g.grid(), 0, 0, 0);
    }
    EXPECT_EQ(g.h(0, 0), base + (300 - base) / 3);
    engine::toolSoftenArea(nullptr, 0, 0, 3);  // no grid: nothing
}

TEST(TerrainToolsRun, TheBrushShapeGlobalClamps) {
    test::GameFolder game;
    game.archive("metro.gs", test::GsArchive().stored("scripts/init.script",
                                                      "print(\"shape \", veskBrushShape(9));\n"
                                                      "print(\"shape \", veskBrushShape(-5));\n"
                                                      "print(\"shape \", veskBrushShape());\n"));
    test::TempDir user;
    const test::ChildResult r = test::runTool({"run", game.root().string(), "1", user.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("[script] shape 3\n[script] shape 0\n[script] shape 0\n"));
}

} // namespace
