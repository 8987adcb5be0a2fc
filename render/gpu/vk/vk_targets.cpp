// Render targets of the Vulkan device: renderbuffers, framebuffers as records over the texture
// table, the lazily opened dynamic-rendering pass, blits, resolves, copies and read-backs, and
// the second colour attachment.
#include "render/gpu/vk/vk_device.h"
#include "render/gpu/vk/vk_rects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::render::gpu {

namespace {

VkImageAspectFlags aspectOf(bool depth) { return depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT; }

uint8_t unitByte(float v) {
    // std::clamp passes NaN through and lround of NaN has no defined result, so NaN becomes 0
    // first. 0.5 gives 127.5, which rounds away from zero to 128.
    const float c = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(c * 255.0f));
}

} // namespace

const VkDeviceImpl::Framebuffer* VkDeviceImpl::framebuffer(unsigned id) {
    if (id >= framebuffers.size() || !framebuffers[id].inUse) return nullptr;
    return &framebuffers[id];
}

void VkDeviceImpl::targetSize(const Framebuffer& fb, int* width, int* height) {
    const Tex* t = texture(fb.color);
    if (!t) t = texture(fb.depth);
    *width = t ? t->width : 1;
    *height = t ? t->height : 1;
}

unsigned VkDeviceImpl::createRenderbuffer(Format format, int width, int height, int samples) {
    // The id is taken before anything can fail and is handed back even when no image was made;
    // createFramebuffer then returns 0 for it because its image is null.
    const unsigned id = allocTex();
    Tex& t = textures[id];
    t.renderbuffer = 1;
    const uint8_t code = static_cast<uint8_t>(normalizedFormat(format));
    const int n = std::max(1, samples);
    // A sample count the device cannot draw with makes no image, so no framebuffer either.
    const VkSampleCountFlags offered =
        code == 11 ? properties.limits.framebufferDepthSampleCounts : properties.limits.framebufferColorSampleCounts;
    // Vulkan's sample-count flags equal the counts themselves, so one number serves as count and
    // mask. n = 4 tests bit 4; n = 6 fails first, as 6 & 5 is 4.
    const bool drawable = (n & (n - 1)) == 0 && (offered & static_cast<VkSampleCountFlags>(n)) != 0;
    if (width > 0 && height > 0 && drawable) createImage(t, code, width, height, 1, n, false);
    return id | kRenderbufferBit;
}

void VkDeviceImpl::destroyRenderbuffer(unsigned id) { releaseTex(handleName(id)); }

unsigned VkDeviceImpl::createFramebuffer(unsigned color, unsigned depth) {
    const Tex* c = color ? texture(color) : nullptr;
    const Tex* d = depth ? texture(depth) : nullptr;
    // An attachment is an image made for drawing into: colour usage for the colour one, a depth
    // image for the depth one.
    if (color && (!c || !c->image || !(c->usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) || c->levels != 1))
        return 0;
    if (depth && (!d || !d->image || d->format != 11 || d->levels != 1)) return 0;
    // One size and one sample count serve the whole pass, so a colour and depth pair must agree on
    // them. Passing 0 for both is accepted and gives a framebuffer without attachments.
    if (c && d && (c->width != d->width || c->height != d->height || c->samples != d->samples)) return 0;
    size_t id = framebuffers.size();
    // Searches from the top down to index 1, so slot 0 is passed over; a return of 0 means
    // failure. With four entries and 1 and 3 free, 3 is taken.
    for (size_t i = framebuffers.size(); i-- > 1;)
        if (!framebuffers[i].inUse) {
            id = i;
            break;
        }
    if (id == framebuffers.size()) framebuffers.emplace_back();
    framebuffers[id] = Framebuffer{handleName(color), handleName(depth), 0, 1};
    ++targetGeneration;
    return static_cast<unsigned>(id);
}

void VkDeviceImpl::destroyFramebuffer(unsigned id) {
    if (id == 0 || id >= framebuffers.size()) return;
    // Left open, the pass would keep this index in openPass; a new framebuffer given the same slot
    // would then match the early return in ensureRenderPass and be drawn into the old attachments.
    if (openPass == static_cast<int>(id)) endRenderPass();
    framebuffers[id] = Framebuffer{0, 0, 0, 0};
    ++targetGeneration;
    if (boundFramebuffer == id) boundFramebuffer = 0;
}

void VkDeviceImpl::bindFramebuffer(unsigned id) {
    // Just the choice is noted here: no command is recorded until ensureRenderPass compares it
    // with openPass. An unknown or released id selects 0.
    boundFramebuffer = id != 0 && id < framebuffers.size() && framebuffers[id].inUse ? id : 0;
}

