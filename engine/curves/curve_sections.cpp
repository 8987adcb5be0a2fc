// The curve and procedural-building records are not read yet: their sections are kept whole in
// the map (GridData::keptSections) and written back unchanged, so a save loses nothing.
#include "engine/curves/curve_sections.h"

#include "engine/map/grid_file.h"
#include "engine/map/kept_sections.h"

namespace vesk::engine {

void parseCurveSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    keepSection(file, begin, end, kCurveSectionTag, map);
}

void writeCurveSection(const GridData& map, Bytes& out) { writeKeptSections(map, kCurveSectionTag, out); }

void parseProcBuildingSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    keepSection(file, begin, end, kProcBuildingSectionTag, map);
}

void writeProcBuildingSection(const GridData& map, Bytes& out) {
    writeKeptSections(map, kProcBuildingSectionTag, out);
}

Bytes curveActionBytes(const GridData::CurveRoad&, bool added) { return Bytes{static_cast<std::uint8_t>(added)}; }

Bytes procBuildingBytes(const GridData::ProcBuilding&) { return {}; }

} // namespace vesk::engine
