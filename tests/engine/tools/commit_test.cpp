// The tool-mode registry, the tool state, and the preview and commit of a map view's tool on a
// real engine's map, with its timeline and the templates' "onCreateInstance" handlers.
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/preview.h"
#include "script/binding.h"
#include "tests/engine/tools/game.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vesk;
using namespace vesk::test;

namespace {

// Adds previews inside one edit batch, as a tool's move handler does; returns their indices.
std::vector<int> addCommitPreviews(ToolGame& g, const std::vector<std::tuple<const char*, int, int, int>>& items) {
    // The batch stays open until the function returns, so all the previews are added within the
    // same one.
    engine::GridEditBatch batch(g.vm(), g.grid());
    std::vector<int> out;
    // The parent is the item index of a preview added earlier, or -1 for none, so a parent has to
    // come before its children in the list.
    for (const auto& [name, x, z, parent] : items)
        out.push_back(engine::toolAddPreview(g.vm(), g.view(), g.grid(), name, x, 512, z, 0, 0, parent));
    return out;
}

// The first record fills move, finish and rightPress, the second only cancel. If registering
// merged the two, the old handlers would still be set and would run beside the new one.
TEST(ToolRegistry, SecondRecordReplacesEverySlot) {
    // Mode 8 is the remove tool's: put back what an engine registered there when done.
    const engine::ToolMode* registered = engine::findToolMode(8);
    // A copy, not the pointer, because the registrations below overwrite the slot. When nothing
    // was registered, an empty record is kept and put back instead.
    const engine::ToolMode kept = registered ? *registered : engine::ToolMode{};
    int firstCalls = 0;
    engine::ToolMode first;
    first.move = [&](script::VM&, engine::ControlObj*, engine::GridObj*, float, float) { ++firstCalls; };
    first.finish = [&](script::VM&, engine::ControlObj*, engine::GridObj*) { return ++firstCalls > 0; };
    first.rightPress = [&](script::VM&, engine::ControlObj*, engine::GridObj*, float, float) { ++firstCalls; };
    engine::registerToolMode(8, first);
    engine::ToolMode second;
    second.cancel = [](script::VM&, engine::ControlObj*, engine::GridObj*) {};
    engine::registerToolMode(8, std::move(second));
    const engine::ToolMode* mode = engine::findToolMode(8);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->cancel);
    EXPECT_FALSE(mode->move || mode->finish || mode->press || mode->release || mode->rightPress);
    // Replacing a record must not run any of its handlers, finish and cancel included.
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(engine::findToolMode(99), nullptr);
    // The registry is not tied to a game object, so without this the test's record would stay in
    // place for later tests in the same process.
    engine::registerToolMode(8, kept);
}

TEST(ToolRegistry, StatesStartNeutralAndBelongToTheirControl) {
    ToolGame g;
    // A second control of the view's kind in the same VM, needed to show that the state is kept
    // per control and not per VM.
    script::Ref<script::Object> other = g.vm().newObject(g.vm().findClass("gsGridPlayer"), nullptr);
    const engine::ToolState& s = g.state();
    EXPECT_EQ(s.hoverX, -1);
    EXPECT_EQ(s.hoverZ, -1);
    EXPECT_EQ(s.pressHover, (std::array<std::int32_t, 4>{-1, 0, -1, 0}));
    EXPECT_TRUE(s.previewItems.empty() && s.replacedItems.empty() && s.upgradedItems.empty());
    EXPECT_FALSE(s.leftPressed || s.areaDrag || s.middleHeld || s.singleObject);
    // Addresses are compared, not contents: two neutral states would look equal even if they were
    // separate objects.
    EXPECT_EQ(engine::toolState(g.view()), &g.state());
    EXPECT_NE(engine::toolState(other.get()), &g.state());
    // The laying tools fill both block layers.
    EXPECT_TRUE(engine::toolBlocks().roadBlocks);
    EXPECT_TRUE(engine::toolBlocks().trackBlocks);
}

