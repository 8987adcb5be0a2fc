// The style passes and the style preview on the recording device: settings to program inputs,
// sample-count retries, the pass order and parameters, post programs that are missing or do not
// build, the post-hook program failing, the preview's native, countdown, fallbacks and saved file.
#include "core/disk_file.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/runtime/host.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/style_state.h"
#include "engine/scene/viewport_scene.h"
#include "render/png_write.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/scene_world.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_reference.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {
namespace {

using script::Value;
using Files = std::vector<std::pair<std::string, std::string>>;

// post.vertex is shared by the fragment files: with it left out, loadPostProgram returns 0 even
// for grade.fragment. The style path needs grade, tiltshift and dof together, while menulayers
// draws the preview's fallback picture.
const char* const kShaders[] = {"post.vertex", "grade.fragment", "tiltshift.fragment", "dof.fragment",
                                "menulayers.fragment"};

// The engine's own shader files at their virtual paths, less `leaveOut`.
Files shaderFiles(const std::string& leaveOut = "") {
    Files files;
    for (const char* name : kShaders) {
        if (name == leaveOut) continue;
        // The text comes from the source tree, so the programs are built from the engine's real
        // shaders and an edit to those files reaches these tests.
        const std::string text = test::readFile(std::filesystem::path(VESK_SOURCE_DIR) / "data/vesk/shaders" / name);
        files.emplace_back(std::string("vesk/shaders/") + name, text);
    }
    return files;
}

// Adds layer_1 to layer_<layers> to a copy of the list. The preview needs all eight, so passing 7
// makes a world whose last layer is missing.
Files withMenuLayers(Files files, int layers = 8) {
    test::DdsShape shape;
    shape.width = shape.height = 4;
    // 4 x 4 pixels at 4 bytes each give the 64 bytes of mid-grey.
    const std::vector<uint8_t> dds = test::buildDds(shape, std::vector<uint8_t>(64, 0x80));
    for (int i = 1; i <= layers; ++i)
        files.emplace_back("metro/ui/menus/animation/layer_" + std::to_string(i) + ".dds", test::bytesText(dds));
    return files;
}

// A scene world with the shader files mounted and a settings object the style code can find. The
// style passes and the preview live in process-wide state, so it is reset on entry and on exit;
// otherwise a style path turned off in one test would stay off in the next.
struct StyleWorld : test::SceneWorld {
    script::Ref<script::Object> settings;
    explicit StyleWorld(const Files& files = shaderFiles()) : SceneWorld("", files) {
        resetStyleState();
        // The base class is built first, so the VM and the engine root exist here. The object is
        // stored as the root's "settings" variable and kept in this Ref, so setting() writes to
        // the object that the style code reads.
        settings = vm().newObject(vm().findClass("gsModule"), game.engine->root.get());
        game.engine->root->var(u"settings") = Value::object(settings.get());
    }
    // This body runs before the members and the base class are destroyed, so the state is reset
    // while the VM and the device it refers to still exist.
    ~StyleWorld() { resetStyleState(); }
    void setting(const char16_t* key, float value) { settings->var(key) = Value::number(value); }

