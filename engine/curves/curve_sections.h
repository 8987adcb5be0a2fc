#pragma once
// The map-file section of curved roads (tag 0x07F00000) and the curve records of the edit
// timeline. Readers never read outside the range given and never reserve from counts in the
// bytes; a record holding a float that is not finite or beyond +-1e6 is dropped (the section
// reader logs one warning with their count) and refused by the action decoder.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>

namespace vesk::engine {

// Replaces the map's curves by those of the payload [begin, end) of `file`, then rebuilds the
// stop anchors. A damaged payload keeps the records in front of the damage.
void parseCurveSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends the whole section (tag, length, payload), also when there are no curves.
void writeCurveSection(const GridData& map, Bytes& out);

// True when the section reader would keep the record: every float finite and within +-1e6.
bool curveRecordUsable(const GridData::CurveRoad& curve);

// One byte (1 added, 0 removed) and the curve's record with stops and name: the payload of the
// timeline's curve edit and curve rename records.
Bytes curveActionBytes(const GridData::CurveRoad& curve, bool added);
// The mirror of curveActionBytes; false for fewer than 61 bytes, a damaged record or invalid
// values. `added` is set whenever there are 61 bytes.
bool curveFromActionBytes(const Bytes& bytes, GridData::CurveRoad& curve, bool& added);

} // namespace vesk::engine
