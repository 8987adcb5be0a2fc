// Pop-out windows of the Vulkan device on lavapipe: handles, presents that ride on the
// frame's one submission, and the cases that show nothing. What a window shows is captured
// from the X server and compared exactly.
#include "tests/render/device_draws.h"
#include "tests/render/live_gl.h"
#include "tests/render/live_vk.h"

#include <SDL.h>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::Format;
using gpu::PixelLayout;

// Both variables are shared by the tests that count acquires. gRealAcquire has to be taken from
// the loader's pointer before countingAcquire is swapped in; taken afterwards it would hold
// countingAcquire itself, and the call would recurse without end. The count is global too, so a
// test sets it to 0 first.
int gAcquires = 0;
PFN_vkAcquireNextImageKHR gRealAcquire = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL countingAcquire(VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f,
                                               uint32_t* index) {
    // The count is raised before the result is known, so a failed acquire counts as well.
    // Forwarding the call lets the device get a real image and finish the frame.
    ++gAcquires;
    return gRealAcquire(d, s, t, sem, f, index);
}

// Answers VK_SUCCESS with VK_FALSE, so the refusal under test comes from the answer and not from a
// failed query.
VKAPI_ATTR VkResult VKAPI_CALL cannotPresent(VkPhysicalDevice, uint32_t, VkSurfaceKHR, VkBool32* supported) {
    *supported = VK_FALSE;
    return VK_SUCCESS;
}

// A real window that reports itself minimised.
class MinimisedWindow : public ProcFilterWindow {
public:
    using ProcFilterWindow::ProcFilterWindow;
    bool isMinimized() override { return true; }
};

class LiveVkPopout : public LiveVk {
protected:
    std::unique_ptr<platform::Window> openPopout(int width, int height) {
        auto d = vulkanDesc(width, height);
        d.title = u"vesk pop-out";
        return openWindow(d);
    }
    // A target of that size and sample count cleared to the colour, as framebuffer.
    unsigned solidTarget(int width, int height, int samples, float r, float g, float b) {
        // Multisampled colour goes into a renderbuffer, single-sampled colour into a texture; both
        // end as a framebuffer handle. Framebuffer 0 is bound again at the end, so later clears do
        // not land in this target.
        unsigned fb = 0;
        if (samples > 1) {
            fb = device->createFramebuffer(device->createRenderbuffer(Format::Rgba8, width, height, samples), 0);
        } else {
            const unsigned t = device->createTexture(false, 1);
            device->textureImage(t, 0, 0, Format::Rgba8, width, height, PixelLayout::FromFormat, nullptr, 0);
            fb = device->createFramebuffer(t, 0);
        }
        EXPECT_NE(fb, 0u);
        device->bindFramebuffer(fb);
        device->clear(true, false, r, g, b, 1, 1);
        device->bindFramebuffer(0);
        return fb;
    }
    // Presents the target into the pop-out in whole frames until the window shows one colour
    // everywhere (the X server maps a new window asynchronously), at most two seconds.
    Pixels presentUntilSolid(platform::Window& pop, unsigned handle, unsigned fb, int width, int height,
                             uint32_t colour) {
        // If the window never turns solid, the last capture is returned after 20 attempts, so the
        // caller still has to check the pixels. A capture without width counts as not solid.
        Pixels p;
        for (int attempt = 0; attempt < 20; ++attempt) {
            device->beginFrame(window->pixelWidth(), window->pixelHeight());
            device->presentPopout(handle, fb, width, height);
            device->endFrame();
            // The device finishes its work and window events are pumped before the picture is
            // captured, so the capture can show this attempt's present.
            device->finish();
            SDL_PumpEvents();
            p = windowPixels(pop);
            bool solid = p.width > 0;
            for (int y = 0; y < p.height && solid; ++y)
                for (int x = 0; x < p.width && solid; ++x) solid = p.at(x, y) == colour;
            if (solid) break;
            SDL_Delay(100);
        }
        return p;
    }
};

