// The place-object mode through the real window on the test X server: SDL pointer motion, a left
// press and release over a map view whose camera looks straight down reach the mode's move
// handler and the apply request through the window's polling and the input dispatch; the
// script's "onTryApplyTool" answers with "applyTool".
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/tools/item_records.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"
#include "tests/engine/live_scripted_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <string>

namespace {

using namespace vesk;

// A full-window map view in mode 7 holding the 1 x 1 "crate" as its object, over a 32 x 32 grid
// with a timeline; its camera looks down from 60 above the map's centre.
const std::string kPlaceLiveScript = std::string(test::kLiveWindowScript) +
                                     "$g = new_grid(this);\n$g.setSize(32, 32);\n"
                                     "$crate = $g.loadGridObject(\"crate\", \"/t/a.object\");\n"
                                     "$crate.type = 20; $crate.height = 1;\n"
                                     + std::string(test::kTopDownMapViewScript) +
                                     "$tl = new_gridTimeline(this);\n$tl.grid = $g;\n$mv.timeline = $tl;\n"
                                     "$mv.editMode = 7;\n"
                                     "$mv.toolObject = $crate;\n"
                                     "$hovers = 0; $tries = 0; $created = 0;\n"
                                     "event $mv.onHoverConstruct :: () { $hovers = $hovers + 1; };\n"
                                     "event $crate.onCreateInstance :: ($c) { $created = $created + 1; };\n"
                                     "event $mv.onTryApplyTool :: () { $tries = $tries + 1; $mv.applyTool(); };\n";

class LivePlaceObject : public test::LiveScriptedWindow {
protected:
    void SetUp() override {
        startGame(kPlaceLiveScript, {{"t/a.object", "m"}});
        ASSERT_NE(engine::display(), nullptr) << game->log();
        ASSERT_TRUE(game->errors.empty()) << game->errors.front();
        replaceGridMap({"crate"}, {});
    }
    // The script's event handlers hold the root: destroying it drops them.
    void TearDown() override {
        if (game && game->engine && game->engine->root) game->vm().destroy(game->engine->root.get());
        LiveScriptedWindow::TearDown();
    }
    int number(const char16_t* name) { return game->vm().resolve(game->engine->root->var(name)).toInt(); }
    // Items that are neither removed nor previews.
    int standingItems() {
        int n = 0;
        for (const engine::GridData::Item& it : game->grid()->data->items) n += !it.removed && !(it.flags & engine::kItemTemp);
        return n;
    }
};

TEST_F(LivePlaceObject, MotionPressAndReleasePlaceOneObjectInOneGroup) {
    frames(3);
    ASSERT_TRUE(focus());
    script::Object* view = game->var(u"mv");
    ASSERT_NE(view, nullptr);

    // The pointer over the view's centre: one preview under it, nothing placed yet.
    pointerTo(160, 120);
    frames(2);
    EXPECT_GE(number(u"hovers"), 1) << game->log();
    ASSERT_EQ(engine::toolState(view)->previewItems.size(), 1u) << game->log();
    EXPECT_EQ(standingItems(), 0);

    click(160, 120);
    frames(2);
    EXPECT_EQ(number(u"tries"), 1) << game->log();
    EXPECT_EQ(standingItems(), 1) << game->log();
    EXPECT_EQ(number(u"created"), 1);
    // One group of the timeline, named after the template.
    int groups = 0;
    std::string label;
    for (const auto& [day, list] : engine::timelineDataOf(game->var(u"tl")))
        for (const engine::Action& a : list) {
            ++groups;
            label = a.groupName;
        }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(label, "%9 crate");
    EXPECT_TRUE(game->errors.empty()) << game->errors.front();
}

} // namespace
