#pragma once
// Procedural buildings as bytes: the record of one building (also the payload of the timeline's
// building action) and the map-file section of the list (tag 0x07F30000). Decoders test every
// length before reading and never reserve from counts in the bytes.
#include "core/bytes.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/neighbours.h"

#include <cstddef>
#include <cstdint>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

constexpr std::uint32_t kProcBuildingSectionTag = 0x07F30000;

// The building's record: 24 + 8n bytes, or 26 + 8n + 28m with passages.
Bytes procBuildingBytes(const GridData::ProcBuilding& building);
// True when `bytes` is exactly one accepted record whose floats are all finite and within 1e6.
bool procBuildingFromBytes(const Bytes& bytes, GridData::ProcBuilding& building);
// Records a building appended to the map (kActionProcBuilding) in the timeline; nothing for a
// null timeline.
void timelineRecordProcBuilding(script::VM& vm, script::Object* timeline, const GridData::ProcBuilding& building);
// Registers the record's row with the timeline: its replay appends the building unless the map
// holds one with the same corners, base, height and type; it does not move with "veskShift".
void registerProcBuildingTimelineRecord();

// Appends the whole section; nothing when the map has no procedural buildings.
void writeProcBuildingSection(const GridData& map, Bytes& out);
// Appends the buildings of the payload [begin, end) of `file` to the map's list, up to the first
// damaged record; records with unusable values are skipped (one warning with their count).
void parseProcBuildingSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Registers the section's row with the map file: read, rewritten, and added by a save to a file
// without one.
void registerProcBuildingSection();

// Little-endian appends, shared by the map-file writers.
inline void putU32le(Bytes& out, std::uint32_t v) { chunk::putU32(out, v); }
inline void putU16le(Bytes& out, std::uint16_t v) { chunk::putU16(out, v); }

// Decodes the record at `data` (at most `available` bytes) into `building`; returns its length,
// or 0 when refused (fewer than 3 corners, cut short). A refused decode may have changed the
// building: decode into a scratch record.
std::size_t procBuildingFromRecord(const std::uint8_t* data, std::size_t available, GridData::ProcBuilding& building);
// Every float finite and within +-1e6.
bool procBuildingValuesUsable(const GridData::ProcBuilding& building);

} // namespace vesk::engine
