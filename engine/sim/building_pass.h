#pragma once
// The building pass of the simulation: now and then a building catches fire; a fire item and a
// fire-service vehicle item are placed and removed again some two minutes later.
#include "engine/sim/state.h"

#include <array>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace vesk::engine {

// The building pass's state of one simulation, made on the first pass that has a map.
struct SimFires {
    struct TemplateInfo {
        bool filled = false;
        int type = 0;
        int width = 1, length = 1;
        bool inhabited = false;
    };
    // The grid's item stamps (map generation, item stamp) when the buckets were built.
    std::array<std::uint64_t, 2> itemStamps{~std::uint64_t{0}, ~std::uint64_t{0}};
    int bucketsAcross = 0, bucketsDown = 0;
    // Live items by bucket of 2^s x 2^s cells, row by row, in item order.
    std::vector<std::vector<std::uint32_t>> buckets;
    std::vector<TemplateInfo> templates;  // one per map template, read on first use
    std::uint64_t cursor = 0;             // the bucket visited last
    // Fire and fire-service items -> visits left. Hashed: O(1) per visited item.
    std::unordered_map<std::uint32_t, int> burning;
    std::mt19937 generator{0x5EED1234u};  // the pass's own: the simulation's draws stay as they are
    int firesStarted = 0, itemsRemoved = 0;

    SimFires() { burning.max_load_factor(1.0f); }
};

namespace sim {
// The map header's bucket shift as the pass uses it: 0 .. 15 as stored, anything else 4.
int fireBucketShift(std::int32_t stored);
// Once per tick with the tick's scaled time: visits trunc(buckets x dt) buckets, counting down
// burning items and starting a fire when one is due.
void stepBuildingPass(script::VM& vm, GridObj* grid, SimState& state, float dt);
} // namespace sim

} // namespace vesk::engine
