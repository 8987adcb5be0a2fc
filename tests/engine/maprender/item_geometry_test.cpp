// Map item geometry: footprints, cover triangles, the cover and normal pass, visibility,
// divisions and placement.
#include "core/vfs.h"
#include "engine/maprender/render_cache.h"
#include "script/vm.h"
#include "tests/engine/terrain_fixture.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace vesk::engine {
namespace {

using test::drawTemplate;
using test::flatMap;
using test::layoutCache;
using test::mapItem;

// The cover bits of every footprint cell, row by row.
std::vector<std::uint32_t> coverOf(const ItemFootprint& f, std::uint32_t flags) {
    // The cell at column x of row y lands at index y * sizeX + x, which is the order the expected
    // lists below are written in.
    std::vector<std::uint32_t> out;
    for (int y = 0; y < f.sizeZ; ++y)
        for (int x = 0; x < f.sizeX; ++x) out.push_back(itemCellCover(f, flags, x, y));
    return out;
}

// Each half of the diagonals holds four corner digits, c0 lowest. In 0x4321 the corners are 1, 2,
// 3, 4; after one turn they are 2, 3, 4, 1, written 0x1432. The upper half 0x0021 becomes 0x1002
// in the same way. Four turns give the start value again, and an odd turn swaps width and length.
TEST(ItemFootprints, TurnSizesAndDiagonals) {
    const ItemFootprint f = itemFootprint(3, 2, 0, 1);
    EXPECT_EQ(f.sizeX, 2);
    EXPECT_EQ(f.sizeZ, 3);
    EXPECT_THAT(coverOf(f, 0), testing::Each(0xF00u));
    // One quarter turn: the new c0 is the old c1, and so on, in each half.
    EXPECT_EQ(itemFootprint(2, 2, 0x00214321u, 1).diagonals, 0x10021432u);
    EXPECT_EQ(itemFootprint(2, 2, 0x00214321u, 4).diagonals, 0x00214321u);
}

TEST(ItemFootprints, CellCoverOfCutCorners) {
    struct Case {
        const char* name;
        int w, l;
        std::uint32_t diagonals, flags;
        std::vector<std::uint32_t> cover;  // row by row
    };
    // A cell has four cover bits, 0x100 to 0x800, one per triangle, and 0xF00 is a full cell.
    // Corner 0 is at the last column of row 0 and corner 3 at the first. The cut of size 2
    // therefore empties cell (0, 0) and halves its neighbours (1, 0) and (0, 1), while a concave
    // cut of size 1 drops the whole corner cell.
    const Case cases[] = {
        {"diagonal cut at corner 0", 2, 2, 0x0001, 0, {0xF00, 0xC00, 0xF00, 0xF00}},
        {"square cut at corner 0", 2, 2, 0x0001, kItemConcave, {0xF00, 0, 0xF00, 0xF00}},
        // A gable: c1 = c2 = 1 on a 1-wide footprint keeps only the apex triangle on top.
        {"gable", 1, 2, 0x0110, 0, {0xF00, kCoverBottom}},
        {"cut of size 2 at corner 3", 3, 3, 0x2000, 0, {0, 0x600, 0xF00, 0x600, 0xF00, 0xF00, 0xF00, 0xF00, 0xF00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(coverOf(itemFootprint(c.w, c.l, c.diagonals, 0), c.flags), c.cover) << c.name;
    // Columns of a footprint 2 wide are 0 and 1, so column 2 must answer with no cover.
    EXPECT_EQ(itemCellCover(itemFootprint(2, 2, 0, 0), 0, 2, 0), 0u) << "outside the footprint";
}

// Runs the cover and normal pass on a small map and reads back what it wrote to single cells.
// Every use starts from a fresh flat map, so bits found afterwards come from the items given to
// run().
struct CoverPass {
    // The file system is declared before the script machine because members are built in this
    // order and the machine is built from it.
    Vfs vfs;
    script::VM vm{vfs};
    GridData map = flatMap(16, 16);
    TerrainCache cache;
    std::string run(std::vector<DrawTemplate> templates, std::vector<GridData::Item> items,
                    std::uint32_t viewMode = kViewDefault) {
        // Items name their template by index, so the name list gets one entry per template. The
        // count has to be taken here, before the templates are moved away.
        map.templateNames.assign(templates.size(), "t");
        map.items = std::move(items);
        layoutCache(cache, map, std::move(templates));
        return test::logOf([&] { fixGridCover(vm, map, cache, viewMode); });
    }
    // Only the four cover bits are returned, so other flags of the cell cannot disturb a
    // comparison. The 16 is the map width set above.
    std::uint16_t cover(int x, int z) const { return map.cellFlags[z * 16 + x] & 0xF00; }
    std::uint32_t normal(int x, int z) const { return map.cellNormals[z * 16 + x]; }
};

TEST(CoverPass, CoveringItemsWriteBitsAndFlatNormals) {
    CoverPass p;
    // Turned once, the 3 x 2 item is 2 wide and 3 long. From cell (4, 5) it covers columns 4 to 5
    // and rows 5 to 7, the 6 cells the log must report.
    const std::string log = p.run({drawTemplate(3, 2, 20, kItemCover)}, {mapItem(0, 4, 5, 1)});
    EXPECT_TRUE(test::has(log, "grid cover: 6 cell covers")) << log;
    for (int z = 5; z < 8; ++z)
        for (int x = 4; x < 6; ++x) {
            EXPECT_EQ(p.cover(x, z), 0xF00) << x << "," << z;
            // A normal packs x, y and z into one byte each, x highest, as n * 127 + 127. Straight
            // up is (0, 1, 0), so 127, 254, 127, or 0x7FFE7F. A cell never written holds 0.
            EXPECT_EQ(p.normal(x, z), 0x7FFE7Fu);
        }
    EXPECT_EQ(p.cover(6, 5), 0);
    EXPECT_EQ(p.normal(6, 5), 0u);
}

TEST(CoverPass, SkippedItemsWriteNothing) {
    struct Case {
        const char* name;
        DrawTemplate t;
        GridData::Item item;
    };
    GridData::Item turned = mapItem(0, 2, 2);
    turned.angle = 0.25f;
    // Each case has the cover flag and would write, were it not for the one property in its name.
    // The last one is 2 wide at column 15 of 16, so it would need column 16.
    const Case cases[] = {
        {"angle", drawTemplate(1, 1, 20, kItemCover), turned},
        {"marker", drawTemplate(1, 1, kTypeMarker, kItemCover), mapItem(0, 2, 2)},
        {"temporary", drawTemplate(1, 1, 20, kItemCover | kItemTemp), mapItem(0, 2, 2)},
        {"outside", drawTemplate(2, 1, 20, kItemCover), mapItem(0, 15, 2)},
    };
    for (const Case& c : cases) {
        // A new pass for every case keeps one case from hiding what another wrote.
        CoverPass p;
        p.run({c.t}, {c.item});
        EXPECT_THAT(p.map.cellNormals, testing::Each(0u)) << c.name;
        for (std::uint16_t f : p.map.cellFlags) EXPECT_EQ(f & 0xF00, 0) << c.name;
    }
}

TEST(CoverPass, WithoutTheViewBitOnlyNormalsAreWritten) {
    CoverPass p;
    p.run({drawTemplate(1, 1, 20, kItemCover)}, {mapItem(0, 3, 3)}, kViewDefault & ~0x20u);
    EXPECT_EQ(p.cover(3, 3), 0);
    EXPECT_EQ(p.normal(3, 3), 0x7FFE7Fu);
}

TEST(CoverPass, RampNormalFollowsTheSlopeAndRotation) {
    CoverPass p;
    // The slope is one in four: (-0.25, 1, 0) has length 1.031, so x is -0.2425 and y 0.970.
    // Packed, 127 - 30.8 rounds to 96 and 127 + 123.2 to 250. After the turn the tilt is on z with
    // the other sign, 127 + 30.8, rounded to 158.
    p.run({drawTemplate(1, 1, 3, kItemSlope1p4)}, {mapItem(0, 3, 3, 0), mapItem(0, 5, 3, 1)});
    EXPECT_EQ(p.normal(3, 3), (96u << 16) | (250u << 8) | 127u);
    // A quarter turn tilts along z: (0, 1, 0.25) normalised.
    EXPECT_EQ(p.normal(5, 3), (127u << 16) | (250u << 8) | 158u);
    EXPECT_EQ(p.cover(3, 3), 0) << "no cover flag";
}

TEST(CoverPass, TramPiecesTakeBridgeAndTunnelFromTheirLink) {
    CoverPass p;
    GridData::Item tram = mapItem(1, 3, 3, 0, kItemCover);
    // Links count from one, so link 1 means item 0, the road at (8, 8). The two need not be
    // neighbours.
    tram.link = 1;
    p.run({drawTemplate(1, 1, 3, kItemCover | kItemBridge), drawTemplate(1, 1, kTypeSmallTram)},
          {mapItem(0, 8, 8), tram});
    // The linked road is a bridge: the tram piece gets no normal, and its cover flag is kept
    // only because the road has it too.
    EXPECT_EQ(p.normal(3, 3), 0u);
    EXPECT_EQ(p.cover(3, 3), 0xF00);
}

TEST(ItemVisibility, FollowsTheViewModeBits) {
    GridData map = flatMap(16, 16);
    map.templateNames = {"road", "tunnel", "house", "tree", "temp"};
    map.items = {mapItem(0, 0, 0), mapItem(1, 1, 0), mapItem(2, 2, 0), mapItem(3, 3, 0), mapItem(4, 4, 0)};
    GridData::Item child = mapItem(2, 5, 0);
    // Link 2 is item 1. The child shares its template with item 2, yet the cases for item 5 come
    // out opposite to those for item 2, as they follow the tunnel it hangs on.
    child.link = 2;  // a house piece hanging on the tunnel
    map.items.push_back(child);
    TerrainCache cache;
    layoutCache(cache, map,
                {drawTemplate(1, 1, 3), drawTemplate(1, 1, 13, kItemTunnel), drawTemplate(1, 1, 20),
                 drawTemplate(1, 1, kTypeTree), drawTemplate(1, 1, 20, kItemTemp)});
    struct Case {
        std::uint32_t item, view;
        bool visible;
    };
    const Case cases[] = {
        {0, kViewDefault, true},      {0, 0x20, false},        {1, kViewUnderground, true}, {2, kViewUnderground, false},
        {2, 0x20, true},              {3, 0x8, true},          {3, 0xF0, false},            {4, 0, true},
        {5, kViewUnderground, true},  {5, 0x20, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gridItemVisible(map, cache, c.item, c.view), c.visible) << "item " << c.item << " view " << c.view;
}

TEST(ItemDivisions, CentreOfTheTurnedFootprint) {
    GridData map = flatMap(100, 60);
    map.templateNames = {"long", "missing"};
    map.items = {mapItem(0, 10, 10), mapItem(0, 30, 14, 1), mapItem(0, 98, 55), mapItem(1, 0, 0), mapItem(0, -1, 0),
                 mapItem(0, 98, 50)};
    TerrainCache cache;
    layoutCache(cache, map, {drawTemplate(1, 8)});
    // The map names two templates but only one was laid out. Slot -1 marks the second as
    // unresolved, which item 3 then runs into.
    cache.templateSlots.push_back(-1);
    EXPECT_EQ(itemDivision(map, cache, 0), 0);       // (10, 14) >> 4 = column 0, row 0
    EXPECT_EQ(itemDivision(map, cache, 1), 2);       // turned: 8 x 1, centre (34, 14)
    EXPECT_EQ(itemDivision(map, cache, 2), -1);      // 8 long from row 55 leaves the map
    // A division is 16 x 16 cells, so 100 columns need 7 divisions per row. The item covers rows
    // 50 to 57 and its centre (98, 54) falls into column 6 of row 3, number 27.
    EXPECT_EQ(itemDivision(map, cache, 5), 3 * 7 + 6);
    EXPECT_EQ(itemDivision(map, cache, 3), -1);       // unresolved template
    EXPECT_EQ(itemDivision(map, cache, 4), -1);       // negative column
    // The index is past the end of the item list, which gives -1 like the other failures.
    EXPECT_EQ(itemDivision(map, cache, 99), -1);
}

TEST(ItemPlacements, TurnTranslationAndHeight) {
    GridData map = flatMap(32, 32);
    map.templateNames = {"house", "diagonal"};
    GridData::Item plain = mapItem(0, 2, 3, 0, 0, 512 + 256);
    GridData::Item snapped = mapItem(0, 2, 3, 1, kItemAlign4, 512 + 10);
    GridData::Item diag = mapItem(1, 4, 4);
    diag.scale = 2;
    map.items = {plain, snapped, diag};
    TerrainCache cache;
    DrawTemplate diagonal = drawTemplate(1, 1);
    diagonal.diagonal = true;
    diagonal.stretchX = 3;
    layoutCache(cache, map, {drawTemplate(2, 1), diagonal});

    const render::Mat4 a = itemPlacement(map, cache, 0, 0);
    // Rotation 0, angle 0: cos theta = -1, half a turn.
    EXPECT_EQ(a.m[0], -1.0f);
    EXPECT_EQ(a.m[10], -1.0f);
    EXPECT_EQ(a.m[2], 0.0f);
    // Positions are relative to the centre of the division, at cell 8, and a cell is 3 units wide.
    // The item is 2 wide from column 2, so its centre is at 3 and x is (3 - 8) * 3 = -15. In z the
    // centre is 3.5, which gives -13.5.
    EXPECT_FLOAT_EQ(a.m[12], ((2 * 2) + (2 - 16)) * 3.0f * 0.5f);
    EXPECT_FLOAT_EQ(a.m[13], (256 + 512) * 3.0f / 256);
    EXPECT_FLOAT_EQ(a.m[14], ((3 * 2) + (1 - 16)) * 3.0f * 0.5f);

    const render::Mat4 b = itemPlacement(map, cache, 1, 0);
    // Heights are stored in steps of 3 / 256 unit. The stored 522 is between 512 and 640, two
    // multiples of 128, and the align flag takes the upper one, so y is 7.5.
    EXPECT_FLOAT_EQ(b.m[13], 640 * 3.0f / 256) << "10 + 512 rounded up to 640";
    EXPECT_EQ(b.m[2], 1.0f) << "rotation 1: sin theta = -1";

    const render::Mat4 c = itemPlacement(map, cache, 2, 0);
    // The length of the first axis is the horizontal scale, whatever the angle. Height is checked
    // separately and has only the item's scale 2, so the stretch of the template must not reach
    // it.
    EXPECT_NEAR(std::hypot(c.m[0], c.m[2]), 6.0f, 1e-5) << "scale 2 times stretch 3";
    EXPECT_FLOAT_EQ(c.m[5], 2.0f);
    EXPECT_NEAR(c.m[0], c.m[2] * -1.0f, 1e-5) << "turned by 45 degrees";
}

} // namespace
} // namespace vesk::engine
