// Stereo composition, the temporal upscale, bloom and the MSAA target drawn for real, from the
// engine's shader files and the game's bloom shaders of the fixture: OpenGL on llvmpipe here,
// and the same tests in a child process on Vulkan (lavapipe) with the validation layer.
#include "engine/display.h"
#include "engine/runtime/host.h"
#include "engine/scene/bloom.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/style_state.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/png_reference.h"
#include "tests/support/shader_family.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// The tests rely on this size dividing evenly: half the width is the 32 pixel seam between the
// eyes, half scale renders 32 x 24, and the bloom view of 48 x 24 at (8, 16) leaves a border on
// each side.
constexpr int kWidth = 64, kHeight = 48;

// Each test gets a scripted game and a real display, writes its switches into the script settings
// object, draws between beginFrame and endFrame, and compares the pixels it reads back. The
// effects keep their state outside the fixture, so it is reset both before and after a test;
// otherwise a mode or a history would carry over into the next one.
class LiveFrameEffects : public test::LiveWindowTest {
protected:
    void SetUp() override {
        stereoResetForTests();
        temporalResetForTests();
        bloomResetForTests();
        // The folder is set just for the construction of the game and cleared straight after it,
        // so the rest of the test runs without a built-in data folder.
        host().builtinDataFolder = std::filesystem::path(VESK_SOURCE_DIR) / "data";
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : test::bloomShaders()) files.push_back(entry);
        game = std::make_unique<test::ScriptedGame>("", files);
        host().builtinDataFolder.clear();
        auto owned = std::make_unique<Display>();
        std::string error;
        const bool vulkan = onVulkan();
        ASSERT_TRUE(owned->open(desc(kWidth, kHeight), vulkan, &error)) << error;
        // Checks the backend that really opened. Without this a Vulkan run that ended up on OpenGL
        // could pass and prove nothing about Vulkan.
        ASSERT_STREQ(render::gpu::dev()->backendName(), vulkan ? "Vulkan" : "OpenGL");
        installDisplay(std::move(owned));
        script::VM& vm = game->vm();
        // The effects find their switches through the root's "settings" variable. The fixture
        // keeps its own reference to the same object, so setting() can change a value in the
        // middle of a test.
        settings = vm.newObject(vm.findClass("gsModule"), game->engine->root.get());
        game->engine->root->var(u"settings") = script::Value::object(settings.get());
    }
    void TearDown() override {
        // The effects free their targets while the device lives; a device goes before the
        // window it draws to.
        if (Display* d = display()) closeEffects(*d);
        render::gpu::setDevice(nullptr);
        installDisplay(nullptr);
        stereoResetForTests();
        temporalResetForTests();
        bloomResetForTests();
        game.reset();
    }
    // The child process of the Vulkan run draws on Vulkan.
    static bool onVulkan() {
        // An unset variable gives a null pointer, which must be tested before strcmp, and means
        // OpenGL.
        const char* renderer = std::getenv("VESK_TEST_RENDERER");
        return renderer && std::strcmp(renderer, "vulkan") == 0;
    }
    void setting(const char16_t* key, float value) { settings->var(key) = script::Value::number(value); }
    static void fill(unsigned framebuffer, int width, int height, float r, float g, float b) {
        render::gpu::Device* d = render::gpu::dev();
        d->bindFramebuffer(framebuffer);
        // A clear obeys the scissor rectangle, so a scissor left on by an earlier pass would leave
        // part of the framebuffer unfilled.
        d->setScissorTest(false);
        d->viewport(0, 0, width, height);
        d->clear(true, true, r, g, b, 1.0f, 1.0f);
    }
    // Fills the rectangle (x, y from the bottom left) of a framebuffer.
    static void fillRect(unsigned framebuffer, int x, int y, int width, int height, float r, float g, float b) {
        render::gpu::Device* d = render::gpu::dev();
        d->bindFramebuffer(framebuffer);
        d->viewport(x, y, width, height);
        d->scissor(x, y, width, height);
        // The scissor is what limits the clear to the rectangle, because a clear does not obey the
        // viewport. It is switched off again afterwards so that later clears cover their whole
        // target.
        d->setScissorTest(true);
        d->clear(true, false, r, g, b, 1.0f, 1.0f);
        d->setScissorTest(false);
    }
    static void beginFrame() { render::gpu::dev()->beginFrame(kWidth, kHeight); }
    static void endFrame() { render::gpu::dev()->endFrame(); }
    // Must be called before endFrame, while the window's framebuffer still holds the frame just
    // drawn. The suffix keeps the names of the Vulkan pictures apart from the OpenGL ones.
    std::vector<std::uint8_t> readWindow(const std::string& name) {
        return test::readTargetSaved(0, kWidth, kHeight, name + (onVulkan() ? "_vulkan" : ""));
    }
    // The pixels come with the bottom row first, four bytes each, while tests count y from the
    // top. For (0, 0) the row is 48 - 1 - 0 = 47, so the byte offset is 47 x 64 x 4 = 12032.
    static const std::uint8_t* at(const std::vector<std::uint8_t>& px, int x, int y) {
        return &px[static_cast<std::size_t>((kHeight - 1 - y) * kWidth + x) * 4];
    }

    std::unique_ptr<test::ScriptedGame> game;
    script::Ref<script::Object> settings;
};

