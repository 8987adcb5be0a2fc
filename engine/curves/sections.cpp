// The curve section payload: a count word (bits 0..29 the count, bit 31 records carry stops,
// bits 31 and 30 records carry names) and the records. A record: start point (3 floats), start
// direction (2), end point (3), end direction (2), two handles, the flag byte as a float, a word
// with the kind in bits 0..7 and the level in bits 8..15; then the stop count and 8-byte stops
// (position float, side, type, design, 0); then a 16-bit name length and the name's bytes.
#include "engine/curves/sections.h"

#include "core/format.h"
#include "core/log.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/curves/edits.h"
#include "engine/curves/ends.h"
#include "engine/curves/stops.h"
#include "engine/curves/record_values.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"

#include <cmath>

namespace vesk::engine {

using chunk::f32At;
using chunk::putF32;
using chunk::putU16;
using chunk::putU32;
using chunk::u16At;
using chunk::u32At;

namespace {

// Turns curved roads into bytes and back for two carriers: the map file's section and the payloads
// of the edit timeline. One record reader and one record writer serve both, so a change to the
// layout must be made in the two together. The section states in its count word which optional
// parts its records have, while an action payload has no such word and is decoded as carrying
// stops and a name. The two register functions hook the code up: after them, loading, saving and
// replay reach it through the registered callbacks.
constexpr std::size_t kFixedRecordBytes = 56;
constexpr std::uint32_t kHasStops = 0x80000000u;
constexpr std::uint32_t kHasNamesAndStops = 0xC0000000u;
constexpr std::uint32_t kCountMask = 0x3FFFFFFFu;

// BadValues means the record's extent was still known, so reading can go on behind it. Damaged
// means the start of the next record is unknown.
enum class RecordRead { Ok, BadValues, Damaged };

// Reads the record at `pos` (advanced past it unless Damaged) into `r`, reset first.
RecordRead readCurveRecord(ByteView b, std::size_t& pos, std::size_t end, bool hasStops, bool hasNames,
                           GridData::CurveRoad& r) {
    std::size_t p = pos;
    // The test p > end comes first because the subtraction is unsigned and would wrap to a huge
    // size. The caller must make sure that `end` lies within `b`.
    if (p > end || end - p < kFixedRecordBytes) return RecordRead::Damaged;
    r = GridData::CurveRoad{};
    bool valid = true;
    float fields[13];
    for (int i = 0; i < 13; ++i) {
        fields[i] = f32At(b, p + 4 * static_cast<std::size_t>(i));
        // A bad value is only noted, not returned at once: the stops and name must still be walked
        // so that `pos` ends up at the next record.
        valid = valid && recordValueUsable(fields[i]);
    }
    r.startPoint = {fields[0], fields[1], fields[2]};
    r.startDir = {fields[3], fields[4]};
    r.endPoint = {fields[5], fields[6], fields[7]};
    r.endDir = {fields[8], fields[9]};
    r.startHandle = fields[10];
    r.endHandle = fields[11];
    // Truncation toward zero, low byte kept; a value out of range is never converted.
    if (valid) r.flags = static_cast<std::uint8_t>(static_cast<std::int32_t>(fields[12]) & 0xFF);
    // The 13 floats fill bytes 0 to 51, so this word sits at 52 and the fixed part ends at 56.
    const std::uint32_t word = u32At(b, p + 52);
    r.kind = static_cast<std::int32_t>(word & 0xFF);
    r.level = static_cast<std::uint8_t>(word >> 8);
    p += kFixedRecordBytes;

    if (hasStops) {
        if (end - p < 4) return RecordRead::Damaged;
        const std::uint32_t count = u32At(b, p);
        p += 4;
        // The bytes left bound the loop, not just the stored count: a count of 5 with 20 bytes
        // left reads 2 stops and leaves 4 bytes, without reporting damage.
        for (std::uint32_t k = 0; k < count && end - p >= 8; ++k, p += 8) {
            GridData::CurveRoad::Stop stop;
            stop.position = f32At(b, p);
            valid = valid && recordValueUsable(stop.position);
            // Only the top bit decides: the writer stores -1 as 0xFF, which reads as -1, and 1 as
            // 0x01, which reads as 1.
            stop.side = (b[p + 4] & 0x80) ? -1 : 1;
            stop.type = b[p + 5];
            stop.design = b[p + 6];
            r.stops.push_back(stop);
        }
    }
    // With fewer than 2 bytes left the name stays empty and the record still counts as read.
    if (hasStops && hasNames && end - p >= 2) {
        const std::size_t length = u16At(b, p);
        p += 2;
        if (end - p < length) return RecordRead::Damaged;
        r.name.assign(reinterpret_cast<const char*>(b.data() + p), length);
        p += length;
    }
    // Only here does the caller's position move, so each Damaged return leaves it at the record's
    // start, though `r` may be partly filled by then.
    pos = p;
    return valid ? RecordRead::Ok : RecordRead::BadValues;
}

// Writes the stop count and name length even when both are zero, so the smallest record is 56 + 4
// + 2 = 62 bytes.
void writeCurveRecord(Bytes& out, const GridData::CurveRoad& r) {
    for (const float v : r.startPoint) putF32(out, v);
    for (const float v : r.startDir) putF32(out, v);
    for (const float v : r.endPoint) putF32(out, v);
    for (const float v : r.endDir) putF32(out, v);
    putF32(out, r.startHandle);
    putF32(out, r.endHandle);
    putF32(out, static_cast<float>(r.flags));
    // Kind 3 with level 2 gives 0x0203. The mask keeps a larger kind from spilling into the
    // level's bits.
    putU32(out, (static_cast<std::uint32_t>(r.kind) & 0xFF) | std::uint32_t{r.level} << 8);
    putU32(out, static_cast<std::uint32_t>(r.stops.size()));
    for (const GridData::CurveRoad::Stop& stop : r.stops) {
        putF32(out, stop.position);
        out.push_back(static_cast<std::uint8_t>(stop.side));
        out.push_back(stop.type);
        out.push_back(stop.design);
        out.push_back(0);
    }
    // The length field has 16 bits, so a longer name is cut to its first 65535 bytes.
    const std::size_t length = std::min<std::size_t>(r.name.size(), 0xFFFF);
    putU16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), r.name.begin(), r.name.begin() + static_cast<std::ptrdiff_t>(length));
}

} // namespace

