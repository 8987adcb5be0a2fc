// The paint edges' map-file section and timeline record.
#include "engine/tools/paint_edge_records.h"

#include "engine/map/grid_edit.h"
#include "engine/map/grid_file.h"
#include "engine/map/grid_object.h"
#include "engine/map/timeline.h"
#include "engine/runtime/chunk_bytes.h"

#include <algorithm>

namespace vesk::engine {

namespace {

// A record is two 16-bit cell words followed by the 28-byte body, so the body's first byte is at
// offset 4 and its floats begin at offset 8.
constexpr std::size_t kPaintRecordSize = 32;
// Four 16-bit words (x, z, width, length) and then the 32-bit record count at offset 8.
constexpr std::size_t kPaintActionHeader = 12;

// The 28 bytes of a record after its cell words, as the section writes them.
void putPaintEdgeBody(Bytes& out, const PaintEdge& e) {
    chunk::putU8(out, e.kind);
    // The line count goes in the low four bits and the combine flag in bit 4: combine 1 with 2
    // lines gives 0x12.
    chunk::putU8(out, static_cast<std::uint8_t>(((e.combine << 4) & 0x10) | (e.lines & 0x0F)));
    // Two filler bytes that keep the floats at offset 8 of the record, where the reader looks for
    // them.
    chunk::putU16(out, 0);
    for (float f : {e.a1, e.b1, e.c1, e.a2, e.b2, e.c2}) chunk::putF32(out, f);
}

// The record at `pos` (32 bytes present) as an edge; false when it is to be skipped: a float
// that is not finite or a line count other than 1 or 2.
bool readPaintEdgeBody(ByteView b, std::size_t pos, PaintEdge& e) {
    // With the sign bit masked off, any bit pattern above 0x7F7FFFFF, the largest finite float, is
    // an infinity or a NaN. Both checks come before the first write to `e`, so a rejected record
    // leaves it untouched.
    for (int k = 0; k < 6; ++k)
        if ((chunk::u32At(b, pos + 8 + 4 * k) & 0x7FFFFFFFu) > 0x7F7FFFFFu) return false;
    const std::uint8_t mode = chunk::u8At(b, pos + 5);
    if ((mode & 0x0F) != 1 && (mode & 0x0F) != 2) return false;
    e.kind = chunk::u8At(b, pos + 4) & 7;
    e.lines = mode & 0x0F;
    e.combine = (mode >> 4) & 1;
    // This order must match the one putPaintEdgeBody writes.
    float* fields[6] = {&e.a1, &e.b1, &e.c1, &e.a2, &e.b2, &e.c2};
    for (int k = 0; k < 6; ++k) *fields[k] = chunk::f32At(b, pos + 8 + 4 * k);
    return true;
}

} // namespace

void writePaintEdgeSection(const GridData& map, Bytes& out) {
    if (map.paintEdges.empty()) return;
    const std::size_t length = chunk::beginChunk(out, kPaintEdgeSectionTag);
    chunk::putU32(out, static_cast<std::uint32_t>(map.paintEdges.size()));
    for (const auto& [key, edge] : map.paintEdges) {
        // The key holds the column in its low 16 bits and the row above them: key 0x00020003 is
        // written as the words 3 and 2.
        chunk::putU16(out, static_cast<std::uint16_t>(key & 0xFFFF));
        chunk::putU16(out, static_cast<std::uint16_t>(key >> 16));
        putPaintEdgeBody(out, edge);
    }
    chunk::endChunk(out, length);
}

void parsePaintEdgeSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    end = std::min(end, file.size());
    if (begin > end || end - begin < 4) return;
    const ByteView b = file.subspan(begin, end - begin);
    const std::uint32_t count = chunk::u32At(b, 0);
    // The stored count is trusted only as far as whole records are present: a count of 5 in a
    // 70-byte payload reads two, as the second ends at 68 and a third would need 100.
    for (std::size_t i = 0; i < count && 4 + kPaintRecordSize * (i + 1) <= b.size(); ++i) {
        const std::size_t pos = 4 + kPaintRecordSize * i;
        const int x = chunk::u16At(b, pos), z = chunk::u16At(b, pos + 2);
        PaintEdge e;
        if (x >= map.width || z >= map.height || !readPaintEdgeBody(b, pos, e)) continue;
        // Edges already in the map stay unless a record names their cell; of two records for one
        // cell the later wins.
        map.paintEdges[paintEdgeKey(x, z)] = e;
    }
}

