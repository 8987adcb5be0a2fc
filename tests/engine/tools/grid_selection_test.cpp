// Selection marks, rectangle queries and the conflict rules on a 16 x 16 map whose west half is
// water, with templates made by the scripts.
#include "engine/map/grid_edit.h"
#include "engine/tools/grid_selection.h"
#include "tests/engine/tools/game.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

bool checkConflict(ToolGame& g, std::uint32_t item, const std::set<std::uint32_t>& ignore = {}) {
    engine::GridEditBatch batch(g.vm(), g.grid());
    return engine::gridCheckConflict(g.vm(), g.grid(), item, ignore);
}

TEST(GridConflicts, GroundBoundsAndTerrainRules) {
    // Terrain heights in map units; items stand at stored height 512 (level 512 with base 512).
    const struct Case {
        const char* name;
        Item item;
        int terrain;        // every cell's height
        int extraWaterX;    // a further water cell at (x, 3) east of the shore; -1 none
        bool conflict;
    } cases[] = {
        {"house on dry ground", at(kHouse, 10, 3), 512, -1, false},
        {"type 16 on dry ground", at(kPond, 10, 3), 512, -1, false},
        {"type 16 exactly half on water", at(kPond, 7, 3), 512, -1, false},
        {"type 16 three quarters on water", at(kPond, 7, 3), 512, 8, true},
        {"type 16 on water", at(kPond, 2, 3), 512, -1, true},
        {"ferry stop on water", at(kFerry, 2, 2), 512, -1, false},
        {"ferry stop half on land", at(kFerry, 7, 2), 512, -1, true},
        {"west of the map", at(kHouse, -1, 3), 512, -1, true},
        {"past the east edge", at(kPond, 15, 3), 512, -1, true},
        {"past the south edge", at(kPond, 3, 15), 512, -1, true},
        {"marked in the conflict colour", at(kHouse, 10, 3, 512, 0x200), 512, -1, true},
        {"tunnel under higher terrain", at(kTunnel, 10, 3), 512 + 256, -1, false},
        {"tunnel sticking out of the ground", at(kTunnel, 10, 3), 512 + 255, -1, true},
        {"bridge over the ground", at(kBridge, 10, 3), 500, -1, false},
        {"bridge flush with the ground", at(kBridge, 10, 3), 512, -1, false},
        {"bridge below the ground", at(kBridge, 10, 3), 513, -1, true},
        {"bridge 10 cells over the ground", at(kBridge, 10, 3), 512 - 2560, -1, false},
        {"bridge too high over the ground", at(kBridge, 10, 3), 512 - 2561, -1, true},
    };
    for (const Case& c : cases) {
        ToolGame g;
        engine::GridData& m = g.standardMap({c.item});
        m.heights.assign(m.heights.size(), static_cast<std::int16_t>(c.terrain));
        if (c.extraWaterX >= 0) m.cellFlags[3 * 16 + c.extraWaterX] |= engine::kCellWater;
        EXPECT_EQ(checkConflict(g, 0), c.conflict) << c.name;
    }
}

TEST(GridConflicts, RemovedOrMissingItemsConflict) {
    ToolGame g;
    g.standardMap({at(kHouse, 10, 3)});
    g.map().items[0].removed = true;
    EXPECT_TRUE(checkConflict(g, 0));
    EXPECT_TRUE(checkConflict(g, 7));
    EXPECT_TRUE(engine::gridCheckConflict(g.vm(), nullptr, 0, {}));
}

TEST(GridConflicts, AttachmentThroughConnections2) {
    // The attaching item at (10, 5) opens to 0x01 (towards lower z); a partner above it at
    // (10, 4) opens to 0x10. connections2 values set as the scripts set them.
    const struct Case {
        const char* name;
        int mask;          // the attaching template's connections2
        int partnerMask;   // the partner's connections2 (the house template)
        int partnerZ;      // the partner's z; -1: no partner
        int partnerHeight;
        bool conflict;
    } cases[] = {
        {"empty mask never fails", 0, 0x10, -1, 512, false},
        {"mask without a partner", 0x01, 0x10, -1, 512, true},
        {"facing partner", 0x01, 0x10, 4, 512, false},
        {"partner not facing back", 0x01, 0x04, 4, 512, true},
        {"partner a cell away", 0x01, 0x10, 3, 512, true},
        {"partner at another height", 0x01, 0x10, 4, 600, true},
    };
    for (const Case& c : cases) {
        ToolGame g;
        g.vm().setMember(g.engine->root->var(u"attach"), u"connections2", script::Value::integer(c.mask));
        g.vm().setMember(g.engine->root->var(u"house"), u"connections2", script::Value::integer(c.partnerMask));
        std::vector<Item> items{at(kAttach, 10, 5)};
        if (c.partnerZ >= 0) items.push_back(at(kHouse, 10, c.partnerZ, c.partnerHeight));
        g.standardMap(items);
        EXPECT_EQ(checkConflict(g, 0), c.conflict) << c.name;
    }
}

