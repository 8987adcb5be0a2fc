// The shared laying steps: slope fitting of a planned run, the preview's conflict check, and the
// finish and cancel of a laying tool.
#include "engine/map/grid_edit.h"
#include "engine/map/neighbours.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/laying/lay_context.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/game.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace vesk::test {
namespace {

using engine::LayContext;
using engine::PiecePlacement;

struct LayingGame : ToolGame {
    LayingGame() {
        addPieceKit(*this);
        build({}, {});
    }
    LayContext lay() { return engine::makeLayContext(vm(), view(), grid()); }
    void setViewInt(const char16_t* member, int value) {
        vm().setMember(script::Value::object(view()), member, script::Value::integer(value));
    }
    // A road block of type 2 at (x, z) with the given connections and height.
    static PiecePlacement road(LayContext& ctx, int x, int z, std::uint32_t connections, int height, std::uint32_t flags = 0) {
        return engine::findPiece(ctx, x, height, z, connections, 0, 2, 0, flags);
    }
};

std::vector<int> heightsOf(const LayContext& ctx) {
    std::vector<int> out;
    for (const PiecePlacement& p : ctx.placements) out.push_back(p.y);
    return out;
}

TEST(Laying, FitSlopesLevelsAPeakAndLimitsSteps) {
    LayingGame g;
    const struct {
        std::vector<int> given;
        int maxStep;
        std::vector<int> fitted;
    } cases[] = {
        {{0, 256, 0}, 256, {0, 0, 0}},       // a lone bump comes down
        // The last piece climbs one step at most; without a steep piece no slope is made and the
        // run is carried at that height back to its start.
        {{0, 0, 1024}, 256, {256, 256, 256}},
    };
    for (const auto& c : cases) {
        LayContext ctx = g.lay();
        for (std::size_t i = 0; i < c.given.size(); ++i)
            ctx.placements.push_back(LayingGame::road(ctx, 0, static_cast<int>(4 * i), 0x11, c.given[i]));
        engine::fitSlopes(ctx, c.maxStep);
        EXPECT_EQ(heightsOf(ctx), c.fitted) << testing::PrintToString(c.given);
    }
}

TEST(Laying, FitSlopesTurnsSlopedPiecesTowardTheHigherEnd) {
    LayingGame g;
    const struct {
        const char* what;
        std::uint32_t connections;
        std::vector<int> given;
        int rotation;  // of the last piece
        int y;         // of the last piece: its lower end
    } cases[] = {
        {"north-south rising south", 0x11, {0, 128, 256}, 0, 128},
        {"east-west rising east", 0x44, {0, 128, 256}, 1, 128},
        {"east-west falling east", 0x44, {256, 128, 0}, 3, 0},
    };
    for (const auto& c : cases) {
        LayContext ctx = g.lay();
        const bool eastWest = c.connections == 0x44;
        for (std::size_t i = 0; i < c.given.size(); ++i) {
            const int step = static_cast<int>(4 * i);
            ctx.placements.push_back(LayingGame::road(ctx, eastWest ? step : 0, eastWest ? 0 : step, c.connections, c.given[i]));
        }
        ctx.placements.back().itemByte = 5;
        engine::fitSlopes(ctx, 256);
        const PiecePlacement& last = ctx.placements.back();
        ASSERT_NE(last.shape, nullptr) << c.what;
        EXPECT_EQ(last.shape->name, "road_slope") << c.what;
        EXPECT_EQ(last.rotation, c.rotation) << c.what;
        EXPECT_EQ(last.y, c.y) << c.what;
        EXPECT_EQ(last.itemByte, 5) << c.what;
        EXPECT_EQ(ctx.placements.front().shape->name, "road_straight") << c.what;
    }
}

TEST(Laying, FitSlopesMarksAMovedReplacementAsNoPiece) {
    LayingGame g;
    LayContext ctx = g.lay();
    ctx.placements.push_back(LayingGame::road(ctx, 0, 0, 0x11, 512, 2));
    ctx.placements.push_back(LayingGame::road(ctx, 0, 4, 0x11, 0));
    engine::fitSlopes(ctx, 256);
    // The run can only climb 256 and the kit has no steep slope: the replacing piece must move.
    EXPECT_EQ(heightsOf(ctx), (std::vector<int>{256, 256}));
    EXPECT_TRUE(ctx.placements[0].flags & 0x200u);
    EXPECT_FALSE(ctx.placements[1].flags & 0x200u);
}

TEST(Laying, FinishWithoutADragOnlyTakesTheHoverHighlightOff) {
    LayingGame g;
    engine::gridSelectArea(g.vm(), g.grid(), 0, 0, 16, 16, false);
    g.state().hoverX = 6;
    g.state().hoverZ = 6;
    g.state().leftPressed = false;
    EXPECT_TRUE(engine::finishLaying(g.vm(), g.control(), g.grid()));
    auto marked = [&](int x, int z) { return (g.map().cellFlags[static_cast<std::size_t>(z) * 16 + x] & 0x4000) != 0; };
    EXPECT_FALSE(marked(2, 2));
    EXPECT_FALSE(marked(13, 13));
    EXPECT_TRUE(marked(1, 2));
    EXPECT_TRUE(marked(14, 14));
}

TEST(Laying, FinishCommitsAndSoftensUnlessMarkersAreShown) {
    for (const bool markers : {false, true}) {
        LayingGame g;
        if (markers) g.grid()->var(u"showMarkers") = script::Value::integer(1);
        // A spike beside the piece (cells 8..11), within 4 cells of its centre (10, 10); the
        // piece's own cells are locked by the placing.
        g.map().heights[static_cast<std::size_t>(10) * 16 + 13] = 2048;
        {
            engine::GridEditBatch batch(g.vm(), g.grid());
            LayContext ctx = g.lay();
            ctx.placements.push_back(LayingGame::road(ctx, 8, 8, 0x11, 0));
            engine::commitPlacements(ctx);
        }
        ASSERT_EQ(g.state().previewItems.size(), 1u);
        g.state().leftPressed = true;
        EXPECT_TRUE(engine::finishLaying(g.vm(), g.control(), g.grid()));
        EXPECT_EQ(g.placedItems().size(), 1u) << markers;
        const int spike = g.map().heights[static_cast<std::size_t>(10) * 16 + 13];
        if (markers) EXPECT_EQ(spike, 2048);
        else EXPECT_LT(spike, 2048);
    }
}

TEST(Laying, CancelRemovesThePreview) {
    LayingGame g;
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        LayContext ctx = g.lay();
        ctx.placements.push_back(LayingGame::road(ctx, 0, 0, 0x11, 0));
        ctx.placements.push_back(LayingGame::road(ctx, 0, 4, 0x11, 0));
        engine::commitPlacements(ctx);
    }
    ASSERT_EQ(g.state().previewItems.size(), 2u);
    engine::cancelLaying(g.vm(), g.control(), g.grid());
    EXPECT_TRUE(g.state().previewItems.empty());
    for (const auto& it : g.map().items) EXPECT_TRUE(it.removed);
    EXPECT_EQ(engine::gridEditState(g.vm(), g.grid()).depth, 0);
}

