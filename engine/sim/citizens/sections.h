#pragma once
// Reading the pedestrians and citizens sections of a map file into plain records. Pure: bytes in,
// records out. Every count is bounded by the bytes left in its chunk, so no record costs more
// memory or time than the bytes that carry it.
#include "core/bytes.h"
#include "render/math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::engine::sim {

// One walker record.
struct SavedWalker {
    std::int64_t name = -1;  // into SavedPedestrians::names; -1 outside its section's table
    std::uint16_t homeBlock = 0;  // non-zero: a wandering figure
    std::uint32_t x = 0, goalHeight = 0, y = 0;  // x and y as saved (low 16 and 13 bits are the cell)
    render::Vec3 pos;
    float storedHeading = 0;
    bool usable = true;              // false: its position is unusable (NaN, infinite, out of range); not loaded
    bool hasPath = false;            // the nested path chunk is present and holds its 20 fixed bytes
    std::uint32_t steps = 0;         // path entries to reach, as saved
    std::vector<std::uint8_t> codes; // the codes from the start index up to the end index, cut to the chunk
};

struct SavedPedestrians {
    std::vector<std::string> names;      // the name tables of all sections, one after the other
    std::vector<SavedWalker> walkers;    // numbered 1, 2, ... in file order
    std::vector<std::uint32_t> flying;   // walker numbers, as listed
    std::size_t unusableFloats = 0;      // saved floats the simulation cannot use: defaults or walkers dropped
};

struct SavedCitizen {
    std::uint32_t flags = 0, id = 0, plan = 0, usedTransport = 0;
    std::int32_t countdown = 0, waited = 0;
    std::uint32_t walker = 0, agent = 0, entry = 0, vehicle = 0;  // 1-based, 0 none
    std::uint32_t home = 0, workplace = 0, start = 0, target = 0;  // 1-based items, 0 none
    std::int32_t charEntry = 0, carEntry = 0;
    // Route chunks in order: cost, position, entry numbers; `complete` false when the chunk's
    // count reaches past its bytes.
    struct Route {
        float cost = 0;
        std::uint32_t pos = 0;
        std::vector<std::uint32_t> entries;
        bool complete = true;
    };
    std::vector<Route> routes;
};

struct SavedCitizens {
    bool present = false;
    std::array<std::uint32_t, 35> stats{};
    std::vector<SavedCitizen> citizens;
    std::size_t unusableFloats = 0;  // route costs the simulation cannot use, read as 0
};

// The pedestrians sections of the file, in order.
SavedPedestrians readSavedPedestrians(ByteView file);
// The last citizens section of the file.
SavedCitizens readSavedCitizens(ByteView file);

} // namespace vesk::engine::sim
