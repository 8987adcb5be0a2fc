// The object tools' view of templates and map items: members read as placement needs them,
// footprints and connections turned by the item's rotation, records of items the grid cannot
// resolve, the preview highlight and the debug report of a preview.
#include "engine/map/grid_edit.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/preview.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Checks how templates and map items are read into the records that the object tools use, and how
// a preview's highlight and debug report behave. Scripts define templates from member lines, and
// items built from them are compared with expected sizes, links and connection masks. The later
// tests add a preview inside an edit batch and then examine the marks or the log. The report
// depends on an environment variable, so a disabled test writes it in a child process and the
// parent reads the error output.
TEST(ItemRecords, TemplateMembersAreReadAsPlacementNeedsThem) {
    // Sizes below one cell are raised to 1. Heights become 256 map units per cell, cut toward
    // zero: 1.9 gives 486.4 and so 486, and -1.9 gives -486. negHeight is not scaled and stays 1.
    ObjectToolGame g({{"flat", "width = 0; length = -3; height = 1.9", ""},
                      {"sunk", "width = 2; length = 1; height = -1.9", ""},
                      {"bare", "", ""},
                      {"full", "width = 3; length = 2; height = 2; negHeight = 1; type = 6; variation = 3; offsetx = -1; "
                               "offsetz = 2; flags = 0x2008; connections = 0x11; connections2 = 0x44000000; diagonals = 0x12",
                       ""}});
    const struct Case {
        const char* name;
        engine::ItemTemplateInfo want;
        // False means that no template object is found; the record then still carries the
        // requested name and otherwise default values.
        bool known;
    } cases[] = {
        {"flat", {.width = 1, .length = 1, .height = 486}, true},
        {"sunk", {.width = 2, .length = 1, .height = -486}, true},
        {"bare", {}, true},
        {"full",
         {.width = 3, .length = 2, .height = 512, .negHeight = 1, .type = 6, .variation = 3, .offsetx = -1, .offsetz = 2,
          .flags = 0x2008, .connections = 0x11, .connections2 = 0x44000000, .diagonals = 0x12},
         true},
        {"nowhere", {}, false},
    };
    for (const Case& c : cases) {
        const engine::ItemTemplateInfo t = engine::itemTemplateInfo(g.vm(), g.grid(), c.name);
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.object != nullptr, c.known) << c.name;
        EXPECT_EQ(std::make_tuple(t.width, t.length, t.height, t.negHeight, t.type, t.variation, t.offsetx, t.offsetz),
                  std::make_tuple(c.want.width, c.want.length, c.want.height, c.want.negHeight, c.want.type, c.want.variation,
                                  c.want.offsetx, c.want.offsetz))
            << c.name;
        EXPECT_EQ(std::make_tuple(t.flags, t.connections, t.connections2, t.diagonals),
                  std::make_tuple(c.want.flags, c.want.connections, c.want.connections2, c.want.diagonals))
            << c.name;
    }
}

TEST(ItemRecords, ItemsReportTheirTurnedFootprintAndConnections) {
    ObjectToolGame g({{"turned", "width = 3; length = 2; flags = 0x8; connections = 0x40100401; connections2 = 0x01; "
                                 "diagonals = 0x00010002",
                       ""}});
    // Template indices: 0 turned, 1 house, 2 a name the grid has no template for.
    std::vector<Item> items = {at(0, 5, 6, 600, 0x100, 5, 1), at(1, 9, 9), at(2, 3, 3), at(1, 4, 4), at(1, 6, 6),
                               at(1, 7, 7)};
    // Item 3 uses the same template as the valid item 1, so the removal is what makes its record
    // invalid.
    items[3].removed = true;
    g.build({"turned", "house", "ghost"}, items, 520);

    const engine::GridItemInfo a = engine::gridItemInfo(g.vm(), g.grid(), 0);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.index, 0u);
    // The stored height is shifted from the map's base of 520 to a base of 512, so 600 reads as
    // 592.
    EXPECT_EQ(std::make_tuple(a.x, a.z, a.height), std::make_tuple(5, 6, 600 - 520 + 512));
    // One quarter turn swaps the sides, so the 3 by 2 template covers 2 by 3 cells.
    EXPECT_EQ(std::make_tuple(a.width, a.length, a.rotation), std::make_tuple(2, 3, 1));
    // Links are stored counting from 1, with 0 for none: the stored 5 names item 4, and the
    // unlinked item below reads -1.
    EXPECT_EQ(a.linked, 4);
    // The item's own 0x100 is joined with the template's 0x8.
    EXPECT_EQ(a.flags, 0x108u);
    // Each byte turned right by two eighth turns: 0x01 -> 0x40, 0x04 -> 0x01, 0x10 -> 0x04, 0x40 -> 0x10.
    EXPECT_EQ(a.connections, 0x10040140u);
    EXPECT_EQ(a.connections2, 0x40u);
    // The expected mask is computed from the unturned size 3 by 2 plus the rotation. The next
    // check makes sure that the turn really changes this mask, as an unturned copy would otherwise
    // go unnoticed.
    EXPECT_EQ(a.cover, engine::itemFootprint(3, 2, 0x00010002, 1).diagonals);
    EXPECT_NE(a.cover, 0x00010002u);
    EXPECT_EQ(a.templateInfo.name, "turned");
    EXPECT_EQ(engine::gridItemConnections(g.vm(), g.grid(), 0), 0x10040140u);

    const engine::GridItemInfo b = engine::gridItemInfo(g.vm(), g.grid(), 1);
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(b.linked, -1);

    // The template is gone from the grid, the item is removed, or there is no such item.
    const struct Case {
        const char* name;
        std::uint32_t item;
        const char* templateName;
    } invalid[] = {{"unknown template", 2, "ghost"}, {"removed", 3, ""}, {"out of range", 6, ""}};
    // The map has six items, so index 6 is the first one past the end.
    for (const Case& c : invalid) {
        const engine::GridItemInfo r = engine::gridItemInfo(g.vm(), g.grid(), c.item);
        EXPECT_FALSE(r.valid) << c.name;
        EXPECT_EQ(std::make_tuple(r.x, r.z, r.width, r.length, r.linked, r.flags), std::make_tuple(0, 0, 1, 1, -1, 0u)) << c.name;
        // The item whose template is gone still reports the template's name, although its record
        // is invalid.
        EXPECT_EQ(r.templateInfo.name, c.templateName) << c.name;
        EXPECT_EQ(r.templateInfo.object, nullptr) << c.name;
        EXPECT_EQ(engine::gridItemConnections(g.vm(), g.grid(), c.item), 0u) << c.name;
    }
    EXPECT_EQ(engine::gridItemConnections(g.vm(), nullptr, 0), 0u);
}

