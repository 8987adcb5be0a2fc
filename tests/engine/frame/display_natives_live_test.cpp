// The game window opened by a script on the test X server (llvmpipe): "init" sizes the window,
// a viewport and a red control end up in the screenshot, the renderer choice follows the setting
// and the environment, and a window that cannot open stops the run.
#include "engine/display.h"

#include "engine/runtime/host.h"
#include "render/gpu/device.h"
#include "tests/engine/scripted_game.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/png_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

using namespace vesk;
using test::has;

namespace {

// The start script: the settings object is the root itself, "veskRenderer" as given (none:
// the default), then the window of 100 x 100 and its init; a viewport in pixels over the
// window with a red 50 x 50 control at (10, 10).
std::string gameScript(const char* renderer) {
    std::string s = "$settings = this;\n";
    if (renderer) s += std::string("$veskRenderer = ") + renderer + ";\n";
    s += "$w = new_window(\"game\", this);\n"
         "$w.width = 100;\n"
         "$w.height = 100;\n"
         "$w.init();\n"
         "print(\"window \", $w.width, \"x\", $w.height, \" [\", $w.mode, \"]\");\n"
         "$vp = new_viewport($w.video);\n"
         "$vp.visible = true;\n"
         "$vp.pixelCoordinates = true;\n"
         "$vp.setRect(0, 0, $w.width, $w.height);\n"
         "$c = new_control($vp);\n"
         "$c.visible = true;\n"
         "$c.setRect(10, 10, 50, 50);\n"
         "$c.background = color(255, 0, 0);\n"
         "print(\"caps \", $w.veskGraphicsCaps());\n"
         // Blue with a green border on the top and left, 2 wide, at (100, 10).
         "$b = new_control($vp); $b.visible = true; $b.setRect(100, 10, 50, 50);\n"
         "$b.background = color(0, 0, 255); $b.setBorder(color(0, 255, 0), 2, 5);\n"
         // A white child reaching past its parent's client area (margins 5) at (10, 100).
         "$p = new_control($vp); $p.visible = true; $p.setRect(10, 100, 60, 60); $p.setMargins(5, 5, 5, 5);\n"
         "$q = new_control($p); $q.visible = true; $q.setRect(30, 0, 60, 20); $q.background = color(255, 255, 255);\n"
         // Nothing: a transparent background, and the white child of a hidden control.
         "$z = new_control($vp); $z.visible = true; $z.setRect(200, 10, 50, 50); $z.background = color(255, 255, 255, 0);\n"
         "$h = new_control($vp); $h.setRect(200, 100, 50, 50);\n"
         "$hc = new_control($h); $hc.visible = true; $hc.setRect(0, 0, 20, 20); $hc.background = color(255, 255, 255);\n";
    return s;
}

// Runs the game with the host's headless flag cleared; the display is gone before the engine.
struct OpenGame {
    explicit OpenGame(const char* renderer) {
        engine::host().headless = false;
        engine::host().quit = false;
        game = std::make_unique<test::ScriptedGame>(gameScript(renderer));
    }
    ~OpenGame() {
        // The device goes while its window's context still exists, the display before the VM.
        render::gpu::setDevice(nullptr);
        engine::installDisplay(nullptr);
        game.reset();
        engine::host().headless = true;
        engine::host().quit = false;
    }
    std::string printed() const {
        std::string all;
        for (const std::string& p : game->printed) all += p + "\n";
        return all;
    }
    std::unique_ptr<test::ScriptedGame> game;
};

// Draws some frames, takes the screenshot and checks the controls of `gameScript` in it.
void checkScreenshot(OpenGame& g, const char* name) {
    engine::Display* d = engine::display();
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) g.game->engine->frame(1.0f / 60.0f);
    // Kept after the run, to be looked at.
    const std::filesystem::path shot = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove(shot);
    d->screenshotPath = shot;
    g.game->engine->frame(1.0f / 60.0f);
    ASSERT_TRUE(std::filesystem::exists(shot)) << g.game->log();
    const std::string bytes = test::readFile(shot);
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(test::libpngDecodeRgba(std::vector<uint8_t>(bytes.begin(), bytes.end()), rgba, width, height, &error))
        << error;
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    auto at = [&](int x, int y) {
        const uint8_t* p = rgba.data() + (size_t(y) * 320 + size_t(x)) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(at(20, 20), 0xFF0000FFu);
    EXPECT_EQ(at(10, 10), 0xFF0000FFu);
    EXPECT_EQ(at(59, 59), 0xFF0000FFu);
    EXPECT_EQ(at(60, 60), 0x000000FFu);
    EXPECT_EQ(at(5, 30), 0x000000FFu);
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
    // The border: green on the top two rows and left two columns, blue inside up to the edges.
    EXPECT_EQ(at(120, 10), 0x00FF00FFu);
    EXPECT_EQ(at(120, 11), 0x00FF00FFu);
    EXPECT_EQ(at(100, 30), 0x00FF00FFu);
    EXPECT_EQ(at(101, 30), 0x00FF00FFu);
    EXPECT_EQ(at(102, 12), 0x0000FFFFu);
    EXPECT_EQ(at(149, 59), 0x0000FFFFu);
    EXPECT_EQ(at(150, 30), 0x000000FFu);
    // The clipped child: white from x = 45 to the client edge at 65, nothing beyond.
    EXPECT_EQ(at(45, 110), 0xFFFFFFFFu);
    EXPECT_EQ(at(64, 110), 0xFFFFFFFFu);
    EXPECT_EQ(at(65, 110), 0x000000FFu);
    EXPECT_EQ(at(80, 110), 0x000000FFu);
    EXPECT_EQ(at(220, 30), 0x000000FFu) << "alpha 0 draws nothing";
    EXPECT_EQ(at(205, 105), 0x000000FFu) << "a hidden control's children are not drawn";

}

class LiveGameWindow : public test::LiveWindowTest {};

TEST_F(LiveGameWindow, AScriptOpensTheWindowAndItsControlsAreDrawn) {
    OpenGame g("0");
    const std::string out = g.printed();
    ASSERT_TRUE(has(out, "window 320x240 [Video: OpenGL")) << out << g.game->log();
    EXPECT_TRUE(has(out, "caps 0\n")) << out;
    engine::Display* d = engine::display();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->window->pixelWidth(), 320);
    EXPECT_EQ(d->window->pixelHeight(), 240);

