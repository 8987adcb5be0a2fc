// The line panels' natives: the gauge control's width, the field defaults, "resetTexture", and
// "renderViewport" with its debug dumps on the test X server (llvmpipe).
#include "engine/display.h"
#include "engine/gui/control.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "render/gpu/device.h"
#include "script/binding.h"
#include "tests/engine/control_world.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace vesk;
using script::Object;
using script::Tag;
using script::Value;

namespace {

// The base class is constructed first, so vm() is ready when the natives are registered. Scripts
// passed to start() can then call new_gaugeControl and new_viewport.
struct PanelWorld : test::ControlWorld {
    PanelWorld() { engine::registerLinePanelNatives(vm()); }
};

// Gives a width of 0.5 * 200 + 10 = 110. The event handler counts rectangle changes in $n, which
// lets a test tell a real change from a tick that repeats the same width.
constexpr const char* kGauge =
    "$g = new_gaugeControl(null); $n = 0;\n"
    "event $g.onChangeRect :: () { $n = $n + 1; };\n"
    "$g.multiplier = 200; $g.offset = 10; $g.setArg(0, 0.5);\n";

TEST(LinePanelGauge, WidthFollowsTheValue) {
    PanelWorld w;
    ASSERT_EQ(w.start(kGauge), "");
    engine::ControlObj* g = w.control(u"g");
    ASSERT_NE(g, nullptr);
    g->tick(w.vm(), 0.1f);
    EXPECT_EQ(g->width, 110.0f);
    EXPECT_EQ(w.intVar(u"n"), 1);
    g->tick(w.vm(), 0.1f);
    EXPECT_EQ(w.intVar(u"n"), 1);  // the same value changes nothing

    // The cases share one gauge and run in order. The two that keep the width must come first,
    // while it is still 110 from the script's 0.5. After them 1 gives 1 * 200 + 10 = 210, and
    // false counts as 0, which leaves the offset 10.
    const struct Case {
        const char* name;
        Value arg;
        float width;
    } cases[] = {
        {"a string keeps the width", Value::string(u"7"), 110.0f},
        {"undefined keeps the width", Value(), 110.0f},
        {"an int counts", Value::integer(1), 210.0f},
        {"a bool counts", Value::boolean(false), 10.0f},
    };
    for (const Case& c : cases) {
        engine::setControlArg(w.vm(), g, 0, c.arg);
        // The new argument shows in the width after a tick, so each case ticks once before it
        // compares.
        g->tick(w.vm(), 0.1f);
        EXPECT_EQ(g->width, c.width) << c.name;
    }
}

TEST(LinePanelGauge, UnsetMultiplierAndOffset) {
    PanelWorld w;
    ASSERT_EQ(w.start("$g = new_gaugeControl(null); $g.setArg(0, 42);"), "");
    engine::ControlObj* g = w.control(u"g");
    ASSERT_NE(g, nullptr);
    g->tick(w.vm(), 0.1f);
    EXPECT_EQ(g->width, 42.0f);  // multiplier 1, offset 0
}

TEST(LinePanelFields, DefaultsUntilSet) {
    PanelWorld w;
    // $a is read before the assignment and $b after it, so one run shows both the default and the
    // stored value.
    ASSERT_EQ(w.start("$v = new_viewport(null);\n"
                      "$a = $v.maxDistance; $v.maxDistance = 50; $b = $v.maxDistance;\n"

                      "$d = $v.minDistance; $e = $v.clearColor;\n"),
              "")
        << w.run.reported();
    // The tags matter as well as the numbers: the default is a Float, while the script's 50 comes
    // back as an Int, not converted to the default's type.
    EXPECT_EQ(w.run.var(u"a").tag(), Tag::Float);
    EXPECT_EQ(w.run.var(u"a").asFloat(), 400.0f);
    EXPECT_EQ(w.run.var(u"b").tag(), Tag::Int);
    EXPECT_EQ(w.run.var(u"b").asInt(), 50);
    const Value v = w.run.var(u"v");
    // Assigning undefined brings the default back: the next read gives 400 again, not undefined
    // and not the earlier 50.
    w.vm().setMember(v, u"maxDistance", Value());
    EXPECT_EQ(w.vm().getMember(v, u"maxDistance").asFloat(), 400.0f);
    EXPECT_EQ(w.run.var(u"d").asFloat(), 0.1f);
    EXPECT_EQ(w.run.var(u"e").tag(), Tag::Int);
    // Script integers are signed, so opaque black reads back as a negative number; the cast
    // compares the bits.
    EXPECT_EQ(static_cast<std::uint32_t>(w.run.var(u"e").asInt()), 0xFF000000u);

    script::Ref<Object> item = w.vm().newObject(w.vm().findClass("gsGridObject"), nullptr);
    const Value o = Value::object(item.get());
    const Value width = w.vm().getMember(o, u"width");
    EXPECT_EQ(width.tag(), Tag::Int);
    EXPECT_EQ(width.asInt(), 1);
    w.vm().setMember(o, u"length", Value::string(u"x"));
    EXPECT_EQ(w.vm().getMember(o, u"length").toUtf8(), "x");  // stored unchanged, of any type
    EXPECT_EQ(w.vm().getMember(o, u"height").asInt(), 1);
    script::Ref<Object> camera = w.vm().newObject(w.vm().findClass("gsFixedCamera"), nullptr);
    // The default belongs to the class, not to the field name: maxDistance is 400 on a viewport
    // and -1 on a fixed camera.
    EXPECT_EQ(w.vm().getMember(Value::object(camera.get()), u"maxDistance").toFloat(), -1.0f);
}

TEST(LinePanelTargets, ResetTextureKeepsTheSize) {
    PanelWorld w;
    script::Ref<Object> video = w.vm().newObject(w.vm().findClass("gsVideo_OGL"), nullptr);
    // Width and height differ, so swapping them anywhere between the target and its new texture
    // would fail the size checks below.
    const Value args[] = {Value::integer(512), Value::integer(128)};
    // The native is called through the class's method table with an argument count and array, so
    // no script has to run.
    const Value target = video->cls->findMethod(u"new_textureTarget")->body(w.vm(), video.get(), 2, args);
    ASSERT_TRUE(target.is(Tag::Object));
    Object* t = target.objectPtr();
    // Read before the reset, because resetTexture replaces this variable. The call must return a
    // different texture object and leave that same object in the variable.
    const Value old = t->var(u"<texture>");
    const Value fresh = t->cls->findMethod(u"resetTexture")->body(w.vm(), t, 0, nullptr);
    ASSERT_TRUE(fresh.is(Tag::Object));
    EXPECT_NE(fresh.objectPtr(), old.objectPtr());
    EXPECT_EQ(t->var(u"<texture>").objectPtr(), fresh.objectPtr());
    auto* texture = dynamic_cast<engine::TextureObj*>(fresh.objectPtr());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 512);
    EXPECT_EQ(texture->height, 128);
    EXPECT_TRUE(texture->isRenderTarget);
    EXPECT_EQ(texture->name, u"<render target>");

