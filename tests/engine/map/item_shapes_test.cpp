// Item shapes and conflicts, item queries, item edits and the grid edit natives, on a real
// engine's grid with templates made through "loadGridObject".
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_shapes.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/model_obj.h"
#include "engine/objects/template_paths.h"
#include "engine/map/walk_maps.h"
#include "engine/sim/run/simulation.h"
#include "engine/tools/conflict_check.h"
#include "script/binding.h"
#include "tests/engine/item_game.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"
#include "tests/support/grid_file_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;
using testing::HasSubstr;
using Items = std::vector<std::uint32_t>;

namespace {

// Walk maps given to template objects as the engine gives derived templates theirs; `asked`
// counts the lookups since the fixture was made.
struct FakeWalkMaps {
    std::uint64_t first = sim::templateWalkMapLookups;
    void set(ObjectObj* o, std::vector<std::uint32_t> words) { sim::setPortWalkMap(o, words); }
    std::uint64_t asked() const { return sim::templateWalkMapLookups - first; }
};

struct ConflictRow {
    const char* rule;
    Tpl a, b, c;   // templates of items 0, 1 and 2
    Item ia, ib, ic;  // item 2 lies far off unless a row places it
    bool ab, ba;   // conflict (0, 1) and (1, 0)
};

constexpr std::uint32_t kTemp = 0x100000, kHidden = 0x400000;

TEST(ItemConflicts, TheRulesInTheirOrder) {
    const Tpl house{};
    const Tpl cover{.flags = kItemCover | kItemLockGround};
    const Tpl far{};
    const Item far1 = at(2, 40, 40);
    const std::vector<ConflictRow> rows = {
        {"two houses on one cell", house, house, far, at(0, 5, 5), at(1, 5, 5), far1, true, true},
        {"houses side by side", house, house, far, at(0, 5, 5), at(1, 6, 5), far1, false, false},
        {"b hangs on a", house, house, far, at(0, 5, 5), at(1, 5, 5, 512, 0, 1), far1, false, false},
        {"b hangs on c which hangs on a", house, house, far, at(0, 5, 5), at(1, 5, 5, 512, 0, 3), at(2, 40, 40, 512, 0, 1), false, false},
        {"the same with b a stop", house, Tpl{.flags = kItemStop}, far, at(0, 5, 5), at(1, 5, 5, 512, 0, 3),
         at(2, 40, 40, 512, 0, 1), true, true},
        {"both hang on c, both previews", house, house, far, at(0, 5, 5, 512, kTemp, 3), at(1, 5, 5, 512, kTemp, 3), far1, false, false},
        {"both hang on c, one preview", house, house, far, at(0, 5, 5, 512, kTemp, 3), at(1, 5, 5, 512, 0, 3), far1, true, true},
        {"a marker", Tpl{.type = 21}, house, far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a hidden item", house, house, far, at(0, 5, 5, 512, kHidden), at(1, 5, 5), far1, false, false},
        {"a timeline preview over an optional house", house, Tpl{.flags = kItemOptional}, far,
         at(0, 5, 5, 512, kHidden | kTemp), at(1, 5, 5), far1, false, false},
        {"a timeline preview over an optional tree", house, Tpl{.type = 19, .flags = kItemOptional}, far,
         at(0, 5, 5, 512, kHidden | kTemp), at(1, 5, 5), far1, true, true},
        {"special1", Tpl{.flags = kItemSpecial1}, house, far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a tram switch over a tram piece", Tpl{.type = 10, .isSwitch = true}, Tpl{.type = 11}, far, at(0, 5, 5), at(1, 5, 5),
         far1, false, false},
        {"the switch at another height", Tpl{.type = 10, .isSwitch = true}, Tpl{.type = 11}, far, at(0, 5, 5), at(1, 5, 5, 600),
         far1, true, true},
        {"two stops, masks differ", Tpl{.flags = kItemStop, .connections = 1}, Tpl{.flags = kItemStop, .connections = 2}, far,
         at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"two stops alike, other templates", Tpl{.flags = kItemStop, .connections = 1}, Tpl{.flags = kItemStop, .connections = 1},
         far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"two stops alike, one template", Tpl{.flags = kItemStop, .connections = 1}, far, far, at(0, 5, 5), at(0, 5, 5), far1,
         true, true},
        {"a metro stop over a house", Tpl{.type = 14, .flags = kItemStop}, house, far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a road stop on its tram piece", Tpl{.type = 2, .flags = kItemStop, .connections = 1}, Tpl{.type = 10, .connections = 0x44},
         far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a road stop on another family", Tpl{.type = 2, .flags = kItemStop, .connections = 1}, Tpl{.type = 5, .connections = 0x44},
         far, at(0, 5, 5), at(1, 5, 5), far1, true, true},
        {"a tram stop on a double track", Tpl{.type = 10, .flags = kItemStop, .connections = 1},
         Tpl{.type = 9, .connections = 0x44000000}, far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a tram piece on a bridge road, linked", Tpl{.type = 10}, Tpl{.type = 2}, Tpl{.flags = kItemBridge}, at(0, 5, 5, 512, 0, 3),
         at(1, 5, 5), far1, false, false},
        {"a tram piece on its road", Tpl{.type = 10}, Tpl{.type = 2}, far, at(0, 5, 5), at(1, 5, 5), far1, false, false},
        {"a tram piece over a road at another height", Tpl{.type = 10}, Tpl{.type = 2}, far, at(0, 5, 5), at(1, 5, 5, 600), far1,
         true, true},
        {"a bridge above a house", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 1024), at(1, 5, 5), far1, false, false},
        {"a bridge through a house", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 600), at(1, 5, 5), far1, true, true},
        // The house stands from 512 to 768; the bridge is 256 high.
        {"a bridge on the house's roof", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 768), at(1, 5, 5), far1, false, false},
        {"a bridge a step into the roof", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 767), at(1, 5, 5), far1, true, true},
        {"a bridge's top flush with the house's floor", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 256), at(1, 5, 5), far1,
         false, false},
        {"a bridge's top a step above the floor", Tpl{.flags = kItemBridge}, house, far, at(0, 5, 5, 257), at(1, 5, 5), far1, true,
         true},
        {"a pillar below a house", Tpl{.flags = kItemPillar}, house, far, at(0, 5, 5), at(1, 5, 5, 1024), far1, false, false},
        {"a pillar into a house", Tpl{.flags = kItemPillar}, house, far, at(0, 5, 5), at(1, 5, 5, 600), far1, true, true},
        {"covers meeting at an edge, level", cover, cover, far, at(0, 5, 5), at(1, 6, 5), far1, false, false},
        {"covers meeting at an edge, half a step", cover, cover, far, at(0, 5, 5, 576), at(1, 6, 5, 576), far1, true, true},
        {"alleys meeting at an edge, half a step", Tpl{.type = 1, .flags = cover.flags}, Tpl{.type = 1, .flags = cover.flags}, far,
         at(0, 5, 5, 576), at(1, 6, 5, 576), far1, false, false},
        {"a base below a cover", Tpl{.flags = cover.flags | kItemEnableBase}, cover, far, at(0, 5, 5), at(1, 6, 5, 640), far1,
         true, true},
        {"a base above a cover", Tpl{.flags = cover.flags | kItemEnableBase}, cover, far, at(0, 5, 5, 640), at(1, 6, 5), far1,
         false, false},
        {"a tram piece of a bridge beside a stop house", Tpl{.type = 10}, Tpl{.flags = kItemStop | kItemCover},
         Tpl{.flags = kItemBridge}, at(0, 5, 5, 512, 0, 3), at(1, 5, 5), far1, true, true},
    };
    for (const ConflictRow& row : rows) {
        SCOPED_TRACE(row.rule);
        ItemGame g;
        g.tpl("a", row.a);
        g.tpl("b", row.b);
        g.tpl("c", row.c);
        g.build({"a", "b", "c"}, {row.ia, row.ib, row.ic});
        EXPECT_EQ(g.conflict(0, 1), row.ab);
        EXPECT_EQ(g.conflict(1, 0), row.ba);
    }
}

