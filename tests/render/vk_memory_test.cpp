// The Vulkan memory allocator and staging arena over a made-up memory table: the driver's
// allocation entry points are swapped for recording stubs.
#include "render/gpu/vk/vk_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vesk::render::vk {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Handles the stubs hand out: counting numbers dressed as Vulkan handles.
struct FakeDriver {
    std::map<uint64_t, uint64_t> memory;  // handle -> size of live allocations
    std::map<uint64_t, uint64_t> buffers; // handle -> size
    // Starts at 1 because 0 is VK_NULL_HANDLE. Memory and buffers draw from the same counter, so
    // no two handles are equal.
    uint64_t next = 1;
    int allocations = 0;
};
// The stubs must have Vulkan's plain function signatures and cannot carry state, so they reach the
// running test's driver through this pointer. It is set from SetUp to the end of TearDown.
FakeDriver* gFake = nullptr;

template <typename Fn>
struct Swap {
    // The old value is saved by the initialiser list before the body overwrites the slot. The slot
    // is held by reference, so it must outlive the Swap.
    Swap(Fn& slot, Fn with) : slot_(slot), saved_(slot) { slot_ = with; }
    ~Swap() { slot_ = saved_; }
    Fn& slot_;
    Fn saved_;
};

VKAPI_ATTR VkResult VKAPI_CALL fakeAllocate(VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                                            VkDeviceMemory* out) {
    uint64_t h = gFake->next++;
    gFake->memory[h] = info->allocationSize;
    ++gFake->allocations;
    *out = reinterpret_cast<VkDeviceMemory>(h);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fakeFree(VkDevice, VkDeviceMemory m, const VkAllocationCallbacks*) {
    gFake->memory.erase(reinterpret_cast<uint64_t>(m));
}
// Handles start at 1, so the address is non-null and differs for each allocation: handle 1 maps to
// 0x100000000. Tests can therefore tell mapped from unmapped memory by a null check.
VKAPI_ATTR VkResult VKAPI_CALL fakeMap(VkDevice, VkDeviceMemory m, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags,
                                       void** out) {
    // An address that is never dereferenced: only offsets are checked.
    *out = reinterpret_cast<void*>(reinterpret_cast<uint64_t>(m) << 32);
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fakeCreateBuffer(VkDevice, const VkBufferCreateInfo* info,
                                                const VkAllocationCallbacks*, VkBuffer* out) {
    uint64_t h = gFake->next++;
    gFake->buffers[h] = info->size;
    *out = reinterpret_cast<VkBuffer>(h);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fakeDestroyBuffer(VkDevice, VkBuffer b, const VkAllocationCallbacks*) {
    gFake->buffers.erase(reinterpret_cast<uint64_t>(b));
}
// The size is passed on exactly as the buffer was created with, and 0x3 admits both memory types
// that the fixture declares.
VKAPI_ATTR void VKAPI_CALL fakeRequirements(VkDevice, VkBuffer b, VkMemoryRequirements* out) {
    out->size = gFake->buffers[reinterpret_cast<uint64_t>(b)];
    out->alignment = 256;
    out->memoryTypeBits = 0x3;
}
VKAPI_ATTR VkResult VKAPI_CALL fakeBind(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize) { return VK_SUCCESS; }

// Member order matters: the swaps are in place before SetUp initialises the allocator, and as the
// last member the allocator is destroyed first, while the stubs are still installed.
class VkMemory : public ::testing::Test {
protected:
    void SetUp() override {
        gFake = &fake;
        VkPhysicalDeviceMemoryProperties p{};
        p.memoryTypeCount = 2;
        p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        p.memoryHeapCount = 1;
        allocator.init(reinterpret_cast<VkDevice>(uint64_t{1}), false, p);
    }
    void TearDown() override {
        // Several tests leave allocations unreleased, so this call has to return their blocks. It
        // runs while gFake is still set because fakeFree goes through that pointer.
        allocator.destroy();
        EXPECT_TRUE(fake.memory.empty()) << "every block is returned at teardown";
        gFake = nullptr;
    }
    static VkMemoryRequirements req(uint64_t size, uint64_t alignment = 256, uint32_t bits = 0x3) {
        return {size, alignment, bits};
    }
    Allocation take(uint64_t size, uint8_t resourceClass = kClassImages,
                    VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) {
        Allocation a;
        // A failure is recorded without ending the test, since gtest's ASSERT macros cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(allocator.allocate(req(size), flags, resourceClass, a)) << size;
        return a;
    }

    FakeDriver fake;
    Swap<PFN_vkAllocateMemory> s1{vkAllocateMemory, fakeAllocate};
    Swap<PFN_vkFreeMemory> s2{vkFreeMemory, fakeFree};
    Swap<PFN_vkMapMemory> s3{vkMapMemory, fakeMap};
    Swap<PFN_vkCreateBuffer> s4{vkCreateBuffer, fakeCreateBuffer};
    Swap<PFN_vkDestroyBuffer> s5{vkDestroyBuffer, fakeDestroyBuffer};
    Swap<PFN_vkGetBufferMemoryRequirements> s6{vkGetBufferMemoryRequirements, fakeRequirements};
    Swap<PFN_vkBindBufferMemory> s7{vkBindBufferMemory, fakeBind};
    Allocator allocator;
};

// The limit for sub-allocation is inclusive. At 32 MiB the driver sees a whole block of
// kBlockSize; one byte more and it sees exactly the requested size, with pool and block both -1.
TEST_F(VkMemory, ThirtyTwoMiBIsSubAllocatedOneByteMoreIsDedicated) {
    Allocation a = take(32 * MiB);
    EXPECT_EQ(a.pool, 0);
    EXPECT_EQ(a.block, 0);
    EXPECT_EQ(fake.memory.at(reinterpret_cast<uint64_t>(a.memory)), kBlockSize);
    Allocation b = take(32 * MiB + 1);
    EXPECT_EQ(b.pool, -1);
    EXPECT_EQ(b.block, -1);
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(fake.memory.at(reinterpret_cast<uint64_t>(b.memory)), 32 * MiB + 1);
    allocator.release(b);
    EXPECT_EQ(fake.memory.count(reinterpret_cast<uint64_t>(b.memory)), 0u) << "dedicated memory is freed";
    EXPECT_EQ(b.memory, VK_NULL_HANDLE) << "the record is emptied";
    allocator.release(a);
}

TEST_F(VkMemory, AFullBlockOpensASecond) {
    Allocation a = take(32 * MiB);
    Allocation b = take(32 * MiB);
    EXPECT_EQ(a.memory, b.memory);
    EXPECT_EQ(b.offset, 32 * MiB);
    // The two 32 MiB pieces use up block 0, so even a single byte has to open block 1 in the same
    // pool.
    Allocation c = take(1);
    EXPECT_EQ(c.pool, 0);
    EXPECT_EQ(c.block, 1);
    EXPECT_NE(c.memory, a.memory);
    EXPECT_EQ(allocator.pools()[0].blocks.size(), 2u);
}

TEST_F(VkMemory, ReleasesMergeNeighbours) {
    Allocation a = take(MiB), b = take(MiB), c = take(MiB);
    EXPECT_EQ(b.offset, MiB);
    EXPECT_EQ(c.offset, 2 * MiB);
    // After a and c go, the free ranges are 0 to 1 MiB and 2 MiB to the end, c having joined the
    // tail. Releasing b last must then merge on both sides to leave one range covering the block.
    allocator.release(a);
    allocator.release(c);
    allocator.release(b);
    const auto& free = allocator.pools()[0].blocks[0].free;
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free.begin()->first, 0u);
    EXPECT_EQ(free.begin()->second, kBlockSize);
}

// The first 100 bytes push the next 256-aligned start to 256, while the 4096 alignment of b skips
// ahead to 4096. The skipped range must stay on the free list, or c could not land at 256.
TEST_F(VkMemory, AlignmentLeavesTheGapFree) {
    Allocation a = take(100);
    EXPECT_EQ(a.offset, 0u);
    Allocation b;
    ASSERT_TRUE(allocator.allocate(req(100, 4096), VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, kClassImages, b));
    EXPECT_EQ(b.offset, 4096u);
    Allocation c = take(200); // fits in the gap 256..4096
    EXPECT_EQ(c.offset, 256u);
}

// Vulkan demands extra spacing (bufferImageGranularity) between linear and optimally tiled
// resources in one memory object. Separate pools keep images and buffers out of each other's
// memory. Size and flags are equal here, so only the class can cause the split.
TEST_F(VkMemory, ImagesAndBuffersNeverShareABlock) {
    Allocation image = take(MiB, kClassImages);
    Allocation buffer = take(MiB, kClassBuffers);
    EXPECT_NE(image.memory, buffer.memory);
    EXPECT_NE(image.pool, buffer.pool);
}

TEST_F(VkMemory, MemoryTypeFollowsFlagsAndBits) {
    Allocation host = take(MiB, kClassBuffers, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    EXPECT_EQ(allocator.pools()[static_cast<size_t>(host.pool)].type, 1u);
    EXPECT_NE(host.mapped, nullptr);
    Allocation device = take(MiB);
    EXPECT_EQ(device.mapped, nullptr);
    Allocation none;
    // Bits 0x1 admit only type 0, which is device local and not host visible, so no type fits. The
    // call must fail and leave the record empty.
    EXPECT_FALSE(allocator.allocate(req(MiB, 256, 0x1), VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, kClassBuffers, none));
    EXPECT_EQ(none.memory, VK_NULL_HANDLE);
}

TEST_F(VkMemory, StagingGrowsByNewBuffersWithinAFrame) {
    StagingArena arena;
    VkDevice d = reinterpret_cast<VkDevice>(uint64_t{1});
    VkBuffer buffer;
    uint64_t offset;
    void* host;
    // The first request opens a 16 MiB buffer, the smallest size used. The 20 MiB one does not fit
    // in the 15 MiB left and gets a buffer of its own size, which it fills. The third opens
    // another 16 MiB buffer, and used() adds up the requests: 1 + 20 + 1 = 22 MiB.
    ASSERT_TRUE(arena.alloc(allocator, d, false, MiB, 16, &buffer, &offset, &host));
    ASSERT_TRUE(arena.alloc(allocator, d, false, 20 * MiB, 16, &buffer, &offset, &host));
    EXPECT_EQ(offset, 0u);
    ASSERT_TRUE(arena.alloc(allocator, d, false, MiB, 16, &buffer, &offset, &host));
    ASSERT_EQ(arena.buffers().size(), 3u) << "the first buffer is passed over for the rest of the frame";
    EXPECT_EQ(arena.buffers()[0].capacity, 16 * MiB);
    EXPECT_EQ(arena.buffers()[1].capacity, 20 * MiB);
    EXPECT_EQ(arena.buffers()[2].capacity, 16 * MiB);
    EXPECT_EQ(arena.used(), 22 * MiB);
    arena.rewind();
    EXPECT_EQ(arena.used(), 0u);
    ASSERT_TRUE(arena.alloc(allocator, d, false, 10, 16, &buffer, &offset, &host));
    EXPECT_EQ(buffer, arena.buffers()[0].buffer) << "a rewound arena starts again at its first buffer";
    // The first 10 bytes end at 10, which rounds up to 16 under the requested alignment.
    ASSERT_TRUE(arena.alloc(allocator, d, false, 10, 16, &buffer, &offset, &host));
    EXPECT_EQ(offset, 16u);
    // The arena's memory comes from the allocator, so it is handed back before TearDown destroys
    // that.
    arena.destroy(allocator, d);
    EXPECT_TRUE(fake.buffers.empty());
}

} // namespace
} // namespace vesk::render::vk