void VkDeviceImpl::forgetRecording() {
    std::vector<PushedDescriptor> pushed = std::move(cache.pushed);
    cache = RecordCache{};
    pushed.clear();
    cache.pushed = std::move(pushed); // keeps its storage
}

void VkDeviceImpl::ensureRenderPass() {
    if (!recording) return;
    if (openPass == static_cast<int>(boundFramebuffer)) return;
    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    if (openPass >= 0) {
        vk::vkCmdEndRendering(cb);
        // The old attachments may be sampled in the next pass, so their writes are made visible
        // before anything else is recorded.
        fullBarrier();
        openPass = -1;
    }
    const Framebuffer* fb = framebuffer(boundFramebuffer);
    if (!fb) return;
    int width = 1, height = 1;
    targetSize(*fb, &width, &height);
    auto attachment = [](const Tex& t) {
        VkRenderingAttachmentInfo a{};
        a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        a.imageView = t.view;
        a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        a.resolveMode = VK_RESOLVE_MODE_NONE;
        // Loading and storing keep the pixels across passes. A pass that a copy or upload
        // interrupted is reopened on the same framebuffer and must go on from what was drawn.
        a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        return a;
    };
    VkRenderingAttachmentInfo colors[2]{};
    uint32_t colorCount = 0;
    const Tex* color = texture(fb->color);
    if (color && color->view) {
        colors[colorCount++] = attachment(*color);
        // The second colour target is considered just when the first has a view, so it lands at
        // index 1, the index clearAttachment uses.
        const Tex* color1 = texture(fb->color1);
        if (color1 && color1->view) colors[colorCount++] = attachment(*color1);
    }
    const Tex* depth = texture(fb->depth);
    VkRenderingAttachmentInfo depthInfo{};
    if (depth && depth->view) depthInfo = attachment(*depth);
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}};
    info.layerCount = 1;
    info.colorAttachmentCount = colorCount;
    info.pColorAttachments = colors;
    info.pDepthAttachment = depth && depth->view ? &depthInfo : nullptr;
    vk::vkCmdBeginRendering(cb, &info);
    openPass = static_cast<int>(boundFramebuffer);
    forgetRecording();
}

void VkDeviceImpl::copyImageRegion(unsigned sourceId, unsigned destinationId, bool depth, int sx0, int sy0, int sx1,
                                   int sy1, int dx0, int dy0, int dx1, int dy1) {
    // Must run outside a pass, as Vulkan forbids copies, blits and resolves during rendering;
    // blitFramebuffer closes it first. An attachment id of 0 means there is nothing to copy, and
    // an image is not copied onto itself.
    if (sourceId == 0 || destinationId == 0 || !recording) return;
    const Tex* s = texture(sourceId);
    const Tex* d = texture(destinationId);
    if (!s || !d || !s->image || !d->image || s == d) return;
    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    const VkImageSubresourceLayers layers{aspectOf(depth), 0, 0, 1};
    const int sw = sx1 - sx0, sh = sy1 - sy0, dw = dx1 - dx0, dh = dy1 - dy0;
    // A resolve takes many samples to one, a plain copy needs equal size, format and samples, and
    // a blit takes the rest. Equal widths with different heights, or corners reversed on both
    // sides, fail the copy test and go to the blit.
    const bool resolve = s->samples > 1 && d->samples == 1;
    if (sw == dw || resolve) {
        // vkCmdResolveImage takes colour images, so depth is resolved by a pass without draws: it
        // loads the samples, and ending it writes sample zero of each pixel to the destination
        // view.
        if (resolve && depth) {
            VkRenderingAttachmentInfo a{};
            a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            a.imageView = s->view;
            a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            a.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
            a.resolveImageView = d->view;
            a.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
            a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            VkRenderingInfo info{};
            info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
            info.renderArea = {{0, 0},
                               {static_cast<uint32_t>(std::min(s->width, d->width)),
                                static_cast<uint32_t>(std::min(s->height, d->height))}};
            info.layerCount = 1;
            info.pDepthAttachment = &a;
            vk::vkCmdBeginRendering(cb, &info);
            vk::vkCmdEndRendering(cb);
            return;
        }
        // Resolves and copies move the source rectangle's size, clipped to both images.
        if (resolve || (sw > 0 && sh > 0 && sh == dh && s->vkFormat == d->vkFormat && s->samples == d->samples)) {
            vk::CopyRect r{sx0, sy0, dx0, dy0, sw, sh};
            if (!vk::clipCopy(r, s->width, s->height, d->width, d->height)) return;
            const VkOffset3D from{r.sx, r.sy, 0}, to{r.dx, r.dy, 0};
            const VkExtent3D extent{static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height), 1};
            if (resolve) {
                if (s->vkFormat != d->vkFormat) return; // a resolve keeps the format
                const VkImageResolve region{layers, from, layers, to, extent};
                vk::vkCmdResolveImage(cb, s->image, VK_IMAGE_LAYOUT_GENERAL, d->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                                      &region);
            } else {
                const VkImageCopy region{layers, from, layers, to, extent};
                vk::vkCmdCopyImage(cb, s->image, VK_IMAGE_LAYOUT_GENERAL, d->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                                   &region);
            }
            return;
        }
    }
    // Blits take single-sampled images; depth only between equal formats.
    if (s->samples != 1 || d->samples != 1 || (depth && s->vkFormat != d->vkFormat)) return;
    vk::BlitRect r{sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1};
    if (!vk::clipBlit(r, s->width, s->height, d->width, d->height)) return;
    VkImageBlit blit{};
    blit.srcSubresource = layers;
    // Corners are passed on unsorted: sx0 > sx1 with dx0 < dx1 mirrors the picture.
    blit.srcOffsets[0] = {r.sx0, r.sy0, 0};
    blit.srcOffsets[1] = {r.sx1, r.sy1, 1};
    blit.dstSubresource = layers;
    blit.dstOffsets[0] = {r.dx0, r.dy0, 0};
    blit.dstOffsets[1] = {r.dx1, r.dy1, 1};
    vk::vkCmdBlitImage(cb, s->image, VK_IMAGE_LAYOUT_GENERAL, d->image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                       VK_FILTER_NEAREST);
}

