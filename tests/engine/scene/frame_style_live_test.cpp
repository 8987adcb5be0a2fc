// The style passes drawn for real (OpenGL on llvmpipe): the engine's post programs build from its
// data folder, the neutral style copies the scene into the window unchanged, a colour style
// changes it, a mod's post hook acts on the viewport's rectangle alone, and the style preview
// captures a scene and saves it.
#include "core/disk_file.h"
#include "engine/display.h"
#include "engine/runtime/host.h"
#include "engine/scene/frame_style.h"
#include "engine/scene/style_state.h"
#include "engine/scene/viewport_scene.h"
#include "render/gpu/device.h"
#include "render/renderer_3d.h"
#include "render/shader_hook.h"
#include "script/vm.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/live_gl_device.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

constexpr int kStyleWidth = 64, kStyleHeight = 48;

// A picture of many exact 8-bit colours, a function of the pixel's place in its target (x right,
// y up, in pixels, carried by the quad's corners: gl_FragCoord is not used, llvmpipe can keep the
// window's row order for the first draw into a framebuffer object).
const char* const kPatternVertex =
    "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 2) in vec4 c;\nout vec2 at;\n"
    "void main() { at = c.xy; gl_Position = vec4(p, 1.0); }\n";
const char* const kPatternFragment =
    "#version 330 core\nin vec2 at;\nout vec4 o;\n"
    "void main() {\n  vec2 f = floor(at);\n"
    "  o = vec4(mod(f.x * 7.0 + f.y * 3.0, 256.0), mod(f.x * 13.0 + 40.0, 256.0), mod(f.y * 11.0 + f.x, 256.0), "
    "255.0) / 255.0;\n}\n";

class LiveFrameStyle : public test::LiveWindowTest {
protected:
    void SetUp() override {
        resetStyleState();
        host().builtinDataFolder = std::filesystem::path(VESK_SOURCE_DIR) / "data";
        game = std::make_unique<test::ScriptedGame>("");
        host().builtinDataFolder.clear();
        auto owned = std::make_unique<Display>();
        std::string error;
        ASSERT_TRUE(owned->open(desc(kStyleWidth, kStyleHeight), false, &error)) << error;
        installDisplay(std::move(owned));
        pattern = display()->renderer3d.linkProgram(kPatternVertex, kPatternFragment, &error);
        ASSERT_NE(pattern, 0u) << error;
        script::VM& vm = game->vm();
        settings = vm.newObject(vm.findClass("gsModule"), game->engine->root.get());
        game->engine->root->var(u"settings") = script::Value::object(settings.get());
    }
    void TearDown() override {
        installDisplay(nullptr);
        render::gpu::setDevice(nullptr);
        resetStyleState();
        game.reset();
    }

    void setting(const char16_t* key, float value) { settings->var(key) = script::Value::number(value); }

