/*
 * Picks the GPU, surface formats, present mode, image count and bindless setting, and fills in the
 * HDR metadata. Each function decides from its arguments alone and makes no Vulkan calls, so the
 * caller gathers the facts first and applies the result. They share no state and can run in any
 * order, except that bindlessLogLine words the result of chooseBindless.
 */
#include "render/gpu/vk/vk_choice.h"

#include <algorithm>

namespace vesk::render::vk {

// Returns an index into gpus, or -1 with *reason set to the refusal of the last GPU looked at. On
// success *reason is left untouched.
int chooseGpu(const std::vector<GpuFacts>& gpus, std::string* reason) {
    std::string why = "no GPU with Vulkan";
    int chosen = -1;
    int best = 0;
    for (size_t i = 0; i < gpus.size(); ++i) {
        const GpuFacts& g = gpus[i];
        if (g.apiVersion < VK_API_VERSION_1_3) {
            why = g.name + ": Vulkan 1.3 missing";
            continue;
        }
        if (!g.dynamicRenderingAndSync2) {
            why = g.name + ": dynamic rendering or synchronization2 missing";
            continue;
        }
        if (!g.swapchainExtension) {
            why = g.name + ": VK_KHR_swapchain missing";
            continue;
        }
        if (g.drawAndPresentFamily < 0) {
            why = g.name + ": no queue that draws and presents";
            continue;
        }
        int score = g.discrete ? 2 : 1;
        // The strict comparison keeps the first of equals: for integrated, discrete, discrete the
        // result is index 1.
        if (score > best) {
            best = score;
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0 && reason) *reason = why;
    return chosen;
}

// List order decides between the two accepted formats. Otherwise the first listed format is taken,
// and an empty list gives a fixed default.
VkSurfaceFormatKHR chooseSdrFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
    for (const VkSurfaceFormatKHR& f : formats)
        if ((f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return f;
    if (!formats.empty()) return formats[0];
    return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

// Returns an index because blitDst runs parallel to formats; an entry missing from blitDst counts
// as false.
int chooseHdrFormat(const std::vector<VkSurfaceFormatKHR>& formats, const std::vector<bool>& blitDst) {
    for (size_t i = 0; i < formats.size(); ++i) {
        const VkSurfaceFormatKHR& f = formats[i];
        if (f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT &&
            (f.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || f.format == VK_FORMAT_A2R10G10B10_UNORM_PACK32) &&
            i < blitDst.size() && blitDst[i])
            return static_cast<int>(i);
    }
    return -1;
}

VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync) {
    // FIFO is the one mode Vulkan requires every surface to support, so it needs no lookup.
    // Without vsync, mailbox is preferred over immediate because it does not tear.
    if (vsync || modes.empty()) return VK_PRESENT_MODE_FIFO_KHR;
    auto listed = [&](VkPresentModeKHR m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
    if (listed(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
    if (listed(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t chooseImageCount(uint32_t minImages, uint32_t maxImages) {
    uint32_t n = std::max<uint32_t>(minImages + 1, 2);
    // A maximum of 0 means no limit in Vulkan. Minimum 2 gives 3 images without a limit, but 2
    // when the maximum is 2.
    if (maxImages != 0 && n > maxImages) n = maxImages;
    return n;
}

BindlessChoice chooseBindless(const BindlessFacts& f) {
    BindlessChoice c;
    if (!f.rayQueries) {
        c.reason = "no ray queries";
        return c;
    }
    // The smallest limit wins: 1000000 per stage and 500000 per set give 65536 slots, while 2048
    // per stage gives 2048 and is refused below.
    c.slots = std::min({f.perStageUpdateAfterBindImages, f.perSetUpdateAfterBindImages, 65536u});
    if (!(f.runtimeDescriptorArray && f.nonUniformSampledImageIndexing && f.partiallyBound &&
          f.sampledImageUpdateAfterBind && f.updateUnusedWhilePending))
        c.reason = "descriptor indexing missing";
    else if (c.slots < 4096)
        c.reason = "only " + std::to_string(c.slots) + " update-after-bind images";
    else if (f.switchedOff)
        c.reason = "VESK_VK_NO_BINDLESS set";
    // Bindless is on exactly when no check has left a reason, so a new check must set one to turn
    // it off.
    c.on = c.reason.empty();
    return c;
}

std::string bindlessLogLine(const BindlessChoice& choice) {
    if (!choice.on) return "vulkan: no bindless textures (" + choice.reason + "), raytraced reflections stay off";
    return "vulkan: bindless textures (" + std::to_string(choice.slots) + " slots) for raytraced reflections";
}

VkHdrMetadataEXT hdrMetadata(float peakNits, float paperWhiteNits) {
    VkHdrMetadataEXT m{};
    m.sType = VK_STRUCTURE_TYPE_HDR_METADATA_EXT;
    m.displayPrimaryRed = {0.708f, 0.292f};
    m.displayPrimaryGreen = {0.170f, 0.797f};
    m.displayPrimaryBlue = {0.131f, 0.046f};
    m.whitePoint = {0.3127f, 0.3290f};
    m.maxLuminance = peakNits;
    m.minLuminance = 0.001f;
    m.maxContentLightLevel = peakNits;
    // Capped so the frame average never exceeds the peak: paper white 200 gives 300 with a peak of
    // 1000, but 250 with a peak of 250.
    m.maxFrameAverageLightLevel = std::min(paperWhiteNits * 1.5f, peakNits);
    return m;
}

} // namespace vesk::render::vk
