// Buffers (own device memory, or a region of the frame's staging arena) and vertex layouts of
// the Vulkan device, and the vertex input a draw makes of them.
#include "render/gpu/vk/vk_device.h"

#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk::render::gpu {

namespace {

// Kind 1 is read as four normalized bytes whatever its component count; other kinds are 32-bit
// floats, with four components for counts outside 1 to 3.
VkFormat attributeFormat(const VertexAttribute& a) {
    if (a.kind == 1) return VK_FORMAT_R8G8B8A8_UNORM;
    switch (a.components) {
    case 1: return VK_FORMAT_R32_SFLOAT;
    case 2: return VK_FORMAT_R32G32_SFLOAT;
    case 3: return VK_FORMAT_R32G32B32_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
    }
}

bool reads(const std::vector<int>& inputs, uint32_t location) {
    return std::find(inputs.begin(), inputs.end(), static_cast<int>(location)) != inputs.end();
}

} // namespace

// Buffer ids are replaced by their order of first appearance, so layouts that differ only in which
// buffers they use give the same text: ids 7, 7, 9 and ids 3, 3, 5 both become 0, 0, 1. Attribute
// order still matters.
std::string vertexSignature(const std::vector<VertexAttribute>& attributes) {
    std::vector<uint32_t> distinct; // buffer ids in order of first appearance
    std::string text;
    for (const VertexAttribute& a : attributes) {
        auto it = std::find(distinct.begin(), distinct.end(), a.buffer);
        // insert may reallocate the vector, so the iterator is taken from its result before the
        // index is computed from it below.
        if (it == distinct.end()) it = distinct.insert(distinct.end(), a.buffer);
        text += std::to_string(a.location) + "," + std::to_string(a.components) + "," +
                std::to_string(static_cast<unsigned>(a.kind)) + "," + std::to_string(a.stride) + "," +
                std::to_string(a.offset) + "," + std::to_string(it - distinct.begin()) + ";";
    }
    return text;
}

// Builds bindings and attributes only for locations the program reads. Attributes with the same
// buffer and start share a binding, and binding numbers follow the order in which they are first
// needed.
VertexInput vertexInputFor(const std::vector<VertexAttribute>& attributes, const std::vector<int>& inputs,
                           uint64_t maxAttributeOffset) {
    VertexInput in;
    for (const VertexAttribute& a : attributes) {
        if (!reads(inputs, a.location)) continue;
        // An offset beyond the limit moves into where the binding starts.
        const uint64_t start = a.offset > maxAttributeOffset ? a.offset : 0;
        auto it = std::find_if(in.bindings.begin(), in.bindings.end(), [&](const VertexBinding& b) {
            return b.buffer == a.buffer && b.offset == start;
        });
        if (it == in.bindings.end()) {
            VertexBinding b;
            b.binding = static_cast<uint32_t>(in.bindings.size());
            b.stride = static_cast<uint32_t>(a.stride);
            b.inputRate = VK_VERTEX_INPUT_RATE_VERTEX;
            b.buffer = a.buffer;
            b.offset = start;
            it = in.bindings.insert(in.bindings.end(), b);
        }
        // The attribute offset is relative to the binding's start. With a limit of 2047, offset 12
        // gives start 0 and stays 12, while offset 4096 gives start 4096 and becomes 0.
        in.attributes.push_back({a.location, it->binding, static_cast<uint32_t>(attributeFormat(a)),
                                 static_cast<uint32_t>(a.offset - start)});
    }
    // Vulkan requires an attribute description for every input the vertex shader reads. Locations
    // the layout does not supply share one extra binding, made on first need: with inputs 0, 1, 5
    // and a layout that supplies only 0, both 1 and 5 point at it with offset 0.
    int32_t constantBinding = -1;
    for (int location : inputs) {
        const bool supplied = std::any_of(in.attributes.begin(), in.attributes.end(), [&](const auto& x) {
            return x.location == static_cast<uint32_t>(location);
        });
        if (supplied) continue;
        if (constantBinding < 0) {
            constantBinding = static_cast<int32_t>(in.bindings.size());
            VertexBinding b;
            b.binding = static_cast<uint32_t>(constantBinding);
            b.inputRate = VK_VERTEX_INPUT_RATE_VERTEX;
            in.bindings.push_back(b);
        }
        in.attributes.push_back({static_cast<uint32_t>(location), static_cast<uint32_t>(constantBinding),
                                 VK_FORMAT_R32G32B32A32_SFLOAT, 0});
    }
    return in;
}

