#pragma once
// The piece model of the laying tools: the shapes of road, track and tram piece templates read
// from their script fields, an index of every useful quarter turn of every piece by its turned
// connection masks, the placement record the laying operations plan with (and its height rule),
// and the commit of a plan as preview items. Heights are in map units (256 per script unit);
// kAutoHeight asks for a height from the terrain. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
struct GridData;
struct ToolState;

constexpr int kAutoHeight = -32768;

// Flag bits shared by template flags, requested flags and placement flags.
namespace piece_flags {
constexpr std::uint32_t kFollowHighest = 0x1;   // height from the highest terrain point
constexpr std::uint32_t kReplaces = 0x2;        // the placement replaces an item, keeps its height
constexpr std::uint32_t kNoPiece = 0x200;       // fallback or missing piece: counts as none
constexpr std::uint32_t kBridge = 0x4000;
constexpr std::uint32_t kTunnel = 0x8000;
constexpr std::uint32_t kMapEdge = 0x40000;
constexpr std::uint32_t kPlanned = 0x100000;    // every placement and item made here
constexpr std::uint32_t kKeyMask = 0xCF0F0;     // the flags a piece is indexed under
}  // namespace piece_flags

struct PieceShape {
    std::string name;
    script::Object* templateObject = nullptr;  // not owned; null: the grid has no such template
    std::int32_t width = 1;
    std::int32_t length = 1;
    std::int32_t height = 256;
    std::int32_t negHeight = 0;
    std::int32_t type = 0;
    std::int32_t variation = 0;
    std::int32_t offsetx = 0;
    std::int32_t offsetz = 0;
    std::int32_t minY = -65280;
    std::uint32_t flags = 0;
    std::uint32_t connections = 0;
    std::uint32_t connections2 = 0;
    std::uint32_t diagonals = 0;
};

// type, variation, turned connections, turned connections2, key flags; ordered lexicographically.
struct PieceKey {
    std::uint32_t type = 0, variation = 0, connections = 0, connections2 = 0, flags = 0;
    bool operator<(const PieceKey& o) const {
        return std::tie(type, variation, connections, connections2, flags) <
               std::tie(o.type, o.variation, o.connections, o.connections2, o.flags);
    }
};

struct PieceEntry {
    int rotation = 0;
    const PieceShape* shape = nullptr;
};

// One per live grid object (by its serial), dropped with it.
struct PieceCache {
    // The registry the index was built from: template ids in order with their objects' address
    // and object number, so that re-registered templates rebuild it even at an unchanged count.
    std::vector<std::tuple<std::string, const script::Object*, std::uint64_t>> registry;
    bool built = false;
    // Shapes by template name; a missing template is cached with a null templateObject. Entries
    // are only dropped by a rebuild, so shape addresses stay valid until then.
    std::unordered_map<std::string, PieceShape> shapes;
    std::map<PieceKey, PieceEntry> index;  // every indexed quarter turn: O(log n) per lookup
    std::weak_ptr<const GridData> mapData;
    std::vector<const PieceShape*> byTemplateIndex;  // by the map's template index, filled lazily
};

struct PiecePlacement {
    const PieceShape* shape = nullptr;  // null: no piece
    std::int32_t item = -1;             // the map item this placement is; -1 for a new piece
    std::int32_t x = 0, y = 0, z = 0;   // corner cell with the smallest x and z; height
    std::int32_t rotation = 0;
    std::int32_t sizeX = 1, sizeZ = 1;
    std::uint32_t flags = 0;
    std::uint32_t connections = 0, connections2 = 0;  // turned to rotation
    std::int32_t parentItem = -1;
    std::int32_t parentPlacement = -1;
    std::int32_t itemByte = 0;
    std::string name;

    // The shape's flags or-ed with the placement's.
    std::uint32_t allFlags() const { return flags | (shape ? shape->flags : 0u); }
    // No piece: no shape, or the no-piece bit on the shape or the placement.
    bool isNoPiece() const { return !shape || (allFlags() & piece_flags::kNoPiece) != 0; }
};

// One laying operation; a local of the operation (owns only its placements).
struct LayContext {
    script::VM& vm;
    script::Object* mapView;
    GridObj* grid;
    GridData* map;
    PieceCache* cache;
    ToolState* state;
    std::vector<PiecePlacement> placements;
    int editMode = 1;
    int toolMode = 0;
    int toolType = 0;
    int toolSize = 0;
    int heightOffset = 0;  // 512 - the map's base height
};

// Refreshes the grid's piece cache and reads the view's tool variables. The grid must have a map.
LayContext makeLayContext(script::VM& vm, script::Object* mapView, GridObj* grid);
// The shape of a template, read once per cache build; null when the grid has no such template.
// A field that does not convert raises the VM's error.
const PieceShape* pieceShape(LayContext& ctx, const std::string& name);
// The placement of the piece wanted for the block whose corner cell is (x, z), with fallbacks;
// a placement without a shape (flags 0x100200) when nothing fits.
PiecePlacement findPiece(LayContext& ctx, int x, int height, int z, std::uint32_t connections,
                         std::uint32_t connections2, int type, int variation, std::uint32_t flags);
// A placement of `shape` with its corner at (x, z), turned by `rotation`, with its height.
PiecePlacement makePlacement(LayContext& ctx, const PieceShape* shape, int x, int height, int z, int rotation,
                             std::uint32_t flags);
// The corner of the block a placement lies in (the inverse of findPiece's placing); blockSize 1
// for alleys, 4 otherwise. Without a shape, the placement's own corner.
void pieceBlockCorner(const PiecePlacement& p, int blockSize, int& bx, int& bz);
// An existing map item as a placement.
PiecePlacement placementOfItem(LayContext& ctx, int item);
// Adds the new placements as items (heights clamped to +-31743) and lists every placement's item
// as the tool's preview. Call inside an edit batch.
void commitPlacements(LayContext& ctx);
// Removes the tool's preview items and unselects the replaced items. Call inside an edit batch.
void clearLayPreview(LayContext& ctx);
// The same without a context: it reads no piece template, so it works while one cannot be read.
void clearLayPreview(script::VM& vm, script::Object* mapView, GridObj* grid);

} // namespace vesk::engine