// Two road pieces of one run, the second `z` cells south of the first (below 4 they overlap).
bool twoPieceRunConflicts(LayingGame& g, int z) {
    engine::GridEditBatch batch(g.vm(), g.grid());
    LayContext ctx = g.lay();
    ctx.placements.push_back(LayingGame::road(ctx, 0, 0, 0x11, 0));
    PiecePlacement overlapping = LayingGame::road(ctx, 0, 0, 0x11, 0);
    overlapping.z = z;
    ctx.placements.push_back(overlapping);
    engine::commitPlacements(ctx);
    return engine::checkLayConflicts(ctx);
}

TEST(Laying, DISABLED_ConflictLineWithDebugTools) {
    if (!isChildProcess()) return;
    LayingGame g;
    engine::cancelLaying(g.vm(), g.control(), g.grid());
    if (twoPieceRunConflicts(g, 4)) std::fprintf(stderr, "adjacent pieces conflict\n");
    engine::cancelLaying(g.vm(), g.control(), g.grid());
    if (!twoPieceRunConflicts(g, 2)) std::fprintf(stderr, "no conflict found\n");
}

TEST(Laying, OverlappingPreviewsConflictAndDebugLogsThem) {
    {
        LayingGame g;
        EXPECT_FALSE(twoPieceRunConflicts(g, 4));
        engine::cancelLaying(g.vm(), g.control(), g.grid());
        EXPECT_TRUE(twoPieceRunConflicts(g, 2));
    }
    ChildOptions options;
    options.env["VESK_DEBUG_TOOLS"] = "1";
    const ChildResult r = runTestInChild("Laying.DISABLED_ConflictLineWithDebugTools", options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each preview stands on the other (the map test) and the second also meets its predecessor.
    EXPECT_NE(r.err.find("conflict: road_straight (0,0) map 1, with previous 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("conflict: road_straight (0,2) map 1, with previous 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("(0,4)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no conflict found"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("adjacent pieces conflict"), std::string::npos) << r.err;
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// The names of the planned pieces, in order.
std::vector<std::string> plannedNames(const LayContext& ctx) {
    std::vector<std::string> out;
    for (const PiecePlacement& p : ctx.placements) out.push_back(p.shape ? p.shape->name : "-");
    return out;
}

TEST(RoadBlocks, EdgeBlocksUseTheEdgeKeyAndAlleysNever) {
    const struct {
        int editMode, x, z;
        const char* piece;
    } cases[] = {{1, 0, 0, "road_edge"}, {1, 4, 4, "road_straight"}, {18, 0, 0, "alley_straight"}};
    for (const auto& c : cases) {
        LayingGame g;
        g.setViewInt(u"editMode", c.editMode);
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, c.x, c.z, 0x11, false, false, -1, 0);
        ASSERT_EQ(ctx.placements.size(), 1u) << c.piece;
        EXPECT_FALSE(ctx.placements[0].isNoPiece()) << c.piece;
        EXPECT_EQ(plannedNames(ctx)[0], c.piece);
    }
}

TEST(RoadBlocks, StraightOverACrossRoadBecomesAJunctionReplacingIt) {
    LayingGame g;
    g.build({"road_straight"}, {at(0, 4, 4, 512, 0, 0, 3)});  // running east-west
    LayContext ctx = g.lay();
    engine::layRoadBlock(ctx, 4, 4, 0x11, false, false, -1, engine::kAutoHeight);
    ASSERT_EQ(plannedNames(ctx), std::vector<std::string>{"road_cross"});
    EXPECT_TRUE(ctx.placements[0].flags & 2u);
    EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{0}));
}

TEST(RoadBlocks, BridgeAndTunnelSpansTakeTheWantedByteAndJoinNothing) {
    const struct {
        int editMode;
        const char* piece;
        std::uint32_t kind;
    } cases[] = {{11, "road_span", 0x4000}, {12, "road_tube", 0x8000}};
    for (const auto& c : cases) {
        LayingGame g;
        // A dead end beside the span that a road block would join.
        g.build({"road_end"}, {at(0, 0, 4, 512, 0, 0, 3)});
        g.setViewInt(u"editMode", c.editMode);
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 4, 4, 0x44, false, false, -1, 512);
        ASSERT_EQ(plannedNames(ctx), std::vector<std::string>{c.piece});
        const PiecePlacement& span = ctx.placements[0];
        EXPECT_FALSE(span.isNoPiece()) << c.piece;
        EXPECT_EQ(span.allFlags() & 0xC000u, c.kind) << c.piece;
        EXPECT_EQ(span.connections2, 0x44u) << c.piece;
        EXPECT_TRUE(g.state().replacedItems.empty()) << c.piece;
    }
}