TEST_F(LiveFrameEffects, SideBySideShowsEachEyeInItsHalf) {
    setting(u"veskStereo", 1);
    ASSERT_EQ(stereoFrameMode(game->vm()), 1);
    beginFrame();
    fill(0, kWidth, kHeight, 1, 0, 0);
    stereoKeepEye(*display(), -1, kWidth, kHeight);
    fill(0, kWidth, kHeight, 0, 0, 1);
    stereoKeepEye(*display(), 1, kWidth, kHeight);
    // Green belongs to neither eye. Any of it left after the composition would mean that a pixel
    // was not covered, or that the window was sampled instead of the kept copies.
    fill(0, kWidth, kHeight, 0, 1, 0);
    ASSERT_TRUE(stereoCompose(*display(), game->vm(), 1, kWidth, kHeight, 0, false)) << game->log();
    const std::vector<std::uint8_t> px = readWindow("stereo_side_by_side");
    endFrame();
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
    setting(u"veskRenderScale", 50);
    // The first round is the plain upscale and the second goes through the temporal resolve as
    // well. A flat colour has no edges to blur, so both must give it back apart from rounding:
    // 0.25 x 255 = 63.75, read as 64.
    for (float taa : {0.0f, 1.0f}) {
        setting(u"veskTaa", taa);
        render::SceneView view;
        beginFrame();
        const TemporalPass pass = temporalBegin(*display(), game->vm(), kWidth, kHeight, view, false);
        ASSERT_TRUE(pass.active) << game->log();
        EXPECT_EQ(pass.renderWidth, kWidth / 2);
        // The window starts black, so an upscale that drew nothing or missed a border shows up as
        // black pixels.
        fill(0, kWidth, kHeight, 0, 0, 0);
        fill(pass.target->framebuffer, pass.renderWidth, pass.renderHeight, 0.25f, 0.5f, 0.75f);
        temporalFinish(*display(), game->vm(), pass, 0, 0, kWidth, kHeight, kWidth, kHeight, nullptr);
        const std::vector<std::uint8_t> px = readWindow(taa > 0 ? "temporal_taa_half" : "temporal_upscale_half");
        endFrame();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = at(px, x, y);
                ASSERT_NEAR(p[0], 64, 1) << x << "," << y << " taa " << taa;
                ASSERT_NEAR(p[1], 128, 1) << x << "," << y;
                ASSERT_NEAR(p[2], 191, 1) << x << "," << y;
            }
        }
    }
    // The fallback messages of the temporal passes start with this prefix, so its absence shows
    // that neither round gave up on its programs.
    EXPECT_FALSE(game->log().find("temporal:") != std::string::npos) << game->log();
}