TEST(ItemConflicts, EqualRemovedAndOutsideItemsNeverConflict) {
    ItemGame g;
    g.tpl("a", Tpl{});
    g.build({"a"}, {at(0, 5, 5), at(0, 5, 5), at(0, 5, 5)});
    g.map().items[2].removed = true;
    EXPECT_TRUE(g.conflict(0, 1));
    EXPECT_FALSE(g.conflict(0, 0));
    EXPECT_FALSE(g.conflict(0, 2));
    EXPECT_FALSE(g.conflict(0, 3));
}

TEST(ItemConflicts, ShapesByRotationAndTheDefaultShape) {
    ItemGame g;
    g.tpl("a", Tpl{.width = 2, .length = 3, .type = 5, .flags = 0x4, .height = 2});
    g.build({"a", "never loaded"}, {at(0, 5, 5, 512, 0x100, 0, 1), at(1, 5, 5, 512, 0x100)});
    const ItemShape s = gridItemShape(g.vm(), g.grid(), 0);
    EXPECT_EQ(s.sizeX, 3);
    EXPECT_EQ(s.sizeZ, 2);
    EXPECT_EQ(s.type, 5);
    EXPECT_EQ(s.height, 512);
    EXPECT_EQ(s.flags, 0x104u);
    const ItemShape d = gridItemShape(g.vm(), g.grid(), 1);
    EXPECT_EQ(d.sizeX, 1);
    EXPECT_EQ(d.type, 0);
    EXPECT_EQ(d.height, 0);
    EXPECT_EQ(d.flags, 0u);  // the item's own bits do not count without a template
    EXPECT_EQ(gridItemShape(g.vm(), g.grid(), 2).sizeX, 1);
}

TEST(ItemConflicts, WalkMapsLetItemsShareCellsWhereTheirSubCellsAreFree) {
    FakeWalkMaps walk;
    ItemGame g;
    const Value a = g.tpl("a", Tpl{});
    const Value b = g.tpl("b", Tpl{});
    g.tpl("h", Tpl{});
    auto obj = [](const Value& v) { return dynamic_cast<ObjectObj*>(v.objectPtr()); };
    // a occupies the sub-cell rows 0 and 1 (values 0), b the rows 2 and 3; the rest is free (3).
    walk.set(obj(a), {0xFFFF0000u});
    walk.set(obj(b), {0x0000FFFFu});
    g.build({"a", "b", "h"}, {at(0, 5, 5), at(1, 5, 5), at(2, 5, 5)});
    conflictWalkMapQueries = 0;
    EXPECT_FALSE(g.conflict(0, 1));
    EXPECT_EQ(conflictWalkMapQueries, 1u);
    EXPECT_TRUE(g.conflict(0, 2));  // the house has no walk map: a's occupied rows decide
    EXPECT_EQ(walk.asked(), 3u);       // each template asked once
    walk.set(obj(b), {0xFFFFFF0Fu});  // b occupies sub-cells (2, 0) and (3, 0): a's too
    g.build({"a", "b", "h"}, {at(0, 5, 5), at(1, 5, 5)});
    EXPECT_TRUE(g.conflict(0, 1));
}

