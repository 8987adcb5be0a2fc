#pragma once
// The map-file section of curved roads (tag 0x07F00000) and the curve records of the edit
// timeline. Readers never read outside the range given and never reserve from counts in the
// bytes; a record holding a float that is not finite or beyond +-1e6 is dropped (the section
// reader logs one warning with their count) and refused by the action decoder.
#include "core/bytes.h"
#include "engine/map/neighbours.h"

#include <cstddef>

namespace vesk::engine {

// curveActionBytes and curveFromActionBytes: declared with the map model that calls them
// (engine/map/neighbours.h).

// Replaces the map's curves by those of the payload [begin, end) of `file`, then rebuilds the
// stop anchors. A damaged payload keeps the records in front of the damage.
void parseCurveSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends the whole section (tag, length, payload), also when there are no curves.
void writeCurveSection(const GridData& map, Bytes& out);
// Registers the section's row with the map file: read and rewritten; a save adds it to a file
// without one when the map has curves.
void registerCurveSection();

// True when the section reader would keep the record: every float finite and within +-1e6.
bool curveRecordUsable(const GridData::CurveRoad& curve);

} // namespace vesk::engine
