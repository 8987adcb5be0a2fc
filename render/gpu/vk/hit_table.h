#pragma once
// The hit table of ray-traced reflections: one 32-byte record per mesh part, found by a shader
// as the instance's custom index plus the geometry index. Records of destroyed structures are
// handed out again, so the table does not grow with meshes that come and go.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::render::vk {

struct HitRecord {
    uint64_t vertexAddress = 0; // the mesh's vertex data
    uint64_t indexAddress = 0;  // the part's first 32-bit index
    int32_t textureSlot = 0;    // slot in the bindless image array
    int32_t material = 0;
};

// The largest base an instance's 24-bit custom index can carry.
inline constexpr uint32_t kCustomIndexLimit = 0xFFFFFF;

// The record as the shaders read it: two addresses, slot, material, eight zero bytes.
std::array<uint8_t, 32> hitRecordBytes(const HitRecord& record);
// A Vulkan instance record: the 3x4 row-major transform, the custom index (24 bits), mask 0xFF,
// binding-table offset 0, flags "no face culling" and "opaque", the structure's address.
std::array<uint8_t, 64> instanceRecordBytes(const float (&transform)[12], uint32_t customIndex, uint64_t reference);
// The texture slot a record keeps: slots at or beyond the bindless slot count become 0.
inline int32_t hitTextureSlot(int32_t slot, uint32_t slotCount) {
    return slot < 0 || static_cast<uint32_t>(slot) >= slotCount ? 0 : slot;
}
// Byte size of the hit buffer for `records` records when the present one holds `capacity`
// bytes: the same when it is large enough, else twice the need and at least 64 KiB.
uint64_t hitBufferSize(uint64_t records, uint64_t capacity);

class HitTable {
public:
    // `limit`: the largest base handed out.
    explicit HitTable(uint32_t limit = kCustomIndexLimit) : limit_(limit) {}
    // The base index of `records`, placed in the first free run that holds them or at the end;
    // -1 (nothing placed) when that base would not fit a custom index.
    int64_t place(const std::vector<HitRecord>& records);
    // Frees `count` records from `base`; they are zeroed and handed out again.
    void release(uint32_t base, uint32_t count);
    const std::vector<HitRecord>& records() const { return records_; }
    // All records in shader layout.
    std::vector<uint8_t> bytes() const;

private:
    uint32_t limit_;
    std::vector<HitRecord> records_;
    std::vector<std::pair<uint32_t, uint32_t>> free_; // {base, count}, sorted, never adjacent
};

} // namespace vesk::render::vk
