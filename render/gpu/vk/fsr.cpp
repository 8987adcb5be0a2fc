// The upscaling wrapper: context lifetimes around the kit, the reasons of its failures and the
// two info lines. The kit itself records the GPU work.
#include "render/gpu/vk/fsr.h"

#include "core/log.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace vesk::render::fsr {

namespace {

// Everything the wrapper keeps between calls. frameGenReady implies upscalerReady: frame
// generation is made only while an upscaler exists, and destroyContexts drops both. The four sizes
// are those of the live upscaler, and frame generation is created from them too.
struct FsrState {
    VulkanContext context;
    bool initialised = false;
    Kit* kit = nullptr;
    bool upscalerReady = false;
    bool frameGenReady = false;
    bool frameGenFailed = false; // never cleared: frame generation stays off for the process
    VkFormat frameGenFormat = VK_FORMAT_UNDEFINED;
    bool frameGenHdr = false;
    UpscaleDesc last; // frame generation reads its camera and time fields
    uint32_t renderWidth = 0, renderHeight = 0, displayWidth = 0, displayHeight = 0;
    VulkanFunctions vulkan;
};

FsrState& state() {
    static FsrState* s = new FsrState; // never freed: the kit may call in during exit
    return *s;
}

std::string failedWith(const char* call, int error) {
    return std::string(call) + " failed (" + std::to_string(error) + ")";
}

// vkDeviceWaitIdle needs all queues of the device kept from other use meanwhile, hence the
// caller's queue lock. Without the entry point or a device this returns at once; without a
// queueLock it waits unlocked.
void waitIdle(FsrState& s) {
    if (!s.vulkan.deviceWaitIdle || !s.context.device) return;
    // Declared outside the if so that the mutex stays locked until the wait below has returned.
    std::unique_lock<std::mutex> lock;
    if (s.context.queueLock) lock = std::unique_lock<std::mutex>(*s.context.queueLock);
    s.vulkan.deviceWaitIdle(s.context.device);
}

// Waits first, because submitted command buffers may still use the kit's objects. The cleared
// flags make a repeated call do nothing, not even wait.
void destroyContexts(FsrState& s) {
    if (s.upscalerReady) waitIdle(s);
    if (s.frameGenReady && s.kit) s.kit->destroyFrameGeneration();
    s.frameGenReady = false;
    if (s.upscalerReady && s.kit) s.kit->destroyUpscaler();
    s.upscalerReady = false;
}

// Runs the kit's three creation steps in their required order and sets frameGenReady only after
// the last. It destroys an earlier set without waiting, so the caller must have idled the device.
bool makeFrameGeneration(FsrState& s, const FrameGenDesc& desc, std::string* error) {
    if (s.frameGenReady) s.kit->destroyFrameGeneration();
    s.frameGenReady = false;
    if (int e = s.kit->createOpticalFlow(s.displayWidth, s.displayHeight)) {
        if (error) *error = failedWith("ffxOpticalflowContextCreate", e);
        return false;
    }
    // From this step on a failure must undo the earlier ones; destroyFrameGeneration copes with a
    // half-made set.
    if (int e = s.kit->createFrameInterpolation(desc.backBuffer.format, desc.hdr, s.displayWidth, s.displayHeight,
                                                s.renderWidth, s.renderHeight)) {
        s.kit->destroyFrameGeneration();
        if (error) *error = failedWith("ffxFrameInterpolationContextCreate", e);
        return false;
    }
    if (!s.kit->createOpticalFlowResources()) {
        s.kit->destroyFrameGeneration();
        if (error) *error = "the optical flow's resources could not be created";
        return false;
    }
    // The format and HDR flag are kept because frameGenerate compares each request with them to
    // decide on a rebuild.
    s.frameGenReady = true;
    s.frameGenFormat = desc.backBuffer.format;
    s.frameGenHdr = desc.hdr;
    char line[160];
    std::snprintf(line, sizeof line, "fsr: FSR 3 frame generation %ux%u (render %ux%u)%s", s.displayWidth,
                  s.displayHeight, s.renderWidth, s.renderHeight, desc.hdr ? ", HDR10" : "");
    logWrite(LogLevel::Info, line);
    return true;
}

} // namespace

void setKit(Kit* kit) {
    FsrState& s = state();
    // Contexts belong to the kit that made them, so they go while s.kit still points to it.
    // Setting the same kit again keeps them.
    if (s.kit != kit) destroyContexts(s);
    s.kit = kit;
}

