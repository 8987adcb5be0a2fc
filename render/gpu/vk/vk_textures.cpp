// Images, uploads, deferred release and the texture operations of the Vulkan device.
#include "render/gpu/vk/vk_device.h"

#include "core/log.h"
#include "render/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::render::gpu {

namespace {

// Maps the numeric format codes to Vulkan formats. The depth format comes in as an argument
// because the device holds it in depthFormat. Codes not listed, 1 and 2 among them, share BGRA8;
// createImage tells 2 apart by its view.
VkFormat vulkanFormat(uint8_t format, VkFormat depth) {
    switch (format) {
    case 3: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 4: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 5: return VK_FORMAT_BC3_UNORM_BLOCK;
    case 6: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 7: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 8: return VK_FORMAT_R8_UNORM;
    case 9: return VK_FORMAT_R8G8_UNORM;
    case 10: return VK_FORMAT_R16G16_UNORM;
    case 11: return depth;
    default: return VK_FORMAT_B8G8R8A8_UNORM;
    }
}

bool compressed(uint8_t format) { return format >= 3 && format <= 5; }

// Bytes of one texel of an uncompressed format code.
uint32_t texelSize(uint8_t format) {
    switch (format) {
    case 6: return 8;
    case 7: return 16;
    case 8: return 1;
    case 9: return 2;
    default: return 4;
    }
}

// Bytes of one pixel of upload data as it arrives.
size_t sourceSize(SourcePixels s) {
    switch (s) {
    case SourcePixels::Bgr8: return 3;
    case SourcePixels::Rgba16F: return 8;
    case SourcePixels::Rgba32F: return 16;
    case SourcePixels::R8: return 1;
    case SourcePixels::Rg8: return 2;
    default: return 4;
    }
}

} // namespace

uint16_t floatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000u;
    uint32_t exp = (x >> 23) & 0xFFu;
    uint32_t man = x & 0x7FFFFFu;
    // All exponent bits set means infinity or NaN. Infinity stays infinity; a NaN keeps its sign
    // and becomes a quiet NaN with its payload dropped.
    if (exp == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (man ? 0x200u : 0));
    // Moves the exponent from bias 127 to bias 15. For 1.0 exp is 127, so e is 15 and the result
    // is 15 << 10 = 0x3C00.
    int e = static_cast<int>(exp) - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    // Too small for a normal half: the hidden bit is made explicit and shifted down. 2^-24 has e =
    // -9 and shift 23, giving 1, the smallest half. Below e = -10 the value is under half of that
    // and rounds to signed zero.
    if (e <= 0) {
        if (e < -10) return static_cast<uint16_t>(sign);
        man |= 0x800000u;
        uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t half = man >> shift;
        uint32_t rest = man & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (man >> 13);
    uint32_t rest = man & 0x1FFFu;
    // Ties go to the even neighbour. 65520 sits halfway with half = 0x7BFF, which is odd, so it
    // steps to 0x7C00, infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half; // may carry into the exponent
    return static_cast<uint16_t>(sign | half);
}

