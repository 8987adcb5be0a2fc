#pragma once
// The effective shape of a map item, its footprint and the cells it covers, and the test whether
// two items may both stand where they are.
#include "engine/map/grid.h"

#include <cstdint>
#include <vector>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class GridObj;
struct GridEditState;
struct TemplateInfo;

// Template and item flag bits and template types the shape rules test.
// The grid's "viewMode" (GridObj::viewMode) showing every kind of item, and the one showing only
// what lies underground.
constexpr std::uint32_t kViewDefault = 254, kViewUnderground = 0x180;

constexpr std::uint32_t kItemEnableBase = 0x1;
constexpr std::uint32_t kItemCover = 0x4;
constexpr std::uint32_t kItemLockGround = 0x8;
constexpr std::uint32_t kItemSlope1p16 = 0x10;
constexpr std::uint32_t kItemSlope1p8 = 0x20;
constexpr std::uint32_t kItemSlope1p4 = 0x40;
constexpr std::uint32_t kItemSlope1p2 = 0x80;
constexpr std::uint32_t kItemError = 0x200;
constexpr std::uint32_t kItemConcave = 0x400;
constexpr std::uint32_t kItemStop = 0x2000;
constexpr std::uint32_t kItemBridge = 0x4000;
constexpr std::uint32_t kItemTunnel = 0x8000;
constexpr std::uint32_t kItemBlock = 0x10000;
constexpr std::uint32_t kItemSpecial1 = 0x80000;
constexpr std::uint32_t kItemOptional = 0x200000;
constexpr std::uint32_t kItemPillar = 0x800000;
constexpr std::uint32_t kItemPavement = 0x1000000;
constexpr int kTypeAlley = 1;
constexpr int kTypeDoubleTrack = 9;
constexpr int kTypeSmallTram = 10;
constexpr int kTypeTree = 19;
constexpr int kTypeBuilding = 20;
constexpr int kTypeMarker = 21;
inline bool isRoadType(int t) { return t >= 2 && t <= 6; }
inline bool isTramType(int t) { return t >= 10 && t <= 12; }
inline bool isMetroType(int t) { return t >= 13 && t <= 15; }

// The cover bits of one cell: its bottom, right, top and left triangle, all four.
constexpr std::uint32_t kCoverBottom = 0x100, kCoverRight = 0x200, kCoverTop = 0x400, kCoverLeft = 0x800;
constexpr std::uint32_t kCoverFull = 0xF00;

// An item template's footprint turned by an item's rotation: its size along x (width) and z
// (length) and its diagonals word (each 16-bit half rotated right by 4 bits per quarter turn;
// 0 covers the whole rectangle).
struct ItemFootprint {
    int sizeX = 1;
    int sizeZ = 1;
    std::uint32_t diagonals = 0;
};
// The footprint of a template of width x length cells turned by `rotation` quarter turns.
ItemFootprint itemFootprint(int width, int length, std::uint32_t diagonals, int rotation);
// The cover bits (0, one or two triangles, or kCoverFull) the footprint puts on its cell
// (dx, dz); `flags` is the item's flag set. Two items share a cell's space when their bits share
// a bit.
std::uint32_t itemCellCover(const ItemFootprint& footprint, std::uint32_t flags, int dx, int dz);

// The surface height marker of a corner cut away by the diagonal code.
constexpr std::int32_t kCornerCut = 2147483647;

struct ItemShape {
    std::int32_t sizeX = 1;   // cells along x (by rotation)
    std::int32_t sizeZ = 1;
    std::int32_t type = 0;
    std::int32_t height = 0;  // map height units
    std::uint32_t flags = 0;  // template flags | item flags
};

// The item's shape from the grid's refreshed edit record; the default shape for an index outside
// the item list or an item of an unresolved template.
ItemShape gridItemShape(script::VM& vm, GridObj* grid, std::uint32_t item);
// Whether items a (on the map) and b (the newer one) may not both stand where they are.
bool gridItemsConflict(script::VM& vm, GridObj* grid, std::uint32_t a, std::uint32_t b);
// With VESK_DEBUG_CONFLICTS set, once per process: logs how many item pairs of the map conflict
// and the template pairs that conflict most.
void gridDebugConflicts(script::VM& vm, GridObj* grid);

// The same shape from a record as it stands (no refresh).
ItemShape itemShapeOf(const GridEditState& state, const GridData::Item& item);
// The item's template properties; an unresolved template's defaults (1 x 1, nothing else).
const TemplateInfo& itemTemplateOf(const GridEditState& state, const GridData::Item& item);
// Whether the cell covers of items a and b share a cell.
bool coverOverlap(const GridEditState& state, const GridData& map, std::uint32_t a, std::uint32_t b);
// The 16 walk values of the item's cell (dx, dz), sub-cell (j along x, i along z) at bits 8i + 2j.
std::uint32_t walkCellBits(const std::vector<std::uint32_t>& walk, int templateWidth, int rotation, int sizeX, int sizeZ,
                           int dx, int dz);
// The surface height of an item's corner (d, e) from its origin; kCornerCut when cut away.
std::int32_t itemCornerHeight(int rotation, const ItemShape& shape, std::uint32_t diagonals, std::int32_t base, int d, int e);
// The height of an uncut corner on the item's (possibly sloped) surface.
std::int32_t slopeHeight(std::int32_t base, int sx, int sz, int rotation, std::uint32_t flags, std::uint32_t diagonals,
                         int d, int e);

// Item pairs with overlapping covers for which a walk map was asked, since the last debug scan.
extern std::uint64_t conflictWalkMapQueries;

} // namespace vesk::engine
