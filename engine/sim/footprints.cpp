// The footprint atlas of the traffic maps: walking pedestrians stamp a sole shape every 0.7 units,
// left and right in turn, into 32 x 32-texel tiles kept in 4096 atlas slots, and the footprints
// fade with the grid's "veskFootprints" time constant.
#include "engine/map/grid_object.h"
#include "engine/sim/state.h"
#include "engine/sim/traffic_maps.h"
#include "script/vm.h"

#include <algorithm>
#include <cmath>

namespace vesk::engine {

namespace {

constexpr float kFootStep = 0.7f;
constexpr float kFootSideOffset = 0.09f;
constexpr int kFootSlotsPerRow = kFootAtlasSize / kFootTileTexels;

// "veskFootprints" of the grid, converted as scripts convert to float but without raising: 0
// when absent or when it does not convert (a failing macro, NaN).
float footprintSeconds(script::VM& vm, GridObj* grid) {
    const std::optional<script::Value> v = sim::quietMember(vm, grid, u"veskFootprints");
    if (!v) return 0;
    float f = 0;
    try {
        f = vm.toFloat(*v);
    } catch (const script::ScriptError&) {
        return 0;
    }
    return std::isnan(f) ? 0.0f : f;
}

// The rectangle is {first column, first row, last column, last row} in tiles, ends included, and a
// last below its first means empty. From {3, 2, 3, 2}, a tile at column 5, row 1 gives {3, 1, 5,
// 2}. It has to grow whenever a tile gains or loses its slot.
void growFootDirtyRect(TrafficMaps& maps, int tile) {
    const int col = tile % maps.footTileCols, row = tile / maps.footTileCols;
    std::array<std::int32_t, 4>& r = maps.footDirtyRect;
    if (r[2] < r[0] || r[3] < r[1]) {
        r = {col, row, col, row};
        return;
    }
    r = {std::min(r[0], col), std::min(r[1], row), std::max(r[2], col), std::max(r[3], row)};
}

// Only the texels of one tile row lie together; the next row is kFootAtlasSize bytes further on,
// so callers ask for each row anew.
std::uint8_t* footSlotRow(TrafficMaps& maps, int slot, int row) {
    const std::size_t y = static_cast<std::size_t>(slot / kFootSlotsPerRow) * kFootTileTexels + static_cast<std::size_t>(row);
    const std::size_t x = static_cast<std::size_t>(slot % kFootSlotsPerRow) * kFootTileTexels;
    return &maps.footAtlas[y * kFootAtlasSize + x];
}

// Sets both directions of the mapping to empty: footTileSlot holds slot + 1 with 0 for none,
// footSlotTile holds the tile with -1 for a free slot.
void setUpFootprints(TrafficMaps& maps) {
    const auto tiles = [](std::int32_t units) {
        // A tile covers 1.6 units and a part counts as a whole: 100 units give 62.5, so 63 tiles.
        // A size of 0 still gives one.
        return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil(static_cast<double>(units) / 1.6)));
    };
    maps.footTileCols = tiles(maps.mapWidth);
    maps.footTileRows = tiles(maps.mapHeight);
    maps.footTileSlot.assign(static_cast<std::size_t>(maps.footTileCols) * static_cast<std::size_t>(maps.footTileRows), 0);
    maps.footAtlas.assign(static_cast<std::size_t>(kFootAtlasSize) * kFootAtlasSize, 0);
    maps.footSlotTile.assign(kFootSlots, -1);
    maps.footSlotStamp.assign(kFootSlots, 0.0f);
    maps.footSlotDirty.assign(kFootSlots, 0);
    maps.footFreeSlots = kFootSlots;
}

// Takes the first free slot, or the one with the oldest stamp when none is left. footFreeSlots
// must equal the number of -1 entries in footSlotTile, or the search could run off the end. The
// caller must enter the tile at once, since until then the slot still looks free.
int allocateFootSlot(TrafficMaps& maps) {
    int slot = -1;
    if (maps.footFreeSlots > 0) {
        slot = static_cast<int>(std::find(maps.footSlotTile.begin(), maps.footSlotTile.end(), -1) - maps.footSlotTile.begin());
    } else {
        slot = static_cast<int>(std::min_element(maps.footSlotStamp.begin(), maps.footSlotStamp.end()) - maps.footSlotStamp.begin());
        // Freeing clears the old tile's link and texels and raises the count, which the decrement
        // below takes back.
        freeFootSlot(maps, slot);
    }
    --maps.footFreeSlots;
    return slot;
}