// Returns null for id 0, an id past the table or an entry not in use, so callers need just one
// check.
VkDeviceImpl::Buffer* VkDeviceImpl::buffer(unsigned id) {
    if (id == 0 || id >= buffers.size() || !buffers[id].inUse) return nullptr;
    return &buffers[id];
}

unsigned VkDeviceImpl::createBuffer() {
    const unsigned id = takeFreeEntry(buffers);
    buffers[id].inUse = 1;
    return id;
}

// Dynamic buffers are skipped because their region belongs to the staging arena. For the others
// destruction is deferred, since recorded commands may still use the buffer. The lambda captures
// copies because the callers here overwrite the record right afterwards.
void VkDeviceImpl::releaseBufferStorage(Buffer& record) {
    if (!record.buffer || record.dynamic) return;
    VkDevice d = device;
    VkBuffer b = record.buffer;
    vk::Allocation alloc = record.alloc;
    vk::Allocator* memory = &allocator;
    defer([d, b, alloc, memory]() mutable {
        vk::vkDestroyBuffer(d, b, nullptr);
        memory->release(alloc);
    });
}

void VkDeviceImpl::bufferData(unsigned id, size_t size, const void* data, bool dynamic) {
    Buffer* b = buffer(id);
    if (!b) return;
    if (dynamic) {
        // A buffer turning from static to dynamic still owns device memory, which has to be
        // released before the arena region replaces its handle.
        if (!b->dynamic && b->buffer) {
            releaseBufferStorage(*b);
            *b = Buffer{};
            b->inUse = 1;
        }
        b->size = size;
        b->dynamic = 1;
        b->alloc = vk::Allocation{};
        // Takes a new region on each call instead of writing over the old one, which earlier draws
        // may still read. The minimum of 4 bytes gives even an empty buffer a region.
        if (!stagingAlloc(std::max<uint64_t>(size, 4), 256, &b->buffer, &b->offset, &b->mapped)) {
            b->buffer = VK_NULL_HANDLE;
            b->mapped = nullptr;
            return;
        }
        // Records the frame the region was taken in; bufferSubData compares it to decide whether
        // the region can still be written.
        b->frameStamp = frameCount;
        if (data && size) std::memcpy(b->mapped, data, size);
        return;
    }
    releaseBufferStorage(*b); // the old data stays valid for draws already recorded
    b->size = size;
    // Cleared only after releaseBufferStorage, which needs the old flag to tell arena regions from
    // owned memory. The resets that follow mean that a later early return leaves a record without
    // storage, which bufferSubData ignores.
    b->dynamic = 0;
    b->buffer = VK_NULL_HANDLE;
    b->alloc = vk::Allocation{};
    b->offset = 0;
    b->mapped = nullptr;
    // Vulkan does not allow a buffer of size 0.
    if (size == 0) return;
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // Acceleration structure builds read their geometry through device addresses, so the buffer
    // needs both flags when ray queries are in use.
    if (rayQueries_)
        bci.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                     VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    VkBuffer created = VK_NULL_HANDLE;
    if (vk::vkCreateBuffer(device, &bci, nullptr, &created) != VK_SUCCESS) return;
    VkMemoryRequirements req{};
    vk::vkGetBufferMemoryRequirements(device, created, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, vk::kClassBuffers, b->alloc)) {
        char line[120];
        std::snprintf(line, sizeof line, "vulkan: out of video memory for a %zu-byte buffer", size);
        logWrite(LogLevel::Error, line);
        vk::vkDestroyBuffer(device, created, nullptr);
        return;
    }
    vk::vkBindBufferMemory(device, created, b->alloc.memory, b->alloc.offset);
    b->buffer = created;
    // Device-local memory is filled through a staging copy, so b->buffer must be set and its
    // memory bound before this call.
    if (data) bufferSubData(id, 0, size, data);
}

