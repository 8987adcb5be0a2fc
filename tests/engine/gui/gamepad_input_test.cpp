// The gamepad frame driven by the simulated pad: the cursor and its boost, dead zones, the edge
// push, bound keys, hold bindings, the touchpad swipe, focus loss and the connection log; and the
// "veskPad..." natives.
#include "engine/gui/gamepad_input.h"

#include "engine/gui/camera_input.h"
#include "engine/gui/key_codes.h"
#include "engine/runtime/host.h"
#include "engine/runtime/window_object.h"
#include "tests/engine/display_world.h"
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk;
using engine::gamepadSimulate;
using engine::gamepadState;
using platform::InputEvent;
using script::Value;

namespace {

// At this step 0.3 s is 18 frames, half a second 30 and 0.9 s 54, which is where the frame numbers
// in the tests below come from.
constexpr float kDt = 1.0f / 60.0f;

// Records every warp request in place of moving a mouse, so a test can assert that none was made.
class PadWindow : public test::ScriptedWindow {
public:
    std::vector<std::pair<int, int>> warps;
    void warpMouse(int x, int y) override { warps.emplace_back(x, y); }
};

// An engine whose root is the scripts' settings and game interface, with a display on a window
// of `width` x 600 whose game window object has focus. Each step runs one pad frame, keeps what
// it queued and hands the last mouse position to the display, as the dispatch would.
struct PadGame {
    // Declared first and therefore destroyed last: the script reference in `win` is released while
    // the game's VM still exists.
    test::ScriptedGame game;
    // Borrowed. The display owns the window once the constructor has moved it in.
    PadWindow* window = nullptr;
    script::Ref<engine::WindowObj> win;
    std::vector<InputEvent> queued;  // everything the pad queued, in order

    explicit PadGame(int width = 800, const std::string& script = "")
        : game(script) {
        // The settings and the game interface are plain objects of their own.
        script::Object* root = game.engine->root.get();
        root->var(u"settings") = Value::object(game.vm().newObject(nullptr, nullptr).get());
        root->var(u"gameUI") = Value::object(game.vm().newObject(nullptr, nullptr).get());
        render::gpu::setDevice(std::make_unique<test::RecordingDevice>());
        auto d = std::make_unique<engine::Display>();
        auto w = std::make_unique<PadWindow>();
        // The raw pointer has to be taken before the move below, which leaves `w` null.
        window = w.get();
        window->width = width;
        window->height = 600;
        d->window = std::move(w);
        win = script::Ref<engine::WindowObj>(new engine::WindowObj(game.vm().findClass("gsWindow_OGL")));
        // Shares one object with `win`, so a test that changes win->hasFocus changes the window
        // the display regards as current.
        d->currentWindow = script::Ref<script::Object>(win.get());
        engine::installDisplay(std::move(d));
        reset();
    }
    ~PadGame() {
        engine::installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        reset();
    }
    // Pad, camera and event queue are globals that outlive a test, so this runs both on
    // construction and on destruction. "off" alone is not enough: it keeps the simulated layout,
    // which only the fresh GamepadState clears.
    static void reset() {
        gamepadSimulate("off");
        gamepadState() = engine::GamepadState{};
        engine::cameraInputState() = engine::CameraInputState{};
        engine::host().events.clear();
    }
    void setting(const char16_t* key, float v) {
        game.engine->root->var(u"settings").objectPtr()->var(key) = Value::number(v);
    }
    // One frame; the events it queued.
    std::vector<InputEvent> step(float dt = kDt) {
        engine::gamepadFrame(*game.engine, dt, false);
        // Copied and then cleared, so each call returns just the events of its own frame.
        std::vector<InputEvent> out = engine::host().events;
        engine::host().events.clear();
        engine::Display* d = engine::display();
        for (const InputEvent& e : out) {
            // Relies on the order of the enum: kinds up to ButtonReleased are taken to carry a
            // mouse position, while key events must not move the cursor. The last such event of
            // the frame wins.
            if (e.kind <= InputEvent::ButtonReleased) d->cursor = {e.x, e.y, true};
        }
        // Keeps growing across frames until a test clears it, which lets a test check that nothing
        // was sent twice over a long hold.
        queued.insert(queued.end(), out.begin(), out.end());
        return out;
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    // The result of the lookup is dereferenced unchecked, so the native must be registered under
    // exactly this name.
    Value call(const char16_t* global, std::vector<Value> args) {
        return game.vm().call(*game.vm().findGlobal(global), args);
    }
};

// Turns events into one comparable line such as "down0@400,300 key+7". Pointer moves are left out,
// so an empty string means that no button or key changed, not that the queue was empty.
std::string describe(const std::vector<InputEvent>& events) {
    std::string s;
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::PointerMoved) continue;
        if (!s.empty()) s += " ";
        switch (e.kind) {
        case InputEvent::ButtonPressed: s += "down" + std::to_string(e.button); break;
        case InputEvent::ButtonReleased: s += "up" + std::to_string(e.button); break;
        case InputEvent::KeyPressed: s += "key+" + std::to_string(e.keyCode); break;
        case InputEvent::KeyReleased: s += "key-" + std::to_string(e.keyCode); break;
        default: s += "?";
        }
        if (e.kind == InputEvent::ButtonPressed || e.kind == InputEvent::ButtonReleased)
            s += "@" + std::to_string(e.x) + "," + std::to_string(e.y);
    }
    return s;
}