// Expects (dirX, dirZ) to have length 1. The print is shifted sideways from the path: walking
// along +x, side 1 lands at z + 0.09 and side 0 at z - 0.09.
void stampFootprint(TrafficMaps& maps, float px, float pz, float dirX, float dirZ, std::uint8_t side) {
    const float o = side == 1 ? kFootSideOffset : -kFootSideOffset;
    const float cx = px + o * -dirZ, cz = pz + o * dirX;
    const float u = (cx - maps.originX) / kFootTexel, v = (cz - maps.originZ) / kFootTexel;
    const std::int64_t texW = std::int64_t{maps.footTileCols} * kFootTileTexels;
    const std::int64_t texH = std::int64_t{maps.footTileRows} * kFootTileTexels;
    // Written as a negated test so that NaN is turned away too, before the conversion to integers.
    // The margin lets a print centred just off the map still reach texels at its edge.
    if (!(u > -8 && v > -8 && u < static_cast<float>(texW) + 8 && v < static_cast<float>(texH) + 8)) return;
    const auto tu = static_cast<std::int64_t>(std::trunc(u)), tv = static_cast<std::int64_t>(std::trunc(v));
    for (std::int64_t ty = tv - 4; ty <= tv + 4; ++ty) {
        if (ty < 0 || ty >= texH) continue;
        for (std::int64_t tx = tu - 4; tx <= tu + 4; ++tx) {
            if (tx < 0 || tx >= texW) continue;
            const float du = kFootTexel * (static_cast<float>(tx) + 0.5f - u);
            const float dv = kFootTexel * (static_cast<float>(ty) + 0.5f - v);
            // a is the distance from the centre along the walk and c the distance across it.
            const float a = du * dirX + dv * dirZ;
            const float c = dv * dirX - du * dirZ;
            // The sole is an ellipse, wider in front (0.05) than behind (0.04), and narrowed by 15
            // percent for a between about -0.046 and 0.007.
            float half = a > 0 ? 0.05f : 0.04f;
            if (std::fabs(a / 0.13f + 0.15f) < 0.2f) half *= 0.85f;
            const float r = std::sqrt((a / 0.13f) * (a / 0.13f) + (c / half) * (c / half));
            if (r >= 1) continue;
            // Full strength 200 up to r = 0.55, then falling evenly to 0 at the rim: r = 0.775
            // gives about 100.
            const int strength = static_cast<int>(200.0f * (1.0f - std::max(0.0f, (r - 0.55f) / 0.45f)));
            const int tile = static_cast<int>((ty / kFootTileTexels) * maps.footTileCols + tx / kFootTileTexels);
            int slot = maps.footTileSlot[static_cast<std::size_t>(tile)] - 1;
            if (slot < 0) {
                // A slot is taken only when a texel inside the sole falls in the tile, so tiles
                // merely touched by the search window use none.
                slot = allocateFootSlot(maps);
                maps.footTileSlot[static_cast<std::size_t>(tile)] = static_cast<std::uint16_t>(slot + 1);
                maps.footSlotTile[static_cast<std::size_t>(slot)] = tile;
                growFootDirtyRect(maps, tile);
            }
            maps.footSlotStamp[static_cast<std::size_t>(slot)] = maps.clock;
            std::uint8_t& texel = footSlotRow(maps, slot, static_cast<int>(ty % kFootTileTexels))[tx % kFootTileTexels];
            // Overlapping prints add up and stop at 255 instead of wrapping round.
            texel = static_cast<std::uint8_t>(std::min(255, texel + strength));
            maps.footSlotDirty[static_cast<std::size_t>(slot)] = 1;
        }
    }
}

