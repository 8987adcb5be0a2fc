// The display natives without a real window: the window factory, the added methods with and
// without a display, and "init" refusing while headless or when a display exists.
#include "engine/display.h"

#include "engine/gui/control.h"
#include "engine/runtime/host.h"
#include "engine/registrations.h"
#include "engine/runtime/window_object.h"
#include "script/script_error.h"
#include "tests/engine/display_world.h"
#include "tests/engine/scripted_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using script::Value;

namespace {

// The natives bound over the display world's VM; the display installed only on demand.
struct NativesWorld : test::DisplayWorld {
    script::Ref<script::Object> win;
    // The natives are registered first, so they are already in the VM when the window object is
    // made.
    NativesWorld() {
        engine::registerObjectNatives(vm);
        engine::registerDisplayNatives(vm);
        win = vm.newObject(vm.findClass("gsWindow_OGL"), nullptr);
    }
    // This body runs before win and the base world are destroyed, so an installed display gives up
    // its window reference while the VM still exists.
    ~NativesWorld() {
        if (engine::display()) engine::installDisplay(nullptr);
    }
    // Ownership of the display moves to the engine, so display is empty afterwards. Tests set its
    // fields before calling this and reach it through engine::display() later.
    void install() {
        display->currentWindow = win;
        engine::installDisplay(std::move(display));
    }
    // The method is looked up on the object by name and then called, the way a script would reach
    // it.
    Value call(script::Object* o, const char16_t* method, std::vector<Value> args = {}) {
        return vm.call(vm.getMember(Value::object(o), method), args);
    }
    Value call(const char16_t* method, std::vector<Value> args = {}) { return call(win.get(), method, std::move(args)); }
};

TEST(DisplayNatives, TheWindowClassMakesWindowObjects) {
    NativesWorld w;
    // The cast proves that the class name leads to a real WindowObj and not to a plain script
    // object.
    auto* o = dynamic_cast<engine::WindowObj*>(w.win.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->totalFrames, 0u);
    EXPECT_TRUE(o->inputTargets.empty());
    EXPECT_TRUE(o->hasFocus);
    EXPECT_EQ(o->count, 1) << "held by the test alone";
}

TEST(DisplayNatives, WithoutADisplay) {
    NativesWorld w;
    // Each native needs an answer that scripts can use when there is no display: scale 1, progress
    // -1 and, for the apply call, 0 for nothing changed.
    EXPECT_EQ(w.call(u"veskUiScale").asFloat(), 1.0f);
    EXPECT_EQ(w.call(u"veskTextureUpscaleProgress").asInt(), -1);
    EXPECT_EQ(w.call(u"veskApplyDisplay", {Value::boolean(false), Value::integer(800), Value::integer(600)}).asInt(), 0);
    // The effect timer is a method of the window's video member, so that object has to be resolved
    // first.
    script::Object* video = w.vm.resolve(w.vm.getMember(Value::object(w.win.get()), u"video")).objectPtr();
    EXPECT_EQ(w.call(video, u"getEffectTimer").asFloat(), 0.0f);
    EXPECT_EQ(w.call(u"veskLeiaSrDisplay").str(), u"");
    // The display world brings a recording device; it is removed here to reach the case with no
    // device at all.
    render::gpu::setDevice(nullptr);
    EXPECT_EQ(w.call(u"veskGraphicsCaps").asInt(), 0) << "no device";
}

TEST(DisplayNatives, GraphicsCapabilities) {
    struct Case {
        const char* name;
        const char* text;
        bool fsr, frameGen, rays, reflections, hdr;
        int32_t caps;
    };
    // The sums show the bits: a text that starts with Vulkan gives 1, fsr 2 and hdr 32, so Vulkan
    // with HDR is 1 + 32 = 33. Frame generation, ray queries and reflections share the remaining
    // 28 of 63. In the last row the word Vulkan comes late in the text, so only the 2 for fsr is
    // left.
    const Case cases[] = {
        {"OpenGL, nothing else", "OpenGL 3.3 recording", false, false, false, false, false, 0},
        {"Vulkan with HDR", "Vulkan 1.3 recording", false, false, false, false, true, 33},
        {"everything but autostereo", "Vulkan 1.3 recording", true, true, true, true, true, 63},
        {"Vulkan in the middle of the text", "OpenGL, not Vulkan", true, false, false, false, false, 2},
    };
    for (const Case& k : cases) {
        // A new world for each row keeps the flags of one case out of the next.
        NativesWorld w;
        w.device->caps.text = k.text;
        w.device->caps.fsr = k.fsr;
        w.device->caps.frameGen = k.frameGen;
        w.device->caps.rayQueries = k.rays;
        w.device->caps.rayReflections = k.reflections;
        w.device->caps.hdr = k.hdr;
        EXPECT_EQ(w.call(u"veskGraphicsCaps").asInt(), k.caps) << k.name;
    }
}

TEST(DisplayNatives, WithADisplay) {
    NativesWorld w;
    // Both values are set before install, which moves the display away from the world.
    w.display->uiScale = 1.5f;
    w.display->effectClock = 12.5f;
    w.install();
    EXPECT_EQ(w.call(u"veskUiScale").asFloat(), 1.5f);
    script::Object* video = w.vm.resolve(w.vm.getMember(Value::object(w.win.get()), u"video")).objectPtr();
    EXPECT_EQ(w.call(video, u"getEffectTimer").asFloat(), 12.5f);

    // Only the current window may change the display.
    script::Ref<script::Object> other = w.vm.newObject(w.vm.findClass("gsWindow_OGL"), nullptr);
    // The arguments are full screen, width, height and forced. Even a forced request from a window
    // that is not current returns 0 and reaches no window.
    const std::vector<Value> args{Value::boolean(true), Value::integer(800), Value::integer(600), Value::boolean(true)};
    EXPECT_EQ(w.call(other.get(), u"veskApplyDisplay", args).asInt(), 0);
    EXPECT_TRUE(w.window->requests.empty());
    // Three arguments: not forced, so a new scripts' size is refused with 2.
    EXPECT_EQ(w.call(u"veskApplyDisplay", {Value::boolean(false), Value::integer(800), Value::integer(600)}).asInt(), 2);
    EXPECT_TRUE(w.window->requests.empty());
    EXPECT_EQ(w.call(u"veskApplyDisplay", args).asInt(), 2);
    // Full screen takes the desktop's 1920x1080 in place of the 800x600 asked for. Comparing the
    // whole list also proves that the two refused calls sent nothing.
    EXPECT_EQ(w.window->requests, (std::vector<std::string>{"setFullscreen 1 1920x1080"}));
}

TEST(DisplayNatives, SetRectPlacesControlsOnly) {
    NativesWorld w;
    script::Ref<script::Object> c = w.vm.newObject(w.vm.findClass("gsControl"), nullptr);
    auto* control = dynamic_cast<engine::ControlObj*>(c.get());
    ASSERT_NE(control, nullptr);
    // Integers and fractions are mixed on purpose: 2.5 must arrive unrounded.
    const Value r = w.call(u"veskSetRect", {Value::object(c.get()), Value::integer(1), Value::number(2.5f),
                                            Value::integer(30), Value::integer(40)});
    EXPECT_TRUE(r.isUndefined());
    EXPECT_EQ(control->left, 1.0f);
    EXPECT_EQ(control->top, 2.5f);
    EXPECT_EQ(control->width, 30.0f);
    EXPECT_EQ(control->height, 40.0f);

    // Not a control, or destroyed: nothing happens.
    script::Ref<script::Object> plain = w.vm.newObject(w.vm.findClass("gsModule"), nullptr);
    EXPECT_TRUE(w.call(u"veskSetRect", {Value::object(plain.get()), Value::integer(5), Value::integer(5),
                                        Value::integer(5), Value::integer(5)})
                    .isUndefined());
    EXPECT_TRUE(w.call(u"veskSetRect", {Value::integer(3), Value::integer(5), Value::integer(5), Value::integer(5),
                                        Value::integer(5)})
                    .isUndefined());
    // c still holds a reference after destroy, so control can be read to show that its place did
    // not change.
    w.vm.destroy(c.get());
    w.call(u"veskSetRect", {Value::object(c.get()), Value::integer(9), Value::integer(9), Value::integer(9),
                            Value::integer(9)});
    EXPECT_EQ(control->left, 1.0f);
    w.call(u"veskSetRect", {Value::object(c.get())});
    EXPECT_EQ(control->left, 1.0f) << "five arguments exactly";
}

TEST(DisplayNatives, InitDoesNothingWhileHeadlessOrWithADisplay) {
    NativesWorld w;
    // The test relies on the headless flag being set; without it, init would go on to open a
    // window.
    ASSERT_TRUE(engine::host().headless);
    EXPECT_TRUE(w.call(u"init").isUndefined());
    EXPECT_EQ(engine::display(), nullptr);
    // No mode was stored, so init gave up before it described a display.
    EXPECT_TRUE(w.win->fieldValues.count(u"mode") == 0);

    w.install();
    engine::Display* d = engine::display();
    // With the flag cleared, the existing display is the one thing left to stop the second init.
    // The flag is set back right after the call because the host is shared by later tests.
    engine::host().headless = false;
    script::Ref<script::Object> second = w.vm.newObject(w.vm.findClass("gsWindow_OGL"), nullptr);
    w.call(second.get(), u"init");
    engine::host().headless = true;
    EXPECT_EQ(engine::display(), d) << "a second init keeps the display";
    // The second window must not take over the display either.
    EXPECT_EQ(d->currentWindow.get(), w.win.get());
    EXPECT_FALSE(engine::host().quit);
}

// The display stays after the engine; the window object it rendered for goes with the VM.
TEST(DisplayNatives, TheEngineTakesItsWindowBackFromTheDisplay) {
    // There is no NativesWorld here, so the test installs the device itself and removes it at the
    // end.
    test::installRecordingDevice();
    auto game = std::make_unique<test::ScriptedGame>("$w = new_window(\"game\", this);\n");
    script::Object* win = game->var(u"w");
    ASSERT_NE(dynamic_cast<engine::WindowObj*>(win), nullptr);
    auto d = std::make_unique<engine::Display>();
    d->currentWindow = win;
    engine::installDisplay(std::move(d));
    // This ends the engine and its VM while the display lives on. The display must have let go of
    // the window by then, or it would hold a reference into a VM that is gone.
    game.reset();
    ASSERT_NE(engine::display(), nullptr);
    EXPECT_FALSE(engine::display()->currentWindow);
    // The display goes before the device, and both are cleared so that the next test starts
    // without them.
    engine::installDisplay(nullptr);
    render::gpu::setDevice(nullptr);
}

} // namespace