TEST_F(LiveFrameEffects, EightSamplesFallBackToTheDevicesMaximum) {
    render::RenderTarget* t = nullptr;
    // Two requests are needed to tell a warning given once from one repeated on each use.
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

TEST_F(LiveFrameEffects, BloomMeasuresByTheSecondFrameAndComposesTheView) {
    script::VM& vm = game->vm();
    script::Ref<script::Object> bloom = vm.newObject(vm.findClass("gsModule"), nullptr);
    bloom->var(u"scale") = script::Value::number(0.5f);
    Display& d = *display();
    // The margins differ above and below: 16 rows above, 48 - 16 - 24 = 8 below. A composite that
    // took y from the wrong edge would land 8 rows off and fail the check.
    constexpr int vx = 8, vy = 16, vw = 48, vh = 24;  // the view in the window, y from the top
    render::RenderTarget* scene = bloomSceneTarget(d, vm, bloom.get(), kWidth, kHeight);
    ASSERT_NE(scene, nullptr) << game->log();
    ASSERT_EQ(bloomSceneTarget(d, vm, bloom.get(), vw, vh), scene) << "a smaller view uses the target's corner";
    ASSERT_EQ(scene->width, kWidth);
    // This reference is read again after the resize further down, so the object's entry must stay
    // in place when its sized targets are freed.
    const BloomState& state = bloomStates().at(bloom.get());

    // The view's scene: red 0.5 everywhere (so every level holds 0.5), blue by quadrant; the
    // rest of the target is green, which the composite must not show.
    auto frame = [&](const char* name) {
        beginFrame();
        fillRect(0, 0, 0, kWidth, kHeight, 0.2f, 0.2f, 0.2f);
        fillRect(scene->framebuffer, 0, 0, scene->width, scene->height, 0.5f, 1, 0);
        // Bit 0 of the index picks the column and bit 1 the row, counted from the bottom. Index 3
        // starts at (24, 12), the top right quadrant, and gets 0.6. Four different blues reveal a
        // flipped or mirrored view.
        const float blue[4] = {0.2f, 0, 1, 0.6f};  // bottom left, bottom right, top left, top right
        for (int q = 0; q < 4; ++q)
            fillRect(scene->framebuffer, (q % 2) * vw / 2, (q / 2) * vh / 2, vw / 2, vh / 2, 0.5f, 0, blue[q]);
        bloomFinish(d, vm, bloom.get(), vx, vy, vw, vh, kWidth, kHeight, nullptr);
        std::vector<std::uint8_t> px = readWindow(name);
        endFrame();
        return px;
    };
    // Inside the view: (scene red x 0.9 / (0.5 x 3 + 0.1), bloom red, scene blue).
    auto check = [&](const std::vector<std::uint8_t>& px) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = at(px, x, y);
                const int lx = x - vx, ly = y - vy;
                // Outside the view the window must keep its grey exactly, 0.2 x 255 = 51, so no
                // tolerance is given here.
                if (lx < 0 || ly < 0 || lx >= vw || ly >= vh) {
                    ASSERT_EQ(p[0], 51) << x << "," << y << " outside the view";
                    ASSERT_EQ(p[1], 51) << x << "," << y;
                    ASSERT_EQ(p[2], 51) << x << "," << y;
                    continue;
                }
                const bool top = ly < vh / 2, left = lx < vw / 2;
                const int blue = top ? (left ? 255 : 153) : (left ? 51 : 0);
                // Red is 0.5 x 0.9 / 1.6 = 0.28125, which is 71.7 of 255. Green is the bloom's red
                // of 0.5, about 128, and not the scene's own green.
                ASSERT_NEAR(p[0], 72, 1) << x << "," << y;
                ASSERT_NEAR(p[1], 128, 1) << x << "," << y;
                ASSERT_NEAR(p[2], blue, 1) << x << "," << y;
            }
        }
    };

    // The brightness is read back without waiting, so the first frame starts the read and the
    // second can use it. The picture does not depend on it here, because "scale" is a fixed 0.5.
    frame("bloom_first");
    EXPECT_EQ(state.measured, 0.0f) << "the first frame only asks for the brightness";
    check(frame("bloom_second"));
    EXPECT_NEAR(state.measured, std::sqrt(0.5f), 1e-3f) << "measured by the second frame";

    // A resize: the next use makes the scene target again, at the smaller size.
    resetSizedEffects(d);
    scene = bloomSceneTarget(d, vm, bloom.get(), vw, vh);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->width, vw);
    EXPECT_EQ(scene->height, vh);
    // The target is now exactly the size of the view, where before the view was a corner of it.
    // The same picture must come out, which tests the texture coordinates in both situations.
    check(frame("bloom_after_resize"));
    EXPECT_NEAR(state.measured, std::sqrt(0.5f), 1e-3f);
    EXPECT_FALSE(game->log().find("initialization failed") != std::string::npos) << game->log();
}

// The same drawings on Vulkan (lavapipe), in a child process with the validation layer on: any
// validation message fails the test.
TEST(LiveFrameEffectsOnVulkan, DrawTheSameWithTheValidationLayer) {
    // This is the variable onVulkan() looks at, so the fixture in the child opens its display on
    // Vulkan.
    test::ChildOptions o;
    o.env["VESK_TEST_RENDERER"] = "vulkan";
    o.env["VESK_VK_VALIDATION"] = "1";
    o.timeoutSeconds = 300;
    // The number of fixture tests above; it has to change together with them. The filter's dot
    // after the suite name keeps this test itself out of the child, which would otherwise start
    // children of its own.
    o.expectTests = 4;
    const test::ChildResult r = test::runTestInChild("LiveFrameEffects.*", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
    // A run in which Vulkan could not be opened must not count as a success, whatever its exit
    // code.
    EXPECT_EQ(r.err.find("Vulkan is not available"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::engine