TEST(ToolRegistry, ToolGridNeedsALoadedGridObject) {
    ToolGame g;
    g.standardMap();
    EXPECT_EQ(engine::toolGrid(g.vm(), g.view()), g.grid());
    const struct Case {
        const char* name;
        script::Value grid;
    } cases[] = {
        {"null", script::Value::null()},
        {"a number", script::Value::integer(3)},
        {"another class", script::Value::object(g.timeline())},
    };
    // Each value replaces the view's grid member through the VM, as a script assignment would. The
    // timeline is a real object of the wrong class, so a check for non-null alone would let it
    // pass.
    for (const Case& c : cases) {
        g.vm().setMember(script::Value::object(g.view()), u"grid", c.grid);
        EXPECT_EQ(engine::toolGrid(g.vm(), g.view()), nullptr) << c.name;
    }
    // The valid grid goes back first, so that the null result below can come only from the missing
    // map data.
    g.vm().setMember(script::Value::object(g.view()), u"grid", script::Value::object(g.grid()));
    g.grid()->data.reset();
    EXPECT_EQ(engine::toolGrid(g.vm(), g.view()), nullptr);
}

// Items 0 and 1 are the standing houses, 2 and 3 the previews, and the commit appends the placed
// copies as 4 and 5. Item 0 is marked as replaced and goes away, which leaves 1, 4 and 5.
TEST(ToolCommit, PlacesPreviewsInOneGroupAndAnnouncesThem) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3), at(kHouse, 13, 3)});
    const std::vector<int> added = addCommitPreviews(g, {{"house", 10, 5, -1}, {"house", 11, 5, -1}});
    ASSERT_EQ(added, (std::vector<int>{2, 3}));
    EXPECT_NE(g.map().items[2].flags & engine::kItemTemp, 0u);
    engine::toolReplace(g.vm(), g.view(), g.grid(), 0, false);
    // Until the commit, a replaced item shows up as selected on the grid.
    EXPECT_EQ(g.grid()->selectedItems, (std::set<std::uint32_t>{0}));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> mounted;
    // The callback gets the index of each preview together with that of its placed copy, here 2
    // with 4 and 3 with 5.
    EXPECT_TRUE(engine::toolCommit(g.vm(), g.view(), g.grid(),
                                   [&](std::uint32_t p, std::uint32_t m) { mounted.emplace_back(p, m); }));
    EXPECT_EQ(mounted, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 4}, {3, 5}}));
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{1, 4, 5}));
    // Removed previews keep their slots in the item array, so the indices of the other items do
    // not shift.
    EXPECT_TRUE(g.map().items[2].removed && g.map().items[3].removed);
    EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty());
    EXPECT_TRUE(g.grid()->selectedItems.empty());
    EXPECT_TRUE(g.grid()->mountMap.empty());
    EXPECT_EQ(g.number(u"created"), 2);
    // One group "%8" (no edit mode set) holding the removal and the two creations.
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->kind, engine::kActionGroup);
    EXPECT_EQ(actions[0]->groupName, "%8");
    EXPECT_EQ(actions[0]->children.size(), 3u);
}

TEST(ToolCommit, GroupLabelFollowsTheEditMode) {
    const struct Case {
        int mode;
        const char* label;
    } cases[] = {{6, "%3"}, {11, "%4"}, {12, "%5"}, {17, "%6"}, {18, "%7"}, {7, "%8"}, {1, "%8"}};
    // Modes 7 and 1 have no label of their own and fall back to "%8". Each case builds a fresh
    // game, so the timeline holds just the one group being checked.
    for (const Case& c : cases) {
        ToolGame g;
        g.standardMap();
        g.vm().setMember(script::Value::object(g.view()), u"editMode", script::Value::integer(c.mode));
        addCommitPreviews(g, {{"house", 10, 5, -1}});
        engine::toolCommit(g.vm(), g.view(), g.grid());
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), 1u) << c.mode;
        EXPECT_EQ(actions[0]->groupName, c.label) << c.mode;
    }
}

TEST(ToolCommit, NoPreviewsStillOpensABatchAndAnEmptyGroup) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    // The stamp is compared after the commit to show that an empty commit leaves the items
    // untouched.
    const std::uint64_t stamp = g.grid()->itemStamp;
    EXPECT_TRUE(engine::toolCommit(g.vm(), g.view(), g.grid()));
    // The group is opened and, empty, dropped when it closes; the timeline reports both.
    EXPECT_EQ(g.number(u"changes"), 2);
    EXPECT_TRUE(g.actions().empty());
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0}));
}

