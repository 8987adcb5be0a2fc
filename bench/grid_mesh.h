#pragma once
// The triangles of a square vertex grid, shared by the mesh benchmarks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk::bench {

// Two triangles per grid cell of a `grid` x `grid` vertex grid, in grid order or shuffled (the
// worst case for anything that walks vertices in triangle order).
inline std::vector<uint32_t> gridTriangles(int grid, bool shuffled) {
    std::vector<std::array<uint32_t, 3>> tris;
    for (int z = 0; z + 1 < grid; ++z)
        for (int x = 0; x + 1 < grid; ++x) {
            const uint32_t a = static_cast<uint32_t>(z * grid + x), b = a + 1, c = a + static_cast<uint32_t>(grid),
                           d = c + 1;
            tris.push_back({a, c, b});
            tris.push_back({b, c, d});
        }
    if (shuffled) std::shuffle(tris.begin(), tris.end(), std::mt19937(7));
    std::vector<uint32_t> out;
    for (const auto& t : tris) out.insert(out.end(), t.begin(), t.end());
    return out;
}

} // namespace vesk::bench
