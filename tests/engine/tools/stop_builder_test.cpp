// The stop builder on an invented catalogue of road and track pieces and stop templates: the side
// of the piece under the pointer, the pieces that count, the stop template table with its turned
// entries, fallback templates, names taken over from the far side, the announcement to the
// scripts, and a second map with as many templates.
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/tools/item_records.h"
#include "engine/tools/stop_builder.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

// Straight pieces run along z (0x11) unless turned; stops stand on the side their byte names.
std::vector<ScriptTemplate> stopCatalogue() {
    // A connections byte gives two bits to each side: 0x01, 0x04, 0x10 and 0x40 appear in the low
    // byte, type 6 stops use the third byte and type 9 track the top one. busfallback has neither
    // flags nor connections, so it can only match a lookup without masks. sameA and sameB are
    // quarter turns of each other and so compete for the same keys; desA and desB differ only in
    // variation.
    return {
        {"road", "width = 4; length = 4; type = 2; connections = 0x11", ""},
        {"road6", "width = 4; length = 4; type = 6; connections = 0x11", ""},
        {"junction", "width = 4; length = 4; type = 2; connections = 0x55", ""},
        {"dbl", "width = 4; length = 4; type = 9; connections = 0x44000000", ""},
        {"dblx", "width = 4; length = 4; type = 9; connections = 0x44000044", ""},
        {"tram", "width = 4; length = 4; type = 10; connections = 0x11", ""},
        {"busstop", "type = 2; flags = 0x2000; connections = 0x04", ""},
        {"busstop6", "type = 6; flags = 0x2000; connections = 0x040000", ""},
        {"tramstop", "type = 10; flags = 0x2000; connections = 0x04", ""},
        {"busstopB", "type = 2; variation = 1; flags = 0x2000; connections = 0x04", ""},
        {"busfallback", "type = 2", ""},
        {"sameA", "type = 3; variation = 7; flags = 0x2000; connections = 0x11", ""},
        {"sameB", "type = 3; variation = 7; flags = 0x2000; connections = 0x44", ""},
        {"desA", "type = 11; flags = 0x2000; connections = 0x04", ""},
        {"desB", "type = 11; variation = 1; flags = 0x2000; connections = 0x04", ""},
    };
}

// stopKind starts at -1 so that a kind of 0 could be told from no announcement. secondMap loads
// the same two names again with their variations swapped, which leaves the number of templates as
// it was.
const char* kStopScript =
    "$announced = 0; $stopKind = -1;\n"
    "event $g.transportStopCreated :: ($c) { $announced = $announced + 1; $stopKind = $c.type; };\n"
    // Another map, whose scripts load the two designs the other way round.
    "function secondMap() {\n"
    "  $g.setSize(20, 20);\n"
    "  $desA = $g.loadGridObject(\"desA\", \"/t/a.object\"); $desA.type = 11; $desA.variation = 1;\n"
    "  $desA.flags = 0x2000; $desA.connections = 0x04;\n"
    "  $desB = $g.loadGridObject(\"desB\", \"/t/a.object\"); $desB.type = 11; $desB.variation = 0;\n"
    "  $desB.flags = 0x2000; $desB.connections = 0x04;\n"
    "}\n";

// Items refer to their template by position in this list, so its order must match the enum below;
// a name added to one needs its constant at the same place in the other.
const std::vector<std::string> kCatalogueNames = {"road",     "road6",       "junction", "dbl",   "dblx", "tram", "busstop",
                                                  "busstop6", "tramstop", "busfallback", "house", "bridge"};
enum : std::uint16_t { kRoad, kRoad6, kJunction, kDbl, kDblx, kTram, kBusStop, kBusStop6, kTramStop, kBusFallback, kHouseT, kBridgeT };

struct StopGame : ObjectToolGame {
    StopGame() : ObjectToolGame(stopCatalogue(), kStopScript) {}
    // Returns the new item's index, or -1 when nothing is built. The batch object is destroyed on
    // return, so the tests look at the map only after it has ended.
    int buildAt(int x, int z, int mode, int design) {
        engine::GridEditBatch batch(vm(), grid());
        return engine::buildStopAt(vm(), grid(), x, z, mode, design);
    }
    // The index must have been checked first: -1 cast to size_t would read far outside the items.
    std::string templateOf(int item) { return map().templateNames[map().items[static_cast<std::size_t>(item)].templateIndex]; }
};

