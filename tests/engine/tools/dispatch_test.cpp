// The pointer on a map view's tool: events reach the tool through the control's own input entries
// (as the input routing delivers them), the scripts answer through the tool natives.
#include "engine/map/grid_edit.h"
#include "engine/tools/dispatch.h"
#include "engine/tools/preview.h"
#include "tests/engine/tools/game.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

// Feeds moves, presses, releases and wheel turns to a map view's tool and checks the tool state,
// the previews and the script counters that result. Two small modes are registered for this: one
// rebuilds a single house preview on each move, the other records its handler calls in a shared
// list. A test builds a fresh game for an edit mode, sends events through the control, then plays
// the script's part by calling the natives. The debug highlight depends on an environment
// variable, so it is checked in a child process whose printed output is compared.
constexpr int kStandInMode = 40;   // previews a house at the pointer's cell (x, y as cell x, z)
constexpr int kLoggingMode = 41;   // logs its cancel and finish
constexpr std::int32_t kLeft = 0x8F, kMiddle = 0x90, kRight = 0x91;

// Outlives the games, because the handlers capture nothing and write here. A test that compares it
// must clear it first.
std::vector<std::string> loggedSlots;

void registerDispatchStandIns() {
    engine::ToolMode standIn;
    standIn.move = [](script::VM& vm, engine::ControlObj* c, engine::GridObj* grid, float x, float y) {
        engine::GridEditBatch batch(vm, grid);
        // Clearing before adding keeps a single preview: after moves to (10, 5) and (11, 5) only
        // the second cell shows one.
        engine::toolClearPreview(vm, c, grid);
        // The casts cut toward zero, and the pointer's y becomes the item's z; the height stays at
        // 512.
        engine::toolAddPreview(vm, c, grid, "house", static_cast<int>(x), 512, static_cast<int>(y), 0, 0, -1);
    };
    engine::registerToolMode(kStandInMode, standIn);
    engine::ToolMode logging;
    logging.cancel = [](script::VM&, engine::ControlObj*, engine::GridObj*) { loggedSlots.push_back("cancel"); };
    logging.finish = [](script::VM&, engine::ControlObj*, engine::GridObj*) {
        loggedSlots.push_back("finish");
        return false;
    };
    engine::registerToolMode(kLoggingMode, logging);
}

// The map starts with one house at (1, 1) as item 0, so a count of two placed items means that one
// was added.
struct DispatchGame : ToolGame {
    explicit DispatchGame(int mode) {
        // Registered before editMode is set, so the mode number already has its handlers when the
        // view receives it.
        registerDispatchStandIns();
        standardMap({at(kHouse, 1, 1)});
        vm().setMember(Value::object(view()), u"editMode", Value::integer(mode));
    }
    void move(float x, float y, std::int32_t buttons = 0) { control()->mouseMove(vm(), x, y, 0, 0, buttons); }
    void down(float x, float y, std::int32_t button) { control()->mouseDown(vm(), x, y, button, 0); }
    void up(float x, float y, std::int32_t button) { control()->mouseUp(vm(), x, y, button, 0); }
    Value native(const char16_t* name, std::vector<Value> args = {}) { return call(view(), name, std::move(args)); }
    // Read as a script member of the view rather than from the tool state, so turns are checked as
    // scripts see them.
    int toolMode() { return vm().resolve(vm().getMember(Value::object(view()), u"toolMode")).toInt(); }
    // The cells of the current preview items.
    std::vector<std::pair<int, int>> previewCells() {
        // previewItems holds indices into the map's item list, so the cells come from the items
        // themselves.
        std::vector<std::pair<int, int>> out;
        for (std::uint32_t p : state().previewItems) out.emplace_back(map().items[p].x, map().items[p].z);
        return out;
    }
    // Each element ends in a semicolon: an object followed by null reads object;null; and an empty
    // array gives an empty text, which differs from the answer for a value that is no array.
    std::string arrayText(const Value& v) {
        std::string out;
        if (!v.is(script::Tag::Array)) return "not an array";
        for (const Value& e : v.arrayObj()->elements) out += (e.is(script::Tag::Object) ? "object" : e.is(script::Tag::Null) ? "null" : e.toUtf8()) + ";";
        return out;
    }
};