float halfToFloat(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t man = h & 0x3FFu;
    uint32_t x;
    if (exp == 0) {
        if (man == 0) {
            x = sign;
        } else {
            // Normalises a subnormal by shifting until the hidden bit appears, with e counting the
            // shifts less one. For h = 1 ten shifts give e = 9 and exponent 103, that is 2^-24.
            int e = -1;
            do {
                ++e;
                man <<= 1;
            } while (!(man & 0x400u));
            x = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((man & 0x3FFu) << 13);
        }
    } else if (exp == 31) {
        x = sign | 0x7F800000u | (man << 13);
    } else {
        x = sign | ((exp + 127 - 15) << 23) | (man << 13);
    }
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

void readbackToFloats(uint8_t format, const uint8_t* bytes, size_t count, float* out) {
    // One float per pixel comes out: the first channel, or the depth. In BGRA data red is the
    // third byte, hence the + 2 in the default case. Multi-byte values go through memcpy, so bytes
    // needs no alignment, and out must have room for count floats.
    for (size_t i = 0; i < count; ++i) {
        switch (format) {
        case 8: out[i] = bytes[i] / 255.0f; break;
        case 9: out[i] = bytes[i * 2] / 255.0f; break;
        case 7: std::memcpy(&out[i], bytes + i * 16, 4); break;
        case 6: {
            uint16_t h;
            std::memcpy(&h, bytes + i * 8, 2);
            out[i] = halfToFloat(h);
            break;
        }
        case 10: {
            uint16_t v;
            std::memcpy(&v, bytes + i * 4, 2);
            out[i] = v / 65535.0f;
            break;
        }
        case 11: std::memcpy(&out[i], bytes + i * 4, 4); break;
        default: out[i] = bytes[i * 4 + 2] / 255.0f; break;
        }
    }
}

// ---- Resource layer ----

void VkDeviceImpl::fullBarrier() {
    if (!recording) return;
    // Makes writes of earlier commands visible to later ones, across stages. It carries no layout
    // change, since images here stay in the general layout. It has to be recorded outside a pass,
    // which is why endRenderPass calls it after vkCmdEndRendering.
    VkMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo dep{};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &b;
    vk::vkCmdPipelineBarrier2(frames[frameIndex].commandBuffer, &dep);
}

void VkDeviceImpl::endRenderPass() {
    // Does nothing when no pass is open, so functions that record transfers call it without
    // asking. With openPass at -1 the next ensureRenderPass begins a new pass.
    if (openPass < 0 || !recording) return;
    vk::vkCmdEndRendering(frames[frameIndex].commandBuffer);
    fullBarrier();
    openPass = -1;
}

void VkDeviceImpl::defer(std::function<void()> release) { frames[frameIndex].releases.push_back(std::move(release)); }

bool VkDeviceImpl::createImage(Tex& tex, uint8_t format, int width, int height, int levels, int samples,
                               bool storage) {
    ++targetGeneration;
    // The previous image goes to the deferred list before the fields are overwritten. Size and
    // format are then set even if creation fails, with image left null, which is what callers
    // check.
    freeImage(tex);
    tex.format = format;
    tex.vkFormat = static_cast<uint32_t>(vulkanFormat(format, depthFormat));
    tex.width = width;
    tex.height = height;
    tex.levels = levels;
    tex.layers = tex.cube ? 6 : 1;
    tex.samples = samples;
    if (tex.cube && width != height) {
        // Cube faces are square in Vulkan as in OpenGL, which leaves such a texture incomplete.
        logWrite(LogLevel::Warn, "vulkan: a cube texture of " + std::to_string(width) + "x" + std::to_string(height) +
                                     " faces is not square; left without an image");
        return false;
    }
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = static_cast<VkFormat>(tex.vkFormat);
    ici.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    ici.mipLevels = static_cast<uint32_t>(levels);
    ici.arrayLayers = static_cast<uint32_t>(tex.layers);
    ici.samples = static_cast<VkSampleCountFlagBits>(samples);
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ici.flags = tex.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Usage is fixed at creation and decides what the image can do later: createFramebuffer
    // refuses a colour image without the attachment bit, so compressed and cube textures cannot be
    // drawn into. Storage use is added for the two float formats or when the caller asks,
    // single-sampled in either case.
    if (samples == 1) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (format == 11)
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    else if (!compressed(format) && !tex.cube)
        usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (samples == 1 && (format == 6 || format == 7 || storage)) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    ici.usage = usage;
    tex.usage = usage;
    if (VkResult r = vk::vkCreateImage(device, &ici, nullptr, &tex.image); r != VK_SUCCESS) {
        logWrite(LogLevel::Error, "vulkan: " + vk::failed("vkCreateImage", r) + " for a " + std::to_string(width) +
                                      "x" + std::to_string(height) + " image");
        tex.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    vk::vkGetImageMemoryRequirements(device, tex.image, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::kClassImages, tex.alloc)) {
        logWrite(LogLevel::Error, "vulkan: out of video memory for a " + std::to_string(width) + "x" +
                                      std::to_string(height) + " image");
        vk::vkDestroyImage(device, tex.image, nullptr);
        tex.image = VK_NULL_HANDLE;
        return false;
    }
    vk::vkBindImageMemory(device, tex.image, tex.alloc.memory, tex.alloc.offset);
    VkImageAspectFlags aspect = format == 11 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = tex.image;
    vci.viewType = tex.cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
    vci.format = ici.format;
    // Code 2 shares BGRA8 with code 1; this makes its alpha read as 1 whatever the fourth byte
    // holds.
    if (format == 2) vci.components.a = VK_COMPONENT_SWIZZLE_ONE;
    vci.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    if (vk::vkCreateImageView(device, &vci, nullptr, &tex.view) != VK_SUCCESS) tex.view = VK_NULL_HANDLE;
    // The layout change below is recorded into the command buffer and must stand outside a pass.
    // Starting from undefined discards the contents, which costs nothing for a new image.
    endRenderPass();
    if (recording) layoutBarrier(tex.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, vci.subresourceRange);
    // Without recording the layout change is lost with the device.
    updateBindlessSlot(tex);
    return true;
}

void VkDeviceImpl::freeImage(Tex& tex) {
    if (!tex.image) return;
    // The deferred release gets copies of the handles, so tex can take a new image at once while
    // recorded commands still use the old one. The allocator is reached by pointer and must
    // outlive the queue.
    VkDevice d = device;
    VkImage image = tex.image;
    VkImageView view = tex.view;
    // The slot falls back to white before the view is released.
    tex.view = VK_NULL_HANDLE;
    updateBindlessSlot(tex);
    tex.view = view;
    vk::Allocation alloc = tex.alloc;
    vk::Allocator* memory = &allocator;
    defer([d, image, view, alloc, memory]() mutable {
        if (view) vk::vkDestroyImageView(d, view, nullptr);
        vk::vkDestroyImage(d, image, nullptr);
        memory->release(alloc);
    });
    tex.image = VK_NULL_HANDLE;
    tex.view = VK_NULL_HANDLE;
    tex.alloc = vk::Allocation{};
}

bool VkDeviceImpl::stagingAlloc(uint64_t length, uint64_t alignment, VkBuffer* buffer, uint64_t* offset,
                                void** host) {
    return frames[frameIndex].staging.alloc(allocator, device, rayQueries_, length, alignment, buffer, offset, host);
}

void VkDeviceImpl::uploadImage(Tex& tex, int layer, int level, int x, int y, int width, int height,
                               PixelLayout layout, const void* bytes, size_t count) {
    if (!recording || !tex.image || !bytes || width <= 0 || height <= 0 || level < 0 || level >= tex.levels) return;
    SourcePixels source = layout == PixelLayout::Compressed ? SourcePixels::Compressed
                                                            : imageSource(layout, static_cast<Format>(tex.format));
    if (layout != PixelLayout::Compressed && layout != PixelLayout::FromFormat &&
        static_cast<uint8_t>(layout) <= 7)
        source = subImageSource(layout);
    const int levelW = std::max(1, tex.width >> level), levelH = std::max(1, tex.height >> level);
    // The part of the rectangle inside the level; the source rows keep their full width.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(levelW, x + width), y1 = std::min(levelH, y + height);
    if (x1 <= x0 || y1 <= y0) return;

    // Owns the bytes whenever a conversion is needed; data then points into it. The later steps
    // build their result in a new vector before moving it in, because data may still point at the
    // old contents.
    std::vector<uint8_t> converted;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    uint64_t length = 0;
    uint32_t rowTexels = static_cast<uint32_t>(width);
    uint64_t skip = 0;
    if (compressed(tex.format)) {
        if (source != SourcePixels::Compressed || count == 0) return;
        // Blocks are 4x4: the rectangle must start on a block and end on one or at the level edge.
        if (x0 != x || y0 != y || x % 4 || y % 4) return;
        // On a level 10 texels wide, 8 to 10 passes because it ends at the edge, while 0 to 6 does
        // not.
        if ((x1 - x0) % 4 && x1 != levelW) return;
        if ((y1 - y0) % 4 && y1 != levelH) return;
        uint64_t blockBytes = tex.format == 3 ? 8 : 16;
        // Partial blocks count whole: 10x10 in code 3 is 3 * 3 blocks of 8 bytes, 72 in total.
        // Shorter data is refused, and the count of 0 from textureSubImage is turned away above.
        uint64_t needed = static_cast<uint64_t>((width + 3) / 4) * static_cast<uint64_t>((height + 3) / 4) * blockBytes;
        if (count < needed) return;
        length = needed;
        rowTexels = static_cast<uint32_t>((width + 3) / 4 * 4);
    } else {
        if (source == SourcePixels::Compressed) return;
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        const uint32_t texel = texelSize(tex.format);
        if (source == SourcePixels::Bgr8) {
            converted.resize(pixels * 4);
            for (size_t i = 0; i < pixels; ++i) {
                std::memcpy(&converted[i * 4], data + i * 3, 3);
                converted[i * 4 + 3] = 255;
            }
            data = converted.data();
            source = SourcePixels::Bgra8;
        }
        // Eight-bit data for a half-float image is converted on the CPU, since a buffer copy does
        // not convert. The order changes from BGRA to RGBA, and 255 becomes 1.0, stored as 0x3C00.
        if (source == SourcePixels::Bgra8 && tex.format == 6) {
            std::vector<uint8_t> halves(pixels * 8);
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t* p = data + i * 4;
                const uint8_t rgba[4] = {p[2], p[1], p[0], p[3]};
                for (int c = 0; c < 4; ++c) {
                    uint16_t h = floatToHalf(rgba[c] / 255.0f);
                    std::memcpy(&halves[i * 8 + static_cast<size_t>(c) * 2], &h, 2);
                }
            }
            converted = std::move(halves);
            data = converted.data();
            source = SourcePixels::Rgba16F;
        }
        // The copy reads texels of the image's format: data of a smaller pixel is padded with
        // zeros rather than read past its end.
        const uint64_t given = pixels * (source == SourcePixels::Rgba16F && tex.format == 6 ? 8 : sourceSize(source));
        length = pixels * texel;
        if (given < length) {
            std::vector<uint8_t> padded(length, 0);
            std::memcpy(padded.data(), data, given);
            converted = std::move(padded);
            data = converted.data();
        }
        // Steps over the clipped top rows and left columns. With x = -2, y = -1, width 8 and
        // 4-byte texels that is (1 * 8 + 2) * 4 = 40 bytes; rowTexels keeps the stride at the full
        // width.
        skip = (static_cast<uint64_t>(y0 - y) * static_cast<uint64_t>(width) + static_cast<uint64_t>(x0 - x)) * texel;
    }
    if (length > vk::kBlockSize) flushAndWait();
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    void* host = nullptr;
    if (!stagingAlloc(length, 16, &buffer, &offset, &host)) return;
    std::memcpy(host, data, length);
    // Transfers cannot be recorded inside a pass, so an upload between draws splits it; the next
    // ensureRenderPass reopens it with its pixels loaded.
    endRenderPass();
    VkBufferImageCopy region{};
    region.bufferOffset = offset + skip;
    region.bufferRowLength = rowTexels;
    region.bufferImageHeight = compressed(tex.format) ? static_cast<uint32_t>((height + 3) / 4 * 4)
                                                      : static_cast<uint32_t>(height);
    region.imageSubresource = {static_cast<VkImageAspectFlags>(tex.format == 11 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                : VK_IMAGE_ASPECT_COLOR_BIT),
                               static_cast<uint32_t>(level), static_cast<uint32_t>(layer), 1};
    region.imageOffset = {x0, y0, 0};
    region.imageExtent = {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0), 1};
    vk::vkCmdCopyBufferToImage(frames[frameIndex].commandBuffer, buffer, tex.image, VK_IMAGE_LAYOUT_GENERAL, 1,
                               &region);
    fullBarrier();
    // Past 256 MiB of staging in one frame the work is submitted here, so a burst of uploads does
    // not pile up until the frame ends.
    if (frames[frameIndex].staging.used() > 256ull * 1024 * 1024) flushAndWait();
}