TEST(RoadBlocks, BridgeAndTunnelEndsAreRoadBlocksWithEndPieces) {
    const struct {
        int editMode;
        bool neighbour;  // a dead end west of the block, pointing away from it
        std::vector<std::string> pieces;
        std::uint32_t flags;
    } cases[] = {
        {11, false, {"road_bridge_ramp"}, 0x4080},
        {11, true, {"road_straight", "road_bridge_end"}, 0x4080},
        {12, false, {"road_tunnel_ramp"}, 0x8080},
        {12, true, {"road_straight", "road_tunnel_end"}, 0x8080},
    };
    for (const auto& c : cases) {
        LayingGame g;
        g.build({"road_end"}, c.neighbour ? std::vector<Item>{at(0, 0, 4, 512, 0, 0, 3)} : std::vector<Item>{});
        g.setViewInt(u"editMode", c.editMode);
        LayContext ctx = g.lay();
        // The first block of a drag heading east.
        engine::layRoadBlock(ctx, 4, 4, 0x04, true, false, -1, engine::kAutoHeight);
        ASSERT_EQ(plannedNames(ctx), c.pieces) << c.editMode << c.neighbour;
        const PiecePlacement& own = ctx.placements.back();
        EXPECT_EQ(own.allFlags() & 0xC0F0u, c.flags) << c.pieces.back();
        EXPECT_EQ(own.connections2, 0x04u) << c.pieces.back();  // the span side only
        EXPECT_EQ(own.connections, c.neighbour ? 0x44u : 0x04u) << c.pieces.back();
        EXPECT_EQ(g.state().replacedItems.size(), c.neighbour ? 1u : 0u) << c.pieces.back();
    }
}