// Must test the same floats as readCurveRecord. The flags need no test, since a byte converted to
// float is always in range.
bool curveRecordUsable(const GridData::CurveRoad& r) {
    const float fields[] = {r.startPoint[0], r.startPoint[1], r.startPoint[2], r.startDir[0], r.startDir[1],
                            r.endPoint[0],   r.endPoint[1],   r.endPoint[2],   r.endDir[0],   r.endDir[1],
                            r.startHandle,   r.endHandle};
    for (const float v : fields)
        if (!recordValueUsable(v)) return false;
    for (const GridData::CurveRoad::Stop& stop : r.stops)
        if (!recordValueUsable(stop.position)) return false;
    return true;
}

void parseCurveSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    map.curves.clear();
    if (file.size() >= end && begin <= end && end - begin >= 4) {
        const std::uint32_t word = u32At(file, begin);
        const std::uint32_t count = word & kCountMask;
        const bool hasStops = (word & kHasStops) != 0;
        // The comparison holds exactly when bits 31 and 30 are both set; bit 30 alone, as in
        // 0x40000005, gives neither stops nor names.
        const bool hasNames = word >= kHasNamesAndStops;
        std::size_t pos = begin + 4;
        std::size_t dropped = 0;
        // Reused for each record: moving it into the list is fine because the reader assigns a
        // fresh CurveRoad before filling it.
        GridData::CurveRoad curve;
        for (std::uint32_t n = 0; n < count; ++n) {
            const RecordRead read = readCurveRecord(file, pos, end, hasStops, hasNames, curve);
            // `pos` has not moved, so another turn would fail at the same place. This also ends
            // the loop early when the count is far larger than the payload.
            if (read == RecordRead::Damaged) break;
            if (read == RecordRead::BadValues) ++dropped;
            else map.curves.push_back(std::move(curve));
        }
        if (dropped)
            logWrite(LogLevel::Warn, formatString("grid: %zu curves with a value that is not finite or beyond 1e6 dropped",
                                                  dropped));
    }
    // Runs for a rejected payload too, because the curves were cleared above and the anchors must
    // match the empty list.
    refreshCurveAnchors(map);
}