TEST(ItemConflicts, TheOrderOfThePairDecidesWhichFlagsATramPieceTakes) {
    FakeWalkMaps walk;
    ItemGame g;
    g.tpl("tram", Tpl{.type = 10});
    const Value stop = g.tpl("stop", Tpl{.flags = kItemStop | kItemCover});
    g.tpl("bridge", Tpl{.flags = kItemBridge});
    walk.set(dynamic_cast<ObjectObj*>(stop.objectPtr()), {0xFFFFFFFFu});  // wholly walkable
    g.build({"tram", "stop", "bridge"}, {at(0, 5, 5, 512, 0, 3), at(1, 5, 5), at(2, 40, 40)});
    // The placed stop keeps the tram piece's own flags: shared cells, free sub-cells.
    EXPECT_FALSE(g.conflict(0, 1));
    // The placed tram piece takes its bridge's flags: the height classes decide.
    EXPECT_TRUE(g.conflict(1, 0));
}

TEST(ItemConflicts, TurnedItemsCompareRectangles) {
    ItemGame g;
    g.tpl("a", Tpl{});
    struct Case {
        float offset, angle;
        bool conflict;
    } cases[] = {{0.0f, 1e-3f, false}, {-0.05f, 0.0f, false}, {-0.5f, 0.0f, true}, {-1.5f, 0.0f, true}};
    for (const Case& c : cases) {
        g.build({"a"}, {at(0, 5, 5), at(0, 6, 5)});
        g.map().items[1].offsetX = c.offset;
        g.map().items[1].angle = c.angle;
        EXPECT_EQ(g.conflict(0, 1), c.conflict) << c.offset << " " << c.angle;
    }
}

TEST(ItemShapes, SlopeHeights) {
    struct Row {
        int sx, sz, rotation;
        std::uint32_t flags, diagonals;
        int d, e, expected;
    } rows[] = {
        {3, 2, 0, 0, 0, 2, 1, 600},                          // flat
        {3, 2, 0, kItemSlope1p16, 0, 2, 1, 632},             // straight, along x
        {3, 2, 1, kItemSlope1p16, 0, 2, 0, 632},             // sz - e
        {3, 2, 2, kItemSlope1p8, 0, 1, 0, 664},              // (sx - d) * 32
        {3, 2, 3, kItemSlope1p4, 0, 0, 2, 728},              // e * 64
        {3, 2, 0, kItemSlope1p2 | kItemSlope1p16, 0, 1, 0, 616},  // the lowest slope bit wins
        {3, 2, 0, kItemSlope1p16 | kItemBridge, 0, 3, 0, 600},    // starts 16 * sx below
        {3, 2, 1, kItemSlope1p16 | kItemBridge, 0, 0, 0, 600},    // 16 * sz below at odd turns
        {4, 4, 0, kItemSlope1p16, 0x1, 1, 1, 600 + 3 * 8},   // diagonal: sz + d - D0 - e
        {4, 4, 1, kItemSlope1p16, 0x20, 1, 1, 600 + 4 * 8},  // sx + sz - D1 - d - e
        {4, 4, 2, kItemSlope1p16, 0x300, 1, 1, 600 + 1 * 8}, // sx - D2 - d + e
        {4, 4, 3, kItemSlope1p16, 0x300, 1, 1, 600 + 1 * 8}, // d - sx + D2 + e (D2, not D3)
        {3, 3, 3, kItemSlope1p16, 0x300, 1, 1, 600 + 1 * 8}, // 3 by 3: d + D2 + e - 4
        {12, 12, 1, kItemSlope1p16, 0x20, 1, 1, 600 + 21 * 8},  // 12 by 12: 25 - D1 - d - e
        {12, 12, 3, kItemSlope1p16, 0x300, 1, 1, 600 - 8 * 8},  // 12 by 12: d + D2 + e - 13
        {12, 12, 0, kItemSlope1p16, 0x1, 1, 1, 600 + 11 * 8},   // rotation 0 follows the rule
    };
    for (const Row& r : rows)
        EXPECT_EQ(slopeHeight(600, r.sx, r.sz, r.rotation, r.flags, r.diagonals, r.d, r.e), r.expected)
            << r.sx << "x" << r.sz << " rotation " << r.rotation << " flags " << r.flags;
    // A corner cut away by a square cut, and one left.
    const ItemShape concave{4, 4, 0, 0, kItemConcave};
    EXPECT_EQ(itemCornerHeight(0, concave, 0x2, 600, 4, 0), kCornerCut);  // max(sx - d, e) < D0
    EXPECT_EQ(itemCornerHeight(0, concave, 0x2, 600, 1, 3), 600);
}

