#pragma once
// Procedural buildings as bytes: the record of one building (also the payload of the timeline's
// building action) and the map-file section of the list (tag 0x07F30000). Decoders test every
// length before reading and never reserve from counts in the bytes.
#include "core/bytes.h"
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/neighbours.h"

#include <cstddef>
#include <cstdint>

namespace vesk::engine {

// procBuildingBytes and procBuildingFromBytes: declared with the map model that calls them
// (engine/map/neighbours.h).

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
