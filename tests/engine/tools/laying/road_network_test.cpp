// On the piece kit: whole road networks built from wanted block connections as the map import
// builds them, and the open ends of road blocks found around a world point with the pieces at
// such an end replaced to close, open or continue it.
#include "engine/map/grid.h"
#include "script/binding.h"
#include "tests/support/child_process.h"
#include "engine/map/grid_edit.h"
#include "engine/map/timeline.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/laying/road_network.h"
#include "engine/tools/laying/track_pieces.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::test {
namespace {

// A flat 64 x 64 map with cells of 3 world units; block (8, 8) is centred on world (-66, -66).
// The kit, then `more` (a later template takes over an index key of an earlier one).
std::vector<ScriptTemplate> kitAnd(std::vector<ScriptTemplate> more) {
    std::vector<ScriptTemplate> all = pieceKitTemplates();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

using NetMasks = std::map<std::pair<int, int>, unsigned>;

struct RoadEndGame : ObjectToolGame {
    explicit RoadEndGame(std::vector<ScriptTemplate> more = {}, const std::string& extra = "")
        : ObjectToolGame(kitAnd(std::move(more)), extra) {
        lay({}, {});
    }
    unsigned buildNetwork(NetMasks& masks, std::vector<unsigned>& placed) {
        return engine::toolBuildRoadNetwork(vm(), control(), grid(), masks, placed);
    }
    // Template names of the live items that are no previews, sorted.
    std::vector<std::string> placedNames() {
        std::vector<std::string> out;
        for (std::uint32_t i : placedItems()) out.push_back(templateOf(static_cast<int>(i)));
        std::sort(out.begin(), out.end());
        return out;
    }
    engine::GridData& lay(std::vector<std::string> names, std::vector<Item> items) {
        grid()->data.reset();
        engine::GridData& m = build(std::move(names), std::move(items));
        m.cellSize = 3.0f;
        return m;
    }
    std::vector<engine::RoadEnd> ends(int type, float x, float z, float radius) {
        return engine::findSmallRoadEnds(vm(), control(), grid(), type, x, z, radius);
    }
    int replaceEnd(const engine::RoadEnd& e, bool open) {
        engine::GridEditBatch batch(vm(), grid());
        return engine::replaceRoadBlockEnd(vm(), control(), grid(), e, open, timeline());
    }
    int openTram(const engine::RoadEnd& e) {
        engine::GridEditBatch batch(vm(), grid());
        return engine::openTramBlockEnd(vm(), control(), grid(), e, timeline());
    }
    std::string templateOf(int item) { return map().templateNames[map().items[static_cast<std::size_t>(item)].templateIndex]; }
    // The item's connections in byte `byte`, turned as it lies.
    std::uint32_t connectionsOf(int item, int byte = 0) {
        engine::LayContext ctx = engine::makeLayContext(vm(), view(), grid());
        return (engine::placementOfItem(ctx, item).connections >> (8 * byte)) & 0xFFu;
    }
    // The live items by content (template, cell, height, rotation, byte, name and what each hangs
    // on, described the same way), sorted: equal for the same map however its items are numbered.
    std::vector<std::string> itemContents() {
        const engine::GridData& m = map();
        auto describe = [&](std::size_t i) {
            const engine::GridData::Item& it = m.items[i];
            return templateOf(static_cast<int>(i)) + " " + std::to_string(it.x) + "," + std::to_string(it.z) + " h" +
                   std::to_string(it.height) + " r" + std::to_string(it.rotation) + " b" + std::to_string(it.aux) +
                   " '" + (i < m.itemNames.size() ? m.itemNames[i] : std::string()) + "'";
        };
        std::vector<std::string> out;
        for (std::size_t i = 0; i < m.items.size(); ++i) {
            const engine::GridData::Item& it = m.items[i];
            if (it.removed) continue;
            std::string d = describe(i);
            if (it.link != 0 && it.link <= m.items.size()) d += " on " + describe(it.link - 1);
            out.push_back(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The live items: template, cell, link.
    std::vector<std::tuple<std::string, int, int, std::uint32_t>> liveItems() {
        std::vector<std::tuple<std::string, int, int, std::uint32_t>> out;
        for (std::size_t i = 0; i < map().items.size(); ++i)
            if (!map().items[i].removed) out.emplace_back(templateOf(static_cast<int>(i)), map().items[i].x, map().items[i].z, map().items[i].link);
        return out;
    }
};

// --- the road-network builder -------------------------------------------------------------

TEST(RoadNetwork, NothingToBuild) {
    RoadEndGame g;
    NetMasks none;
    std::vector<unsigned> placed;
    EXPECT_EQ(g.buildNetwork(none, placed), 0u);
    NetMasks zeros{{{16, 16}, 0u}, {{20, 16}, 0u}};
    EXPECT_EQ(g.buildNetwork(zeros, placed), 0u);
    EXPECT_TRUE(placed.empty());
    EXPECT_TRUE(g.map().items.empty());
    EXPECT_EQ(engine::toolBuildRoadNetwork(g.vm(), nullptr, g.grid(), zeros, placed), 0u);
}

TEST(RoadNetwork, BlocksGetPiecesOrLoseConnections) {
    const struct {
        const char* what;
        NetMasks masks;
        std::vector<std::string> placed;
        NetMasks after;
    } cases[] = {
        {"an edge block takes the edge piece", {{{0, 0}, 0x11u}}, {"road_edge"}, {{{0, 0}, 0x11u}}},
        // No avenue bend in the kit, and a mask in byte 1 never becomes a type-2 road: the
        // north bit (bit 8) goes first.
        {"an avenue bend", {{{16, 16}, 0x0500u}}, {"avenue_end"}, {{{16, 16}, 0x0400u}}},
        // North, north-east and east fit nothing; without north still nothing; without
        // north-east the bend. The diagonal neighbour loses its south-west bit, and with the
        // north-east one alone it fits nothing either.
        {"bits go from bit 0 up",
         {{{16, 16}, 0x07u}, {{20, 12}, 0x22u}},
         {"road_bend"},
         {{{16, 16}, 0x05u}, {{20, 12}, 0u}}},
        // Of two groups away from the edge the larger stays; one at the edge stays anyway.
        {"islands",
         {{{0, 0}, 0x11u}, {{16, 16}, 0x10u}, {{16, 20}, 0x01u}, {{40, 40}, 0x10u}, {{40, 44}, 0x11u}, {{40, 48}, 0x01u}},
         {"road_edge", "road_end", "road_end", "road_straight"},
         {{{0, 0}, 0x11u}, {{16, 16}, 0u}, {{16, 20}, 0u}, {{40, 40}, 0x10u}, {{40, 44}, 0x11u}, {{40, 48}, 0x01u}}},
        {"off the map", {{{62, 8}, 0x44u}, {{-4, 8}, 0x44u}}, {}, {{{62, 8}, 0u}, {{-4, 8}, 0u}}},
    };
    RoadEndGame g;
    for (const auto& c : cases) {
        g.lay({}, {});
        NetMasks masks = c.masks;
        std::vector<unsigned> placed;
        EXPECT_EQ(g.buildNetwork(masks, placed), c.placed.size()) << c.what;
        EXPECT_EQ(placed.size(), c.placed.size()) << c.what;
        EXPECT_EQ(g.placedNames(), c.placed) << c.what;
        EXPECT_EQ(masks, c.after) << c.what;
        EXPECT_TRUE(g.state().previewItems.empty()) << c.what;
        for (const Item& it : g.map().items)
            EXPECT_TRUE(it.removed || !(it.flags & engine::kItemTemp)) << c.what << ": a preview is left";
    }
    // The edge piece keeps its edge sides and flag.
    g.lay({}, {});
    NetMasks edge{{{0, 0}, 0x11u}};
    std::vector<unsigned> placed;
    ASSERT_EQ(g.buildNetwork(edge, placed), 1u);
    engine::LayContext ctx = engine::makeLayContext(g.vm(), g.view(), g.grid());
    const engine::PiecePlacement p = engine::placementOfItem(ctx, static_cast<int>(placed[0]));
    EXPECT_EQ(p.connections2, 65u);
    EXPECT_TRUE(p.allFlags() & 0x40000u);
}

// A north-south road of four blocks from (16, 16) with houses under the blocks at the given rows.
void buildUnderHouses(const std::vector<int>& houseRows) {
    RoadEndGame g;
    std::vector<Item> houses;
    for (int z : houseRows) houses.push_back(at(0, 17, z + 1, 0));
    g.lay({"house"}, houses);
    NetMasks masks{{{16, 16}, 0x10u}, {{16, 20}, 0x11u}, {{16, 24}, 0x11u}, {{16, 28}, 0x01u}};
    std::vector<unsigned> placed;
    g.buildNetwork(masks, placed);
}

TEST(RoadNetwork, DISABLED_CollidingBlocksEightApart) {
    if (!isChildProcess()) return;
    buildUnderHouses({16, 24});
}

TEST(RoadNetwork, DISABLED_CollidingBlocksTwelveApart) {
    if (!isChildProcess()) return;
    buildUnderHouses({16, 28});
}

TEST(RoadNetwork, CollidingBlocksAreDroppedApartFromEachOther) {
    const struct {
        const char* test;
        std::vector<std::string> lines;
    } cases[] = {
        // Within 8 cells in both x and z: the first by key (the dead end) goes, then the other.
        {"RoadNetwork.DISABLED_CollidingBlocksEightApart",
         {"net: pass 0: 4 pieces, 2 collide", "net: pass 1: 3 pieces, 1 collide", "net: pass 2: 0 pieces, 0 collide"}},
        // Further apart both go in one pass; the two middle blocks become dead ends.
        {"RoadNetwork.DISABLED_CollidingBlocksTwelveApart",
         {"net: pass 0: 4 pieces, 2 collide", "net: pass 1: 2 pieces, 0 collide"}},
    };
    for (const auto& c : cases) {
        ChildOptions options;
        options.env["VESK_DEBUG_OSM"] = "1";
        const ChildResult r = runTestInChild(c.test, options);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::size_t from = 0;
        for (const std::string& line : c.lines) {
            const std::size_t at = r.err.find(line, from);
            EXPECT_NE(at, std::string::npos) << c.test << ": " << line << "\n" << r.err;
            if (at != std::string::npos) from = at;
        }
        EXPECT_NE(r.err.find("net: block (16,16) 00000010 road_end@16,16/o0 collides with house@17,17/o0"), std::string::npos)
            << r.err;
    }
}

// Of two colliding blocks within 8 cells, the one with the lower key goes first: a mask reaching
// into byte 1 sorts after every byte-0 mask (0x101: 2 bits + 100 = 102, after the tee's 3). The
// avenue joint at (16, 12) reaches over the tee north of it; once the tee is gone the joint keeps
// only its avenue end.
TEST(RoadNetwork, AMaskInAHigherByteSortsAfterByteZeroMasks) {
    RoadEndGame g;
    NetMasks masks{{{16, 8}, 0x54u}, {{16, 12}, 0x101u}};
    std::vector<unsigned> placed;
    EXPECT_EQ(g.buildNetwork(masks, placed), 1u);
    EXPECT_EQ(g.placedNames(), std::vector<std::string>{"avenue_end"});
    EXPECT_EQ(masks, (NetMasks{{{16, 8}, 0u}, {{16, 12}, 0x100u}}));
}

TEST(RoadNetwork, AScriptErrorGivesBackTheToolAndLeavesNoPreview) {
    // A dead end whose "onPlace" hands back a value that is no number.
    RoadEndGame g({{"road_end", "type = 2; width = 4; length = 4; connections = 16; flags = 8", ""}},
                  "event $road_end.onPlace :: ($parts, $x, $y, $z, $r) { $parts[0] = 2; $parts[1] = audio_speakers(); "
                  "$parts[2] = 0; $parts[3] = 0; $parts[4] = 0x11; };\n");
    engine::implementGlobal(g.vm(), u"audio_speakers",
                            [](script::VM&, script::Object*, int, const script::Value*) { return script::Value(); });
    g.setViewInt(u"editMode", 9);
    g.setViewInt(u"toolMode", 3);
    g.setViewInt(u"toolType", 7);
    NetMasks masks{{{16, 16}, 0x10u}, {{16, 20}, 0x01u}};
    std::vector<unsigned> placed;
    EXPECT_ANY_THROW(g.buildNetwork(masks, placed));
    EXPECT_EQ(engine::gridEditState(g.vm(), g.grid()).depth, 0);
    EXPECT_EQ(g.viewInt(u"editMode"), 9);
    EXPECT_EQ(g.viewInt(u"toolMode"), 3);
    EXPECT_EQ(g.viewInt(u"toolType"), 7);
    // The view had no "toolSize" of its own: it is left holding undefined.
    EXPECT_TRUE(engine::storedMember(g.vm(), g.view(), u"toolSize").isUndefined());
    EXPECT_TRUE(g.state().previewItems.empty());
    for (const Item& it : g.map().items) EXPECT_TRUE(it.removed) << "a preview is left";
}

// --- road ends -------------------------------------------------------------------------------

engine::RoadEnd endAt(int item, float dx, float dz) {
    engine::RoadEnd e;
    e.item = item;
    e.direction[0] = dx;
    e.direction[2] = dz;
    return e;
}

TEST(RoadEnds, EndsFollowThePieceConnections) {
    struct Expected {
        float x, z;
        int dx, dz;
        bool dead;
    };
    const struct {
        const char* what;
        const char* piece;
        int rotation;
        std::vector<Expected> ends;  // nearest first from (-66, -50)
    } cases[] = {
        {"north-only dead end: its south edge", "road_end", 2, {{-66, -60, 0, 1, true}}},
        {"south-only dead end: its north edge", "road_end", 0, {{-66, -72, 0, -1, true}}},
        {"west-only dead end: its east edge", "road_end", 3, {{-60, -66, 1, 0, true}}},
        {"north-south straight: both ends 12 apart", "road_straight", 0,
         {{-66, -60, 0, 1, false}, {-66, -72, 0, -1, false}}},
        {"east-west straight: east and west", "road_straight", 1, {{-60, -66, 1, 0, false}, {-72, -66, -1, 0, false}}},
        {"junction", "road_cross", 0, {}},
        {"bend", "road_bend", 0, {}},
    };
    RoadEndGame g;
    for (const auto& c : cases) {
        g.lay({c.piece}, {at(0, 8, 8, 512, 0, 0, c.rotation)});
        const std::vector<engine::RoadEnd> got = g.ends(2, -66, -50, 30);
        ASSERT_EQ(got.size(), c.ends.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].item, 0) << c.what;
            EXPECT_FLOAT_EQ(got[i].point[0], c.ends[i].x) << c.what << " " << i;
            EXPECT_FLOAT_EQ(got[i].point[2], c.ends[i].z) << c.what << " " << i;
            EXPECT_FLOAT_EQ(got[i].point[1], 6.0f) << c.what << ": lanes at 512, cells of 3";
            EXPECT_EQ(got[i].direction[0], static_cast<float>(c.ends[i].dx)) << c.what;
            EXPECT_EQ(got[i].direction[1], 0.0f) << c.what;
            EXPECT_EQ(got[i].direction[2], static_cast<float>(c.ends[i].dz)) << c.what;
            EXPECT_EQ(got[i].deadEnd, c.ends[i].dead) << c.what;
            EXPECT_FALSE(got[i].tramBlock) << c.what;
        }
    }
}

TEST(RoadEnds, RadiusBoundsTypesAndPreviews) {
    RoadEndGame g;
    // A north-south straight in block (8, 8): ends at (-66, -72) and (-66, -60).
    g.lay({"road_straight"}, {at(0, 8, 8)});
    EXPECT_EQ(g.ends(2, -66, -50, 10).size(), 1u) << "an end exactly at the radius counts";
    EXPECT_TRUE(g.ends(2, -66, -50, 9.99f).empty());
    EXPECT_TRUE(g.ends(5, -66, -66, 30).empty()) << "another type";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [x, z, r] : {std::tuple{nan, -66.0f, 30.0f}, std::tuple{-66.0f, inf, 30.0f},
                                  std::tuple{-66.0f, -66.0f, nan}, std::tuple{-66.0f, -66.0f, inf},
                                  std::tuple{-66.0f, -66.0f, -1.0f}})
        EXPECT_TRUE(g.ends(2, x, z, r).empty()) << x << " " << z << " " << r;
    // A huge but finite radius searches the whole map once.
    EXPECT_EQ(g.ends(2, 1e30f, 1e30f, 3e38f).size(), 0u) << "the point lies far off the map";
    EXPECT_EQ(g.ends(2, 0, 0, 1e6f).size(), 2u);
    // A preview item is not a road yet.
    g.lay({"road_straight"}, {at(0, 8, 8, 512, engine::kItemTemp)});
    EXPECT_TRUE(g.ends(2, -66, -66, 30).empty());
}

TEST(RoadEnds, ALoneTramPieceCountsForRoadsOnlyWithoutARoad) {
    RoadEndGame g;
    g.lay({"tram_end"}, {at(0, 8, 8, 512, 0, 0, 2)});
    std::vector<engine::RoadEnd> got = g.ends(2, -66, -66, 30);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].tramBlock);
    EXPECT_TRUE(got[0].deadEnd);
    EXPECT_FLOAT_EQ(got[0].point[2], -60);
    // On a road the road's own ends count, the tram piece does not.
    g.lay({"road_end", "tram_end"}, {at(0, 8, 8, 512, 0, 0, 2), at(1, 8, 8, 512, 0, 1, 2)});
    got = g.ends(2, -66, -66, 30);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].item, 0);
    EXPECT_FALSE(got[0].tramBlock);
}

