// The outline rings of cell sets: traced from the least corner and thinned to a smoothed polygon.
#include "engine/realmap/build/yards.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// The cells of [x0, x1) x [z0, z1).
OsmCellSet ringBlock(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1) {
    OsmCellSet out;
    for (std::int32_t x = x0; x < x1; ++x)
        for (std::int32_t z = z0; z < z1; ++z) out.insert({x, z});
    return out;
}

// Rings as "(x,z) (x,z) | ..." with whole numbers where the vertex is whole.
std::string ringText(const std::vector<std::vector<OsmPoint>>& rings) {
    std::string out;
    for (const auto& ring : rings) {
        if (!out.empty()) out += " | ";
        for (std::size_t i = 0; i < ring.size(); ++i) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s(%g,%g)", i ? " " : "", ring[i].x, ring[i].z);
            out += buf;
        }
    }
    return out;
}

OsmCellSet ringWithout(OsmCellSet cells, const OsmCellSet& removed) {
    for (const auto& c : removed) cells.erase(c);
    return cells;
}

TEST(OsmOutlineRings, WorkedShapes) {
    struct Case {
        const char* what;
        OsmCellSet cells;
        const char* rings;
    };
    const std::vector<Case> cases = {
        {"no cells", {}, ""},
        {"one cell", ringBlock(0, 0, 1, 1), "(0,0) (1,0) (1,1) (0,1)"},
        {"one cell elsewhere", ringBlock(-3, 7, -2, 8), "(-3,7) (-2,7) (-2,8) (-3,8)"},
        {"3 x 2 block", ringBlock(0, 0, 3, 2), "(3,0) (3,2) (1,2) (0,1)"},
        {"5 x 4 block", ringBlock(0, 0, 5, 4), "(5,0) (5,4) (1,4) (0,1)"},
        {"4 x 4 less a 2 x 2 corner", ringWithout(ringBlock(0, 0, 4, 4), ringBlock(2, 2, 4, 4)),
         "(3,0) (4,1) (1,4) (0,1)"},
        {"5 x 5 less its middle", ringWithout(ringBlock(0, 0, 5, 5), ringBlock(2, 2, 3, 3)),
         "(5,0) (5,4) (0,5) (0,1) | (2,2) (2,3) (3,3) (3,2)"},
        // Two cells meeting at a corner only: the shared corner has two ways out, the trace takes
        // the greater first, so both squares make one ring through it, thinned to a diamond.
        {"cells touching at a corner", OsmCellSet{{0, 0}, {1, 1}}, "(1,0) (2,1) (1,2) (0,1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ringText(osmCellOutlineRings(c.cells)), c.rings) << c.what;
}

TEST(OsmOutlineRings, RingsPaintTheAreaBackByEvenOdd) {
    // An 8 x 8 block with a one-cell hole (a four-vertex ring is never thinned): away from the cut
    // outer corners, a cell centre lies inside the rings exactly when it is one of the cells.
    const OsmCellSet cells = ringWithout(ringBlock(0, 0, 8, 8), ringBlock(4, 4, 5, 5));
    const auto rings = osmCellOutlineRings(cells);
    ASSERT_EQ(rings.size(), 2u);
    const auto inside = [&](double x, double z) {
        bool in = false;
        for (const auto& r : rings)
            for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
                if ((r[i].z > z) != (r[j].z > z) && r[i].x + (z - r[i].z) * (r[j].x - r[i].x) / (r[j].z - r[i].z) > x) in = !in;
        return in;
    };
    for (int x = 1; x < 7; ++x)
        for (int z = 1; z < 7; ++z) EXPECT_EQ(inside(x + 0.5, z + 0.5), cells.count({x, z}) == 1) << x << "," << z;
}

} // namespace
} // namespace vesk::engine