TEST(ItemShapes, WalkCellBitsTurnWithTheItem) {
    // A 2 x 1 template: cell 0 wholly occupied (0), cell 1 wholly free (3), except its sub-cell
    // (column 0, row 0) of value 1.
    const std::vector<std::uint32_t> walk = {0x00000000u, 0xFFFFFFFDu};
    struct Row {
        int rotation, sizeX, sizeZ, dx, dz;
        std::uint32_t expected;
    } rows[] = {
        {0, 2, 1, 0, 0, 0x00000000u},
        {0, 2, 1, 1, 0, 0xFFFFFFFDu},
        {2, 2, 1, 0, 0, 0x7FFFFFFFu},  // turned half way: cell 1 first, its corner sub-cell at j 3, i 3
        {1, 1, 2, 0, 1, 0x00000000u},
        {1, 1, 2, 0, 0, 0xFDFFFFFFu},
        {3, 1, 2, 0, 0, 0x00000000u},
        {0, 2, 1, 2, 0, 0x00000000u},  // beyond the template: occupied
    };
    for (const Row& r : rows)
        EXPECT_EQ(walkCellBits(walk, 2, r.rotation, r.sizeX, r.sizeZ, r.dx, r.dz), r.expected) << "rotation " << r.rotation << " dx "
                                                                                               << r.dx << " dz " << r.dz;
}

TEST(ItemConflicts, DISABLED_DebugScan) {
    if (!isChildProcess()) return;
    ItemGame g("$g = new_grid(this);\n");  // no map yet: the scan waits for one
    g.tpl("a", Tpl{});
    g.tpl("b", Tpl{});
    g.build({"b", "a"}, {at(0, 5, 5), at(1, 5, 5), at(1, 5, 5), at(0, 30, 30), at(0, 30, 30)});
    gridDebugConflicts(g.vm(), g.grid());
    std::printf("%s", g.log().c_str());
}

TEST(ItemConflicts, TheDebugScanLogsItsLineWhenSwitchedOn) {
    ChildOptions on;
    on.env["VESK_DEBUG_CONFLICTS"] = "";
    const std::string out = runTestInChild("ItemConflicts.DISABLED_DebugScan", on).out;
    EXPECT_THAT(out, HasSubstr("[info] conflicts among the map's 5 items: 4 pairs (0 overlapping pairs asked the walk maps)\n"
                               "  2 a / b\n  1 b / b\n  1 a / a\n"));
    ChildOptions off;
    off.env["VESK_DEBUG_CONFLICTS"] = std::nullopt;
    EXPECT_THAT(runTestInChild("ItemConflicts.DISABLED_DebugScan", off).out, testing::Not(HasSubstr("conflicts among")));
}

} // namespace

namespace {

std::int32_t addItem(ItemGame& g, const std::string& name, int x, int height, int z, int rotation = 0, std::uint32_t flags = 0,
                     int link = -1, bool checkPaths = false) {
    return gridEditAddItem(g.vm(), g.grid(), name, x, height, z, rotation, flags, link, checkPaths);
}

std::int16_t heightAt(ItemGame& g, int x, int z) { return g.map().heights[static_cast<std::size_t>(z) * 64 + x]; }
bool fixedAt(ItemGame& g, int x, int z) { return g.map().cellFlags[static_cast<std::size_t>(z) * 64 + x] & 0x1000; }

} // namespace

TEST(ItemQueries, BucketsAnswerByOriginCell) {
    ItemGame g;
    g.tpl("a", Tpl{});
    std::vector<Item> items(8, at(0, 40, 40));
    items[3] = at(0, 20, 20);
    items[7] = at(0, 20, 20);
    items[1] = at(0, -3, -2);
    items[2] = at(0, 47, 5);   // bucket column 2: in the margin of (20, 20)
    items[4] = at(0, 48, 5);   // bucket column 3: out of it
    items[5] = at(0, 4, 60);   // bucket row 3
    g.build({"a"}, items);
    EXPECT_EQ(gridItemsAt(g.vm(), g.grid(), 20, 20), (Items{3, 7}));
    EXPECT_EQ(gridItemsAt(g.vm(), g.grid(), -3, -2), Items{1});
    EXPECT_EQ(gridItemsAt(g.vm(), g.grid(), 0, 0), Items{});
    EXPECT_EQ(gridItemsNear(g.vm(), g.grid(), 20, 20, 20, 20), (Items{1, 2, 3, 7, 0, 6}));
    EXPECT_EQ(gridItemsNear(g.vm(), g.grid(), 0, 50, 0, 63), Items{5});  // columns 0 and 1, rows 2 and 3
    gridEditRemoveItem(g.vm(), g.grid(), 7);
    EXPECT_EQ(gridItemsAt(g.vm(), g.grid(), 20, 20), Items{3});
    EXPECT_EQ(gridItemsNear(g.vm(), g.grid(), 20, 20, 20, 20), (Items{1, 2, 3, 0, 6}));
    EXPECT_EQ(gridItemsNear(g.vm(), g.grid(), 100, 100, 90, 90), Items{});  // empty window
}

