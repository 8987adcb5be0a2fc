// Buffers and vertex layouts of the Vulkan device, and the vertex input draws make of them.
#include "tests/render/live_vk.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace vesk::test {
namespace {

namespace gpu = render::gpu;
using gpu::VertexAttribute;

// Arguments come in the order location, components, kind, buffer, stride, offset, so attribute(1,
// 2, 0, 7, 32, 12) is location 1 with two components of kind 0, read from buffer 7 every 32 bytes
// starting at byte 12. Each field is assigned by name, so reordering the struct cannot shift the
// values.
VertexAttribute attribute(uint32_t location, int components, uint8_t kind, uint32_t buffer, int stride,
                          uint64_t offset) {
    VertexAttribute a;
    a.location = location;
    a.components = components;
    a.kind = kind;
    a.buffer = buffer;
    a.stride = stride;
    a.offset = offset;
    return a;
}

// Each attribute adds location, components, kind, stride, offset and a buffer number, closed by a
// semicolon. The number counts buffers as they first appear: 7 becomes 0, 9 becomes 1, and the
// third attribute reuses 0. Attributes stay in list order; location 2 comes before 1 here, so
// order is part of the signature.
TEST(VkVertexLayout, SignatureTextNamesBuffersByFirstAppearance) {
    const std::vector<VertexAttribute> layout = {attribute(0, 3, 0, 7, 32, 0), attribute(2, 4, 1, 9, 4, 0),
                                                 attribute(1, 2, 0, 7, 32, 12)};
    EXPECT_EQ(gpu::vertexSignature(layout), "0,3,0,32,0,0;2,4,1,4,0,1;1,2,0,32,12,0;");
    EXPECT_EQ(gpu::vertexSignature({}), "");
}

// The second argument lists the locations the shader reads. Buffer 8 serves only location 5, so it
// gets no binding; buffers 7 and 9 become bindings 0 and 1, and the unfed location 3 is served by
// an extra binding 2.
TEST(VkVertexLayout, VertexInputGroupsBuffersAndSuppliesMissingInputs) {
    const std::vector<VertexAttribute> layout = {attribute(0, 3, 0, 7, 32, 0), attribute(5, 2, 0, 8, 8, 0),
                                                 attribute(2, 4, 1, 9, 4, 0), attribute(1, 2, 0, 7, 32, 12),
                                                 attribute(4, 1, 0, 7, 32, 20), attribute(6, 7, 0, 7, 32, 24)};
    // Location 5 is not read; 3 has no attribute.
    const gpu::VertexInput in = gpu::vertexInputFor(layout, {0, 1, 2, 3, 4, 6}, 2047);
    // An ASSERT, because the lines below index three bindings and would read past the vector if
    // there were fewer.
    ASSERT_EQ(in.bindings.size(), 3u);
    const uint32_t rate = VK_VERTEX_INPUT_RATE_VERTEX;
    EXPECT_EQ(in.bindings[0].stride, 32u);
    EXPECT_EQ(in.bindings[0].buffer, 7u);
    EXPECT_EQ(in.bindings[1].stride, 4u);
    EXPECT_EQ(in.bindings[1].buffer, 9u);
    EXPECT_EQ(in.bindings[2].binding, 2u);
    // With stride 0 every vertex reads the same bytes, which is how one constant can feed location
    // 3. Buffer 0 marks the binding as coming from no layout buffer.
    EXPECT_EQ(in.bindings[2].stride, 0u) << "the constant vertex";
    EXPECT_EQ(in.bindings[2].buffer, 0u);
    for (const auto& b : in.bindings) {
        EXPECT_EQ(b.inputRate, rate);
        EXPECT_EQ(b.offset, 0u);
    }
    // The rows are compared by position: attributes keep the layout's order without location 5,
    // and the supplied location 3 comes last. Location 6 asks for 7 components and gets format
    // 109, the same as the constant input.
    const struct {
        uint32_t location, binding, format, offset;
    } expected[] = {{0, 0, 106, 0}, {2, 1, 37, 0}, {1, 0, 103, 12}, {4, 0, 100, 20}, {6, 0, 109, 24}, {3, 2, 109, 0}};
    ASSERT_EQ(in.attributes.size(), std::size(expected));
    for (size_t i = 0; i < in.attributes.size(); ++i) {
        EXPECT_EQ(in.attributes[i].location, expected[i].location) << i;
        EXPECT_EQ(in.attributes[i].binding, expected[i].binding) << i;
        EXPECT_EQ(in.attributes[i].format, expected[i].format) << i;
        EXPECT_EQ(in.attributes[i].offset, expected[i].offset) << i;
    }
}

// An attribute offset may go up to the limit, here 2047, inclusive. At 4096 and 8192 the offset
// moves into a new binding and the attribute's own offset becomes 0. The last attribute, at
// exactly 2047, goes back to binding 0, whose buffer 3 and stride 8 it shares.
TEST(VkVertexLayout, OffsetsBeyondTheDeviceLimitStartTheirOwnBinding) {
    // Separate arrays in one buffer: positions, then texture coordinates at 4096 and 8192.
    const std::vector<VertexAttribute> layout = {attribute(0, 2, 0, 3, 8, 0), attribute(1, 2, 0, 3, 8, 4096),
                                                 attribute(2, 4, 1, 3, 4, 8192), attribute(3, 2, 0, 3, 8, 2047)};
    const gpu::VertexInput in = gpu::vertexInputFor(layout, {0, 1, 2, 3}, 2047);
    ASSERT_EQ(in.bindings.size(), 3u);
    EXPECT_EQ(in.bindings[0].offset, 0u);
    EXPECT_EQ(in.bindings[1].offset, 4096u);
    EXPECT_EQ(in.bindings[1].buffer, 3u);
    EXPECT_EQ(in.bindings[2].offset, 8192u);
    EXPECT_EQ(in.bindings[2].stride, 4u);
    const uint32_t offsets[] = {0, 0, 0, 2047};
    const uint32_t bindings[] = {0, 1, 2, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(in.attributes[i].offset, offsets[i]) << i;
        EXPECT_EQ(in.attributes[i].binding, bindings[i]) << i;
    }
}

using LiveVkBuffers = LiveVk;

TEST_F(LiveVkBuffers, IdsReuseTheLowestFreeEntry) {
    const unsigned a = device->createBuffer(), b = device->createBuffer(), c = device->createBuffer();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    device->destroyBuffer(b);
    // Neither 0 nor the unused id 77 may add a free entry. The creates below would otherwise
    // return something other than 2, the one freed id, and then 4, the next new one.
    device->destroyBuffer(0);
    device->destroyBuffer(77);
    EXPECT_EQ(device->createBuffer(), 2u);
    EXPECT_EQ(device->createBuffer(), 4u);
}

TEST_F(LiveVkBuffers, DynamicBuffersLiveInTheFramesStagingArena) {
    const unsigned id = device->createBuffer();
    const uint8_t three[3] = {1, 2, 3};
    device->bufferData(id, 3, three, true);
    // This refers to the record itself, so its checks have to come before the next bufferData on
    // the same id.
    const auto& b = device->buffers[id];
    ASSERT_TRUE(b.buffer);
    EXPECT_EQ(b.dynamic, 1);
    EXPECT_EQ(b.size, 3u);
    EXPECT_EQ(b.offset % 256, 0u);
    // The arena's use ends right behind this buffer, so the offset plus the rounded size is the
    // whole count.
    EXPECT_EQ(device->frames[device->frameIndex].staging.used(), b.offset + 4) << "3 bytes reserve 4";
    EXPECT_EQ(std::memcmp(b.mapped, three, 3), 0);
    EXPECT_FALSE(b.alloc.memory);

    // The end of the buffer is accepted, one byte more is refused, and sums that wrap are refused.
    device->bufferData(id, 64, nullptr, true);
    const uint8_t bytes[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Zeroing the region first makes each 9 found later the work of a bufferSubData call.
    std::memset(device->buffers[id].mapped, 0, 64);
    // 48 + 16 = 64 ends exactly at the buffer's size, so this is the last offset at which 16 bytes
    // fit.
    device->bufferSubData(id, 48, 16, bytes);
    EXPECT_EQ(static_cast<uint8_t*>(device->buffers[id].mapped)[63], 9);
    device->bufferSubData(id, 49, 16, bytes);
    // The end wraps around size_t: max - 3 + 16 gives 12, and in the next call 8 + max gives 7.
    // Both sums are below 64, so a bounds check that simply adds offset and size would let them
    // through.
    device->bufferSubData(id, std::numeric_limits<size_t>::max() - 3, 16, bytes);
    device->bufferSubData(id, 8, std::numeric_limits<size_t>::max(), bytes);
    EXPECT_EQ(static_cast<uint8_t*>(device->buffers[id].mapped)[47], 0);
    EXPECT_EQ(static_cast<uint8_t*>(device->buffers[id].mapped)[48], 9);

    // A later frame writes into a fresh region of the full size.
    const void* old = device->buffers[id].mapped;
    frame();
    // Only 16 bytes are written, yet the arena grows by all 64: the first write in a new frame
    // reserves room for the whole buffer and stamps the record with the current frame count.
    device->bufferSubData(id, 0, 16, bytes);
    EXPECT_NE(device->buffers[id].mapped, old);
    EXPECT_EQ(device->buffers[id].frameStamp, device->frameCount);
    EXPECT_EQ(device->frames[device->frameIndex].staging.used(), device->buffers[id].offset + 64);

    // Destroying it queues no release: the staging buffer belongs to the frame.
    const size_t releases = device->frames[device->frameIndex].releases.size();
    device->destroyBuffer(id);
    EXPECT_EQ(device->frames[device->frameIndex].releases.size(), releases);
    frame();
    frame();
}

TEST_F(LiveVkBuffers, StaticBuffersOwnDeviceMemory) {
    const unsigned id = device->createBuffer();
    device->bufferData(id, 0, nullptr, false);
    EXPECT_FALSE(device->buffers[id].buffer) << "size 0 leaves no storage";
    std::vector<uint8_t> data(4096 * 3);
    // Multiplying by 7 makes neighbouring bytes differ; the cast keeps the low eight bits, so the
    // pattern repeats every 256 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    device->bufferData(id, data.size(), data.data(), false);
    ASSERT_TRUE(device->buffers[id].buffer);
    EXPECT_TRUE(device->buffers[id].alloc.memory);
    EXPECT_EQ(device->buffers[id].dynamic, 0);
    device->bufferSubData(id, 4096, 16, data.data());
    device->bufferSubData(id, data.size() - 1, 2, data.data()); // refused
    // New data replaces the storage; the old one is released once the frame comes back.
    const size_t releases = device->frames[device->frameIndex].releases.size();
    device->bufferData(id, 64, data.data(), false);
    EXPECT_EQ(device->frames[device->frameIndex].releases.size(), releases + 1);
    // Turning it dynamic releases the storage too.
    device->bufferData(id, 64, data.data(), true);
    EXPECT_EQ(device->frames[device->frameIndex].releases.size(), releases + 2);
    EXPECT_EQ(device->buffers[id].dynamic, 1);
    // Back from dynamic to static, the remaining direction of the switch; finish and two more
    // frames then run with releases still queued.
    device->bufferData(id, 128, data.data(), false);
    device->finish();
    frame();
    frame();
}

// Stands in for the real entry point through a function pointer, so parameters and calling
// convention must match PFN_vkAllocateMemory. The output handle is left untouched.
VKAPI_ATTR VkResult VKAPI_CALL refuseMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                            VkDeviceMemory*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(LiveVkBuffers, OutOfVideoMemoryLeavesTheBufferWithoutStorage) {
    const unsigned id = device->createBuffer();
    {
        // The swap lasts only for this block. The upload at the end of the test needs the real
        // allocator again.
        VkSwap<PFN_vkAllocateMemory> swap(render::vk::vkAllocateMemory, refuseMemory);
        // 40 << 20 is 41943040, the byte count the log line below must name.
        device->bufferData(id, 40u << 20, nullptr, false); // above the dedicated-memory size
    }
    EXPECT_NE(log().find("[error] vulkan: out of video memory for a 41943040-byte buffer\n"), std::string::npos)
        << log();
    EXPECT_FALSE(device->buffers[id].buffer);
    // The size is recorded even though the allocation failed, so it is the buffer handle, not the
    // size, that tells whether there is storage.
    EXPECT_EQ(device->buffers[id].size, 40u << 20);
    const uint8_t bytes[16] = {};
    device->bufferSubData(id, 0, 4, bytes); // no storage: nothing
    device->bufferData(id, 16, bytes, false);
    EXPECT_TRUE(device->buffers[id].buffer) << "the next upload gets storage";
}

TEST_F(LiveVkBuffers, LayoutsShareSignatureNumbersByFormat) {
    const VertexAttribute a[] = {attribute(0, 3, 0, 1, 20, 0), attribute(1, 2, 0, 1, 20, 12)};
    // Buffer 5 takes the place of buffer 1. Signatures number buffers by first appearance, so both
    // layouts give the same text and share number 1.
    const VertexAttribute sameOtherBuffers[] = {attribute(0, 3, 0, 5, 20, 0), attribute(1, 2, 0, 5, 20, 12)};
    const VertexAttribute swapped[] = {a[1], a[0]};
    // The same formats, but the second attribute reads another buffer: its buffer number becomes 1
    // instead of 0, which makes a new signature.
    const VertexAttribute split[] = {attribute(0, 3, 0, 1, 20, 0), attribute(1, 2, 0, 2, 20, 12)};
    const unsigned first = device->createVertexLayout(a, 2, 0);
    const unsigned second = device->createVertexLayout(sameOtherBuffers, 2, 3);
    const unsigned third = device->createVertexLayout(swapped, 2, 0);
    const unsigned fourth = device->createVertexLayout(split, 2, 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(device->layouts[first].signature, 1);
    EXPECT_EQ(device->layouts[second].signature, 1);
    EXPECT_EQ(device->layouts[second].indexBuffer, 3u);
    EXPECT_EQ(device->layouts[third].signature, 2);
    EXPECT_EQ(device->layouts[fourth].signature, 3);
    device->bindVertexLayout(second);
    device->destroyVertexLayout(second);
    EXPECT_EQ(device->drawState.layout, 0u) << "the bound layout was destroyed";
    // The freed entry is handed out again, but its signature follows the new contents: the swapped
    // order was already known as number 2.
    EXPECT_EQ(device->createVertexLayout(swapped, 2, 0), second);
    EXPECT_EQ(device->layouts[second].signature, 2) << "numbers never change";
    device->bindVertexLayout(99);
    EXPECT_EQ(device->drawState.layout, 0u);
    device->destroyVertexLayout(first);
    device->bindVertexLayout(first);
    EXPECT_EQ(device->drawState.layout, first) << "free entries are not refused";
}

} // namespace
} // namespace vesk::test
