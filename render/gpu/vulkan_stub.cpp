#include "render/gpu/vulkan.h"

namespace vesk::render::gpu {

// The Vulkan device is not part of this build yet.
std::unique_ptr<Device> createVulkanDevice(platform::Window&, bool, std::string* error,
                                           const std::filesystem::path&) {
    if (error) *error = "the Vulkan device is not built";
    return nullptr;
}

} // namespace vesk::render::gpu
