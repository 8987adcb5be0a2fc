// Ground paint is not built yet: paint-edge sections are kept whole in the map and written back
// unchanged, and painting changes nothing.
#include "engine/tools/ground_paint.h"

#include "engine/map/grid_file.h"
#include "engine/map/kept_sections.h"

namespace vesk::engine {

void parsePaintEdgeSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    keepSection(file, begin, end, kPaintEdgeSectionTag, map);
}

void writePaintEdgeSection(const GridData& map, Bytes& out) { writeKeptSections(map, kPaintEdgeSectionTag, out); }

Bytes paintEdgeActionBytes(const GridData&, int, int, int, int) { return {}; }

std::vector<std::pair<int, int>> paintArea(GridData&, const std::vector<std::vector<std::pair<double, double>>>&, int,
                                           int& minX, int& minZ, int& maxX, int& maxZ) {
    minX = minZ = 1 << 30;
    maxX = maxZ = -1;
    return {};
}

void paintShape(GridData&, int, const BrushShape&) {}

} // namespace vesk::engine
