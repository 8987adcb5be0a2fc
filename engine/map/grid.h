#pragma once
// One loaded map in memory: size, terrain, items, names and the records other subsystems keep
// with the map (curved roads, ground-paint edges, procedural buildings).
//
// Height units: 256 units make one cell side (world y = h * cellSize / 256). Terrain heights are
// held in map units; item heights stay in file units (map value + baseHeight - 512) and every
// user converts with mapHeightOf. The centre of the map is the world origin.
//
// Items are never erased while a map is loaded: deletion sets `removed`, so item indices stay
// stable until the map is saved or resized.
#include "core/bytes.h"
#include "engine/map/terrain_heights.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

// A partly painted cell: the pavement variant and the part of the cell it covers, one or two
// half-planes a*u + b*v + c >= 0 in the cell's own coordinates (u, v from 0 to 1).
struct PaintEdge {
    std::uint8_t kind = 0;     // pavement variant 0..7
    std::uint8_t lines = 1;    // half-planes used, 1 or 2
    std::uint8_t combine = 0;  // 0: both half-planes hold; 1: either holds
    float a1 = 0, b1 = 0, c1 = 0;
    float a2 = 0, b2 = 0, c2 = 0;
};

// The key of cell (x, z) in a map of paint edges (GridData::paintEdges and a template's): (z << 16) | x.
inline std::uint32_t paintEdgeKey(int x, int z) {
    return static_cast<std::uint32_t>(z) << 16 | static_cast<std::uint32_t>(x);
}

// Cell flag bits (GridData::cellFlags). Only kStoredCellFlags reach the file.
constexpr std::uint16_t kCellPaintMask = 0x0007;  // ground paint value of the terrain brushes
constexpr std::uint16_t kCellBuiltUp = 0x0008;
constexpr std::uint16_t kCellOverlay = 0x0020;
constexpr std::uint16_t kCellMark = 0x0040;
constexpr std::uint16_t kCellItemCover = 0x0F00;  // recomputed by the cover pass
constexpr std::uint16_t kCellHeightFixed = 0x1000;
constexpr std::uint16_t kCellWater = 0x2000;
constexpr std::uint16_t kStoredCellFlags = 0x3FFF;

// Item flag bits (GridData::Item::flags) that the map model itself acts on.
constexpr std::uint32_t kItemTemp = 0x100000;        // GRID_ITEM_TEMP: dropped by the resize
constexpr std::uint32_t kItemHidden = 0x400000;      // hidden optional item
constexpr std::uint32_t kStoredItemFlags = 0x72580000;

// Water stays only where some corner of the cell lies below this map height.
constexpr int kWaterLevel = -320;

struct GridData {
    struct Item {
        std::uint16_t templateIndex = 0;  // into templateNames; 14 bits used
        std::uint8_t rotation = 0;        // quarter turns 0..3
        std::int16_t x = 0;               // origin cell column (lowest x of the footprint)
        std::int16_t height = 0;          // base height in FILE units (see mapHeightOf)
        std::int16_t z = 0;               // origin cell row (lowest z)
        std::uint32_t link = 0;           // 1-based index of the parent item, 0 = none
        std::uint32_t aux = 0;            // texture variation 0..255 (0 = the template's own)
        std::uint32_t flags = 0;          // GRID_ITEM_* bits 8..31 (bit 1: preview item)
        bool removed = false;
        float angle = 0.0f;    // radians added to the quarter turns
        float offsetX = 0.0f;  // world units
        float offsetZ = 0.0f;
        float scale = 1.0f;
        std::int8_t typeOverride = -1;  // -1: the template's type; not stored
    };

    // A curved road or track: a cubic curve between two end points.
    struct CurveRoad {
        struct Stop {
            float position = 0.0f;  // arc length from the start
            std::int8_t side = 1;
            std::uint8_t type = 0;    // 0 bus, 1 tram
            std::uint8_t design = 0;
        };
        std::array<float, 3> startPoint{0.0f, 0.0f, 0.0f};
        std::array<float, 2> startDir{1.0f, 0.0f};
        std::array<float, 3> endPoint{0.0f, 0.0f, 0.0f};
        std::array<float, 2> endDir{1.0f, 0.0f};
        float startHandle = 0.0f;
        float endHandle = 0.0f;
        std::int32_t kind = 0;
        std::uint8_t flags = 0;
        std::vector<Stop> stops;
        std::uint8_t level = 0;
        std::string name;
    };

    // A building generated from its footprint outline.
    struct ProcBuilding {
        struct Passage {
            float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
            float halfWidth = 0, bottom = 0, top = 0;
        };
        std::vector<std::pair<float, float>> corners;  // world (x, z)
        float base = 0.0f;
        float height = 8.0f;
        float roofHeight = 0.0f;
        std::uint8_t kind = 0;  // 7 bits used
        std::uint8_t type = 0;
        float frontX = 0.0f;
        float frontZ = 0.0f;
        std::vector<Passage> passages;
    };

    std::int32_t width = 0;   // cell columns (world x)
    std::int32_t height = 0;  // cell rows (world z)
    float cellSize = 3.0f;
    std::int32_t divisionShift = 4;
    std::uint16_t baseHeight = 512;
    TerrainHeights heights;                 // map units, index z * width + x; each change raises its stamp
    std::vector<std::uint16_t> cellFlags;   // same indexing
    // Per cell the ground normal an item imposes, bytes x, y, z = (n + 1) * 127 in bits 16-23,
    // 8-15, 0-7; 0 none. Written by the cover pass of the map renderer; never stored.
    std::vector<std::uint32_t> cellNormals;
    std::vector<std::string> templateNames;
    std::vector<Item> items;
    std::vector<std::string> itemNames;  // may be shorter than items (missing = empty name)
    std::vector<CurveRoad> curves;
    std::set<std::uint32_t> curveAnchors;    // kept by the curve subsystem; never stored
    std::vector<std::uint8_t> curveCover;    // kept by the curve subsystem; never stored
    std::map<std::uint32_t, PaintEdge> paintEdges;  // key (z << 16) | x
    std::vector<ProcBuilding> procBuildings;

    std::size_t cells() const {
        return static_cast<std::size_t>(width > 0 ? width : 0) * static_cast<std::size_t>(height > 0 ? height : 0);
    }
};

// An item's height in map units: stored height - baseHeight + 512 (16-bit wrap).
inline std::int16_t mapHeightOf(const GridData& map, std::int16_t stored) {
    return static_cast<std::int16_t>(stored - map.baseHeight + 512);
}
// A map height as an item stores it: map value + baseHeight - 512 (16-bit wrap).
inline std::int16_t storedHeightOf(const GridData& map, std::int16_t mapValue) {
    return static_cast<std::int16_t>(mapValue + map.baseHeight - 512);
}

// One entry per item: 0 for a removed item, else its 1-based position among the items that are
// not removed (its index in a saved file plus one). Links and item references are translated
// through it when a map is saved.
std::vector<std::uint32_t> savedItemRefs(const GridData& map);

// The item reached from `item` (in range) by following links that name an item of the map, at
// most `maxSteps` of them.
std::uint32_t itemLinkRoot(const GridData& map, std::uint32_t item, int maxSteps);

// After a map was read from a file: clears the cover bits 8..11 and bit 14 of every cell, and the
// water bit where the lowest of the cell's four corners (clamped to the map) is at least -320.
void prepareTerrainCells(GridData& map);

} // namespace vesk::engine
