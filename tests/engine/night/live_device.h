#pragma once
// The night tests' live device: a test window with the OpenGL device (llvmpipe) or the Vulkan
// device (lavapipe, validation layer on, its messages failing the ctest entry) by the test's
// parameter, "gl" or "vulkan", and a display whose renderers run on it, inside one frame.
#include "engine/display.h"
#include "render/gpu/device.h"
#include "render/gpu/vulkan.h"
#include "tests/platform/live_window.h"
#include "tests/support/live_gl_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vesk::test {

class NightLiveDevice : public LiveWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() {
        LiveWindowTest::SetUpTestSuite();
        setenv("VESK_VK_VALIDATION", "1", 1);
    }
    // `with3d`: also start the display's 3D renderer.
    void openDevice(bool with3d) {
        const bool vulkan = std::string(GetParam()) == "vulkan";
        platform::WindowDesc d = desc(128, 128);
        d.useGl = !vulkan;
        window = openWindow(d);
        ASSERT_TRUE(window);
        ASSERT_TRUE(installLiveDevice(*window, vulkan));
        std::string error;
        ASSERT_TRUE(display->renderer2d.init(&error)) << error;
        if (with3d) ASSERT_TRUE(display->renderer3d.init(&error)) << error;
        render::gpu::dev()->beginFrame(128, 128);
    }
    void TearDown() override {
        if (render::gpu::dev()) render::gpu::dev()->endFrame();
        display.reset();
        render::gpu::setDevice(nullptr);
        window.reset();
    }

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<engine::Display> display = std::make_unique<engine::Display>();
};

} // namespace vesk::test