TEST(GridConflicts, GivingWayCoversTheItemAndLaterTestsSkipIt) {
    ToolGame g;
    g.standardMap({at(kHouse, 10, 3), at(kYielding, 10, 3), at(kHouse, 10, 3)});
    // Two plain houses on one cell conflict.
    EXPECT_TRUE(checkConflict(g, 2));
    EXPECT_EQ(g.map().items[1].flags & engine::kItemHidden, 0u);
    // The yielding item gives way to the first house: no conflict, and it carries the covered mark.
    EXPECT_FALSE(checkConflict(g, 1, {2}));
    EXPECT_NE(g.map().items[1].flags & engine::kItemHidden, 0u);
    // Later tests leave it out: with the first house ignored, the second meets nothing.
    EXPECT_FALSE(checkConflict(g, 2, {0}));
    // A house tested against a yielding item (not covered yet) makes that item give way.
    ToolGame h;
    h.standardMap({at(kYielding, 10, 3), at(kHouse, 10, 3)});
    EXPECT_FALSE(checkConflict(h, 1));
    EXPECT_NE(h.map().items[0].flags & engine::kItemHidden, 0u);
    EXPECT_EQ(h.map().items[1].flags & engine::kItemHidden, 0u);
}

TEST(GridConflicts, ChildrenOfIgnoredItemsAreIgnored) {
    ToolGame g;
    // Item 1 hangs on item 0 (1-based links), item 2 on item 1; items 1 to 3 share a cell.
    g.standardMap({at(kHouse, 3, 3), at(kHouse, 10, 3, 512, 0, 1), at(kHouse, 10, 3, 512, 0, 2), at(kHouse, 10, 3)});
    EXPECT_TRUE(checkConflict(g, 3));
    EXPECT_TRUE(checkConflict(g, 3, {2}));  // its parent, item 1, still stands in the way
    EXPECT_FALSE(checkConflict(g, 3, {1}));
    EXPECT_FALSE(checkConflict(g, 3, {0}));
}

TEST(GridSelection, AreaMarksOnlyCellsInsideTheMap) {
    ToolGame g;
    g.standardMap({at(kHouse, 15, 15), at(kHouse, 12, 12)});
    const std::uint64_t before = g.grid()->highlightGeneration;
    engine::gridSelectArea(g.vm(), g.grid(), 14, 14, 5, 5, true);
    EXPECT_EQ(g.grid()->highlightedCells, (std::set<std::uint32_t>{14 * 16 + 14, 14 * 16 + 15, 15 * 16 + 14, 15 * 16 + 15}));
    for (std::uint32_t cell : g.grid()->highlightedCells) EXPECT_EQ(g.map().cellFlags[cell] & 0xC000, 0xC000);
    EXPECT_EQ(g.grid()->selectedItems, (std::set<std::uint32_t>{0}));
    EXPECT_EQ(g.map().items[0].flags & 0x300u, 0x300u);
    EXPECT_GT(g.grid()->highlightGeneration, before);

    // A rectangle wholly outside, and one with sides near the integer range, mark nothing and end.
    engine::gridSelectArea(g.vm(), g.grid(), 40, 40, 3, 3, false);
    engine::gridSelectArea(g.vm(), g.grid(), -2000000000, 0, 2147483647, 2147483647, false);
    EXPECT_EQ(g.grid()->highlightedCells.size(), 256u);

    engine::gridUnselectArea(g.vm(), g.grid(), -5, -5, 40, 40);
    EXPECT_TRUE(g.grid()->highlightedCells.empty());
    EXPECT_TRUE(g.grid()->selectedItems.empty());
    for (std::uint16_t f : g.map().cellFlags) EXPECT_EQ(f & 0xC000, 0);
    // Water bits stay.
    EXPECT_NE(g.map().cellFlags[0] & engine::kCellWater, 0);
}

