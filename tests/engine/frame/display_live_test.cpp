// The display opened for real on the test X server: a window with the OpenGL device on llvmpipe,
// textures loaded from DDS files and drawn, and a window that cannot open.
#include "engine/display.h"

#include "engine/gui/texture_registry.h"
#include "render/gpu/device.h"
#include "tests/engine/gui_world.h"
#include "tests/platform/live_window.h"
#include "tests/support/child_process.h"
#include "tests/support/dds_builder.h"
#include "tests/support/png_fixture.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vesk;
using test::has;
using test::logOf;

namespace {

// A 4x4 uncompressed DDS of one colour, bytes blue, green, red, alpha.
std::vector<uint8_t> solidDds(uint8_t b, uint8_t g, uint8_t r) {
    // Sixteen pixels of four bytes make 64 bytes, the size the upload test later expects for one
    // texture. Alpha is 0xFF, so the quads drawn from these textures are opaque.
    test::DdsShape s;
    s.width = s.height = 4;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {b, g, r, 0xFF});
    return test::buildDds(s, pixels);
}

// Each test gets its own display, built but not yet opened; a test calls open itself with the size
// it needs.
class LiveDisplay : public test::LiveWindowTest {
protected:
    void TearDown() override {
        // The device goes while its window's context still exists.
        render::gpu::setDevice(nullptr);
        // Resetting here ends the display inside TearDown, after its device, instead of leaving it
        // to the fixture's destructor.
        display.reset();
    }
    std::unique_ptr<engine::Display> display = std::make_unique<engine::Display>();
};

TEST_F(LiveDisplay, OpensOpenGlOnLlvmpipeAndDrawsTextures) {
    std::string error;
    bool opened = false;
    // The result leaves the lambda through opened and is asserted outside, because an ASSERT
    // inside a lambda returns from the lambda and not from the test.
    const std::string log = logOf([&] { opened = display->open(desc(1280, 720), false, &error); });
    ASSERT_TRUE(opened) << error;
    EXPECT_TRUE(has(log, "[info] display: 1280x720, OpenGL 4.5")) << log;
    EXPECT_TRUE(has(log, "llvmpipe")) << log;
    EXPECT_TRUE(has(log, "[info] display: 96 dpi (100 %), per-monitor DPI aware\n")) << log;
    EXPECT_FALSE(has(log, "Vulkan")) << log;
    ASSERT_NE(render::gpu::dev(), nullptr);
    EXPECT_STREQ(render::gpu::dev()->backendName(), "OpenGL");

    test::GuiWorld world;
    // solidDds takes blue first, so (0, 0, 255) is red. The default texture is blue, a colour
    // neither quad expects, so drawing it by mistake would fail the pixel checks.
    world.put("tex/red.dds", solidDds(0, 0, 255));
    world.put("tex/green.dds", solidDds(0, 255, 0));
    world.put("textures/default.dds", solidDds(255, 0, 0));
    // The list holds plain pointers and keeps no texture alive, so the objects must stay owned
    // elsewhere while it is used.
    std::vector<engine::TextureObj*> list{engine::getTexture(*world.vm, u"tex/red.dds").get(),
                                          engine::getTexture(*world.vm, u"tex/green.dds").get()};
    display->uploadTextures(*world.vm, list);
    ASSERT_NE(list[0]->deviceTexture, 0u);
    ASSERT_NE(list[1]->deviceTexture, 0u);
    // 4 x 4 pixels x 4 bytes = 64; the table is keyed by the device texture's id, not by the
    // texture object.
    EXPECT_EQ(display->textureBytes.at(list[0]->deviceTexture), 64);

    render::Renderer2D& r = display->renderer2d;
    r.beginFrame(1280, 720, 0x000000, true);
    // The projected area and the target are both 1280x720, so one unit is one pixel and the checks
    // below can name exact pixels.
    r.setProjection(0, 0, 1280, 720, 1280, 720);
    auto quad = [&](unsigned texture, float x) {
        // Each vertex is x, y, u, v, and the corners run around the quad from the top left. Every
        // quad is 64x64 and shows its whole texture once.
        const render::GuiVertex v[4] = {{x, 0, 0, 0}, {x + 64, 0, 1, 0}, {x + 64, 64, 1, 1}, {x, 64, 0, 1}};
        r.draw(texture, render::Prim::Quads, v, 4);
    };
    quad(list[0]->deviceTexture, 0);
    quad(list[1]->deviceTexture, 64);
    r.endFrame();
    const std::vector<uint8_t> rgba = r.readPixels();
    // This must hold before at() reads, since at() indexes the buffer without a bounds check.
    ASSERT_EQ(rgba.size(), size_t(1280) * 720 * 4);
    auto at = [&](int x, int y) {
        // Rows are 1280 pixels of four bytes, so pixel (10, 10) starts at byte (10 * 1280 + 10) *
        // 4 = 51240. The result is packed as 0xRRGGBBAA.
        const uint8_t* p = rgba.data() + (size_t(y) * 1280 + size_t(x)) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // The image is written before the pixel checks, so a failing check can print the path of a
    // picture to look at. If it cannot be written, the test still goes on.
    const std::string png = (std::filesystem::path(::testing::TempDir()) / "display_textures.png").string();
    if (FILE* f = std::fopen(png.c_str(), "wb")) {
        const std::vector<uint8_t> bytes = test::encodePngRgba(1280, 720, rgba);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Red covers x 0 to 63 and green x 64 to 127. The points sit on those edges, so a shift of one
    // pixel shows; x = 128 and y = 64 are the first pixels outside and stay black.
    EXPECT_EQ(at(10, 10), 0xFF0000FFu) << png;
    EXPECT_EQ(at(63, 63), 0xFF0000FFu) << png;
    EXPECT_EQ(at(64, 0), 0x00FF00FFu) << png;
    EXPECT_EQ(at(127, 40), 0x00FF00FFu) << png;
    EXPECT_EQ(at(128, 10), 0x000000FFu) << png;
    EXPECT_EQ(at(10, 64), 0x000000FFu) << png;
}

TEST_F(LiveDisplay, ARenderTargetOnTheRealDevice) {
    std::string error;
    logOf([&] { ASSERT_TRUE(display->open(desc(640, 480), false, &error)) << error; });
    test::GuiWorld world;
    script::Ref<script::Object> o = world.vm->newObject(world.vm->findClass("gsTextureVariant_OGL"), nullptr);
    auto* t = dynamic_cast<engine::TextureObj*>(o.get());
    ASSERT_NE(t, nullptr);
    t->isRenderTarget = true;
    t->width = 100;
    t->height = 50;
    // The scale is set by hand, so the target must be larger than the object: 100 x 1.5 = 150 and
    // 50 x 1.5 = 75. With zeros passed to renderTarget, the size comes from the object's own
    // fields.
    display->uiScale = 1.5f;
    render::RenderTarget* target = display->renderTarget(t, 0, 0);
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->framebuffer, 0u);
    EXPECT_EQ(target->width, 150);
    EXPECT_EQ(target->height, 75);
    EXPECT_EQ(display->texture(*world.vm, t), target->color);
    // Dropping the targets must also clear the handle in the texture object, or it would go on
    // naming a texture that is gone.
    display->dropGuiTargets();
    EXPECT_EQ(t->deviceTexture, 0u);
}

// Child body: asks for Vulkan with the driver the parent left and reports what it got.
TEST(LiveDisplayChild, DISABLED_AskVulkan) {
    // This body has no LiveWindowTest fixture, so it picks the X11 driver itself, before the
    // display is opened.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    engine::Display d;
    platform::WindowDesc desc;
    desc.width = 800;
    desc.height = 600;
    std::string error;
    const bool opened = d.open(desc, true, &error);
    // The leading newline puts the report on a line of its own, apart from the test runner's
    // output. Device and window are checked before use, so a failed open is still reported.
    std::printf("\nopened=%d backend=%s width=%d error=<%s>\n", opened,
                render::gpu::hasDevice() ? render::gpu::dev()->backendName() : "none",
                d.window ? d.window->pixelWidth() : 0, error.c_str());
    // d is destroyed at the end of this scope, so the device has to be released before it.
    render::gpu::setDevice(nullptr);
}

// Without a Vulkan driver the display warns with the reason and opens on OpenGL 3.3.
TEST(LiveDisplayNoVulkan, FallsBackToOpenGl) {
    test::ChildOptions o;
    // The Vulkan loader takes its driver list from either variable, so both point to a file that
    // does not exist.
    o.env["VK_ICD_FILENAMES"] = "/nonexistent/icd.json";
    o.env["VK_DRIVER_FILES"] = "/nonexistent/icd.json";
    auto r = test::runTestInChild("LiveDisplayChild.DISABLED_AskVulkan", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The fallback counts as success: open returns true and leaves the error empty, and the reason
    // appears only as a warning on the error stream.
    EXPECT_TRUE(has(r.out, "opened=1 backend=OpenGL width=800 error=<>")) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "[warn] display: Vulkan is not available (")) << r.err;
    EXPECT_TRUE(has(r.err, "), using OpenGL 3.3\n")) << r.err;
    EXPECT_TRUE(has(r.err, "[info] display: 800x600, OpenGL")) << r.err;
}

