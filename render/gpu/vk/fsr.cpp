// The upscaling wrapper: context lifetimes around the kit, the reasons of its failures and the
// two info lines. The kit itself records the GPU work.
#include "render/gpu/vk/fsr.h"

#include "core/log.h"

#include <cstdio>

namespace vesk::render::fsr {

namespace {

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
    PFN_vkDeviceWaitIdle waitIdle = nullptr;
};

FsrState& state() {
    static FsrState* s = new FsrState; // never freed: the kit may call in during exit
    return *s;
}

std::string failedWith(const char* call, int error) {
    return std::string(call) + " failed (" + std::to_string(error) + ")";
}

void waitIdle(FsrState& s) {
    if (!s.waitIdle || !s.context.device) return;
    std::unique_lock<std::mutex> lock;
    if (s.context.queueLock) lock = std::unique_lock<std::mutex>(*s.context.queueLock);
    s.waitIdle(s.context.device);
}

void destroyContexts(FsrState& s) {
    if (s.upscalerReady) waitIdle(s);
    if (s.frameGenReady && s.kit) s.kit->destroyFrameGeneration();
    s.frameGenReady = false;
    if (s.upscalerReady && s.kit) s.kit->destroyUpscaler();
    s.upscalerReady = false;
}

bool makeFrameGeneration(FsrState& s, const FrameGenDesc& desc, std::string* error) {
    if (s.frameGenReady) s.kit->destroyFrameGeneration();
    s.frameGenReady = false;
    if (int e = s.kit->createFrameGeneration(desc.backBuffer.format, desc.hdr, s.displayWidth, s.displayHeight,
                                             s.renderWidth, s.renderHeight)) {
        if (error) *error = failedWith("ffxFrameInterpolationContextCreate", e);
        return false;
    }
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
    if (s.kit != kit) destroyContexts(s);
    s.kit = kit;
}

bool init(const VulkanContext& context) {
    FsrState& s = state();
    s.context = context;
    s.initialised = false;
    if (!s.kit || !context.instanceLookup || !context.deviceLookup) return false;
    // The functions the kit's Vulkan backend calls; all but the idle wait are required.
    static const char* const kInstanceFunctions[] = {
        "vkGetPhysicalDeviceProperties",      "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceFeatures",
        "vkGetPhysicalDeviceFeatures2",       "vkGetPhysicalDeviceMemoryProperties",
        "vkEnumerateDeviceExtensionProperties"};
    for (const char* name : kInstanceFunctions)
        if (!context.instanceLookup(context.instance, name)) return false;
    if (!context.deviceLookup(context.device, "vkCreateBuffer")) return false;
    s.waitIdle = reinterpret_cast<PFN_vkDeviceWaitIdle>(context.deviceLookup(context.device, "vkDeviceWaitIdle"));
    s.initialised = true;
    return true;
}

bool upscale(VkCommandBuffer commands, const UpscaleDesc& desc, std::string* error) {
    FsrState& s = state();
    if (!s.initialised || !s.kit) {
        if (error) *error = "FSR not initialised";
        return false;
    }
    bool made = false;
    if (!s.upscalerReady || desc.renderWidth != s.renderWidth || desc.renderHeight != s.renderHeight ||
        desc.displayWidth != s.displayWidth || desc.displayHeight != s.displayHeight) {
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
    s.last = desc;
    if (int e = s.kit->dispatchUpscale(commands, desc, desc.reset != 0 || made)) {
        if (error) *error = failedWith("ffxFsr3UpscalerContextDispatch", e);
        return false;
    }
    return true;
}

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
    if (!s.frameGenReady || desc.backBuffer.format != s.frameGenFormat || desc.hdr != s.frameGenHdr) {
        if (s.frameGenFailed) return false;
        if (s.frameGenReady) waitIdle(s);
        if (!makeFrameGeneration(s, desc, error)) {
            s.frameGenFailed = true;
            return false;
        }
        made = true;
    }
    if (int e = s.kit->dispatchFrameGeneration(commands, desc, desc.reset || made, s.last)) {
        if (error) *error = failedWith("ffxFrameInterpolationDispatch", e);
        return false;
    }
    return true;
}

void jitter(unsigned frameIndex, unsigned renderWidth, unsigned displayWidth, float& x, float& y) {
    FsrState& s = state();
    x = y = 0;
    if (!s.kit) return;
    unsigned count = s.kit->jitterPhaseCount(renderWidth, displayWidth);
    if (count < 2) count = 1;
    s.kit->jitterOffset(frameIndex % count, count, &x, &y);
}

void shutdown() {
    FsrState& s = state();
    destroyContexts(s);
    s.initialised = false;
    s.last = UpscaleDesc{};
}

} // namespace vesk::render::fsr
