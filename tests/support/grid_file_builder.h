#pragma once
// Map (.grid) files written byte by byte, independent of the engine's writers: a header with
// every field given, sections in the order added, and the parts of the item section as the
// caller lays them out (counts that disagree with the records, unpadded names, old forms).
// Header-only so that the fuzz targets and benchmarks can use it without the test library.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

inline void putLe16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void putLe32(std::string& out, std::uint32_t v) {
    putLe16(out, static_cast<std::uint16_t>(v));
    putLe16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void putLeF32(std::string& out, float v) { putLe32(out, std::bit_cast<std::uint32_t>(v)); }

// u32 tag, u32 length (the payload's unless given), payload.
inline std::string gridChunk(std::uint32_t tag, const std::string& payload,
                             std::optional<std::uint32_t> length = std::nullopt) {
    std::string out;
    putLe32(out, tag);
    putLe32(out, length.value_or(static_cast<std::uint32_t>(payload.size())));
    return out + payload;
}

// One 16-byte item record as the file holds it.
struct GridItemRecord {
    std::uint16_t templateIndex = 0;  // bits 0..13
    std::uint8_t rotation = 0;        // bits 14..15
    std::int16_t x = 0;
    std::int16_t height = 0;  // file units
    std::int16_t z = 0;
    std::uint32_t link = 0;      // 1-based
    std::uint32_t flagWord = 0;  // aux in bits 0..7, flags above
};

inline std::string gridItemRecords(const std::vector<GridItemRecord>& items) {
    std::string out;
    for (const GridItemRecord& i : items) {
        putLe16(out, static_cast<std::uint16_t>((i.templateIndex & 0x3FFF) | (i.rotation & 3) << 14));
        putLe16(out, static_cast<std::uint16_t>(i.x));
        putLe16(out, static_cast<std::uint16_t>(i.height));
        putLe16(out, static_cast<std::uint16_t>(i.z));
        putLe32(out, i.link);
        putLe32(out, i.flagWord);
    }
    return out;
}

// Names each with a NUL, the whole list padded to a multiple of 4 (template names).
inline std::string gridNameList(const std::vector<std::string>& names, bool padWhole = true) {
    std::string out;
    for (const std::string& n : names) out += n + '\0';
    while (padWhole && out.size() % 4) out.push_back('\0');
    return out;
}

// Names each with a NUL and padded on its own to a multiple of 4 (item names).
inline std::string gridPaddedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += n;
        out.append((n.size() / 4 + 1) * 4 - n.size(), '\0');
    }
    return out;
}

// The item section's payload: T, N and the given sub-chunks in order.
inline std::string gridItemPayload(std::uint32_t templateCount, std::uint32_t itemCount,
                                   const std::vector<std::string>& subChunks) {
    std::string out;
    putLe32(out, templateCount);
    putLe32(out, itemCount);
    for (const std::string& s : subChunks) out += s;
    return out;
}

// The usual item section: template names, item records and padded item names.
inline std::string gridItemSection(const std::vector<std::string>& templates, const std::vector<GridItemRecord>& items,
                                   const std::vector<std::string>& names) {
    return gridChunk(0x07020000, gridItemPayload(static_cast<std::uint32_t>(templates.size()),
                                                 static_cast<std::uint32_t>(items.size()),
                                                 {gridChunk(0x07020100, gridNameList(templates)),
                                                  gridChunk(0x07020210, gridItemRecords(items)),
                                                  gridChunk(0x07020310, gridPaddedNames(names))}));
}

// One record of the item extras section.
struct GridExtrasRecord {
    std::uint32_t item = 0;  // 1-based
    float angle = 0.0f;
    float offsetX = 0.0f;
    float offsetZ = 0.0f;
    float scale = 1.0f;
};

// The extras section with the form bits given (offsets: bit 31, scale: bit 30).
inline std::string gridExtrasSection(const std::vector<GridExtrasRecord>& records, bool offsets, bool scale,
                                     std::optional<std::uint32_t> count = std::nullopt) {
    std::string payload;
    putLe32(payload, count.value_or(static_cast<std::uint32_t>(records.size())) | (scale ? 1u << 30 : 0) |
                         (offsets ? 1u << 31 : 0));
    for (const GridExtrasRecord& r : records) {
        putLe32(payload, r.item);
        putLeF32(payload, r.angle);
        if (offsets) {
            putLeF32(payload, r.offsetX);
            putLeF32(payload, r.offsetZ);
        }
        if (scale) putLeF32(payload, r.scale);
    }
    return gridChunk(0x07F10000, payload);
}

