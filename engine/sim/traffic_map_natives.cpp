// The traffic maps on the GPU for the shader hooks of mods: the lane texture (lane values, lane
// curves, the lane-list entries and cell table) and the footprint texture (atlas and tile table),
// each uploaded incrementally; the trodden cells stamped into the grid's surface map; and the
// grid's "veskFootprints" property.
#include "core/format.h"
#include "core/log.h"
#include "engine/map/grid_object.h"
#include "engine/registrations.h"
#include "engine/sim/neighbours.h"
#include "engine/sim/state.h"
#include "engine/sim/traffic_maps.h"
#include "render/gpu/device.h"
#include "script/vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vesk::engine {

namespace {

using render::gpu::Format;
using render::gpu::PixelLayout;

constexpr int kLaneTextureWidth = 1024;
constexpr int kLanesPerRow = 256;
constexpr int kEntriesPerRow = kLaneTextureWidth * 4;
constexpr int kCellsPerRow = kLaneTextureWidth * 2;
constexpr int kFootSlotsPerAtlasRow = kFootAtlasSize / kFootTileTexels;
// Past this many dirty slots (a quarter of the atlas) the whole atlas goes up in one upload.
constexpr int kFootSlotUploadsMax = 1024;
// Floats hold every integer up to 2^24 exactly; the cell table's values must stay below it.
constexpr double kExactFloatLimit = 16777216.0;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rows of the lane texture: lane rows, entry rows, cell rows.
struct LaneLayout {
    std::int64_t laneRows = 1, entryRows = 1, cellRows = 1;
    std::int64_t rows() const { return laneRows + entryRows + cellRows; }
};

std::int64_t rowsFor(std::int64_t count, std::int64_t perRow) { return std::max<std::int64_t>(1, (count + perRow - 1) / perRow); }

LaneLayout laneLayout(const TrafficMaps& maps) {
    LaneLayout l;
    l.laneRows = rowsFor(static_cast<std::int64_t>(maps.lanes.size()), kLanesPerRow);
    l.entryRows = rowsFor(static_cast<std::int64_t>(maps.laneEntries.size()), kEntriesPerRow);
    l.cellRows = rowsFor(std::int64_t{maps.laneGridWidth} * maps.laneGridHeight, kCellsPerRow);
    return l;
}

// Whether the lane texture fits the device and its cell values (C x 4096 + first entry, and the
// cell table's start) stay exact floats; logs the first refusal of a record.
bool laneTextureFits(TrafficMaps& maps, const LaneLayout& l, int maxSize) {
    const double lastEntry = static_cast<double>(l.laneRows) * kEntriesPerRow + static_cast<double>(maps.laneEntries.size());
    const double tableStart = static_cast<double>(l.laneRows + l.entryRows) * kLaneTextureWidth;
    if (l.rows() <= maxSize && kLaneTextureWidth <= maxSize && lastEntry < kExactFloatLimit && tableStart < kExactFloatLimit)
        return true;
    if (!maps.laneTooLargeLogged) {
        maps.laneTooLargeLogged = true;
        logWrite(LogLevel::Info, formatString("traffic maps: lane texture of %lldx%lld texels (%zu lanes, %zu entries) does "
                                              "not fit the device (%d) or exact floats; none made",
                                              static_cast<long long>(kLaneTextureWidth), static_cast<long long>(l.rows()),
                                              maps.lanes.size(), maps.laneEntries.size(), maxSize));
    }
    return false;
}

void setNearestClamped(render::gpu::Device& d, unsigned texture) {
    render::gpu::SamplingState s;
    s.minFilter = 0;
    s.magFilter = 0;
    s.wrapS = 1;
    s.wrapT = 1;
    s.wrapR = 0;
    s.maxLevel = -1;
    d.textureSampling(texture, &s);
}

// The busy seconds smoothed twice over the lane links: each pass moves a value halfway toward
// the mean of its linked neighbours (in either direction).
std::vector<float> smoothedBusy(const TrafficMaps& maps, const SimState& state) {
    std::vector<float> v = maps.busySeconds;
    const std::size_t n = v.size();
    const std::size_t limit = std::min(n, state.graph.nodes.size());
    std::vector<float> sum(n), count(n);
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        std::fill(count.begin(), count.end(), 0.0f);
        for (std::size_t i = 0; i < limit; ++i)
            for (const int j : state.graph.nodes[i].next) {
                if (j < 0 || static_cast<std::size_t>(j) >= n) continue;
                const auto k = static_cast<std::size_t>(j);
                sum[i] += v[k];
                sum[k] += v[i];
                count[i] += 1;
                count[k] += 1;
            }
        for (std::size_t i = 0; i < n; ++i)
            if (count[i] > 0) v[i] = 0.5f * v[i] + 0.5f * sum[i] / count[i];
    }
    return v;
}

