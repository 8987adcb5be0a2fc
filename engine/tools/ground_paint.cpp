// Ground paint is not built yet: paint-edge sections are kept whole in the map and written back
// unchanged, painting changes nothing, paint-edge actions decode nothing and a swept shape is
// the shape itself.
#include "engine/tools/ground_paint.h"

#include "engine/map/grid_file.h"
#include "engine/map/kept_sections.h"

namespace vesk::engine {

void parsePaintEdgeSection(ByteView file, std::size_t begin, std::size_t end, GridData& map) {
    keepSection(file, begin, end, kPaintEdgeSectionTag, map);
}

void writePaintEdgeSection(const GridData& map, Bytes& out) { writeKeptSections(map, kPaintEdgeSectionTag, out); }

Bytes paintEdgeActionBytes(const GridData&, int, int, int, int) { return {}; }

bool applyPaintEdgeAction(GridData&, const Bytes&, int&, int&, int&, int&) { return false; }

void shiftPaintEdgeAction(Bytes&, int, int) {}

BrushShape BrushShape::sweptFrom(double, double) const { return *this; }

bool BrushShape::polyContains(double px, double pz) const {
    if (outline.size() < 3) return false;
    // Even-odd rule over the edges.
    bool inside = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const auto [xi, zi] = outline[i];
        const auto [xj, zj] = outline[j];
        if ((zi > pz) != (zj > pz) && px < (xj - xi) * (pz - zi) / (zj - zi) + xi) inside = !inside;
    }
    return inside;
}

std::vector<std::pair<int, int>> paintArea(GridData&, const std::vector<std::vector<std::pair<double, double>>>&, int,
                                           int& minX, int& minZ, int& maxX, int& maxZ) {
    minX = minZ = 1 << 30;
    maxX = maxZ = -1;
    return {};
}

void paintShape(GridData&, int, const BrushShape&) {}

} // namespace vesk::engine