// One conflicting preview stops the whole commit: in the first two cases the first house would fit
// by itself, yet it is not placed either. The previews are dropped and the replaced item stays on
// the map, unmarked.
TEST(ToolCommit, AConflictPlacesNothingAndKeepsTheReplacedItems) {
    const struct Case {
        const char* name;
        std::vector<std::tuple<const char*, int, int, int>> previews;
    } cases[] = {
        {"second preview on the first", {{"house", 10, 5, -1}, {"house", 10, 5, -1}}},
        {"preview off the ground rules", {{"house", 10, 5, -1}, {"pond", 2, 2, -1}}},
        {"preview on a standing house", {{"house", 12, 3, -1}}},
    };
    for (const Case& c : cases) {
        ToolGame g;
        g.standardMap({at(kHouse, 12, 3), at(kHouse, 14, 3)});
        addCommitPreviews(g, c.previews);
        // Item 1 is not the house in the way of the third case, which is item 0, so replacing it
        // does not resolve that conflict.
        engine::toolReplace(g.vm(), g.view(), g.grid(), 1, false);
        // The result is true here as well, so a caller cannot tell from it whether anything was
        // placed.
        EXPECT_TRUE(engine::toolCommit(g.vm(), g.view(), g.grid())) << c.name;
        EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 1})) << c.name;
        EXPECT_EQ(g.map().items[1].flags & 0x300u, 0u) << c.name;
        EXPECT_TRUE(g.grid()->selectedItems.empty()) << c.name;
        EXPECT_EQ(g.number(u"created"), 0) << c.name;
        // No group is even opened after a conflict, unlike a commit without previews, which
        // reports two changes.
        EXPECT_EQ(g.number(u"changes"), 0) << c.name;
        EXPECT_TRUE(g.actions().empty()) << c.name;
        EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty()) << c.name;
    }
}

// The preview takes the very cell of house 0, which is a conflict unless that house is marked as
// replaced. The preview is item 1 and its placed copy item 2, the only one left.
TEST(ToolCommit, ReplacedItemsMakeRoomForThePreview) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    addCommitPreviews(g, {{"house", 12, 3, -1}});
    engine::toolReplace(g.vm(), g.view(), g.grid(), 0, false);
    engine::toolCommit(g.vm(), g.view(), g.grid());
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{2}));
}

TEST(ToolCommit, ChildLinksToItsParentsPlacedCopy) {
    ToolGame g;
    g.standardMap({at(kHouse, 1, 1)});
    // Preview 1 at (10, 5); preview 2 hangs on it; both placed copies must keep the pair.
    const std::vector<int> added = addCommitPreviews(g, {{"house", 10, 5, -1}, {"yielding", 12, 5, 1}});
    ASSERT_EQ(added, (std::vector<int>{1, 2}));
    // Links are 1-based, so parent item 1 is stored as 2.
    ASSERT_EQ(g.map().items[2].link, 2u);
    // The copies of items 1 and 2 become 3 and 4, and the child's link has to be rewritten from 2
    // to 4. Left as it was, it would point at the removed preview.
    engine::toolCommit(g.vm(), g.view(), g.grid());
    ASSERT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 3, 4}));
    EXPECT_EQ(g.map().items[4].link, 4u);  // 1-based: item 3
    // The placed copy must not carry over the preview's marks.
    EXPECT_EQ(g.map().items[3].flags & (engine::kItemTemp | 0x302u), 0u);
}

TEST(ToolCommit, CoveredItemsGetNoCreateEvent) {
    ToolGame g;
    g.standardMap({at(kHouse, 10, 5)});
    // The yielding preview gives way to the house during the conflict test and is placed covered.
    addCommitPreviews(g, {{"yielding", 10, 5, -1}, {"house", 11, 5, -1}});
    engine::toolCommit(g.vm(), g.view(), g.grid());
    const std::vector<std::uint32_t> placed = g.placedItems();
    // Items 1 and 2 are the previews, 3 and 4 their copies. The covered item 3 is still placed,
    // only hidden, so the single create event belongs to item 4.
    ASSERT_EQ(placed, (std::vector<std::uint32_t>{0, 3, 4}));
    EXPECT_NE(g.map().items[3].flags & engine::kItemHidden, 0u);
    EXPECT_EQ(g.number(u"created"), 1);
}

