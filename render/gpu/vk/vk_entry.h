/*
 * Lists the Vulkan functions in three X-macros, grouped by the lookup that resolves them, and
 * expands the lists into declarations here and into definitions and loading code in vk_entry.cpp.
 * A name added to a list therefore gains its declaration, its pointer and its lookup together.
 * Loading has to run in the order global, instance, device, because each stage needs a function
 * the stage before it stored. The pointers are shared by the whole process, so a later load
 * replaces what an earlier one wrote.
 */
#pragma once
// The Vulkan entry points of the Vulkan device: process-wide pointers looked up by name at run
// time (global ones through the loader entry, instance ones through the instance, device ones
// through the device). A function the driver lacks stays null. Only the Vulkan back end and
// its tests include this header.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <string>

namespace vesk::render::vk {

// These can be looked up with a null instance, since they are needed before an instance exists.
#define VESK_VK_GLOBAL(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)

// vkGetDeviceProcAddr has to stay in this list: loadDevice resolves the whole device list through
// it. The KHR surface functions are null unless the instance was created with the extension that
// provides them.
#define VESK_VK_INSTANCE(X)                                                                               \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                   \
    X(vkGetPhysicalDeviceFeatures2) X(vkGetPhysicalDeviceQueueFamilyProperties)                           \
    X(vkGetPhysicalDeviceMemoryProperties) X(vkGetPhysicalDeviceFormatProperties) X(vkCreateDevice)       \
    X(vkGetDeviceProcAddr) X(vkEnumerateDeviceExtensionProperties) X(vkDestroySurfaceKHR)                 \
    X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                  \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                  \
    X(vkGetPhysicalDeviceProperties2)

// Pointers obtained through a device are valid for that device and its child objects only, so one
// set serves one device at a time. Functions of a device extension that was not enabled come back
// null and must be tested before a call.
#define VESK_VK_DEVICE(X)                                                                                 \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)               \
    X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR) X(vkQueueSubmit2)            \
    X(vkDeviceWaitIdle) X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkAllocateCommandBuffers)        \
    X(vkResetCommandPool) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer)           \
    X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkGetFenceStatus)            \
    X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateImage) X(vkDestroyImage)                         \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateBuffer) X(vkDestroyBuffer)                       \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkGetImageMemoryRequirements)   \
    X(vkGetBufferMemoryRequirements) X(vkBindImageMemory) X(vkBindBufferMemory) X(vkCreateSampler)        \
    X(vkDestroySampler) X(vkCmdPipelineBarrier2) X(vkCmdBeginRendering) X(vkCmdEndRendering)              \
    X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdCopyBuffer) X(vkCmdBlitImage)              \
    X(vkCmdCopyImage) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCreateQueryPool)         \
    X(vkDestroyQueryPool) X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp2) X(vkGetQueryPoolResults)         \
    X(vkSetHdrMetadataEXT) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreateDescriptorSetLayout)  \
    X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout)                  \
    X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreatePipelineCache) X(vkDestroyPipelineCache)  \
    X(vkGetPipelineCacheData) X(vkCmdClearAttachments) X(vkCmdResolveImage) X(vkCmdDraw)                 \
    X(vkCmdDrawIndexed) X(vkCmdBindPipeline) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdSetCullMode)   \
    X(vkCmdSetFrontFace) X(vkCmdSetDepthTestEnable) X(vkCmdSetDepthWriteEnable) X(vkCmdSetDepthCompareOp) \
    X(vkCmdSetDepthBiasEnable) X(vkCmdSetDepthBias) X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer)     \
    X(vkCmdPushDescriptorSetKHR) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)                     \
    X(vkResetDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets)                        \
    X(vkCmdBindDescriptorSets) X(vkGetBufferDeviceAddress) X(vkCreateAccelerationStructureKHR)            \
    X(vkDestroyAccelerationStructureKHR) X(vkGetAccelerationStructureBuildSizesKHR)                       \
    X(vkCmdBuildAccelerationStructuresKHR) X(vkGetAccelerationStructureDeviceAddressKHR)

// The PFN_ types come from the Vulkan header; for example vkCreateFence expands to "extern
// PFN_vkCreateFence vkCreateFence;".
#define VESK_VK_DECLARE(name) extern PFN_##name name;
// Declared apart from the lists because the caller supplies it to loadGlobal instead of having it
// looked up.
extern PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
VESK_VK_GLOBAL(VESK_VK_DECLARE)
VESK_VK_INSTANCE(VESK_VK_DECLARE)
VESK_VK_DEVICE(VESK_VK_DECLARE)
#undef VESK_VK_DECLARE

// Fill each group from its lookup; entries the driver lacks become null.
void loadGlobal(PFN_vkGetInstanceProcAddr entry);
// Needs loadGlobal to have run, as the lookup goes through the stored vkGetInstanceProcAddr.
void loadInstance(VkInstance instance);
void loadDevice(VkDevice device);

// "<call> failed (VkResult <signed result>)".
std::string failed(const char* call, VkResult result);

} // namespace vesk::render::vk
