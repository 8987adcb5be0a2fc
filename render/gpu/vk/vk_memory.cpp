/*
 * Picks a Vulkan memory type for each request and serves it from a shared block or, for large
 * sizes, from its own device memory. Pools are keyed by memory type and resource class; their
 * blocks carry sorted maps of free ranges, which carving splits and releasing joins again. An
 * Allocation stores its pool and block as indexes, so release depends on those vectors keeping
 * their order until destroy clears them. The staging arena takes its buffers' memory from the same
 * allocator and hands out space by moving a fill mark, so its own destroy has to run before the
 * allocator's.
 */
#include "render/gpu/vk/vk_memory.h"

#include <algorithm>

namespace vesk::render::vk {

namespace {
// Works for alignments that are not powers of two: alignUp(100, 64) is 163 / 64 * 64 = 128. An
// alignment of 0 or 1 returns v, which also avoids dividing by zero.
uint64_t alignUp(uint64_t v, uint64_t a) { return a > 1 ? (v + a - 1) / a * a : v; }
} // namespace

void Allocator::init(VkDevice device, bool deviceAddresses, const VkPhysicalDeviceMemoryProperties& properties) {
    device_ = device;
    deviceAddresses_ = deviceAddresses;
    properties_ = properties;
}

// Host-visible memory is mapped once, whole, for its lifetime, because Vulkan forbids mapping a
// memory object that is already mapped. A failed mapping still returns the memory with a null
// `mapped`, so a caller that needs host access must test the pointer.
VkDeviceMemory Allocator::allocateMemory(uint64_t size, uint32_t type, void** mapped) {
    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Buffers created with device-address usage may only be bound to memory allocated with this
    // flag; `flags` has to live until vkAllocateMemory returns.
    info.pNext = deviceAddresses_ ? &flags : nullptr;
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (vkAllocateMemory(device_, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
    *mapped = nullptr;
    if (properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
        if (vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) *mapped = nullptr;
    return memory;
}

// Takes the lowest range that fits and gives the unused ends back. From range 100 of length 1000,
// a request of 300 at alignment 256 gets offset 256 and leaves 100 -> 156 and 556 -> 544. The
// caller fills in `pool` and `block`.
bool Allocator::carve(MemoryBlock& block, const VkMemoryRequirements& req, Allocation& out) {
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
        uint64_t start = it->first, length = it->second;
        uint64_t aligned = alignUp(start, req.alignment);
        if (aligned + req.size > start + length) continue;
        // `start` and `length` were copied above because erasing invalidates `it`.
        block.free.erase(it);
        if (start < aligned) block.free.emplace(start, aligned - start);
        if (aligned + req.size < start + length)
            block.free.emplace(aligned + req.size, start + length - aligned - req.size);
        out.memory = block.memory;
        out.offset = aligned;
        out.size = req.size;
        out.mapped = block.mapped ? block.mapped + aligned : nullptr;
        return true;
    }
    return false;
}

bool Allocator::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required, uint8_t resourceClass,
                         Allocation& out) {
    uint32_t type = UINT32_MAX;
    // The first match wins; Vulkan orders memory types so that, among those with the wanted
    // properties, an earlier one is preferable.
    for (uint32_t i = 0; i < properties_.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i)
        if ((req.memoryTypeBits & (1u << i)) && (properties_.memoryTypes[i].propertyFlags & required) == required) {
            type = i;
            break;
        }
    if (type == UINT32_MAX) return false;
    if (req.size > kDedicatedAbove) {
        void* mapped = nullptr;
        VkDeviceMemory memory = allocateMemory(req.size, type, &mapped);
        if (!memory) return false;
        out = Allocation{memory, 0, req.size, mapped, -1, -1};
        return true;
    }
    if (req.size == 0) return false;
    auto pool = std::find_if(pools_.begin(), pools_.end(),
                             [&](const MemoryPool& p) { return p.type == type && p.resourceClass == resourceClass; });
    if (pool == pools_.end()) {
        pools_.push_back(MemoryPool{type, resourceClass, {}});
        // push_back may move the vector, so the iterator is taken anew.
        pool = pools_.end() - 1;
    }
    int32_t poolIndex = static_cast<int32_t>(pool - pools_.begin());
    for (size_t b = 0; b < pool->blocks.size(); ++b)
        if (carve(pool->blocks[b], req, out)) {
            out.pool = poolIndex;
            out.block = static_cast<int32_t>(b);
            return true;
        }
    void* mapped = nullptr;
    VkDeviceMemory memory = allocateMemory(kBlockSize, type, &mapped);
    if (!memory) return false;
    MemoryBlock block;
    block.memory = memory;
    block.mapped = static_cast<uint8_t*>(mapped);
    block.free.emplace(0, kBlockSize);
    pool->blocks.push_back(std::move(block));
    if (!carve(pool->blocks.back(), req, out)) return false; // an alignment beyond the block
    out.pool = poolIndex;
    out.block = static_cast<int32_t>(pool->blocks.size() - 1);
    return true;
}

// Joins the range with the free one after it, then the one before. Returning 256 of size 300
// between 100 -> 156 and 556 -> 544 first makes 844, then restores 100 -> 1000. An empty record is
// ignored, so a second release of the same record does nothing.
void Allocator::release(Allocation& a) {
    if (!a.memory) return;
    if (a.pool < 0) {
        vkFreeMemory(device_, a.memory, nullptr);
    } else {
        auto& free = pools_[static_cast<size_t>(a.pool)].blocks[static_cast<size_t>(a.block)].free;
        uint64_t offset = a.offset, size = a.size;
        auto next = free.lower_bound(offset);
        if (next != free.end() && next->first == offset + size) {
            size += next->second;
            next = free.erase(next);
        }
        if (next != free.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                prev->second += size;
                a = Allocation{};
                return;
            }
        }
        free.emplace(offset, size);
    }
    a = Allocation{};
}

// Dedicated memory is not listed in the pools, so its holders must release it themselves. Pooled
// records still held afterwards are stale and must not be released.
void Allocator::destroy() {
    for (MemoryPool& p : pools_)
        for (MemoryBlock& b : p.blocks)
            if (b.memory) vkFreeMemory(device_, b.memory, nullptr);
    pools_.clear();
}

bool StagingArena::alloc(Allocator& allocator, VkDevice device, bool rayQueries, uint64_t length,
                         uint64_t alignment, VkBuffer* buffer, uint64_t* offset, void** host) {
    // `current_` only moves forward between rewinds: a buffer too full for one request is passed
    // over for later, smaller ones too.
    for (; current_ < buffers_.size(); ++current_) {
        StagingBuffer& s = buffers_[current_];
        uint64_t at = alignUp(s.used, alignment);
        if (at + length <= s.capacity) {
            s.used = at + length;
            *buffer = s.buffer;
            *offset = at;
            *host = static_cast<uint8_t*>(s.alloc.mapped) + at;
            return true;
        }
    }
    StagingBuffer s;
    s.capacity = std::max(length, kStagingMinimum);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = s.capacity;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                 VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (rayQueries)
        info.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                      VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &s.buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, s.buffer, &req);
    if (!allocator.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            kClassBuffers, s.alloc) ||
        !s.alloc.mapped) {
        // Covers both failures: release ignores a record without memory and returns memory that
        // came back unmapped.
        allocator.release(s.alloc);
        vkDestroyBuffer(device, s.buffer, nullptr);
        return false;
    }
    vkBindBufferMemory(device, s.buffer, s.alloc.memory, s.alloc.offset);
    s.used = length;
    buffers_.push_back(s);
    current_ = buffers_.size() - 1;
    *buffer = s.buffer;
    *offset = 0;
    *host = s.alloc.mapped;
    return true;
}

// Keeps the buffers for reuse; earlier contents get overwritten, so the GPU must have finished
// reading them.
void StagingArena::rewind() {
    for (StagingBuffer& s : buffers_) s.used = 0;
    current_ = 0;
}

uint64_t StagingArena::used() const {
    uint64_t sum = 0;
    for (const StagingBuffer& s : buffers_) sum += s.used;
    return sum;
}

void StagingArena::destroy(Allocator& allocator, VkDevice device) {
    for (StagingBuffer& s : buffers_) {
        vkDestroyBuffer(device, s.buffer, nullptr);
        allocator.release(s.alloc);
    }
    buffers_.clear();
    current_ = 0;
}

} // namespace vesk::render::vk