// The lane block: laneRows x 256 texels of (occupancy, plowed freshness, plow cover, 0).
std::vector<float> laneValueTexels(const TrafficMaps& maps, const SimState& state, std::int64_t laneRows) {
    const std::vector<float> busy = smoothedBusy(maps, state);
    std::vector<float> out(static_cast<std::size_t>(laneRows) * kLanesPerRow * 4, 0.0f);
    for (std::size_t k = 0; k < maps.lanes.size(); ++k) {
        const std::int32_t node = maps.lanes[k];
        if (node < 0) continue;
        const auto i = static_cast<std::size_t>(node);
        float* t = &out[4 * k];
        if (i < busy.size()) t[0] = 1.0f - std::exp(-0.25f * busy[i]);
        if (i < maps.cleared.size()) t[1] = maps.cleared[i];
        if (i < maps.plowCover.size()) t[2] = maps.plowCover[i];
    }
    return out;
}

// The whole lane texture: lane values and curves, the entry rows and the cell table.
std::vector<float> wholeLaneImage(const TrafficMaps& maps, const SimState& state, const LaneLayout& l,
                                  const std::vector<float>& values) {
    std::vector<float> img(static_cast<std::size_t>(l.rows()) * kLaneTextureWidth * 4, 0.0f);
    const auto texel = [&](std::int64_t row, std::int64_t column) {
        return &img[4 * (static_cast<std::size_t>(row) * kLaneTextureWidth + static_cast<std::size_t>(column))];
    };
    for (std::size_t k = 0; k < static_cast<std::size_t>(l.laneRows) * kLanesPerRow; ++k) {
        const std::int64_t row = static_cast<std::int64_t>(k / kLanesPerRow), col = static_cast<std::int64_t>(k % kLanesPerRow);
        std::copy_n(&values[4 * k], 4, texel(row, col));
        if (k >= maps.lanes.size()) continue;
        const std::int32_t node = maps.lanes[k];
        if (node < 0 || static_cast<std::size_t>(node) >= state.graph.nodes.size()) continue;
        const LaneNode& n = state.graph.nodes[static_cast<std::size_t>(node)];
        const float h = n.length / 3;
        float* a = texel(row, 256 + col);
        a[0] = n.p0.x, a[1] = n.p0.z, a[2] = n.p0.x + n.t0.x * h, a[3] = n.p0.z + n.t0.z * h;
        float* b = texel(row, 512 + col);
        b[0] = n.p1.x - n.t1.x * h, b[1] = n.p1.z - n.t1.z * h, b[2] = n.p1.x, b[3] = n.p1.z;
    }
    std::copy(maps.laneEntries.begin(), maps.laneEntries.end(), texel(l.laneRows, 0));
    float* table = texel(l.laneRows + l.entryRows, 0);
    const std::size_t cells = static_cast<std::size_t>(maps.laneGridWidth) * static_cast<std::size_t>(maps.laneGridHeight);
    const float entryBase = static_cast<float>(l.laneRows * kEntriesPerRow);
    for (std::size_t c = 0; c < cells && 4 * c + 3 < maps.laneCells.size(); ++c) {
        const std::uint16_t* cell = &maps.laneCells[4 * c];
        if (cell[3] == 0) continue;
        const std::uint32_t first = cell[0] | (static_cast<std::uint32_t>(cell[1]) << 16);
        table[2 * c] = entryBase + static_cast<float>(first);
        table[2 * c + 1] = static_cast<float>(cell[3]) * 64 + static_cast<float>(cell[2]);
    }
    return img;
}