// Submits the recorded commands, waits for the GPU and begins a new recording in the same frame.
// This stalls the caller, and whatever is recorded afterwards starts without an open pass.
void VkDeviceImpl::flushAndWait() {
    Frame& f = frames[frameIndex];
    if (!recording) return;
    endRenderPass();
    vk::vkEndCommandBuffer(f.commandBuffer);
    if (submit(f.commandBuffer, takePendingWaits(), {}, f.fence) && waitFrameFence(f)) {
        harvestReads(f);
        runReleases(f);
        resetDescriptorPools(f);
    }
    recording = false;
    openPass = -1;
    // The frame's start stamp was in the submitted commands; its end stamp would now measure
    // only part of the frame.
    timestampsWritten[frameIndex] = false;
    // A pool must not be reset while its commands are pending. Recording then stays off, and the
    // functions that check it do nothing.
    if (f.pending) return;
    vk::vkResetCommandPool(device, f.commandPool, 0);
    f.bufferIndex = 0;
    f.commandBuffer = f.commandBuffers[0];
    beginCommands();
}

// ---- Textures ----

unsigned VkDeviceImpl::allocTex() { return takeFreeEntry(textures); }

VkDeviceImpl::Tex* VkDeviceImpl::texture(unsigned id) {
    // Accepts a plain name or a renderbuffer handle; 0, unknown and released ids give null.
    // releaseTex resets the entry in place, so a pointer kept across it describes an empty
    // texture.
    id = handleName(id);
    if (id == 0 || id >= textures.size() || !textures[id].inUse) return nullptr;
    return &textures[id];
}

