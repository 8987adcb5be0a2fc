// Trees of the import on a real engine's grid: the turn and shift drawn from the hash, the
// planted cells, the tree class and count, and the imported tree records of the tree phase.
#include "engine/realmap/apply_state.h"
#include "engine/realmap/build/placement.h"
#include "tests/engine/osm_apply_world.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// osmPlantTree writes this class to the cell it plants on; osmPlantSlicedTree leaves the class as
// it was.
constexpr std::uint8_t kTreeClass = 4;

// One hash with the placement it must give. The angle is in radians, from -pi/4 up to just under
// pi/4, and is held apart from the whole-number rotation. The shifts run from -1 up to just under
// 1, so one row serves both planting functions, whose jitters differ.
struct TreeHash {
    std::uint32_t hash;
    int rotation;
    float angle;
    float shiftX, shiftZ;  // times the jitter
};

// H = 0 and H = 0xFFFFFFFF: (H >> 3) mod 1000 = 911, (H >> 13) mod 1000 = 287, H >> 23 = 511.
const TreeHash kTreeHashes[] = {
    {0u, 0, -0.7853981f, -1.0f, -1.0f},
    {0xFFFFFFFFu, 3, (911.0f / 1000.0f - 0.5f) * 1.5707963f, 287.0f / 1000.0f * 2.0f - 1.0f, 511.0f * 0.001953125f * 2.0f - 1.0f},
};

TEST(OsmTrees, PlantTreeTurnsAndShiftsByTheHash) {
    // A fresh world for each hash, so the tree is item 0 and the item list holds exactly one
    // index.
    for (const TreeHash& h : kTreeHashes) {
        OsmApplyWorld w;
        w.thing("tree1");
        ASSERT_TRUE(w.edit([&] { return engine::osmPlantTree(w.vm(), w.grid(), w.state, "tree1", 4, 6, h.hash); })) << h.hash;
        // osmPlantTree takes no jitter argument; its reach is 0.35 of a 3 unit cell, 1.05 units.
        // For the second hash the shift along x is -0.426 * 1.05 = -0.447.
        const float jitter = 0.35f * 3.0f;
        EXPECT_EQ(w.item(0).x, 4);
        EXPECT_EQ(w.item(0).z, 6);
        EXPECT_EQ(w.item(0).rotation, h.rotation) << h.hash;
        EXPECT_FLOAT_EQ(w.item(0).angle, h.angle) << h.hash;
        EXPECT_FLOAT_EQ(w.item(0).offsetX, h.shiftX * jitter) << h.hash;
        EXPECT_FLOAT_EQ(w.item(0).offsetZ, h.shiftZ * jitter) << h.hash;
        EXPECT_EQ(w.state.items, std::vector<std::int32_t>{0});
        // Trees are counted in state.treeCount and do not show up in the placed counts.
        EXPECT_TRUE(engine::osmPlacedCounts().empty());
    }
}

TEST(OsmTrees, PlantTreeCellsClassAndCount) {
    OsmApplyWorld w({24, 20, OsmGround::Sloped, -1});
    w.thing("tree1");
    struct Case {
        const char* name;
        int x, z;
        bool planted;
    };
    // On this 24 x 20 grid columns 1 to 22 and rows 1 to 18 take a tree, the outer ring does not.
    // The empty and the unknown name fail on a cell that is itself allowed.
    const Case cases[] = {
        {"tree1", 1, 1, true},   {"tree1", 22, 18, true}, {"tree1", 0, 5, false},  {"tree1", 5, 0, false},
        {"tree1", 23, 5, false}, {"tree1", 5, 19, false}, {"tree1", -4, 5, false}, {"", 5, 5, false},
        {"oak", 5, 5, false},
    };
    // Doubles as the index of the next item: a refused tree adds none, so indices follow the
    // planted cases only.
    int count = 0;
    for (const Case& c : cases) {
        const std::string before = w.snapshot();
        const int trees = w.state.treeCount;
        const bool planted = w.edit([&] { return engine::osmPlantTree(w.vm(), w.grid(), w.state, c.name, c.x, c.z, 0x12345678u); });
        EXPECT_EQ(planted, c.planted) << c.name << " on " << c.x << ", " << c.z;
        if (!c.planted) {
            EXPECT_EQ(w.snapshot(), before) << c.name << " on " << c.x << ", " << c.z;
            EXPECT_EQ(w.state.treeCount, trees);
            continue;
        }
        EXPECT_EQ(w.state.treeCount, trees + 1);
        EXPECT_EQ(w.cell(c.x, c.z), kTreeClass);
        // The height is the mean of the cell's four corner samples in integer division. For a
        // negative sum this differs from a right shift: -334 / 4 gives -83, a shift by two bits
        // -84.
        const int sum = osmSlopeHeight(c.x, c.z) + osmSlopeHeight(c.x + 1, c.z) + osmSlopeHeight(c.x, c.z + 1) +
                        osmSlopeHeight(c.x + 1, c.z + 1);
        EXPECT_EQ(w.itemHeight(count), sum / 4) << c.x << ", " << c.z;
        ++count;
    }
    // (1, 1): -89, -81, -86 and -78 average -83.5, truncated toward zero.
    EXPECT_EQ(w.itemHeight(0), -83);
    // The caller decides where trees may go: paved ground and objects become trees.
    for (std::uint8_t cls : {std::uint8_t{5}, std::uint8_t{6}, std::uint8_t{1}}) {
        // The class is set anew on each pass, because the tree planted before has turned the cell
        // into class 4.
        w.cell(8, 8) = cls;
        EXPECT_TRUE(w.edit([&] { return engine::osmPlantTree(w.vm(), w.grid(), w.state, "tree1", 8, 8, 7); }));
        EXPECT_EQ(w.cell(8, 8), kTreeClass) << int(cls);
    }
    EXPECT_EQ(w.state.treeCount, count + 3);
    // Three trees on 8,8 count three times above but mark one cell. The list goes by position, not
    // by planting order: 22,18 was planted before 8,8.
    EXPECT_EQ(w.cellsOf(kTreeClass), (std::vector<std::string>{"1,1", "8,8", "22,18"}));
}