// The piece is 4 x 4 with its anchor at (8, 8), so it covers cells 8 to 11 and its middle lies
// between 9 and 10. For a piece along z, x decides: 9 gives side 0x40 and 10 gives 0x04. For one
// along x, z decides: 9 gives 0x01 and 11 gives 0x10.
TEST(StopBuilder, TheSideOfThePieceUnderTheCellChoosesTheStop) {
    StopGame g;
    const struct Case {
        const char* name;
        std::uint16_t piece;
        // Mode 0 takes the road types 2 and 6, mode 1 the track types 9 and 10; mode 2 matches
        // neither.
        int rotation, x, z, mode;
        const char* stop;  // nullptr: nothing is built
        // The sides of the finished stop after its rotation, not those of its template: busstop
        // has 0x04 and reaches 0x40 by two turns.
        std::uint32_t side;
    } cases[] = {
        {"right of anchor + 1", kRoad, 0, 10, 9, 0, "busstop", 0x04},
        {"far right", kRoad, 0, 11, 9, 0, "busstop", 0x04},
        {"anchor + 1", kRoad, 0, 9, 9, 0, "busstop", 0x40},
        {"anchor", kRoad, 0, 8, 9, 0, "busstop", 0x40},
        {"turned piece, far row", kRoad, 1, 9, 11, 0, "busstop", 0x10},
        {"turned piece, near row", kRoad, 1, 9, 9, 0, "busstop", 0x01},
        {"type 6 right", kRoad6, 0, 10, 9, 0, "busstop6", 0x040000},
        {"type 6 left", kRoad6, 0, 9, 9, 0, "busstop6", 0x400000},
        {"tram piece in tram mode", kTram, 0, 10, 9, 1, "tramstop", 0x04},
        {"tram piece in road mode", kTram, 0, 10, 9, 0, nullptr, 0},
        {"road piece in tram mode", kRoad, 0, 10, 9, 1, nullptr, 0},
        {"another mode", kRoad, 0, 10, 9, 2, nullptr, 0},
        {"double track, far row", kDbl, 0, 9, 11, 1, "tramstop", 0x10},
        {"double track, near row", kDbl, 0, 9, 9, 1, "tramstop", 0x01},
        {"double track in road mode", kDbl, 0, 9, 11, 0, nullptr, 0},
        {"double track with more sides", kDblx, 0, 9, 11, 1, nullptr, 0},
        {"nothing under the cell", kRoad, 0, 2, 2, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        g.build(kCatalogueNames, {at(c.piece, 8, 8, 512, 0, 0, c.rotation)});
        const int stop = g.buildAt(c.x, c.z, c.mode, 0);
        if (!c.stop) {
            EXPECT_EQ(stop, -1) << c.name;
            // A refused build must not leave an item behind either.
            EXPECT_EQ(g.map().items.size(), 1u) << c.name;
            continue;
        }
        ASSERT_GE(stop, 0) << c.name;
        EXPECT_EQ(g.templateOf(stop), c.stop) << c.name;
        const engine::GridItemInfo s = engine::gridItemInfo(g.vm(), g.grid(), static_cast<std::uint32_t>(stop));
        EXPECT_EQ(s.connections, c.side) << c.name;
        EXPECT_EQ(s.height, 512) << c.name;
        // Bits 0x100000 and 0x2 must be set and 0x200 clear; 0x200 is what a stop from a fallback
        // template carries in addition.
        EXPECT_EQ(g.map().items[static_cast<std::size_t>(stop)].flags & 0x100202u, 0x100002u) << c.name;
    }
}

// Cell (10, 9) over the plain road alone would give a stop. The junction is tried in both item
// orders because the result must not depend on which piece is met first. In the bridge case the
// road's last argument links it to item 0, as links count from 1.
TEST(StopBuilder, AJunctionOrARaisedPieceUnderTheCellBuildsNothing) {
    StopGame g;
    const struct Case {
        const char* name;
        std::vector<Item> items;
    } cases[] = {
        {"junction after a straight piece", {at(kRoad, 8, 8), at(kJunction, 8, 8)}},
        {"junction before a straight piece", {at(kJunction, 8, 8), at(kRoad, 8, 8)}},
        {"piece on a bridge", {at(kBridgeT, 8, 8), at(kRoad, 8, 8, 512, 0, 1)}},
    };
    for (const Case& c : cases) {
        g.build(kCatalogueNames, c.items);
        EXPECT_EQ(g.buildAt(10, 9, 0, 0), -1) << c.name;
        EXPECT_EQ(g.map().items.size(), c.items.size()) << c.name;
    }
}

TEST(StopBuilder, TemplatesAreEnteredOncePerDistinctRotation) {
    StopGame g;
    g.build(kCatalogueNames, {});
    // This lookup comes before the table is read, since the entries below are expected to exist
    // once a lookup has been made.
    ASSERT_TRUE(engine::stopTemplateFor(g.vm(), g.grid(), 2, 0, 0x04, 0, 0x2000));
    std::map<std::string, std::set<std::pair<std::uint32_t, int>>> byName;
    // Tables are kept per grid under its serial. The connections in a key are the turned ones, so
    // each pair tells which rotation yields which sides.
    for (const auto& [key, entry] : engine::stopTemplateTables()[g.grid()->serial].entries)
        byName[entry.name].insert({key.connections, entry.rotation});
    // Half-turn symmetric pieces: rotations 0 and 3 only.
    EXPECT_EQ(byName["road"], (std::set<std::pair<std::uint32_t, int>>{{0x11, 0}, {0x44, 3}}));
    // 0x55 looks the same after every quarter turn, so one entry is enough.
    EXPECT_EQ(byName["junction"], (std::set<std::pair<std::uint32_t, int>>{{0x55, 0}}));
    // Each turn moves the byte two bits down, with wrap-around: 0x04 becomes 0x01, then 0x40, then
    // 0x10 for rotations 1, 2 and 3.
    EXPECT_EQ(byName["busstop"], (std::set<std::pair<std::uint32_t, int>>{{0x04, 0}, {0x10, 3}, {0x40, 2}, {0x01, 1}}));
    // A template without connections has its one entry.
    EXPECT_EQ(byName["busfallback"], (std::set<std::pair<std::uint32_t, int>>{{0, 0}}));

    // Equal keys: the later template names the entry, the first insertion keeps its rotation;
    // flag bits outside the key's mask do not matter.
    const struct Case {
        std::uint32_t connections, flags;
        int rotation;
    } cases[] = {{0x44, 0x2000, 3}, {0x11, 0x2000, 0}, {0x11, 0x2001, 0}};
    // sameA enters 0x11 with rotation 0 and 0x44 with rotation 3. sameB then meets both keys,
    // taking over the names but not the rotations, so 0x44 still answers 3 although sameB has it
    // unturned.
    for (const Case& c : cases) {
        const std::optional<engine::StopTemplateEntry> e = engine::stopTemplateFor(g.vm(), g.grid(), 3, 7, c.connections, 0, c.flags);
        ASSERT_TRUE(e) << c.connections;
        EXPECT_EQ(e->name, "sameB") << c.connections;
        EXPECT_EQ(e->rotation, c.rotation) << c.connections;
    }
    // Bit 0x2000 does belong to the key: without it the same type, design and sides find nothing.
    EXPECT_FALSE(engine::stopTemplateFor(g.vm(), g.grid(), 3, 7, 0x11, 0, 0));
}

TEST(StopBuilder, AFallbackTemplateLeavesTheStopBlocked) {
    StopGame g;
    g.build(kCatalogueNames, {at(kRoad, 8, 8)});
    // Design 5 has no stop: the type's template without masks stands in.
    const int stop = g.buildAt(10, 9, 0, 5);
    ASSERT_GE(stop, 0);
    EXPECT_EQ(g.templateOf(stop), "busfallback");
    // Unlike a stop with a matching template, this one has 0x200 set as well.
    EXPECT_EQ(g.map().items[static_cast<std::size_t>(stop)].flags & 0x100202u, 0x100202u);
}

TEST(StopBuilder, ANewStopTakesTheNameOfTheStopOnTheFarSide) {
    StopGame g;
    // Standing stops on both sides of the piece: Elm Street on its west side (0x40), Oak Lane on
    // its east side (0x04).
    g.build(kCatalogueNames, {at(kRoad, 8, 8), at(kBusStop, 11, 11, 512, 0, 0, 2), at(kBusStop, 8, 8)});
    // Names go by item index; the empty first one belongs to the road piece.
    g.map().itemNames = {"", "Elm Street", "Oak Lane"};
    const struct Case {
        int x;
        const char* name;
    } cases[] = {{10, "Elm Street"}, {8, "Oak Lane"}};
    // Cell x = 10 builds on side 0x04 and so looks across to 0x40, x = 8 the other way round. The
    // map is not rebuilt in between, so the second stop must still find Oak Lane after the first
    // was made and named Elm Street.
    for (const Case& c : cases) {
        const int stop = g.buildAt(c.x, 9, 0, 0);
        ASSERT_GE(stop, 0) << c.x;
        // The list starts with three names, so building has to lengthen it to reach the new item.
        ASSERT_LT(static_cast<std::size_t>(stop), g.map().itemNames.size()) << c.x;
        EXPECT_EQ(g.map().itemNames[static_cast<std::size_t>(stop)], c.name) << c.x;
    }
}

// A twin stands in the same cell with the same sides and height but comes from another template.
// The house shares the cell as item 0 and must be passed over, which makes the expected twin item
// 1.
TEST(StopBuilder, FindStopTwinFindsTheStandingStopOfAnotherDesign) {
    StopGame g;
    g.build(kCatalogueNames, {at(kHouseT, 5, 5), at(kBusStop, 5, 5)});
    // gridEditAddItem is called directly here, so the test holds the batch itself, for the whole
    // loop.
    engine::GridEditBatch batch(g.vm(), g.grid());
    const struct Case {
        const char* name;
        const char* templ;
        int height, rotation;
        int twin;
    } cases[] = {
        {"another design", "busstopB", 512, 0, 1},
        {"the same template", "busstop", 512, 0, -1},
        {"other sides", "busstopB", 512, 2, -1},
        {"another height", "busstopB", 768, 0, -1},
        {"no stop", "busfallback", 512, 0, -1},
    };
    for (const Case& c : cases) {
        // The height goes between x and z. Nothing removes these temporary items: when the second
        // case looks with busstop, the busstopB preview of the first is still in the cell, and the
        // expected -1 shows that previews do not count as twins.
        const int p = engine::gridEditAddItem(g.vm(), g.grid(), c.templ, 5, c.height, 5, c.rotation, engine::kItemTemp, -1, false);
        ASSERT_GE(p, 0) << c.name;
        EXPECT_EQ(engine::findStopTwin(g.vm(), g.grid(), static_cast<std::uint32_t>(p)), c.twin) << c.name;
    }
}

TEST(StopBuilder, APreviewStopIsAnnouncedWithItsKind) {
    StopGame g;
    // The new stop becomes item 3; item 1 is a standing tram stop and item 2 a road piece.
    g.build(kCatalogueNames, {at(kTram, 8, 8), at(kTramStop, 3, 3), at(kRoad, 0, 8)});
    const int stop = g.buildAt(10, 9, 1, 0);
    ASSERT_GE(stop, 0);
    // Neither a standing stop nor a piece is announced.
    for (std::uint32_t item : {1u, 2u}) engine::announceStop(g.vm(), g.grid(), item);
    EXPECT_EQ(g.number(u"announced"), 0);
    engine::announceStop(g.vm(), g.grid(), static_cast<std::uint32_t>(stop));
    EXPECT_EQ(g.number(u"announced"), 1);
    EXPECT_EQ(g.number(u"stopKind"), 1);
    // An error inside the script's handler would otherwise go unnoticed, so each one is reported
    // as a failure.
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
}

// A tram stop preview beside a tram piece, announced; the script's handler answers.
void announceTramStop(StopGame& g) {
    g.build(kCatalogueNames, {at(kTram, 8, 8)});
    const int stop = g.buildAt(10, 9, 1, 0);
    // The road piece is item 0, so the stop must be item 1, the number the expected log line
    // names. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(stop, 1);
    engine::announceStop(g.vm(), g.grid(), 1);
}

// Disabled so that an ordinary run skips it; the next test starts it by name in a child process.
// The check at its start makes it do nothing if disabled tests are run directly.
TEST(StopBuilder, DISABLED_AnnouncementWithDebugTools) {
    if (!test::isChildProcess()) return;
    StopGame g;
    announceTramStop(g);
}

TEST(StopBuilder, TheAnnouncementIsLoggedOnlyWithDebugTools) {
    {
        StopGame g;
        const std::string log = logOf([&] { announceTramStop(g); });
        EXPECT_FALSE(has(log, "preview stop")) << log;
        EXPECT_EQ(g.number(u"announced"), 1);
    }
    ChildOptions options;
    // The variable is set for the child alone, which leaves this process without it.
    options.env["VESK_DEBUG_TOOLS"] = "1";
    // The name is a plain string and must follow any renaming of the disabled test.
    const ChildResult r = runTestInChild("StopBuilder.DISABLED_AnnouncementWithDebugTools", options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "[info] preview stop 1 announced (1), tracer none"), 1u) << r.err;
}

// The first lookup has to come before the map changes, or there would be no earlier table to go
// stale. Design 0 of type 11 is desA at first and desB after secondMap, so an answer from the old
// table would show by its name.
TEST(StopBuilder, ASecondMapWithAsManyTemplatesIsLookedUpAfresh) {
    StopGame g;
    g.build(kCatalogueNames, {});
    const std::optional<engine::StopTemplateEntry> first = engine::stopTemplateFor(g.vm(), g.grid(), 11, 0, 0x04, 0, 0x2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "desA");
    const std::size_t templates = g.grid()->templateObjects.size();
    const std::uint64_t generation = g.grid()->mapGeneration;
    g.run(u"secondMap");
    // These two checks secure the premise: the generation has changed while the template count has
    // not, so the count alone could not reveal the new map.
    ASSERT_NE(g.grid()->mapGeneration, generation);
    ASSERT_EQ(g.grid()->templateObjects.size(), templates);
    const std::optional<engine::StopTemplateEntry> second = engine::stopTemplateFor(g.vm(), g.grid(), 11, 0, 0x04, 0, 0x2000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "desB");
}

} // namespace