TEST(ItemEdits, AddingRegistersTemplatesStoresLinksAndMasksFlags) {
    ItemGame g;
    g.tpl("a", Tpl{});
    g.tpl("road", Tpl{});
    g.build({"a"}, std::vector<Item>(5, at(0, 1, 1)));
    EXPECT_EQ(gridTypeIndex(g.vm(), g.grid(), "road"), -1);
    EXPECT_EQ(addItem(g, "nothing", 1, 0, 1), -1);
    EXPECT_EQ(addItem(g, "road", 3, 600, 4, 5, 0x105, 7), 5);
    EXPECT_EQ(gridTypeIndex(g.vm(), g.grid(), "road"), 1);
    EXPECT_EQ(g.map().templateNames, (std::vector<std::string>{"a", "road"}));
    const Item& i = g.map().items[5];
    EXPECT_EQ(i.templateIndex, 1);
    EXPECT_EQ(i.rotation, 1);
    EXPECT_EQ(i.link, 0u);
    EXPECT_EQ(i.flags, 0x100u);
    EXPECT_EQ(i.height, 600);
    EXPECT_EQ(g.map().itemNames.size(), 6u);
    EXPECT_EQ(addItem(g, "road", 3, 600, 4, 0, 0x100006, 2), 6);
    EXPECT_EQ(g.map().items[6].templateIndex, 1);
    EXPECT_EQ(g.map().items[6].link, 3u);
    EXPECT_EQ(g.map().items[6].flags, 0x100002u);
    EXPECT_EQ(gridEditState(g.vm(), g.grid()).linkedFrom.at(2), Items{6});
    EXPECT_EQ(gridItemsAt(g.vm(), g.grid(), 3, 4), (Items{5, 6}));
}

TEST(ItemEdits, LevellingPadsAndRamps) {
    struct Case {
        std::uint32_t extra;
        std::array<int, 3> rows;  // heights of the corner rows j = 0, 1, 2
    } cases[] = {{0, {600, 600, 600}},
                 {kItemSlope1p16, {632, 616, 600}},
                 {kItemSlope1p16 | kItemBridge, {600, 584, 568}},
                 {kItemEnableBase, {512, 512, 512}}};  // the new map's ground stays
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ItemGame g;
        g.tpl("pad", Tpl{.width = 2, .length = 3, .flags = kItemCover | kItemLockGround | c.extra});
        g.build({}, {}, 600);
        EXPECT_EQ(addItem(g, "pad", 10, 600, 10, 1), 0);
        EXPECT_EQ(g.map().items[0].height, 688);  // stored in file units
        for (int z = 9; z <= 13; ++z)
            for (int x = 9; x <= 14; ++x) {
                const bool inside = x >= 10 && x <= 13 && z >= 10 && z <= 12;
                EXPECT_EQ(fixedAt(g, x, z), inside) << x << "," << z;
                EXPECT_EQ(heightAt(g, x, z), inside ? c.rows[z - 10] : 512) << x << "," << z;
            }
        const GridEditState& s = gridEditState(g.vm(), g.grid());
        EXPECT_EQ(s.terrainRect.empty(), c.extra == kItemEnableBase);
        if (!s.terrainRect.empty()) { EXPECT_EQ(s.terrainRect.maxX, 13); }
        EXPECT_EQ(s.coverRect.maxX, 13);
        EXPECT_EQ(s.coverRect.maxZ, 12);
    }
}

TEST(ItemEdits, AnItemFlushWithTheEastEdgeLevelsInsideTheMapOnly) {
    ItemGame g;
    g.tpl("pad", Tpl{.width = 2, .length = 3, .flags = kItemCover | kItemLockGround});
    g.build({}, {});
    addItem(g, "pad", 62, 300, 10);
    EXPECT_EQ(heightAt(g, 62, 10), 300);
    EXPECT_EQ(heightAt(g, 63, 13), 300);
    EXPECT_EQ(heightAt(g, 61, 10), 512);
    EXPECT_EQ(heightAt(g, 0, 11), 512);  // no wrap into the next row
    EXPECT_FALSE(fixedAt(g, 0, 11));
    addItem(g, "pad", 63, 300, 30);  // does not fit: placed without levelling
    EXPECT_EQ(heightAt(g, 63, 30), 512);
    EXPECT_EQ(g.map().items.size(), 2u);
}

TEST(ItemEdits, APieceWithLanesRemovesTheOptionalTreeItOverlaps) {
    for (const bool check : {true, false}) {
        ItemGame g;
        const Value piece = g.tpl("piece", Tpl{.width = 2, .length = 2});
        g.tpl("tree", Tpl{.type = 19, .flags = kItemOptional});
        script::Object* pieceObj = piece.objectPtr();
        setTemplatePaths(g.vm(), pieceObj, std::vector<TemplatePathDef>(1));
        g.build({"tree"}, {at(0, 11, 11), at(0, 20, 20)});
        {
            GridEditBatch batch(g.vm(), g.grid());
            addItem(g, "piece", 10, 512, 10, 0, 0, -1, check);
        }
        EXPECT_EQ(g.map().items[0].removed, check);
        EXPECT_FALSE(g.map().items[1].removed);
    }
}

