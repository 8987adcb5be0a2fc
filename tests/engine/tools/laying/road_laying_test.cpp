// Track and tram blocks on the piece kit, the "onPlace" companions of planned pieces, and whole
// road runs and track lines laid in one call as the map import lays them.
#include "core/log.h"
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/map/neighbours.h"
#include "engine/tools/laying/lay_context.h"
#include "script/binding.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::test {
namespace {

using engine::LayContext;
using engine::PiecePlacement;

// The kit, then `more` (a later template takes over an index key of an earlier one).
std::vector<ScriptTemplate> kitWith(std::vector<ScriptTemplate> more) {
    std::vector<ScriptTemplate> all = pieceKitTemplates();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

struct LayGame : ObjectToolGame {
    explicit LayGame(std::vector<ScriptTemplate> more = {}, const std::string& extra = "")
        : ObjectToolGame(kitWith(std::move(more)),
                         "$hovers = 0;\nevent $mv.onHoverConstruct :: () { $hovers = $hovers + 1; };\n" + extra) {
        for (const std::string& e : errors) ADD_FAILURE() << e;
        wideMap({}, {});
    }
    // A flat 64 x 64 map holding `items` of the templates `names`.
    engine::GridData& wideMap(std::vector<std::string> names, std::vector<Item> items) {
        grid()->data.reset();
        return build(std::move(names), std::move(items));
    }
    LayContext lay() { return engine::makeLayContext(vm(), view(), grid()); }
    bool layRoad(int editMode, int toolMode, int x0, int z0, int x1, int z1) {
        return engine::toolLayRoad(vm(), control(), grid(), editMode, toolMode, x0, z0, x1, z1);
    }
    bool layLine(int editMode, int x0, int z0, int x1, int z1) {
        return engine::toolLayLine(vm(), control(), grid(), editMode, 0, x0, z0, x1, z1);
    }
    // Block corner and connections of every placed item, in item order.
    std::vector<std::tuple<int, int, std::uint32_t>> placedBlocks() {
        LayContext ctx = lay();
        std::vector<std::tuple<int, int, std::uint32_t>> out;
        for (std::uint32_t i : placedItems()) {
            const PiecePlacement p = engine::placementOfItem(ctx, static_cast<int>(i));
            int bx = 0, bz = 0;
            engine::pieceBlockCorner(p, 4, bx, bz);
            out.emplace_back(bx, bz, p.connections);
        }
        return out;
    }
    std::string nameOf(std::uint32_t item) { return map().templateNames[map().items[item].templateIndex]; }
    // The live items (template, cell, height, flags): what a refused run must leave as it was.
    std::vector<std::tuple<int, int, int, int, std::uint32_t>> mapItems() {
        std::vector<std::tuple<int, int, int, int, std::uint32_t>> out;
        for (const auto& it : map().items)
            if (!it.removed) out.emplace_back(it.templateIndex, it.x, it.z, it.height, it.flags);
        return out;
    }
};

std::vector<std::string> namesOf(const LayContext& ctx) {
    std::vector<std::string> out;
    for (const PiecePlacement& p : ctx.placements) out.push_back(p.shape ? p.shape->name : "-");
    return out;
}

// --- track blocks ----------------------------------------------------------------------------

TEST(TrackBlocks, CornerBlockTakesBothEdgesAndTheEdgeKey) {
    LayGame g;
    LayContext ctx = g.lay();
    EXPECT_EQ(engine::layTrackCell(ctx, 0, 0, 0x11000000u, false, false, 0, engine::kAutoHeight), 0u);
    ASSERT_EQ(namesOf(ctx), std::vector<std::string>{"track_edge"});
    EXPECT_EQ(ctx.placements[0].connections2, 65u);
    EXPECT_TRUE(ctx.placements[0].allFlags() & 0x40000u);
    // Away from the edges the plain straight.
    LayContext inner = g.lay();
    engine::layTrackCell(inner, 8, 8, 0x11000000u, false, false, 0, engine::kAutoHeight);
    EXPECT_EQ(namesOf(inner), std::vector<std::string>{"track_straight"});
    EXPECT_EQ(inner.placements[0].connections2, 0u);
}

TEST(TrackBlocks, AFacingDeadEndJoinsTheNewEndBlock) {
    const struct {
        int rotation;  // of the dead end in block (4, 8); 3 points west, away from the new block
        std::vector<std::string> names;
    } cases[] = {{3, {"track_straight", "track_straight"}}, {1, {"track_end"}}};
    for (const auto& c : cases) {
        LayGame g;
        g.wideMap({"track_end"}, {at(0, 4, 8, 512, 0, 0, c.rotation)});
        LayContext ctx = g.lay();
        // The last block of a run heading west, at (8, 8): open toward the block it came from.
        engine::layTrackCell(ctx, 8, 8, 0x04000000u, false, true, 0, engine::kAutoHeight);
        ASSERT_EQ(namesOf(ctx), c.names) << c.rotation;
        if (c.names.size() == 2) {
            EXPECT_EQ(ctx.placements[0].x, 8);  // the end block goes before the join
            EXPECT_EQ(ctx.placements[1].connections, 0x44000000u);
            EXPECT_TRUE(ctx.placements[1].flags & 2u);
            EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{0}));
        } else {
            EXPECT_TRUE(g.state().replacedItems.empty());
        }
    }
}