// Reserves just the entry; the image is made when textureImage brings level 0, as size and format
// are known then.
unsigned VkDeviceImpl::createTexture(bool cube, int levels) {
    unsigned id = allocTex();
    textures[id].cube = cube ? 1 : 0;
    textures[id].levelsWanted = std::max(1, levels);
    return id;
}

void VkDeviceImpl::textureImage(unsigned id, int face, int level, Format format, int width, int height,
                                PixelLayout layout, const void* data, size_t bytes) {
    Tex* t = texture(id);
    if (!t || width <= 0 || height <= 0) return;
    uint8_t code = static_cast<uint8_t>(normalizedFormat(format));
    if (code == 0) code = 1;
    std::vector<uint8_t> decoded;
    // Devices without block compression get the blocks decoded on the CPU and stored as BGRA8,
    // which is why red and blue are swapped in the decoded pixels.
    if (compressed(code) && !bcTextures) {
        if (data) {
            Image image;
            image.format = code == 3 ? Image::Format::Dxt1 : code == 4 ? Image::Format::Dxt3 : Image::Format::Dxt5;
            image.width = width;
            image.height = height;
            image.mipCount = 1;
            image.levels.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
            Bytes rgba;
            int w = 0, h = 0;
            if (decodeRgba(image, 0, rgba, w, h) && rgba.size() >= static_cast<size_t>(width) * height * 4) {
                decoded.assign(rgba.begin(), rgba.end());
                for (size_t i = 0; i + 3 < decoded.size(); i += 4) std::swap(decoded[i], decoded[i + 2]);
            }
        }
        code = 1;
        layout = PixelLayout::Bgra8;
        // If decoding failed the pointer is null: the image is still made, but nothing is uploaded
        // into it.
        data = decoded.empty() ? nullptr : decoded.data();
        bytes = decoded.size();
    }
    // Level 0 decides the image. A new size or format replaces it and loses the other levels and
    // faces, so level 0 has to come first; without an image, other levels are ignored.
    if (level == 0 && (!t->image || t->format != code || t->width != width || t->height != height))
        if (!createImage(*t, code, width, height, t->levelsWanted, 1, false)) return;
    if (t->image && data && level >= 0 && level < t->levels && face >= 0 && face < t->layers)
        uploadImage(*t, face, level, 0, 0, width, height, layout, data, bytes);
}