void writeCurveSection(const GridData& map, Bytes& out) {
    // The count field holds 30 bits: a list beyond that (never made in practice) is cut there.
    const std::size_t count = std::min<std::size_t>(map.curves.size(), kCountMask);
    const std::size_t length = chunk::beginChunk(out, kCurveSectionTag);
    // The count was capped to 30 bits, so it cannot disturb the two flags: 3 curves give
    // 0xC0000003.
    putU32(out, static_cast<std::uint32_t>(count) | kHasNamesAndStops);
    for (std::size_t i = 0; i < count; ++i) writeCurveRecord(out, map.curves[i]);
    chunk::endChunk(out, length);
}

Bytes curveActionBytes(const GridData::CurveRoad& curve, bool added) {
    Bytes out{static_cast<std::uint8_t>(added ? 1 : 0)};
    writeCurveRecord(out, curve);
    return out;
}

void registerCurveSection() {
    registerGridSection({.tag = kCurveSectionTag,
                         .name = "curves",
                         .read = parseCurveSection,
                         .write = writeCurveSection,
                         .appendWhenMissing = [](const GridData* map) { return map && !map->curves.empty(); }});
}

bool curveFromActionBytes(const Bytes& bytes, GridData::CurveRoad& curve, bool& added) {
    // The minimum is the added byte, the 56 fixed bytes and the 4-byte stop count, 61 in all; a
    // payload ending there decodes with an empty name.
    if (bytes.size() < 1 + kFixedRecordBytes + 4) return false;
    added = bytes[0] != 0;
    std::size_t pos = 1;
    return readCurveRecord(bytes, pos, bytes.size(), true, true, curve) == RecordRead::Ok;
}

void timelineRecordCurve(script::VM& vm, script::Object* timeline, const GridData::CurveRoad& curve, bool added) {
    if (!timeline) return;
    timelineRecordPayload(vm, timeline, kActionCurve, curveActionBytes(curve, added));
}

// The curve must already carry its new name, since replay takes the name from this record. The
// added byte is a mere filler here.
void timelineRecordCurveName(script::VM& vm, script::Object* timeline, const GridData::CurveRoad& curve) {
    if (!timeline) return;
    timelineRecordPayload(vm, timeline, kActionCurveName, curveActionBytes(curve, true));
}

void registerCurveTimelineRecords() {
    registerTimelineRecord({.kind = kActionCurve, .apply = [](script::VM& vm, GridObj* grid, const Bytes& payload) {
                                GridData::CurveRoad curve;
                                bool added = true;
                                // A payload that fails to decode leaves the grid as it was.
                                if (curveFromActionBytes(payload, curve, added)) applyCurveEdit(vm, grid, curve, added);
                            }});
    registerTimelineRecord({.kind = kActionCurveName, .apply = [](script::VM&, GridObj* grid, const Bytes& payload) {
                                GridData::CurveRoad curve;
                                bool added = true;
                                if (!curveFromActionBytes(payload, curve, added)) return;
                                // The loop does not stop at the first match, so every curve that
                                // sameCurve accepts gets the name.
                                for (GridData::CurveRoad& existing : grid->data->curves)
                                    if (sameCurve(existing, curve)) existing.name = curve.name;
                            }});
}

} // namespace vesk::engine
