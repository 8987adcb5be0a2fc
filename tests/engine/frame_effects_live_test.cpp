// Stereo composition, the temporal upscale and the MSAA target drawn for real (OpenGL on
// llvmpipe), from the engine's shader files.
#include "engine/display.h"
#include "engine/host.h"
#include "engine/scene/bloom.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/style_state.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// Checks window-sized effects by clearing framebuffers to flat colours, running the effect and
// comparing the pixels or the log with exact expectations. The fixture opens a display and a
// script engine for each test and resets the effects' global state before and after, so that
// nothing carries over. Tests switch an effect on through setting(), which writes a script
// variable that the effect reads through the VM. Colour goes from fill() into the window or an
// effect's own target, through the effect into the window, and back through readWindow() and at().
constexpr int kWidth = 64, kHeight = 48;

class LiveFrameEffects : public test::LiveWindowTest {
protected:
    void SetUp() override {
        stereoResetForTests();
        temporalResetForTests();
        bloomResetForTests();
        // The data folder has to be set before the game is constructed and is cleared straight
        // after, so it holds for the construction alone.
        host().builtinDataFolder = std::filesystem::path(VESK_SOURCE_DIR) / "data";
        game = std::make_unique<test::ScriptedGame>("");
        host().builtinDataFolder.clear();
        auto owned = std::make_unique<Display>();
        std::string error;
        ASSERT_TRUE(owned->open(desc(kWidth, kHeight), false, &error)) << error;
        // Reached only when open() succeeded, since the ASSERT leaves SetUp early. Ownership
        // passes to the installed display here, and the tests reach it through display().
        installDisplay(std::move(owned));
        script::VM& vm = game->vm();
        settings = vm.newObject(vm.findClass("gsModule"), game->engine->root.get());
        game->engine->root->var(u"settings") = script::Value::object(settings.get());
    }
    void TearDown() override {
        // The effects' sized resources go first, while the display they are handed still exists;
        // the game, whose VM made the settings object, goes last.
        resetSizedEffects(*display());
        installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        stereoResetForTests();
        temporalResetForTests();
        bloomResetForTests();
        game.reset();
    }
    void setting(const char16_t* key, float value) { settings->var(key) = script::Value::number(value); }
    static void fill(unsigned framebuffer, int width, int height, float r, float g, float b) {
        render::gpu::Device* d = render::gpu::dev();
        d->bindFramebuffer(framebuffer);
        // An OpenGL clear obeys the scissor rectangle, so one left on by an earlier pass would
        // keep part of the old picture.
        d->setScissorTest(false);
        d->viewport(0, 0, width, height);
        d->clear(true, true, r, g, b, 1.0f, 1.0f);
    }
    std::vector<std::uint8_t> readWindow(const std::string& name) {
        return test::readTargetSaved(0, kWidth, kHeight, name);
    }
    static const std::uint8_t* at(const std::vector<std::uint8_t>& px, int x, int y) {
        // The read-back starts with the bottom row while y counts from the top, so rows are
        // flipped: (0, 0) is byte (47 * 64 + 0) * 4 = 12032 of 12288.
        return &px[static_cast<std::size_t>((kHeight - 1 - y) * kWidth + x) * 4];
    }

    std::unique_ptr<test::ScriptedGame> game;
    script::Ref<script::Object> settings;
};

TEST_F(LiveFrameEffects, SideBySideShowsEachEyeInItsHalf) {
    setting(u"veskStereo", 1);
    ASSERT_EQ(stereoFrameMode(game->vm()), 1);
    fill(0, kWidth, kHeight, 1, 0, 0);
    stereoKeepEye(*display(), -1, kWidth, kHeight);
    fill(0, kWidth, kHeight, 0, 0, 1);
    stereoKeepEye(*display(), 1, kWidth, kHeight);
    // Green belongs to neither eye, so a pixel that the composition leaves untouched fails the
    // check that green is 0.
    fill(0, kWidth, kHeight, 0, 1, 0);
    ASSERT_TRUE(stereoCompose(*display(), game->vm(), 1, kWidth, kHeight, 0, false)) << game->log();
    const std::vector<std::uint8_t> px = readWindow("stereo_side_by_side");
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = at(px, x, y);
            const bool left = x < kWidth / 2;
            ASSERT_EQ(p[0], left ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[1], 0) << x << "," << y;
            ASSERT_EQ(p[2], left ? 0 : 255) << x << "," << y;
        }
    }
}

TEST_F(LiveFrameEffects, AFlatSceneAtHalfScaleKeepsItsColour) {
    // The scale is in percent: 50 turns the 64 x 48 window into a 32 x 24 render size.
    setting(u"veskRenderScale", 50);
    for (float taa : {0.0f, 1.0f}) {
        setting(u"veskTaa", taa);
        render::SceneView view;
        const TemporalPass pass = temporalBegin(*display(), game->vm(), kWidth, kHeight, view, false);
        ASSERT_TRUE(pass.active) << game->log();
        EXPECT_EQ(pass.renderWidth, kWidth / 2);
        // The window is blacked out so that the colour found later can only come from the pass's
        // target.
        fill(0, kWidth, kHeight, 0, 0, 0);
        fill(pass.target->framebuffer, pass.renderWidth, pass.renderHeight, 0.25f, 0.5f, 0.75f);
        temporalFinish(*display(), game->vm(), pass, 0, 0, kWidth, kHeight, kWidth, kHeight, nullptr);
        const std::vector<std::uint8_t> px = readWindow(taa > 0 ? "temporal_taa_half" : "temporal_upscale_half");
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = at(px, x, y);
                // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25; the tolerance of 1
                // absorbs the rounding.
                ASSERT_NEAR(p[0], 64, 1) << x << "," << y << " taa " << taa;
                ASSERT_NEAR(p[1], 128, 1) << x << "," << y;
                ASSERT_NEAR(p[2], 191, 1) << x << "," << y;
            }
        }
    }
    EXPECT_FALSE(game->log().find("temporal:") != std::string::npos) << game->log();
}

TEST_F(LiveFrameEffects, EightSamplesFallBackToTheDevicesMaximum) {
    render::RenderTarget* t = nullptr;
    // Asking twice shows that the fallback is logged once and not again for each request.
    for (int i = 0; i < 2; ++i) t = msaaTarget(*display(), kWidth, kHeight, 8);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->samples, 4);
    const std::string log = game->log();
    size_t n = 0;
    for (size_t p = log.find("antialiasing: 8 samples unavailable, using 4"); p != std::string::npos;
         p = log.find("antialiasing: 8 samples unavailable, using 4", p + 1))
        ++n;
    EXPECT_EQ(n, 1u) << log;
}

} // namespace
} // namespace vesk::engine
