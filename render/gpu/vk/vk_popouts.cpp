// Pop-out windows of the Vulkan device: each has its own surface and swapchain; a present is
// recorded into the current frame and rides on endFrame's one submission and present.
#include "core/log.h"
#include "platform/window.h"
#include "render/gpu/vk/vk_choice.h"
#include "render/gpu/vk/vk_device.h"

#include <algorithm>

namespace vesk::render::gpu {

// Handles are 1-based so that 0 can mean "no window": handle 3 reads popouts[2], and with two
// entries it lies past the end and gives null. A detached window's handle also gives null, because
// detachPopout empties the slot without removing it.
VkDeviceImpl::Popout* VkDeviceImpl::popout(unsigned handle) {
    if (handle == 0 || handle > popouts.size()) return nullptr;
    return popouts[handle - 1].get();
}

// Sets up the surface and the acquire semaphores but no swapchain; the first presentPopout finds a
// null swapchain and builds one. The window is kept as a plain pointer that later presents read,
// so it must outlive the attachment. A return of 0 means nothing was attached.
unsigned VkDeviceImpl::attachPopout(platform::Window* w) {
    if (!w || !device) return 0;
    auto record = std::make_unique<Popout>();
    record->window = w;
    if (!w->createVulkanSurface(instance, &record->surface)) {
        logWrite(LogLevel::Warn, "vulkan: no surface for a pop-out window");
        return 0;
    }
    VkBool32 supported = VK_FALSE;
    if (vk::vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, queueFamily, record->surface, &supported) !=
            VK_SUCCESS ||
        !supported) {
        logWrite(LogLevel::Warn, "vulkan: the queue cannot present to the pop-out window's surface");
        vk::vkDestroySurfaceKHR(instance, record->surface, nullptr);
        return 0;
    }
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (VkSemaphore& s : record->acquired) vk::vkCreateSemaphore(device, &sci, nullptr, &s);
    // An emptied slot is filled before the table grows, and entries never move, so the handles of
    // other windows stay valid. With handles 1 to 3 attached and 1 detached, the next window gets
    // 1 while 2 and 3 keep their meaning.
    for (size_t i = 0; i < popouts.size(); ++i) {
        if (!popouts[i]) {
            popouts[i] = std::move(record);
            return static_cast<unsigned>(i + 1);
        }
    }
    popouts.push_back(std::move(record));
    return static_cast<unsigned>(popouts.size());
}

void VkDeviceImpl::destroyPopoutSwapchain(Popout& p) {
    if (!p.swapchain) return;
    // The queue may still be using the images or waiting on the semaphores, so both have to be
    // idle before they go.
    waitIdle();
    for (VkSemaphore s : p.renderDone) vk::vkDestroySemaphore(device, s, nullptr);
    p.renderDone.clear();
    vk::vkDestroySwapchainKHR(device, p.swapchain, nullptr);
    p.swapchain = VK_NULL_HANDLE;
    // The images belong to the swapchain and went with it; just the list is emptied. The surface
    // and the acquire semaphores stay, so a new swapchain can be made for the same window.
    p.images.clear();
}

void VkDeviceImpl::detachPopout(unsigned handle) {
    Popout* p = popout(handle);
    if (!p) return;
    waitIdle();
    // Vulkan requires a surface to outlive its swapchains, hence swapchain first and surface last.
    destroyPopoutSwapchain(*p);
    for (VkSemaphore s : p->acquired)
        if (s) vk::vkDestroySemaphore(device, s, nullptr);
    vk::vkDestroySurfaceKHR(instance, p->surface, nullptr);
    popouts[handle - 1].reset();
}

