// The traffic maps' record and its tick: busy lane nodes, trodden cells, plowed lanes and the
// statistics line; the lane lists and footprints have their own files.
#include "engine/sim/traffic_maps.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/sim/calls.h"
#include "engine/sim/state.h"
#include "render/shader_hook.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::engine {

namespace {

// Map size in one-unit cells along one axis: max(1, ceil(cells x cell size)), kept within int.
std::int32_t trafficMapExtent(std::int32_t cells, float cellSize) {
    // The product is formed in double so that a large cell count does not lose units to float
    // rounding. A negative count is treated as zero and so ends up as the minimum extent of 1.
    const double units = std::ceil(static_cast<double>(std::max(cells, 0)) * static_cast<double>(cellSize));
    // Written as a negated comparison so that a NaN cell size also yields 1 instead of reaching
    // the integer conversion.
    if (!(units >= 1.0)) return 1;
    if (units >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(units);
}

std::shared_ptr<TrafficMaps> makeTrafficMaps(const SimState& state) {
    auto maps = std::make_shared<TrafficMaps>();
    maps->troddenIndex.max_load_factor(1.0f);
    const LaneGraph& g = state.graph;
    maps->mapWidth = trafficMapExtent(g.width, g.cellSize);
    maps->mapHeight = trafficMapExtent(g.height, g.cellSize);
    // The map is centred on the world origin, so its corner lies half an extent to the negative
    // side: 100 cells of 8 units give -400, and world x 0 falls into trodden column 400.
    maps->originX = -(static_cast<float>(g.width) * g.cellSize) / 2;
    maps->originZ = -(static_cast<float>(g.height) * g.cellSize) / 2;
    maps->oversize = maps->mapWidth >= kTroddenAxisLimit || maps->mapHeight >= kTroddenAxisLimit;
    if (maps->oversize) {
        logWrite(LogLevel::Info, formatString("traffic maps: map %dx%d units is too large for trodden ground and "
                                              "footprints (below %d per axis); both stay off",
                                              maps->mapWidth, maps->mapHeight, kTroddenAxisLimit));
        // An oversize record leaves here with its grid and tile tables empty. treadCells tests the
        // flag before it builds a key, so no coordinate of more than 16 bits is ever packed.
        return maps;
    }
    maps->troddenGrid.assign(static_cast<std::size_t>(maps->mapWidth) * static_cast<std::size_t>(maps->mapHeight), 0);
    // Rounded up so that a partial tile at the far edge is still tracked: 130 units need 3 tiles,
    // not 2.
    maps->troddenTileCols = (maps->mapWidth + 63) / 64;
    maps->troddenTileRows = (maps->mapHeight + 63) / 64;
    maps->troddenTileDirty.assign(
        static_cast<std::size_t>(maps->troddenTileCols) * static_cast<std::size_t>(maps->troddenTileRows), 0);
    return maps;
}

// A leaky sum per lane node: old values shrink by exp(-dt / tau), then each moving road vehicle
// adds dt to the node under it. A lane that always carries one vehicle settles near tau seconds,
// two vehicles near twice that.
void decayBusyLanes(TrafficMaps& maps, const SimState& state, float dt) {
    if (maps.busySeconds.size() < state.graph.nodes.size()) maps.busySeconds.resize(state.graph.nodes.size(), 0.0f);
    // During the first 20 simulated seconds the shorter constant lets the values build up and
    // settle quickly; afterwards 60 s smooths them.
    const float tau = maps.clock < 20.0f ? 10.0f : 60.0f;
    const float f = std::exp(-dt / tau);
    for (float& v : maps.busySeconds) v *= f;
    for (const sim::Mover& mv : state.movers) {
        if (mv.state != sim::MoverState::Active || mv.parked || mv.boat || mv.aircraft) continue;
        const int node = sim::laneUnder(mv);
        if (node >= 0 && static_cast<std::size_t>(node) < maps.busySeconds.size())
            maps.busySeconds[static_cast<std::size_t>(node)] += dt;
    }
    maps.busyDirty = 1;
}

// Fades the trodden time with a 300 s constant and drops cells that fall under 0.05 s, which keeps
// the sparse set small. A cell left at 1 s lasts about 900 s, since 300 x ln(20) is about 899.
void decayTroddenCells(TrafficMaps& maps, float dt) {
    const float f = std::exp(-dt / 300.0f);
    std::size_t i = 0;
    while (i < maps.troddenKeys.size()) {
        const float v = maps.troddenSeconds[i] * f;
        if (v >= 0.05f) {
            maps.troddenSeconds[i] = v;
            ++i;
            continue;
        }
        const std::uint32_t key = maps.troddenKeys[i];
        const std::size_t x = key & 0xFFFFu, y = key >> 16;
        const std::size_t at = y * static_cast<std::size_t>(maps.mapWidth) + x;
        // The tile is flagged only when the grid byte really changes, so cells that were never
        // stamped cause no refresh.
        if (at < maps.troddenGrid.size() && maps.troddenGrid[at] != 0) {
            maps.troddenGrid[at] = 0;
            // Shifting the packed key yields the 64-cell tile directly: key >> 22 is y / 64, and
            // (key >> 6) & 0x3FF is x / 64. For x = 130, y = 70 that is column 2, row 1.
            const std::size_t tile = static_cast<std::size_t>(key >> 22) * static_cast<std::size_t>(maps.troddenTileCols) +
                                     ((key >> 6) & 0x3FFu);
            if (tile < maps.troddenTileDirty.size()) maps.troddenTileDirty[tile] = 1;
            maps.troddenDirty = 1;
        }
        // Erase before the move below. When the entry is itself the last one, the move is skipped,
        // because writing the index there would insert the erased key again.
        maps.troddenIndex.erase(key);
        const std::size_t last = maps.troddenKeys.size() - 1;
        if (i != last) {
            maps.troddenKeys[i] = maps.troddenKeys[last];
            maps.troddenSeconds[i] = maps.troddenSeconds[last];
            maps.troddenIndex[maps.troddenKeys[i]] = static_cast<std::int32_t>(i);
        }
        maps.troddenKeys.pop_back();
        maps.troddenSeconds.pop_back();
        // Position i now holds the moved entry, not decayed yet: look at it again.
    }
}

// Adds the walking pedestrians' time to their cells; the number counted.
int treadCells(TrafficMaps& maps, const SimState& state, float dt) {
    if (maps.oversize) return 0;
    int walkers = 0;
    for (const sim::Walker& w : state.walkers) {
        if (w.active != 1 || w.kind != 0 || !(w.timer < 0)) continue;
        const float fx = std::trunc(w.pos.x - maps.originX), fy = std::trunc(w.pos.z - maps.originZ);
        // Compared as floats: a far-off or NaN position never reaches the integer conversion.
        if (!(fx >= 0 && fx < static_cast<float>(maps.mapWidth) && fy >= 0 && fy < static_cast<float>(maps.mapHeight)))
            continue;
        const auto x = static_cast<std::uint32_t>(fx), y = static_cast<std::uint32_t>(fy);
        const std::uint32_t key = x | (y << 16);
        // The size is read before the push below, so it is the position the new entry is about to
        // take. For a known key nothing is inserted and `it` points to the existing position.
        auto [it, added] = maps.troddenIndex.try_emplace(key, static_cast<std::int32_t>(maps.troddenKeys.size()));
        if (added) {
            maps.troddenKeys.push_back(key);
            maps.troddenSeconds.push_back(0.0f);
        }
        // Several walkers in one cell each add dt, so a crowded cell gains time faster than the
        // clock runs.
        maps.troddenSeconds[static_cast<std::size_t>(it->second)] += dt;
        ++walkers;
    }
    return walkers;
}

// Fades the freshness of plowed lanes, then sets the lanes under active plows back to 1. The fade
// comes first, so a lane plowed in this tick reads exactly 1.
void markPlowedLanes(TrafficMaps& maps, const SimState& state, float dt) {
    const std::size_t n = state.graph.nodes.size();
    if (maps.cleared.size() < n) {
        maps.cleared.resize(n, 0.0f);
        maps.plowCover.resize(n, 0.0f);
    }
    if (!(maps.fadeSeconds > 0)) {
        // plowDirty means that some lane holds a plowed value. Testing it limits the clearing to
        // the first tick after the fade time drops to zero.
        if (maps.plowDirty) {
            std::fill(maps.cleared.begin(), maps.cleared.end(), 0.0f);
            std::fill(maps.plowCover.begin(), maps.plowCover.end(), 0.0f);
            maps.plowDirty = 0;
        }
        return;
    }
    // Fade times of a million seconds or more count as no fading at all, and without plowed lanes
    // there is nothing to scale.
    if (maps.fadeSeconds < 1000000.0f && maps.plowDirty) {
        const float f = std::exp(-dt / maps.fadeSeconds);
        for (float& v : maps.cleared) v *= f;
    }
    for (const sim::Mover& mv : state.movers) {
        if (mv.state != sim::MoverState::Active || !mv.plow) continue;
        const int node = sim::laneUnder(mv);
        if (node < 0 || static_cast<std::size_t>(node) >= maps.cleared.size()) continue;
        const auto k = static_cast<std::size_t>(node);
        // The cover grows by 0.6 of the freshness lost since the last pass: 0 to 0.6 on a first
        // pass, then to 0.9 if the lane had faded to 0.5. The 0.9 threshold keeps a plow that
        // stays on its lane from adding cover every tick.
        if (maps.cleared[k] < 0.9f) maps.plowCover[k] = std::min(1.0f, maps.plowCover[k] + (1.0f - maps.cleared[k]) * 0.6f);
        maps.cleared[k] = 1.0f;
        maps.plowDirty = 1;
    }
}

void logTrafficStatistics(const TrafficMaps& maps, const SimState& state, int walkers, float dt) {
    // The variable is looked up once per process, so changing it later has no effect. The timer is
    // static too and is shared by all simulations that tick.
    static const bool debug = envVar("VESK_DEBUG_TRAFFIC_MAPS") != nullptr;
    static float timer = 0;
    if (!debug) return;
    timer += dt;
    if (!(timer > 10.0f)) return;
    timer = 0;
    const float trodden = maps.troddenSeconds.empty() ? 0.0f : *std::max_element(maps.troddenSeconds.begin(), maps.troddenSeconds.end());
    const float busiest = maps.busySeconds.empty() ? 0.0f : *std::max_element(maps.busySeconds.begin(), maps.busySeconds.end());
    const auto plowed = std::count_if(maps.cleared.begin(), maps.cleared.end(), [](float v) { return v > 0.5f; });
    logWrite(LogLevel::Info,
             formatString("traffic maps: %d walkers, %zu trodden cells (max %.1f s), busiest lane %.1f s; footprints fill "
                          "%.0f, %d tiles; %d plows, %d lanes plowed",
                          walkers, maps.troddenKeys.size(), static_cast<double>(trodden), static_cast<double>(busiest),
                          static_cast<double>(maps.fadeSeconds), kFootSlots - maps.footFreeSlots,
                          static_cast<int>(state.plowCount), static_cast<int>(plowed)));
}

} // namespace

void simTrafficMapsTick(script::VM& vm, GridObj* grid, SimState& state, float dt) {
    sim::recordSimCall("simTrafficMapsTick", dt);
    if (!(dt > 0) || render::shaderHooks().empty()) return;
    if (!state.trafficMaps) state.trafficMaps = makeTrafficMaps(state);
    TrafficMaps& maps = *state.trafficMaps;
    // Lists are rebuilt on the first tick and after each change of the graph version, before the
    // steps below use the record.
    if (maps.built != 1 || maps.graphVersion != state.graph.version) buildLaneLists(maps, state);
    maps.clock += dt;
    decayBusyLanes(maps, state, dt);
    decayTroddenCells(maps, dt);
    // Treading follows the decay, so the time added in this tick is not faded until the next one.
    const int walkers = treadCells(maps, state, dt);
    stepFootprints(vm, grid, maps, state, dt);
    // Must follow stepFootprints, which reads the grid's "veskFootprints" value: the plow fade
    // uses fadeSeconds of the same tick.
    markPlowedLanes(maps, state, dt);
    logTrafficStatistics(maps, state, walkers, dt);
}

} // namespace vesk::engine