void trackWalkers(TrafficMaps& maps, const SimState& state) {
    if (maps.footTrackers.size() < state.walkers.size()) maps.footTrackers.resize(state.walkers.size());
    const float camX = state.viewPos.x, camZ = state.viewPos.z;
    for (std::size_t i = 0; i < state.walkers.size(); ++i) {
        const sim::Walker& w = state.walkers[i];
        FootTracker& t = maps.footTrackers[i];
        const float vx = w.pos.x - camX, vz = w.pos.z - camZ;
        // Drops walkers more than 400 units from the view (160000 is 400 squared); the negated
        // comparisons also drop NaN. A dropped tracker starts afresh later, so no prints are laid
        // across the gap.
        if (w.active != 1 || w.kind != 0 || !(w.timer < 0) || !(vx * vx + vz * vz <= 160000.0f)) {
            t.valid = 0;
            continue;
        }
        if (!t.valid) {
            t = {w.pos.x, w.pos.z, 0, t.side, 1};
            continue;
        }
        const float dx = w.pos.x - t.lastX, dz = w.pos.z - t.lastZ;
        const float d = std::sqrt(dx * dx + dz * dz);
        // More than 5 units in one step is taken as a jump: the tracker follows without printing
        // the way between.
        if (d > 5) {
            t.lastX = w.pos.x;
            t.lastZ = w.pos.z;
            t.carry = 0;
            continue;
        }
        // The last position is kept, so tiny moves add up over several steps, and the division
        // below never sees 0.
        if (d < 0.0001f) continue;
        const float dirX = dx / d, dirZ = dz / d;
        // carry is the distance walked since the last print. With carry 0.5 and d = 1.0, prints
        // fall at 0.2 and 0.9, and the new carry is 0.1.
        float s = kFootStep - t.carry;
        while (s <= d) {
            stampFootprint(maps, t.lastX + dirX * s, t.lastZ + dirZ * s, dirX, dirZ, t.side);
            t.side ^= 1;
            s += kFootStep;
        }
        t.carry = d - (s - kFootStep);
        t.lastX = w.pos.x;
        t.lastZ = w.pos.z;
    }
}

void fadeFootprints(TrafficMaps& maps, float dt) {
    maps.footFadeAccum += dt;
    // From this value on, prints do not fade at all; clearing the sum keeps the unfaded time from
    // being applied later.
    if (maps.fadeSeconds >= 1000000.0f) {
        maps.footFadeAccum = 0;
        return;
    }
    // Fades at most once per second of summed time, as each pass walks the texels of all slots in
    // use.
    if (maps.footFadeAccum < 1) return;
    const float f = std::exp(-maps.footFadeAccum / maps.fadeSeconds);
    maps.footFadeAccum = 0;
    for (int slot = 0; slot < kFootSlots; ++slot) {
        if (maps.footSlotTile[static_cast<std::size_t>(slot)] < 0) continue;
        bool any = false;
        for (int row = 0; row < kFootTileTexels; ++row) {
            std::uint8_t* p = footSlotRow(maps, slot, row);
            for (int x = 0; x < kFootTileTexels; ++x) {
                // Truncation takes at least 1 off every non-zero texel, so prints do reach 0 and
                // their slots become free again.
                p[x] = static_cast<std::uint8_t>(static_cast<float>(p[x]) * f);
                any = any || p[x] != 0;
            }
        }
        if (any) maps.footSlotDirty[static_cast<std::size_t>(slot)] = 1;
        else freeFootSlot(maps, slot);
    }
}

} // namespace

void freeFootSlot(TrafficMaps& maps, int slot) {
    const int tile = maps.footSlotTile[static_cast<std::size_t>(slot)];
    // Freeing a free slot does nothing, which keeps the free count from being raised twice.
    if (tile < 0) return;
    maps.footTileSlot[static_cast<std::size_t>(tile)] = 0;
    growFootDirtyRect(maps, tile);
    maps.footSlotTile[static_cast<std::size_t>(slot)] = -1;
    for (int row = 0; row < kFootTileTexels; ++row) std::fill_n(footSlotRow(maps, slot, row), kFootTileTexels, 0);
    maps.footSlotDirty[static_cast<std::size_t>(slot)] = 1;
    ++maps.footFreeSlots;
}

void stepFootprints(script::VM& vm, GridObj* grid, TrafficMaps& maps, const SimState& state, float dt) {
    maps.fadeSeconds = footprintSeconds(vm, grid);
    // Too wide a map for the trodden keys keeps no footprints either (see kTroddenAxisLimit).
    if (maps.oversize) return;
    if (maps.footTileCols < 1) setUpFootprints(maps);
    // Zero, negative or NaN turns footprints off, so the fade below can divide by a positive
    // value.
    if (!(maps.fadeSeconds > 0)) {
        if (maps.footFreeSlots != kFootSlots) {
            for (int slot = 0; slot < kFootSlots; ++slot) freeFootSlot(maps, slot);
            maps.footAtlasFull = 1;
        }
        // Walkers start anew when footprints return, without prints for the way walked meanwhile.
        for (FootTracker& t : maps.footTrackers) t.valid = 0;
        return;
    }
    trackWalkers(maps, state);
    fadeFootprints(maps, dt);
}

} // namespace vesk::engine
