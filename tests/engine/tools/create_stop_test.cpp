// The create-stop tool driven by pointer moves over a top-down map view: the preview stop beside
// the road piece under the pointer, no rebuild within a cell, the conflict colour where no stop
// fits, upgrades of a standing stop of another design, conflicting stops, and the stop builder's
// self test under VESK_TEST_STOPS.
#include "engine/map/grid_edit.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/curve_road/aware_modes.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/dispatch.h"
#include "script/heap.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// A straight road piece along z and two designs of its bus stop as wide as the piece (a fallback
// design as well).
const std::vector<ScriptTemplate> kCreateStopTemplates = {
    {"road", "width = 4; length = 4; type = 2; connections = 0x11", ""},
    {"busstop", "width = 4; length = 4; type = 2; flags = 0x2000; connections = 0x04", ""},
    {"busstopB", "width = 4; length = 4; type = 2; variation = 1; flags = 0x2000; connections = 0x04", ""},
    {"busfallback", "type = 2", ""},
};
const char* kCreateStopScript =
    "$hovers = 0; $errors = 0;\n"
    "event $mv.onHoverConstruct :: () { $hovers = $hovers + 1; };\n"
    "event $g.transportStopCreated :: ($c) { event $c.onError :: () { $errors = $errors + 1; }; };\n"
    "function upgradedCount() { return #$mv.veskGetUpgradedItems(); }\n"
    "function canApply() { return $mv.canApplyTool(); }\n"
    "function applyStop() { return $mv.applyTool(); }\n";
const std::vector<std::string> kCreateStopNames = {"road", "busstop", "busstopB", "busfallback", "house"};
enum : std::uint16_t { kCsRoad, kCsBusStop, kCsBusStopB, kCsFallback, kCsHouse };

struct CreateStopGame : ObjectToolGame {
    explicit CreateStopGame(std::vector<Item> extra = {}) : ObjectToolGame(kCreateStopTemplates, kCreateStopScript) {
        std::vector<Item> items = {at(kCsRoad, 8, 8)};
        items.insert(items.end(), extra.begin(), extra.end());
        build(kCreateStopNames, items);
        setViewInt(u"editMode", 10);
    }
    // The pointer over the centre of cell (x, z).
    void hover(int x, int z) {
        lookDownAtCell(view(), x, z);
        engine::toolMouseMove(vm(), control(), 5, 5, 0);
    }
    bool cellMarked(int x, int z) { return map().cellFlags[static_cast<std::size_t>(z) * map().width + x] & engine::kCellMarked; }
    std::string templateOf(std::uint32_t item) { return map().templateNames[map().items[item].templateIndex]; }
};

// Where the tool puts the bus stop for the hovered cell (10, 9), learnt from a preview.
engine::GridItemInfo previewStopAt109() {
    CreateStopGame g;
    g.hover(10, 9);
    EXPECT_EQ(g.state().previewItems.size(), 1u);
    if (g.state().previewItems.empty()) return {};
    return engine::gridItemInfo(g.vm(), g.grid(), g.state().previewItems[0]);
}

// Modes 10 and 7 of the constructed engine: their own move handlers, one finish and one cancel.
TEST(CreateStop, TheModeSharesTheConstructFinishAndCancel) {
    CreateStopGame g;
    using Finish = bool (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    using Cancel = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    using Move = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*, float, float);
    const struct Case {
        int number;
        Move move;
    } cases[] = {{10, engine::createStopMove}, {7, engine::placeObjectMove}};
    for (const Case& c : cases) {
        // Mode 10 is wrapped for curve roads on top of what the object tools registered.
        const engine::ToolMode* mode = c.number == 10 ? &engine::stopWrap().saved : engine::findToolMode(c.number);
        ASSERT_NE(mode, nullptr) << c.number;
        ASSERT_TRUE(mode->move && mode->finish && mode->cancel) << c.number;
        EXPECT_FALSE(mode->press || mode->release || mode->rightPress) << c.number;
        ASSERT_NE(mode->move.target<Move>(), nullptr) << c.number;
        EXPECT_EQ(*mode->move.target<Move>(), c.move) << c.number;
        ASSERT_NE(mode->finish.target<Finish>(), nullptr) << c.number;
        EXPECT_EQ(*mode->finish.target<Finish>(), &engine::constructFinish) << c.number;
        ASSERT_NE(mode->cancel.target<Cancel>(), nullptr) << c.number;
        EXPECT_EQ(*mode->cancel.target<Cancel>(), &engine::constructCancel) << c.number;
    }
}