// The tree phase's records: kinds 0 and 1 (and below) turned and shifted with the given jitter,
// the others standing square on their cell; the cell's class is left alone.
TEST(OsmTrees, SlicedTreesByKind) {
    OsmApplyWorld w({24, 20, OsmGround::Sloped, -1});
    w.thing("bush");
    struct Case {
        engine::OsmTreeKind kind;
        bool shifted;
    };
    using K = engine::OsmTreeKind;
    const Case cases[] = {{K::Wood, true},  {K::Scrub, true},  {K{-1}, true},
                          {K::Park, false}, {K::Single, false}, {K::Orchard, false}};
    // Here the caller passes the jitter in the context: 1.35 units, against the fixed 1.05 of
    // osmPlantTree.
    const float jitter = 0.45f * 3.0f;
    // The hash with rotation 3 is used because it shows that square-standing kinds still take
    // their quarter turn from the hash and lose only the angle and the shift.
    const TreeHash& h = kTreeHashes[1];
    for (const Case& c : cases) {
        const engine::OsmTreeContext context{w.vm(), w.grid(), w.state, 6, 7, engine::OsmTree{6, 7, c.kind}, jitter};
        const int trees = w.state.treeCount;
        ASSERT_TRUE(w.edit([&] { return engine::osmPlantSlicedTree(context, "bush", h.hash); })) << static_cast<int>(c.kind);
        const std::int32_t index = w.state.items.back();
        EXPECT_EQ(w.item(index).rotation, 3) << static_cast<int>(c.kind);
        EXPECT_FLOAT_EQ(w.item(index).angle, c.shifted ? h.angle : 0.0f) << static_cast<int>(c.kind);
        EXPECT_FLOAT_EQ(w.item(index).offsetX, c.shifted ? h.shiftX * jitter : 0.0f) << static_cast<int>(c.kind);
        EXPECT_FLOAT_EQ(w.item(index).offsetZ, c.shifted ? h.shiftZ * jitter : 0.0f) << static_cast<int>(c.kind);
        EXPECT_EQ(w.itemHeight(index), (osmSlopeHeight(6, 7) + osmSlopeHeight(7, 7) + osmSlopeHeight(6, 8) + osmSlopeHeight(7, 8)) / 4);
        EXPECT_EQ(w.state.treeCount, trees + 1);
    }
    // All six trees went onto cell 6,7, and none was refused because of an earlier one.
    EXPECT_EQ(w.cellsOf(0).size(), 24u * 20u);
    // On the last column only the two samples inside the grid count.
    const engine::OsmTreeContext edge{w.vm(), w.grid(), w.state, 23, 4, engine::OsmTree{23, 4, engine::OsmTreeKind::Park}, jitter};
    // Column 23 is in the outer ring, which osmPlantTree refuses. The samples at column 24 do not
    // exist, so the sum is divided by 2 and not by 4.
    ASSERT_TRUE(w.edit([&] { return engine::osmPlantSlicedTree(edge, "bush", 0); }));
    EXPECT_EQ(w.itemHeight(w.state.items.back()), (osmSlopeHeight(23, 4) + osmSlopeHeight(23, 5)) / 2);
    // An unknown template adds nothing.
    const std::string before = w.snapshot();
    const int trees = w.state.treeCount;
    // The same context has just taken a bush, so only the name can cause the refusal.
    EXPECT_FALSE(w.edit([&] { return engine::osmPlantSlicedTree(edge, "oak", 0); }));
    EXPECT_EQ(w.snapshot(), before);
    EXPECT_EQ(w.state.treeCount, trees);
}

// Missing terrain is no reason to refuse a tree: both functions succeed and count it, with height
// 0.
TEST(OsmTrees, WithoutTerrainTreesStandAtZero) {
    OsmApplyWorld w({24, 20, OsmGround::None, -1});
    w.thing("tree1");
    ASSERT_TRUE(w.edit([&] { return engine::osmPlantTree(w.vm(), w.grid(), w.state, "tree1", 5, 5, 99); }));
    const engine::OsmTreeContext context{w.vm(), w.grid(), w.state, 9, 9, engine::OsmTree{9, 9, engine::OsmTreeKind::Wood}, 1.0f};
    ASSERT_TRUE(w.edit([&] { return engine::osmPlantSlicedTree(context, "tree1", 99); }));
    EXPECT_EQ(w.itemHeight(0), 0);
    EXPECT_EQ(w.itemHeight(1), 0);
    EXPECT_EQ(w.state.treeCount, 2);
}

} // namespace
} // namespace vesk::test