TEST(GridSelection, SameSelectionTwiceRaisesTheCounterOnce) {
    ToolGame g;
    g.standardMap({at(kHouse, 10, 3)});
    const struct Step {
        bool selected, marked;
        std::uint32_t flags;
        bool raises;
    } steps[] = {
        {true, false, 0x100, true}, {true, false, 0x100, false}, {true, true, 0x300, true},
        {false, true, 0, true},     {false, false, 0, false},
    };
    for (const Step& s : steps) {
        const std::uint64_t before = g.grid()->highlightGeneration;
        engine::gridSetSelected(g.vm(), g.grid(), 0, s.selected, s.marked);
        EXPECT_EQ(g.map().items[0].flags & 0x300u, s.flags);
        EXPECT_EQ(g.grid()->highlightGeneration - before, s.raises ? 1u : 0u);
        EXPECT_EQ(g.grid()->selectedItems.count(0), s.selected ? 1u : 0u);
    }
    // Outside the item list: nothing.
    const std::uint64_t before = g.grid()->highlightGeneration;
    engine::gridSetSelected(g.vm(), g.grid(), 99, true, false);
    EXPECT_EQ(g.grid()->highlightGeneration, before);
}

TEST(GridSelection, OverlapNeedsSharedHeightRanges) {
    // Each house is 256 units tall: a house at level 512 spans 512 to 768.
    const struct Case {
        const char* name;
        int otherX, otherHeight;
        bool overlap;
    } cases[] = {
        {"same cell and height", 10, 512, true},
        {"stacked, touching", 10, 768, false},
        {"stacked, one unit into it", 10, 767, true},
        {"below, touching", 10, 256, false},
        {"neighbouring cell", 11, 512, false},
    };
    for (const Case& c : cases) {
        ToolGame g;
        g.standardMap({at(kHouse, 10, 3), at(kHouse, c.otherX, 3, c.otherHeight)});
        EXPECT_EQ(engine::gridItemsOverlap(g.vm(), g.grid(), 0, 1), c.overlap) << c.name;
        EXPECT_EQ(engine::gridItemsOverlap(g.vm(), g.grid(), 1, 0), c.overlap) << c.name;
    }
}

TEST(GridSelection, GetObjectsLeavesOutPreviewsAndRemovedItems) {
    ToolGame g;
    g.standardMap({at(kHouse, 10, 3), at(kHouse, 10, 3, 512, engine::kItemTemp), at(kPond, 11, 4), at(kHouse, 12, 3)});
    g.map().items[3].removed = true;
    EXPECT_EQ(engine::gridGetObjects(g.vm(), g.grid(), 10, 3, 2, 2), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(engine::gridGetObjects(g.vm(), g.grid(), 12, 5, 2, 2), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(engine::gridGetObjects(g.vm(), g.grid(), 13, 6, 2, 2).empty());

    // Selecting the pond's area marks its cells and selects it; no other item overlaps it.
    engine::gridSelectObjectArea(g.vm(), g.grid(), 2, false);
    EXPECT_EQ(g.grid()->highlightedCells, (std::set<std::uint32_t>{4 * 16 + 11, 4 * 16 + 12, 5 * 16 + 11, 5 * 16 + 12}));
    EXPECT_EQ(g.grid()->selectedItems, (std::set<std::uint32_t>{2}));
}

TEST(GridSelection, ObjectAreaSelectsOverlappingItems) {
    ToolGame g;
    g.standardMap({at(kPond, 10, 3), at(kHouse, 11, 4), at(kHouse, 11, 4, 1024), at(kHouse, 12, 4)});
    engine::gridSelectObjectArea(g.vm(), g.grid(), 0, true);
    EXPECT_EQ(g.grid()->selectedItems, (std::set<std::uint32_t>{0, 1}));
    EXPECT_EQ(g.map().items[1].flags & 0x300u, 0x300u);
}

TEST(GridSelection, WithoutAMapEverythingIsNeutral) {
    ToolGame g;
    engine::GridObj* grid = g.grid();
    grid->data.reset();
    engine::gridSelectArea(g.vm(), grid, 0, 0, 4, 4, false);
    engine::gridUnselectArea(g.vm(), grid, 0, 0, 4, 4);
    engine::gridSetSelected(g.vm(), grid, 0, true, false);
    EXPECT_TRUE(engine::gridGetObjects(g.vm(), grid, 0, 0, 4, 4).empty());
    EXPECT_FALSE(engine::gridItemsOverlap(g.vm(), grid, 0, 1));
    EXPECT_EQ(engine::gridMountObject(g.vm(), grid, 0), 0xFFFFFFFFu);
    EXPECT_EQ(grid->highlightGeneration, 0u);
    const engine::ItemBox box = engine::itemBox(g.vm(), nullptr, 3);
    EXPECT_EQ(box.width, 1);
    EXPECT_EQ(box.top, 0);
}

} // namespace
