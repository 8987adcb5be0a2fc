// The generated water lanes: block layout, lane order, edge flags and the water test.
#include "tests/engine/lane_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

using engine::kCellWater;
using engine::waterLattice;
using test::laneMap;
using test::LaneNode;
using test::Vec3;

struct Corner {
    int x, z;  // map-cell corner coordinates
};

Vec3 at(const engine::GridData& map, Corner c) {
    return {(c.x - map.width * 0.5f) * map.cellSize, -1.25f * map.cellSize, (c.z - map.height * 0.5f) * map.cellSize};
}

Vec3 unit(float x, float z) {
    const float l = std::sqrt(x * x + z * z);
    return {x / l, 0.0f, z / l};
}

void expectVec(const Vec3& got, const Vec3& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.z, want.z) << what;
}

// Index of the lane from corner a to corner b, -1 when there is none.
int findLane(const engine::GridData& map, const std::vector<LaneNode>& lanes, Corner a, Corner b) {
    const Vec3 p0 = at(map, a), p1 = at(map, b);
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i].p0.x == p0.x && lanes[i].p0.z == p0.z && lanes[i].p1.x == p1.x && lanes[i].p1.z == p1.z)
            return static_cast<int>(i);
    return -1;
}

TEST(WaterLattice, FirstBlockOfOpenWaterGivesEightLanesInOrder) {
    const engine::GridData map = laneMap(16, 16, 3.0f, kCellWater);
    std::vector<LaneNode> lanes{LaneNode{}};  // cleared first
    waterLattice(map, map.cellFlags, lanes);
    const Vec3 pz = unit(0, 1), px = unit(1, 0), e = unit(-1, 1), f = unit(-1, -1);
    struct Want {
        const char* name;
        Corner from, to;
        std::uint32_t flags;
        Vec3 t0, t1;
    };
    const Want want[] = {
        {"A", {2, 0}, {2, 4}, 0x18000, pz, pz},     {"B", {0, 2}, {4, 2}, 0x18000, px, px},
        {"C", {2, 0}, {4, 2}, 0x8030, pz, px},      {"D", {0, 2}, {2, 4}, 0x8030, px, pz},
        {"E", {4, 0}, {0, 4}, 0x8000, e, e},        {"A to E", {2, 0}, {0, 4}, 0x8010, pz, e},
        {"E to A", {4, 0}, {2, 4}, 0x8010, e, pz},  {"F", {4, 4}, {0, 0}, 0x8000, f, f},
    };
    ASSERT_GE(lanes.size(), 9u);
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const LaneNode& n = lanes[i];
        const std::string name = want[i].name;
        expectVec(n.p0, at(map, want[i].from), name + " p0");
        expectVec(n.p1, at(map, want[i].to), name + " p1");
        EXPECT_EQ(n.flags, want[i].flags) << name;
        expectVec(n.t0, want[i].t0, name + " t0");
        expectVec(n.t1, want[i].t1, name + " t1");
        const float dx = n.p1.x - n.p0.x, dz = n.p1.z - n.p0.z;
        EXPECT_FLOAT_EQ(n.length, std::sqrt(dx * dx + dz * dz)) << name;
        EXPECT_EQ(n.speed, 6.0f) << name;
        EXPECT_EQ(n.curveSpeed, 20.0f) << name;
        EXPECT_EQ(n.item, -1) << name;
        EXPECT_EQ(n.nextInCell, -1) << name;
        EXPECT_TRUE(n.next.empty() && n.crossings.empty() && n.inCount == 0 && n.railTwin == 0) << name;
    }
    // Block (1, 0) follows: no diagonals off the checkerboard, so its A is followed by B, C, D and
    // then block (2, 0)'s A.
    EXPECT_EQ(findLane(map, lanes, {6, 0}, {6, 4}), 8);
    EXPECT_EQ(findLane(map, lanes, {4, 2}, {8, 2}), 9);
    EXPECT_EQ(findLane(map, lanes, {10, 4}, {10, 0}), 12);
}