TEST(ItemEdits, RemovalFollowsLinksButKeepsPreviews) {
    ItemGame g;
    g.tpl("a", Tpl{});
    g.tpl("preview", Tpl{.flags = kTemp});
    g.build({"a", "preview"}, {at(0, 5, 5), at(0, 5, 6, 512, kItemStop, 1), at(1, 5, 7, 512, 0, 1)});
    gridEditRemoveItem(g.vm(), g.grid(), 0);
    EXPECT_TRUE(g.map().items[1].removed);
    EXPECT_FALSE(g.map().items[2].removed);
    EXPECT_EQ(g.map().items[2].link, 0u);
    gridEditRemoveItem(g.vm(), g.grid(), 99);  // out of range: nothing

    std::vector<Item> chain;
    for (std::uint32_t i = 0; i < 70; ++i) chain.push_back(at(0, 1 + static_cast<int>(i % 60), 1 + static_cast<int>(i / 60), 512, 0, i));
    g.build({"a"}, chain);
    gridEditRemoveItem(g.vm(), g.grid(), 0);
    int removed = 0;
    for (const Item& i : g.map().items) removed += i.removed;
    EXPECT_EQ(removed, 65);
    EXPECT_FALSE(g.map().items[65].removed);
    EXPECT_EQ(g.map().items[65].link, 0u);
    EXPECT_EQ(g.map().items[66].link, 66u);
}

TEST(ItemEdits, AHiddenOptionalNeighbourComesBack) {
    ItemGame g;
    g.tpl("house", Tpl{});
    g.tpl("tree", Tpl{.type = 19, .flags = kItemOptional});
    g.build({"house", "tree"}, {at(0, 10, 10), at(1, 11, 10, 512, kHidden | kItemError | 0x100), at(0, 30, 30),
                                at(1, 30, 30, 512, kHidden)});
    gridEditRemoveItem(g.vm(), g.grid(), 0);
    EXPECT_EQ(g.map().items[1].flags, 0x100u);
    EXPECT_TRUE(gridEditState(g.vm(), g.grid()).changedItems.count(1));
    // Still in conflict with the house beside it: hidden again by the check.
    gridEditRemoveItem(g.vm(), g.grid(), 2);
    EXPECT_EQ(g.map().items[3].flags, 0u);
    g.build({"house", "tree"}, {at(0, 10, 10), at(1, 11, 10, 512, kHidden), at(0, 11, 10)});
    gridEditRemoveItem(g.vm(), g.grid(), 0);
    EXPECT_EQ(g.map().items[1].flags, kHidden);
}

namespace {

// The item index behind a native's answer, -1 for null.
int itemOf(const Value& v) {
    if (!v.is(script::Tag::Object)) return -1;
    const Value* item = v.objectPtr()->findVar(u"<item>");
    return item ? item->toInt() : -2;
}

} // namespace

TEST(GridEditNatives, FindItemByTemplate) {
    ItemGame g;
    const Value a = g.tpl("a", Tpl{});
    const Value b = g.tpl("b", Tpl{});
    const Value unused = g.tpl("u", Tpl{});
    g.build({"b", "a"}, {at(0, 1, 1), at(1, 2, 2), at(1, 3, 3, 512, kHidden), at(1, 4, 4), at(7, 5, 5)});
    g.map().items[1].removed = true;
    EXPECT_EQ(itemOf(g.call(u"findItem", {a})), 3);  // the lowest live, not hidden item
    EXPECT_EQ(itemOf(g.call(u"findItem", {b})), 0);
    EXPECT_EQ(itemOf(g.call(u"findItem", {unused})), -1);
    g.build({"a"}, {});
    EXPECT_EQ(itemOf(g.call(u"findItem", {a})), -1);
}

TEST(GridEditNatives, FindItemByNameAndPosition) {
    ItemGame g;
    g.tpl("a", Tpl{.width = 2, .length = 1});
    g.build({"a"}, {at(0, 10, 10, 512, kHidden), at(0, 20, 30, 512), at(0, 40, 30), at(0, 1, 1)}, 600);
    g.map().itemNames = {"stop", "depot", "depot", "other"};
    g.map().items[3].removed = true;
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"stop")})), 0);  // hidden items are found by name
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"depot"), Value::integer(5)})), 1);
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"other")})), -1);
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"none")})), -1);
    // Item 2's point: x = (80 + 2 - 64) * 1.5 = 27, z = (60 + 1 - 64) * 1.5 = -4.5; the map's base is
    // 600, so its drawn height is (512 - 600 + 512) * 3 / 256.
    const float y = (512.0f - 600.0f + 512.0f) * 3.0f / 256.0f;
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"depot"), Value::vector(27.0f, y, -4.5f)})), 2);
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"depot"), Value::vector(27.5f, y + 0.5f, -4.0f)})), 2);
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"depot"), Value::vector(27.0f, y + 1.2f, -4.5f)})), -1);
    // Item 1 at x = (40 + 2 - 64) * 1.5 = -33, z = -4.5.
    EXPECT_EQ(itemOf(g.call(u"findItem", {Value::string(u"depot"), Value::vector(-33.0f, y, -4.5f)})), 1);
}