    // One styled viewport at (10, 5), 64 x 32, in a 200 x 100 window.
    void finish(const render::SceneView* view = nullptr) {
        // styleTarget must come first and with the same size, because styleFinish reads the target
        // it prepares. A failed ASSERT returns from finish() alone; the calling test goes on to
        // its own checks.
        ASSERT_NE(styleTarget(*display, vm(), 64, 32, 0), nullptr);
        // The values 1, 500 and 20 come back as the first three numbers of custom1 in the depth
        // blur pass. The rectangle's y of 5 is counted from the window's top.
        styleFinish(*display, vm(), 10, 5, 64, 32, 1, 500, 20, 200, 100, view);
    }
    // Needs at least one recorded draw, so check the size first. The reference points into the
    // device's list and does not outlive a clear or a later draw that makes the list grow.
    const test::RecordingDevice::Draw& lastDraw() const { return device->draws.back(); }
    // An input that was not set gives an empty vector, so a comparison fails cleanly; check the
    // size before indexing the result.
    static std::vector<float> uniform(const test::RecordingDevice::Draw& d, const std::string& name) {
        auto it = d.uniforms.find(name);
        return it == d.uniforms.end() ? std::vector<float>{} : it->second;
    }
};

// The first four numbers of a colour style, which the grade pass receives as custom0. Numbers 4 to
// 6 travel in custom1.
std::vector<float> preset(int style) {
    const ColorStyle& s = colorStyle(style);
    return {s.p[0], s.p[1], s.p[2], s.p[3]};
}

TEST(StyleSettings, PresetVignetteAndGrainReachTheGradePass) {
    struct Case {
        float style, vignette, grain;
        int preset;
        float vignetteStrength, grainStrength;
    } const cases[] = {
        {0, 0, 0, 0, 0, 0},       {7, 1, 2, 5, 0.3f, 0.06f}, {-2, 2, 1, 0, 0.55f, 0.035f},
        {2.9f, 5, -1, 2, 0.55f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StyleWorld w;
        w.setting(u"veskColorStyle", c.style);
        w.setting(u"veskVignette", c.vignette);
        w.setting(u"veskFilmGrain", c.grain);
        w.device->draws.clear();
        w.finish();
        // With no blur, hook or capture wanted, the grade is the single pass.
        ASSERT_EQ(w.device->draws.size(), 1u) << c.style;
        const auto& d = w.lastDraw();
        EXPECT_EQ(d.program, stylePasses().grade);
        EXPECT_EQ(StyleWorld::uniform(d, "custom0"), preset(c.preset)) << c.style;
        const ColorStyle& s = colorStyle(c.preset);
        EXPECT_EQ(StyleWorld::uniform(d, "custom1"), (std::vector<float>{s.p[4], s.p[5], s.p[6], 0})) << c.style;
        const std::vector<float> custom2 = StyleWorld::uniform(d, "custom2");
        ASSERT_EQ(custom2.size(), 4u);
        EXPECT_EQ(custom2[0], c.vignetteStrength) << c.style;
        EXPECT_EQ(custom2[1], c.grainStrength) << c.style;
        EXPECT_EQ(d.framebuffer, 0u);
        EXPECT_TRUE(d.scissorTest);
        // The device counts y from the bottom: 100 - 5 - 32 = 63. The scissor has the same
        // rectangle, so the pass cannot touch the window around the viewport.
        EXPECT_EQ((std::vector<int>(d.viewport, d.viewport + 4)), (std::vector<int>{10, 63, 64, 32}));
        EXPECT_EQ((std::vector<int>(d.scissor, d.scissor + 4)), (std::vector<int>{10, 63, 64, 32}));
        ASSERT_EQ(d.textures.size(), 1u);
        EXPECT_EQ(d.textures[0].texture, stylePasses().style.color) << "the style target goes straight to the window";
        // The viewport is set back to the whole window after the last pass, so later drawing is
        // not squeezed into the styled rectangle.
        EXPECT_EQ(w.device->calls.back(), "viewport 0 0 200 100");
    }
}

// A setting counts once its whole part is above zero: vignette 0.9 is cut to 0 and leaves the
// style path idle, as does a negative style. The row with a null key leaves the settings object
// untouched.
TEST(StyleSettings, ActiveWhenAnySettingIsAboveZeroOrACaptureWaits) {
    struct Case {
        const char16_t* key;
        float value;
        bool active;
    } const cases[] = {
        {nullptr, 0, false},          {u"veskFilmGrain", 1, true}, {u"veskVignette", 0.9f, false},
        {u"veskLensBlur", 3, true},   {u"veskColorStyle", -4, false}, {u"veskColorStyle", 1, true},
    };
    for (const Case& c : cases) {
        StyleWorld w;
        if (c.key) w.setting(c.key, c.value);
        EXPECT_EQ(styleActive(w.vm()), c.active) << (c.key ? c.value : -1);
    }
    StyleWorld w;
    // A countdown of -1 means no capture is wanted; 0 means one is waiting. The scene must then go
    // through the style target even with all settings at zero, or there would be nothing to
    // capture.
    stylePreview().countdown = 0;
    EXPECT_TRUE(styleActive(w.vm()));
}

TEST(StyleSettings, GrainFrameAdvancesTwentyFourTimesASecondBelow977) {
    // The frame is the whole part of seconds * 24, modulo 977. 40.7 s gives 976.8, so 976; 40.71 s
    // gives 977.04, which wraps to 0. The 1e-9 keeps 1/24 s from rounding to just under frame 1,
    // and negative time gives 0.
    const std::pair<double, int> cases[] = {{0, 0}, {1.0 / 24 + 1e-9, 1}, {1, 24}, {40.7, 976}, {40.71, 0}, {1e6, 24000000 % 977}, {-3, 0}};
    for (const auto& [seconds, frame] : cases) EXPECT_EQ(grainFrame(seconds), frame) << seconds;
    for (double s = 0; s < 200; s += 0.37) EXPECT_LT(grainFrame(s), 977) << s;
}

TEST(StyleSettings, LensBlurRadiusByMode) {
    struct Case {
        float mode, depth, focus, screenY, radius;
    } const cases[] = {
        {0, 20, 10, 0.9f, 0},     {1, 20, 10, 0.5f, 6},      {1, 10, 10, 0.5f, 0},
        {1, 9, 10, 0.5f, std::clamp((1 / 9.0f - 0.1f) * 0.35f * 120, 0.0f, 1.0f) * 6},
        {2, 0, 0.5f, 0, 10},      {3, 5, 5, 0.55f, 0},       {3, 5, 5, 0.95f, 8},
        {3, 5, 5, 0.05f, 8},      {9, 5, 5, 0.95f, 8},       {-1, 20, 10, 0.9f, 0},
    };
    for (const Case& c : cases) {
        StyleWorld w;
        w.setting(u"veskLensBlur", c.mode);
        EXPECT_FLOAT_EQ(lensBlurRadiusAt(w.vm(), c.depth, c.focus, c.screenY), c.radius)
            << c.mode << " " << c.depth << " " << c.screenY;
    }
}

// From 4 samples the tries go 4, 2, 0, and the first accepted count is kept. From 3 they go 3, 1
// and then run out, since the next step is below zero, so no target is made. A negative request
// starts at 0.
TEST(StyleTarget, RefusedSampleCountsStepDownByTwo) {
    struct Case {
        int samples, failFrom;  // the device refuses framebuffers of failFrom samples or more
        int made;               // -1: none, style off for good
    } const cases[] = {{4, 3, 2}, {4, 1, 0}, {3, 1, -1}, {0, 0, 0}, {-5, 0, 0}, {8, 0, 8}};
    for (const Case& c : cases) {
        StyleWorld w;
        // A failFrom of 0 switches the refusal off.
        w.device->failFramebufferSamples = c.failFrom;
        render::RenderTarget* t = styleTarget(*w.display, w.vm(), 32, 16, c.samples);
        if (c.made < 0) {
            EXPECT_EQ(t, nullptr) << c.samples;
            EXPECT_TRUE(stylePasses().styleOff);
            // The device would accept a target from here on, so the null result below comes from
            // the remembered styleOff flag and not from a new failure.
            w.device->failFramebufferSamples = 0;
            EXPECT_EQ(styleTarget(*w.display, w.vm(), 32, 16, 0), nullptr) << "off for good";
            continue;
        }
        ASSERT_NE(t, nullptr) << c.samples;
        EXPECT_EQ(t->samples, c.made) << c.samples;
        EXPECT_NE(t->depthTexture, 0u);
        EXPECT_EQ(t->hookData, 0u) << "no post hooks registered";
        // Asks for the count that was made, not the one first requested, so neither size nor
        // samples differ and the same target comes back.
        EXPECT_EQ(styleTarget(*w.display, w.vm(), 32, 16, c.made), t) << "kept while nothing changes";
    }
}

TEST(StylePrograms, MissingFilesAreSilentAndBuildFailuresAreLogged) {
    {
        StyleWorld w(shaderFiles("dof.fragment"));
        // Programs load one by one: the missing dof file does not stop the grade from building.
        EXPECT_NE(loadPostProgram(*w.display, w.vm(), "grade.fragment"), 0u);
        EXPECT_EQ(loadPostProgram(*w.display, w.vm(), "dof.fragment"), 0u);
        EXPECT_EQ(loadPostProgram(*w.display, w.vm(), "nothing.fragment"), 0u);
        EXPECT_FALSE(test::has(w.game.log(), "vesk/shaders/")) << w.game.log();
        // One of the three style programs missing turns the style path off.
        EXPECT_EQ(styleTarget(*w.display, w.vm(), 32, 16, 0), nullptr);
        EXPECT_TRUE(stylePasses().styleOff);
    }
    {
        StyleWorld w(shaderFiles("post.vertex"));
        EXPECT_EQ(loadPostProgram(*w.display, w.vm(), "grade.fragment"), 0u);
        EXPECT_FALSE(test::has(w.game.log(), "vesk/shaders/")) << w.game.log();
    }
    {
        StyleWorld w;
        // The file is present this time and the build itself fails, which unlike a missing file
        // must leave a log line with the shader's path and the driver's message.
        w.device->failBuildText = "tilt-shift";
        EXPECT_EQ(loadPostProgram(*w.display, w.vm(), "tiltshift.fragment"), 0u);
        EXPECT_TRUE(test::has(w.game.log(), "vesk/shaders/tiltshift.fragment: 0:1(1): error: injected failure"))
            << w.game.log();
        // No blur is switched on here, yet the style path still refuses: its programs are needed
        // up front, not when a mode first uses them.
        EXPECT_EQ(styleTarget(*w.display, w.vm(), 32, 16, 0), nullptr);
    }
}

// Modes 1 and 2 use the depth program and differ in radius and in the last number of custom1, 120
// against 250. Mode 3 uses the tilt-shift program with centre 0.5, sharp half-width 0.1 and
// falloff 0.35. Mode 6 is held at 3.
TEST(StylePasses, LensBlurRunsTwoPassesBeforeTheGrade) {
    struct Case {
        float mode;
        bool tilt;
        float radius;
        std::vector<float> custom1;
    } const cases[] = {
        {1, false, 6, {1, 500, 20, 120}},
        {2, false, 10, {1, 500, 20, 250}},
        {3, true, 8, {0.5f, 0.1f, 0.35f, 0}},
        {6, true, 8, {0.5f, 0.1f, 0.35f, 0}},
    };
    for (const Case& c : cases) {
        StyleWorld w;
        w.setting(u"veskLensBlur", c.mode);
        w.device->draws.clear();
        w.finish();
        // The chain is style target to blurA, blurA to blurB, then the grade from blurB to the
        // window. Two targets are needed because a pass cannot read the texture it is drawing
        // into.
        ASSERT_EQ(w.device->draws.size(), 3u) << c.mode;
        const StylePasses& s = stylePasses();
        const auto& across = w.device->draws[0];
        const auto& down = w.device->draws[1];
        EXPECT_EQ(across.program, c.tilt ? s.tiltShift : s.depthOfField);
        EXPECT_EQ(across.framebuffer, s.blurA.framebuffer);
        EXPECT_EQ(down.framebuffer, s.blurB.framebuffer);
        // The step is one texel along one axis: 1/64 across, then 1/32 down, with the same radius
        // for both passes.
        EXPECT_EQ(StyleWorld::uniform(across, "custom0"), (std::vector<float>{1 / 64.0f, 0, c.radius, 0})) << c.mode;
        EXPECT_EQ(StyleWorld::uniform(down, "custom0"), (std::vector<float>{0, 1 / 32.0f, c.radius, 0})) << c.mode;
        EXPECT_EQ(StyleWorld::uniform(across, "custom1"), c.custom1) << c.mode;
        // The depth blur reads the scene's depth as a second texture; tilt-shift works from the
        // screen position and needs the colour alone.
        ASSERT_EQ(across.textures.size(), c.tilt ? 1u : 2u);
        EXPECT_EQ(across.textures[0].texture, s.style.color);
        if (!c.tilt) {
            EXPECT_EQ(across.textures[1].texture, s.style.depthTexture);
        }
        EXPECT_EQ(down.textures[0].texture, s.blurA.color);
        EXPECT_EQ(w.lastDraw().textures[0].texture, s.blurB.color);
        EXPECT_EQ(s.blurA.width, 64);
        EXPECT_EQ(s.blurA.samples, 0);
    }
    // A blur target the device refuses skips only the blur.
    StyleWorld w;
    w.setting(u"veskLensBlur", 1);
    // The style target is made before the device starts refusing 64 x 32. The other way round, the
    // refusal would hit the style target itself and turn the whole style path off.
    ASSERT_NE(styleTarget(*w.display, w.vm(), 64, 32, 0), nullptr);
    w.device->failFramebufferWidth = 64;
    w.device->failFramebufferHeight = 32;
    w.device->draws.clear();
    styleFinish(*w.display, w.vm(), 10, 5, 64, 32, 1, 500, 20, 200, 100, nullptr);
    ASSERT_EQ(w.device->draws.size(), 1u);
    EXPECT_EQ(w.lastDraw().textures[0].texture, stylePasses().style.color);
}

TEST(StylePasses, PostHooksOnlyForControlsThatAskAndOnlyWithHooks) {
    // The hook registry only grows: a child process registers one.
    const test::ChildResult r = test::runTestInChild("StylePasses.DISABLED_PostHookChild");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A gtest run that matches no test also exits with 0, so the summary line is needed to prove
    // that the child ran its test.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;

    StyleWorld w;
    script::Ref<script::Object> control = w.vm().newObject(w.vm().findClass("gsModule"), nullptr);
    control->var(u"veskPostHooks") = Value::integer(1);
    EXPECT_FALSE(postHooksWanted(w.vm(), control.get())) << "no post hook is registered here";
}

TEST(StylePasses, DISABLED_PostHookChild) {
    // Outside a child process the test returns at once, so a run that includes disabled tests does
    // not register the hook for the tests that follow.
    if (!test::isChildProcess()) return;
    render::addShaderHook({"veskTestHook", "void veskTestHook(inout vec3 c, VeskPost p) { c = c.bgr; }\n",
                           "test/swap.glsl", false, true});
    StyleWorld w;
    script::VM& vm = w.vm();
    script::Ref<script::Object> control = vm.newObject(vm.findClass("gsModule"), nullptr);
    EXPECT_FALSE(postHooksWanted(vm, nullptr));
    EXPECT_FALSE(postHooksWanted(vm, control.get())) << "no veskPostHooks";
    control->var(u"veskPostHooks") = Value::number(0);
    EXPECT_FALSE(postHooksWanted(vm, control.get()));
    // 2 is accepted as well as 1: the member is a switch, not a count.
    control->var(u"veskPostHooks") = Value::integer(2);
    EXPECT_TRUE(postHooksWanted(vm, control.get()));

    // The hook pass runs first, into the post target, with the scene's depth and hook data.
    const render::SceneView view;
    w.device->draws.clear();
    w.finish(&view);
    // The hook pass and the grade. The grade then reads the post target in place of the style
    // target.
    ASSERT_EQ(w.device->draws.size(), 2u);
    const StylePasses& s = stylePasses();
    EXPECT_NE(s.style.hookData, 0u) << "the style target carries hook data once hooks exist";
    const auto& hook = w.device->draws[0];
    EXPECT_EQ(hook.program, s.postHook);
    EXPECT_EQ(hook.framebuffer, s.post.framebuffer);
    ASSERT_EQ(hook.textures.size(), 3u);
    EXPECT_EQ(hook.textures[1].texture, s.style.depthTexture);
    EXPECT_EQ(hook.textures[2].texture, s.style.hookData);
    EXPECT_EQ(StyleWorld::uniform(hook, "custom0"), (std::vector<float>{1 / 64.0f, 1 / 32.0f, 0, 0}));
    EXPECT_EQ(w.lastDraw().textures[0].texture, s.post.color);

    // A post-hook program that does not build is reported once and turns post hooks off.
    resetStyleState();
    // The reset before this line drops the program that was already built. Without it the cached
    // one would be used again and the injected failure would not be reached.
    w.device->failBuildText = "veskTestHook";
    w.device->draws.clear();
    w.finish(&view);
    w.finish(&view);
    EXPECT_EQ(test::occurrences(w.game.log(), "post hooks: the program does not build: 0:1(1): error: injected failure"),
              1u)
        << w.game.log();
    EXPECT_EQ(w.device->draws.size(), 2u) << "the grade still draws";
    EXPECT_FALSE(postHooksWanted(vm, control.get()));
}

// Calls "veskStylePreview" with the given arguments.
Value previewNative(script::VM& vm, std::vector<Value> args) {
    // The arguments are style, vignette, grain and an optional flag asking for a new capture. The
    // native is looked up in the VM's globals and must be registered there, as the result is
    // dereferenced unchecked.
    return vm.call(*vm.findGlobal(u"veskStylePreview"), args);
}

TEST(StylePreview, NativeMakesOneTextureAndAsksForRendersAndCaptures) {
    StyleWorld w;
    script::VM& vm = w.vm();
    const Value first = previewNative(vm, {Value::integer(1), Value::integer(0), Value::integer(2)});
    ASSERT_TRUE(first.is(script::Tag::Object));
    EXPECT_NE(dynamic_cast<TextureObj*>(first.objectPtr()), nullptr);
    EXPECT_EQ(first.objectPtr()->cls->name, "gsTextureVariant_OGL");
    EXPECT_TRUE(stylePreview().renderRequested);
    // Without the fourth argument the call asks for a render but leaves the capture countdown
    // idle.
    EXPECT_EQ(stylePreview().countdown, -1);
    const Value again = previewNative(vm, {Value::integer(4), Value::integer(1), Value::integer(1), Value::boolean(false)});
    EXPECT_EQ(again.objectPtr(), first.objectPtr());
    EXPECT_EQ(stylePreview().countdown, -1) << "false asks for no capture";
    EXPECT_EQ(stylePreview().style, 4);
    previewNative(vm, {Value::number(2.7f), Value::integer(1), Value::integer(1), Value::boolean(true)});
    EXPECT_EQ(stylePreview().countdown, 0);
    // Numbers are cut to whole styles here too: 2.7 is stored as 2.
    EXPECT_EQ(stylePreview().style, 2);
    EXPECT_TRUE(styleActive(vm));
}

TEST(StylePreview, TheTextureObjectGoesWithItsVm) {
    resetStyleState();
    {
        // A plain SceneWorld on purpose: the StyleWorld destructor resets the style state, which
        // would clear the texture by itself and hide whether the end of the VM does it.
        test::SceneWorld w;
        const Value texture = previewNative(w.vm(), {Value::integer(1), Value::integer(0), Value::integer(0)});
        ASSERT_TRUE(texture.is(script::Tag::Object));
        EXPECT_EQ(stylePreview().texture.get(), texture.objectPtr());
    }
    EXPECT_EQ(stylePreview().texture.get(), nullptr);
    EXPECT_EQ(stylePreview().textureVm, nullptr);
    resetStyleState();
}

TEST(StylePreview, TheNineHundredthSceneFrameArmsOnce) {
    StyleWorld w;
    for (int i = 0; i < 899; ++i) stylePreviewSawView();
    EXPECT_EQ(stylePreview().countdown, -1);
    stylePreviewSawView();
    EXPECT_EQ(stylePreview().countdown, 0);
    // Stands in for a finished capture. The 2000 further frames pass 900 twice over, so a counter
    // that started again would arm the countdown.
    stylePreview().countdown = -1;
    for (int i = 0; i < 2000; ++i) stylePreviewSawView();
    EXPECT_EQ(stylePreview().countdown, -1) << "armed once only";
}

TEST(StylePreview, CaptureIsSavedTopRowFirstAndOpaque) {
    test::TempDir data;
    StyleWorld w;
    host().dataFolder = data.path();
    // Arms a capture, which the next styleFinish takes from the finished scene; the countdown then
    // returns to -1.
    stylePreview().countdown = 0;
    w.finish();
    EXPECT_TRUE(stylePreview().captured);
    EXPECT_EQ(stylePreview().countdown, -1);
    const StylePreview& p = stylePreview();
    EXPECT_EQ(p.capture.width, 480);
    // The capture pass draws the neutral preset before the window's grade.
    const auto& capture = w.device->draws[w.device->draws.size() - 2];
    EXPECT_EQ(capture.framebuffer, p.capture.framebuffer);
    EXPECT_EQ(StyleWorld::uniform(capture, "custom0"), preset(0));
    EXPECT_EQ(StyleWorld::uniform(capture, "custom2"), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>(capture.viewport, capture.viewport + 4)), (std::vector<int>{0, 0, 480, 270}));

    // Row y of the read-back (bottom row first) holds y in red, 7 in alpha.
    w.device->pixels = [](unsigned, int, int, int width, int height, uint8_t* out) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = out + (y * width + x) * 4;
                // Red is a byte and wraps at 256: row 269 holds 269 - 256 = 13. Alpha is set to 7
                // to show that the saved file does not keep it.
                px[0] = uint8_t(y), px[1] = uint8_t(x), px[2] = 9, px[3] = 7;
            }
    };
    // Links planted at the picture's name and at the name its writer once used for the temporary
    // file lead nowhere: the files they point to stay as they were.
    test::TempDir outside;
    const std::filesystem::path victim = outside.write("victim", "outside file");
    const std::filesystem::path victimTmp = outside.write("victim-tmp", "another outside file");
    std::filesystem::create_symlink(victim, data.path() / "style-preview.png");
    std::filesystem::create_symlink(victimTmp, data.path() / "style-preview.png.tmp");
    stylePreviewFrame(*w.display, w.vm());
    EXPECT_EQ(test::readFile(victim), "outside file");
    EXPECT_EQ(test::readFile(victimTmp), "another outside file");
    // symlink_status looks at the name itself without following it, so this proves that the link
    // was replaced by a real file and not written through.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(data.path() / "style-preview.png")));
    // The planted link has to go first: exists() follows links and would find its target, so the
    // later check for a leftover temporary file would fail.
    std::filesystem::remove(data.path() / "style-preview.png.tmp");
    Bytes png;
    ASSERT_TRUE(readWholeFile(data.path() / "style-preview.png", png));
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(test::libpngDecodeRgba(std::vector<uint8_t>(png.begin(), png.end()), rgba, width, height, &error));
    ASSERT_EQ(width, 480);
    ASSERT_EQ(height, 270);
    // The file's first row is the last row read back, because the device delivers the bottom row
    // first.
    EXPECT_EQ(rgba[0], 269 & 0xFF) << "top row first";
    EXPECT_EQ(rgba[(269 * 480 + 5) * 4], 0);
    EXPECT_EQ(rgba[(269 * 480 + 5) * 4 + 1], 5);
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << i;
    EXPECT_FALSE(std::filesystem::exists(data.path() / "style-preview.png.tmp"));
    // The host settings outlive the test, while the temporary folder does not.
    host().dataFolder.clear();
}