// Trodden strength on the ground: (1 - e^(-seconds / 1.5)) x 255, rounded.
void markTroddenGround(TrafficMaps& maps) {
    if (maps.troddenGrid.empty()) return;
    for (std::size_t i = 0; i < maps.troddenKeys.size(); ++i) {
        const std::uint32_t key = maps.troddenKeys[i];
        const std::size_t at = static_cast<std::size_t>(key >> 16) * static_cast<std::size_t>(maps.mapWidth) + (key & 0xFFFFu);
        if (at >= maps.troddenGrid.size()) continue;
        const auto v = static_cast<std::uint8_t>(std::lround((1.0f - std::exp(-maps.troddenSeconds[i] / 1.5f)) * 255.0f));
        if (maps.troddenGrid[at] == v) continue;
        maps.troddenGrid[at] = v;
        const std::size_t tile = static_cast<std::size_t>(key >> 22) * static_cast<std::size_t>(maps.troddenTileCols) +
                                 ((key >> 6) & 0x3FFu);
        if (tile < maps.troddenTileDirty.size()) maps.troddenTileDirty[tile] = 1;
        maps.troddenDirty = 1;
    }
}

// Copies the trodden grid into the surface map: whole when the map is new to the record, else
// its dirty 64 x 64 tiles. Without a surface map the marks wait.
void stampSurfaceMap(TrafficMaps& maps, GridObj* grid) {
    bool texels = false;
    SurfaceMap* surface = gridGroundSurface(grid, texels);
    if (surface != maps.surfaceMap) {
        maps.surfaceStamped = 0;
        maps.surfaceMap = surface;
    }
    if (!surface || !texels || maps.troddenGrid.empty()) return;
    const std::uint8_t* bytes = maps.troddenGrid.data();
    if (!maps.surfaceStamped) {
        surfaceMapTrodden(*surface, bytes, maps.mapWidth, maps.originX, maps.originZ, 0, 0, maps.mapWidth - 1,
                          maps.mapHeight - 1);
        maps.surfaceStamped = 1;
    } else if (maps.troddenDirty) {
        for (int r = 0; r < maps.troddenTileRows; ++r)
            for (int c = 0; c < maps.troddenTileCols; ++c) {
                if (!maps.troddenTileDirty[static_cast<std::size_t>(r) * maps.troddenTileCols + c]) continue;
                surfaceMapTrodden(*surface, bytes, maps.mapWidth, maps.originX, maps.originZ, c * 64, r * 64,
                                  std::min(c * 64 + 63, maps.mapWidth - 1), std::min(r * 64 + 63, maps.mapHeight - 1));
            }
    }
    std::fill(maps.troddenTileDirty.begin(), maps.troddenTileDirty.end(), std::uint8_t{0});
    maps.troddenDirty = 0;
}

TrafficMaps* trafficMapsOf(script::Object* map) {
    SimState* state = sim::simOf(asGrid(map));
    return state ? state->trafficMaps.get() : nullptr;
}

int footTextureWidth(const TrafficMaps& maps) { return std::max(kFootAtlasSize, 2 * maps.footTileCols); }