TEST_F(LiveVkPopout, HandlesAreReusedFromTheFirstFreeEntry) {
    std::unique_ptr<platform::Window> pops[4];
    for (auto& p : pops) p = openPopout(32, 32);
    // Handles start at 1: handle h belongs to popouts[h - 1], and 0 is left to mean failure.
    EXPECT_EQ(device->attachPopout(pops[0].get()), 1u);
    EXPECT_EQ(device->attachPopout(pops[1].get()), 2u);
    EXPECT_EQ(device->attachPopout(pops[2].get()), 3u);
    // With three windows attached, 0 and 4 name no entry, and freeing 2 twice must leave the table
    // as freeing it once does. The next attach therefore gets 2 and not 4.
    device->detachPopout(0);
    device->detachPopout(4);
    device->detachPopout(2);
    device->detachPopout(2); // already free
    EXPECT_EQ(device->attachPopout(pops[3].get()), 2u);
    EXPECT_EQ(device->attachPopout(nullptr), 0u);
    // Presents into handles that are not valid do nothing.
    const unsigned fb = solidTarget(32, 32, 1, 1, 0, 0);
    // Handle 0 would turn into index -1, and 5 lies beyond the three entries.
    for (unsigned h : {0u, 5u}) device->presentPopout(h, fb, 32, 32);
    frame();
}

TEST_F(LiveVkPopout, ASurfaceTheQueueCannotPresentToIsRefused) {
    auto pop = openPopout(32, 32);
    {
        // The swap lasts for this block, so the attach at the end of the test asks the real
        // function again.
        VkSwap<PFN_vkGetPhysicalDeviceSurfaceSupportKHR> swap(render::vk::vkGetPhysicalDeviceSurfaceSupportKHR,
                                                              cannotPresent);
        EXPECT_EQ(device->attachPopout(pop.get()), 0u);
    }
    EXPECT_NE(log().find("[warn] vulkan: the queue cannot present to the pop-out window's surface"),
              std::string::npos)
        << log();
    // The refusal leaves no entry behind, which is why the later attach gets handle 1 and not 2.
    EXPECT_TRUE(device->popouts.empty());
    EXPECT_EQ(device->attachPopout(pop.get()), 1u) << "with support the same window attaches";
}

TEST_F(LiveVkPopout, OnePresentPerPopoutAndFrame) {
    auto pop = openPopout(64, 48);
    const unsigned handle = device->attachPopout(pop.get());
    ASSERT_EQ(handle, 1u);
    const unsigned fb = solidTarget(64, 48, 1, 0, 1, 0);
    gRealAcquire = render::vk::vkAcquireNextImageKHR;
    gAcquires = 0;
    {
        VkSwap<PFN_vkAcquireNextImageKHR> swap(render::vk::vkAcquireNextImageKHR, countingAcquire);
        // The image is acquired within this call, before the frame ends, and the entry stays
        // pending until endFrame presents it.
        device->presentPopout(handle, fb, 64, 48);
        ASSERT_TRUE(device->popouts[0]->pending);
        device->presentPopout(handle, fb, 64, 48);
        EXPECT_EQ(gAcquires, 1) << "the second present in the frame does nothing";
        // endFrame runs while the counter is still swapped in, so the main window's acquire is
        // counted too: 1 + 1 = 2.
        device->endFrame();
    }
    EXPECT_FALSE(device->popouts[0]->pending) << "the frame's present took it";
    EXPECT_EQ(gAcquires, 2) << "one acquire of the pop-out, one of the window";
    device->detachPopout(handle);
    frame();
}