TEST(TrackBlocks, AJoinWithoutAPieceIsDroppedWithTheMergeBeforeIt) {
    LayGame g;
    // In the block a dead end open to the south (merged with the wanted south-east into the
    // bend); north of it a dead end pointing north, whose join would need a piece the kit lacks.
    g.wideMap({"track_end"}, {at(0, 8, 8, 512), at(0, 8, 4, 512, 0, 0, 2)});
    LayContext ctx = g.lay();
    engine::layTrackCell(ctx, 8, 8, 0x08000000u, false, true, 0, engine::kAutoHeight);
    EXPECT_TRUE(g.state().replacedItems.empty());
    ASSERT_EQ(ctx.placements.size(), 1u);
    EXPECT_EQ(ctx.placements[0].connections, 0u) << "planned afresh for the wanted mask alone";
    EXPECT_FALSE(ctx.placements[0].flags & 2u);
}

TEST(TrackBlocks, ATrackAcrossARoadMakesTheCrossingAndReplansItsTram) {
    LayGame g;
    // A road running north-south in block (8, 8) with a tram piece on it.
    g.wideMap({"road_straight", "tram_straight"}, {at(0, 8, 8, 512), at(1, 8, 8, 512, 0, 1)});
    LayContext ctx = g.lay();
    engine::layTrackCell(ctx, 8, 8, 0x44000000u, false, false, 0, engine::kAutoHeight);
    ASSERT_EQ(namesOf(ctx), (std::vector<std::string>{"road_crossing", "tram_crossing"}));
    EXPECT_EQ(ctx.placements[0].connections, 0x44000011u);
    EXPECT_TRUE(ctx.placements[0].flags & 2u);
    EXPECT_EQ(ctx.placements[1].parentPlacement, 0);
    EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{0, 1}));
    // Along the road there is nothing to cross.
    LayGame along;
    along.wideMap({"road_straight"}, {at(0, 8, 8, 512)});
    LayContext same = along.lay();
    engine::layTrackCell(same, 8, 8, 0x11000000u, false, false, 0, engine::kAutoHeight);
    EXPECT_EQ(namesOf(same), std::vector<std::string>{"track_straight"});
    EXPECT_TRUE(along.state().replacedItems.empty());
}

TEST(TrackBlocks, LevelCrossingsTakeTheTracksOffACrossableAvenue) {
    LayGame g;
    LayContext ctx = g.lay();
    const engine::PieceShape* avenue = engine::pieceShape(ctx, "avenue_tracks");
    const engine::PieceShape* track = engine::pieceShape(ctx, "track_straight");
    const engine::PieceShape* endPiece = engine::pieceShape(ctx, "road_end");
    ctx.placements.push_back(engine::makePlacement(ctx, track, 9, 512, 4, 0, 0));   // 0: z 4..7, apart
    ctx.placements.push_back(engine::makePlacement(ctx, track, 9, 512, 10, 0, 0));  // 1: z 10..13, two cells beyond
    ctx.placements.push_back(engine::makePlacement(ctx, avenue, 8, 512, 8, 0, 0));  // 2: z 8..11
    PiecePlacement child = engine::makePlacement(ctx, endPiece, 20, 512, 20, 0, 0);
    child.parentPlacement = 2;
    ctx.placements.push_back(child);  // 3
    child.parentPlacement = 1;
    ctx.placements.push_back(child);  // 4: its parent leaves
    engine::placeLevelCrossings(ctx);
    ASSERT_EQ(namesOf(ctx), (std::vector<std::string>{"track_straight", "avenue_tracks", "road_end", "road_end", "track_gate"}));
    EXPECT_EQ(ctx.placements[2].parentPlacement, 1);
    EXPECT_EQ(ctx.placements[3].parentPlacement, -1);
    const PiecePlacement& gate = ctx.placements[4];
    EXPECT_EQ(std::make_tuple(gate.x, gate.z, gate.y), std::make_tuple(9, 12, 512));
    EXPECT_TRUE(gate.flags & 2u);
}