bool VkDeviceImpl::createPopoutSwapchain(Popout& p) {
    VkSurfaceCapabilitiesKHR caps{};
    if (vk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, p.surface, &caps) != VK_SUCCESS) return false;
    uint32_t n = 0;
    vk::vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, p.surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (n) vk::vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, p.surface, &n, formats.data());
    formats.resize(n);
    if (formats.empty()) return false;
    const VkSurfaceFormatKHR chosen = vk::chooseSdrFormat(formats); // pop-outs never use HDR10
    n = 0;
    vk::vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, p.surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    if (n) vk::vkGetPhysicalDeviceSurfacePresentModesKHR(physicalDevice, p.surface, &n, modes.data());
    modes.resize(n);
    // The device's vertical-sync wish does not apply to pop-outs.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    // Mailbox and immediate do not hold the frame to this window's refresh; mailbox comes first
    // because it does not tear. FIFO is the fallback, as Vulkan guarantees it for a surface that
    // can be presented to.
    if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end())
        mode = VK_PRESENT_MODE_MAILBOX_KHR;
    else if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
        mode = VK_PRESENT_MODE_IMMEDIATE_KHR;

    VkExtent2D extent = caps.currentExtent;
    // This special width means that the surface takes its size from the swapchain, so the window's
    // pixel size is used, raised to at least 1. Otherwise the surface dictates the size, and a
    // zero side allows no swapchain at all.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        extent.width = static_cast<uint32_t>(std::max(1, p.window->pixelWidth()));
        extent.height = static_cast<uint32_t>(std::max(1, p.window->pixelHeight()));
    } else if (extent.width == 0 || extent.height == 0) {
        return false;
    }
    // One image more than the minimum, and at least three: a minimum of 2 gives 3, a minimum of 3
    // gives 4. A maximum of 0 means no upper limit; a maximum of 3 would bring that 4 back to 3.
    uint32_t images = std::max(caps.minImageCount + 1, 3u);
    if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);

    const VkSurfaceTransformFlagBitsKHR transform =
        (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                                          : caps.currentTransform;
    const VkSwapchainCreateInfoKHR sci =
        copyTargetSwapchain(p.surface, images, chosen, extent, transform, mode, p.swapchain);
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (VkResult r = vk::vkCreateSwapchainKHR(device, &sci, nullptr, &created); r != VK_SUCCESS) {
        logWrite(LogLevel::Warn, "vulkan: pop-out window: " + vk::failed("vkCreateSwapchainKHR", r));
        return false;
    }
    // The old swapchain was passed to the create call above, so it can be destroyed no earlier
    // than here. This also clears the old images and semaphores before the new ones fill the same
    // lists.
    destroyPopoutSwapchain(p);
    p.swapchain = created;
    p.width = static_cast<int32_t>(extent.width);
    p.height = static_cast<int32_t>(extent.height);
    n = 0;
    vk::vkGetSwapchainImagesKHR(device, created, &n, nullptr);
    p.images.resize(n);
    if (n) vk::vkGetSwapchainImagesKHR(device, created, &n, p.images.data());
    p.images.resize(n);
    VkSemaphoreCreateInfo semi{};
    semi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // One semaphore per swapchain image, not per frame: a present may still be waiting on it until
    // that same image is acquired again.
    p.renderDone.assign(n, VK_NULL_HANDLE);
    for (VkSemaphore& s : p.renderDone) vk::vkCreateSemaphore(device, &semi, nullptr, &s);
    p.rebuild = false;
    return true;
}

// Copies the lower-left width by height part of a framebuffer's colour texture into the window's
// next image. On success it leaves imageIndex and pending for the end of the frame; the early
// returns leave pending unset. A window already pending is refused, so it gets at most one image
// per frame.
void VkDeviceImpl::presentPopout(unsigned handle, unsigned fb, int width, int height) {
    Popout* p = popout(handle);
    if (!p || p->pending || fb >= framebuffers.size() || width <= 0 || height <= 0 || !recording || lost) return;
    const Framebuffer& record = framebuffers[fb];
    Tex* color = record.inUse ? texture(record.color) : nullptr;
    if (!color || !color->image || color->samples > 1) return;
    // A rectangle beyond the texture would read outside the image.
    width = std::min(width, color->width);
    height = std::min(height, color->height);
    if (p->window->isMinimized() || p->window->pixelWidth() <= 0 || p->window->pixelHeight() <= 0) return;
    if (p->rebuild || !p->swapchain || p->width != p->window->pixelWidth() || p->height != p->window->pixelHeight())
        if (!createPopoutSwapchain(*p)) return;

    // Time-out 0: the frame never waits for a pop-out.
    uint32_t image = 0;
    VkResult r = vk::vkAcquireNextImageKHR(device, p->swapchain, 0, p->acquired[frameIndex], VK_NULL_HANDLE, &image);
    if (r == VK_SUBOPTIMAL_KHR) {
        // A suboptimal acquire still hands over an image and signals the semaphore, so this
        // present goes ahead and the next one rebuilds.
        p->rebuild = true;
    } else if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        p->rebuild = true;
        return;
    } else if (r != VK_SUCCESS) {
        // With a time-out of 0, a swapchain without a free image answers VK_NOT_READY and ends
        // here; the window just keeps its previous picture.
        return;
    }
    // Blits are not allowed inside a render pass, so the open one has to end first.
    endRenderPass();
    fullBarrier();
    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    VkImage target = p->images[image];
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Starting from UNDEFINED discards the old contents, which is fine because the blit covers the
    // whole image.
    layoutBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, range);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {width, height, 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The destination's y runs from p->height down to 0, which flips the picture: in a window 600
    // pixels high, source row 0 lands in row 599.
    blit.dstOffsets[0] = {0, p->height, 0};
    blit.dstOffsets[1] = {p->width, 0, 1};
    // Equal sizes need no filtering, so nearest gives an exact copy; otherwise the picture is
    // scaled linearly.
    const bool same = width == p->width && height == p->height;
    vk::vkCmdBlitImage(cb, color->image, VK_IMAGE_LAYOUT_GENERAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                       &blit, same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
    layoutBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, range);
    fullBarrier();
    p->imageIndex = image;
    p->pending = true;
    // The caller's framebuffer is not restored. Drawing that goes on after this call lands in
    // framebuffer 0 until another one is bound.
    bindFramebuffer(0);
}

} // namespace vesk::render::gpu
