#pragma once
// Live tests that draw with the OpenGL device: opens it on a test window and installs it as the
// process's device.
#include "platform/window.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"
#include "render/gpu/vulkan.h"
#include "render/png_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

inline ::testing::AssertionResult installGlDevice(platform::Window& window) {
    std::string error;
    auto device = render::gpu::createGlDevice(window, &error);
    if (!device) return ::testing::AssertionFailure() << "OpenGL device: " << error;
    render::gpu::setDevice(std::move(device));
    return ::testing::AssertionSuccess();
}

// The Vulkan device (lavapipe under the test X server) when `vulkan`, else the OpenGL one, opened
// on `window` (made with useGl = !vulkan) and installed as the process's device.
inline ::testing::AssertionResult installLiveDevice(platform::Window& window, bool vulkan) {
    if (!vulkan) return installGlDevice(window);
    std::string error;
    auto device = render::gpu::createVulkanDevice(window, false, &error, {});
    if (!device) return ::testing::AssertionFailure() << "Vulkan device: " << error;
    render::gpu::setDevice(std::move(device));
    return ::testing::AssertionSuccess();
}

// The framebuffer's pixels (RGBA, rows bottom first, as the device reads them), also saved top
// row first as <name>.png below the test temporary folder, to look at.
inline std::vector<std::uint8_t> readTargetSaved(unsigned framebuffer, int width, int height, const std::string& name) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> px(row * static_cast<std::size_t>(height)), top(px.size());
    render::gpu::dev()->readPixels(framebuffer, 0, 0, width, height, px.data());
    for (int y = 0; y < height; ++y)
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    top.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
    const Bytes png = render::encodePng(top.data(), width, height);
    const auto path = std::filesystem::path(::testing::TempDir()) / (name + ".png");
    if (FILE* file = std::fopen(path.string().c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    return px;
}

} // namespace vesk::test
