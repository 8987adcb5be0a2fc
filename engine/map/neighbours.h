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

// One byte (1 added, 0 removed) and the curve's record with stops and name: the payload of the
// timeline's curve edit and curve rename records.
Bytes curveActionBytes(const GridData::CurveRoad& curve, bool added);
// The mirror of curveActionBytes; false for fewer than 61 bytes, a damaged record or invalid
// values. `added` is set whenever there are 61 bytes.
bool curveFromActionBytes(const Bytes& bytes, GridData::CurveRoad& curve, bool& added);
// Rebuilds map.curveAnchors: per stop, the first live item of its template at its anchor cell.
// One pass over the items and one sampling per curve with stops; after loads and edits only.
void refreshCurveAnchors(GridData& map);
// Adds the curve (unless the list holds the same curve, by sameCurve) and levels the terrain
// under it and its junctions, or removes the first same curve; then rebuilds the stop anchors,
// appends the changed rectangles (the curve's, and its junctions' before and after) to the
// grid's curve changes, raises curveGeneration and marks the cells changed. Nothing without a
// map; a record holding a float the map file could not keep is refused with one warning.
void applyCurveEdit(script::VM& vm, GridObj* grid, const GridData::CurveRoad& curve, bool add);
// Same ground geometry and handles (each within 0.01) and the same kind; heights, flags, level,
// stops and name are not compared.
bool sameCurve(const GridData::CurveRoad& a, const GridData::CurveRoad& b);
// Called after each item template is loaded, with its name: makes the derived templates whose
// source pieces are now all loaded. Every failure ends in the log.
void portCrossingTemplates(script::VM& vm, GridObj* grid, const std::string& templateId);

// --- Procedural building records (engine/buildings) -----------------------------------------
// Their map-file section is a row of the section table, registered by engine/buildings.

// The building's record: 24 + 8n bytes, or 26 + 8n + 28m with passages.
Bytes procBuildingBytes(const GridData::ProcBuilding& building);
// True when `bytes` is exactly one accepted record whose floats are all finite and within 1e6.
bool procBuildingFromBytes(const Bytes& bytes, GridData::ProcBuilding& building);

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

// The paint edges of a cell rectangle as a timeline action's payload.
Bytes paintEdgeActionBytes(const GridData& map, int x, int z, int width, int length);
// Replaces the paint edges of the payload's rectangle (returned) by its records; false for fewer
// than 12 bytes.
bool applyPaintEdgeAction(GridData& map, const Bytes& payload, int& x, int& z, int& width, int& length);
// Moves the payload's rectangle by (dx, dz) (16-bit) when it holds at least 4 bytes.
void shiftPaintEdgeAction(Bytes& payload, int dx, int dz);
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

// --- Footprints and divisions (engine/maprender) --------------------------------------------

// An item template's footprint turned by an item's rotation: its size along x (width) and z
// (length) and its diagonals word (each 16-bit half rotated right by 4 bits per quarter turn;
// 0 covers the whole rectangle).
struct ItemFootprint {
    int sizeX = 1;
    int sizeZ = 1;
    std::uint32_t diagonals = 0;
};
// Forgets the laying tools' piece cache of a grid that is going away (engine/tools/laying/track_pieces.cpp).
void dropPieceCache(const GridObj* grid);
// The footprint of a template of width x length cells turned by `rotation` quarter turns.
ItemFootprint itemFootprint(int width, int length, std::uint32_t diagonals, int rotation);
// The cover bits (0, one or two triangles, or 0xF00) the footprint puts on its cell (dx, dz);
// `flags` is the item's flag set. Two items share a cell's space when their bits share a bit.
std::uint32_t itemCellCover(const ItemFootprint& footprint, std::uint32_t flags, int dx, int dz);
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