void VkDeviceImpl::blitFramebuffer(unsigned src, unsigned dst, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0,
                                   int dx1, int dy1, bool color, bool depth) {
    const Framebuffer* s = framebuffer(src);
    const Framebuffer* d = framebuffer(dst);
    if (!s || !d) return;
    // Ends the open pass before the transfers, which also makes earlier draws visible to them; the
    // barrier after them does the same for later commands.
    endRenderPass();
    if (color) copyImageRegion(s->color, d->color, false, sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1);
    if (depth) copyImageRegion(s->depth, d->depth, true, sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1);
    fullBarrier();
    // Leaves framebuffer 0 bound, so a caller that wants to go on drawing must bind again.
    // blitAttachment leaves the binding alone.
    bindFramebuffer(0);
}

void VkDeviceImpl::readPixels(unsigned id, int x, int y, int width, int height, void* out) {
    const Framebuffer* fb = framebuffer(id);
    if (!fb || width <= 0 || height <= 0 || !out || !recording) return;
    const Tex* t = texture(fb->color);
    if (!t || !t->image || t->samples > 1) return;
    // Only the part inside the image is read; the rest of `out` is left as it was.
    vk::CopyRect r{x, y, 0, 0, width, height};
    // The output acts as the destination, an image of width x height. Reading x = -2, width = 4
    // from a 10-pixel row gives sx = 0, dx = 2 and width 2, and the first two output columns stay
    // untouched.
    if (!vk::clipCopy(r, t->width, t->height, width, height)) return;
    const uint64_t pixelSize = t->format == 6 ? 8 : t->format == 7 ? 16 : 4;
    const uint64_t pixels = static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    void* host = nullptr;
    if (!stagingAlloc(pixels * pixelSize, 16, &buffer, &offset, &host)) return;
    endRenderPass();
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {r.sx, r.sy, 0};
    region.imageExtent = {static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height), 1};
    vk::vkCmdCopyImageToBuffer(frames[frameIndex].commandBuffer, t->image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1,
                               &region);
    const uint8_t format = t->format;
    const uint32_t vkFormat = t->vkFormat;
    // Stalls until the GPU has run the copy, since host holds the pixels no earlier. If the device
    // was lost on the way, out is left as it was.
    flushAndWait();
    if (lost) return;
    const auto* from = static_cast<const uint8_t*>(host);
    auto* to = static_cast<uint8_t*>(out);
    for (int row = 0; row < r.height; ++row) {
        for (int col = 0; col < r.width; ++col) {
            // Staging rows are packed at the clipped width, output rows at the requested width
            // with four bytes per pixel, hence the two strides.
            const uint8_t* p = from + (static_cast<uint64_t>(row) * r.width + col) * pixelSize;
            uint8_t* q = to + ((static_cast<uint64_t>(r.dy + row) * width) + r.dx + col) * 4;
            if (format == 7 || format == 6) {
                for (int c = 0; c < 4; ++c) {
                    float v;
                    if (format == 7) {
                        std::memcpy(&v, p + 4 * c, 4);
                    } else {
                        uint16_t h;
                        std::memcpy(&h, p + 2 * c, 2);
                        v = halfToFloat(h);
                    }
                    q[c] = unitByte(v);
                }
            } else if (vkFormat == VK_FORMAT_B8G8R8A8_UNORM) {
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = p[3];
            } else {
                std::memcpy(q, p, 4);
            }
        }
    }
}

