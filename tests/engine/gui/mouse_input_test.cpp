// The window's per-frame mouse: the input-target desktop follows the window's mouse position
// scaled to its size, only with the focus and "mouseCapture"; the mouse is confined only in
// full screen.
#include "engine/gui/mouse_input.h"

#include "engine/gui/desktop.h"
#include "engine/runtime/window_object.h"
#include "tests/engine/display_world.h"

#include <gtest/gtest.h>

using namespace vesk;
using engine::DesktopObj;
using script::Value;

namespace {

struct MouseWorld : test::DisplayWorld {
    engine::WindowObj* win = nullptr;
    script::Ref<DesktopObj> desk;
    MouseWorld() {
        engine::registerInputNatives(vm);
        win = dynamic_cast<engine::WindowObj*>(gameWindow.get());
        if (!win) {  // the window factory belongs to the display natives
            gameWindow = script::Ref<script::Object>(new engine::WindowObj(vm.findClass("gsWindow_OGL")));
            win = static_cast<engine::WindowObj*>(gameWindow.get());
        }
        desk = script::Ref<DesktopObj>(dynamic_cast<DesktopObj*>(vm.newObject(vm.findClass("gsDesktop"), nullptr).get()));
        desk->flags |= script::Object::kVisible | script::Object::kEnabled;
        desk->width = 800;
        desk->height = 450;
        window->width = 1600;
        window->height = 900;
        win->inputTargets.emplace_back(0, script::Ref<script::Object>(desk.get()));
        win->updateInputTarget(vm);
    }
    void capture(bool on) { setWindowValue(win, u"mouseCapture", Value::boolean(on)); }
};

TEST(PollMouse, FollowsTheWindowMouseOnlyWithFocusAndCapture) {
    MouseWorld w;
    engine::Display* d = w.installAsCurrent();
    d->cursor = {400, 300, true};
    const struct Case {
        const char* name;
        bool focus, capture, fullscreen;
        float x, y;     // the desktop's mouse after the frame
        bool confined;  // the frame's confineMouse
    } cases[] = {
        {"no capture", true, false, false, 0, 0, false},
        {"no focus", false, true, true, 0, 0, false},
        {"captured, windowed", true, true, false, 200, 150, false},
        {"captured, full screen", true, true, true, 200, 150, true},
    };
    for (const Case& c : cases) {
        w.desk->mouseX = w.desk->mouseY = 0;
        w.win->hasFocus = c.focus;
        w.capture(c.capture);
        w.window->fullscreen = c.fullscreen;
        w.window->confines.clear();
        engine::pollMouse(w.vm, w.win);
        EXPECT_EQ(w.desk->mouseX, c.x) << c.name;
        EXPECT_EQ(w.desk->mouseY, c.y) << c.name;
        EXPECT_EQ(w.window->confines, std::vector<bool>{c.confined}) << c.name;
        EXPECT_EQ(w.win->frameInputTarget.get(), w.desk.get()) << c.name;
    }

    // Without a position from the window events the mouse stays and is hit-tested again.
    d->cursor.valid = false;
    w.desk->mouseX = 17;
    engine::pollMouse(w.vm, w.win);
    EXPECT_EQ(w.desk->mouseX, 17.0f);
    EXPECT_EQ(w.desk->hoverControl.get(), w.desk.get());

    // A window below 2 pixels counts as 1 wide: the position scales from there and is clamped.
    d->cursor = {1, 0, true};
    w.window->width = 1;
    engine::pollMouse(w.vm, w.win);
    EXPECT_EQ(w.desk->mouseX, 800.0f);

    // A desktop of height 0 is left alone.
    w.desk->height = 0;
    w.desk->mouseX = 5;
    engine::pollMouse(w.vm, w.win);
    EXPECT_EQ(w.desk->mouseX, 5.0f);
}

TEST(PollMouse, WithoutADisplayOnlyTheFrameTargetChanges) {
    MouseWorld w;  // its display is never installed
    ASSERT_EQ(engine::display(), nullptr);
    w.capture(true);
    w.win->frameInputTarget = nullptr;
    w.desk->mouseX = 3;
    engine::pollMouse(w.vm, w.win);
    EXPECT_EQ(w.win->frameInputTarget.get(), w.desk.get());
    EXPECT_EQ(w.desk->mouseX, 3.0f);
    EXPECT_TRUE(w.window->confines.empty());
}

} // namespace
