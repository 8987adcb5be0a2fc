#pragma once
// The traffic maps of a simulation: what the scene's shader hooks read of a map's traffic (which
// lanes run near each ground point, how busy each lane node is, where pedestrians have trodden
// and left footprints, which lanes a snowplow has cleared). The record exists only while shader
// hooks are registered; its plowed values also slow road traffic (roadWeatherFactor).
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vesk::script {
class Object;
class VM;
}

namespace vesk::engine {

class GridObj;
struct SimState;
struct SurfaceMap;  // engine/maprender/surface_map.h

// One walker row's footprint trail.
struct FootTracker {
    float lastX = 0, lastZ = 0;
    float carry = 0;        // distance walked since the last footprint
    std::uint8_t side = 0;  // which foot comes next
    std::uint8_t valid = 0;
};

// Footprint atlas layout: 4096 slots of 32 x 32 one-byte texels, 64 slots to an atlas row.
constexpr int kFootTileTexels = 32;
constexpr int kFootSlots = 4096;
constexpr int kFootAtlasSize = 2048;
constexpr float kFootTexel = 0.05f;  // world units per texel
// Cells of a lane-list grid cell keep at most this many lanes; at most this many lanes are listed.
constexpr std::size_t kLanesPerCell = 40;
constexpr std::size_t kMaxListedLanes = 0x3FFFF;
// Trodden keys pack 16 bits per axis: a map this wide (world units) on an axis keeps no trodden
// cells and no footprints.
constexpr std::int32_t kTroddenAxisLimit = 65536;

struct TrafficMaps {
    TrafficMaps() = default;
    TrafficMaps(const TrafficMaps&) = delete;
    TrafficMaps& operator=(const TrafficMaps&) = delete;
    // Destroys the lane and footprint textures when a device is installed: they end with the
    // record, not with the process.
    ~TrafficMaps();

    std::int32_t mapWidth = 0, mapHeight = 0;  // one-unit cells
    float originX = 0, originZ = 0;            // world position of the map's corner
    std::int32_t laneGridWidth = 0, laneGridHeight = 0;  // two-unit lane-list cells
    // Four u16 per lane-list cell: first entry (low, high 16 bits), near count, count.
    std::vector<std::uint16_t> laneCells;
    std::vector<float> laneEntries;  // lane indices, cell after cell, nearest first
    std::uint32_t cellTableStart = 0;
    std::uint8_t built = 0;
    std::uint64_t graphVersion = 0;
    std::vector<std::int32_t> laneOfNode;  // per lane node: lane index, -1 not listed
    std::vector<std::int32_t> lanes;       // per lane: its node
    // Per lane node; they grow with the graph and keep their values across lane-list rebuilds.
    std::vector<float> busySeconds;
    std::vector<float> cleared;    // plowed freshness: 1 right after a plow, fading to 0
    std::vector<float> plowCover;  // 0 .. 1, only grows
    std::uint8_t plowDirty = 0;
    std::uint8_t laneListsDirty = 1;
    std::uint32_t laneTexture = 0;
    // Trodden cells, a sparse set: key = x | (y << 16); the two vectors are parallel, and the
    // index maps each key to its position (swap-removal keeps them dense). O(1) per walker.
    std::vector<std::uint32_t> troddenKeys;
    std::vector<float> troddenSeconds;
    std::unordered_map<std::uint32_t, std::int32_t> troddenIndex;
    std::vector<std::uint8_t> troddenGrid;  // mapWidth x mapHeight, row-major; empty on oversize maps
    std::uint8_t surfaceStamped = 0;
    const SurfaceMap* surfaceMap = nullptr;  // the ground surface map last stamped, not owned
    std::int32_t troddenTileCols = 0, troddenTileRows = 0;  // 64 x 64-cell tiles
    std::vector<std::uint8_t> troddenTileDirty;
    std::uint8_t troddenDirty = 0;
    float clock = 0;  // simulation seconds since creation
    std::uint8_t busyDirty = 0;
    double lastLaneUpload = -1.0;
    float fadeSeconds = 0;  // the grid's "veskFootprints" of this tick
    std::int32_t footTileCols = 0, footTileRows = 0;  // 0 until the footprint store is set up
    std::vector<std::uint16_t> footTileSlot;  // per tile: slot + 1, 0 none
    std::vector<std::uint8_t> footAtlas;      // kFootAtlasSize^2 bytes
    std::vector<std::int32_t> footSlotTile;   // per slot: its tile, -1 free
    std::vector<float> footSlotStamp;         // per slot: clock at its last footprint
    std::vector<std::uint8_t> footSlotDirty;
    std::int32_t footFreeSlots = 0;
    std::uint8_t footAtlasFull = 0;
    std::array<std::int32_t, 4> footDirtyRect{0, 0, -1, -1};  // min col, min row, max col, max row
    std::vector<FootTracker> footTrackers;  // per walker row
    float footFadeAccum = 0;
    std::uint32_t footTexture = 0;
    // The map is too wide for trodden keys (kTroddenAxisLimit): no trodden cells, no footprints.
    bool oversize = false;
    // A texture would not fit the device or its values would not stay exact floats: logged once.
    bool laneTooLargeLogged = false, footTooLargeLogged = false;
};

// The lane traffic texture (RGBA32F, 1024 texels a row), its rectangle and lane-cell terms, after
// uploading what changed: the whole texture after a lane-list rebuild, else the lane block at most
// every 0.2 s; also stamps the trodden cells into the grid's surface map. False, nothing written,
// without a simulation, record or lane lists, without a device, or when the texture would exceed
// the device's size or hold cell values past 2^24.
bool gridTrafficMaps(script::Object* map, std::uint32_t& texture, float trafficRect[4], float laneCells[4]);
// The footprint texture (R8: the atlas, then the tile table) and its rectangle, after uploading
// the changed tile-table rectangle and the dirty slots (the whole atlas past 1024 of them). False,
// nothing written, without a footprint store or device, or past the device's size.
bool gridFootprints(script::Object* map, std::uint32_t& texture, float rect[4]);
// Seconds of the steady clock that paces the lane-texture refreshes; tests replace it.
extern double (*trafficMapsClock)();

// Once per simulation tick, last: creates the record when shader hooks are registered and keeps
// it up to date (lane lists, busy lanes, trodden cells, footprints, plowed lanes). With no hook
// registered or dt <= 0 it touches nothing. `grid` may be null (footprints then off).
void simTrafficMapsTick(script::VM& vm, GridObj* grid, SimState& state, float dt);

// The lane lists (lanes, laneOfNode, lane-list grid) rebuilt from the state's lane graph.
void buildLaneLists(TrafficMaps& maps, const SimState& state);
// Footprints of this tick: reads "veskFootprints", stamps the walkers' trails and fades the atlas.
void stepFootprints(script::VM& vm, GridObj* grid, TrafficMaps& maps, const SimState& state, float dt);
// Frees an atlas slot (nothing when it is free already).
void freeFootSlot(TrafficMaps& maps, int slot);

} // namespace vesk::engine
