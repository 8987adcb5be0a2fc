// The building record: byte 0 the kind in bits 0..6 and bit 7 set when passages follow; byte 1
// the type; a 16-bit corner count n; base, height, roof height, front x and z (floats); n corners
// (x, z); with bit 7, a 16-bit passage count m and m passages of seven floats.
#include "engine/buildings/record.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/curves/record_values.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

using chunk::f32At;
using chunk::putF32;
using chunk::u16At;
using chunk::u32At;

namespace {

// Two bytes for kind and type, two for the corner count and five floats: 2 + 2 + 20 = 24.
constexpr std::size_t kFixedBytes = 24;
constexpr std::size_t kCornerBytes = 8;
constexpr std::size_t kPassageBytes = 28;
constexpr std::uint8_t kHasPassages = 0x80;

// The record carries no length of its own. A reader finds its end from the two counts, which is
// why records can follow each other directly in the map section.
void appendRecord(Bytes& out, const GridData::ProcBuilding& b) {
    // The counts are stored in 16 bits. Limiting them here keeps the written count equal to the
    // number of entries that follow; corners or passages beyond 65535 are not written.
    const std::size_t corners = std::min<std::size_t>(b.corners.size(), 0xFFFF);
    const std::size_t passages = std::min<std::size_t>(b.passages.size(), 0xFFFF);
    // The mask keeps the kind out of bit 7. Kind 3 with a passage is written as 0x83, without one
    // as 0x03.
    out.push_back(static_cast<std::uint8_t>((b.kind & 0x7F) | (b.passages.empty() ? 0 : kHasPassages)));
    out.push_back(b.type);
    putU16le(out, static_cast<std::uint16_t>(corners));
    for (const float v : {b.base, b.height, b.roofHeight, b.frontX, b.frontZ}) putF32(out, v);
    for (std::size_t i = 0; i < corners; ++i) {
        putF32(out, b.corners[i].first);
        putF32(out, b.corners[i].second);
    }
    // The passage count is written only together with the flag, so a building without passages
    // ends right after its corners.
    if (b.passages.empty()) return;
    putU16le(out, static_cast<std::uint16_t>(passages));
    for (std::size_t i = 0; i < passages; ++i) {
        const GridData::ProcBuilding::Passage& p = b.passages[i];
        for (const float v : {p.x0, p.z0, p.x1, p.z1, p.halfWidth, p.bottom, p.top}) putF32(out, v);
    }
}

} // namespace

Bytes procBuildingBytes(const GridData::ProcBuilding& b) {
    Bytes out;
    appendRecord(out, b);
    return out;
}

std::size_t procBuildingFromRecord(const std::uint8_t* data, std::size_t available, GridData::ProcBuilding& b) {
    // The fixed part must be present before the corner count can be read from it.
    if (available < kFixedBytes) return 0;
    const ByteView bytes(data, available);
    b.kind = bytes[0] & 0x7F;
    b.type = bytes[1];
    const std::size_t n = u16At(bytes, 2);
    // Four corners end at 24 + 32 = 56. The count has 16 bits, so the sum stays far below
    // overflow, and it is compared with the available bytes before any corner is read.
    const std::size_t cornersEnd = kFixedBytes + kCornerBytes * n;
    if (n < 3 || cornersEnd > available) return 0;
    b.base = f32At(bytes, 4);
    b.height = f32At(bytes, 8);
    b.roofHeight = f32At(bytes, 12);
    b.frontX = f32At(bytes, 16);
    b.frontZ = f32At(bytes, 20);
    b.corners.assign(n, {0.0f, 0.0f});  // n is bounded by the bytes present
    for (std::size_t i = 0; i < n; ++i)
        b.corners[i] = {f32At(bytes, kFixedBytes + kCornerBytes * i), f32At(bytes, kFixedBytes + kCornerBytes * i + 4)};
    // The caller's building may still hold passages from earlier use, and the loop below only
    // appends.
    b.passages.clear();
    if (!(bytes[0] & kHasPassages)) return cornersEnd;
    // The two bytes of the passage count need their own test before they are read.
    if (cornersEnd + 2 > available) return 0;
    const std::size_t m = u16At(bytes, cornersEnd);
    // Four corners and one passage give 56 + 2 + 28 = 86 bytes.
    const std::size_t length = cornersEnd + 2 + kPassageBytes * m;
    if (length > available) return 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t p = cornersEnd + 2 + kPassageBytes * i;
        b.passages.push_back({f32At(bytes, p), f32At(bytes, p + 4), f32At(bytes, p + 8), f32At(bytes, p + 12),
                              f32At(bytes, p + 16), f32At(bytes, p + 20), f32At(bytes, p + 24)});
    }
    // The length is what parseProcBuildingSection advances by, and what procBuildingFromBytes
    // compares with the size of its input.
    return length;
}

