#pragma once
// Fixture of the Vulkan device tests: a real Vulkan window and device on the test X server,
// with the validation layer on (its messages fail the ctest entry) and the log captured.
#include "render/gpu/vk/vk_device.h"
#include "render/gpu/vulkan.h"
#include "tests/platform/live_window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vesk::test {

// Puts `replacement` into an entry point slot and restores the old value on exit.
template <typename Fn>
class VkSwap {
public:
    VkSwap(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
    ~VkSwap() { slot_ = saved_; }
    VkSwap(const VkSwap&) = delete;
    VkSwap& operator=(const VkSwap&) = delete;

private:
    Fn& slot_;
    Fn saved_;
};

// A visible Vulkan window of that size.
platform::WindowDesc vulkanDesc(int width, int height);

class LiveVk : public LiveWindowTest {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The log written since the fixture started (or since the last `clearLog`).
    std::string log() const;
    void clearLog();
    // One begun and ended frame at the window's size.
    void frame();

    TempDir tmp;
    std::unique_ptr<platform::Window> window;
    std::unique_ptr<render::gpu::VkDeviceImpl> device;
    std::string createError;
};

} // namespace vesk::test