TEST(StylePreview, BeforeAnySceneTheSavedPictureIsShownStyled) {
    test::TempDir data;
    std::vector<uint8_t> picture(480 * 270 * 4, 0);
    for (size_t i = 0; i < picture.size(); i += 4) picture[i] = 200, picture[i + 2] = 10, picture[i + 3] = 255;
    ASSERT_TRUE(writeWholeFile(data.path() / "style-preview.png", render::encodePng(picture.data(), 480, 270)));
    // The menu layers are available too, so the test also shows that a saved picture is preferred
    // to them.
    StyleWorld w(withMenuLayers(shaderFiles()));
    host().dataFolder = data.path();
    const Value texture = previewNative(w.vm(), {Value::integer(9), Value::integer(1), Value::integer(2)});
    w.device->draws.clear();
    stylePreviewFrame(*w.display, w.vm());
    const StylePreview& p = stylePreview();
    ASSERT_NE(p.savedTexture, 0u);
    // The saved picture reached the device as BGRA.
    const auto& level = w.device->textures.at(p.savedTexture).images.at({0, 0});
    EXPECT_EQ(level.width, 480);
    // Red 200 and blue 10 change places on upload; in RGBA order the first byte would be 200.
    EXPECT_EQ((std::vector<int>{level.bytes[0], level.bytes[1], level.bytes[2]}), (std::vector<int>{10, 0, 200}));
    ASSERT_EQ(w.device->draws.size(), 2u);
    const auto& neutral = w.device->draws[0];
    // The saved picture first goes neutrally into the capture target, and the styled pass reads
    // that target. From there on a picture from disk is handled like a captured scene.
    EXPECT_EQ(neutral.framebuffer, p.capture.framebuffer);
    EXPECT_EQ(neutral.textures[0].texture, p.savedTexture);
    EXPECT_EQ(StyleWorld::uniform(neutral, "custom0"), preset(0));
    const auto& styled = w.device->draws[1];
    EXPECT_EQ(styled.framebuffer, p.output.framebuffer);
    EXPECT_EQ(styled.textures[0].texture, p.capture.color);
    EXPECT_EQ(StyleWorld::uniform(styled, "custom0"), preset(5)) << "style 9 draws as 5";
    // Vignette 1 gives the usual 0.3, but grain 2 is scaled by 1.5 in the preview: 0.06 * 1.5 =
    // 0.09.
    EXPECT_EQ(StyleWorld::uniform(styled, "custom2"), (std::vector<float>{0.3f, 0.06f * 1.5f, 0, 0}));
    auto* obj = dynamic_cast<TextureObj*>(texture.objectPtr());
    ASSERT_NE(obj, nullptr);
    // The script's object is pointed at the output target's texture, so a script that already
    // holds it sees the new picture without another call.
    EXPECT_EQ(obj->deviceTexture, p.output.color);
    EXPECT_EQ(obj->width, 480);
    EXPECT_EQ(obj->height, 270);
    EXPECT_EQ(w.device->calls.back(), "bindFramebuffer 0");
    host().dataFolder.clear();
}

