#pragma once
// What lies under a point of a map view or along a line of sight: the view segment of a map view's
// camera, the nearest vehicle, walker, map item or terrain cell such a segment meets, and the
// per-grid block index of the items that keeps the item test to the blocks a segment crosses.
// Positions are world space (y up); heights are map height units, 256 to a cell side. Nothing
// here reports an error: what is missing yields the empty result. Main thread only.
#include "engine/map/grid.h"
#include "render/math.h"
#include "script/object.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class ControlObj;
class GridObj;
// What the picking needs of one item template, read from the grid's template object.
struct PickTemplateInfo {
    script::Object* object = nullptr;  // the grid's template object (held by the grid); null when none
    std::int32_t width = 1, length = 1;  // in cells, at least 1
    std::int32_t type = 0;
    std::int32_t heightX256 = 0;  // "height" (cells) x 256, truncated toward zero
    std::int32_t flags = 0;
    std::int32_t diagonals = 0;
    bool hasDisplayName = false;  // "displayName" is a non-empty string
};

// One grid's picking index; lives as long as the grid (GridObj::pickCache).
struct PickCache {
    std::weak_ptr<const GridData> map;  // the map the index was built for
    std::uint64_t changeStamp = 0;      // the grid's itemStamp the index is up to
    std::vector<PickTemplateInfo> templates;  // one per template name, in the map's order
    // The longest side in cells of the templates with an object, at least 2: an item's plate lies
    // within that many cells of its anchor cell on every side.
    std::int32_t plateSideMost = 2;
    std::int32_t blockSize = 16;  // cells per block side
    std::int32_t blocksX = 0, blocksZ = 0;
    // Per block (bz * blocksX + bx) the items not removed whose anchor cell lies in it, ascending:
    // an edit inserts or erases by binary search, O(items in the block).
    std::vector<std::vector<std::uint32_t>> buckets;
    // At least the highest height of the items in the buckets (an edit only raises it); below
    // every height when there are none. A plate lies at most 1 + 64 map units above its item.
    std::int32_t itemHeightMost = std::numeric_limits<std::int32_t>::min();
    // The script controllers of items by item index, one reference each (itemController).
    std::unordered_map<std::uint32_t, script::Ref<script::Object>> controllers;
    // Per block a bounding-volume hierarchy over the plates of its items that have a template
    // object, made when a pick first needs the block and made again after an edit touches one of
    // its items or a template is read (plateTreeStale). plateTreeOf: the block whose tree holds
    // an item, kNoPlateTree when none does.
    struct PlateNode {
        float lo[3], hi[3];
        std::uint32_t first = 0, count = 0;  // a leaf's items in `items`; an inner node (count 0): children first, first + 1
    };
    // A leaf item's plate as the exact test takes it: its corner and its extents along x and z.
    struct LeafPlate {
        float corner[3];
        float alongX, alongZ;
    };
    struct PlateTree {
        std::vector<PlateNode> nodes;  // the root first; empty when the block holds no plate
        std::vector<std::uint32_t> items;
        std::vector<LeafPlate> plates;  // beside items
    };
    static constexpr std::uint32_t kNoPlateTree = ~std::uint32_t{0};
    std::vector<PlateTree> plateTrees;
    std::vector<std::uint8_t> plateTreeStale;
    std::vector<std::uint32_t> plateTreeOf;
    // Per block its tree's root box, side by side, so that a pick reads those of its blocks
    // together; `empty` when the block holds no plate.
    struct PlateRoot {
        float lo[3], hi[3];
        bool empty = true;
    };
    std::vector<PlateRoot> plateRoots;
    // Per tile of kTerrainTile x kTerrainTile cells (tz * terrainTilesX + tx) the lowest and the
    // highest terrain of its cells in map units: a cell's surface spans its corner heights h0,
    // hx, hz and hx + hz - h0, as the cell test takes them. A tile with lo > hi is not made yet;
    // it is made when a pick's cells walk first reaches it, and every tile is marked so again
    // when the map's heights stamp is no longer terrainStamp or the map's size changed. The
    // walk passes over the cells of a tile whose box the segment misses. Never read by the
    // simulation.
    static constexpr std::int32_t kTerrainTile = 8;
    struct TerrainTile {
        std::int32_t lo = 1, hi = 0;
    };
    std::vector<TerrainTile> terrainTiles;
    std::int32_t terrainTilesX = 0, terrainWidth = -1, terrainLength = -1;
    std::uint64_t terrainStamp = 0;
    // The lowest and highest terrain of the whole map as for a tile, made at the second walk
    // after the heights changed (so that picks between edits do not read the whole map) and
    // marked not made with the tiles: a walk tests no cell while the segment is above or below it.
    TerrainTile terrainWhole;
    std::uint32_t terrainWalksSinceChange = 0;
    // The blocks a pick's segment enters, nearest first: kept only so that a pick allocates nothing.
    struct BlockEntry {
        float enter;
        std::uint32_t block;
    };
    std::vector<BlockEntry> blockScratch;
};

// What a segment meets first; t < 1 is a hit. At most one of item, vehicle and character is set.
struct Hit {
    float t = 1.0f;  // fraction of the segment
    std::int32_t cellX = -1, cellZ = -1;
    std::int32_t item = -1;
    script::Object* vehicle = nullptr;
    script::Object* character = nullptr;
    std::int32_t level = -32768;  // map height units
};

// "No level given" for intersectGrid and toolPickLevel.
constexpr int kNoPickLevel = -32768;

// The grid's cache, brought up to the grid's map and item stamp (incrementally when it can).
PickCache& pickCache(script::VM& vm, GridObj* grid);
// One entry per template name; fills the entries that have no template object yet.
void refreshPickTemplates(script::VM& vm, GridObj* grid, PickCache& cache);
// Whether the item shows in `viewMode` (the grid's view-mode bits). `item` must be valid.
bool itemShownInView(const std::vector<GridData::Item>& items, const std::vector<PickTemplateInfo>& templates,
                     std::uint32_t item, std::uint32_t viewMode);
// The view segment under the desktop point (px, py) of the map view `control` ("camera" and
// "viewport" members): from the eye to the far plane. False when none can be made.
bool cameraRay(script::VM& vm, script::Object* control, render::Vec3& from, render::Vec3& to, float px, float py);
// The nearest thing the segment meets on the grid; noItems skips the items, sims adds vehicles
// and walkers, `level` (kNoPickLevel: none) picks on the flat plane at that height and only
// items with flag 0x8000.
Hit intersectGrid(script::VM& vm, GridObj* grid, const render::Vec3& from, const render::Vec3& to, bool noItems,
                  bool sims, int level);

// What lies under a point of a map view, in the view's own coordinates.
struct ToolPick {
    bool hit = false;
    std::int32_t cellX = -1, cellZ = -1;
    std::int32_t item = -1;
    render::Vec3 point;  // world point of the hit
    std::int32_t level = kNoPickLevel;
};
// The item or cell under (x, y) of the map view, never a vehicle or walker; with a level as in
// intersectGrid.
ToolPick toolPickLevel(script::VM& vm, ControlObj* mapView, float x, float y, int level, bool noItems);
ToolPick toolPick(script::VM& vm, ControlObj* mapView, float x, float y, bool noItems);

} // namespace vesk::engine