// Fills the function table afresh, so entries swapped in through vulkanFunctions are lost. On
// failure initialised stays false, and upscale and frameGenerate refuse to work.
bool init(const VulkanContext& context) {
    FsrState& s = state();
    s.context = context;
    s.initialised = false;
    s.vulkan = VulkanFunctions{};
    if (!s.kit || !context.instanceLookup || !context.deviceLookup) return false;
    // The functions the kit's Vulkan backend calls; all but the idle wait are required.
    VulkanFunctions& f = s.vulkan;
    // Looks up one instance-level function and casts it to the type of the slot it fills; false
    // when the lookup gives null.
    auto instanceFunction = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(context.instanceLookup(context.instance, name));
        return slot != nullptr;
    };
    bool found = instanceFunction(f.getPhysicalDeviceProperties, "vkGetPhysicalDeviceProperties");
    // &= does not short-circuit as && would, so the remaining slots are still filled after one
    // lookup has failed.
    found &= instanceFunction(f.getPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2");
    found &= instanceFunction(f.getPhysicalDeviceFeatures, "vkGetPhysicalDeviceFeatures");
    found &= instanceFunction(f.getPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2");
    found &= instanceFunction(f.getPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties");
    found &= instanceFunction(f.enumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties");
    f.createBuffer = reinterpret_cast<PFN_vkCreateBuffer>(context.deviceLookup(context.device, "vkCreateBuffer"));
    // May stay null: waitIdle checks for it, and the result below does not depend on it.
    f.deviceWaitIdle =
        reinterpret_cast<PFN_vkDeviceWaitIdle>(context.deviceLookup(context.device, "vkDeviceWaitIdle"));
    s.initialised = found && f.createBuffer;
    return s.initialised;
}

// Creates the upscaler on first use and again whenever one of the four sizes differs, then records
// the dispatch. A failed creation leaves no context, so the next call tries again.
bool upscale(VkCommandBuffer commands, const UpscaleDesc& desc, std::string* error) {
    FsrState& s = state();
    if (!s.initialised || !s.kit) {
        if (error) *error = "FSR not initialised";
        return false;
    }
    bool made = false;
    if (!s.upscalerReady || desc.renderWidth != s.renderWidth || desc.renderHeight != s.renderHeight ||
        desc.displayWidth != s.displayWidth || desc.displayHeight != s.displayHeight) {
        // Takes frame generation down too, since it was made for the old sizes. Going from a
        // 1280x720 to a 1600x900 render size at the same display size rebuilds both.
        destroyContexts(s);
        if (int e = s.kit->createUpscaler(s.context, desc.renderWidth, desc.renderHeight, desc.displayWidth,
                                          desc.displayHeight)) {
            if (error) *error = failedWith("ffxFsr3UpscalerContextCreate", e);
            return false;
        }
        s.upscalerReady = true;
        s.renderWidth = desc.renderWidth;
        s.renderHeight = desc.renderHeight;
        s.displayWidth = desc.displayWidth;
        s.displayHeight = desc.displayHeight;
        char line[120];
        std::snprintf(line, sizeof line, "fsr: FSR 3.1 upscaler %ux%u -> %ux%u", desc.renderWidth, desc.renderHeight,
                      desc.displayWidth, desc.displayHeight);
        logWrite(LogLevel::Info, line);
        made = true;
    }
    // Kept for frameGenerate, which passes it to the interpolation as the camera; upscale
    // therefore has to be called before it.
    s.last = desc;
    // A new upscaler has no history, so its first dispatch is a reset whatever the caller asked
    // for.
    if (int e = s.kit->dispatchUpscale(commands, desc, desc.reset != 0 || made)) {
        if (error) *error = failedWith("ffxFsr3UpscalerContextDispatch", e);
        return false;
    }
    return true;
}

// Needs a live upscaler, whose sizes and last description it uses. It records the optical flow
// first, then the interpolation.
bool frameGenerate(VkCommandBuffer commands, const FrameGenDesc& desc, std::string* error) {
    FsrState& s = state();
    if (!s.initialised || !s.kit || !s.upscalerReady) {
        if (error) *error = "no FSR upscale this frame";
        return false;
    }
    if (desc.displayWidth != s.displayWidth || desc.displayHeight != s.displayHeight) {
        if (error) *error = "the display size differs from the upscaler's output";
        return false;
    }
    bool made = false;
    // A change of back buffer format or HDR mode needs a new set; size changes have already
    // cleared frameGenReady through upscale.
    if (!s.frameGenReady || desc.backBuffer.format != s.frameGenFormat || desc.hdr != s.frameGenHdr) {
        // One failed creation is final. The caller gets false with the error text untouched, so
        // the reason is reported once and not every frame.
        if (s.frameGenFailed) return false;
        // makeFrameGeneration destroys the old set, which earlier frames may still be using on the
        // GPU. A first creation has nothing to wait for.
        if (s.frameGenReady) waitIdle(s);
        if (!makeFrameGeneration(s, desc, error)) {
            s.frameGenFailed = true;
            return false;
        }
        made = true;
    }
    const bool reset = desc.reset || made;
    // A failed dispatch, unlike a failed creation, does not set frameGenFailed, so the next frame
    // tries again.
    if (int e = s.kit->dispatchOpticalFlow(commands, desc, reset)) {
        if (error) *error = failedWith("ffxOpticalflowContextDispatch", e);
        return false;
    }
    if (int e = s.kit->dispatchFrameInterpolation(commands, desc, reset, s.last)) {
        if (error) *error = failedWith("ffxFrameInterpolationDispatch", e);
        return false;
    }
    return true;
}

// Wraps the frame number into the kit's phase sequence: with 18 phases, frame 40 uses phase 40 %
// 18 = 4.
void jitter(unsigned frameIndex, unsigned renderWidth, unsigned displayWidth, float& x, float& y) {
    FsrState& s = state();
    x = y = 0;
    if (!s.kit) return;
    unsigned count = s.kit->jitterPhaseCount(renderWidth, displayWidth);
    // Keeps the modulo below from dividing by zero; a count of 1 gives phase 0 for each frame.
    if (count < 2) count = 1;
    s.kit->jitterOffset(frameIndex % count, count, &x, &y);
}

void shutdown() {
    FsrState& s = state();
    // Has to run while the kit, the device and the function table are still set, since the wait
    // and the destruction use them.
    destroyContexts(s);
    s.initialised = false;
    s.last = UpscaleDesc{};
}

// A mutable reference into the shared state: a swapped entry takes effect at the next call and
// lasts until the next init.
VulkanFunctions& vulkanFunctions() { return state().vulkan; }

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL kitDeviceLookup(VkDevice device, const char* name) {
    const FsrState& s = state();
    if (!s.context.deviceLookup || !name) return nullptr;
    if (PFN_vkVoidFunction f = s.context.deviceLookup(device, name)) return f;
    const size_t length = std::strlen(name);
    // The length test comes first so that name + length - 3 stays inside the string; the bare name
    // "KHR" is refused as well, as no core name would be left.
    if (length <= 3 || std::strcmp(name + length - 3, "KHR") != 0) return nullptr;
    // "vkCmdPipelineBarrier2KHR" has 24 characters; the first 21 give "vkCmdPipelineBarrier2".
    const std::string core(name, length - 3);
    return s.context.deviceLookup(device, core.c_str());
}

void kitMessage(KitMessage type, const wchar_t* message) {
    // Whole characters only: one that would pass 511 bytes ends the text, and one the locale
    // cannot encode becomes '?'.
    constexpr size_t kMaxBytes = 511;
    std::string text = "fsr: ";
    // The limit counts the message alone, not the "fsr: " in front of it.
    const size_t start = text.size();
    std::mbstate_t shift{};
    char bytes[MB_LEN_MAX];
    // A null message is treated as an empty one, and only the prefix is logged.
    for (const wchar_t* c = message; c && *c; ++c) {
        size_t n = std::wcrtomb(bytes, *c, &shift);
        if (n == static_cast<size_t>(-1)) {
            // After an encoding error the conversion state is unspecified, so it starts afresh for
            // the next character.
            shift = std::mbstate_t{};
            bytes[0] = '?';
            n = 1;
        }
        // With 510 bytes held, a two-byte character would make 512, so the text ends at 510
        // instead of in the middle of it.
        if (text.size() - start + n > kMaxBytes) break;
        text.append(bytes, n);
    }
    logWrite(type == KitMessage::Error ? LogLevel::Error : LogLevel::Warn, text);
}

namespace backend {

// This and the forwarders below read the table at each call and do not test the entry for null, so
// init must have succeeded first.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice device,
                                                         VkPhysicalDeviceProperties* properties) {
    state().vulkan.getPhysicalDeviceProperties(device, properties);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice device,
                                                          VkPhysicalDeviceProperties2* properties) {
    state().vulkan.getPhysicalDeviceProperties2(device, properties);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice device, VkPhysicalDeviceFeatures* features) {
    state().vulkan.getPhysicalDeviceFeatures(device, features);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice device,
                                                        VkPhysicalDeviceFeatures2* features) {
    state().vulkan.getPhysicalDeviceFeatures2(device, features);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice device,
                                                               VkPhysicalDeviceMemoryProperties* properties) {
    state().vulkan.getPhysicalDeviceMemoryProperties(device, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice device, const char* layer,
                                                                    uint32_t* count,
                                                                    VkExtensionProperties* properties) {
    return state().vulkan.enumerateDeviceExtensionProperties(device, layer, count, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                              const VkAllocationCallbacks* allocator, VkBuffer* buffer) {
    return state().vulkan.createBuffer(device, info, allocator, buffer);
}

// Goes through kitDeviceLookup, so the kit's own lookups get the fallback from KHR names to core
// names too.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    return kitDeviceLookup(device, name);
}

int ffxSetFrameGenerationConfigToSwapchainVK(const void*) { return kKitInvalidArgument; }

} // namespace backend

} // namespace vesk::render::fsr