bool VkDeviceImpl::attachColorTargets(unsigned id, unsigned attachment) {
    if (id == 0 || id >= framebuffers.size() || !framebuffers[id].inUse) return false;
    Framebuffer& fb = framebuffers[id];
    const Tex* color = texture(fb.color);
    const Tex* t = texture(handleName(attachment));
    // The second target is drawn in the same pass as the first, so size and samples must match. An
    // attachment of 0 finds no texture and is refused, so this call cannot detach one.
    if (!color || !t || !t->image || t->width != color->width || t->height != color->height ||
        t->samples != color->samples || t->format == 11 || !(t->usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) ||
        t->levels != 1)
        return false;
    // An open pass keeps the attachments it began with; closing it makes the next ensureRenderPass
    // begin one that includes the new target.
    if (openPass == static_cast<int>(id)) endRenderPass();
    fb.color1 = handleName(attachment);
    ++targetGeneration;
    return true;
}

void VkDeviceImpl::blitAttachment(unsigned src, unsigned dst, int width, int height) {
    const Framebuffer* s = framebuffer(src);
    const Framebuffer* d = framebuffer(dst);
    if (!s || !d || width <= 0 || height <= 0 || !recording) return;
    const Tex* a = texture(s->color1);
    const Tex* b = texture(d->color1);
    if (!a || !b || !a->image || !b->image || b->samples != 1 || a == b) return;
    // No scaling here: the area starts at (0, 0) and is the smallest of request, source and
    // destination. Asking 800x600 of a 640x480 pair moves 640x480.
    const int w = std::min({width, a->width, b->width});
    const int h = std::min({height, a->height, b->height});
    endRenderPass();
    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkExtent3D extent{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
    if (a->samples >= 2) {
        // A resolve cannot convert formats, so a multisampled source of another format is left
        // uncopied.
        if (a->vkFormat == b->vkFormat) {
            const VkImageResolve region{layers, {0, 0, 0}, layers, {0, 0, 0}, extent};
            vk::vkCmdResolveImage(cb, a->image, VK_IMAGE_LAYOUT_GENERAL, b->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        }
    } else if (a->vkFormat == b->vkFormat) {
        const VkImageCopy region{layers, {0, 0, 0}, layers, {0, 0, 0}, extent};
        vk::vkCmdCopyImage(cb, a->image, VK_IMAGE_LAYOUT_GENERAL, b->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    } else {
        // Both sides have the same size; the blit is used because, unlike vkCmdCopyImage, it
        // converts between formats.
        VkImageBlit blit{};
        blit.srcSubresource = blit.dstSubresource = layers;
        blit.srcOffsets[1] = blit.dstOffsets[1] = {w, h, 1};
        vk::vkCmdBlitImage(cb, a->image, VK_IMAGE_LAYOUT_GENERAL, b->image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                           VK_FILTER_NEAREST);
    }
    fullBarrier();
}

void VkDeviceImpl::clearAttachment(unsigned) {
    const Framebuffer* fb = framebuffer(boundFramebuffer);
    if (!fb || !texture(fb->color) || !texture(fb->color1) || !recording) return;
    // vkCmdClearAttachments is valid just inside a pass, and index 1 refers to that pass's colour
    // list, so the bound framebuffer's pass must be open first.
    ensureRenderPass();
    int width = 1, height = 1;
    targetSize(*fb, &width, &height);
    vk::Rect r;
    if (!vk::scissorRect(drawState.scissorTest != 0, drawState.scissor, width, height, &r)) return;
    const VkRect2D rect{{r.x, r.y}, {static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height)}};
    // Value-initialised, so the target is cleared to zero in all four channels.
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clear.colorAttachment = 1;
    const VkClearRect area{rect, 0, 1};
    vk::vkCmdClearAttachments(frames[frameIndex].commandBuffer, 1, &clear, 1, &area);
}

} // namespace vesk::render::gpu
