// The place tool's Shift+wheel turn through the real window on the test X server: SDL key and
// wheel events reach a map view in mode 7 through the window's polling and the input dispatch.
#include "engine/gui/key_codes.h"
#include "engine/tools/modes.h"
#include "tests/engine/live_scripted_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

namespace {

using namespace vesk;

// The live window whose desktop holds one full-size map view in the place mode.
const std::string kWheelScript = std::string(test::kLiveWindowScript) +
                                 "$mv = new_gridPlayer($d);\n"
                                 "$mv.setRect(0, 0, 320, 240);\n"
                                 "$mv.visible = true;\n"
                                 "$mv.editMode = 7;\n";

class LiveToolWheel : public test::LiveScriptedWindow {
protected:
    void SetUp() override { startGame(kWheelScript); }
    int toolMode() {
        script::Object* view = game->var(u"mv");
        return view ? game->vm().getMember(script::Value::object(view), u"toolMode").toInt() : -1;
    }
};

TEST_F(LiveToolWheel, ShiftWheelTurnsThePlaceToolByQuarters) {
    ASSERT_NE(engine::display(), nullptr) << game->log();
    ASSERT_TRUE(game->errors.empty()) << game->errors.front();
    script::Object* view = game->var(u"mv");
    ASSERT_NE(view, nullptr);
    // The place tool (not built here) would set this for a free-standing object.
    engine::toolState(view)->singleObject = true;
    frames(3);
    ASSERT_TRUE(focus());
    const Uint32 id = SDL_GetWindowID(native());
    pointerTo(100, 100);
    shift(id, true);
    frames(2);

    ASSERT_EQ(engine::inputModifiers() & 0x100, 0x100u);
    // Nine steps of 5 degrees reach the half step without passing it; nine more turn by one.
    wheel(id, 9);
    EXPECT_EQ(toolMode(), 0) << game->log();
    EXPECT_NEAR(engine::toolState(view)->wheelAngle, 3.14159265f / 4, 1e-4);
    wheel(id, 9);
    EXPECT_EQ(toolMode(), 1) << game->log();
    EXPECT_EQ(engine::toolState(view)->wheelAngle, 0.0f);

    // Without Shift the wheel leaves the tool alone.
    shift(id, false);
    frames(2);
    wheel(id, 18);
    EXPECT_EQ(toolMode(), 1);
}

} // namespace