TEST(GridEditNatives, GetRandomItemByTemplateAndByPlaces) {
    ItemGame g;
    const Value house = g.tpl("house", Tpl{.type = 20});
    const Value shop = g.tpl("shop", Tpl{.type = 20});
    const Value road = g.tpl("road", Tpl{.type = 2});
    auto* shopObj = dynamic_cast<ObjectObj*>(shop.objectPtr());
    auto* houseObj = dynamic_cast<ObjectObj*>(house.objectPtr());
    houseObj->homePlaces[0] = 4;
    shopObj->visitPlaces[3] = 20;
    shopObj->visitorMask = 1u << 2;
    g.build({"house", "shop", "road"}, {at(0, 3, 3), at(1, 40, 40), at(2, 20, 50), at(0, 60, 60, 512, kHidden)});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(itemOf(g.call(u"getRandomItem", {shop})), 1);
        EXPECT_EQ(itemOf(g.call(u"getRandomItem", {road})), 2);
        EXPECT_EQ(itemOf(g.call(u"getRandomItem", {Value::integer(1), Value::integer(0), Value::integer(1), Value::integer(10)})), 0);
        EXPECT_EQ(itemOf(g.call(u"getRandomItem", {Value::integer(3), Value::integer(1), Value::integer(1), Value::integer(1000)})), 1);
    }
    // Classes outside 0..6 count no places: every building qualifies with 0..0 (not the road).
    const int any = itemOf(g.call(u"getRandomItem", {Value::integer(1), Value::integer(7), Value::integer(0), Value::integer(0)}));
    EXPECT_TRUE(any == 0 || any == 1) << any;
    // Kept-out visitors and unknown kinds.
    EXPECT_EQ(itemOf(g.call(u"getRandomItem", {Value::integer(3), Value::integer(2), Value::integer(1), Value::integer(1000)})), -1);
    EXPECT_EQ(itemOf(g.call(u"getRandomItem", {Value::integer(13), Value::integer(0), Value::integer(0), Value::integer(1000)})), -1);
    EXPECT_EQ(itemOf(g.call(u"getRandomItem", {Value::integer(5)})), -1);
    g.build({"house"}, {});
    EXPECT_EQ(itemOf(g.call(u"getRandomItem", {house})), -1);
}

namespace {

// A 64 x 64 map of base height 600 (terrain and items in file units): the items of the script
// queries below, placed in buckets (side 16, 4 x 4 of them) that the fixed generator visits in a
// known order: 3, 4, 12, 14, 0, 1, 11, 11, 6, 12, 12, 9, 14, 12, 7, 14, 2, 8, 11, 6, 3, ...
std::string scriptQueryMap() {
    const std::vector<GridItemRecord> items = {
        {.templateIndex = 0, .x = 2, .height = 700, .z = 2, .flagWord = 0x400000},  // 0 house, hidden, bucket 0
        {.templateIndex = 1, .x = 50, .height = 700, .z = 5},                        // 1 tree, bucket 3
        {.templateIndex = 0, .x = 5, .height = 700, .z = 20},                        // 2 house, bucket 4
        {.templateIndex = 0, .x = 5, .height = 600, .z = 50},                        // 3 house, bucket 12
        {.templateIndex = 2, .x = 40, .height = 600, .z = 50},                       // 4 shop, bucket 14
        {.templateIndex = 2, .x = 20, .height = 600, .z = 5},                        // 5 shop, bucket 1
        {.templateIndex = 1, .x = 6, .height = 700, .z = 20},                        // 6 tree, bucket 4
    };
    const std::vector<std::pair<std::int16_t, std::uint16_t>> cells(64 * 64, {600, 0});
    return gridFile({.width = 64, .height = 64, .baseHeight = 600},
                    {gridTerrain(cells), gridItemSection({"house", "tree", "shop"}, items,
                                                         {"depot", "", "depot", "depot", "mall", "", "depot"})});
}

// The start script makes the templates and loads the map; a thread asks the natives one frame
// later, after the test has given the templates their places (no script native sets them).
const char* const kScriptQueries =
    "$g = new_grid(this);\n"
    "$house = $g.loadGridObject(\"house\", \"/t/a.object\");\n"
    "$house.width = 2;\n$house.type = 20;\n"
    "$tree = $g.loadGridObject(\"tree\", \"/t/a.object\");\n$tree.type = 19;\n"
    "$shop = $g.loadGridObject(\"shop\", \"/t/a.object\");\n$shop.type = 20;\n"
    "$unused = $g.loadGridObject(\"unused\", \"/t/a.object\");\n"
    "print(\"load \" + $g.loadFromFile(\"maps/q.grid\"));\n"
    "$empty = new_grid(this);\n$empty.setSize(8, 8);\n"
    "$bare = new_grid(this);\n"
    "thread :: {\n"
    "  skip_frame;\n"
    "  $byTemplate = $g.findItem($house);\n"
    "  $byUnused = $g.findItem($unused);\n"
    "  $byName = $g.findItem(\"depot\");\n"
    "  $byNameNumber = $g.findItem(\"depot\", 5);\n"
    "  $atDrawnHeight = $g.findItem(\"depot\", vector(-78, 6, 55.5));\n"
    "  $firstWithin = $g.findItem(\"depot\", vector(-77.25, 7.171875, -34.5));\n"
    "  $secondWithin = $g.findItem(\"depot\", vector(-76.5, 7.171875, -34.5));\n"
    "  $tooHigh = $g.findItem(\"depot\", vector(-78, 7.2, 55.5));\n"
    "  $house1 = $g.getRandomItem($house);\n"
    "  $house2 = $g.getRandomItem($house);\n"
    "  $shopping = $g.getRandomItem(3, 1, 1, 1000);\n"
    "  $anyBuilding = $g.getRandomItem(1, 7, 0, 0);\n"
    "  $home = $g.getRandomItem(1, 0, 1, 10);\n"
    "  $treeItem = $g.getRandomItem($tree);\n"
    "  $keptOut = $g.getRandomItem(3, 2, 1, 1000);\n"
    "  $emptyRandom = $empty.getRandomItem($house);\n"
    "  $emptyFind = $empty.findItem(\"depot\");\n"
    "  $bareFind = $bare.findItem($house);\n"
    "  print(\"asked\");\n"
    "};\n";

} // namespace