TEST(TramBlocks, TheRoadUnderneathChoosesTypeByteAndVariant) {
    const struct {
        const char* road;
        const char* tram;  // "-" : no piece
        std::uint32_t connections;
        bool noPiece;
    } cases[] = {
        {"avenue_straight", "tram_avenue", 0x1100, false},  // type 11 in byte 1
        {"road_slope", "tram_slope", 0x11, false},
        {"road_steep", "tram_straight", 0x11, true},        // no tram piece follows that slope
        {"road_crossing", "tram_crossing", 0x11, false},
        {"road_straight", "tram_straight", 0x11, false},
    };
    for (const auto& c : cases) {
        LayGame g;
        g.wideMap({c.road}, {at(0, 8, 8, 640)});
        LayContext ctx = g.lay();
        engine::layTramCell(ctx, 8, 8, 0x11, false, false, 0);
        ASSERT_EQ(namesOf(ctx), std::vector<std::string>{c.tram}) << c.road;
        const PiecePlacement& t = ctx.placements[0];
        EXPECT_EQ(t.connections, c.connections) << c.road;
        EXPECT_EQ(t.parentItem, 0) << c.road;
        if (!c.noPiece && std::string(c.road) != "road_crossing") EXPECT_EQ(t.y, engine::placementOfItem(ctx, 0).y) << c.road;
        EXPECT_EQ((t.allFlags() & 0x200u) != 0, c.noPiece) << c.road;
        if (std::string(c.road) == "road_crossing") EXPECT_FALSE(t.flags & 0x100000u);
    }
}

// Avenues and boulevards of 8 x 8 cells along x; on each, diagonal tram pieces in their byte:
// dead ends open to the north-west, the through diagonal, and the dead ends of a join 8 cells
// across and 4 along (the half-block pieces). The boulevard has no piece for a half block along z.
std::vector<ScriptTemplate> halfBlockTrams() {
    return {{"avenue_wide", "type = 5; width = 8; length = 8; connections = 0x4400; flags = 8", ""},
            {"boulevard_wide", "type = 6; width = 8; length = 8; connections = 0x440000; flags = 8", ""},
            {"tram_avenue_diag_end", "type = 11; width = 4; length = 4; connections = 0x8000; flags = 4", ""},
            {"tram_avenue_diag", "type = 11; width = 4; length = 4; connections = 0x8800; flags = 4", ""},
            {"tram_avenue_half_x", "type = 11; width = 4; length = 4; connections = 0x8000; flags = 0x40004", ""},
            {"tram_avenue_half_z", "type = 11; width = 4; length = 4; connections = 0x8000; flags = 0x80004", ""},
            {"tram_boulevard_diag_end", "type = 12; width = 4; length = 4; connections = 0x800000; flags = 4", ""},
            {"tram_boulevard_diag", "type = 12; width = 4; length = 4; connections = 0x880000; flags = 4", ""},
            {"tram_boulevard_half_x", "type = 12; width = 4; length = 4; connections = 0x800000; flags = 0x40004", ""}};
}

