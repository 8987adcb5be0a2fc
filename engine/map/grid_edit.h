#pragma once
// Edit batches of a grid: every change to a loaded map lies between gridEditBegin and
// gridEditEnd. Batches nest; the outermost gridEditEnd brings, in this order, the ground cover,
// the render cache, the item change stamps, the simulation and the controllers of removed items
// up to date. The per-grid record also holds the map's item index (template properties, spatial
// buckets, reverse links), rebuilt whenever the grid's map has been replaced. Main thread only.
#include "engine/objects/members.h"
#include "script/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

class GridObj;
class ObjectObj;
struct GridData;

// An inclusive rectangle of cells; the cleared value is neutral under extend.
struct CellRect {
    static constexpr std::int32_t kClear = 1073741824;
    std::int32_t minX = kClear, minZ = kClear, maxX = -kClear, maxZ = -kClear;

    bool empty() const { return maxX < minX || maxZ < minZ; }
    void clear() { *this = CellRect{}; }
    void extend(const CellRect& o);
    void extend(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) { extend(CellRect{x0, z0, x1, z1}); }
};

// The largest template width or length taken from a template object.
constexpr std::int32_t kMaxTemplateSide = 65536;

// The properties of one item template, read from its template object (readTemplateInfo).
struct TemplateInfo {
    bool known = false;        // the grid has a template object of this name
    std::int32_t width = 1;    // cells along x at rotation 0, 1 to kMaxTemplateSide
    std::int32_t length = 1;   // cells along z at rotation 0, at least 1
    std::int32_t type = 0;
    std::int32_t height = 256;     // map height units ("height" * 256, truncated)
    std::int32_t negHeight = 0;    // whole units below the base
    std::int32_t offsetX = 0;
    std::int32_t offsetZ = 0;
    std::uint32_t flags = 0;       // or-ed with the item's own flags
    std::uint32_t diagonals = 0;
    std::int32_t connections = 0;
    ObjectObj* object = nullptr;   // not counted; null when the object is of another class
    bool walkMapDone = false;
    const std::vector<std::uint32_t>* walkMap = nullptr;  // owned by the citizen simulation
    bool pathsChecked = false;
    bool hasPaths = false;
    bool isSwitch = false;         // "veskSwitch" present and not 0
};

struct GridEditState {
    std::weak_ptr<GridData> map;  // the map the index was built for
    std::vector<TemplateInfo> templates;  // at the map's templateNames indices
    std::unordered_map<std::string, std::uint32_t> templateByName;  // first index of a name
    std::int32_t bucketShift = 4;  // bucket side 2^shift cells, at most 8
    std::int32_t bucketColumns = 0;
    std::int32_t bucketRows = 0;
    // Items not removed, by the bucket of their origin cell (row-major), ascending within each.
    std::vector<std::vector<std::uint32_t>> buckets;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> linkedFrom;  // item -> items linking it
    std::int32_t depth = 0;  // open batches
    std::vector<std::uint32_t> addedItems;    // in order of addition
    std::vector<std::uint32_t> removedItems;  // in order of removal
    std::set<std::uint32_t> changedItems;     // changed in place
    CellRect coverRect;    // ground cover and render data to refresh
    CellRect terrainRect;  // terrain heights or water changed, for the simulation
    bool holdSimulation = false;
    std::vector<std::uint32_t> heldAdded;
    std::vector<std::uint32_t> heldRemoved;
    CellRect heldTerrainRect;
};

// The grid's record, refreshed when the grid has a map and the record was built for another.
GridEditState& gridEditState(script::VM& vm, GridObj* grid);
// Opens a batch (depth + 1).
void gridEditBegin(script::VM& vm, GridObj* grid);
// Closes a batch; the one that brings depth back to 0 (or finds it at 0) applies the marks.
void gridEditEnd(script::VM& vm, GridObj* grid);
// true: holds simulation notices back; false: delivers what was held.
void gridEditHoldSimulation(script::VM& vm, GridObj* grid, bool hold);
// Marks an item changed in place / a cell rectangle changed (terrain: also for the simulation).
// Both take the record as it is, without refreshing it.
void gridEditItemChanged(GridObj* grid, std::uint32_t item);
void gridEditCellsChanged(GridObj* grid, int x0, int z0, int x1, int z1, bool terrain);
// A template's "height" (whole units) in map height units: x 256, truncated toward zero.
std::int32_t templateHeightUnits(float height);
// One template's properties from the grid's template object of that name; defaults without one.
TemplateInfo readTemplateInfo(script::VM& vm, GridObj* grid, const std::string& name);


// Forgets the grid's record (the grid object is going away).
void dropGridEditState(const GridObj* grid);

// An open batch for the length of a scope: gridEditBegin now, gridEditEnd when the scope ends,
// also when a script error unwinds through it. Natives open their batches this way so that a
// failure inside never leaves the grid's depth raised (which would keep every later batch of
// that grid from applying).
class GridEditBatch {
public:
    GridEditBatch(script::VM& vm, GridObj* grid);
    // While unwinding, a failure of the closing gridEditEnd is logged, not thrown.
    ~GridEditBatch() noexcept(false);
    GridEditBatch(const GridEditBatch&) = delete;
    GridEditBatch& operator=(const GridEditBatch&) = delete;

private:
    script::VM& vm_;
    GridObj* grid_;
    int uncaught_;
};

} // namespace vesk::engine