// Kept apart from decoding so that the section parser can drop a building with unusable values and
// still know where the next record starts. Kind and type are not judged here.
bool procBuildingValuesUsable(const GridData::ProcBuilding& b) {
    for (const float v : {b.base, b.height, b.roofHeight, b.frontX, b.frontZ})
        if (!recordValueUsable(v)) return false;
    for (const auto& [x, z] : b.corners)
        if (!recordValueUsable(x) || !recordValueUsable(z)) return false;
    for (const GridData::ProcBuilding::Passage& p : b.passages)
        for (const float v : {p.x0, p.z0, p.x1, p.z1, p.halfWidth, p.bottom, p.top})
            if (!recordValueUsable(v)) return false;
    return true;
}

bool procBuildingFromBytes(const Bytes& bytes, GridData::ProcBuilding& building) {
    if (bytes.empty()) return false;
    // Demanding the full size refuses trailing bytes. A refused decode returns 0, which cannot
    // match because empty input has already left, and the values are looked at only after a
    // complete decode.
    return procBuildingFromRecord(bytes.data(), bytes.size(), building) == bytes.size() &&
           procBuildingValuesUsable(building);
}

void writeProcBuildingSection(const GridData& map, Bytes& out) {
    if (map.procBuildings.empty()) return;
    const std::size_t length = chunk::beginChunk(out, kProcBuildingSectionTag);
    // The number of records comes first, as parseProcBuildingSection expects.
    putU32le(out, static_cast<std::uint32_t>(map.procBuildings.size()));
    for (const GridData::ProcBuilding& b : map.procBuildings) appendRecord(out, b);
    chunk::endChunk(out, length);
}

void parseProcBuildingSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    // The end is limited to the file, and begin is compared with it before the subtraction, which
    // would otherwise wrap round for unsigned values.
    end = std::min(end, file.size());
    if (begin > end || end - begin < 4) return;
    const std::uint32_t count = u32At(file, begin);
    std::size_t pos = begin + 4;
    std::size_t dropped = 0;
    // The count is only an upper limit: the loop also stops at the end of the payload, so a count
    // far too large costs no time or memory.
    for (std::uint32_t n = 0; n < count && pos < end; ++n) {
        GridData::ProcBuilding building;
        const std::size_t length = procBuildingFromRecord(file.data() + pos, end - pos, building);
        // Without a length the start of the next record is unknown, so reading ends here.
        // Buildings read so far stay in the map.
        if (length == 0) break;
        // Advancing before the values are judged means that a bad value costs only its own
        // building.
        pos += length;
        if (procBuildingValuesUsable(building)) map.procBuildings.push_back(std::move(building));
        else ++dropped;
    }
    if (dropped)
        logWrite(LogLevel::Warn, formatString("grid: %zu procedural buildings with a value that is not finite or beyond "
                                              "1e6 dropped", dropped));
}

void registerProcBuildingSection() {
    registerGridSection({.tag = kProcBuildingSectionTag,
                         .name = "buildings",
                         .read = parseProcBuildingSection,
                         .write = writeProcBuildingSection,
                         .appendWhenMissing = gridHasMap});
}

void timelineRecordProcBuilding(script::VM& vm, script::Object* timeline, const GridData::ProcBuilding& building) {
    if (!timeline) return;
    // The payload is the same record the map section uses, so the replay below can decode it with
    // procBuildingFromBytes.
    timelineRecordPayload(vm, timeline, kActionProcBuilding, procBuildingBytes(building));
}

void registerProcBuildingTimelineRecord() {
    registerTimelineRecord({.kind = kActionProcBuilding, .apply = [](script::VM&, GridObj* grid, const Bytes& payload) {
                                // Decoding goes into a local building, so a refused payload leaves
                                // the map untouched.
                                GridData::ProcBuilding b;
                                if (!procBuildingFromBytes(payload, b)) return;
                                GridData& map = *grid->data;
                                // Replaying onto a map that already holds the building adds
                                // nothing. The comparison is exact and leaves out kind, roof
                                // height, front point and passages, so a building that differs
                                // only in those counts as already present.
                                for (const GridData::ProcBuilding& o : map.procBuildings)
                                    if (o.corners == b.corners && o.base == b.base && o.height == b.height &&
                                        o.type == b.type)
                                        return;
                                map.procBuildings.push_back(std::move(b));
                                // Called after the append, because the index names the new last
                                // entry: with five buildings before, the new one is number 5.
                                grid->procBuildingChanged(static_cast<std::uint32_t>(map.procBuildings.size() - 1));
                            }});
}

} // namespace vesk::engine