// The terrain section: (height in file units, flag word) per cell, row-major.
inline std::string gridTerrain(const std::vector<std::pair<std::int16_t, std::uint16_t>>& cells) {
    std::string payload;
    for (const auto& [h, f] : cells) {
        putLe16(payload, static_cast<std::uint16_t>(h));
        putLe16(payload, f);
    }
    return gridChunk(0x07010000, payload);
}

// One curve record as the curve section holds it; every field is written as given.
struct GridCurveStop {
    float position = 0.0f;
    std::uint8_t side = 1;  // the raw byte: top bit set reads as -1
    std::uint8_t type = 0;
    std::uint8_t design = 0;
    std::uint8_t pad = 0;
};
struct GridCurveRecord {
    float startPoint[3] = {0, 0, 0};
    float startDir[2] = {1, 0};
    float endPoint[3] = {0, 0, 0};
    float endDir[2] = {1, 0};
    float startHandle = 0.0f;
    float endHandle = 0.0f;
    float flags = 0.0f;         // the flag byte as a float
    std::uint32_t kindWord = 0;  // kind in bits 0..7, level in bits 8..15
    std::vector<GridCurveStop> stops;
    std::optional<std::uint32_t> stopCount;  // the count field, when not the number of stops
    std::string name;
    std::optional<std::uint16_t> nameLength;  // the length field, when not the name's size
};

// A curve record with stops (when `stops`) and name (when `names`, which needs stops).
inline std::string gridCurveRecord(const GridCurveRecord& r, bool stops = true, bool names = true) {
    std::string out;
    for (const float v : r.startPoint) putLeF32(out, v);
    for (const float v : r.startDir) putLeF32(out, v);
    for (const float v : r.endPoint) putLeF32(out, v);
    for (const float v : r.endDir) putLeF32(out, v);
    putLeF32(out, r.startHandle);
    putLeF32(out, r.endHandle);
    putLeF32(out, r.flags);
    putLe32(out, r.kindWord);
    if (!stops) return out;
    putLe32(out, r.stopCount.value_or(static_cast<std::uint32_t>(r.stops.size())));
    for (const GridCurveStop& s : r.stops) {
        putLeF32(out, s.position);
        out += {static_cast<char>(s.side), static_cast<char>(s.type), static_cast<char>(s.design), static_cast<char>(s.pad)};
    }
    if (!names) return out;
    putLe16(out, r.nameLength.value_or(static_cast<std::uint16_t>(r.name.size())));
    return out + r.name;
}

// The curve section: the count word (the number of records with bits 31 and 30 unless given)
// and the records, each written with the form the word's bits announce.
inline std::string gridCurveSection(const std::vector<GridCurveRecord>& records,
                                    std::optional<std::uint32_t> countWord = std::nullopt) {
    const std::uint32_t word = countWord.value_or(static_cast<std::uint32_t>(records.size()) | 0xC0000000u);
    std::string payload;
    putLe32(payload, word);
    for (const GridCurveRecord& r : records) payload += gridCurveRecord(r, (word >> 31) & 1, word >= 0xC0000000u);
    return gridChunk(0x07F00000, payload);
}

// One procedural-building record as bytes; the passage flag is set when `withPassages`
// (default: when there are passages).
struct GridBuildingRecord {
    std::uint8_t kind = 0;
    std::uint8_t type = 0;
    float base = 0.0f, height = 8.0f, roofHeight = 0.0f, frontX = 0.0f, frontZ = 0.0f;
    std::vector<std::pair<float, float>> corners;
    std::vector<std::array<float, 7>> passages;  // x0, z0, x1, z1, halfWidth, bottom, top
    std::optional<bool> withPassages;
    std::optional<std::uint16_t> cornerCount;   // the count field, when not the number of corners
    std::optional<std::uint16_t> passageCount;  // likewise
};

