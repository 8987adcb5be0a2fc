#pragma once
// Ground paint: the paint-edge records of a map, their map-file section and timeline bytes, and
// the painting of areas and brush shapes.
#include "core/bytes.h"
#include "engine/map/grid.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace vesk::engine {

// A brush shape in cell units: kind 0 circle, 1 square, 2 diamond, 4 outline polygon.
struct BrushShape {
    int kind = 0;
    double x = 0.0;
    double z = 0.0;
    double radius = 0.0;
    std::vector<std::pair<double, double>> outline;

    // The outline swept by this shape moving from (x, z) to its own centre.
    BrushShape sweptFrom(double fromX, double fromZ) const;
    // Whether the point lies inside the outline; false for fewer than 3 points.
    bool polyContains(double px, double pz) const;
};

// Reads the 0x07F20000 section (payload [begin, end) of `file`) into the map's paint edges.
void parsePaintEdgeSection(ByteView file, std::size_t begin, std::size_t end, GridData& map);
// Appends a whole 0x07F20000 section; nothing when the map has no paint edges.
void writePaintEdgeSection(const GridData& map, Bytes& out);
// The paint edges of a cell rectangle as a timeline action's payload.
Bytes paintEdgeActionBytes(const GridData& map, int x, int z, int width, int length);
// Replaces the paint edges of the payload's rectangle (returned) by its records; false for fewer
// than 12 bytes.
bool applyPaintEdgeAction(GridData& map, const Bytes& payload, int& x, int& z, int& width, int& length);
// Moves the payload's rectangle by (dx, dz) (16-bit) when it holds at least 4 bytes.
void shiftPaintEdgeAction(Bytes& payload, int dx, int dz);

// Paints ground kind `kind` into the cells the polygons (cells, (x, z)) cover; returns the painted
// cells and their bounding rectangle (minima start at 2^30, maxima at -1).
std::vector<std::pair<int, int>> paintArea(GridData& map, const std::vector<std::vector<std::pair<double, double>>>& polygons,
                                           int kind, int& minX, int& minZ, int& maxX, int& maxZ);
// Paints ground kind `kind` (1 to 9) under the shape.
void paintShape(GridData& map, int kind, const BrushShape& shape);

} // namespace vesk::engine