TEST(TramBlocks, DiagonalJoinsOnTheLargerRoadsTakeTheHalfBlockFlag) {
    const struct {
        const char* what;
        const char* road;  // two road pieces: the neighbour's at (8, 8), the new block's under (x, z)
        int roadX, roadZ;
        const char* neighbour;
        int x, z;                  // the new end block; the neighbour's block is (8, 8)
        std::vector<std::string> names;  // planned: the new block first, then the joined neighbour
        std::uint32_t ownConnections, joinedConnections, halfFlag;
    } cases[] = {
        {"avenue: 4 along x, 8 along z", "avenue_wide", 8, 16, "tram_avenue_diag_end", 12, 16,
         {"tram_avenue_half_x", "tram_avenue_diag"}, 0x8000, 0x8800, 0x40000},
        {"avenue: 8 along x, 4 along z", "avenue_wide", 16, 8, "tram_avenue_diag_end", 16, 12,
         {"tram_avenue_half_z", "tram_avenue_diag"}, 0x8000, 0x8800, 0x80000},
        {"boulevard: 4 along x, 8 along z", "boulevard_wide", 8, 16, "tram_boulevard_diag_end", 12, 16,
         {"tram_boulevard_half_x", "tram_boulevard_diag"}, 0x800000, 0x880000, 0x40000},
        // No boulevard piece for that half block: the join is dropped, the block stands alone.
        {"boulevard: no piece for 4 along z", "boulevard_wide", 16, 8, "tram_boulevard_diag_end", 16, 12,
         {"-"}, 0, 0, 0},
        // 4 cells off on both axes is no neighbour on the larger roads.
        {"avenue: 4 and 4 joins nothing", "avenue_wide", 8, 8, "tram_avenue_diag_end", 12, 12, {"-"}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayGame g(halfBlockTrams());
        // Items 0 and 1 the roads; item 2 the neighbour's tram piece, linked to road 0.
        g.wideMap({c.road, c.neighbour}, {at(0, 8, 8, 512), at(0, c.roadX, c.roadZ, 512), at(1, 8, 8, 512, 0, 1)});
        LayContext ctx = g.lay();
        engine::layTramCell(ctx, c.x, c.z, 0, false, true, 1);
        ASSERT_EQ(namesOf(ctx), c.names);
        if (c.names.size() == 1) {
            EXPECT_TRUE(g.state().replacedItems.empty());
            continue;
        }
        const PiecePlacement& own = ctx.placements[0];
        const PiecePlacement& joined = ctx.placements[1];
        int bx = 0, bz = 0;
        engine::pieceBlockCorner(own, 4, bx, bz);
        EXPECT_EQ(std::make_tuple(bx, bz), std::make_tuple(c.x, c.z));
        EXPECT_EQ(own.connections, c.ownConnections);
        EXPECT_EQ(own.allFlags() & 0xC0000u, c.halfFlag);
        EXPECT_EQ(own.parentItem, 1);
        engine::pieceBlockCorner(joined, 4, bx, bz);
        EXPECT_EQ(std::make_tuple(bx, bz), std::make_tuple(8, 8));
        EXPECT_EQ(joined.connections, c.joinedConnections);
        EXPECT_EQ(joined.allFlags() & 0xC0000u, 0u) << "the neighbour keeps no half-block flag";
        EXPECT_TRUE(joined.flags & 2u);
        EXPECT_EQ(joined.parentItem, 0);
        EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{2}));
    }
}

// --- place events ------------------------------------------------------------------------------

// A 4 x 4 hub whose "onPlace" lists `parts`; kiosks are its named companions.
std::vector<ScriptTemplate> hubTemplates(const std::string& parts) {
    return {{"hub", "width = 4; length = 4; type = 20; height = 1", parts},
            {"kiosk", "width = 2; length = 1; type = 20; height = 1", ""}};
}

// The hub planned at (x, z) turned `rotation`, its event fired.
LayContext firedHub(LayGame& g, int x, int z, int rotation) {
    LayContext ctx = g.lay();
    ctx.placements.push_back(engine::makePlacement(ctx, engine::pieceShape(ctx, "hub"), x, 512, z, rotation, 0));
    for (std::size_t i = 0; i < ctx.placements.size(); ++i) engine::firePlaceEvent(ctx, i);
    return ctx;
}

TEST(PlaceEvents, NamedCompanionsAreTurnedWithTheirPiece) {
    const struct {
        const char* parts;
        int rotation;
        std::vector<std::tuple<int, int, int, int>> companions;  // x, z, rotation, height
    } cases[] = {
        // Seven values: one group, the last two ignored.
        {"\"kiosk\", 1, 0.5, 2, 1, 9, 9", 0, {{9, 10, 1, 640}}},
        {"\"kiosk\", 1, 0.5, 2, 1, 9, 9", 2, {{9, 9, 3, 640}}},
        // A name without a template is skipped and the next group still read.
        {"\"nowhere\", 0, 0, 0, 0, \"kiosk\", 0, -1, 0, 0", 1, {{8, 10, 1, 256}}},
    };
    for (const auto& c : cases) {
        LayGame g(hubTemplates(c.parts));
        LayContext ctx = firedHub(g, 8, 8, c.rotation);
        ASSERT_EQ(ctx.placements.size(), c.companions.size() + 1) << c.parts;
        for (std::size_t i = 0; i < c.companions.size(); ++i) {
            const PiecePlacement& k = ctx.placements[i + 1];
            EXPECT_EQ(std::make_tuple(k.x, k.z, k.rotation, k.y), c.companions[i]) << c.parts << " turned " << c.rotation;
            EXPECT_EQ(k.flags & 0x2000200u, 0x2000000u) << c.parts;
            EXPECT_EQ(k.parentPlacement, 0) << c.parts;
        }
    }
}

