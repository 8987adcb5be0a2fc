#pragma once
// The Vulkan 1.3 device. The loader is opened at run time; no Vulkan library is linked.
#include "render/gpu/device.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vesk::render::gpu {

// The ready device presenting to `window`, or null with the reason in `*error` (when given).
// `cacheFolder` holds the pipeline and SPIR-V caches (empty: none).
std::unique_ptr<Device> createVulkanDevice(platform::Window& window, bool vsync, std::string* error,
                                           const std::filesystem::path& cacheFolder);

} // namespace vesk::render::gpu