// On lavapipe the display gets the Vulkan device, and both renderers start on it: their
// programs compile and their buffers and layouts are made there.
TEST(LiveDisplayVulkan, OpensOnLavapipe) {
    test::ChildOptions o;
    o.env["VESK_VK_VALIDATION"] = "1";
    auto r = test::runTestInChild("LiveDisplayChild.DISABLED_AskVulkan", o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "opened=1 backend=Vulkan width=800 error=<>")) << r.out << r.err;
    // The text names the Vulkan version exactly, so a driver that reports another one fails here.
    EXPECT_TRUE(has(r.err, "[info] display: 800x600, Vulkan 1.3.230 / llvmpipe")) << r.err;
    EXPECT_FALSE(has(r.err, "Vulkan is not available")) << r.err;
    EXPECT_FALSE(has(r.out, "Validation")) << r.out;
}

// Child body: opens a display with whatever X display the parent left.
TEST(LiveDisplayChild, DISABLED_Open) {
    engine::Display d;
    platform::WindowDesc desc;
    desc.width = 640;
    desc.height = 480;
    // The preset text shows in the child's output whether open wrote a reason of its own.
    std::string error = "(none)";
    const bool opened = d.open(desc, false, &error);
    std::printf("\nopened=%d error=<%s> device=%d\n", opened, error.c_str(), int(render::gpu::hasDevice()));
}

TEST(LiveDisplayNoWindow, OpenFailsWithTheWindowsReason) {
    test::ChildOptions o;
    o.env["SDL_VIDEODRIVER"] = "x11";
    // SDL is held to X11 while no display is named, so there is no server to connect to and open
    // has to fail.
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    auto r = test::runTestInChild("LiveDisplayChild.DISABLED_Open", o);
    // The child prints the failed open as a result and does not assert on it, so its exit code
    // stays 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "opened=0 error=<SDL video: ")) << r.out;
    EXPECT_TRUE(has(r.out, "device=0")) << r.out;
}

} // namespace