void VkDeviceImpl::textureSubImage(unsigned id, int level, int x, int y, int width, int height, PixelLayout layout,
                                   const void* data) {
    Tex* t = texture(id);
    if (!t || width <= 0 || height <= 0 || !data || !t->image) return;
    // Sub-updates never carry compressed blocks: those layouts mean BGRA bytes here.
    PixelLayout read = subImageSource(layout) == SourcePixels::Bgra8 ? PixelLayout::Bgra8 : layout;
    // Layer 0 is the one written. The count of 0 gives no data size, which uploadImage refuses for
    // compressed images.
    uploadImage(*t, 0, level, x, y, width, height, read, data, 0);
}

void VkDeviceImpl::textureSampling(unsigned id, const SamplingState* state) {
    Tex* t = texture(id);
    if (!t || !state) return;
    t->sampling = *state;
    // Forgets the remembered sampler, so samplerFor looks one up for the new state. The old one
    // stays in samplers, where other textures may share it.
    t->sampler = VK_NULL_HANDLE;
}

void VkDeviceImpl::textureAnisotropy(unsigned id, float factor) {
    Tex* t = texture(id);
    if (!t) return;
    t->anisotropy = factor;
    t->sampler = VK_NULL_HANDLE;
}

// Keeps the id and sampling state but drops the image, so the next level 0 upload makes one with
// the new number of levels even at an unchanged size.
void VkDeviceImpl::reuseTexture(unsigned id, int levels) {
    Tex* t = texture(id);
    if (!t) return;
    t->levelsWanted = std::max(1, levels);
    freeImage(*t);
}