// Runs in its own process: the generator state is process-wide and starts at 1.
TEST(GridEditNatives, DISABLED_ScriptQueries) {
    if (!isChildProcess()) return;
    ScriptedGame g(kScriptQueries, {{"t/a.object", "m"}, {"maps/q.grid", scriptQueryMap()}});
    ASSERT_TRUE(g.grid() != nullptr);
    auto* house = dynamic_cast<ObjectObj*>(g.var(u"house"));
    auto* shop = dynamic_cast<ObjectObj*>(g.var(u"shop"));
    ASSERT_TRUE(house && shop);
    house->homePlaces[0] = 4;
    shop->visitPlaces[3] = 20;
    shop->visitorMask = 1u << 2;
    for (int frame = 0; frame < 3; ++frame) g.engine->frame(1.0f / 60.0f);
    for (const char16_t* name : {u"byTemplate", u"byUnused", u"byName", u"byNameNumber", u"atDrawnHeight", u"firstWithin",
                                 u"secondWithin", u"tooHigh", u"house1", u"house2", u"shopping", u"anyBuilding", u"home",
                                 u"treeItem", u"keptOut", u"emptyRandom", u"emptyFind", u"bareFind"}) {
        const Value* v = g.engine->root->findVar(name);
        std::printf("%s=%d\n", utf16ToUtf8(name).c_str(), v ? itemOf(*v) : -3);
    }
    for (const std::string& line : g.printed) std::printf("printed %s\n", line.c_str());
}

TEST(GridEditNatives, AScriptFindsItemsAndDrawsRandomOnesInTheFixedOrder) {
    const ChildResult r = runTestInChild("GridEditNatives.DISABLED_ScriptQueries");
    EXPECT_THAT(r.out, HasSubstr("printed load true\n"));
    EXPECT_THAT(r.out, HasSubstr("printed asked\n"));
    EXPECT_THAT(r.out, HasSubstr(
        // The lowest item of the template that is neither removed nor hidden; none for an unused one.
        "byTemplate=2\nbyUnused=-1\n"
        // By name a hidden item counts; a position that is not a vector is no position.
        "byName=0\nbyNameNumber=0\n"
        // Item 3 is drawn at map height 600 - 600 + 512: y = 6, not 600 * 3 / 256.
        "atDrawnHeight=3\n"
        // Items 2 and 6 both lie within 1 unit of the first point: the first wins.
        "firstWithin=2\nsecondWithin=6\ntooHigh=-1\n"
        // Buckets 3 (tree), 4 (house 2); then 12 (house 3); 14 (the shop); 0 (hidden), 1 (shop 5);
        // 11, 11, 6, 12 (house 3 has home places); 12, 9, 14, 12, 7, 14, 2, 8, 11, 6, 3 (tree 1).
        "house1=2\nhouse2=3\nshopping=4\nanyBuilding=5\nhome=3\ntreeItem=1\n"
        // Class 2 is kept out of the shops, houses offer no shopping: 4096 attempts, then null.
        "keptOut=-1\n"
        // A map without items, and a grid without a map.
        "emptyRandom=-1\nemptyFind=-1\nbareFind=-1\n"));
}

TEST(ItemConflicts, HugeTemplatesAreHeldAndTheirPairTestsStayOnTheMap) {
    ItemGame g;
    constexpr std::uint32_t kFlat = kItemCover | kItemLockGround;
    g.tpl("raised", Tpl{.width = 2147483647, .length = 30000, .flags = kFlat | kItemEnableBase});
    g.tpl("ground", Tpl{.width = 30000, .length = 30000, .flags = kFlat});
    g.build({"raised", "ground"}, {at(0, 2, 2, 768), at(1, 3, 3, 512)});
    const ItemShape shape = gridItemShape(g.vm(), g.grid(), 0);
    EXPECT_EQ(shape.sizeX, kMaxTemplateSide);
    EXPECT_EQ(shape.sizeZ, 30000);
    // Item 0 stands on item 1's top (not overlapping in height) and, having ENABLE_BASE, may be
    // higher at every shared corner: the corner walk goes over all of them. Held to the map's
    // 62 x 62 corners it answers at once instead of after 9 * 10^8 corners.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(g.conflict(0, 1));
    EXPECT_FALSE(g.conflict(1, 0));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 2000);
    // Such an item does not fit on the map: it is placed without levelling.
    gridEditBegin(g.vm(), g.grid());
    const std::int32_t added = addItem(g, "ground", 10, 600, 10);
    gridEditEnd(g.vm(), g.grid());
    ASSERT_GE(added, 0);
    EXPECT_EQ(heightAt(g, 63, 63), 512);
    EXPECT_FALSE(fixedAt(g, 10, 10));
}