// The press opens the drag, the release raises onTryApplyTool once, and the item is placed only
// when applyTool is called. The script's handler merely counts, so the test itself makes the calls
// that answer it.
TEST(ToolDispatch, DragAsksOnceAndApplyPlacesAndShowsTheNextPreview) {
    DispatchGame g(kStandInMode);
    g.move(10, 5);
    EXPECT_EQ(g.previewCells(), (std::vector<std::pair<int, int>>{{10, 5}}));
    // The press also carries the preview along, from (10, 5) to (11, 5).
    g.down(11, 5, kLeft);
    EXPECT_TRUE(g.state().leftPressed);
    EXPECT_EQ(g.previewCells(), (std::vector<std::pair<int, int>>{{11, 5}}));
    g.down(13, 5, kLeft);  // a second press while the drag is open is ignored
    EXPECT_EQ(g.state().pressX, 11.0f);
    g.up(12, 6, kLeft);
    EXPECT_EQ(g.number(u"tries"), 1);
    // The release point replaces the press point, but the preview stays: applying places the house
    // at x 11, and the next preview then appears at (12, 6).
    EXPECT_EQ(g.state().pressX, 12.0f);
    EXPECT_EQ(g.state().pressY, 6.0f);
    EXPECT_TRUE(g.state().leftPressed);  // until the tool finishes

    EXPECT_TRUE(g.native(u"canApplyTool").toBool());
    EXPECT_TRUE(g.native(u"applyTool").toBool());
    const std::vector<std::uint32_t> placed = g.placedItems();
    // Stops here on a wrong count, since placed[1] is read next. The two are the house at (1, 1)
    // and the new one.
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(g.map().items[placed[1]].x, 11);
    // Previews were shown at three cells, yet the count is one: showing a preview is not creating
    // an instance.
    EXPECT_EQ(g.number(u"created"), 1);
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%8");
    EXPECT_EQ(g.previewCells(), (std::vector<std::pair<int, int>>{{12, 6}}));
    EXPECT_FALSE(g.state().leftPressed);
    // Applying does not ask again; this is still the one try from the release.
    EXPECT_EQ(g.number(u"tries"), 1);

    // With a falsy argument the tool applies without showing the next preview.
    EXPECT_TRUE(g.native(u"applyTool", {Value::boolean(false)}).toBool());
    // The preview left at (12, 6) becomes the third placed item.
    EXPECT_EQ(g.placedItems().size(), 3u);
    EXPECT_TRUE(g.previewCells().empty());
}

TEST(ToolDispatch, ResetRunsTheFinishHandlerAfterTheCancel) {
    DispatchGame g(kLoggingMode);
    // Cleared after the game is built, so that nothing logged during the setup or by earlier tests
    // enters the exact comparison below.
    loggedSlots.clear();
    // The list and the hover object are filled beforehand, so finding them empty and null
    // afterwards shows that the reset cleared them.
    g.state().upgradedItems = {0};
    g.vm().setMember(Value::object(g.view()), u"hoverObject", Value::object(g.view()));
    EXPECT_TRUE(g.native(u"resetTool").isUndefined());
    EXPECT_EQ(loggedSlots, (std::vector<std::string>{"cancel", "finish"}));
    EXPECT_TRUE(g.state().upgradedItems.empty());
    EXPECT_TRUE(g.vm().getMember(Value::object(g.view()), u"hoverObject").is(script::Tag::Null));
    // applyTool answers what the finish handler answers.
    EXPECT_FALSE(g.native(u"applyTool").toBool());
}