TEST(PlaceEvents, ACompanionOffTheMapIsCommittedAsNoPiece) {
    LayGame g(hubTemplates("\"kiosk\", -9, 0, 0, 0"));
    std::uint32_t companion = 0;
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        LayContext ctx = firedHub(g, 4, 4, 0);
        ASSERT_EQ(ctx.placements.size(), 2u);
        engine::commitPlacements(ctx);
        ASSERT_EQ(g.state().previewItems.size(), 2u);
        companion = g.state().previewItems[1];
    }
    EXPECT_EQ(g.nameOf(companion), "kiosk");
    EXPECT_TRUE(g.map().items[companion].flags & 0x200u);
    EXPECT_EQ(g.map().items[companion].link, g.state().previewItems[0] + 1);
}

TEST(PlaceEvents, BlockGroupsLayTrackAndRoadWithTheirModeThenGiveItBack) {
    // A track block (type 9, variation 0) east of the hub; a road block of type 5 with variation 0.
    LayGame g(hubTemplates("9, 4, 0, 0, 0x44000000, 5, 0, 0, 4, 0x1100"));
    LayContext ctx = g.lay();
    ctx.toolMode = 2;
    ctx.toolType = 7;
    ctx.placements.push_back(engine::makePlacement(ctx, engine::pieceShape(ctx, "hub"), 8, 512, 8, 0, 0));
    engine::firePlaceEvent(ctx, 0);
    EXPECT_EQ(namesOf(ctx), (std::vector<std::string>{"hub", "track_straight", "avenue_straight"}));
    EXPECT_EQ(std::make_pair(ctx.placements[1].x, ctx.placements[1].y), std::make_pair(12, 512));
    EXPECT_EQ(ctx.placements[2].z, 12);
    EXPECT_EQ(ctx.toolMode, 2);
    EXPECT_EQ(ctx.toolType, 7);
}

TEST(PlaceEvents, AThrowingHandlerIsLoggedAndAddsNothing) {
    LayGame g({{"hub", "width = 4; length = 4; type = 20; height = 1", ""}},
              "event $hub.onPlace :: ($parts, $x, $y, $z, $r) { $parts[0] = \"hub\"; audio_speakers(); };\n");
    engine::implementGlobal(g.vm(), u"audio_speakers", [](script::VM&, script::Object*, int, const script::Value*) -> script::Value {
        throw std::runtime_error("no companions today");
    });
    std::size_t count = 0;
    const std::string log = logOf([&] { count = firedHub(g, 8, 8, 0).placements.size(); });
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(occurrences(log, "onPlace: no companions today"), 1u) << log;
    EXPECT_EQ(occurrences(log, "[error]"), 1u) << log;
}

TEST(PlaceEvents, AValueThatIsNoNumberRaisesAndGivesTheModeBack) {
    // A track block group, then a group whose offset is undefined.
    LayGame g({{"hub", "width = 4; length = 4; type = 20; height = 1", ""}},
              "event $hub.onPlace :: ($parts, $x, $y, $z, $r) { $parts[0] = 9; $parts[1] = 4; $parts[2] = 0; "
              "$parts[3] = 0; $parts[4] = 0x44000000; $parts[5] = 0x30002; $parts[6] = audio_speakers(); $parts[7] = 0; "
              "$parts[8] = 0; $parts[9] = 0; };\n");
    engine::implementGlobal(g.vm(), u"audio_speakers",
                            [](script::VM&, script::Object*, int, const script::Value*) { return script::Value(); });
    LayContext ctx = g.lay();
    ctx.toolMode = 1;
    ctx.toolType = 4;
    ctx.placements.push_back(engine::makePlacement(ctx, engine::pieceShape(ctx, "hub"), 8, 512, 8, 0, 0));
    EXPECT_ANY_THROW(engine::firePlaceEvent(ctx, 0));
    EXPECT_EQ(namesOf(ctx), (std::vector<std::string>{"hub", "track_straight"}));
    EXPECT_EQ(ctx.toolMode, 1);
    EXPECT_EQ(ctx.toolType, 4);
}