inline std::string gridBuildingRecord(const GridBuildingRecord& r) {
    const bool flag = r.withPassages.value_or(!r.passages.empty());
    std::string out{static_cast<char>((r.kind & 0x7F) | (flag ? 0x80 : 0)), static_cast<char>(r.type)};
    putLe16(out, r.cornerCount.value_or(static_cast<std::uint16_t>(r.corners.size())));
    for (const float v : {r.base, r.height, r.roofHeight, r.frontX, r.frontZ}) putLeF32(out, v);
    for (const auto& [x, z] : r.corners) {
        putLeF32(out, x);
        putLeF32(out, z);
    }
    if (!flag) return out;
    putLe16(out, r.passageCount.value_or(static_cast<std::uint16_t>(r.passages.size())));
    for (const auto& p : r.passages)
        for (const float v : p) putLeF32(out, v);
    return out;
}

// The procedural-building section: a count (the number of records unless given) and the records.
inline std::string gridBuildingSection(const std::vector<GridBuildingRecord>& records,
                                       std::optional<std::uint32_t> count = std::nullopt) {
    std::string payload;
    putLe32(payload, count.value_or(static_cast<std::uint32_t>(records.size())));
    for (const GridBuildingRecord& r : records) payload += gridBuildingRecord(r);
    return gridChunk(0x07F30000, payload);
}

// One 32-byte paint-edge record: cell words (relative to the rectangle in a timeline record),
// the kind byte and the line byte as given, two zero bytes, six floats.
struct GridPaintRecord {
    std::uint16_t x = 0, z = 0;
    std::uint8_t kind = 0;
    std::uint8_t lines = 1;  // bit 4 combine, bits 0-3 the line count
    std::array<float, 6> planes{};  // a1, b1, c1, a2, b2, c2
};

inline std::string gridPaintRecord(const GridPaintRecord& r) {
    std::string out;
    putLe16(out, r.x);
    putLe16(out, r.z);
    out += static_cast<char>(r.kind);
    out += static_cast<char>(r.lines);
    putLe16(out, 0);
    for (const float v : r.planes) putLeF32(out, v);
    return out;
}

// The paint-edge section's payload: a count (the number of records unless given) and the records.
inline std::string gridPaintPayload(const std::vector<GridPaintRecord>& records,
                                    std::optional<std::uint32_t> count = std::nullopt) {
    std::string payload;
    putLe32(payload, count.value_or(static_cast<std::uint32_t>(records.size())));
    for (const GridPaintRecord& r : records) payload += gridPaintRecord(r);
    return payload;
}

// A timeline paint-edge record: rectangle, count (the number of records unless given), records.
inline std::string gridPaintAction(std::int16_t x, std::int16_t z, std::uint16_t w, std::uint16_t h,
                                   const std::vector<GridPaintRecord>& records,
                                   std::optional<std::uint32_t> count = std::nullopt) {
    std::string out;
    putLe16(out, static_cast<std::uint16_t>(x));
    putLe16(out, static_cast<std::uint16_t>(z));
    putLe16(out, w);
    putLe16(out, h);
    putLe32(out, count.value_or(static_cast<std::uint32_t>(records.size())));
    for (const GridPaintRecord& r : records) out += gridPaintRecord(r);
    return out;
}

struct GridHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float cellSize = 3.0f;
    std::int32_t divisionShift = 4;
    std::uint16_t baseHeight = 512;
    std::uint16_t reserved16 = 0;
    std::uint32_t reserved32 = 0;
    std::uint32_t magic = 0x07000000;
};

// The whole file: header then the sections as given; the size word is length - 8 unless given.
inline std::string gridFile(const GridHeader& h, const std::vector<std::string>& sections,
                            std::optional<std::uint32_t> sizeWord = std::nullopt) {
    std::string body;
    for (const std::string& s : sections) body += s;
    std::string out;
    putLe32(out, h.magic);
    putLe32(out, sizeWord.value_or(static_cast<std::uint32_t>(32 + body.size() - 8)));
    putLe32(out, static_cast<std::uint32_t>(h.width));
    putLe32(out, static_cast<std::uint32_t>(h.height));
    putLeF32(out, h.cellSize);
    putLe32(out, static_cast<std::uint32_t>(h.divisionShift));
    putLe16(out, h.baseHeight);
    putLe16(out, h.reserved16);
    putLe32(out, h.reserved32);
    return out + body;
}

} // namespace vesk::test
