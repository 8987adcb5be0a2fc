#pragma once
// Live tests that draw with the OpenGL device: opens it on a test window and installs it as the
// process's device.
#include "platform/window.h"
#include "render/gpu/device.h"
#include "render/gpu/opengl.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::test {

inline ::testing::AssertionResult installGlDevice(platform::Window& window) {
    std::string error;
    auto device = render::gpu::createGlDevice(window, &error);
    if (!device) return ::testing::AssertionFailure() << "OpenGL device: " << error;
    render::gpu::setDevice(std::move(device));
    return ::testing::AssertionSuccess();
}

} // namespace vesk::test
