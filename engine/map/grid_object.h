#pragma once
// The "gsGrid" script object: owns the loaded map, the bytes of the file it came from, the
// item-template objects of the scripts, the render cache and the simulation.
#include "core/bytes.h"
#include "engine/map/grid.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk::engine {

class TerrainCache;  // the map renderer's cache of a grid
struct SimState;     // the simulation of a grid
struct TrafficLightCache;  // the scene's traffic lights of a grid
struct PickCache;          // the picking index and item controllers of a grid (engine/tools/picking.h)

// One applied change of a grid's items: the item stamp right after it and the items it touched
// (ascending, without duplicates).
struct ItemChange {
    std::uint64_t stamp = 0;
    std::vector<std::uint32_t> items;
};

class GridObj;

// What the floors above the map run for a grid, installed from above (installEngineHooks,
// engine/engine.h). With none installed a grid builds no simulation and its frame ticks only its
// children.
struct GridHooks {
    // After `install` made a map current: builds the grid's simulation from the file's sections
    // (loadSimulation, engine/sim/run/simulation.h).
    void (*mapInstalled)(script::VM& vm, GridObj* grid, const Bytes& file) = nullptr;
    // The grid's own part of a frame, before its children tick (tickSimulation).
    void (*frame)(script::VM& vm, GridObj* grid, float dt) = nullptr;
};
// Replaces the installed hooks. Main thread only, like the grids that call them.
void setGridHooks(const GridHooks& hooks);
const GridHooks& gridHooks();

class GridObj : public script::Object {
public:
    // Takes the next process-wide serial.
    explicit GridObj(const script::ClassInfo* cls);
    // Also drops the grid's edit record, so that a later grid at this address starts afresh, and
    // the event handlers of its template objects.
    ~GridObj() override;
    // The installed frame hook (one simulation frame), then the children.
    void tick(script::VM& vm, float dt) override;

    // Makes `map` the current map with `file` as its file bytes, raises mapGeneration and runs
    // the installed map hook (which builds a new simulation).
    void install(script::VM& vm, std::shared_ptr<GridData> map, Bytes file);

    std::map<std::string, script::Ref<script::Object>> templateObjects;  // by template id
    std::vector<std::string> templateOrder;  // template ids in the order they were loaded
    // Derived templates whose making failed after their object was created: not tried again.
    std::set<std::string> failedDerivedTemplates;
    std::shared_ptr<GridData> data;          // null until a map is loaded or created
    std::shared_ptr<const Bytes> fileBytes;  // the file `data` came from; "saveToFile" rewrites it
    // Unique among all grid objects of the process, never reused (caches keyed by a grid use it,
    // not the object's address).
    const std::uint64_t serial;
    std::uint64_t mapGeneration = 0;  // +1 per installed map
    // +1 per procedural building appended after loading, and when the import empties the list.
    std::uint64_t procBuildingGeneration = 0;
    // The building each of the last rises of procBuildingGeneration changed, oldest first, the
    // last one for its current value; kAllProcBuildings when the list was emptied. At most
    // kProcBuildingEditLog entries (procBuildingChanged).
    std::vector<std::uint32_t> procBuildingEdits;
    static constexpr std::uint32_t kAllProcBuildings = ~std::uint32_t{0};
    static constexpr std::size_t kProcBuildingEditLog = 64;
    std::uint64_t procBuildingEditsEnd = 0;  // procBuildingGeneration at the last logged change
    // Raises procBuildingGeneration for a change of one building (appended or edited in place;
    // kAllProcBuildings for any other change of the list) and logs it.
    void procBuildingChanged(std::uint32_t building);
    // The buildings changed after generation `since` (ascending, unique): false when the log
    // cannot tell (a rise that was not logged, a generation older than the log, or a change of
    // the whole list), and the caller must take every building as changed.
    bool procBuildingsChangedSince(std::uint64_t since, std::vector<std::uint32_t>& out) const;
    std::shared_ptr<TerrainCache> renderCache;  // the terrain cache (ensureGridCache)
    // The traffic lights' items and lamps (addTrafficLights); they go with the grid, since its
    // edit counters start afresh in a new grid.
    std::shared_ptr<TrafficLightCache> trafficLights;
    // View mode bits (script member "viewMode"): 0x8 trees, 0x10 transport, 0x20 other items and
    // ground cover, 0x100 tunnels; viewGeneration rises when bits 1-7 change.
    std::uint32_t viewMode = 254;
    std::uint64_t viewGeneration = 0;
    std::shared_ptr<SimState> simulation;