TEST(ToolCommit, AFailingHandlerIsLoggedAndTheNextItemStillHearsOfIt) {
    // The second handler of the first placed house calls a native that fails with a C++ exception
    // (a declared global whose body is replaced here).
    ToolGame g("event $house.onCreateInstance :: ($c) { if ($created == 1) { audio_speakers(); } };\n");
    engine::implementGlobal(g.vm(), u"audio_speakers", [](script::VM&, script::Object*, int, const script::Value*) -> script::Value {
        throw std::runtime_error("the handler broke");
    });
    g.standardMap();
    addCommitPreviews(g, {{"house", 10, 5, -1}, {"house", 12, 5, -1}});
    // The failure stays inside the commit: it reaches the log, not the caller, and the result is
    // still true.
    const std::string log = logOf([&] { EXPECT_TRUE(engine::toolCommit(g.vm(), g.view(), g.grid())); });
    EXPECT_EQ(occurrences(log, "onCreateInstance: the handler broke"), 1u) << log;
    // A count of 2 shows that the event of the second house ran after the first one had failed.
    EXPECT_EQ(g.number(u"created"), 2);
    EXPECT_EQ(g.placedItems().size(), 2u);
}

TEST(ToolCommit, ClearPreviewRemovesPreviewsAndUnselects) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    addCommitPreviews(g, {{"house", 10, 5, -1}});
    // Selects the preview, item 1, while the next call marks house 0, so the selection holds both
    // a preview and a standing item when it is cleared.
    engine::gridSetSelected(g.vm(), g.grid(), 1, true, true);
    engine::toolReplace(g.vm(), g.view(), g.grid(), 0, true);
    engine::toolClearPreview(g.vm(), g.view(), g.grid());
    EXPECT_TRUE(g.map().items[1].removed);
    EXPECT_FALSE(g.map().items[0].removed);
    EXPECT_TRUE(g.grid()->selectedItems.empty());
    EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty());
    // Dropping previews is no edit of the map for the player, so the timeline must hear nothing of
    // it.
    EXPECT_EQ(g.number(u"changes"), 0);

    // Without a grid only the lists are emptied.
    g.state().previewItems = {0};
    g.state().replacedItems = {0};
    // Both lists name the standing house 0 at this point. With a null grid no item may be touched,
    // so the house has to survive.
    engine::toolClearPreview(g.vm(), g.view(), nullptr);
    EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty());
    EXPECT_FALSE(g.map().items[0].removed);
}

// The stale indices are chosen to be valid on the next map: preview 2 would hit the house at (3,
// 1) and replaced item 0 the one at (1, 1). Acting on them would remove houses that have nothing
// to do with the tool.
TEST(ToolCommit, PreviewsOfAnEarlierMapTouchNothingOnTheNext) {
    // Previews and a replaced item on the first map, then another map takes its place (loaded
    // anew through the script, or put in place whole).
    const struct Case {
        const char* name;
        bool commit;
        bool throughScript;
    } cases[] = {{"cancel after setSize", false, true}, {"commit after setSize", true, true},
                 {"cancel after a new map record", false, false}, {"commit after a new map record", true, false}};
    for (const Case& c : cases) {
        ToolGame g;
        g.standardMap({at(kHouse, 12, 3), at(kHouse, 13, 3)});
        addCommitPreviews(g, {{"house", 10, 5, -1}});
        engine::toolReplace(g.vm(), g.view(), g.grid(), 0, false);
        ASSERT_EQ(g.state().previewItems, (std::vector<std::uint32_t>{2}));
        // This path resizes through the script before the new items are set; the other cases go
        // straight to the new map.
        if (c.throughScript) g.call(u"setSize", {script::Value::integer(16), script::Value::integer(16)});
        g.standardMap({at(kHouse, 1, 1), at(kHouse, 2, 1), at(kHouse, 3, 1)});
        if (c.commit) engine::toolCommit(g.vm(), g.view(), g.grid());
        else engine::toolClearPreview(g.vm(), g.view(), g.grid());
        // All three houses of the new map must still stand, whether the tool was cancelled or
        // committed.
        EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 1, 2})) << c.name;
        EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty()) << c.name;
        EXPECT_EQ(g.number(u"created"), 0) << c.name;
        EXPECT_TRUE(g.actions().empty()) << c.name;
    }
}

} // namespace
