// The area selection mode (64): a real map view picks through a top-down camera; presses,
// moves and releases arrive through the view's own input entries and the scripts read the
// selection with "veskSelection".
#include "engine/gui/key_codes.h"
#include "engine/tools/template_tools.h"
#include "tests/engine/tools/template_game.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

std::vector<int> selectionOf(TemplateGame& g) {
    const Value v = g.global(u"veskSelection", {});
    std::vector<int> out;
    if (!v.is(script::Tag::Array)) return out;
    for (const Value& e : v.arrayObj()->elements) out.push_back(e.toInt());
    return out;
}

bool itemChosenMark(TemplateGame& g, std::uint32_t item) { return (g.map().items[item].flags & engine::kItemSelected) != 0; }
bool cellSelected(TemplateGame& g, int x, int z) {
    return (g.map().cellFlags[std::size_t(z) * std::size_t(g.map().width) + std::size_t(x)] & engine::kCellSelected) != 0;
}

TEST(TemplateSelect, DragChoosesTheObjectsWhollyInsideAndMarksTheirParts) {
    // Buildings are picked when their templates have display names.
    TemplateGame g(kSelectAreaMode, "$house.displayName = \"House\";\n$attach.displayName = \"Part\";\n");
    // 0: house inside; 1: its linked part; 2: a pond straddling x = 10 | 11; 3: a house outside.
    g.standardMap({at(kHouse, 8, 5), at(kAttach, 9, 5, 512, 0, 1), at(kPond, 10, 7), at(kHouse, 12, 12)});
    g.drag(10, 4, 7, 9);
    EXPECT_EQ(selectionOf(g), (std::vector<int>{7, 4, 4, 6, 1}));
    EXPECT_EQ(engine::templateToolState().selectedObjects, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(itemChosenMark(g, 0));
    EXPECT_TRUE(itemChosenMark(g, 1));   // marked with its root, not listed
    EXPECT_FALSE(itemChosenMark(g, 2));  // straddles the border
    EXPECT_TRUE(cellSelected(g, 7, 4));
    EXPECT_TRUE(cellSelected(g, 10, 9));
    EXPECT_FALSE(cellSelected(g, 11, 9));

    // A Shift drag appends the new objects and grows the area to the bounding rectangle.
    g.drag(12, 12, 13, 13, true);
    EXPECT_EQ(selectionOf(g), (std::vector<int>{7, 4, 7, 10, 2}));
    EXPECT_EQ(engine::templateToolState().selectedObjects, (std::vector<std::uint32_t>{0, 3}));

    // A Shift-click on the part toggles its root; the area keeps its size.
    g.drag(9, 5, 9, 5, true);
    EXPECT_EQ(engine::templateToolState().selectedObjects, (std::vector<std::uint32_t>{3}));
    EXPECT_FALSE(itemChosenMark(g, 0));
    EXPECT_FALSE(itemChosenMark(g, 1));
    g.drag(9, 5, 9, 5, true);
    EXPECT_EQ(engine::templateToolState().selectedObjects, (std::vector<std::uint32_t>{3, 0}));
    EXPECT_EQ(selectionOf(g), (std::vector<int>{7, 4, 7, 10, 2}));

    // A plain click replaces the selection by the one cell and what fits in it.
    g.drag(8, 5, 8, 5);
    EXPECT_EQ(selectionOf(g), (std::vector<int>{8, 5, 1, 1, 1}));
    EXPECT_FALSE(itemChosenMark(g, 3));

    // Reset cancels: no selection, no mark left on a cell or an item.
    g.call(g.view(), u"resetTool", {});
    EXPECT_TRUE(g.global(u"veskSelection", {}).is(script::Tag::Null));
    EXPECT_TRUE(g.grid()->highlightedCells.empty());
    for (std::uint32_t i = 0; i < g.map().items.size(); ++i) EXPECT_FALSE(itemChosenMark(g, i)) << i;
}

TEST(TemplateSelect, AnOpenDragShowsTheEarlierAreaWithTheDrag) {
    TemplateGame g(kSelectAreaMode);
    g.standardMap();
    g.drag(1, 1, 2, 2);
    g.moveTo(10, 10);
    engine::g_modifiers = 0x100;
    g.control()->mouseDown(g.vm(), 5, 5, kTemplateLeft, 0);
    g.pointAt(11, 12);
    g.control()->mouseMove(g.vm(), 5, 5, 0, 0, 1);
    engine::g_modifiers = 0;
    // The union of (1, 1, 2 x 2) and the drag (10, 10, 2 x 3).
    EXPECT_TRUE(cellSelected(g, 5, 7));
    EXPECT_TRUE(cellSelected(g, 11, 12));
    EXPECT_FALSE(cellSelected(g, 12, 12));
    g.pointAt(11, 12);
    g.control()->mouseUp(g.vm(), 5, 5, kTemplateLeft, 0);
    EXPECT_EQ(selectionOf(g), (std::vector<int>{1, 1, 11, 12, 0}));
}

TEST(TemplateSelect, APressBeforeAnyHoverSelectsNothing) {
    TemplateGame g(kSelectAreaMode);
    g.standardMap({at(kHouse, 3, 3)});
    g.pointAt(3, 3);
    g.control()->mouseDown(g.vm(), 5, 5, kTemplateLeft, 0);
    g.control()->mouseUp(g.vm(), 5, 5, kTemplateLeft, 0);
    EXPECT_TRUE(g.global(u"veskSelection", {}).is(script::Tag::Null));
    EXPECT_TRUE(engine::templateToolState().selectedObjects.empty());
}

TEST(TemplateSelect, ClearSelectionWithAGridTakesTheMarksOff) {
    TemplateGame g(kSelectAreaMode);
    g.standardMap({at(kHouse, 3, 3)});
    g.drag(2, 2, 4, 4);
    EXPECT_TRUE(itemChosenMark(g, 0));
    // Without an argument the state clears but the marks stay until the next refresh.
    EXPECT_TRUE(g.global(u"veskClearSelection", {}).isUndefined());
    EXPECT_TRUE(g.global(u"veskSelection", {}).is(script::Tag::Null));
    EXPECT_TRUE(itemChosenMark(g, 0));
    g.global(u"veskClearSelection", {Value::object(g.grid())});
    EXPECT_FALSE(itemChosenMark(g, 0));
    EXPECT_TRUE(g.grid()->highlightedCells.empty());
}

TEST(TemplateSelect, ModesAndConstantsAreRegistered) {
    TemplateGame g(kSelectAreaMode);
    EXPECT_EQ(g.vm().findGlobal(u"VESK_GRIDMODE_SELECT_AREA")->toInt(), 64);
    EXPECT_EQ(g.vm().findGlobal(u"VESK_GRIDMODE_PLACE_TEMPLATE")->toInt(), 65);
    EXPECT_NE(engine::findToolMode(64), nullptr);
    EXPECT_NE(engine::findToolMode(65), nullptr);
}

} // namespace
