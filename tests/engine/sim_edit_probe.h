#pragma once
// What a grid's running simulation made of the map-edit notices: its "sim:" log lines, and walk
// cells marked with a value no stamp writes, to see afterwards which of them a notice stamped
// again (the rectangles it was handed).
#include "engine/map/grid_object.h"
#include "engine/sim/state.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::test {

// One (added, removed) pair per "sim: map edit" line of `log`, and the curve rebuilds logged.
struct SimEditLines {
    std::vector<std::array<int, 2>> edits;
    std::size_t curveRebuilds = 0;
};

inline SimEditLines simEditLines(const std::string& log) {
    SimEditLines out;
    const std::string head = "sim: map edit, ";
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        int added = -1, removed = -1;
        std::sscanf(log.c_str() + at, "sim: map edit, %d items added, %d removed", &added, &removed);
        out.edits.push_back({added, removed});
    }
    out.curveRebuilds = occurrences(log, "sim: curved roads changed: ");
    return out;
}

struct WalkProbe {
    static constexpr std::uint32_t kMark = 0x5A5A5A5Au;
    engine::SimState* s;

    explicit WalkProbe(engine::GridObj* grid) : s(grid ? grid->simulation.get() : nullptr) {
        EXPECT_TRUE(s && s->walkWidth > 0 && s->walkBits.size() == std::size_t(s->walkWidth) * std::size_t(s->walkLength))
            << "the grid has a simulation with a walk grid";
    }
    std::uint32_t* cell(int x, int z) {
        if (!s || x < 0 || z < 0 || x >= s->walkWidth || z >= s->walkLength) return nullptr;
        return &s->walkBits[std::size_t(z) * std::size_t(s->walkWidth) + std::size_t(x)];
    }
    // The cells at the rectangle's corners and those diagonally outside them (where on the map).
    std::vector<std::array<int, 2>> corners(const std::array<int, 4>& r, bool inside) {
        const int d = inside ? 0 : 1;
        return {{r[0] - d, r[1] - d}, {r[2] + d, r[1] - d}, {r[0] - d, r[3] + d}, {r[2] + d, r[3] + d}};
    }
    void mark(const std::array<int, 4>& r) {
        for (const bool inside : {true, false})
            for (const auto& [x, z] : corners(r, inside))
                if (std::uint32_t* c = cell(x, z)) *c = kMark;
    }
    bool stamped(int x, int z) {
        const std::uint32_t* c = cell(x, z);
        return c && *c != kMark;
    }
    // "" when every corner cell of the rectangle was stamped again; otherwise those that were not.
    std::string cornersStamped(const std::array<int, 4>& r) {
        std::string wrong;
        for (const auto& [x, z] : corners(r, true))
            if (cell(x, z) && !stamped(x, z)) wrong += "(" + std::to_string(x) + ", " + std::to_string(z) + ") kept ";
        return wrong;
    }
    // "" when every corner cell of the rectangle was stamped again and none of the cells outside
    // them; otherwise the cells that differ.
    std::string stampedExactly(const std::array<int, 4>& r) {
        std::string wrong;
        for (const bool inside : {true, false})
            for (const auto& [x, z] : corners(r, inside))
                if (cell(x, z) && stamped(x, z) != inside)
                    wrong += "(" + std::to_string(x) + ", " + std::to_string(z) + (inside ? ") kept " : ") stamped ");
        return wrong;
    }
};

} // namespace vesk::test
