/*
 * Defines one null pointer for each listed entry point and fills them in three steps, where each
 * step relies on the one before: loadGlobal first, then loadInstance with a created instance, then
 * loadDevice with a created device.
 */
#include "render/gpu/vk/vk_entry.h"

namespace vesk::render::vk {

PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
#define VESK_VK_DEFINE(name) PFN_##name name = nullptr;
VESK_VK_GLOBAL(VESK_VK_DEFINE)
VESK_VK_INSTANCE(VESK_VK_DEFINE)
VESK_VK_DEVICE(VESK_VK_DEFINE)
#undef VESK_VK_DEFINE

void loadGlobal(PFN_vkGetInstanceProcAddr entry) {
    vkGetInstanceProcAddr = entry;
#define VESK_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(entry(nullptr, #name));
    VESK_VK_GLOBAL(VESK_VK_LOAD)
#undef VESK_VK_LOAD
}

void loadInstance(VkInstance instance) {
#define VESK_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
    VESK_VK_INSTANCE(VESK_VK_LOAD)
#undef VESK_VK_LOAD
}

void loadDevice(VkDevice device) {
// vkGetDeviceProcAddr is itself filled by loadInstance, so running this step first would call
// through a null pointer.
#define VESK_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));
    VESK_VK_DEVICE(VESK_VK_LOAD)
#undef VESK_VK_LOAD
}

std::string failed(const char* call, VkResult result) {
    return std::string(call) + " failed (VkResult " + std::to_string(static_cast<int>(result)) + ")";
}

} // namespace vesk::render::vk