TEST(RoadEnds, ReplacingAnEndClosesAndReopensAStraight) {
    RoadEndGame g;
    g.lay({"road_straight"}, {at(0, 8, 8)});
    g.map().itemNames[0] = "High Street";
    const std::size_t before = g.actions().size();
    const int closed = g.replaceEnd(endAt(0, 0, 1), false);
    ASSERT_GE(closed, 0);
    EXPECT_TRUE(g.map().items[0].removed);
    EXPECT_EQ(g.templateOf(closed), "road_end");
    EXPECT_EQ(g.connectionsOf(closed), 0x01u) << "connects north only";
    EXPECT_EQ(g.map().itemNames[static_cast<std::size_t>(closed)], "High Street");
    EXPECT_GT(g.actions().size(), before) << "the change is on the timeline";
    const int reopened = g.replaceEnd(endAt(closed, 0, 1), true);
    ASSERT_GE(reopened, 0);
    EXPECT_EQ(g.templateOf(reopened), "road_straight");
    EXPECT_EQ(g.connectionsOf(reopened), 0x11u);
    EXPECT_TRUE(g.map().items[static_cast<std::size_t>(closed)].removed);
}

TEST(RoadEnds, ARefusedReplacementChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        const char* piece;
        engine::RoadEnd end;
        bool open;
        bool removed;
    } cases[] = {
        // The kit has wide-road ends and bends but no wide straight.
        {"no piece fits", "wide_end", endAt(0, 0, 1), true, false},
        {"no direction", "road_straight", endAt(0, 0, 0), false, false},
        {"direction not finite", "road_straight", endAt(0, 0, nan), false, false},
        {"no such item", "road_straight", endAt(7, 0, 1), false, false},
        {"a removed item", "road_straight", endAt(0, 0, 1), false, true},
    };
    RoadEndGame g;
    for (const auto& c : cases) {
        g.lay({c.piece}, {at(0, 8, 8)});
        g.map().items[0].removed = c.removed;
        const auto items = g.liveItems();
        const std::size_t actions = g.actions().size();
        EXPECT_EQ(g.replaceEnd(c.end, c.open), -1) << c.what;
        EXPECT_EQ(g.liveItems(), items) << c.what;
        EXPECT_EQ(g.actions().size(), actions) << c.what;
    }
}

