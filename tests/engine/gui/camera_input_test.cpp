// The camera input: drags, wheel turns and pinches over the map view summed for the scripts,
// the right click held back until it is known not to be a drag, and the held keys.
#include "engine/gui/camera_input.h"

#include "engine/gui/desktop.h"
#include "engine/gui/key_codes.h"
#include "engine/gui/window_input.h"
#include "engine/runtime/window_object.h"
#include "script/value.h"
#include "tests/engine/control_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using engine::ControlObj;
using engine::DesktopObj;
using platform::InputEvent;
using script::Value;

namespace {

// A desktop "$d" with the map view "$player" (a control at 100..300 x 100..200) under the mouse,
// the input target of a game window; "MAIN" names the map view as its "$player".
struct CameraWorld : test::ControlWorld {
    script::Ref<engine::WindowObj> win;
    script::Ref<script::Object> main;
    DesktopObj* d = nullptr;
    std::vector<InputEvent> replay;
    explicit CameraWorld(bool withPlayer = true) {
        engine::registerInputNatives(vm());
        // The camera state and the modifiers are globals, so a drag or key left by an earlier test
        // would otherwise leak into this one.
        engine::cameraInputState() = engine::CameraInputState{};
        engine::g_modifiers = 0;
        EXPECT_EQ(start("$d = new_desktop(null); $d.width = 400; $d.height = 300;\n"
                        "$player = new_control($d); $player.left = 100; $player.top = 100;"
                        "$player.width = 200; $player.height = 100;\n"),
                  "");
        d = object<DesktopObj>(u"d");
        // A new control is enabled but not visible, so the flags are set before the mouse is
        // placed over the map view.
        for (const char16_t* n : {u"d", u"player"})
            control(n)->flags |= script::Object::kVisible | script::Object::kEnabled;
        win = script::Ref<engine::WindowObj>(new engine::WindowObj(vm().findClass("gsWindow_OGL")));
        win->inputTargets.emplace_back(0, script::Ref<script::Object>(d));
        win->updateInputTarget(vm());
        // No frame loop runs here, so the target that a frame would use is copied by hand.
        win->frameInputTarget = win->inputTarget;
        main = vm().newObject(nullptr, nullptr);
        vm().globals[u"MAIN"] = Value::object(main.get());
        // Without this member the control still lies under the mouse, but nothing names it as the
        // map view.
        if (withPlayer) vm().setMember(Value::object(main.get()), u"$player", Value::object(control(u"player")));
        // Both coordinates are divided by 300, the desktop's height, although the desktop is 400
        // wide.
        d->inputMouseMove(vm(), 150.0f / 300.0f, 150.0f / 300.0f);  // to (150, 150)
    }
    // Returns true when the camera takes the event. Events it hands back for the controls land in
    // `replay`, which is emptied first so that it holds the result of one call.
    bool offer(const InputEvent& e) {
        replay.clear();
        return engine::cameraInputEvent(vm(), win.get(), e, &replay);
    }
    // Calls "veskCameraInput" and returns its entries as numbers.
    std::vector<float> read() {
        Value* f = vm().findGlobal(u"veskCameraInput");
        EXPECT_TRUE(f);
        const Value a = vm().call(*f, {});
        std::vector<float> out;
        for (const Value& v : a.arrayObj()->elements) out.push_back(vm().toFloat(v));
        return out;
    }
    bool keyHeld(const char16_t* name) {
        Value* f = vm().findGlobal(u"veskKeyHeld");
        return vm().truthy(vm().call(*f, {Value::string(name)}));
    }
    void smooth(bool on) { vm().call(*vm().findGlobal(u"veskSmoothCamera"), {Value::boolean(on)}); }
};

TEST(CameraInput, ASmallRightMoveReachesTheControlsWholeAtRelease) {
    CameraWorld w;
    w.smooth(true);
    ASSERT_TRUE(engine::overWorld(w.vm(), w.win.get()));
    EXPECT_TRUE(w.offer(InputEvent::buttonPressed(100, 100, InputEvent::Right)));
    EXPECT_TRUE(w.replay.empty());
    // sqrt(3 * 3 + 4 * 4) = 5 stays below the distance that makes a drag. The move itself is not
    // taken, so the controls still see it.
    EXPECT_FALSE(w.offer(InputEvent::pointerMoved(103, 104)));  // 5 px
    EXPECT_TRUE(w.offer(InputEvent::buttonReleased(103, 104, InputEvent::Right)));
    ASSERT_EQ(w.replay.size(), 2u);
    EXPECT_EQ(w.replay[0].kind, InputEvent::ButtonPressed);
    // The held press comes back with its own position, not that of the release, so the controls
    // get the click where it began.
    EXPECT_EQ(w.replay[0].x, 100);
    EXPECT_EQ(w.replay[1].kind, InputEvent::ButtonReleased);
    const std::vector<float> sums = w.read();
    EXPECT_EQ(sums[3], 0.0f);
    EXPECT_EQ(sums[8], 0.0f);
}

TEST(CameraInput, ARightDragOfTenPixelsTurnsAndIsSwallowed) {
    CameraWorld w;
    w.smooth(true);
    EXPECT_TRUE(w.offer(InputEvent::buttonPressed(100, 100, InputEvent::Right)));
    EXPECT_FALSE(w.offer(InputEvent::pointerMoved(110, 100)));
    EXPECT_TRUE(w.offer(InputEvent::buttonReleased(110, 100, InputEvent::Right)));
    // Once the move counts as a drag, neither the press nor the release is handed back, so no
    // control sees a right click.
    EXPECT_TRUE(w.replay.empty());
    const std::vector<float> sums = w.read();
    ASSERT_EQ(sums.size(), 18u);
    // 10 pixels give 0.06, which is 0.006 per pixel.
    EXPECT_FLOAT_EQ(sums[3], 0.06f);
    EXPECT_EQ(sums[8], 1.0f);
}

TEST(CameraInput, ControlMiddleDragsAndPlainMiddlePasses) {
    CameraWorld w;
    w.smooth(true);
    EXPECT_FALSE(w.offer(InputEvent::buttonPressed(100, 100, InputEvent::Middle)));
    EXPECT_FALSE(w.offer(InputEvent::buttonReleased(100, 100, InputEvent::Middle)));
    engine::g_modifiers = 0x200;
    EXPECT_TRUE(w.offer(InputEvent::buttonPressed(100, 100, InputEvent::Middle)));
    EXPECT_FALSE(w.offer(InputEvent::pointerMoved(110, 120)));
    // The modifier matters at the press alone: letting it go in the middle of the drag does not
    // end the drag, as the next read shows.
    engine::g_modifiers = 0;
    EXPECT_EQ(w.read()[9], 1.0f);  // dragging
    EXPECT_TRUE(w.offer(InputEvent::buttonReleased(110, 120, InputEvent::Middle)));
    const std::vector<float> sums = w.read();
    // The read above already reset this entry, so the 1 stems from the release.
    EXPECT_EQ(sums[8], 1.0f);
    EXPECT_EQ(sums[9], 0.0f);
}

TEST(CameraInput, TwoReadsResetTheSumsAndKeepTheState) {
    CameraWorld w;
    w.smooth(true);
    EXPECT_TRUE(w.offer(InputEvent::wheelMoved(0, 0, 1.0f)));
    EXPECT_TRUE(w.offer(InputEvent::pinch(20, 30, InputEvent::PhaseUpdate, 2.0f)));
    EXPECT_TRUE(w.offer(InputEvent::pinch(25, 35, InputEvent::PhaseUpdate, 0.0f)));  // no zoom, moves
    engine::cameraPadInput({1, 2, 3, 4, 5, 1, 1});
    const std::vector<float> first = w.read();
    // Zoom is summed as a logarithm, so that steps add up: one wheel step gives -ln(1.2).
    EXPECT_FLOAT_EQ(first[0], -0.18232159f);
    // This is -ln(2) from the first pinch. The second has scale 0, which has no finite logarithm
    // and must add nothing, yet its position is the one reported in entries 6 and 7.
    EXPECT_FLOAT_EQ(first[1], -0.6931472f);
    EXPECT_EQ(first[6], 25.0f);
    EXPECT_EQ(first[7], 35.0f);
    EXPECT_EQ(first[14], 5.0f);
    EXPECT_EQ(first[15], 1.0f);
    EXPECT_EQ(first[17], 1.0f);
    const std::vector<float> second = w.read();
    // Of the 18 entries these 14 are sums that a read sets back to 0; the other four describe a
    // lasting state and survive it.
    for (int i : {0, 1, 2, 3, 4, 5, 8, 10, 11, 12, 13, 14, 16, 17}) EXPECT_EQ(second[static_cast<std::size_t>(i)], 0.0f) << i;
    for (int i : {6, 7, 9, 15}) EXPECT_EQ(second[static_cast<std::size_t>(i)], first[static_cast<std::size_t>(i)]) << i;
}

TEST(CameraInput, KeyHeldIsCaseSensitiveAndIgnoresSystemKeys) {
    CameraWorld w;
    // The result is ignored: the held keys are tracked whether or not the camera takes the event.
    w.offer(InputEvent::buttonPressed(0, 0, InputEvent::Left));
    EXPECT_TRUE(w.keyHeld(u"MouseLeft"));
    EXPECT_FALSE(w.keyHeld(u"mouseleft"));
    w.offer(InputEvent::buttonReleased(0, 0, InputEvent::Left));
    EXPECT_FALSE(w.keyHeld(u"MouseLeft"));
    w.offer(InputEvent::keyPressed('A', false, true));  // Alt+A
    EXPECT_FALSE(w.keyHeld(u"A"));
    w.offer(InputEvent::keyPressed('A', false, false));
    // The same key without the system flag counts as held, so it was the flag that kept Alt+A out.
    EXPECT_TRUE(w.keyHeld(u"A"));
}

TEST(CameraInput, WithoutAPlayerNothingIsTaken) {
    CameraWorld w(false);
    w.smooth(true);
    // The mouse is over the same control as in the other tests; what is missing is the "$player"
    // entry of "MAIN".
    EXPECT_FALSE(engine::overWorld(w.vm(), w.win.get()));
    EXPECT_FALSE(w.offer(InputEvent::buttonPressed(100, 100, InputEvent::Right)));
    EXPECT_FALSE(w.offer(InputEvent::wheelMoved(0, 0, 1.0f)));
    EXPECT_TRUE(w.offer(InputEvent::wheelMovedSideways(0, 0, 1.0f)));  // consumed, no sum
    const std::vector<float> sums = w.read();
    EXPECT_EQ(sums[0], 0.0f);
    EXPECT_EQ(sums[2], 0.0f);
}

} // namespace