    // Without a texture: 256 x 256.
    script::Ref<Object> bare = w.vm().newObject(w.vm().findClass("gsTextureTarget_OGL"), nullptr);
    const Value made = bare->cls->findMethod(u"resetTexture")->body(w.vm(), bare.get(), 0, nullptr);
    auto* m = dynamic_cast<engine::TextureObj*>(made.objectPtr());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 256);
    EXPECT_EQ(m->height, 256);
}

// Child body: a window, a viewport with an empty scene, a camera, a 16 x 8 texture-target effect
// and a clear colour, and nine "renderViewport" calls, with VESK_DEBUG_PREVIEW from the parent.
TEST(LiveLinePanelChild, DISABLED_RenderViewport) {
    // SDL reads this variable when its video part starts, so it is set before the script opens the
    // window.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    engine::host().headless = false;
    engine::host().quit = false;
    std::string script =
        "$settings = this; $veskRenderer = 0;\n"
        "$w = new_window(\"game\", this); $w.width = 100; $w.height = 100; $w.init();\n"
        "$vp = new_viewport($w.video); $vp.clearColor = color(10, 20, 30, 128);\n"
        "$vp.scene = new_scene(this); $vp.camera = new_fixedCamera(this);\n"
        // With a texture target the control's size counts in heights of the texture: 16 x 8.
        "$vp.width = 2; $vp.height = 1;\n"
        "$t = $w.video.new_textureTarget(16, 8); $vp.addEffect($t);\n";
    // One call more than the eight dumps the parent expects, so that the parent can check that the
    // ninth writes no file.
    for (int i = 0; i < 9; ++i) script += "$w.video.renderViewport($vp);\n";
    script += "print(\"rendered\");\n";
    {
        // The inner block sets the order of teardown: the device and then the display are released
        // while the game still exists, and the game itself goes at the closing brace.
        test::ScriptedGame game(script);
        // The parent sees this process through its output and exit code. It looks for "rendered",
        // which the script prints after its last render call, and for the display and device
        // lines.
        for (const std::string& p : game.printed) std::printf("%s\n", p.c_str());
        for (const std::string& e : game.errors) std::printf("error %s\n", e.c_str());
        std::printf("display=%d\n", int(engine::display() != nullptr));
        std::printf("device=%s\n", render::gpu::dev() ? render::gpu::dev()->backendName() : "none");
        render::gpu::setDevice(nullptr);
        engine::installDisplay(nullptr);
    }
    engine::host().headless = true;
}

