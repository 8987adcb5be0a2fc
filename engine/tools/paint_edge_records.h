#pragma once
// The paint edges of partly paved cells as bytes: their map-file section (0x07F20000) and their
// timeline record (0x070810C0), each a row its table takes from here. Main thread only.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

constexpr std::uint32_t kPaintEdgeSectionTag = 0x07F20000;

// Reads the 0x07F20000 section (payload [begin, end) of `file`) into the map's paint edges.
void parsePaintEdgeSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends a whole 0x07F20000 section; nothing when the map has no paint edges.
void writePaintEdgeSection(const GridData& map, Bytes& out);
// Registers the section's row with the map file: read, rewritten, written by gridFileOf and added
// by a save to a file without one.
void registerPaintEdgeSection();

// The paint edges of a cell rectangle as a timeline action's payload.
Bytes paintEdgeActionBytes(const GridData& map, int x, int z, int width, int length);
// Replaces the paint edges of the payload's rectangle (returned) by its records; false for fewer
// than 12 bytes.
bool applyPaintEdgeAction(GridData& map, const Bytes& payload, int& x, int& z, int& width, int& length);
// Moves the payload's rectangle by (dx, dz) (16-bit) when it holds at least 4 bytes.
void shiftPaintEdgeAction(Bytes& payload, int dx, int dz);
// Records the paint edges of a cell rectangle (kActionPaintEdges) in the timeline; nothing for a
// null timeline or an empty rectangle.
void timelineRecordPaintEdges(script::VM& vm, script::Object* timeline, const GridData& map, int x, int z, int width,
                              int length);
// Registers the record's row with the timeline: its replay puts the payload's edges back and
// marks the rectangle's cells changed; "veskShift" moves its rectangle.
void registerPaintEdgeTimelineRecord();

} // namespace vesk::engine
