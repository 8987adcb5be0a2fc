/*
 * Builds the bytes that ray tracing shaders and Vulkan read for hits and instances, and hands out
 * runs of records in one growing table. place fills the first free run that is long enough or
 * appends; release zeroes a run, joins it with free neighbours and cuts a free tail off. Both rely
 * on the free list being sorted by base with no two runs touching. bytes then serialises the whole
 * table, free records included.
 */
#include "render/gpu/vk/hit_table.h"

#include <algorithm>
#include <cstring>

namespace vesk::render::vk {

namespace {
// Writes the low `width` bytes of the value, lowest first, whatever the host's byte order.
void put(uint8_t* at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
} // namespace

std::array<uint8_t, 32> hitRecordBytes(const HitRecord& r) {
    std::array<uint8_t, 32> b{};
    put(b.data(), r.vertexAddress, 8);
    put(b.data() + 8, r.indexAddress, 8);
    put(b.data() + 16, static_cast<uint32_t>(r.textureSlot), 4);
    put(b.data() + 20, static_cast<uint32_t>(r.material), 4);
    return b;
}

std::array<uint8_t, 64> instanceRecordBytes(const float (&transform)[12], uint32_t customIndex, uint64_t reference) {
    std::array<uint8_t, 64> b{};
    for (int i = 0; i < 12; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &transform[i], 4);
        put(b.data() + 4 * i, bits, 4);
    }
    // The index takes the low 24 bits and the mask the top 8: index 5 gives 0xFF000005.
    put(b.data() + 48, (customIndex & kCustomIndexLimit) | (0xFFu << 24), 4);
    put(b.data() + 52, 0x05u << 24, 4); // binding-table offset 0; no face culling, opaque
    put(b.data() + 56, reference, 8);
    return b;
}

// 3000 records need 96000 bytes, so a capacity of 65536 becomes 192000; doubling leaves room
// before the next growth.
uint64_t hitBufferSize(uint64_t records, uint64_t capacity) {
    const uint64_t needed = 32 * records;
    if (capacity >= needed) return capacity;
    return std::max<uint64_t>(65536, 2 * needed);
}

int64_t HitTable::place(const std::vector<HitRecord>& records) {
    const auto n = static_cast<uint32_t>(records.size());
    for (size_t i = 0; i < free_.size(); ++i) {
        auto& [base, count] = free_[i];
        if (count < n) continue;
        // Copied because base, a reference into the list, moves on below.
        const uint32_t at = base;
        std::copy(records.begin(), records.end(), records_.begin() + at);
        base += n;
        count -= n;
        if (count == 0) free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
        return at;
    }
    if (records_.size() > limit_) return -1;
    const auto at = static_cast<int64_t>(records_.size());
    records_.insert(records_.end(), records.begin(), records.end());
    return at;
}

void HitTable::release(uint32_t base, uint32_t count) {
    // Subtracting instead of adding base + count avoids a 32-bit overflow.
    if (count == 0 || base >= records_.size() || count > records_.size() - base) return;
    std::fill(records_.begin() + base, records_.begin() + base + count, HitRecord{});
    // With {2,3} and {8,2} free in a table of 10, releasing {5,3} first gives {5,5}, then {2,8};
    // that reaches the end, so the table shrinks to 2 records.
    auto it = std::lower_bound(free_.begin(), free_.end(), std::make_pair(base, 0u));
    it = free_.insert(it, {base, count});
    // Merge with the following and the preceding run.
    if (it + 1 != free_.end() && it->first + it->second == (it + 1)->first) {
        it->second += (it + 1)->second;
        free_.erase(it + 1);
    }
    if (it != free_.begin() && (it - 1)->first + (it - 1)->second == it->first) {
        (it - 1)->second += it->second;
        it = free_.erase(it) - 1;
    }
    // A free run at the end shortens the table.
    if (it->first + it->second == records_.size()) {
        records_.resize(it->first);
        free_.erase(it);
    }
}

std::vector<uint8_t> HitTable::bytes() const {
    std::vector<uint8_t> out(records_.size() * 32);
    for (size_t i = 0; i < records_.size(); ++i) {
        const auto b = hitRecordBytes(records_[i]);
        std::memcpy(out.data() + i * 32, b.data(), 32);
    }
    return out;
}

} // namespace vesk::render::vk