TEST(StylePreview, WithoutAUserDataPathTheMenuLayersAreShownAfterFiveFrames) {
    StyleWorld w(withMenuLayers(shaderFiles()));
    host().dataFolder.clear();
    const Value texture = previewNative(w.vm(), {Value::integer(1), Value::integer(0), Value::integer(0), Value::boolean(true)});
    w.device->draws.clear();
    // The capture request sets the countdown to 0 and a frame without a scene adds one, so it
    // stands at 4 after these four calls. The fifth gives up the wait, sets it back to -1 and
    // draws the menu layers instead.
    for (int frame = 0; frame < 4; ++frame) stylePreviewFrame(*w.display, w.vm());
    EXPECT_TRUE(w.device->draws.empty()) << "waiting for a scene to capture";
    EXPECT_EQ(stylePreview().countdown, 4);
    stylePreviewFrame(*w.display, w.vm());
    EXPECT_EQ(stylePreview().countdown, -1);
    ASSERT_EQ(w.device->draws.size(), 2u);
    const auto& menu = w.device->draws[0];
    EXPECT_EQ(menu.program, stylePreview().menuProgram);
    EXPECT_EQ(menu.textures.size(), 8u);
    EXPECT_EQ(stylePreview().savedTexture, 0u) << "nothing is read without a path";
    EXPECT_EQ(dynamic_cast<TextureObj*>(texture.objectPtr())->deviceTexture, stylePreview().output.color);
    // A later frame without a request draws nothing.
    w.device->draws.clear();
    // The render request was used up by the frame before, so the preview costs no draws until a
    // script asks again.
    stylePreviewFrame(*w.display, w.vm());
    EXPECT_TRUE(w.device->draws.empty());
}

TEST(StylePreview, AMissingMenuLayerLeavesThePreviewAsItWas) {
    // Seven of the eight layers exist. The preview draws nothing rather than a partial picture, so
    // the script's texture object keeps its device texture of 0.
    StyleWorld w(withMenuLayers(shaderFiles(), 7));
    host().dataFolder.clear();
    const Value texture = previewNative(w.vm(), {Value::integer(1), Value::integer(0), Value::integer(0)});
    w.device->draws.clear();
    stylePreviewFrame(*w.display, w.vm());
    EXPECT_TRUE(w.device->draws.empty());
    EXPECT_EQ(dynamic_cast<TextureObj*>(texture.objectPtr())->deviceTexture, 0u);
    EXPECT_FALSE(stylePreview().renderRequested) << "not retried until the next request";
}

} // namespace
} // namespace vesk::engine