TEST(RoadEnds, AReplacedRoadKeepsItsTramAndTheTramOpens) {
    RoadEndGame g;
    // A road ending to the north with a tram dead end on it, both open only northward.
    g.lay({"road_end", "tram_end"}, {at(0, 8, 8, 512, 0, 0, 2), at(1, 8, 8, 512, 0, 1, 2)});
    std::vector<engine::RoadEnd> found = g.ends(2, -66, -60, 1);
    ASSERT_EQ(found.size(), 1u);
    const int road = g.replaceEnd(found[0], true);
    ASSERT_GE(road, 0);
    EXPECT_EQ(g.templateOf(road), "road_straight");
    ASSERT_FALSE(g.map().items[1].removed) << "the tram piece stays with the road";
    EXPECT_EQ(g.map().items[1].link, static_cast<std::uint32_t>(road) + 1);
    engine::RoadEnd onNew = found[0];
    onNew.item = road;
    const int tram = g.openTram(onNew);
    ASSERT_GE(tram, 0);
    EXPECT_TRUE(g.map().items[1].removed);
    EXPECT_EQ(g.connectionsOf(tram), 0x11u);
    EXPECT_EQ(g.map().items[static_cast<std::size_t>(tram)].link, static_cast<std::uint32_t>(road) + 1);
    // Closing the road again keeps the tram piece, now open to the south.
    const int closed = g.replaceEnd(onNew, false);
    ASSERT_GE(closed, 0);
    EXPECT_FALSE(g.map().items[static_cast<std::size_t>(tram)].removed);
    EXPECT_EQ(g.map().items[static_cast<std::size_t>(tram)].link, static_cast<std::uint32_t>(closed) + 1);
}

