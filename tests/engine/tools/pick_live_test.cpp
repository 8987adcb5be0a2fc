// The select mode through the real window on the test X server: SDL pointer motion and a left
// click over a map view whose camera looks straight down on a map with one box reach the pick
// through the window's polling and the input dispatch; the script answers the apply request.
#include "engine/map/grid_object.h"
#include "engine/scene/camera.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/picking.h"
#include "tests/engine/item_game.h"
#include "tests/engine/live_scripted_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace vesk;
using script::Value;

// A full-window map view in the select mode over a 32 x 32 grid with the box template; its
// camera looks down from 60 above the map's centre through a 320 x 240 viewport of its own.
const std::string kPickScript = std::string(test::kLiveWindowScript) +
                                "$g = new_grid(this);\n$g.setSize(32, 32);\n"
                                "$box = $g.loadGridObject(\"box\", \"/t/a.object\");\n"
                                "$box.width = 2; $box.length = 2; $box.type = 4; $box.height = 1;\n"
                                + std::string(test::kTopDownMapViewScript) +
                                "$hovers = 0; $hover = 0; $selects = 0; $picked = 0;\n"
                                "event $mv.onHoverObject :: ($o) { $hovers = $hovers + 1; $hover = $o; };\n"
                                "event $mv.onSelectObject :: ($o) { $selects = $selects + 1; $picked = $o; };\n"
                                "event $mv.onTryApplyTool :: () { $mv.applyTool(); };\n";

class LivePick : public test::LiveScriptedWindow {
protected:
    void SetUp() override {
        startGame(kPickScript, {{"t/a.object", "m"}});
        ASSERT_NE(engine::display(), nullptr) << game->log();
        ASSERT_TRUE(game->errors.empty()) << game->errors.front();
        // The box on the four middle cells (15, 16) x (15, 16): world -3 to 3 on both axes.
        replaceGridMap({"box"}, {test::at(0, 15, 15)});
    }
    // The script's event handlers hold the root: destroying it drops them.
    void TearDown() override {
        if (game && game->engine && game->engine->root) game->vm().destroy(game->engine->root.get());
        LiveScriptedWindow::TearDown();
    }
    Value rootVar(const char16_t* name) { return game->vm().resolve(game->engine->root->var(name)); }
    int number(const char16_t* name) { return rootVar(name).toInt(); }
};

TEST_F(LivePick, HoverAndClickSelectTheBoxButNotTheGround) {
    frames(3);
    ASSERT_TRUE(focus());
    script::Object* box = engine::itemController(game->vm(), game->grid(), 0);
    ASSERT_NE(box, nullptr);

    // The X server's own pointer may stand anywhere when the window opens, and its position may
    // reach the window only after a few frames: start from bare ground in a corner of the view.
    // Each frame's mouse poll moves the pointer there again, and every move over ground hovers null.
    pointerTo(20, 20);
    frames(2);
    EXPECT_TRUE(rootVar(u"hover").is(script::Tag::Null));
    const int overGround = number(u"hovers");
    frames(2);
    EXPECT_EQ(number(u"hovers"), overGround + 2) << game->log();

    // Onto the box: one hover for the change, none for the frames that stay on it.
    pointerTo(160, 120);
    frames(3);
    EXPECT_EQ(number(u"hovers"), overGround + 3) << game->log();
    EXPECT_EQ(rootVar(u"hover").objectPtr(), box);
    click(160, 120);
    frames(2);
    EXPECT_EQ(number(u"selects"), 1) << game->log();
    EXPECT_EQ(rootVar(u"picked").objectPtr(), box);

    // Bare ground in a corner of the view: null hovers, and a click selects nothing.
    pointerTo(20, 20);
    frames(2);
    EXPECT_TRUE(rootVar(u"hover").is(script::Tag::Null));
    const int hovers = number(u"hovers");
    click(20, 20);
    frames(2);
    EXPECT_EQ(number(u"selects"), 1);
    EXPECT_GE(number(u"hovers"), hovers);
}

TEST_F(LivePick, ACornerPickProjectsBackOntoItsPixel) {
    frames(2);
    auto* view = dynamic_cast<engine::ControlObj*>(game->var(u"mv"));
    ASSERT_NE(view, nullptr);
    const engine::ToolPick pick = engine::toolPick(game->vm(), view, 1, 1, true);
    ASSERT_TRUE(pick.hit);
    // The new map's ground lies at height 512 (y 6), 54 below the eye: pixel (1, 1) looks at
    // world (-41.3, 6, -30.9), cell (2, 5).
    EXPECT_EQ(pick.cellX, 2) << pick.point.x << "," << pick.point.y << "," << pick.point.z;
    EXPECT_EQ(pick.cellZ, 5);
    EXPECT_NEAR(pick.point.y, 6, 1e-3f);
    // The renderer's view-projection of the same camera maps the point back to pixel (1, 1).
    render::Vec3 eye, target, up;
    engine::cameraFrame(game->vm(), game->var(u"cam"), eye, target, up);
    render::Mat4 viewProjection;
    render::matMul(viewProjection, engine::perspectiveMatrix(60, 320.0f / 240.0f, 0.1f, 800),
                   engine::lookAtMatrix(eye, target, up));
    const render::Mat4& m = viewProjection;
    const render::Vec3 p = pick.point;
    float clip[4];
    for (int r = 0; r < 4; ++r) clip[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
    const float px = (clip[0] / clip[3] + 1) * 0.5f * 320, py = (1 - clip[1] / clip[3]) * 0.5f * 240;
    EXPECT_NEAR(px, 1.0f, 0.5f);
    EXPECT_NEAR(py, 1.0f, 0.5f);
}

} // namespace
