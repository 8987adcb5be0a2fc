/*
 * Runs each test on its own window and Vulkan device, with the log sent to a file in a temporary
 * folder so that tests can read back what was written.
 */
#include "tests/render/live_vk.h"

#include "core/log.h"

#include <cstdlib>

namespace vesk::test {

void LiveVk::SetUpTestSuite() {
    LiveWindowTest::SetUpTestSuite();
    // Every Vulkan test runs with the validation layer; child processes inherit it.
    setenv("VESK_VK_VALIDATION", "1", 1);
}

platform::WindowDesc vulkanDesc(int width, int height) {
    platform::WindowDesc d;
    d.width = width;
    d.height = height;
    d.title = u"vesk test";
    d.useGl = false;
    return d;
}

void LiveVk::SetUp() {
    logSetFile((tmp / "log.txt").string());
    window = openWindow(vulkanDesc(96, 64));
    ASSERT_TRUE(window);
    device = render::gpu::makeVulkanDevice(*window, true, &createError, tmp / "cache");
    ASSERT_TRUE(device) << createError;
}

void LiveVk::TearDown() {
    // The device goes before the window it was made on, and the log file is switched last, so
    // messages from both teardowns can still reach it.
    device.reset();
    window.reset();
    logSetFile("");
}

std::string LiveVk::log() const { return readFile(tmp / "log.txt"); }

void LiveVk::clearLog() { logSetFile((tmp / "log.txt").string()); }

void LiveVk::frame() {
    device->beginFrame(window->pixelWidth(), window->pixelHeight());
    device->endFrame();
}

} // namespace vesk::test