TEST(ToolDispatch, MovesWhileTheMiddleButtonIsHeldChangeNothing) {
    DispatchGame g(kStandInMode);
    g.move(10, 5, 3);
    g.down(10, 5, kMiddle);
    EXPECT_TRUE(g.state().middleHeld);
    // Position and button bits all differ from the first move, so a change to any of the three
    // stored values would show.
    g.move(14, 9, 7);
    EXPECT_EQ(g.state().lastX, 10.0f);
    EXPECT_EQ(g.state().lastY, 5.0f);
    EXPECT_EQ(g.state().moveButtons, 3);
    EXPECT_EQ(g.previewCells(), (std::vector<std::pair<int, int>>{{10, 5}}));
    g.up(14, 9, kMiddle);
    // The same point that was ignored before is accepted once the button is up.
    g.move(14, 9);
    EXPECT_EQ(g.previewCells(), (std::vector<std::pair<int, int>>{{14, 9}}));
}

TEST(ToolDispatch, PressesThatApplyAtOnce) {
    // Mode 8 asks on the press and never opens a drag; modes 1 and 13 ask and close it again.
    for (int mode : {8, 1, 13}) {
        DispatchGame g(mode);
        g.down(4, 4, kLeft);
        EXPECT_EQ(g.number(u"tries"), 1) << mode;
        EXPECT_FALSE(g.state().leftPressed) << mode;
        // No drag is open at this release, so it must not ask a second time.
        g.up(4, 4, kLeft);
        EXPECT_EQ(g.number(u"tries"), 1) << mode;
    }
}