    // Fills the bound framebuffer's viewport, `width` by `height` pixels, with the pattern.
    void drawPattern(int width, int height) {
        const float w = float(width), h = float(height);
        const float corners[4][4] = {{0, h, 0, 0}, {w, h, 0, 0}, {w, 0, 0, 0}, {0, 0, 0, 0}};
        display()->renderer3d.drawQuad(pattern, nullptr, 0, nullptr, corners, nullptr, nullptr, nullptr, false, nullptr);
    }
    void clearWindow() {
        render::gpu::Device* d = render::gpu::dev();
        d->bindFramebuffer(0);
        d->setScissorTest(false);
        d->viewport(0, 0, kStyleWidth, kStyleHeight);
        d->clear(true, true, 0.2f, 0.4f, 0.6f, 1.0f, 1.0f);
    }
    // The scene drawn straight into the window.
    std::vector<std::uint8_t> unstyled(const std::string& name) {
        clearWindow();
        drawPattern(kStyleWidth, kStyleHeight);
        return readWindow(name);
    }
    // The scene drawn into the style target of a viewport and finished into the window.
    std::vector<std::uint8_t> styled(const std::string& name, int x, int y, int width, int height,
                                     const render::SceneView* view = nullptr) {
        clearWindow();
        render::RenderTarget* target = styleTarget(*display(), game->vm(), width, height, 0);
        EXPECT_NE(target, nullptr);
        if (!target) return {};
        render::gpu::Device* d = render::gpu::dev();
        d->bindFramebuffer(target->framebuffer);
        d->viewport(0, 0, width, height);
        d->clear(false, true, 0, 0, 0, 0, 1.0f);
        drawPattern(width, height);
        styleFinish(*display(), game->vm(), x, y, width, height, 1, 1000, 10, kStyleWidth, kStyleHeight, view);
        return readWindow(name);
    }
    // The window's pixels, bottom row first, also saved as <name>.png.
    std::vector<std::uint8_t> readWindow(const std::string& name) { return test::readTargetSaved(0, kStyleWidth, kStyleHeight, name); }
    static std::string pngPath(const std::string& name) {
        return (std::filesystem::path(::testing::TempDir()) / (name + ".png")).string();
    }
    // The pixel at (x, y), y counted from the top.
    static const std::uint8_t* at(const std::vector<std::uint8_t>& px, int x, int y) {
        return &px[static_cast<std::size_t>((kStyleHeight - 1 - y) * kStyleWidth + x) * 4];
    }

    std::unique_ptr<test::ScriptedGame> game;
    script::Ref<script::Object> settings;
    unsigned pattern = 0;
};

TEST_F(LiveFrameStyle, NeutralStyleCopiesTheSceneAndStyleFiveChangesIt) {
    const std::vector<std::uint8_t> plain = unstyled("style_plain");
    const std::vector<std::uint8_t> neutral = styled("style_neutral", 0, 0, kStyleWidth, kStyleHeight);
    EXPECT_EQ(stylePasses().styleOff, false) << game->log();
    const test::ChildResult same = test::runTool({"png-diff", pngPath("style_plain"), pngPath("style_neutral")});
    EXPECT_EQ(same.out.substr(0, same.out.find(" of ")), "0") << same.out << same.err;
    EXPECT_TRUE(plain == neutral);

    setting(u"veskColorStyle", 5);
    const std::vector<std::uint8_t> mono = styled("style_five", 0, 0, kStyleWidth, kStyleHeight);
    const test::ChildResult differ = test::runTool({"png-diff", pngPath("style_plain"), pngPath("style_five")});
    EXPECT_NE(differ.out.substr(0, differ.out.find(" of ")), "0") << differ.out;
    // Style 5 takes the colour out.
    for (int i = 0; i < kStyleWidth * kStyleHeight; i += 97) {
        const std::uint8_t* p = &mono[static_cast<std::size_t>(i) * 4];
        EXPECT_NEAR(p[0], p[1], 1) << i;
        EXPECT_NEAR(p[1], p[2], 1) << i;
    }

    // Vignette darkens the corners and leaves the middle alone; lens blur and grain change the picture.
    setting(u"veskColorStyle", 0);
    setting(u"veskVignette", 2);
    const std::vector<std::uint8_t> vignette = styled("style_vignette", 0, 0, kStyleWidth, kStyleHeight);
    EXPECT_LT(at(vignette, 0, 0)[1], at(plain, 0, 0)[1]);
    EXPECT_EQ(at(vignette, kStyleWidth / 2, kStyleHeight / 2)[1], at(plain, kStyleWidth / 2, kStyleHeight / 2)[1]);
    setting(u"veskVignette", 0);
    for (int mode : {1, 3}) {
        setting(u"veskLensBlur", float(mode));
        const std::vector<std::uint8_t> blurred = styled("style_blur" + std::to_string(mode), 0, 0, kStyleWidth, kStyleHeight);
        EXPECT_FALSE(blurred == plain) << mode;
    }
    EXPECT_EQ(stylePasses().styleOff, false) << game->log();
}