void VkDeviceImpl::releaseTex(unsigned id) {
    Tex* t = texture(id);
    if (!t) return;
    unsigned name = handleName(id);
    // Results and pending reads are filed under the name. Left in place, they would be delivered
    // to the next texture given it.
    readResults.erase(name);
    for (Frame& f : frames)
        f.reads.erase(std::remove_if(f.reads.begin(), f.reads.end(),
                                     [name](const PendingRead& r) { return r.texture == name; }),
                      f.reads.end());
    freeImage(*t);
    *t = Tex{};
    t->inUse = 0;
    // A unit that held it holds no texture now: the id may be handed to the next texture made.
    for (TextureUnit& unit : drawState.units)
        if (unit.texture == id) unit.texture = 0;
}

void VkDeviceImpl::destroyTexture(unsigned id) { releaseTex(id); }

bool VkDeviceImpl::readToStaging(unsigned id, int width, int height, PendingRead* read) {
    Tex* t = texture(id);
    // Compressed images hold blocks, not pixels: they are not read back.
    if (!recording || !t || !t->image || compressed(t->format) || t->samples != 1) return false;
    // Cut to the image, with rows packed at the cut width: asking 300x10 of a 256x64 image gives
    // 2560 values, not 3000.
    width = std::min(width, t->width);
    height = std::min(height, t->height);
    if (width <= 0 || height <= 0) return false;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    void* host = nullptr;
    if (!stagingAlloc(pixels * texelSize(t->format), 16, &buffer, &offset, &host)) return false;
    endRenderPass();
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {static_cast<VkImageAspectFlags>(t->format == 11 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                               : VK_IMAGE_ASPECT_COLOR_BIT),
                               0, 0, 1};
    region.imageExtent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    VkCommandBuffer cb = frames[frameIndex].commandBuffer;
    vk::vkCmdCopyImageToBuffer(cb, t->image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
    // Makes the copied bytes visible to the CPU, which reads host after the frame's fence.
    VkMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
    b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    b.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dep{};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &b;
    vk::vkCmdPipelineBarrier2(cb, &dep);
    *read = PendingRead{handleName(id), static_cast<size_t>(pixels), t->format, static_cast<const uint8_t*>(host)};
    return true;
}

void VkDeviceImpl::readTexture(unsigned id, int width, int height, float* out) {
    PendingRead read;
    if (!out || !readToStaging(id, width, height, &read)) return;
    flushAndWait();
    if (!lost) readbackToFloats(read.format, read.host, read.pixels, out);
}

void VkDeviceImpl::beginTextureRead(unsigned id, int width, int height) {
    PendingRead read;
    // The non-blocking way: the read waits in the frame's list until harvestReads converts it
    // after the fence, and finishTextureRead hands it over.
    if (readToStaging(id, width, height, &read)) frames[frameIndex].reads.push_back(read);
}

// To be called once the frame's fence has signalled. Two reads of one texture share an entry, so
// the later replaces the earlier. When the device is lost the list is dropped without results.
void VkDeviceImpl::harvestReads(Frame& f) {
    if (!lost)
        for (const PendingRead& r : f.reads) {
            ReadResult& result = readResults[r.texture];
            result.values.resize(r.pixels);
            readbackToFloats(r.format, r.host, r.pixels, result.values.data());
            result.ready = true;
        }
    f.reads.clear();
}

bool VkDeviceImpl::finishTextureRead(unsigned id, std::vector<float>* out) {
    for (size_t i = 0; i < frames.size(); ++i) {
        Frame& f = frames[i];
        // Polls the fences without waiting. The current frame is left out, as its commands are
        // still being recorded.
        if (i != frameIndex && !f.reads.empty() && vk::vkGetFenceStatus(device, f.fence) == VK_SUCCESS)
            harvestReads(f);
    }
    auto found = readResults.find(handleName(id));
    if (!texture(id) || found == readResults.end() || !found->second.ready) return false;
    if (out) *out = found->second.values;
    found->second.ready = false;
    return true;
}

// ---- Samplers ----

std::string samplerKey(const SamplingState& s, bool compare, float anisotropy) {
    // Must name every setting samplerInfo reads, or two different states would share one sampler.
    // borderWhite is reduced to 1 or 0, the distinction samplerInfo makes.
    return std::to_string(s.minFilter) + "," + std::to_string(s.magFilter) + "," + std::to_string(s.wrapS) + "," +
           std::to_string(s.wrapT) + "," + std::to_string(s.wrapR) + "," + std::to_string(s.maxLevel) + "," +
           std::to_string(s.borderWhite == 1 ? 1 : 0) + "," + std::to_string(compare ? 1 : 0) + "," +
           std::to_string(anisotropy);
}

VkSamplerCreateInfo samplerInfo(const SamplingState& s, bool compare, float anisotropy) {
    // Codes 0 and 3 take the nearest texel, others blend. Among min filters, 2 also blends between
    // levels, 3 picks the nearest level, and the rest are held to level 0 through maxLod.
    auto filter = [](uint8_t f) { return f == 0 || f == 3 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; };
    auto wrap = [](uint8_t w) {
        return w == 1   ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
               : w == 2 ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER
                        : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    };
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = filter(s.magFilter);
    info.minFilter = filter(s.minFilter);
    info.mipmapMode = s.minFilter == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = wrap(s.wrapS);
    info.addressModeV = wrap(s.wrapT);
    info.addressModeW = wrap(s.wrapR);
    info.anisotropyEnable = anisotropy > 1.0f;
    info.maxAnisotropy = std::max(anisotropy, 1.0f);
    info.compareEnable = compare;
    info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    info.minLod = 0;
    // Vulkan has no filter without mipmaps. A limit of 0.25 with the nearest mip mode rounds to
    // level 0, yet stays above zero so that minFilter still applies when shrinking.
    if (s.minFilter != 2 && s.minFilter != 3)
        info.maxLod = 0.25f;
    else
        info.maxLod = s.maxLevel < 0 ? 1000.0f : static_cast<float>(s.maxLevel);
    info.borderColor = s.borderWhite == 1 ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    return info;
}

VkSampler VkDeviceImpl::samplerFor(unsigned id, bool compare) {
    Tex* t = texture(id);
    if (!t) return VK_NULL_HANDLE;
    // t->sampler holds the sampler for the texture's own compare setting. A request for the other
    // kind goes through samplers each time and is not stored, so it does not replace the first.
    bool remembered = (t->sampling.depthCompare == 1) == compare;
    if (t->sampler && remembered) return t->sampler;
    float anisotropy = std::min(t->anisotropy, maxAnisotropy_);
    std::string key = samplerKey(t->sampling, compare, anisotropy);
    // Inserts a null entry if the key is new, so it is erased again when creation fails. Samplers
    // belong to this table and are shared by textures with equal settings.
    VkSampler& sampler = samplers[key];
    if (!sampler) {
        VkSamplerCreateInfo info = samplerInfo(t->sampling, compare, anisotropy);
        if (vk::vkCreateSampler(device, &info, nullptr, &sampler) != VK_SUCCESS) {
            samplers.erase(key);
            return VK_NULL_HANDLE;
        }
    }
    if (remembered) t->sampler = sampler;
    return sampler;
}

} // namespace vesk::render::gpu