TEST(RoadBlocks, DiagonalNeighboursJoinAtTheirCorners) {
    const struct {
        int qx, qz, qRotation;  // a diagonal dead end pointing away from the block (8, 8)
        std::uint32_t wanted;   // the block heads away from it
        std::uint32_t joined;   // both pieces afterwards
    } cases[] = {
        {4, 4, 2, 0x08, 0x88},    // north-west
        {12, 4, 1, 0x20, 0x22},   // north-east
        {4, 12, 3, 0x02, 0x22},   // south-west
        {12, 12, 0, 0x80, 0x88},  // south-east
    };
    for (const auto& c : cases) {
        LayingGame g;
        g.build({"road_diag_end"}, {at(0, c.qx, c.qz, 512, 0, 0, c.qRotation)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 8, 8, c.wanted, true, false, -1, engine::kAutoHeight);
        ASSERT_EQ(plannedNames(ctx), (std::vector<std::string>{"road_diag", "road_diag"})) << c.qx << "," << c.qz;
        EXPECT_EQ(ctx.placements[0].connections, c.joined) << c.qx << "," << c.qz;
        EXPECT_EQ(ctx.placements[1].connections, c.joined) << c.qx << "," << c.qz;
        EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{0}));
    }
}

TEST(RoadBlocks, BesideALargeStraightTheQuadrantChoosesTheSidewaysJoin) {
    const struct {
        int quadrant;
        std::vector<std::string> pieces;
    } cases[] = {
        {2, {"avenue_branch", "road_diag"}},  // the block's north half: join the avenue's south-east side
        {-1, {"avenue_branch", "road_diag"}},
        {1, {"road_diag_end"}},               // the south half tests other corners: no join
    };
    for (const auto& c : cases) {
        LayingGame g;
        // An avenue running north-south in block (0, 0); the block (8, 4) heads south-east.
        g.build({"avenue_straight"}, {at(0, 0, 0, 512)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 8, 4, 0x08, true, false, c.quadrant, engine::kAutoHeight);
        EXPECT_EQ(plannedNames(ctx), c.pieces) << c.quadrant;
        EXPECT_EQ(g.state().replacedItems.size(), c.pieces.size() - 1) << c.quadrant;
        if (c.pieces.size() == 2) EXPECT_EQ(ctx.placements[0].connections, 0x1108u);
    }
}

TEST(RoadBlocks, RaisedRoadsJoinOnlyAtTheGivenHeight) {
    const struct {
        int neighbourHeight;
        std::vector<std::string> pieces;
    } cases[] = {{1024, {"raised_straight", "raised_straight"}}, {512, {"raised_end"}}};
    for (const auto& c : cases) {
        LayingGame g;
        g.setViewInt(u"toolMode", 2);  // type 4
        // A raised dead end north of the block, pointing north.
        g.build({"raised_end"}, {at(0, 4, 0, c.neighbourHeight, 0, 0, 2)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 4, 4, 0x10, true, false, -1, 1024);
        EXPECT_EQ(plannedNames(ctx), c.pieces) << c.neighbourHeight;
        EXPECT_EQ(ctx.placements.back().y, 1024) << c.neighbourHeight;
        EXPECT_EQ(g.state().replacedItems.size(), c.pieces.size() - 1) << c.neighbourHeight;
    }
}

// The z of each planned piece, in order.
std::vector<int> plannedRows(const LayContext& ctx) {
    std::vector<int> out;
    for (const PiecePlacement& p : ctx.placements) out.push_back(p.z);
    return out;
}

TEST(RoadBlocks, JoinsNeighboursAndPlacesItsOwnPieceByStartAndEnd) {
    const struct {
        bool start, end;
        std::vector<int> rows;  // north join at 0, the block at 4, south join at 8
    } cases[] = {{true, false, {0, 8, 4}}, {false, true, {4, 0, 8}}, {true, true, {0, 4, 8}}};
    for (const auto& c : cases) {
        LayingGame g;
        // Dead ends pointing at the block from the north and from the south.
        g.build({"road_end"}, {at(0, 4, 0, 512, 0, 0, 2), at(0, 4, 8, 512, 0, 0, 0)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 4, 4, 0, c.start, c.end, -1, engine::kAutoHeight);
        EXPECT_EQ(plannedRows(ctx), c.rows) << c.start << c.end;
        EXPECT_EQ(plannedNames(ctx), (std::vector<std::string>{"road_straight", "road_straight", "road_straight"}));
        EXPECT_EQ(g.state().replacedItems, (std::set<std::uint32_t>{0, 1}));
    }
}

TEST(RoadBlocks, AFailedJoinUndoesTheSameBlockReplacement) {
    LayingGame g;
    addPieceTemplate(g, "lane_end", {pf(u"type", 3), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x10)});
    // The block holds a dead end to the south; east of it a lane end that has no straight piece.
    g.build({"road_end", "lane_end"}, {at(0, 4, 4, 512, 0, 0, 0), at(1, 8, 4, 512, 0, 0, 1)});
    LayContext ctx = g.lay();
    engine::layRoadBlock(ctx, 4, 4, 0x01, true, false, -1, engine::kAutoHeight);
    EXPECT_TRUE(g.state().replacedItems.empty());
    ASSERT_EQ(plannedNames(ctx), std::vector<std::string>{"road_end"});
    EXPECT_EQ(ctx.placements[0].connections, 0x01u);
    EXPECT_FALSE(ctx.placements[0].isNoPiece());
}

TEST(RoadBlocks, ALevelCrossingNeedsTheExactCrossingKey) {
    for (const bool exact : {false, true}) {
        LayingGame g;
        // Roads of variation 3: a straight, and a crossing under other key flags (0x1010).
        addPieceTemplate(g, "lane_straight", {pf(u"type", 2), pf(u"variation", 3), pf(u"width", 4), pf(u"length", 4),
                                              pf(u"connections", 0x11), pf(u"flags", 8)});
        addPieceTemplate(g, "lane_gated", {pf(u"type", 2), pf(u"variation", 3), pf(u"width", 4), pf(u"length", 4),
                                           pf(u"connections", 0x11000044u), pf(u"flags", 0x1010)});
        if (exact)
            addPieceTemplate(g, "lane_crossing", {pf(u"type", 2), pf(u"variation", 3), pf(u"width", 4), pf(u"length", 4),
                                                  pf(u"connections", 0x11000044u), pf(u"flags", 0x1000)});
        g.setViewInt(u"toolType", 3);
        g.build({"track_straight"}, {at(0, 5, 4, 512)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 4, 4, 0x44, false, false, -1, engine::kAutoHeight);
        EXPECT_EQ(plannedNames(ctx), std::vector<std::string>{exact ? "lane_crossing" : "lane_straight"});
        EXPECT_EQ(g.state().replacedItems.count(0), exact ? 1u : 0u);
    }
}

TEST(RoadBlocks, ARoadAcrossATrackAtRightAnglesBecomesALevelCrossing) {
    const struct {
        int trackRotation;  // 0: the track runs north-south
        const char* piece;
        bool trackReplaced;
    } cases[] = {{0, "road_crossing", true}, {3, "road_straight", false}};
    for (const auto& c : cases) {
        LayingGame g;
        // The track piece is one cell wide, one cell into its block (4, 4).
        const int x = c.trackRotation == 0 ? 5 : 4, z = c.trackRotation == 0 ? 4 : 5;
        g.build({"track_straight"}, {at(0, x, z, 512, 0, 0, c.trackRotation)});
        LayContext ctx = g.lay();
        engine::layRoadBlock(ctx, 4, 4, 0x44, false, false, -1, engine::kAutoHeight);
        ASSERT_EQ(plannedNames(ctx), std::vector<std::string>{c.piece});
        EXPECT_EQ(g.state().replacedItems.count(0), c.trackReplaced ? 1u : 0u) << c.piece;
    }
}

} // namespace
} // namespace vesk::test
