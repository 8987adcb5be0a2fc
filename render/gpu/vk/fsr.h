#pragma once
// Temporal upscaling and frame generation of the Vulkan device, through an upscaling kit that
// records its work into the device's command buffers. One process-wide state; main thread only.
//
// This build links no kit: `init` returns false until a kit is installed with `setKit` (the
// tests install a double), so the device offers neither upscaling nor frame generation.
// An adapter from a kit to `Kit` hands it the functions at the end of this header.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace vesk::render::fsr {

// One image handed to the kit; all zero means none.
struct ImageRef {
    VkImage image = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageUsageFlags usage = 0;
    uint32_t width = 0, height = 0;
    bool depth = false; // the device's depth format
};

struct UpscaleDesc {
    ImageRef color, depth, motion, output;
    uint32_t renderWidth = 0, renderHeight = 0, displayWidth = 0, displayHeight = 0;
    float jitterX = 0, jitterY = 0; // render pixels
    float cameraNear = 0.1f, cameraFar = 1000.0f;
    float fovY = 1.0f;            // vertical, radians
    float frameTimeMs = 16.7f;
    float sharpness = 0;          // sharpening on above 0
    uint8_t reset = 0;            // history is discarded this frame
};

struct FrameGenDesc {
    ImageRef backBuffer, hudless, output;
    uint32_t displayWidth = 0, displayHeight = 0;
    bool hdr = false;     // the back buffer holds HDR10 output
    bool reset = false;
    uint64_t frameIndex = 0; // counts generated frames from 1
};

struct VulkanContext {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr instanceLookup = nullptr;
    PFN_vkGetDeviceProcAddr deviceLookup = nullptr;
    // Held while the wrapper waits for the device to idle: the device's queue is submitted to
    // from the present thread too, and an idle wait must not overlap a submission.
    std::mutex* queueLock = nullptr;
};

// What this wrapper asks of an upscaling kit. Calls return 0 or the kit's error number; a
// dispatch records into the given command buffer.
class Kit {
public:
    virtual ~Kit() = default;
    virtual int createUpscaler(const VulkanContext& context, uint32_t renderWidth, uint32_t renderHeight,
                               uint32_t displayWidth, uint32_t displayHeight) = 0;
    virtual int dispatchUpscale(VkCommandBuffer commands, const UpscaleDesc& desc, bool reset) = 0;
    virtual void destroyUpscaler() = 0;
    // Frame generation is made in three steps, in this order: the optical flow, the frame
    // interpolation for a back buffer of that format, and the optical flow's two resources.
    virtual int createOpticalFlow(uint32_t displayWidth, uint32_t displayHeight) = 0;
    virtual int createFrameInterpolation(VkFormat backBuffer, bool hdr, uint32_t displayWidth,
                                         uint32_t displayHeight, uint32_t renderWidth, uint32_t renderHeight) = 0;
    // False when either resource could not be made.
    virtual bool createOpticalFlowResources() = 0;
    virtual int dispatchOpticalFlow(VkCommandBuffer commands, const FrameGenDesc& desc, bool reset) = 0;
    // `camera` holds the last upscale's camera and frame-time fields.
    virtual int dispatchFrameInterpolation(VkCommandBuffer commands, const FrameGenDesc& desc, bool reset,
                                           const UpscaleDesc& camera) = 0;
    // Destroys whichever of the three parts exist (also after a creation that stopped halfway).
    virtual void destroyFrameGeneration() = 0;
    virtual unsigned jitterPhaseCount(unsigned renderWidth, unsigned displayWidth) = 0;
    virtual void jitterOffset(unsigned phase, unsigned count, float* x, float* y) = 0;
};

// The kit `init` uses from now on; null (the default) means none. Not owned.
void setKit(Kit* kit);

// Keeps the context; true when a kit is there and the Vulkan functions it needs were found.
bool init(const VulkanContext& context);
// Records one upscale; false with the reason in `*error`.
bool upscale(VkCommandBuffer commands, const UpscaleDesc& desc, std::string* error);
// Records one generated frame; false with the reason in `*error` (left empty when the
// frame-generation contexts failed earlier).
bool frameGenerate(VkCommandBuffer commands, const FrameGenDesc& desc, std::string* error);
// The kit's jitter offset, in render pixels, for that frame; (0, 0) without a kit.
void jitter(unsigned frameIndex, unsigned renderWidth, unsigned displayWidth, float& x, float& y);
// Destroys every context and forgets the device.
void shutdown();

// ---- What an adapter hands to the kit ----

// The Vulkan functions `init` looked up for the kit's Vulkan backend; null until then. Tests
// may swap an entry.
struct VulkanFunctions {
    PFN_vkGetPhysicalDeviceProperties getPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 getPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures getPhysicalDeviceFeatures = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 getPhysicalDeviceFeatures2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties = nullptr;
    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDeviceWaitIdle deviceWaitIdle = nullptr;
};
VulkanFunctions& vulkanFunctions();

// The device entry lookup for the kit: the device's own, and for a name ending in "KHR" that
// it does not know, the core name of the promoted function.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL kitDeviceLookup(VkDevice device, const char* name);

// The kit's messages, in this wrapper's terms (the adapter maps the kit's own values).
enum class KitMessage { Warning, Error };
// Logs "fsr: <message>" at warn or error, the message converted to at most 511 bytes.
void kitMessage(KitMessage type, const wchar_t* message);

// The kit's error for an invalid argument.
inline constexpr int kKitInvalidArgument = static_cast<int>(0x8000000Au);

// The functions the kit's Vulkan backend calls by their standard names, for an adapter to hand
// to a kit library loaded at run time. They live in this namespace, with C++ linkage, so that
// no symbol of ours can take the place of the Vulkan loader's (or a layer's) own entry points.
// Only for after a successful `init`, which found each function they forward to.
namespace backend {
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice device,
                                                         VkPhysicalDeviceProperties* properties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice device,
                                                          VkPhysicalDeviceProperties2* properties);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice device, VkPhysicalDeviceFeatures* features);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice device,
                                                        VkPhysicalDeviceFeatures2* features);
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice device,
                                                               VkPhysicalDeviceMemoryProperties* properties);
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice device, const char* layer,
                                                                    uint32_t* count,
                                                                    VkExtensionProperties* properties);
VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                              const VkAllocationCallbacks* allocator, VkBuffer* buffer);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name);
// Frame-generation swapchains of the kit are not used: always `kKitInvalidArgument`.
int ffxSetFrameGenerationConfigToSwapchainVK(const void* config);
} // namespace backend

} // namespace vesk::render::fsr