// --- road runs ---------------------------------------------------------------------------------

TEST(RoadLaying, AStraightRunAlongTheEdgeIsCommittedInOneGroup) {
    LayGame g;
    g.build({}, {});  // the 16 x 16 map: the run lies on its north edge
    // (the kit's edge pieces for a run along z = 0)
    EXPECT_TRUE(g.layRoad(5, 0, 0, 0, 10, 0));
    std::vector<std::pair<int, int>> blocks;
    for (const auto& [x, z, c] : g.placedBlocks()) blocks.emplace_back(x, z);
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{0, 0}, {4, 0}, {8, 0}, {10, 0}}));
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%8");
    EXPECT_TRUE(g.state().previewItems.empty());
    EXPECT_FALSE(g.state().leftPressed);
}

TEST(RoadLaying, RunsStepByTheirType) {
    const struct {
        int toolMode;
        int x1, z1;
        std::vector<std::tuple<int, int, std::uint32_t>> blocks;
    } cases[] = {
        {0, 24, 24, {{16, 16, 0x08}, {20, 20, 0x88}, {24, 24, 0x80}}},
        {4, 24, 24, {{16, 16, 0x040000}, {24, 16, 0x500000}, {24, 24, 0x010000}}},  // no diagonals: x first
        {3, 24, 16, {{16, 16, 0x0400}, {24, 16, 0x4000}}},
    };
    for (const auto& c : cases) {
        LayGame g;
        EXPECT_TRUE(g.layRoad(5, c.toolMode, 16, 16, c.x1, c.z1)) << c.toolMode;
        auto blocks = g.placedBlocks();
        std::sort(blocks.begin(), blocks.end());
        EXPECT_EQ(blocks, c.blocks) << c.toolMode;
    }
}

TEST(RoadLaying, ARaisedRunClimbsOverARoadAndStepsDownGently) {
    LayGame g;
    g.wideMap({"avenue_straight"}, {at(0, 24, 16, 512)});  // running north-south under the run
    ASSERT_TRUE(g.layRoad(5, 2, 16, 16, 32, 16));
    std::map<int, int> heights;  // block x -> level
    for (std::uint32_t i : g.placedItems()) {
        if (g.nameOf(i).starts_with("avenue")) continue;
        heights[g.map().items[i].x] = engine::mapHeightOf(g.map(), g.map().items[i].height);
    }
    ASSERT_EQ(heights.size(), 5u);
    // The avenue's top is 512 + 256: the run stands 256 above it.
    EXPECT_GE(heights[24], 1024);
    for (auto it = std::next(heights.begin()); it != heights.end(); ++it)
        EXPECT_LE(std::abs(it->second - std::prev(it)->second), 128) << it->first;
}

TEST(RoadLaying, AConflictingRunLeavesTheMapAsItWas) {
    LayGame g;
    g.wideMap({"house"}, {at(0, 22, 17, 0)});  // on the ground, where the road goes
    const auto before = g.mapItems();
    EXPECT_FALSE(g.layRoad(5, 0, 16, 16, 28, 16));
    EXPECT_EQ(g.mapItems(), before);
    EXPECT_TRUE(g.actions().empty());
    EXPECT_TRUE(g.state().previewItems.empty());
}

TEST(RoadLaying, EachPreviewRebuildFiresHoverConstructOnce) {
    const struct {
        int x1;
        int hovers;
    } cases[] = {{16, 1}, {24, 2}};
    for (const auto& c : cases) {
        LayGame g;
        g.layRoad(5, 0, 16, 16, c.x1, 16);
        EXPECT_EQ(g.number(u"hovers"), c.hovers) << c.x1;
    }
}