TEST(ItemRecords, UnselectPreviewItemClearsItsCellsAndItself) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    int preview;
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        preview = engine::toolAddPreview(g.vm(), g.view(), g.grid(), "pond", 10, 512, 5, 0, 0, -1);
    }
    // A negative result means that no preview was added; it must be caught before the cast turns
    // it into a huge index.
    ASSERT_GE(preview, 0);
    const auto p = static_cast<std::uint32_t>(preview);
    engine::gridSelectObjectArea(g.vm(), g.grid(), p, true);
    // Highlights the house at (12, 3) as well, away from the preview, so that clearing too much
    // would show.
    engine::gridSelectArea(g.vm(), g.grid(), 12, 3, 1, 1, false);
    engine::unselectPreviewItem(g.vm(), g.grid(), p);
    // Both the selected bit 0x100 and the mark 0x200 must be gone from the item itself.
    EXPECT_EQ(g.map().items[p].flags & 0x300u, 0u);
    // The pond covers 2 by 2 cells from (10, 5), so these are columns 10 and 11 of rows 5 and 6.
    for (int z = 5; z < 7; ++z)
        for (int x = 10; x < 12; ++x)
            EXPECT_EQ(g.map().cellFlags[static_cast<std::size_t>(z) * g.map().width + x] & 0xC000u, 0u) << x << "," << z;
    // What lies outside the preview keeps its highlight.
    EXPECT_EQ(g.grid()->selectedItems, (std::set<std::uint32_t>{0}));
    EXPECT_NE(g.map().cellFlags[3u * g.map().width + 12] & engine::kCellSelected, 0u);
}

// A preview house on two standing houses of its cell, beside a third that it does not touch.
void reportPreviewOnHouses(ToolGame& g) {
    // The standing houses take indices 0 to 2, which makes the preview item 3, the number expected
    // in the report.
    g.standardMap({at(kHouse, 10, 5), at(kHouse, 10, 5), at(kHouse, 12, 5)});
    // Stays open until the function returns, so the report is written while the batch still runs.
    engine::GridEditBatch batch(g.vm(), g.grid());
    const int p = engine::toolAddPreview(g.vm(), g.view(), g.grid(), "house", 10, 512, 5, 0, 0, -1);
    engine::logToolPreview(g.vm(), g.grid(), static_cast<std::uint32_t>(p), true);
}

TEST(ItemRecords, DISABLED_PreviewReportWithDebugTools) {
    if (!test::isChildProcess()) return;
    ToolGame g;
    reportPreviewOnHouses(g);
}

TEST(ItemRecords, PreviewReportListsEachConflictingNeighbourOnlyWithDebugTools) {
    {
        ToolGame g;
        // Relies on the variable being unset in the environment of the parent process.
        const std::string log = logOf([&] { reportPreviewOnHouses(g); });
        EXPECT_FALSE(has(log, "tool preview")) << log;
        EXPECT_FALSE(has(log, "conflicts with")) << log;
    }
    ChildOptions options;
    options.env["VESK_DEBUG_TOOLS"] = "1";
    const ChildResult r = runTestInChild("ItemRecords.DISABLED_PreviewReportWithDebugTools", options);
    // Without a clean exit the counts below would say nothing about the report, so the test stops
    // here.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "tool preview 3 house at 10,5 y 512 size 1x1 orient 0 conn 00000000 flags 00100000: CONFLICT"), 1u)
        << r.err;
    EXPECT_EQ(occurrences(r.err, "  conflicts with 0 house at 10,5 y 512 size 1x1 conn 00000000 flags 00000000"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "  conflicts with 1 house at 10,5 y 512 size 1x1 conn 00000000 flags 00000000"), 1u) << r.err;
    // Only the two houses sharing cell (10, 5) may be listed; a third line would mean that the
    // house at (12, 5) was reported too.
    EXPECT_EQ(occurrences(r.err, "conflicts with"), 2u) << r.err;
}

} // namespace