// The import records each replacement inside its own group; undo drops the group from the
// timeline and replays the day onto the map it started from, redo replays it with the group.
TEST(RoadEnds, UndoAndRedoOfAReplacementGiveBackTheMapBeforeAndAfter) {
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<Item> items;
        bool tram;  // open the tram piece's end, else open the road's
    } cases[] = {
        {"a road under a tram dead end", {"road_end", "tram_end"}, {at(0, 8, 8, 512, 0, 0, 2), at(1, 8, 8, 512, 0, 1, 2)}, false},
        {"a tram dead end on a road", {"road_straight", "tram_end"}, {at(0, 8, 8), at(1, 8, 8, 512, 0, 1, 2)}, true},
        {"a bare road", {"road_end"}, {at(0, 8, 8, 512, 0, 0, 2)}, false},
    };
    RoadEndGame g;
    for (const auto& c : cases) {
        g.call(g.timeline(), u"clear", {});
        engine::GridData& base = g.lay(c.names, c.items);
        base.items[0].aux = 3;
        base.itemNames[0] = "Tram Lane";
        const engine::GridData start = base;
        const std::vector<std::string> before = g.itemContents();
        engine::timelineBeginGroup(g.vm(), g.timeline(), "%9 OpenStreetMap");
        const int made = c.tram ? g.openTram(endAt(0, 0, 1)) : g.replaceEnd(endAt(0, 0, 1), true);
        engine::timelineEndGroup(g.vm(), g.timeline());
        ASSERT_GE(made, 0) << c.what;
        const std::vector<std::string> after = g.itemContents();
        ASSERT_NE(after, before) << c.what;

        auto replayOntoStart = [&] {
            g.grid()->data = std::make_shared<engine::GridData>(start);
            g.call(g.timeline(), u"applyChanges", {script::Value::integer(0), script::Value::integer(1), script::Value::integer(0)});
        };
        replayOntoStart();
        EXPECT_EQ(g.itemContents(), after) << c.what << ": redo";
        g.call(g.timeline(), u"removeLastAction", {});
        replayOntoStart();
        EXPECT_EQ(g.itemContents(), before) << c.what << ": undo";
    }
}

