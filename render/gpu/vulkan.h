#pragma once
// The Vulkan 1.3 device.
#include "render/gpu/device.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vesk::render::gpu {

// A device on `window` (opened as a Vulkan window), or null with the reason in `*error` (when given).
// `cacheFolder` holds the pipeline cache; empty: none.
std::unique_ptr<Device> createVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                           const std::filesystem::path& cacheFolder);

} // namespace vesk::render::gpu
