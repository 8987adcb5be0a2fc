#pragma once
// The last steps of the import body on the record the import thread alone owns: water cells, the
// shore distance field and ground heights, trees by kind (called from osmPostProcess), then the
// building zones, castle grounds and palace wings, and the rows of wall-to-wall buildings (called
// by the import thread after it). Positions are in cells of the new grid.
#include "engine/realmap/classification.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::engine {

// --- Water (import option 0x02) ------------------------------------------------------------------

// Ponds and ornamental basins, the even-odd fill of `waterEdges`, rivers, the sea and the dry paved
// areas into `waterCells` (sized width x length). `heights` is the terrain step's grid in metres,
// one per cell; an empty grid, or one of another size, skips every rule that needs heights.
void osmFillWaterCells(ImportData& data, OsmWorkingLists& lists, const std::vector<double>& heights);

// Square bins of 8 x 8 cells over the grid, each with the segments that come within 4 cells of it
// (by bounding box). Bins outside the grid are never looked up and are not kept.
struct OsmSegmentBins {
    std::int32_t columns = 0, rows = 0;
    std::vector<std::vector<OsmSegment>> bins;  // index bz * columns + bx
    OsmSegmentBins(std::int32_t width, std::int32_t length);
    // Null for a bin outside the grid's bins.
    const std::vector<OsmSegment>* at(std::int32_t bx, std::int32_t bz) const;
};
// Enters the segment in every bin from floor((min - 4) / 8) to floor((max + 4) / 8) on each axis
// that lies over the grid. Segments with a coordinate that is not finite are left out.
void osmBinSegment(OsmSegmentBins& bins, const OsmSegment& s);

// The signed shore field over the grid corners (`riverDistance`), the drawn water cells and the
// shore log lines. Needs `waterCells` filled.
void osmShoreField(ImportData& data, const OsmWorkingLists& lists);

// `terrainHeights` in grid height units, measured from the lowest dry 2 % of the cells.
// Nothing when `heights` does not hold one value per cell.
void osmGroundHeights(ImportData& data, const std::vector<double>& heights);

// The value at 0-based rank `rank` of the values in ascending order, by selection (the copy is
// reordered, not sorted). 0 for an empty list; a rank past the end reads the largest.
double osmValueAtRank(std::vector<double> values, std::size_t rank);

// --- Trees (import option 0x04) ------------------------------------------------------------------

constexpr std::size_t kOsmTreeCap = 70000;

// Fills the tree areas cell by cell with the hash test, then caps the list (osmCapTrees).
void osmTreesByKind(ImportData& data, const OsmWorkingLists& lists);
// With more than `cap` trees: a fixed shuffle from the back, then the first `cap` kept.
void osmCapTrees(std::vector<OsmTree>& trees, std::size_t cap = kOsmTreeCap);

// --- Buildings -----------------------------------------------------------------------------------

// Zones of the "?" buildings, castle grounds and up to three rounds of palace wings; logs when
// there are castle areas or palace and castle buildings.
void osmSettleBuildingZones(ImportData& data, const OsmWorkingLists& lists);
// Marks buildings that share a wall (two outline points within half a metre of a neighbour's
// outline) as terraces and numbers the rows they form; logs the counts.
void osmBuildingRows(ImportData& data);

// --- Scan lines shared by the fills ---------------------------------------------------------------

// Even-odd test of a point against a set of edges (a ray in +x).
bool osmInsideEdges(const std::vector<OsmSegment>& edges, OsmPoint p);

// The same test for many points against one edge set: the edges sorted into horizontal bands of
// their z range (at most 4096 bands; an edge spanning more than 64 is tested for every point), so
// a point reads only the edges of its band. Keeps a reference to `edges`, which must outlive it.
// Edges with a coordinate that is not finite take no part.
class OsmEdgeBands {
public:
    explicit OsmEdgeBands(const std::vector<OsmSegment>& edges);
    bool inside(OsmPoint p) const;

private:
    std::size_t bandOf(double z) const;
    const std::vector<OsmSegment>& edges_;
    double first_ = 0, band_ = 8;
    std::vector<std::vector<std::size_t>> bands_;  // edge indexes whose z range meets the band
    std::vector<std::size_t> tall_;
};

// Calls visit(row, crossings) for every row r in first..last with at least one crossing, where
// crossings are the sorted x of the edges that cross y = r + offset (edges with exactly one end at
// or below y). Edges with a coordinate that is not finite take no part. Active-edge walk: each
// row costs the edges spanning it, so the whole scan is O(edges log edges + crossings).
template <typename Visit>
void osmScanRows(const std::vector<OsmSegment>& edges, std::int32_t first, std::int32_t last, double offset,
                 Visit visit) {
    if (first > last) return;
    struct Span {
        double firstRow;  // a row at or before the first whose y reaches the edge's lower end
        std::size_t edge;
    };
    std::vector<Span> spans;
    spans.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const OsmSegment& e = edges[i];
        if (!std::isfinite(e.a.x) || !std::isfinite(e.a.z) || !std::isfinite(e.b.x) || !std::isfinite(e.b.z)) continue;
        if (e.a.z == e.b.z) continue;  // never crosses a row
        // One row early: the exact crossing test below decides, so rounding here loses nothing.
        spans.push_back({std::ceil(std::min(e.a.z, e.b.z) - offset) - 1, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.firstRow < b.firstRow; });
    std::vector<std::size_t> active;
    std::vector<double> crossings;
    std::size_t next = 0;
    for (std::int32_t r = first; r <= last; ++r) {
        if (active.empty()) {  // nothing under way: on to the next edge's first row
            if (next >= spans.size()) return;
            if (spans[next].firstRow > r) {
                if (spans[next].firstRow > last) return;
                r = static_cast<std::int32_t>(spans[next].firstRow);
            }
        }
        const double y = r + offset;
        while (next < spans.size() && spans[next].firstRow <= r) active.push_back(spans[next++].edge);
        crossings.clear();
        std::size_t kept = 0;
        for (std::size_t k = 0; k < active.size(); ++k) {
            const OsmSegment& e = edges[active[k]];
            if (std::max(e.a.z, e.b.z) <= y) continue;  // passed: drop from the active list
            active[kept++] = active[k];
            if ((e.a.z <= y) != (e.b.z <= y)) crossings.push_back(e.a.x + (e.b.x - e.a.x) * (y - e.a.z) / (e.b.z - e.a.z));
        }
        active.resize(kept);
        if (crossings.empty()) continue;
        std::sort(crossings.begin(), crossings.end());
        visit(r, crossings);
    }
}

// The cells whose centres lie between two crossings of a row: max(ceil(c1 - 0.5), 0) to
// min(floor(c2 - 0.5), width - 1); false when none does.
inline bool osmCellsBetween(double c1, double c2, std::int32_t width, std::int32_t& lo, std::int32_t& hi) {
    const double a = std::max(std::ceil(c1 - 0.5), 0.0), b = std::min(std::floor(c2 - 0.5), width - 1.0);
    if (!(a <= b)) return false;
    lo = static_cast<std::int32_t>(a);
    hi = static_cast<std::int32_t>(b);
    return true;
}

} // namespace vesk::engine
