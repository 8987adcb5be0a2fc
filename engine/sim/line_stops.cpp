// Stops, platforms and the places where traffic enters and leaves the map.
#include "engine/sim/line_stops.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "engine/sim/sim_state.h"

namespace vesk::engine {

namespace sim {

namespace {

// Bits outside kLaneLinkMask don't affect the match; hasExactType compares under kLaneTypeMask
// instead.
bool hasType(std::uint32_t flags, std::uint32_t type) { return (flags & kLaneLinkMask) == type; }
bool hasExactType(std::uint32_t flags, std::uint32_t type) { return (flags & kLaneTypeMask) == type; }
// Tests for set and clear bits at once: a bit in `mask` but not in `value` must be clear. With
// mask 0x8010100 and value 0x10100, flags 0x10100 pass and 0x8010100 fail.
bool bits(std::uint32_t flags, std::uint32_t mask, std::uint32_t value) { return (flags & mask) == value; }

// Tries routes from the first edge start only, so "no route" doesn't rule out one from another
// start.
void logSources(const SimState& state) {
    const auto& nodes = state.graph.nodes;
    auto atEdge = [&](std::uint32_t n) { return (nodes[n].flags & kLaneCrossesEdge) != 0; };
    int edgeStarts = 0;
    int first = -1;
    for (std::uint32_t n : state.roadStarts)
        if (atEdge(n) && edgeStarts++ == 0) first = static_cast<int>(n);
    int found = -1;
    if (first >= 0) {
        std::vector<int> path;
        float time = 0;
        for (std::uint32_t end : state.roadEnds) {
            if (!atEdge(end)) continue;
            if (state.graph.search(first, static_cast<int>(end), false, path, time)) {
                // The path leaves out its start node, so a start that is also the end gives 0 and
                // still counts as routed; -1 means none.
                found = static_cast<int>(path.size());
                break;
            }
        }
    }
    logWrite(LogLevel::Info,
             formatString("traffic sources: %zu road starts (%d at the map's edge), %zu road ends; edge to edge %s (%d nodes)",
                          state.roadStarts.size(), edgeStarts, state.roadEnds.size(), found >= 0 ? "routed" : "no route",
                          found));
}

} // namespace

void collectSources(SimState& state) {
    const auto& nodes = state.graph.nodes;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
        const std::uint32_t f = nodes[n].flags;
        if (f & kLaneClosed) continue;
        if (bits(f, 0x8010100u, 0x10100u)) state.roadStarts.push_back(n);
        // Bit 0x8000000 keeps a lane out of roadStarts but isn't tested for roadEnds.
        if (bits(f, 0x20100u, 0x20100u)) state.roadEnds.push_back(n);
        if (hasType(f, kLaneRailway)) {
            // The passenger and cargo lists are independent: a lane may be in both.
            if (bits(f, 0x8010000u, 0x10000u)) state.passengerTrainStarts.push_back(n);
            if (bits(f, 0x8020000u, 0x20000u)) state.passengerTrainEnds.push_back(n);
            // Cargo needs bit 0x40 clear and ignores 0x8000000; the passenger tests do the
            // reverse.
            if (bits(f, 0x10040u, 0x10000u)) state.cargoTrainStarts.push_back(n);
            if (bits(f, 0x20040u, 0x20000u)) state.cargoTrainEnds.push_back(n);
        }
        if (hasExactType(f, kLaneWater)) {
            // A lane with both flags is listed as a start only.
            if (f & kLaneSource) state.boatStarts.push_back(n);
            else if (f & kLaneSink) state.boatEnds.push_back(n);
        }
        if (hasType(f, kLaneAir)) {
            // The first match wins: with both 0x10000 and 0x20000 set, a lane goes to airStarts
            // when 0x40 is clear and to gateEnds when it is set.
            if (bits(f, 0x10040u, 0x10000u)) state.airStarts.push_back(n);
            else if (bits(f, 0x20040u, 0x20040u)) state.gateEnds.push_back(n);
            else if (bits(f, 0x10040u, 0x10040u)) state.gateStarts.push_back(n);
            else if (bits(f, 0x20040u, 0x20000u)) state.airEnds.push_back(n);
        }
    }
    // Read once, on the first call; later changes to the variable have no effect.
    static const bool debug = envVar("VESK_DEBUG_SIM") != nullptr;
    if (debug) logSources(state);
}

} // namespace sim

std::function<int(script::VM&, GridObj*, int)> simBusPlatformAtTramStopOverride;

int simBusPlatformAtTramStop(script::VM& vm, GridObj* grid, int item) {
    return simBusPlatformAtTramStopOverride ? simBusPlatformAtTramStopOverride(vm, grid, item) : -1;
}

} // namespace vesk::engine