TEST_F(LiveVkPopout, ASolidTargetIsShownExactlyAtEqualAndLargerSizes) {
    // The target stays 64x48 in both cases: the first window takes it one to one, the second at
    // twice the size. A single colour keeps its value when stretched, so an exact comparison works
    // for both.
    struct Case {
        int width, height;
    } cases[] = {{64, 48}, {128, 96}};
    for (const Case& c : cases) {
        auto pop = openPopout(c.width, c.height);
        const unsigned handle = device->attachPopout(pop.get());
        ASSERT_NE(handle, 0u);
        const unsigned fb = solidTarget(64, 48, 1, 1, 0, 1);
        // Pixels read as red, green, blue, alpha from the high byte down: the clear to (1, 0, 1)
        // with alpha 1 gives 0xFF00FFFF.
        const Pixels p = presentUntilSolid(*pop, handle, fb, 64, 48, 0xFF00FFFFu);
        savePng(p, "vk_popout_" + std::to_string(c.width));
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        ASSERT_FALSE(p.rgba.empty());
        EXPECT_EQ(p.at(0, 0), 0xFF00FFFFu) << c.width;
        // In the larger window this is pixel (127, 95), which an unstretched 64x48 copy would not
        // reach.
        EXPECT_EQ(p.at(c.width - 1, c.height - 1), 0xFF00FFFFu) << c.width;
        // The entry's width follows the window, 128 in the second case, and not the 64 passed to
        // presentPopout.
        EXPECT_EQ(device->popouts[handle - 1]->width, c.width);
        device->detachPopout(handle);
    }
}

TEST_F(LiveVkPopout, MultisampledTargetsAndMinimisedWindowsAreNotShown) {
    auto inner = openPopout(32, 32);
    MinimisedWindow minimised(*inner);
    auto pop = openPopout(32, 32);
    // Attaching a minimised window works and takes handle 1; it is the present that gets skipped.
    const unsigned hidden = device->attachPopout(&minimised);
    const unsigned shown = device->attachPopout(pop.get());
    ASSERT_EQ(hidden, 1u);
    ASSERT_EQ(shown, 2u);
    const unsigned multi = solidTarget(32, 32, 4, 1, 0, 0);
    const unsigned single = solidTarget(32, 32, 1, 1, 0, 0);
    gRealAcquire = render::vk::vkAcquireNextImageKHR;
    gAcquires = 0;
    {
        VkSwap<PFN_vkAcquireNextImageKHR> swap(render::vk::vkAcquireNextImageKHR, countingAcquire);
        // Each call has one reason to show nothing: an open window with a 4-sample target, then a
        // minimised window with a single-sampled one. Both are turned down before an image is
        // acquired.
        device->presentPopout(shown, multi, 32, 32);
        device->presentPopout(hidden, single, 32, 32);
        EXPECT_EQ(gAcquires, 0);
        EXPECT_FALSE(device->popouts[0]->pending);
        EXPECT_FALSE(device->popouts[1]->pending);
        EXPECT_FALSE(device->popouts[0]->swapchain) << "a minimised pop-out gets no swapchain";
    }
    // The main window still shows its own picture.
    Pixels p;
    // The skipped presents now sit inside a complete frame, between the clear and endFrame, to
    // show that they disturb neither the main window's picture nor its present.
    for (int attempt = 0; attempt < 20; ++attempt) {
        device->beginFrame(window->pixelWidth(), window->pixelHeight());
        device->bindFramebuffer(0);
        device->clear(true, false, 0, 0, 1, 1, 1);
        device->presentPopout(hidden, single, 32, 32);
        device->presentPopout(shown, multi, 32, 32);
        device->endFrame();
        device->finish();
        SDL_PumpEvents();
        p = windowPixels(*window);
        // The empty check comes first because at(0, 0) needs a captured pixel. Opaque blue reads
        // as 0x0000FFFF.
        if (!p.rgba.empty() && p.at(0, 0) == 0x0000FFFFu) break;
        SDL_Delay(100);
    }
    ASSERT_FALSE(p.rgba.empty());
    EXPECT_EQ(p.at(0, 0), 0x0000FFFFu);
    EXPECT_EQ(p.at(p.width - 1, p.height - 1), 0x0000FFFFu);
}

} // namespace
} // namespace vesk::test
