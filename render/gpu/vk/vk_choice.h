#pragma once
// The choices the Vulkan device makes over lists the driver reports: GPU, swapchain format and
// colour space, present mode, image count and HDR10 metadata. Pure functions, tested over
// made-up lists.
#include "render/gpu/vk/vk_entry.h"

#include <string>
#include <vector>

namespace vesk::render::vk {

// What the device needs to know of one GPU to choose it.
struct GpuFacts {
    std::string name;
    uint32_t apiVersion = 0;
    bool dynamicRenderingAndSync2 = false;
    bool swapchainExtension = false;
    int drawAndPresentFamily = -1; // lowest family that draws and presents; -1 none
    bool discrete = false;
};

// Index of the chosen GPU (discrete beats others, among equals the first), or -1 with the
// reason of the last GPU turned down in `*reason` ("no GPU with Vulkan" when there is none).
int chooseGpu(const std::vector<GpuFacts>& gpus, std::string* reason);

// The surface format for standard output: B8G8R8A8 or R8G8B8A8 UNORM in sRGB non-linear, else
// the first listed, else B8G8R8A8_UNORM.
VkSurfaceFormatKHR chooseSdrFormat(const std::vector<VkSurfaceFormatKHR>& formats);
// The first HDR10 (ST2084) entry of a 10-bit format whose `blitDst[i]` is true; -1 none.
int chooseHdrFormat(const std::vector<VkSurfaceFormatKHR>& formats, const std::vector<bool>& blitDst);
// FIFO with vertical sync or an empty list; else MAILBOX, IMMEDIATE, FIFO in that preference.
VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync);
// The minimum plus one, at least 2, at most the maximum when one is given.
uint32_t chooseImageCount(uint32_t minImages, uint32_t maxImages);
// What the device reports that decides the bindless texture set of ray-traced reflections.
struct BindlessFacts {
    bool rayQueries = false;
    bool runtimeDescriptorArray = false;
    bool nonUniformSampledImageIndexing = false;
    bool partiallyBound = false;
    bool sampledImageUpdateAfterBind = false;
    bool updateUnusedWhilePending = false;
    uint32_t perStageUpdateAfterBindImages = 0;
    uint32_t perSetUpdateAfterBindImages = 0;
    bool switchedOff = false; // VESK_VK_NO_BINDLESS
};
struct BindlessChoice {
    bool on = false;
    uint32_t slots = 0;  // the smaller limit, at most 65536; 0 without ray queries
    std::string reason;  // why the set is not made; empty when it is
};
// The set is wanted only with ray queries, all five descriptor-indexing features and at least
// 4096 slots.
BindlessChoice chooseBindless(const BindlessFacts& facts);
// The device's log line for the choice: "vulkan: bindless textures (N slots) for raytraced
// reflections", or why not ("vulkan: no bindless textures (<reason>), raytraced reflections stay off").
std::string bindlessLogLine(const BindlessChoice& choice);

// BT.2020 primaries, D65 white, the given peak; frame-average level min(1.5 paper white, peak).
VkHdrMetadataEXT hdrMetadata(float peakNits, float paperWhiteNits);

} // namespace vesk::render::vk
