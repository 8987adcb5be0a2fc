// What reaches the screen, captured from the X server, on both devices: a picture whose top and
// bottom halves differ stays upright in the main window and in pop-outs (the devices' read-backs
// cannot see a flip lost in presentation), and after going full screen without a window manager
// the window draws at the size it really has.
#include "render/gpu/opengl.h"
#include "tests/render/device_draws.h"
#include "tests/render/live_vk.h"

#include <SDL.h>

#include <functional>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;

constexpr uint32_t kTopColour = 0xFF0000FFu;    // red
constexpr uint32_t kBottomColour = 0x00FF00FFu; // green

// Clears the framebuffer's top half red and its bottom half green, in the devices' convention
// of y growing upwards.
void clearHalves(gpu::Device& device, unsigned framebuffer, int width, int height) {
    device.bindFramebuffer(framebuffer);
    device.viewport(0, 0, width, height);
    device.setScissorTest(true);
    device.scissor(0, 0, width, height / 2);
    device.clear(true, false, 0, 1, 0, 1, 1);
    device.scissor(0, height / 2, width, height - height / 2);
    device.clear(true, false, 1, 0, 0, 1, 1);
    device.setScissorTest(false);
}

// An RGBA8 texture target of that size, as framebuffer.
unsigned halvesTarget(gpu::Device& device, int width, int height) {
    const unsigned t = device.createTexture(false, 1);
    device.textureImage(t, 0, 0, gpu::Format::Rgba8, width, height, gpu::PixelLayout::FromFormat, nullptr, 0);
    const unsigned fb = device.createFramebuffer(t, 0);
    EXPECT_NE(fb, 0u);
    clearHalves(device, fb, width, height);
    device.bindFramebuffer(0);
    return fb;
}

bool showsHalves(const Pixels& p) {
    return p.width > 1 && p.height > 1 && p.at(0, p.height - 1) == kTopColour && p.at(0, 0) == kBottomColour &&
           p.at(p.width - 1, p.height - 1) == kTopColour && p.at(p.width - 1, 0) == kBottomColour;
}

// Presents with `present` and captures `shown` until it shows the halves (the X server maps a
// new window asynchronously), at most two seconds; returns the last capture.
Pixels presentUntilHalves(platform::Window& shown, const std::function<void()>& present) {
    Pixels p;
    for (int attempt = 0; attempt < 20; ++attempt) {
        present();
        SDL_PumpEvents();
        p = windowPixels(shown);
        if (showsHalves(p)) break;
        SDL_Delay(100);
    }
    return p;
}

void expectUpright(const Pixels& p, const std::string& what) {
    ASSERT_GT(p.height, 1) << what;
    // Rows of `Pixels` run bottom-up: row height - 1 is the top of the window.
    EXPECT_EQ(p.at(p.width / 2, p.height - 1), kTopColour) << what << ": top row";
    EXPECT_EQ(p.at(p.width / 2, 0), kBottomColour) << what << ": bottom row";
    EXPECT_EQ(p.at(0, p.height * 3 / 4), kTopColour) << what << ": upper quarter";
    EXPECT_EQ(p.at(0, p.height / 4), kBottomColour) << what << ": lower quarter";
}

class LiveWindowPresent : public LiveVk {
protected:
    std::unique_ptr<platform::Window> glWindow(int width, int height, platform::Window* share) {
        auto d = desc(width, height);
        d.share = share;
        return openWindow(d);
    }
    std::unique_ptr<gpu::Device> glDevice(platform::Window& w) {
        std::string error;
        std::unique_ptr<gpu::Device> made = gpu::createGlDevice(w, &error);
        EXPECT_TRUE(made) << error;
        return made;
    }
};

TEST_F(LiveWindowPresent, MainWindowsShowTheTopHalfOnTop) {
    // Vulkan: framebuffer 0 is the off-screen back buffer, copied into the swapchain at the end.
    const Pixels vk = presentUntilHalves(*window, [&] {
        device->beginFrame(window->pixelWidth(), window->pixelHeight());
        clearHalves(*device, 0, window->pixelWidth(), window->pixelHeight());
        device->endFrame();
        device->finish();
    });
    savePng(vk, "orientation_vk_window");
    expectUpright(vk, "Vulkan window");

    auto glw = glWindow(96, 64, nullptr);
    ASSERT_TRUE(glw);
    auto gl = glDevice(*glw);
    ASSERT_TRUE(gl);
    const Pixels shownGl = presentUntilHalves(*glw, [&] {
        gl->beginFrame(glw->pixelWidth(), glw->pixelHeight());
        clearHalves(*gl, 0, glw->pixelWidth(), glw->pixelHeight());
        gl->endFrame();
    });
    savePng(shownGl, "orientation_gl_window");
    expectUpright(shownGl, "OpenGL window");
    gl.reset();
}