// Writes a dynamic buffer directly through its mapped region and a static one through a recorded
// copy. The range must lie within the size given to bufferData: for 16 bytes, count 8 at offset 8
// passes, while offset 12 is ignored.
void VkDeviceImpl::bufferSubData(unsigned id, size_t offset, size_t count, const void* data) {
    Buffer* b = buffer(id);
    // Checked without forming offset + count, which could wrap.
    if (!b || count == 0 || !data || !b->buffer || count > b->size || offset > b->size - count) return;
    if (b->dynamic) {
        // An arena region serves only the frame it was taken in, so the first write in a later
        // frame moves the buffer to a new region of its full size.
        if (b->frameStamp != frameCount) {
            VkBuffer region = VK_NULL_HANDLE;
            uint64_t regionOffset = 0;
            void* host = nullptr;
            if (!stagingAlloc(std::max<uint64_t>(b->size, 4), 256, &region, &regionOffset, &host)) return;
            b->buffer = region;
            b->offset = regionOffset;
            b->mapped = host;
            b->frameStamp = frameCount;
        }
        std::memcpy(static_cast<uint8_t*>(b->mapped) + offset, data, count);
        return;
    }
    // The copy is recorded into the frame's command buffer, so a static buffer can be updated only
    // while recording.
    if (!recording) return;
    VkBuffer staging = VK_NULL_HANDLE;
    uint64_t stagingOffset = 0;
    void* host = nullptr;
    if (!stagingAlloc(count, 16, &staging, &stagingOffset, &host)) return;
    std::memcpy(host, data, count);
    // Vulkan forbids buffer copies inside a render pass, so an open one ends first. The barrier
    // after the copy makes the new bytes visible to the commands that follow.
    endRenderPass();
    VkBufferCopy region{stagingOffset, offset, count};
    vk::vkCmdCopyBuffer(frames[frameIndex].commandBuffer, staging, b->buffer, 1, &region);
    fullBarrier();
}

void VkDeviceImpl::destroyBuffer(unsigned id) {
    if (id == 0 || id >= buffers.size()) return;
    releaseBufferStorage(buffers[id]);
    buffers[id] = Buffer{};
}

// Copies the attributes, so the caller's array need not outlive the call. Layouts with equal
// vertexSignature text share one signature number.
unsigned VkDeviceImpl::createVertexLayout(const VertexAttribute* attributes, int count, unsigned indexBuffer) {
    VertexLayout layout;
    layout.inUse = 1;
    if (attributes && count > 0) layout.attributes.assign(attributes, attributes + count);
    layout.indexBuffer = indexBuffer;
    const std::string text = vertexSignature(layout.attributes);
    auto found = signatures.find(text);
    // Numbers start at 1 and follow the order in which new texts appear. Destroying a layout
    // leaves the map alone, so a number keeps its meaning.
    if (found == signatures.end())
        found = signatures.emplace(text, static_cast<int32_t>(signatures.size() + 1)).first;
    layout.signature = found->second;
    const unsigned id = takeFreeEntry(layouts);
    layouts[id] = std::move(layout);
    return id;
}

void VkDeviceImpl::destroyVertexLayout(unsigned id) {
    if (id == 0 || id >= layouts.size()) return;
    layouts[id] = VertexLayout{};
    // Ids are reused, so a destroyed layout must not stay bound, or a later layout given the same
    // id would be drawn with unasked.
    if (drawState.layout == id) drawState.layout = 0;
}

void VkDeviceImpl::bindVertexLayout(unsigned id) { drawState.layout = id < layouts.size() ? id : 0; }

} // namespace vesk::render::gpu
