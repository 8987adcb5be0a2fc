#pragma once
// Ground paint: brush shapes, the paint edges of partly paved cells (their map-file section and
// timeline record are engine/tools/paint_edge_records.h), and the painting of polygon areas and
// brush shapes. BrushShape and paintShape are declared with the map model that calls them
// (engine/map/neighbours.h); what only the tools and the import call is declared here. Main
// thread only; none of these opens an edit batch or marks cells changed.
#include "engine/map/neighbours.h"
#include "engine/tools/paint_edge_records.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::engine {

// The process-wide brush shape of every brush (0 round, 1 square, 2 diamond, 3 line), 0 at start.
int brushShape();
// Stores n clamped to 0..3 and returns it.
int setBrushShape(int n);

// A cell judged at 12 x 12 sample points u = (c + 0.5)/12, v = (r + 0.5)/12, indexed [r][c];
// 1 where covered.
using PaintSamples = std::array<std::array<std::uint8_t, 12>, 12>;

// A candidate half-plane a*u + b*v + c >= 0 for a cell's paint edge, with its weight.
struct PaintLine {
    float a = 0, b = 0, c = 0;
    double weight = 0;
};
// Adds the line to the list, or its weight to a listed line within 0.001 in a, b and c.
void addPaintLine(std::vector<PaintLine>& lines, float a, float b, float c, double weight);

// Whether the edge covers the cell point (u, v) (evaluated in float, as the renderer does).
bool paintEdgeCovers(const PaintEdge& edge, float u, float v);
// The samples (0..144) on which the edge's coverage equals the array.
int countEdgeAgreement(const PaintSamples& samples, const PaintEdge& edge);
// The edge of one or two of the six heaviest candidates that agrees best with the samples
// (kind 0; one line of zeros when there is no candidate). At most 6 + 30 scorings.
PaintEdge fitPaintEdge(const PaintSamples& samples, std::vector<PaintLine> candidates);

// The cells of a width x height grid that the polygons cover by the even-odd rule over all their
// edges together, row by row. Non-finite points are dropped; polygons left with fewer than 3
// points add nothing.
std::vector<CellCover> paintAreaCells(int width, int height, const PaintPolygons& polygons);
} // namespace vesk::engine
