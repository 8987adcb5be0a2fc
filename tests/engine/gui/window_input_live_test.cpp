// Input through the real window on the test X server: SDL mouse events and a virtual game
// controller reach a script button's "mouseDown" through the window's polling, the host queue,
// the gamepad frame and the dispatch; the pad's cursor moves the system pointer.
#include "engine/gui/gamepad_input.h"
#include "platform/gamepad.h"
#include "tests/engine/live_scripted_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <string>

using namespace vesk;

namespace {

// The live window and desktop with a button at (40, 30) to (140, 80) that prints its mouse-downs.
const std::string kScript = std::string(test::kLiveWindowScript) +
                            "$b = new_control($d);\n"
                            "$b.setRect(40, 30, 100, 50);\n"
                            "$b.visible = true;\n"
                            "event $b.mouseDown :: [\"MouseLeft\"] ($x, $y) { print(\"button mouseDown MouseLeft \", $x, \" \", $y); }\n"
                            "event $b.mouseDown :: [\"MouseRight\"] ($x, $y) { print(\"button mouseDown MouseRight\"); }\n";

class LiveGameInput : public test::LiveScriptedWindow {
protected:
    void SetUp() override {
        engine::gamepadSimulate("off");
        engine::gamepadState() = engine::GamepadState{};
        startGame(kScript);
    }
    void TearDown() override {
        if (pad) SDL_JoystickClose(pad);
        if (padIndex >= 0) SDL_JoystickDetachVirtual(padIndex);
        LiveScriptedWindow::TearDown();
        engine::gamepadState() = engine::GamepadState{};
    }
    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(game->printed.begin(), game->printed.end(),
                                              [&](const std::string& p) { return p.starts_with(prefix); }));
    }
    // A virtual controller with every standard axis and button, opened for setting its state.
    void attachPad() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "vesk virtual pad";
        padIndex = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(padIndex, 0) << SDL_GetError();
        pad = SDL_JoystickOpen(padIndex);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(padIndex));
    }
    void button(SDL_GameControllerButton b, bool down) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0), 0) << SDL_GetError();
    }

    SDL_Joystick* pad = nullptr;
    int padIndex = -1;
};

TEST_F(LiveGameInput, MouseAndPadClicksReachTheButton) {
    ASSERT_NE(engine::display(), nullptr) << printed() << game->log();
    ASSERT_TRUE(game->errors.empty()) << game->errors.front();
    frames(3);
    ASSERT_TRUE(focus());

    // SDL's own mouse events, through the window's polling, the queue and the dispatch.
    click(60, 40);
    frames(2);
    EXPECT_EQ(count("button mouseDown MouseLeft"), 1) << printed();
    EXPECT_EQ(count("button mouseDown MouseLeft 20.000 10.000"), 1) << printed();

    // The same click from the virtual pad's "a" button, at the pointer.
    attachPad();
    frames(2);
    EXPECT_EQ(engine::gamepadState().lastKind, 1) << game->log();
    button(SDL_CONTROLLER_BUTTON_A, true);
    frames(2);
    button(SDL_CONTROLLER_BUTTON_A, false);
    frames(2);
    EXPECT_EQ(count("button mouseDown MouseLeft"), 2) << printed();
    button(SDL_CONTROLLER_BUTTON_B, true);
    frames(2);
    button(SDL_CONTROLLER_BUTTON_B, false);
    frames(2);
    EXPECT_EQ(count("button mouseDown MouseRight"), 1) << printed();

    // The left stick moves the pad's cursor, and the system pointer follows it.
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(native(), &wx, &wy);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767), 0) << SDL_GetError();
    frames(10);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0), 0) << SDL_GetError();
    frames(1);
    const engine::GamepadState& s = engine::gamepadState();
    EXPECT_GT(s.lastMouseX, 80);
    EXPECT_EQ(s.lastMouseY, 40);
    SDL_PumpEvents();
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    EXPECT_EQ(gx - wx, s.lastMouseX);
    EXPECT_EQ(gy - wy, s.lastMouseY);
    EXPECT_NE(game->log().find("controller: connected (XInput, Xbox buttons)"), std::string::npos) << game->log();

    // Unplugged: one line, and the pad stops.
    SDL_JoystickClose(pad);
    pad = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(padIndex), 0) << SDL_GetError();
    padIndex = -1;
    frames(2);
    EXPECT_EQ(engine::gamepadState().lastKind, 0);
    EXPECT_NE(game->log().find("controller: disconnected"), std::string::npos) << game->log();
}

} // namespace