bool footTextureFits(TrafficMaps& maps, int maxSize) {
    const std::int64_t w = footTextureWidth(maps), h = std::int64_t{kFootAtlasSize} + maps.footTileRows;
    if (w <= maxSize && h <= maxSize) return true;
    if (!maps.footTooLargeLogged) {
        maps.footTooLargeLogged = true;
        logWrite(LogLevel::Info, formatString("traffic maps: footprint texture of %lldx%lld texels does not fit the "
                                              "device (%d); none made",
                                              static_cast<long long>(w), static_cast<long long>(h), maxSize));
    }
    return false;
}

void uploadFootTileTable(render::gpu::Device& d, TrafficMaps& maps) {
    std::array<std::int32_t, 4>& r = maps.footDirtyRect;
    if (r[2] < r[0] || r[3] < r[1]) return;
    const int cols = r[2] - r[0] + 1, rows = r[3] - r[1] + 1;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(2 * cols) * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const std::uint16_t v =
                maps.footTileSlot[static_cast<std::size_t>(r[1] + y) * maps.footTileCols + static_cast<std::size_t>(r[0] + x)];
            bytes[static_cast<std::size_t>(y) * 2 * cols + 2 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[static_cast<std::size_t>(y) * 2 * cols + 2 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    d.textureSubImage(maps.footTexture, 0, 2 * r[0], kFootAtlasSize + r[1], 2 * cols, rows, PixelLayout::R8, bytes.data());
    r = {0, 0, -1, -1};
}

void uploadFootSlots(render::gpu::Device& d, TrafficMaps& maps) {
    const auto dirty = std::count(maps.footSlotDirty.begin(), maps.footSlotDirty.end(), std::uint8_t{1});
    if (maps.footAtlasFull || dirty > kFootSlotUploadsMax) {
        d.textureSubImage(maps.footTexture, 0, 0, 0, kFootAtlasSize, kFootAtlasSize, PixelLayout::R8, maps.footAtlas.data());
        std::fill(maps.footSlotDirty.begin(), maps.footSlotDirty.end(), std::uint8_t{0});
        maps.footAtlasFull = 0;
        return;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kFootTileTexels) * kFootTileTexels);
    for (std::size_t s = 0; s < maps.footSlotDirty.size(); ++s) {
        if (!maps.footSlotDirty[s]) continue;
        maps.footSlotDirty[s] = 0;
        const std::size_t x = (s % kFootSlotsPerAtlasRow) * kFootTileTexels, y = (s / kFootSlotsPerAtlasRow) * kFootTileTexels;
        for (std::size_t row = 0; row < kFootTileTexels; ++row)
            std::copy_n(&maps.footAtlas[(y + row) * kFootAtlasSize + x], kFootTileTexels, &block[row * kFootTileTexels]);
        d.textureSubImage(maps.footTexture, 0, static_cast<int>(x), static_cast<int>(y), kFootTileTexels, kFootTileTexels,
                          PixelLayout::R8, block.data());
    }
}

} // namespace

double (*trafficMapsClock)() = steadySeconds;

TrafficMaps::~TrafficMaps() {
    render::gpu::Device* d = render::gpu::dev();
    if (!d) return;
    if (laneTexture) d->destroyTexture(laneTexture);
    if (footTexture) d->destroyTexture(footTexture);
}