TEST(RoadLaying, AScriptErrorGivesBackTheToolAndClosesTheBatch) {
    // A dead end whose "onPlace" hands back a value that is no number.
    LayGame g({{"bad_end", "type = 2; width = 4; length = 4; connections = 16; flags = 8", ""}},
              "event $bad_end.onPlace :: ($parts, $x, $y, $z, $r) { $parts[0] = 2; $parts[1] = audio_speakers(); "
              "$parts[2] = 0; $parts[3] = 0; $parts[4] = 0x11; };\n");
    engine::implementGlobal(g.vm(), u"audio_speakers",
                            [](script::VM&, script::Object*, int, const script::Value*) { return script::Value(); });
    g.setViewInt(u"editMode", 9);
    g.setViewInt(u"toolMode", 3);
    g.setViewInt(u"toolSize", 2);
    g.setViewInt(u"toolType", 7);
    const std::size_t items = g.map().items.size();
    EXPECT_ANY_THROW(g.layRoad(5, 0, 16, 16, 24, 16));
    EXPECT_EQ(engine::gridEditState(g.vm(), g.grid()).depth, 0);
    EXPECT_EQ(g.viewInt(u"editMode"), 9);
    EXPECT_EQ(g.viewInt(u"toolMode"), 3);
    EXPECT_EQ(g.viewInt(u"toolSize"), 2);
    EXPECT_EQ(g.viewInt(u"toolType"), 7);
    EXPECT_FALSE(g.state().leftPressed);
    EXPECT_TRUE(g.state().previewItems.empty());
    for (std::size_t i = items; i < g.map().items.size(); ++i) EXPECT_TRUE(g.map().items[i].removed) << i;
    // And the tool lays again afterwards.
    LayGame fine;
    EXPECT_TRUE(fine.layRoad(5, 0, 16, 16, 24, 16));
}

// --- track lines -------------------------------------------------------------------------------

TEST(LineLaying, AStraightLineOfTrackBlocks) {
    LayGame g;
    // Two cells into the blocks: the line runs on the blocks' corners.
    EXPECT_TRUE(g.layLine(6, 5, 6, 13, 6));
    auto blocks = g.placedBlocks();
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks, (std::vector<std::tuple<int, int, std::uint32_t>>{
                          {4, 4, 0x04000000u}, {8, 4, 0x44000000u}, {12, 4, 0x40000000u}}));
}

TEST(LineLaying, RefusedLinesAddNothing) {
    const struct {
        bool line;
        int x0, z0, x1, z1;
    } cases[] = {
        {true, 0, 0, 8, 4},       // neither straight nor diagonal
        {true, 4, 4, 40000, 4},   // far off the map: item cells would wrap
        {false, 4, 4, 40000, 4},
        {false, 4, 4, 4, -65532},
    };
    for (const auto& c : cases) {
        LayGame g;
        const auto before = g.mapItems();
        const bool laid = c.line ? g.layLine(6, c.x0, c.z0, c.x1, c.z1) : g.layRoad(5, 0, c.x0, c.z0, c.x1, c.z1);
        EXPECT_FALSE(laid) << c.x1 << "," << c.z1;
        EXPECT_EQ(g.mapItems(), before) << c.x1;
        EXPECT_TRUE(g.actions().empty()) << c.x1;
    }
}

TEST(LineLaying, ATramLineLiesOnTheRoadsUnderIt) {
    LayGame g;
    g.wideMap({"road_tramway"}, {at(0, 8, 8, 512), at(0, 8, 12, 512), at(0, 8, 16, 512)});
    EXPECT_TRUE(g.layLine(17, 9, 9, 9, 17));
    std::vector<std::pair<std::string, std::uint32_t>> trams;
    for (std::uint32_t i : g.placedItems())
        if (g.nameOf(i).starts_with("tram")) trams.emplace_back(g.nameOf(i), g.map().items[i].link);
    std::sort(trams.begin(), trams.end());
    EXPECT_EQ(trams, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"tram_end", 1}, {"tram_end", 3}, {"tram_straight", 2}}));
}

TEST(LineLaying, DISABLED_PieceListing) {
    if (!isChildProcess()) return;
    LayGame g;
    g.layLine(6, 5, 6, 13, 6);
}

TEST(LineLaying, DebugListingNamesEveryPlannedPiece) {
    ChildOptions options;
    options.env["VESK_DEBUG_TOOLS"] = "2";
    const ChildResult r = runTestInChild("LineLaying.DISABLED_PieceListing", options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("  track_straight x 8 y 0 z 5 o 3 conn 44000000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("parent -1 ( y 0 x 0 z 0 o 0)"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::test