TEST_F(LiveWindowPresent, PopoutsShowTheTopHalfOnTop) {
    // A target smaller than the pop-out is scaled as well; both must stay upright.
    struct Case {
        int popWidth, popHeight;
    } cases[] = {{64, 48}, {128, 96}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.popWidth) + "x" + std::to_string(c.popHeight);
        auto d = vulkanDesc(c.popWidth, c.popHeight);
        d.title = u"vesk pop-out";
        auto pop = openWindow(d);
        ASSERT_TRUE(pop);
        const unsigned handle = device->attachPopout(pop.get());
        ASSERT_NE(handle, 0u);
        const unsigned fb = halvesTarget(*device, 64, 48);
        const Pixels vk = presentUntilHalves(*pop, [&] {
            device->beginFrame(window->pixelWidth(), window->pixelHeight());
            device->presentPopout(handle, fb, 64, 48);
            device->endFrame();
            device->finish();
        });
        savePng(vk, "orientation_vk_popout_" + size);
        expectUpright(vk, "Vulkan pop-out " + size);
        device->detachPopout(handle);
    }

    auto glw = glWindow(64, 48, nullptr);
    ASSERT_TRUE(glw);
    auto gl = glDevice(*glw);
    ASSERT_TRUE(gl);
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.popWidth) + "x" + std::to_string(c.popHeight);
        auto pop = glWindow(c.popWidth, c.popHeight, glw.get());
        ASSERT_TRUE(pop);
        const unsigned handle = gl->attachPopout(pop.get());
        ASSERT_NE(handle, 0u);
        const unsigned fb = halvesTarget(*gl, 64, 48);
        const Pixels shownGl = presentUntilHalves(*pop, [&] { gl->presentPopout(handle, fb, 64, 48); });
        savePng(shownGl, "orientation_gl_popout_" + size);
        expectUpright(shownGl, "OpenGL pop-out " + size);
        gl->detachPopout(handle);
        glw->makeGlCurrent();
    }
    gl.reset();
}

// Blue everywhere, a green square in the bottom-left corner and a red one in the top-right: a
// picture drawn at the wrong size or offset differs from it.
void clearCornerMarks(gpu::Device& device, int width, int height) {
    device.bindFramebuffer(0);
    device.viewport(0, 0, width, height);
    device.clear(true, false, 0, 0, 1, 1, 1);
    device.setScissorTest(true);
    device.scissor(0, 0, 8, 8);
    device.clear(true, false, 0, 1, 0, 1, 1);
    device.scissor(width - 8, height - 8, 8, 8);
    device.clear(true, false, 1, 0, 0, 1, 1);
    device.setScissorTest(false);
}

int gSwapchainsMade = 0;
PFN_vkCreateSwapchainKHR gRealCreateSwapchain = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL countingCreateSwapchain(VkDevice d, const VkSwapchainCreateInfoKHR* info,
                                                       const VkAllocationCallbacks* a, VkSwapchainKHR* out) {
    ++gSwapchainsMade;
    return gRealCreateSwapchain(d, info, a, out);
}

// Full screen under a plain X server (no window manager honours it): the window keeps its size,
// and both the cached size and what is drawn must follow the real window, not SDL's wish.
TEST_F(LiveWindowPresent, FullScreenDrawsAtTheSizeTheWindowReallyHas) {
    // The OpenGL window opens after the Vulkan case: a window on top would hide the one below
    // from the capture.
    std::unique_ptr<platform::Window> glw;
    std::unique_ptr<gpu::Device> gl;
    for (const bool vulkan : {true, false}) {
        if (!vulkan) {
            glw = glWindow(96, 64, nullptr);
            ASSERT_TRUE(glw);
            gl = glDevice(*glw);
            ASSERT_TRUE(gl);
        }
        struct Case {
            const char* what;
            platform::Window& window;
            gpu::Device& device;
        } c = vulkan ? Case{"Vulkan", *window, *device} : Case{"OpenGL", *glw, *gl};
        c.window.setFullscreen(true, 0, 0);
        ASSERT_TRUE(c.window.isFullscreen()) << c.what;
        const int width = c.window.pixelWidth(), height = c.window.pixelHeight();
        Pixels back, shown;
        for (int attempt = 0; attempt < 20; ++attempt) {
            c.device.beginFrame(width, height);
            clearCornerMarks(c.device, width, height);
            back = readTarget(c.device, 0, width, height);
            c.device.endFrame();
            c.device.finish();
            SDL_PumpEvents();
            shown = windowPixels(c.window);
            if (shown.rgba == back.rgba) break;
            SDL_Delay(100);
        }
        savePng(shown, std::string("fullscreen_shown_") + c.what);
        savePng(back, std::string("fullscreen_back_") + c.what);
        EXPECT_EQ(shown.width, width) << c.what << ": the cached size is the window's real one";
        EXPECT_EQ(shown.height, height) << c.what;
        EXPECT_EQ(back.at(0, 0), 0x00FF00FFu) << c.what;
        EXPECT_EQ(back.at(width - 1, height - 1), 0xFF0000FFu) << c.what;
        EXPECT_TRUE(shown.rgba == back.rgba) << c.what << ": the screen shows what was read back";
    }

    // A steady size keeps its swapchain: no frame rebuilds it.
    gRealCreateSwapchain = render::vk::vkCreateSwapchainKHR;
    gSwapchainsMade = 0;
    {
        VkSwap<PFN_vkCreateSwapchainKHR> swap(render::vk::vkCreateSwapchainKHR, countingCreateSwapchain);
        for (int i = 0; i < 5; ++i) frame();
    }
    EXPECT_EQ(gSwapchainsMade, 0);
    EXPECT_EQ(device->swapchainExtent.width, static_cast<uint32_t>(window->pixelWidth()));
    EXPECT_EQ(device->swapchainExtent.height, static_cast<uint32_t>(window->pixelHeight()));
    gl.reset();
}

} // namespace
} // namespace vesk::test