Bytes paintEdgeActionBytes(const GridData& map, int x, int z, int width, int length) {
    Bytes out;
    chunk::putU16(out, static_cast<std::uint16_t>(x));
    chunk::putU16(out, static_cast<std::uint16_t>(z));
    chunk::putU16(out, static_cast<std::uint16_t>(width));
    chunk::putU16(out, static_cast<std::uint16_t>(length));
    // Holds the place of the count, which is known only after the walk and patched in at offset 8.
    chunk::putU32(out, 0);
    std::uint32_t count = 0;
    const long x0 = std::max(long{x}, 0L), x1 = std::min(long{x} + width, long{map.width});
    const long z0 = std::max(long{z}, 0L), z1 = std::min(long{z} + length, long{map.height});
    for (long r = z0; r < z1 && x0 < x1; ++r) {
        // Keys sort by row and then column, so the rectangle's cells are contiguous only within
        // one row; each row needs its own range.
        auto it = map.paintEdges.lower_bound(paintEdgeKey(static_cast<int>(x0), static_cast<int>(r)));
        const auto last = map.paintEdges.lower_bound(paintEdgeKey(static_cast<int>(x1), static_cast<int>(r)));
        for (; it != last; ++it) {
            // Offsets are taken from the unclipped origin: with x = -2, column 3 is stored as 5,
            // and replay adds -2 again. This lets a shift rewrite the origin alone.
            chunk::putU16(out, static_cast<std::uint16_t>(long{it->first & 0xFFFF} - x));
            chunk::putU16(out, static_cast<std::uint16_t>(r - z));
            putPaintEdgeBody(out, it->second);
            ++count;
        }
    }
    chunk::patchU32(out, 8, count);
    return out;
}

bool applyPaintEdgeAction(GridData& map, const Bytes& payload, int& x, int& z, int& width, int& length) {
    if (payload.size() < kPaintActionHeader) return false;
    const ByteView b(payload);
    x = chunk::i16At(b, 0);
    z = chunk::i16At(b, 2);
    width = chunk::u16At(b, 4);
    length = chunk::u16At(b, 6);
    const std::uint32_t count = chunk::u32At(b, 8);
    const int x0 = std::max(x, 0), x1 = std::min(x + width, map.width);
    const int z0 = std::max(z, 0), z1 = std::min(z + length, map.height);
    // The rectangle is emptied first, so a cell that has no record in the payload ends up without
    // an edge.
    for (int r = z0; r < z1 && x0 < x1; ++r)
        map.paintEdges.erase(map.paintEdges.lower_bound(paintEdgeKey(x0, r)), map.paintEdges.lower_bound(paintEdgeKey(x1, r)));
    for (std::size_t i = 0; i < count && kPaintActionHeader + kPaintRecordSize * (i + 1) <= b.size(); ++i) {
        const std::size_t pos = kPaintActionHeader + kPaintRecordSize * i;
        const int column = x + chunk::u16At(b, pos), row = z + chunk::u16At(b, pos + 2);
        PaintEdge e;
        if (column < 0 || column >= map.width || row < 0 || row >= map.height || !readPaintEdgeBody(b, pos, e)) continue;
        map.paintEdges[paintEdgeKey(column, row)] = e;
    }
    return true;
}

void shiftPaintEdgeAction(Bytes& payload, int dx, int dz) {
    if (payload.size() < 4) return;
    // The sum wraps to 16 bits: x = 2 moved by -5 becomes 65533, which applyPaintEdgeAction reads
    // back as -3.
    const std::uint16_t x = static_cast<std::uint16_t>(chunk::u16At(payload, 0) + dx);
    const std::uint16_t z = static_cast<std::uint16_t>(chunk::u16At(payload, 2) + dz);
    payload[0] = static_cast<std::uint8_t>(x);
    payload[1] = static_cast<std::uint8_t>(x >> 8);
    payload[2] = static_cast<std::uint8_t>(z);
    payload[3] = static_cast<std::uint8_t>(z >> 8);
}

void registerPaintEdgeSection() {
    registerGridSection({.tag = kPaintEdgeSectionTag,
                         .name = "paint edges",
                         .read = parsePaintEdgeSection,
                         .write = writePaintEdgeSection,
                         .appendWhenMissing = gridHasMap,
                         .inWholeFile = true});
}

void timelineRecordPaintEdges(script::VM& vm, script::Object* timeline, const GridData& map, int x, int z, int width,
                              int length) {
    if (!timeline || width <= 0 || length <= 0) return;
    // The payload is a snapshot of the edges at this call. A rectangle without edges is still
    // recorded, with count 0, and its replay clears those cells.
    timelineRecordPayload(vm, timeline, kActionPaintEdges, paintEdgeActionBytes(map, x, z, width, length));
}

void registerPaintEdgeTimelineRecord() {
    registerTimelineRecord({.kind = kActionPaintEdges,
                            .apply = [](script::VM&, GridObj* grid, const Bytes& payload) {
                                int x = 0, z = 0, width = 0, length = 0;
                                if (applyPaintEdgeAction(*grid->data, payload, x, z, width, length))
                                    gridEditCellsChanged(grid, x, z, x + width - 1, z + length - 1, false);
                            },
                            .shift = shiftPaintEdgeAction});
}

} // namespace vesk::engine
