#pragma once
// The map-file section of curved roads (tag 0x07F00000) and the curve records of the edit
// timeline. Readers never read outside the range given and never reserve from counts in the
// bytes; a record holding a float that is not finite or beyond +-1e6 is dropped (the section
// reader logs one warning with their count) and refused by the action decoder.
#include "core/bytes.h"
#include "engine/map/neighbours.h"

#include <cstddef>
#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

constexpr std::uint32_t kCurveSectionTag = 0x07F00000;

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

// One byte (1 added, 0 removed) and the curve's record with stops and name: the payload of the
// timeline's curve edit and curve rename records.
Bytes curveActionBytes(const GridData::CurveRoad& curve, bool added);
// The mirror of curveActionBytes; false for fewer than 61 bytes, a damaged record or invalid
// values. `added` is set whenever there are 61 bytes.
bool curveFromActionBytes(const Bytes& bytes, GridData::CurveRoad& curve, bool& added);
// Records a curve added or removed (kActionCurve), or renamed (kActionCurveName), in the
// timeline; nothing for a null timeline.
void timelineRecordCurve(script::VM& vm, script::Object* timeline, const GridData::CurveRoad& curve, bool added);
void timelineRecordCurveName(script::VM& vm, script::Object* timeline, const GridData::CurveRoad& curve);
// Registers the rows of the two records with the timeline: a curve edit replays through
// applyCurveEdit, a rename renames the same curves (sameCurve); neither moves with "veskShift".
void registerCurveTimelineRecords();

} // namespace vesk::engine