bool gridTrafficMaps(script::Object* map, std::uint32_t& texture, float trafficRect[4], float laneCells[4]) {
    GridObj* grid = asGrid(map);
    SimState* state = sim::simOf(grid);
    TrafficMaps* maps = state ? state->trafficMaps.get() : nullptr;
    render::gpu::Device* d = render::gpu::dev();
    if (!maps || maps->built != 1 || !d) return false;
    const LaneLayout layout = laneLayout(*maps);
    const bool whole = maps->laneTexture == 0 || maps->laneListsDirty;
    if (whole && !laneTextureFits(*maps, layout, d->maxTextureSize())) return false;

    const double now = trafficMapsClock();
    bool refresh = true, trodden = true;
    if (whole) {
        maps->lastLaneUpload = now;
    } else if (maps->lastLaneUpload >= 0 && now - maps->lastLaneUpload < 0.2) {
        refresh = trodden = false;
    } else {
        maps->lastLaneUpload = now;
        refresh = maps->busyDirty == 1;
    }
    if (refresh) {
        const std::vector<float> values = laneValueTexels(*maps, *state, layout.laneRows);
        const int laneRows = static_cast<int>(layout.laneRows);
        if (whole) {
            maps->cellTableStart = static_cast<std::uint32_t>((layout.laneRows + layout.entryRows) * kLaneTextureWidth);
            const std::vector<float> img = wholeLaneImage(*maps, *state, layout, values);
            if (maps->laneTexture == 0) {
                maps->laneTexture = d->createTexture(false, 1);
                setNearestClamped(*d, maps->laneTexture);
            }
            d->textureImage(maps->laneTexture, 0, 0, Format::Rgba32F, kLaneTextureWidth, static_cast<int>(layout.rows()),
                            PixelLayout::Rgba32F, img.data(), img.size() * sizeof(float));
            maps->laneListsDirty = 0;
        } else {
            d->textureSubImage(maps->laneTexture, 0, 0, 0, kLanesPerRow, laneRows, PixelLayout::Rgba32F, values.data());
        }
        maps->busyDirty = 0;
    }
    if (trodden) {
        markTroddenGround(*maps);
        stampSurfaceMap(*maps, grid);
    }
    texture = maps->laneTexture;
    trafficRect[0] = maps->originX;
    trafficRect[1] = maps->originZ;
    trafficRect[2] = 1.0f / static_cast<float>(maps->mapWidth);
    trafficRect[3] = 1.0f / static_cast<float>(maps->mapHeight);
    laneCells[0] = static_cast<float>(maps->laneGridWidth);
    laneCells[1] = static_cast<float>(maps->laneGridHeight);
    laneCells[2] = static_cast<float>(maps->cellTableStart);
    laneCells[3] = 0;
    return true;
}

bool gridFootprints(script::Object* map, std::uint32_t& texture, float rect[4]) {
    TrafficMaps* maps = trafficMapsOf(map);
    render::gpu::Device* d = render::gpu::dev();
    if (!maps || maps->footTileCols <= 0 || !d) return false;
    if (maps->footTexture == 0) {
        if (!footTextureFits(*maps, d->maxTextureSize())) return false;
        const int w = footTextureWidth(*maps), h = kFootAtlasSize + maps->footTileRows;
        maps->footTexture = d->createTexture(false, 1);
        setNearestClamped(*d, maps->footTexture);
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        d->textureImage(maps->footTexture, 0, 0, Format::R8, w, h, PixelLayout::R8, zeros.data(), zeros.size());
        maps->footDirtyRect = {0, 0, maps->footTileCols - 1, maps->footTileRows - 1};
        maps->footAtlasFull = 1;
    }
    uploadFootTileTable(*d, *maps);
    uploadFootSlots(*d, *maps);
    texture = maps->footTexture;
    rect[0] = maps->originX;
    rect[1] = maps->originZ;
    rect[2] = kFootTexel;
    rect[3] = static_cast<float>(kFootSlotsPerAtlasRow);
    return true;
}

void registerTrafficMapNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsGrid");
    if (!cls) return;
    script::FieldInfo& f = cls->fields[u"veskFootprints"];
    f.name = u"veskFootprints";
    f.get = [](script::VM&, script::Object* o) {
        const script::Value* v = o->findVar(u"veskFootprints");
        return v ? *v : script::Value::number(0.0f);
    };
    // Stored as assigned: the tick converts it (and a value that does not convert reads as 0).
    f.set = [](script::VM& vm, script::Object* o, const script::Value& v) {
        const script::Value resolved = vm.resolve(v);
        o->var(u"veskFootprints") = resolved;
    };
}

} // namespace vesk::engine