    // Item change stamps (item_stamps.h): +1 per recorded change; the log holds the last 64
    // changes, oldest first, consecutive stamps ending at itemStamp.
    std::uint64_t itemStamp = 0;
    std::vector<ItemChange> itemChangeLog;
    // Filled by the code that changes curve roads, emptied when the simulation is told.
    bool curveChangePending = false;
    std::vector<std::array<int, 4>> curveChangeRects;  // x0, z0, x1, z1 in cells
    std::uint64_t curveGeneration = 0;  // +1 per curve edit; the map renderer rebuilds curve meshes on change
    // The curve tool's preview, drawn by the map renderer; a change must come with a new curveGeneration.
    bool previewShown = false;
    bool previewBlocked = false;  // the preview cannot be built: drawn red
    GridData::CurveRoad previewCurve;
    std::vector<GridData::CurveRoad> previewCurves;  // further preview curves
    // The block index of the items for picking, and the items' script controllers (pickCache).
    std::shared_ptr<PickCache> pickIndex;

    // Item colour changes queued by the item controllers' "setColor"; the map collector applies
    // and empties the list on its next frame.
    struct ItemStateChange {
        std::uint32_t item = 0;
        std::uint32_t value = 0;  // colour 0xAARRGGBB
        std::uint8_t linked = 0;  // 1: also the items linked to the same root
    };
    std::vector<ItemStateChange> itemStateChanges;

    // The highlight overlay: highlighted cells (index z * width + x; their flags carry bit 14,
    // bit 15 for negative) and selected items, redrawn when highlightGeneration changes. The clip
    // shape (cell units) applies only while highlightClipGeneration equals highlightGeneration;
    // a polygon of 3 or more points wins over the circle, a radius <= 0 means no circle.
    std::set<std::uint32_t> highlightedCells;
    std::set<std::uint32_t> selectedItems;
    std::uint64_t highlightGeneration = 0;
    float highlightClipCentre[2] = {0, 0};
    float highlightClipRadius = 0;
    std::vector<std::array<float, 2>> highlightClipPolygon;
    std::uint64_t highlightClipGeneration = ~std::uint64_t{0};
    // Preview item -> the placed item made from it, while a tool commit runs (empty otherwise);
    // children mounted later in the same commit link to the placed copy of their parent.
    std::map<std::uint32_t, std::uint32_t> mountMap;

    // The map collector's animation clock of this grid: steady-clock seconds of the last frame
    // drawn and the time accumulated under "timeSpeed".
    struct AnimationClock {
        bool started = false;
        double last = 0;
        double total = 0;
    };
    AnimationClock animationClock;
};

// The grid object behind a script object, or null.
inline GridObj* asGrid(script::Object* obj) { return dynamic_cast<GridObj*>(obj); }
// The nearest grid object up the parent chain, the object itself included; null when none.
inline GridObj* gridAbove(script::Object* obj) {
    for (; obj; obj = obj->parent)
        if (GridObj* grid = asGrid(obj)) return grid;
    return nullptr;
}

// Test switches of the loader, applied to a freshly read map. VESK_TEST_HILL="x,z,radius,height"
// raises a smooth hill (world units; defaults 0, 0, 40, 15); VESK_TEST_PAINT_AREA="x,z" paints a
// fixed pattern around a cell (the map's centre without a comma).
void applyTestHill(GridData& map, const char* value);
void applyTestPaint(GridData& map, const char* value);

} // namespace vesk::engine