// Compares the distance moved in each frame with the boost curve. The boost is 1 up to 0.3 s, then
// rises linearly: frame 36 is 0.6 s, giving 1 + 1.4 x 0.5 = 1.7, and from frame 54 it stays at
// 2.4.
TEST(Gamepad, FullDeflectionBoostsAfterThreeTenthsToTwoPointFourAtNineTenths) {
    PadGame g(100000);  // wide enough never to reach an edge
    gamepadSimulate("lx,1");
    // Comes to 5.6 units a frame. Even at full boost 60 frames cover at most about 806 units, far
    // less than the 50000 to the edge.
    const float base = 0.8f * 600.0f * kDt * 0.7f;  // not over the map view
    // The cursor starts in the middle of the window.
    float x = 50000.0f;
    for (int frame = 1; frame <= 60; ++frame) {
        g.step();
        const float t = static_cast<float>(frame) * kDt;
        const float boost = 1.0f + 1.4f * std::clamp((t - 0.3f) / 0.6f, 0.0f, 1.0f);
        const float moved = gamepadState().cursorX - x;
        x = gamepadState().cursorX;
        // Near 50000 neighbouring floats lie about 0.004 apart, so a step of 5.6 is rounded by up
        // to 0.002, or 0.00035 of the base. The tolerance has to leave room for that.
        ASSERT_NEAR(moved / base, boost, 2e-3) << "frame " << frame;
        if (frame <= 18) {
            ASSERT_NEAR(moved / base, 1.0f, 2e-3);
        }
        if (frame >= 54) {
            ASSERT_NEAR(moved / base, 2.4f, 2e-3);
        }
    }
    EXPECT_FLOAT_EQ(gamepadState().cursorY, 300.0f);
    // The mouse follows: a move to the rounded cursor each frame, never warped without polling.
    ASSERT_FALSE(g.queued.empty());
    EXPECT_EQ(g.queued.back().kind, InputEvent::PointerMoved);
    EXPECT_EQ(g.queued.back().x, static_cast<int>(std::lround(x)));
    EXPECT_TRUE(g.window->warps.empty());
}

