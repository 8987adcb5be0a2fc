#pragma once
// The map-file sections and timeline byte records of curved roads and procedural buildings.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>

namespace vesk::engine {

// Reads the 0x07F00000 section (payload [begin, end) of `file`) into the map; never reads past end.
void parseCurveSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends a whole 0x07F00000 section (also when there are no curves).
void writeCurveSection(const GridData& map, Bytes& out);
// Reads the 0x07F30000 section into the map's procedural buildings.
void parseProcBuildingSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends a whole 0x07F30000 section; nothing when there are no procedural buildings.
void writeProcBuildingSection(const GridData& map, Bytes& out);

// One byte (1 added, 0 removed) and the curve's record: the payload of curve timeline actions.
Bytes curveActionBytes(const GridData::CurveRoad& curve, bool added);
// The building's record: the payload of procedural-building timeline actions.
Bytes procBuildingBytes(const GridData::ProcBuilding& building);

} // namespace vesk::engine
