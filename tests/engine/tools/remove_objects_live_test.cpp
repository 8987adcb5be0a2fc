// The remove-objects mode through the real window on the test X server: SDL pointer motion, a left
// press and release over a map view whose camera looks straight down select the middle of three
// straight road pieces and apply the tool through the script's "onTryApplyTool"; the piece goes,
// its neighbours become end pieces, all in one timeline group.
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/item_records.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"
#include "tests/engine/live_scripted_window.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vesk;

// A full-window map view in mode 8 over a 32 x 32 grid with a timeline; its camera looks down from
// 60 above the map's centre, cell (16, 16).
const std::string kRemoveLiveScript = std::string(test::kLiveWindowScript) +
                                      "$g = new_grid(this);\n$g.setSize(32, 32);\n"
                                      "$road = $g.loadGridObject(\"road\", \"/t/a.object\");\n"
                                      "$road.type = 2; $road.width = 4; $road.length = 4; $road.connections = 0x11;\n"
                                      "$roadEnd = $g.loadGridObject(\"roadEnd\", \"/t/a.object\");\n"
                                      "$roadEnd.type = 2; $roadEnd.width = 4; $roadEnd.length = 4; $roadEnd.connections = 0x01;\n"
                                      + std::string(test::kTopDownMapViewScript) +
                                      "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
                                      "$mv.editMode = 8;\n"
                                      "$hovers = 0; $tries = 0; $created = 0;\n"
                                      "event $mv.onHoverDemolish :: ($held) { $hovers = $hovers + 1; };\n"
                                      "event $roadEnd.onCreateInstance :: ($c) { $created = $created + 1; };\n"
                                      "event $mv.onTryApplyTool :: () { $tries = $tries + 1; $mv.applyTool(); };\n";

class LiveRemoveObjects : public test::LiveScriptedWindow {
protected:
    void SetUp() override {
        startGame(kRemoveLiveScript, {{"t/a.object", "m"}});
        ASSERT_NE(engine::display(), nullptr) << game->log();
        ASSERT_TRUE(game->errors.empty()) << game->errors.front();
        // Three pieces along z through the centre cell; the middle one covers it.
        replaceGridMap({"road", "roadEnd"}, {test::at(0, 14, 10), test::at(0, 14, 14), test::at(0, 14, 18)});
    }
    // The script's event handlers hold the root: destroying it drops them.
    void TearDown() override {
        if (game && game->engine && game->engine->root) game->vm().destroy(game->engine->root.get());
        LiveScriptedWindow::TearDown();
    }
    int number(const char16_t* name) { return game->vm().resolve(game->engine->root->var(name)).toInt(); }
};

TEST_F(LiveRemoveObjects, PressOverTheMiddlePieceRemovesItAndEndsItsNeighbours) {
    frames(3);
    ASSERT_TRUE(focus());
    script::Object* view = game->var(u"mv");
    ASSERT_NE(view, nullptr);

    pointerTo(160, 120);
    frames(2);
    EXPECT_GE(number(u"hovers"), 1) << game->log();
    EXPECT_EQ(engine::toolState(view)->replacedItems, (std::set<std::uint32_t>{1})) << game->log();

    click(160, 120);
    frames(2);
    EXPECT_EQ(number(u"tries"), 1) << game->log();
    const engine::GridData& map = *game->grid()->data;
    EXPECT_TRUE(map.items[0].removed && map.items[1].removed && map.items[2].removed);
    std::vector<std::uint32_t> ends;
    for (std::uint32_t i = 0; i < map.items.size(); ++i)
        if (!map.items[i].removed && !(map.items[i].flags & engine::kItemTemp)) ends.push_back(i);
    ASSERT_EQ(ends.size(), 2u);
    for (std::uint32_t e : ends) EXPECT_EQ(map.templateNames[map.items[e].templateIndex], "roadEnd");
    EXPECT_EQ(number(u"created"), 2);
    int groups = 0;
    std::string label;
    for (const auto& [day, list] : engine::timelineDataOf(game->var(u"tl")))
        for (const engine::Action& a : list) {
            ++groups;
            label = a.groupName;
        }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(label, "%0");
    EXPECT_TRUE(game->errors.empty()) << game->errors.front();
}

} // namespace