TEST(RoadEnds, OnlyTheFirstTramOnTheRoadDecides) {
    const struct {
        const char* what;
        std::vector<Item> items;
        bool opens;
    } cases[] = {
        {"first tram no dead end", {at(0, 8, 8), at(1, 8, 8, 512, 0, 1), at(2, 8, 8, 512, 0, 1, 2)}, false},
        {"dead end first", {at(0, 8, 8), at(2, 8, 8, 512, 0, 1, 2), at(1, 8, 8, 512, 0, 1)}, true},
        {"dead end pointing out of the end", {at(0, 8, 8), at(2, 8, 8, 512, 0, 1, 0)}, false},
        {"no tram", {at(0, 8, 8)}, false},
        {"a preview tram", {at(0, 8, 8), at(2, 8, 8, 512, engine::kItemTemp, 1, 2)}, false},
    };
    RoadEndGame g;
    for (const auto& c : cases) {
        g.lay({"road_straight", "tram_straight", "tram_end"}, c.items);
        const auto items = g.liveItems();
        const int got = g.openTram(endAt(0, 0, 1));
        EXPECT_EQ(got >= 0, c.opens) << c.what;
        if (!c.opens) EXPECT_EQ(g.liveItems(), items) << c.what;
    }
}

} // namespace
} // namespace vesk::test