// Each click lowers toolMode by one and wraps below zero: from 0 to 3 with quarter turns, from 0
// to 7 with eighth turns.
TEST(ToolDispatch, RightClicksTurnThePlaceTool) {
    const struct Case {
        const char* name;
        bool fine;
        std::vector<int> steps;
    } cases[] = {
        {"quarter turns", false, {3, 2, 1, 0}},
        {"eighth turns with a second object", true, {7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        DispatchGame g(7);
        // The grid serves as the second object; the finer turns apply although it is no item
        // template.
        if (c.fine) g.vm().setMember(Value::object(g.view()), u"toolObject2", Value::object(g.grid()));
        std::vector<int> seen;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            g.down(5, 5, kRight);
            g.up(5, 5, kRight);
            // Read after the whole click, so the test does not fix whether the press or the
            // release does the turning.
            seen.push_back(g.toolMode());
        }
        EXPECT_EQ(seen, c.steps) << c.name;
    }
}

// Wheel units add up in wheelAngle until a quarter turn is full, then toolMode steps and the angle
// starts again. Eighteen units of 5 degrees make 90, giving mode 1 and angle 0; eighteen back give
// mode 3.
TEST(ToolDispatch, ShiftWheelTurnsTheSingleObject) {
    // 45 degrees in radians, the sum of nine 5 degree steps. A fifth of it is 9 degrees, the sum
    // of eighteen half-degree steps.
    const float quarter = 3.14159265f / 4;
    const struct Case {
        const char* name;
        int units;           // wheel units of +1 (negative: -1)
        std::int32_t modifiers;
        bool single, leftDown;
        bool taken;
        int toolMode;
        float angle;
    } cases[] = {
        {"nine steps of five degrees", 9, 0x100, true, false, true, 0, quarter},
        {"eighteen steps", 18, 0x100, true, false, true, 1, 0},
        {"eighteen steps back", -18, 0x100, true, false, true, 3, 0},
        {"with Control, half a degree each", 18, 0x300, true, false, true, 0, quarter / 5},
        {"without Shift", 18, 0x200, true, false, false, 0, 0},
        {"not a single object", 18, 0x100, false, false, false, 0, 0},
        {"while the left button is down", 18, 0x100, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        DispatchGame g(7);
        g.state().singleObject = c.single;
        g.state().leftPressed = c.leftDown;
        // Ends true only if each unit was taken. The call stands left of the && so that it still
        // runs after a refusal.
        bool taken = true;
        for (int i = 0; i < std::abs(c.units); ++i)
            taken = engine::toolWheel(g.vm(), g.control(), c.units > 0 ? 1.0f : -1.0f, c.modifiers) && taken;
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(g.toolMode(), c.toolMode) << c.name;
        EXPECT_NEAR(g.state().wheelAngle, c.angle, 1e-4) << c.name;
    }
    // Another mode never takes the wheel.
    DispatchGame g(kStandInMode);
    // Shift and a single object are both given, leaving the mode as the reason for the refusal.
    g.state().singleObject = true;
    EXPECT_FALSE(engine::toolWheel(g.vm(), g.control(), 1.0f, 0x100));
}

TEST(ToolDispatch, NativesReportThePendingWork) {
    DispatchGame g(kStandInMode);
    g.standardMap({at(kHouse, 1, 1), at(kPond, 10, 10)});
    g.move(12, 3);
    engine::toolReplace(g.vm(), g.view(), g.grid(), 1, false);
    g.state().upgradedItems = {0, 1};
    g.state().replacedObjects.emplace_back(g.view());
    // An empty reference must come out as null in its place, not be skipped; the replaced pond is
    // listed ahead of both entries.
    g.state().replacedObjects.emplace_back();
    EXPECT_EQ(g.arrayText(g.native(u"getNewItems")), "object;");
    EXPECT_EQ(g.arrayText(g.native(u"getReplacedItems")), "object;");
    EXPECT_EQ(g.arrayText(g.native(u"getNewObjects")), "object;");
    EXPECT_EQ(g.arrayText(g.native(u"getReplacedObjects")), "object;object;null;");
    EXPECT_EQ(g.arrayText(g.native(u"veskGetUpgradedItems")), "object;object;");
    const Value newItems = g.native(u"getNewItems");
    // The native hands out the template object itself, the very one the script holds in $house.
    EXPECT_EQ(newItems.arrayObj()->elements[0].objectPtr(), g.vm().resolve(g.engine->root->var(u"house")).objectPtr());
    EXPECT_TRUE(g.native(u"canApplyTool").toBool());
    // A replaced item shown in the conflict colour forbids applying.
    engine::toolReplace(g.vm(), g.view(), g.grid(), 0, true);
    EXPECT_FALSE(g.native(u"canApplyTool").toBool());
    // Shows that the answers above came from an implemented native.
    EXPECT_EQ(g.vm().unimplementedCalls.count("native gsGridPlayer.canApplyTool"), 0u);
}

TEST(ToolDispatch, NativesAreNeutralWithoutAUsableGrid) {
    const struct Case {
        const char* name;
        int how;  // 0 no "grid", 1 a destroyed grid, 2 a grid without a map, 3 the previews' map replaced
    } cases[] = {{"no grid", 0}, {"destroyed grid", 1}, {"grid without a map", 2}, {"another map", 3}};
    for (const Case& c : cases) {
        DispatchGame g(kStandInMode);
        g.move(12, 3);
        // With a usable grid this conflict mark would make canApplyTool false, so the true below
        // shows that the pending work is disregarded.
        engine::toolReplace(g.vm(), g.view(), g.grid(), 0, true);
        if (c.how == 0) g.vm().setMember(Value::object(g.view()), u"grid", Value::null());
        if (c.how == 1) g.vm().destroy(g.grid());
        if (c.how == 2) g.grid()->data.reset();
        if (c.how == 3) g.standardMap({at(kHouse, 1, 1), at(kHouse, 2, 1)});
        EXPECT_TRUE(g.native(u"canApplyTool").toBool()) << c.name;
        EXPECT_EQ(g.arrayText(g.native(u"getNewItems")), "") << c.name;
        EXPECT_EQ(g.arrayText(g.native(u"getReplacedItems")), "") << c.name;
        EXPECT_EQ(g.arrayText(g.native(u"getNewObjects")), "") << c.name;
        EXPECT_EQ(g.arrayText(g.native(u"getReplacedObjects")), "") << c.name;
        EXPECT_TRUE(g.native(u"resetTool").isUndefined()) << c.name;
        EXPECT_TRUE(g.native(u"applyTool").toBool()) << c.name;
        if (c.how == 3) {
            // Index 0, kept from the old map, also exists in the new one. Both houses still being
            // placed shows that the stale index was not used on them.
            EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 1})) << c.name;
        }
    }
}