    checkScreenshot(g, "game_window.png");

    // A second "init" leaves the display as it is.
    g.game->call(g.game->var(u"w"), u"init", {});
    EXPECT_EQ(engine::display(), d);
    EXPECT_FALSE(engine::host().quit);
}

// Child body: the game with the renderer setting named by VESK_TEST_RENDERER ("-": none).
TEST(LiveGameWindowChild, DISABLED_Open) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const char* r = std::getenv("VESK_TEST_RENDERER");
    OpenGame g(r && std::strcmp(r, "-") != 0 ? r : nullptr);
    g.game->engine->frame(1.0f / 60.0f);
    std::printf("\n%squit=%d display=%d\nlog:\n%s", g.printed().c_str(), int(engine::host().quit),
                int(engine::display() != nullptr), g.game->log().c_str());
}

// Child body: the screenshot check on the renderer VESK_RENDERER names.
TEST(LiveGameWindowChild, DISABLED_Screenshot) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    OpenGame g(nullptr);
    std::printf("\n%s", g.printed().c_str());
    checkScreenshot(g, "game_window_vulkan.png");
    std::printf("log:\n%s", g.game->log().c_str());
}

test::ChildResult openInChild(const char* renderer, std::map<std::string, std::optional<std::string>> env) {
    test::ChildOptions o;
    o.env = std::move(env);
    o.env["VESK_TEST_RENDERER"] = renderer;
    return test::runTestInChild("LiveGameWindowChild.DISABLED_Open", o);
}

TEST(LiveGameWindowRenderer, OnlyLowerCaseVulkanAsksForVulkan) {
    // The environment wins over the setting; "Vulkan" is not "vulkan".
    const test::ChildResult r = openInChild("-", {{"VESK_RENDERER", "Vulkan"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "window 320x240 [Video: OpenGL")) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "Vulkan is not available")) << "Vulkan was not tried: " << r.err;
}

TEST(LiveGameWindowRenderer, TheScreenshotCheckPassesOnVulkan) {
    const test::ChildResult r = test::runTestInChild("LiveGameWindowChild.DISABLED_Screenshot", test::vulkanValidated());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "window 320x240 [Video: Vulkan")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "caps 1\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Validation")) << r.out;
    EXPECT_FALSE(has(r.out, "draws skipped")) << r.out;
}

TEST(LiveGameWindowNoDisplay, InitFailsAndTheRunStops) {
    const test::ChildResult r =
        openInChild("0", {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "quit=1 display=0")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[error] cannot open the game window: SDL video: ")) << r.out;
}

} // namespace
