#pragma once
// A stand-in for the upscaling kit behind `fsr::Kit`: the upscale blits the colour into the
// output and the interpolation copies the back buffer into the output, so the device's
// frame-generation path runs on any driver. Each step can be told to fail, and what the
// wrapper asked for is recorded.
#include "render/gpu/vk/fsr.h"
#include "render/gpu/vk/vk_entry.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vesk::test {

class DoubleKit : public render::fsr::Kit {
public:
    // Failures to report: a non-zero error number, or `resourcesFail`.
    int opticalFlowCreateError = 0, interpolationCreateError = 0;
    bool resourcesFail = false;
    int opticalFlowDispatchError = 0, interpolationDispatchError = 0;
    // Called at the start of `destroyFrameGeneration` (for checks of the device's state then).
    std::function<void()> onDestroyFrameGeneration;

    int upscalersMade = 0, frameGenerationsMade = 0, opticalFlowsMade = 0, frameGenerationDestroys = 0;
    std::vector<bool> upscaleResets, opticalFlowResets, generationResets;
    std::vector<uint64_t> frameIndices;
    std::vector<std::pair<VkFormat, bool>> interpolationsMade; // back-buffer format, HDR

    int createUpscaler(const render::fsr::VulkanContext&, uint32_t, uint32_t, uint32_t, uint32_t) override {
        ++upscalersMade;
        return 0;
    }
    int dispatchUpscale(VkCommandBuffer cb, const render::fsr::UpscaleDesc& d, bool reset) override {
        upscaleResets.push_back(reset);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {int32_t(d.color.width), int32_t(d.color.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {int32_t(d.output.width), int32_t(d.output.height), 1};
        render::vk::vkCmdBlitImage(cb, d.color.image, VK_IMAGE_LAYOUT_GENERAL, d.output.image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_LINEAR);
        return 0;
    }
    void destroyUpscaler() override {}
    int createOpticalFlow(uint32_t, uint32_t) override {
        if (opticalFlowCreateError) return opticalFlowCreateError;
        ++opticalFlowsMade;
        return 0;
    }
    int createFrameInterpolation(VkFormat format, bool hdr, uint32_t, uint32_t, uint32_t, uint32_t) override {
        if (interpolationCreateError) return interpolationCreateError;
        ++frameGenerationsMade;
        interpolationsMade.emplace_back(format, hdr);
        return 0;
    }
    bool createOpticalFlowResources() override { return !resourcesFail; }
    int dispatchOpticalFlow(VkCommandBuffer, const render::fsr::FrameGenDesc&, bool reset) override {
        opticalFlowResets.push_back(reset);
        return opticalFlowDispatchError;
    }
    int dispatchFrameInterpolation(VkCommandBuffer cb, const render::fsr::FrameGenDesc& d, bool reset,
                                   const render::fsr::UpscaleDesc&) override {
        if (interpolationDispatchError) return interpolationDispatchError;
        generationResets.push_back(reset);
        frameIndices.push_back(d.frameIndex);
        VkImageCopy copy{};
        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.extent = {d.displayWidth, d.displayHeight, 1};
        render::vk::vkCmdCopyImage(cb, d.backBuffer.image, VK_IMAGE_LAYOUT_GENERAL, d.output.image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &copy);
        return 0;
    }
    void destroyFrameGeneration() override {
        if (onDestroyFrameGeneration) onDestroyFrameGeneration();
        ++frameGenerationDestroys;
    }
    unsigned jitterPhaseCount(unsigned renderWidth, unsigned displayWidth) override {
        return 8 * displayWidth / renderWidth;
    }
    void jitterOffset(unsigned phase, unsigned, float* x, float* y) override {
        *x = 0.25f * phase;
        *y = -0.25f * phase;
    }
};

} // namespace vesk::test