TEST(ToolDispatch, OtherControlsAreNotMapViews) {
    DispatchGame g(kStandInMode);
    script::Ref<script::Object> plain = g.vm().newObject(g.vm().findClass("gsControl"), nullptr);
    auto* control = dynamic_cast<engine::ControlObj*>(plain.get());
    ASSERT_NE(control, nullptr);
    control->mouseMove(g.vm(), 3, 3, 0, 0, 0);
    control->mouseDown(g.vm(), 3, 3, kLeft, 0);
    // The move and the press were at x 3, so a zero shows that neither reached the tool state.
    EXPECT_EQ(engine::toolState(plain.get())->lastX, 0.0f);
    EXPECT_FALSE(engine::toolState(plain.get())->leftPressed);
}

// Run by DebugHighlightMarksAroundThePick with VESK_DEBUG_HIGHLIGHT set: two moves, over the
// house at (5, 5) (item 0, pickable as markers are shown), then over bare ground at (10, 10);
// prints the marked cells and selected items.
TEST(ToolDispatchChild, DISABLED_DebugHighlight) {
    // Returns at once when disabled tests are run directly, where the variable need not be set.
    if (!test::isChildProcess()) return;
    DispatchGame g(kLoggingMode);
    g.standardMap({at(kHouse, 5, 5)});
    g.vm().setMember(Value::object(g.grid()), u"showMarkers", Value::boolean(true));
    auto report = [&](const char* step) {
        std::printf("%s:", step);
        // A cell's number is z * 16 + x, so 85 prints as 5,5. Rising numbers go row by row, the
        // order in which the parent test builds its text.
        for (std::uint32_t c : g.grid()->highlightedCells) std::printf(" %u,%u", c % 16, c / 16);
        std::printf(" |");
        for (std::uint32_t i : g.grid()->selectedItems) std::printf(" %u/%x", i, g.map().items[i].flags & 0x300u);
        std::printf("\n");
    };
    g.lookDownAtCell(g.view(), 5, 5);
    g.move(5, 5);
    report("first");
    g.lookDownAtCell(g.view(), 10, 10);
    // The pointer position is the same as before; the pick changes because the view now looks down
    // at (10, 10).
    g.move(5, 5);
    report("second");
}

TEST(ToolDispatch, DebugHighlightMarksAroundThePick) {
    test::ChildOptions o;
    // Set for the child alone, so the other tests in this process run without the highlight.
    o.env["VESK_DEBUG_HIGHLIGHT"] = "1";
    const test::ChildResult r = test::runTestInChild("ToolDispatchChild.DISABLED_DebugHighlight", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string first = "first:", second = "second:";
    // The marked area reaches two cells to each side of the pick: 3 to 7 around 5, and 8 to 12
    // around 10.
    for (int z = 3; z <= 7; ++z)
        for (int x = 3; x <= 7; ++x) first += " " + std::to_string(x) + "," + std::to_string(z);
    for (int z = 8; z <= 12; ++z)
        for (int x = 8; x <= 12; ++x) second += " " + std::to_string(x) + "," + std::to_string(z);
    // The picked item is marked; the next pick unselects the old area and the old item.
    EXPECT_NE(r.out.find(first + " | 0/300\n"), std::string::npos) << r.out;
    // The line must end right after the bar, which means that no item is selected any more.
    EXPECT_NE(r.out.find(second + " |\n"), std::string::npos) << r.out;
}

} // namespace