TEST(CreateStop, APreviewStopFollowsThePointerCellByCell) {
    CreateStopGame g;
    g.hover(10, 9);
    ASSERT_EQ(g.state().previewItems.size(), 1u);
    const std::uint32_t first = g.state().previewItems[0];
    EXPECT_EQ(g.templateOf(first), "busstop");
    EXPECT_EQ(std::make_pair(g.state().hoverX, g.state().hoverZ), std::make_pair(10, 9));
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_EQ(g.number(u"errors"), 0);
    EXPECT_TRUE(g.run(u"canApply").toBool());

    // Within the same cell nothing happens.
    const std::uint64_t stamp = g.grid()->itemStamp;
    g.hover(10, 9);
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    EXPECT_EQ(g.state().previewItems, (std::vector<std::uint32_t>{first}));

    // An empty cell takes the preview away, marks the cell and still tells the script.
    g.hover(2, 2);
    EXPECT_TRUE(g.state().previewItems.empty());
    EXPECT_TRUE(g.map().items[first].removed);
    EXPECT_TRUE(g.cellMarked(2, 2));
    EXPECT_EQ(g.number(u"hovers"), 2);

    // Back on the road: the mark goes and a new preview stands.
    g.hover(10, 10);
    EXPECT_FALSE(g.cellMarked(2, 2));
    EXPECT_EQ(g.state().previewItems.size(), 1u);
    EXPECT_EQ(g.number(u"hovers"), 3);
}

TEST(CreateStop, AppliedThePreviewStopStandsInOneGroup) {
    CreateStopGame g;
    g.hover(10, 9);
    ASSERT_EQ(g.state().previewItems.size(), 1u);
    g.run(u"applyStop");
    const std::vector<std::uint32_t> placed = g.placedItems();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(g.templateOf(placed[1]), "busstop");
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%!10");
}

TEST(CreateStop, AnUnknownToolModeOnlyMarksCells) {
    CreateStopGame g;
    g.setViewInt(u"toolMode", 2);
    for (auto [x, z] : {std::pair{10, 9}, std::pair{9, 10}, std::pair{2, 2}}) {
        g.hover(x, z);
        EXPECT_TRUE(g.state().previewItems.empty()) << x << "," << z;
        EXPECT_TRUE(g.cellMarked(x, z)) << x << "," << z;
    }
    EXPECT_EQ(g.number(u"hovers"), 3);
    // Nothing stands besides the road, preview or not.
    for (std::size_t i = 1; i < g.map().items.size(); ++i) EXPECT_TRUE(g.map().items[i].removed) << i;
}

TEST(CreateStop, AStandingStopOfAnotherDesignIsOfferedAsAnUpgrade) {
    const engine::GridItemInfo where = previewStopAt109();
    ASSERT_TRUE(where.valid);
    const struct Case {
        int design;
        int upgraded;
    } cases[] = {{1, 1}, {0, 0}};
    for (const Case& c : cases) {
        CreateStopGame g({at(kCsBusStop, where.x, where.z, 512, 0, 0, where.rotation)});
        g.setViewInt(u"toolType", c.design);
        g.hover(10, 9);
        EXPECT_EQ(g.run(u"upgradedCount").toInt(), c.upgraded) << c.design;
        if (c.upgraded) EXPECT_EQ(g.state().upgradedItems, (std::vector<std::uint32_t>{1})) << c.design;
    }
}

TEST(CreateStop, AConflictingStopIsBlockedAndItsControllerHearsOnError) {
    const engine::GridItemInfo where = previewStopAt109();
    ASSERT_TRUE(where.valid);
    CreateStopGame g({at(kCsHouse, where.x, where.z)});
    g.hover(10, 9);
    ASSERT_EQ(g.state().previewItems.size(), 1u);
    EXPECT_TRUE(g.map().items[g.state().previewItems[0]].flags & engine::kItemBlocked);
    EXPECT_EQ(g.number(u"errors"), 1);
    EXPECT_EQ(g.number(u"hovers"), 1);
    EXPECT_FALSE(g.run(u"canApply").toBool());
    EXPECT_TRUE(g.state().upgradedItems.empty());
}

// Child: two standing stops, the second moved off its place; moves twice.
TEST(CreateStop, DISABLED_SelfTestRun) {
    if (!test::isChildProcess()) return;
    // Learnt from the builder itself: a move here would run the self test on this map.
    engine::GridItemInfo where;
    {
        CreateStopGame probe;
        engine::GridEditBatch batch(probe.vm(), probe.grid());
        const int built = engine::buildStopAt(probe.vm(), probe.grid(), 10, 9, 0, 0);
        ASSERT_GE(built, 0);
        where = engine::gridItemInfo(probe.vm(), probe.grid(), static_cast<std::uint32_t>(built));
    }
    CreateStopGame g({at(kCsBusStop, where.x, where.z, 512, 0, 0, where.rotation),
                      at(kCsBusStop, where.x, where.z + 1, 640, 0, 0, where.rotation)});
    g.hover(10, 9);
    g.hover(10, 10);
    std::fprintf(stderr, "items after: %zu previews: %zu\n", g.map().items.size(), g.state().previewItems.size());
}

TEST(CreateStop, TheSelfTestRunsOnceAndReportsMismatches) {
    ChildOptions options;
    options.env["VESK_TEST_STOPS"] = "1";
    const ChildResult r = runTestInChild("CreateStop.DISABLED_SelfTestRun", options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "stop test: 1 of 2 stops rebuilt identically"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "stop test: busstop at "), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "    cell item road type 2 at 8,8 size 4x4"), 1u) << r.err;
}

} // namespace