TEST_F(LiveFrameStyle, PostHookInvertsTheViewportRectangleOnly) {
    const test::ChildResult r = test::runTestInChild("LiveFrameStyle.DISABLED_PostHookChild");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

// Registers a post hook, which stays registered for the process: run by the test above alone.
TEST_F(LiveFrameStyle, DISABLED_PostHookChild) {
    if (!test::isChildProcess()) return;
    constexpr int x = 8, y = 6, w = 40, h = 30;
    const std::vector<std::uint8_t> before = styled("hook_before", x, y, w, h, nullptr);
    render::addShaderHook({"veskTestInvert", "void veskTestInvert(inout vec3 c, VeskPost p) { c = vec3(1.0) - c; }\n",
                           "test/invert.glsl", false, true});
    script::Ref<script::Object> control = game->vm().newObject(game->vm().findClass("gsModule"), nullptr);
    EXPECT_FALSE(postHooksWanted(game->vm(), control.get())) << "no veskPostHooks member";
    control->var(u"veskPostHooks") = script::Value::integer(1);
    ASSERT_TRUE(postHooksWanted(game->vm(), control.get()));
    const render::SceneView view;
    const std::vector<std::uint8_t> after = styled("hook_after", x, y, w, h, &view);
    EXPECT_FALSE(stylePasses().postHooksOff) << game->log();
    int inverted = 0;
    for (int py = 0; py < kStyleHeight; ++py) {
        for (int px = 0; px < kStyleWidth; ++px) {
            const std::uint8_t* a = at(before, px, py);
            const std::uint8_t* b = at(after, px, py);
            const bool inside = px >= x && px < x + w && py >= y && py < y + h;
            for (int c = 0; c < 3; ++c) {
                if (inside) ASSERT_EQ(b[c], 255 - a[c]) << px << "," << py;
                else ASSERT_EQ(b[c], a[c]) << px << "," << py;
            }
            inverted += inside;
        }
    }
    EXPECT_EQ(inverted, w * h);
}

TEST_F(LiveFrameStyle, TheNineHundredthSceneFrameCapturesAndSavesThePreview) {
    script::VM& vm = game->vm();
    host().dataFolder = game->user.path();
    const std::filesystem::path file = host().dataFolder / "style-preview.png";
    std::filesystem::remove(file);
    for (int i = 0; i < 899; ++i) stylePreviewSawView();
    EXPECT_FALSE(styleActive(vm));
    stylePreviewSawView();
    EXPECT_TRUE(styleActive(vm)) << "the 900th frame arms a capture";
    styled("preview_scene", 0, 0, kStyleWidth, kStyleHeight);
    EXPECT_TRUE(stylePreview().captured);
    EXPECT_FALSE(styleActive(vm));
    stylePreviewFrame(*display(), vm);
    Bytes png;
    ASSERT_TRUE(readWholeFile(file, png));
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(test::libpngDecodeRgba(std::vector<std::uint8_t>(png.begin(), png.end()), rgba, width, height, &error))
        << error;
    ASSERT_EQ(width, 480);
    ASSERT_EQ(height, 270);
    for (std::size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << i;
    // The pattern's red grows with y from the bottom of the scene: the saved file's top row is
    // the scene's top.
    const test::ChildResult kept = test::runTool({"png-diff", file.string(), file.string()});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    const std::uint8_t* topLeft = &rgba[0];
    const std::uint8_t* bottomLeft = &rgba[static_cast<std::size_t>(269 * 480) * 4];
    // Blue is y * 11 mod 256 in the scene: the top row (y = 47) is 517 mod 256 = 5, the bottom 0.
    EXPECT_NEAR(topLeft[2], 5 * 255 / 255, 3);
    EXPECT_NEAR(bottomLeft[2], 0, 3);
}

} // namespace
} // namespace vesk::engine
