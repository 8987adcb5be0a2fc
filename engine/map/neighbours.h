#pragma once
// What the map model calls in the subsystems built on it, by the subsystem that serves it: the
// map model declares them here and the later subsystems define them where they keep the rest of
// their work (each defining file includes this header, so the compiler checks every signature).
// Every include of engine/map/ points down; these calls are the only way up.
#include "core/bytes.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "script/object.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;

// --- Curved roads (engine/curves) -----------------------------------------------------------

// Rebuilds map.curveAnchors: per stop, the first live item of its template at its anchor cell.
// One pass over the items and one sampling per curve with stops; after loads and edits only.
void refreshCurveAnchors(GridData& map);
// Called after each item template is loaded, with its name: makes the derived templates whose
// source pieces are now all loaded. Every failure ends in the log.
void portCrossingTemplates(script::VM& vm, GridObj* grid, const std::string& templateId);

// --- Paint edges and ground paint (engine/tools) --------------------------------------------

// A brush shape in grid units (the cell (i, j) covers [i, i+1] x [j, j+1]): kind 0 round, 1
// square, 2 diamond, 3 line (a round shape that the tools stroke as a band), 4 convex polygon.
struct BrushShape {
    int kind = 0;
    double x = 0.0;
    double z = 0.0;
    double radius = 0.0;  // half the extent; for a polygon, a circle about (x, z) that holds it
    std::vector<std::pair<double, double>> points;  // a polygon's corners, kind 4 only

    // The corners: 4 for a square or diamond, `points` for a polygon, else 64 on the circle.
    std::vector<std::pair<double, double>> outline() const;
    // The bounding rectangle: centre +- radius, or the corners' bounds for a polygon (an empty
    // polygon gives 1e30 .. -1e30).
    void bounds(double& minX, double& minZ, double& maxX, double& maxZ) const;
    // Kinds 0 to 3: 0 at the centre, 1 on the rim (diamond |dx|+|dz|, square max, else the
    // Euclidean distance, over the radius). Polygons use polyContains instead.
    double normalizedDistance(double px, double pz) const;
    // Whether the point lies in the polygon of `points` (edges count as inside; false for fewer
    // than 3 points; either winding).
    bool polyContains(double px, double pz) const;
    // Whether the polygon of `points` touches the cell [cx, cx+1] x [cz, cz+1].
    bool polyTouches(int cx, int cz) const;
    // The polygon this shape covers while it moves in a straight line from centre (fromX, fromZ)
    // to its own centre: the convex hull of both outlines, counter-clockwise.
    BrushShape sweptFrom(double fromX, double fromZ) const;
};

// One cell covered by an area: `full` 1 when the whole cell is, else `edge` is the fitted covered
// part (kind 0).
struct CellCover {
    std::int32_t x = 0, z = 0;
    std::uint8_t full = 0;
    PaintEdge edge;
};
using PaintPolygons = std::vector<std::vector<std::pair<double, double>>>;
// Paints pavement of variant & 7 into the cells the polygons (grid units) cover by the even-odd
// rule; water cells never change. Returns the covered cells; the rectangle of the cells visited
// comes back in min/max (0x40000000 and -1 when none).
std::vector<CellCover> paintArea(GridData& map, const PaintPolygons& polygons, int variant, int& minX, int& minZ,
                                 int& maxX, int& maxZ);
// Mode 1 to 8 paints pavement of variant mode - 1 under the shape, 9 erases pavement under it;
// other modes, a radius that is not positive or a non-finite shape change nothing. Marks nothing
// changed: the caller does.
void paintShape(GridData& map, int mode, const BrushShape& shape);

// --- Conflicts and item controllers (engine/tools) ------------------------------------------

// Whether the item may not stand where it is (true also for an index outside the item list or a
// removed item): marked in the conflict colour, off the map, on the wrong ground or terrain, in an
// overlap no item of the pair gives way in, or missing the attachment its template asks for.
// Items in `ignore`, and items linked below them, are left out. The item of an overlapping pair
// that gives way (GRID_ITEM_OPTIONAL) gets the covered mark (kItemHidden) and is reported changed.
bool gridCheckConflict(script::VM& vm, GridObj* grid, std::uint32_t item, const std::set<std::uint32_t>& ignore);
// The item's controller, made on the first request (its variable "<item>" holds the index) and
// the same object on later ones; null for an index outside the item list or a removed item.
script::Ref<script::Object> gridItemController(script::VM& vm, GridObj* grid, std::uint32_t item);
// Destroys the controller of a removed item, when it has one.
void gridItemControllerRemoved(script::VM& vm, GridObj* grid, std::uint32_t item);

// --- Cover and divisions (engine/maprender) -------------------------------------------------

// Forgets the laying tools' piece cache of a grid that is going away (engine/tools/laying/track_pieces.cpp).
void dropPieceCache(const GridObj* grid);
// The renderer's cover pass (fixGridCover) over the inclusive cell rectangle (clamped to the
// map), reading the grid's template objects and view mode itself. Logs nothing.
void fixGridCoverArea(script::VM& vm, GridObj* grid, int x0, int z0, int x1, int z1);
// Marks the divisions of the grid's render cache that the closing batch touched: the terrain
// of the cover rectangle and the items added, removed and changed (nothing without a cache).
void markRenderCache(script::VM& vm, GridObj* grid, const GridEditState& state, const CellRect& cover,
                     const std::vector<std::uint32_t>& removed);

// --- Sound (engine/sound) -------------------------------------------------------------------

// Whether the sound layer writes its debug log lines (VESK_DEBUG_AUDIO, read by the sound
// natives); other parts of the engine add their sound-related debug lines under it too.
bool soundDebug();

} // namespace vesk::engine