class LiveLinePanel : public test::LiveWindowTest {};

TEST_F(LiveLinePanel, RenderViewportDumpsTheClearedTarget) {
    // On the OpenGL device, and on the Vulkan device (lavapipe) that VESK_RENDERER asks for.
    for (const char* renderer : {"", "vulkan"}) {
        SCOPED_TRACE(*renderer ? renderer : "opengl");
        // A new directory for each renderer, so images from the first pass cannot satisfy the
        // checks of the second.
        test::TempDir dir;
        test::ChildOptions o = *renderer ? test::vulkanValidated() : test::ChildOptions{};
        // The value is a path prefix, not a file name: the dumps appear as p-0.png, p-1.png and so
        // on.
        o.env["VESK_DEBUG_PREVIEW"] = (dir / "p").string();
        const test::ChildResult r = test::runTestInChild("LiveLinePanelChild.DISABLED_RenderViewport", o);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // A validation message need not change the exit code, so both output streams are searched
        // for one.
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
        ASSERT_NE(r.out.find("rendered\n"), std::string::npos) << r.out << r.err;
        ASSERT_NE(r.out.find("display=1"), std::string::npos) << r.out << r.err;
        // Checks the backend that was really created, so a fallback to the other one cannot pass
        // unnoticed.
        EXPECT_NE(r.out.find(*renderer ? "device=Vulkan" : "device=OpenGL"), std::string::npos) << r.out;
        for (int i = 0; i < 8; ++i) {
            const std::filesystem::path png = dir / ("p-" + std::to_string(i) + ".png");
            ASSERT_TRUE(std::filesystem::exists(png)) << png;
            const std::string bytes = test::readFile(png);
            std::vector<uint8_t> rgba;
            int width = 0, height = 0;
            ASSERT_TRUE(
                test::libpngDecodeRgba(std::vector<uint8_t>(bytes.begin(), bytes.end()), rgba, width, height, nullptr));
            // The size of the texture target, not of the 100 x 100 window or the 2 x 1 viewport
            // control.
            EXPECT_EQ(width, 16);
            EXPECT_EQ(height, 8);
            // The scene pass clears the texture target to the clear colour, its alpha 128 included.
            int wrong = 0;
            // Counts wrong pixels, four bytes at a time, so a bad image gives one failure instead
            // of up to 16 * 8 = 128.
            for (std::size_t p = 0; p < rgba.size(); p += 4)
                wrong += rgba[p] != 10 || rgba[p + 1] != 20 || rgba[p + 2] != 30 || rgba[p + 3] != 128;
            EXPECT_EQ(wrong, 0) << png;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "p-8.png"));
    }
}

} // namespace