// Each command is held for one frame. The half values fit a rescale from the edge of the dead zone
// to 1: (0.62 - 0.24) / 0.76 for the left stick, (0.56 - 0.12) / 0.88 for a trigger and (0.635 -
// 0.27) / 0.73 for the right stick are all 0.5. Yaw then raises that to the power 1.5.
TEST(Gamepad, DeadZonesHoldSticksAndTriggersStill) {
    struct Case {
        const char* command;
        bool cursorMoves;
        // Expected camera input after the one frame. The left trigger zooms positively and the
        // right one negatively; yaw has the opposite sign to the stick.
        float zoom, yaw;
    };
    const float k = 1.6f * kDt;
    const Case cases[] = {
        {"lx,0.2", false, 0, 0},
        {"ly,-0.24", false, 0, 0},
        {"lx,0.62", true, 0, 0},
        {"rx,0.26", false, 0, 0},
        {"lt,0.1", false, 0, 0},
        {"lt,1", false, k, 0},
        {"rt,0.56", false, -0.5f * k, 0},
        {"rx,1", false, 0, -1.7f * kDt},
        {"rx,-0.635", false, 0, 1.7f * kDt * std::pow(0.5f, 1.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new world for each case, since simulated axes stay set until another command changes
        // them.
        PadGame g;
        gamepadSimulate(c.command);
        g.step();
        EXPECT_EQ(gamepadState().cursorX != 400.0f || gamepadState().cursorY != 300.0f, c.cursorMoves);
        // Holds for "lx,0.62" too: a half deflection moves the cursor without starting the clock
        // of the boost.
        EXPECT_EQ(gamepadState().accelTime, 0.0f);
        EXPECT_NEAR(engine::cameraInputState().padZoom, c.zoom, 1e-6);
        EXPECT_NEAR(engine::cameraInputState().padYaw, c.yaw, 1e-6);
    }
}

TEST(Gamepad, PushingTheCursorAgainstAnEdgePansTheCamera) {
    PadGame g;
    // The pad takes over the display's cursor, so this places it. At x = 12 a push to the left
    // already counts as a push against the edge.
    engine::display()->cursor = {12, 300, true};
    gamepadSimulate("lx,-1");
    g.step();
    EXPECT_EQ(gamepadState().cursorX, 12.0f);
    EXPECT_NEAR(engine::cameraInputState().padPanX, -1.1f * kDt, 1e-6);
    EXPECT_EQ(engine::cameraInputState().padPanY, 0.0f);
    // Away from the edge nothing pans; with lb held the stick pans instead of moving the cursor.
    engine::cameraInputState() = {};
    gamepadSimulate("lx,1");
    g.step();
    EXPECT_GT(gamepadState().cursorX, 12.0f);
    EXPECT_EQ(engine::cameraInputState().padPanX, 0.0f);
    const float x = gamepadState().cursorX;
    // The stick is still at 1 from the earlier command, so lb changes what that same deflection
    // does.
    gamepadSimulate("lb");
    g.setting(u"veskControllerCamera", 9.0f);  // clamped to 2.5
    g.step();
    EXPECT_EQ(gamepadState().cursorX, x);
    EXPECT_NEAR(engine::cameraInputState().padPanX, 1.1f * 2.5f * kDt, 1e-6);
}

TEST(Gamepad, BoundKeysGoDownOnPressAndUpOnReleaseWithoutRepeat) {
    PadGame g;
    // Space is key code 7 in the events below.
    g.call(u"veskPadBind", {Value::string("x"), Value::string("Space")});
    // Button names ignore case but key names do not: "Y" is found, "space" is not. Pressing y
    // below must therefore send nothing.
    g.call(u"veskPadBind", {Value::string("Y"), Value::string("space")});  // not a key name: unbinds
    gamepadSimulate("x");
    gamepadSimulate("y");
    EXPECT_EQ(describe(g.step()), "key+7");
    // Half a second of holding, with `queued` covering all of it, so a repeated key would show up
    // as a second "key+7".
    g.steps(30);
    EXPECT_EQ(describe(g.queued), "key+7");
    gamepadSimulate("x,0");
    EXPECT_EQ(describe(g.step()), "key-7");
    // "start" always sends Esc, whatever it is bound to.
    g.call(u"veskPadBind", {Value::string("start"), Value::string("Space")});
    gamepadSimulate("start");
    EXPECT_EQ(describe(g.step()), "key+12");
    gamepadSimulate("start,0");
    EXPECT_EQ(describe(g.step()), "key-12");
}

// A hold binding sends press and release together in a single frame, and then nothing more until
// the button has been let go.
TEST(Gamepad, AHoldBindingFiresOnceInTheFrameThatPassesHalfASecond) {
    PadGame g;
    g.call(u"veskPadBind", {Value::string("x_hold"), Value::string("Enter")});
    gamepadSimulate("x");
    float held = 0;
    int firedAt = -1;
    // 36 frames are 0.6 s, which leaves at least five frames after the firing in which a second
    // one would be noticed.
    for (int frame = 1; frame <= 36; ++frame) {
        const float before = held;
        held += kDt;
        const std::string ev = describe(g.step());
        if (!ev.empty()) {
            EXPECT_EQ(ev, "key+6 key-6");
            EXPECT_EQ(firedAt, -1) << "fired twice";
            // The time held before this frame was still under the limit, so the key did not come a
            // frame late.
            EXPECT_LT(before, 0.5f);
            firedAt = frame;
        }
    }
    // Thirty float additions of 1/60 may end just below or just above 0.5, so either frame 30 or
    // frame 31 is right.
    EXPECT_GE(firedAt, 30);
    EXPECT_LE(firedAt, 31);
    // Released and held again: it fires again.
    gamepadSimulate("x,0");
    g.step();
    gamepadSimulate("x");
    // Drops the first firing from the record, so the check below sees the second hold alone.
    g.queued.clear();
    g.steps(32);
    EXPECT_EQ(describe(g.queued), "key+6 key-6");
}

TEST(Gamepad, BindingsNeedTheGameInterface) {
    PadGame g;
    g.call(u"veskPadBind", {Value::string("x"), Value::string("Space")});
    g.call(u"veskPadBind", {Value::string("y_hold"), Value::string("Enter")});
    // Index 2 is x and index 3 is y. The "_hold" suffix selects the second array, so a button can
    // carry both kinds of binding.
    EXPECT_EQ(gamepadState().pressBinding[2], 7);
    EXPECT_EQ(gamepadState().holdBinding[3], 6);
    // Without arguments the native clears every binding, press and hold alike.
    g.call(u"veskPadBind", {});
    EXPECT_EQ(gamepadState().pressBinding[2], 0);
    EXPECT_EQ(gamepadState().holdBinding[3], 0);
    g.call(u"veskPadBind", {Value::string("x"), Value::string("Space")});
    // A number in place of the object means there is no game interface. The next frame then erases
    // the bindings instead of merely skipping them, as the zero below shows.
    g.game.engine->root->var(u"gameUI") = Value::integer(1);
    gamepadSimulate("x");
    EXPECT_EQ(describe(g.step()), "");
    EXPECT_EQ(gamepadState().pressBinding[2], 0);
}

// Both "a" and "rpadclick" act as mouse button 0, and "r4" as button 1. Button 0 goes up only when
// neither of its sources is down any more.
TEST(Gamepad, PadButtonsAreMouseButtonsAtTheCursor) {
    PadGame g;
    gamepadSimulate("a");
    EXPECT_EQ(describe(g.step()), "down0@400,300");
    g.steps(5);
    gamepadSimulate("rpadclick");
    gamepadSimulate("a,0");
    EXPECT_EQ(describe(g.step()), "");  // still held through the touchpad click
    gamepadSimulate("rpadclick,0");
    gamepadSimulate("r4");
    // The release is queued before the new press, both at the cursor, here the middle of an 800 x
    // 600 window.
    EXPECT_EQ(describe(g.step()), "up0@400,300 down1@400,300");
}

TEST(Gamepad, LosingFocusReleasesEverythingOnce) {
    PadGame g;
    g.call(u"veskPadBind", {Value::string("x"), Value::string("Space")});
    gamepadSimulate("a");
    gamepadSimulate("x");
    EXPECT_EQ(describe(g.step()), "down0@400,300 key+7");
    // The simulated buttons stay down throughout. It is the frame that must release them, once,
    // and forget them, so that regaining focus counts as a new press.
    g.win->hasFocus = false;
    EXPECT_EQ(describe(g.step()), "up0@400,300 key-7");
    EXPECT_EQ(describe(g.step()), "");
    EXPECT_EQ(gamepadState().held, 0u);
    // Focus back with the buttons still down: pressed anew.
    g.win->hasFocus = true;
    EXPECT_EQ(describe(g.step()), "down0@400,300 key+7");
    // Switched off by the setting: the same release.
    g.setting(u"veskController", 0);
    EXPECT_EQ(describe(g.step()), "up0@400,300 key-7");
}

// Ten steps from -0.5 to 0.5 need eleven touch points, 0.1 apart; the twelfth frame lifts the
// finger.
TEST(Gamepad, ASwipeTouchesElevenFramesAndLiftsInTheTwelfth) {
    PadGame g;
    gamepadSimulate("lswipe,-0.5,0,0.5,0,10");
    std::vector<float> yaws;
    for (int frame = 1; frame <= 12; ++frame) {
        // Zeroed before each frame, so the value read afterwards is what that frame alone
        // contributed.
        engine::cameraInputState().padYaw = 0;
        g.step();
        EXPECT_EQ(gamepadState().touched[0], frame <= 11) << "frame " << frame;
        yaws.push_back(engine::cameraInputState().padYaw);
    }
    // The first touch only lands; each later one turns by -1.6 x 0.1.
    EXPECT_EQ(yaws[0], 0.0f);
    for (int i = 1; i < 11; ++i) EXPECT_NEAR(yaws[static_cast<std::size_t>(i)], -0.16f, 1e-5) << i;
    EXPECT_EQ(yaws[11], 0.0f);
    // Lifting keeps the last position, here the end of the swipe.
    EXPECT_NEAR(gamepadState().touchX[0], 0.5f, 1e-6);
}

TEST(Gamepad, SimulationCommands) {
    PadGame g;
    gamepadSimulate("A");
    EXPECT_EQ(gamepadState().simulated.buttons, 1u);
    gamepadSimulate("a,0");
    EXPECT_EQ(gamepadState().simulated.buttons, 0u);
    gamepadSimulate("lx,0.5");
    EXPECT_EQ(gamepadState().simulated.lx, 0.5f);
    gamepadSimulate("LX,0.7");  // axis names are exact; not a button either
    EXPECT_EQ(gamepadState().simulated.lx, 0.5f);
    gamepadSimulate("layout,ps");
    EXPECT_EQ(gamepadState().simulated.layout, 1);
    gamepadSimulate("rpad,0.25,-0.5");
    EXPECT_TRUE(gamepadState().simulated.touch[1].down);
    EXPECT_EQ(gamepadState().simulated.touch[1].y, -0.5f);
    // A touch without its second coordinate lifts the finger placed by the command before.
    gamepadSimulate("rpad,0.25");
    EXPECT_FALSE(gamepadState().simulated.touch[1].down);
    gamepadSimulate("lswipe,1,2,3");  // too short: no swipe
    EXPECT_EQ(gamepadState().swipes[0].counter, -1);
    gamepadSimulate("rswipe,0,0,1,1,0");  // no frames: no swipe
    EXPECT_EQ(gamepadState().swipes[1].counter, -1);
    // Ignored commands do not end the simulation; only "off" does.
    EXPECT_TRUE(gamepadState().simulating);
    EXPECT_EQ(gamepadState().simulated.kind, 3);
    gamepadSimulate("off");
    EXPECT_FALSE(gamepadState().simulating);
    EXPECT_EQ(gamepadState().simulated.layout, 1);  // kept for the next command
}

// A cursor that once became NaN would stay NaN through every later addition. The last check would
// notice, because NaN > 400 is false.
TEST(Gamepad, NonFiniteAxesLeaveTheCursorWhereItIs) {
    PadGame g;
    gamepadSimulate("lx,nan");
    gamepadSimulate("ry,inf");
    gamepadSimulate("rpad,nan,0");
    // Two frames, because a first touch only lands and the turning from a touchpad starts with the
    // second.
    g.steps(2);
    EXPECT_EQ(gamepadState().cursorX, 400.0f);
    EXPECT_EQ(gamepadState().cursorY, 300.0f);
    EXPECT_EQ(engine::cameraInputState().pitch, 0.0f);
    gamepadSimulate("lx,1");
    g.step();
    EXPECT_GT(gamepadState().cursorX, 400.0f);
}

TEST(Gamepad, ConnectionChangesLogOneLineEach) {
    PadGame g;
    g.step();  // nothing connected, nothing said
    gamepadSimulate("layout,deck");
    g.steps(3);
    gamepadSimulate("off");
    g.steps(3);
    const std::string log = g.game.log();
    // Counts occurrences by searching again one character after each match.
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("controller: connected (simulated, Steam Deck buttons)"), 1u) << log;
    EXPECT_EQ(count("controller: disconnected"), 1u) << log;
    // Counting the bare prefix proves that the two lines above are the only ones about the
    // controller, even though each state lasted three frames.
    EXPECT_EQ(count("controller:"), 2u) << log;
}

TEST(Gamepad, StatusAndLayoutNatives) {
    PadGame g;
    EXPECT_EQ(g.call(u"veskPadStatus", {}).toInt(), 0);
    EXPECT_EQ(g.game.vm().toStr(g.call(u"veskPadLayout", {})), u"");
    gamepadSimulate("layout,sc");
    gamepadSimulate("b");
    g.step();
    EXPECT_EQ(g.call(u"veskPadStatus", {}).toInt(), 3);
    EXPECT_EQ(g.game.vm().toStr(g.call(u"veskPadLayout", {})), u"steamcontroller");
    EXPECT_TRUE(g.call(u"veskPadPressed", {Value::string("B")}).asBool());
    EXPECT_TRUE(g.call(u"veskPadHeld", {Value::string("b")}).asBool());
    // An unknown name, or an argument that is not a string, answers false and raises no error.
    EXPECT_FALSE(g.call(u"veskPadHeld", {Value::string("nope")}).asBool());
    EXPECT_FALSE(g.call(u"veskPadHeld", {Value::integer(2)}).asBool());
    // Pressed is true only in the frame the button went down; held lasts as long as the button
    // does.
    g.step();
    EXPECT_FALSE(g.call(u"veskPadPressed", {Value::string("b")}).asBool());
    EXPECT_TRUE(g.call(u"veskPadHeld", {Value::string("b")}).asBool());
}

// Every name stands for one bit and case is ignored: "LPadClick" is bit 15, or 32768. Unknown and
// empty names give 0, a mask that matches no button.
TEST(Gamepad, ButtonNames) {
    EXPECT_EQ(engine::padButtonMask("a"), 1u);
    EXPECT_EQ(engine::padButtonMask("START"), 1u << 7);
    EXPECT_EQ(engine::padButtonMask("LPadClick"), 1u << 15);
    EXPECT_EQ(engine::padButtonMask("r5"), 1u << 20);
    EXPECT_EQ(engine::padButtonMask("r6"), 0u);
    EXPECT_EQ(engine::padButtonMask(""), 0u);
}

} // namespace