// Block (2, 0) of a 4 x 4-block map: A runs -z, and both diagonals run the other way with turns
// to A (E) and to B (E and F).
TEST(WaterLattice, ThirdBlockHasTurnsOnBothDiagonals) {
    const engine::GridData map = laneMap(16, 16, 3.0f, kCellWater);
    std::vector<LaneNode> lanes;
    waterLattice(map, map.cellFlags, lanes);
    const int a = findLane(map, lanes, {10, 4}, {10, 0});
    ASSERT_GE(a, 0);
    const Corner order[][2] = {
        {{10, 4}, {10, 0}}, {{8, 2}, {12, 2}},  {{10, 4}, {12, 2}}, {{8, 2}, {10, 0}}, {{8, 4}, {12, 0}}, {{10, 4}, {12, 0}},
        {{8, 4}, {10, 0}},  {{8, 2}, {12, 0}},  {{8, 4}, {12, 2}},  {{8, 0}, {12, 4}}, {{8, 2}, {12, 4}}, {{8, 0}, {12, 2}},
    };
    for (std::size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(findLane(map, lanes, order[i][0], order[i][1]), a + static_cast<int>(i)) << "lane " << i;
    EXPECT_EQ(lanes[static_cast<std::size_t>(a)].flags, 0x28000u);  // -z in the first block row: leaves the map
}

// A lanes carry the edge bits in the first and last block rows, B lanes in the first and last
// block columns; the direction decides source (0x10000) or sink (0x20000).
TEST(WaterLattice, EdgeFlagsFollowDirectionAndBlockPosition) {
    const engine::GridData map = laneMap(12, 12, 3.0f, kCellWater);  // 3 x 3 blocks
    std::vector<LaneNode> lanes;
    waterLattice(map, map.cellFlags, lanes);
    struct Case {
        int j, q;
        std::uint32_t aFlags, bFlags;
    };
    const Case cases[] = {
        {0, 0, 0x18000, 0x18000}, {1, 0, 0x18000, 0x8000},  {2, 0, 0x28000, 0x28000},
        {0, 1, 0x8000, 0x18000},  {1, 1, 0x8000, 0x8000},   {2, 1, 0x8000, 0x28000},
        {0, 2, 0x28000, 0x28000}, {1, 2, 0x28000, 0x8000},  {2, 2, 0x18000, 0x18000},
    };
    for (const Case& c : cases) {
        const int xc = 4 * c.j + 2, zc = 4 * c.q + 2;
        const bool aPlus = (c.j & 2) == 0, bPlus = (c.q & 2) == 0;
        const int a = aPlus ? findLane(map, lanes, {xc, 4 * c.q}, {xc, 4 * c.q + 4})
                            : findLane(map, lanes, {xc, 4 * c.q + 4}, {xc, 4 * c.q});
        const int b = bPlus ? findLane(map, lanes, {4 * c.j, zc}, {4 * c.j + 4, zc})
                            : findLane(map, lanes, {4 * c.j + 4, zc}, {4 * c.j, zc});
        ASSERT_GE(a, 0) << c.j << "," << c.q;
        ASSERT_GE(b, 0) << c.j << "," << c.q;
        EXPECT_EQ(b, a + 1);
        EXPECT_EQ(lanes[static_cast<std::size_t>(a)].flags, c.aFlags) << "A of block " << c.j << "," << c.q;
        EXPECT_EQ(lanes[static_cast<std::size_t>(b)].flags, c.bFlags) << "B of block " << c.j << "," << c.q;
    }
}

// One block across: the first column is also the last, and only the first-column rule applies.
TEST(WaterLattice, SingleBlockColumnUsesTheFirstColumnRule) {
    const engine::GridData map = laneMap(4, 12, 3.0f, kCellWater);
    std::vector<LaneNode> lanes;
    waterLattice(map, map.cellFlags, lanes);
    struct Case {
        int q;
        Corner from, to;
        std::uint32_t flags;
    };
    const Case cases[] = {{0, {0, 2}, {4, 2}, 0x18000}, {1, {0, 6}, {4, 6}, 0x18000}, {2, {4, 10}, {0, 10}, 0x28000}};
    for (const Case& c : cases) {
        const int b = findLane(map, lanes, c.from, c.to);
        ASSERT_GE(b, 0) << c.q;
        EXPECT_EQ(lanes[static_cast<std::size_t>(b)].flags, c.flags) << "block row " << c.q;
    }
}

TEST(WaterLattice, WaterTestNeedsTheBlockAndTheCellsBesideIt) {
    struct Case {
        const char* name;
        int width, height;
        std::vector<Corner> land;  // cells without water
        std::vector<Corner> blocksWithLanes, blocksWithout;
    };
    const Case cases[] = {
        {"3 x 100 is too narrow", 3, 100, {}, {}, {{0, 0}}},
        {"100 x 3 is too flat", 100, 3, {}, {}, {{0, 0}}},
        {"one land cell in the block", 16, 16, {{1, 1}}, {{1, 0}, {0, 1}, {1, 1}}, {{0, 0}}},
        {"a land cell beside the next block", 16, 16, {{3, 1}}, {{0, 1}, {2, 0}}, {{0, 0}, {1, 0}}},
        {"diagonal corner cells are not tested", 16, 16, {{3, 3}}, {{1, 1}}, {{0, 0}}},
        {"W != H reads row * W + column", 8, 16, {{5, 9}}, {{0, 2}, {1, 1}, {1, 3}}, {{1, 2}}},
        {"W != H the other way", 16, 8, {{9, 5}}, {{2, 0}, {1, 1}, {3, 1}}, {{2, 1}}},
    };
    for (const Case& c : cases) {
        engine::GridData map = laneMap(c.width, c.height, 3.0f, kCellWater);
        for (Corner cell : c.land) map.cellFlags[static_cast<std::size_t>(cell.z * c.width + cell.x)] = 0;
        std::vector<LaneNode> lanes;
        waterLattice(map, map.cellFlags, lanes);
        // A block has lanes when its A lane (either direction) exists.
        const auto hasLanes = [&](Corner b) {
            const int xc = 4 * b.x + 2;
            return findLane(map, lanes, {xc, 4 * b.z}, {xc, 4 * b.z + 4}) >= 0 ||
                   findLane(map, lanes, {xc, 4 * b.z + 4}, {xc, 4 * b.z}) >= 0;
        };
        for (Corner b : c.blocksWithLanes) EXPECT_TRUE(hasLanes(b)) << c.name << ": block " << b.x << "," << b.z;
        for (Corner b : c.blocksWithout) EXPECT_FALSE(hasLanes(b)) << c.name << ": block " << b.x << "," << b.z;
        if (c.width < 4 || c.height < 4) { EXPECT_TRUE(lanes.empty()) << c.name; }
    }
}

TEST(WaterLattice, IslandBlockNeedsWaterOnAllFourSides) {
    engine::GridData map = laneMap(12, 12, 3.0f, 0);
    const auto setWater = [&](int x, int z) { map.cellFlags[static_cast<std::size_t>(z * 12 + x)] = kCellWater; };
    for (int z = 4; z < 8; ++z)
        for (int x = 4; x < 8; ++x) setWater(x, z);
    std::vector<LaneNode> lanes;
    waterLattice(map, map.cellFlags, lanes);
    EXPECT_TRUE(lanes.empty());
    for (int k = 4; k < 8; ++k) {
        setWater(k, 3);
        setWater(k, 8);
        setWater(3, k);
        setWater(8, k);
    }
    waterLattice(map, map.cellFlags, lanes);
    EXPECT_EQ(lanes.size(), 8u);  // A, B, C, D, E with its two turns to B, F
    map.cellFlags[static_cast<std::size_t>(8 * 12 + 7)] = 0;
    waterLattice(map, map.cellFlags, lanes);
    EXPECT_TRUE(lanes.empty());
}

// The flags passed in are the ones read, whatever the map holds; cells missing from a short flag
// array count as land.
TEST(WaterLattice, ReadsTheGivenFlagsAndTreatsMissingCellsAsLand) {
    const engine::GridData map = laneMap(16, 16, 3.0f, 0);
    std::vector<std::uint16_t> flags(16 * 16, kCellWater | 0x1);
    std::vector<LaneNode> lanes;
    waterLattice(map, flags, lanes);
    EXPECT_FALSE(lanes.empty());
    flags.resize(16 * 8);  // rows 0..7 only
    waterLattice(map, flags, lanes);
    ASSERT_FALSE(lanes.empty());
    const float lastRow = (4 - 8) * 3.0f;  // block row 0 only: row 1 needs the missing row 8
    for (const LaneNode& n : lanes) {
        EXPECT_LE(n.p0.z, lastRow);
        EXPECT_LE(n.p1.z, lastRow);
    }
    flags.clear();
    waterLattice(map, flags, lanes);
    EXPECT_TRUE(lanes.empty());
}

// A map whose cell size is not a positive finite number lays its lanes with the graph's 3.0.
TEST(WaterLattice, BadCellSizeLaysTheLatticeAtThreeUnitsPerCell) {
    for (float cs : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const engine::GridData map = laneMap(8, 8, cs, kCellWater);
        std::vector<LaneNode> lanes;
        waterLattice(map, map.cellFlags, lanes);
        ASSERT_FALSE(lanes.empty()) << cs;
        EXPECT_EQ(lanes[0].p0.x, -6.0f) << cs;
        EXPECT_EQ(lanes[0].p0.y, -3.75f) << cs;
        EXPECT_EQ(lanes[0].length, 12.0f) << cs;
    }
}

} // namespace
} // namespace vesk
