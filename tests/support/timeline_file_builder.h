#pragma once
// Timeline files written byte by byte, independent of the engine's writer: records, day chunks
// and the 16-byte header, each laid out as the caller asks. Header-only, shared by the tests and
// the fuzz target.
#include "tests/support/grid_file_builder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// A 44-byte item snapshot: the name zero-filled (or cut) to 32 bytes, then x, height, z,
// rotation and flags.
inline std::string timelineSnapshot(const std::string& name, std::uint16_t x, std::int16_t height, std::uint16_t z,
                                    std::uint16_t rotation, std::uint32_t flags) {
    std::string out = name.substr(0, 32);
    out.append(32 - out.size(), '\0');
    putLe16(out, x);
    putLe16(out, static_cast<std::uint16_t>(height));
    putLe16(out, z);
    putLe16(out, rotation);
    putLe32(out, flags);
    return out;
}

// A create record: the new item's snapshot, and with `linked` the snapshot of the item it links to
// (tagged 0x07081030 then).
inline std::string timelineCreate(const std::string& snapshot, const std::string& linked = {}) {
    return gridChunk(linked.empty() ? 0x07081020 : 0x07081030, snapshot + linked);
}

// A group record: the 32-byte name field and the children's records.
inline std::string timelineGroup(const std::string& name, const std::string& childRecords) {
    std::string field = name.substr(0, 32);
    field.append(32 - field.size(), '\0');
    return gridChunk(0x07081010, field + childRecords);
}

// A brush record: kind, size, point count, amount, 0, then the points (x, z).
inline std::string timelineBrush(std::uint8_t kind, std::uint8_t size, std::int16_t amount,
                                 const std::vector<std::pair<std::int16_t, std::int16_t>>& points) {
    std::string payload{static_cast<char>(kind), static_cast<char>(size)};
    putLe16(payload, static_cast<std::uint16_t>(points.size()));
    putLe16(payload, static_cast<std::uint16_t>(amount));
    putLe16(payload, 0);
    for (const auto& [x, z] : points) {
        putLe16(payload, static_cast<std::uint16_t>(x));
        putLe16(payload, static_cast<std::uint16_t>(z));
    }
    return gridChunk(0x07081050, payload);
}

// A water record: x, 0, z, set.
inline std::string timelineWater(std::uint16_t x, std::uint16_t z, bool set) {
    std::string payload;
    putLe16(payload, x);
    putLe16(payload, 0);
    putLe16(payload, z);
    putLe16(payload, set ? 1 : 0);
    return gridChunk(0x07081060, payload);
}

// A day chunk: tag, length, day, 0, records.
inline std::string timelineDay(std::uint32_t day, const std::string& records) {
    std::string payload;
    putLe32(payload, day);
    putLe32(payload, 0);
    return gridChunk(0x07081000, payload + records);
}

// The whole file: magic, size word (length - 8 unless given), day count, current day, chunks.
inline std::string timelineFile(std::uint32_t dayCount, std::uint32_t currentDay, const std::string& chunks,
                                std::optional<std::uint32_t> sizeWord = std::nullopt, std::uint32_t magic = 0x07080000) {
    std::string out;
    putLe32(out, magic);
    putLe32(out, sizeWord.value_or(static_cast<std::uint32_t>(16 + chunks.size() - 8)));
    putLe32(out, dayCount);
    putLe32(out, currentDay);
    return out + chunks;
}

} // namespace vesk::test
