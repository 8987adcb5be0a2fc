#pragma once
// Device memory of the Vulkan device: 64 MiB blocks sub-allocated first-fit, dedicated memory
// above 32 MiB, and the per-frame staging arena through which host data reaches the GPU.
// Main thread only.
#include "render/gpu/vk/vk_entry.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vesk::render::vk {

inline constexpr uint64_t kBlockSize = 0x4000000;      // 64 MiB
inline constexpr uint64_t kDedicatedAbove = 0x2000000; // 32 MiB
inline constexpr uint64_t kStagingMinimum = 0x1000000; // 16 MiB

struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE; // null: empty
    uint64_t offset = 0;
    uint64_t size = 0;
    void* mapped = nullptr; // host address of `offset` for host-visible memory
    int32_t pool = -1;      // -1: dedicated memory
    int32_t block = -1;
};

// Resource classes never share a block.
enum : uint8_t { kClassImages = 0, kClassBuffers = 1 };

class Allocator {
public:
    struct MemoryBlock {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t* mapped = nullptr;
        // Free ranges: offset -> length, neighbours merged on release. Carving and release are
        // O(log n) in the free ranges; the first-fit walk is O(n) over ranges and blocks.
        std::map<uint64_t, uint64_t> free;
    };
    struct MemoryPool {
        uint32_t type = 0;
        uint8_t resourceClass = 0;
        std::vector<MemoryBlock> blocks;
    };

    void init(VkDevice device, bool deviceAddresses, const VkPhysicalDeviceMemoryProperties& properties);
    // False when no memory type fits or the driver refuses (nothing is logged).
    bool allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required, uint8_t resourceClass,
                  Allocation& out);
    // Returns the range (or frees dedicated memory) and empties the record.
    void release(Allocation& allocation);
    // Frees every block; the device is idle.
    void destroy();

    const std::vector<MemoryPool>& pools() const { return pools_; }

private:
    bool carve(MemoryBlock& block, const VkMemoryRequirements& req, Allocation& out);
    VkDeviceMemory allocateMemory(uint64_t size, uint32_t type, void** mapped);

    VkDevice device_ = VK_NULL_HANDLE;
    bool deviceAddresses_ = false;
    VkPhysicalDeviceMemoryProperties properties_{};
    std::vector<MemoryPool> pools_;
};

// One frame's bump arena of host-visible buffers; rewound when the frame slot begins again.
struct StagingBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation alloc;
    uint64_t capacity = 0;
    uint64_t used = 0;
};

class StagingArena {
public:
    // Space of `length` bytes at `alignment`; false when no buffer could be made.
    bool alloc(Allocator& allocator, VkDevice device, bool rayQueries, uint64_t length, uint64_t alignment,
               VkBuffer* buffer, uint64_t* offset, void** host);
    void rewind();
    uint64_t used() const;
    void destroy(Allocator& allocator, VkDevice device);
    const std::vector<StagingBuffer>& buffers() const { return buffers_; }

private:
    std::vector<StagingBuffer> buffers_;
    size_t current_ = 0;
};

} // namespace vesk::render::vk
