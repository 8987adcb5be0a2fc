// The piece model: shapes read from template fields, the index of turned pieces, placing a piece
// in its block and back, automatic heights, and the commit of a plan as preview items.
#include "engine/map/grid_edit.h"
#include "engine/map/item_connections.h"
#include "engine/map/neighbours.h"
#include "engine/tools/laying/track_pieces.h"
#include "tests/engine/piece_kit.h"
#include "tests/engine/tools/game.h"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using engine::LayContext;
using engine::PieceShape;
using engine::PiecePlacement;

// Extends the tool game with the piece kit, so that road_straight, road_cross, road_end and
// road_bend exist in each test. Tests that need further templates register them before calling
// lay(), and the lookups then go through the cache that the returned context points to.
struct PieceGame : ToolGame {
    PieceGame() { addPieceKit(*this); }
    LayContext lay() { return engine::makeLayContext(vm(), view(), grid()); }
    // Both corners are included and the coordinates are grid points, not cells: (10, 10) to (12,
    // 12) sets 3 x 3 = 9 points. Nothing checks the bounds, so callers must stay inside the map,
    // and h must fit in 16 bits.
    void setHeights(int x0, int z0, int x1, int z1, int h) {
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) map().heights[static_cast<std::size_t>(z) * map().width + x] = static_cast<std::int16_t>(h);
    }
};

// Index entries (rotation per key) that point at the named template's shape.
std::vector<std::pair<engine::PieceKey, int>> indexEntriesOf(LayContext& ctx, const std::string& name) {
    // Entries come out in the order of the index, not by rotation, so a caller that compares
    // rotations has to sort them first.
    std::vector<std::pair<engine::PieceKey, int>> out;
    for (const auto& [key, entry] : ctx.cache->index)
        if (entry.shape && entry.shape->name == name) out.emplace_back(key, entry.rotation);
    return out;
}

TEST(TrackPieces, FieldlessTemplateReadsDefaultsAndIsIndexedOnce) {
    PieceGame g;
    addPieceTemplate(g, "bare", {});
    // Sizes below one cell are raised to 1, here from -3 and from 0. Heights are scaled by 256, so
    // 1.5 reads as 384 and -0.5 as -128.
    addPieceTemplate(g, "narrow", {pf(u"type", 3), pf(u"width", -3), pf(u"length", 0), pf(u"height", 1.5), pf(u"minY", -0.5)});
    LayContext ctx = g.lay();
    const PieceShape* bare = engine::pieceShape(ctx, "bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->width, 1);
    EXPECT_EQ(bare->length, 1);
    EXPECT_EQ(bare->height, 256);
    // The default in the same scale: -255 * 256.
    EXPECT_EQ(bare->minY, -65280);
    EXPECT_EQ(bare->type, 0);
    // Without connections, all four quarter turns give the same key, which leaves a single entry.
    EXPECT_EQ(indexEntriesOf(ctx, "bare").size(), 1u);
    const PieceShape* narrow = engine::pieceShape(ctx, "narrow");
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->width, 1);
    EXPECT_EQ(narrow->length, 1);
    EXPECT_EQ(narrow->height, 384);
    EXPECT_EQ(narrow->minY, -128);  // halves away from zero
    EXPECT_EQ(engine::pieceShape(ctx, "missing"), nullptr);
    EXPECT_EQ(engine::pieceShape(ctx, "missing"), nullptr);  // the negative answer is cached
}

// A turn is useful when it yields a key that no other turn of the piece yields. The straight piece
// repeats after a half turn, so four turns leave two keys; the cross looks the same in each turn
// and leaves one; the end and the bend keep all four.
TEST(TrackPieces, IndexHoldsTheUsefulQuarterTurns) {
    PieceGame g;
    LayContext ctx = g.lay();
    const struct {
        const char* name;
        std::vector<int> rotations;
    } cases[] = {{"road_straight", {0, 3}}, {"road_cross", {0}}, {"road_end", {0, 1, 2, 3}}, {"road_bend", {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (const auto& [key, rotation] : indexEntriesOf(ctx, c.name)) {
            got.push_back(rotation);
            const PieceShape* s = engine::pieceShape(ctx, c.name);
            // rotateConnections counts eighths of a turn, hence twice the quarter turns.
            EXPECT_EQ(key.connections, engine::rotateConnections(s->connections, 2 * rotation)) << c.name;
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.rotations) << c.name;
    }
}

// Two templates compete for the same keys: road_straight_b shares type 2 and the connections of
// the kit's road_straight. The later one takes over the shape in both entries, but the rotations
// stay those of a lone straight piece, 0 for 0x11 and 3 for 0x44.
TEST(TrackPieces, LaterTemplateWithTheSameKeyWinsAtTheFirstRotation) {
    PieceGame g;
    addPieceTemplate(g, "road_straight_b", {pf(u"type", 2), pf(u"width", 4), pf(u"length", 4), pf(u"connections", 0x11),
                                            pf(u"flags", 8)});
    LayContext ctx = g.lay();
    const auto& index = ctx.cache->index;
    auto north = index.find({2, 0, 0x11, 0, 0});
    auto east = index.find({2, 0, 0x44, 0, 0});
    ASSERT_NE(north, index.end());
    ASSERT_NE(east, index.end());
    EXPECT_EQ(north->second.shape->name, "road_straight_b");
    EXPECT_EQ(north->second.rotation, 0);
    EXPECT_EQ(east->second.shape->name, "road_straight_b");
    EXPECT_EQ(east->second.rotation, 3);
}

// The caller names the corner of a block and findPiece shifts the turned piece inside it;
// pieceBlockCorner must undo that shift for every rotation, including pieces with offsets and
// pieces smaller than their block.
TEST(TrackPieces, FindPiecePlacesInTheBlockAndTheInverseFindsTheBlock) {
    PieceGame g;
    addPieceTemplate(g, "long_end", {pf(u"type", 3), pf(u"width", 1), pf(u"length", 4), pf(u"connections", 0x01)});
    addPieceTemplate(g, "offset_end", {pf(u"type", 4), pf(u"width", 2), pf(u"length", 3), pf(u"offsetx", 1),
                                       pf(u"offsetz", 1), pf(u"connections", 0x01)});
    addPieceTemplate(g, "alley_stub", {pf(u"type", 1), pf(u"variation", 1), pf(u"connections", 0x01)});
    LayContext ctx = g.lay();
    // The 1 x 4 piece turned once covers 4 x 1 cells. In the block of 4 x 4 cells at (8, 12) it
    // lies along the last row, so z is 12 + 4 - 1 = 15 while x stays 8.
    const PiecePlacement turned = engine::findPiece(ctx, 8, 0, 12, engine::rotateConnections(0x01, 2), 0, 3, 0, 0);
    ASSERT_NE(turned.shape, nullptr);
    EXPECT_EQ(turned.rotation, 1);
    EXPECT_EQ(turned.x, 8);
    EXPECT_EQ(turned.z, 15);
    EXPECT_EQ(turned.sizeX, 4);
    EXPECT_EQ(turned.sizeZ, 1);
    for (const auto& [name, type, variation, block] :
         {std::tuple{"long_end", 3, 0, 4}, {"offset_end", 4, 0, 4}, {"alley_stub", 1, 1, 1}})
        for (int r = 0; r < 4; ++r) {
            const std::uint32_t wanted = engine::rotateConnections(0x01, 2 * r);
            const PiecePlacement p = engine::findPiece(ctx, 8, 0, 12, wanted, 0, type, variation, 0);
            ASSERT_NE(p.shape, nullptr) << name << " r" << r;
            EXPECT_EQ(p.rotation, r) << name;
            EXPECT_EQ(p.connections, wanted) << name;
            // Start values that match no expected corner, so an output left unwritten fails the
            // checks below.
            int bx = -1, bz = -1;
            engine::pieceBlockCorner(p, block, bx, bz);
            EXPECT_EQ(bx, 8) << name << " r" << r;
            EXPECT_EQ(bz, 12) << name << " r" << r;
        }
}

TEST(TrackPieces, FindPieceFallsBackAndMarksNoPiece) {
    PieceGame g;
    LayContext ctx = g.lay();
    const PiecePlacement exact = engine::findPiece(ctx, 4, 0, 4, 0x55, 0, 2, 0, 2);
    EXPECT_FALSE(exact.isNoPiece());
    // The requested flag 2 is kept beside 0x100000.
    EXPECT_EQ(exact.flags, 0x100002u);
    // No road 2 piece with these connections: the first keyless fallback is a no-piece.
    const PiecePlacement fallback = engine::findPiece(ctx, 4, 0, 4, 0x33, 0, 2, 0, 0);
    EXPECT_TRUE(fallback.isNoPiece());
    // No template has type 33, so not even a fallback is found. The result still carries the given
    // height, and its flags gain 0x200, which the exact match above does not have.
    const PiecePlacement none = engine::findPiece(ctx, 4, 77, 4, 0x11, 0, 33, 0, 0);
    EXPECT_EQ(none.shape, nullptr);
    EXPECT_EQ(none.flags, 0x100200u);
    EXPECT_EQ(none.y, 77);
}

TEST(TrackPieces, AutomaticHeights) {
    PieceGame g;
    // The flag bits select the height rule: 0x4000, 0x8000, 8 and 1 each follow a different one.
    // Type 17 is the exception, as its two pieces get equal heights with flags 8 and 1.
    addPieceTemplate(g, "bridge_deck", {pf(u"type", 20), pf(u"width", 2), pf(u"length", 2), pf(u"flags", 0x4000)});
    addPieceTemplate(g, "tunnel_tube", {pf(u"type", 20), pf(u"width", 2), pf(u"length", 2), pf(u"flags", 0x8000)});
    addPieceTemplate(g, "ferry_slip", {pf(u"type", 17), pf(u"width", 2), pf(u"length", 2), pf(u"flags", 8)});
    addPieceTemplate(g, "ferry_ramp", {pf(u"type", 17), pf(u"width", 2), pf(u"length", 2), pf(u"flags", 1)});
    addPieceTemplate(g, "average", {pf(u"type", 20), pf(u"width", 2), pf(u"length", 2), pf(u"flags", 8)});
    addPieceTemplate(g, "plain", {pf(u"type", 20), pf(u"minY", 2)});
    addPieceTemplate(g, "highest", {pf(u"type", 20), pf(u"minY", 2), pf(u"flags", 1)});
    g.setHeights(0, 0, 15, 15, 1000);
    g.setHeights(5, 5, 5, 5, 1400);  // one higher point among the bridge's samples
    LayContext ctx = g.lay();
    // Heights are read from the map on each call, so one context serves the whole test although
    // the terrain changes between the checks.
    auto y = [&](const char* name, int x, int z, int height = engine::kAutoHeight) {
        return engine::makePlacement(ctx, engine::pieceShape(ctx, name), x, height, z, 0, 0).y;
    };
    // The highest sample plus 192, rounded down to a multiple of 128: 1000 + 192 = 1192 gives
    // 1152. At (4, 4) the single point of 1400 decides, and 1592 gives 1536.
    EXPECT_EQ(y("bridge_deck", 0, 0), 1152);
    EXPECT_EQ(y("bridge_deck", 4, 4), (1400 + 192) & ~127);
    EXPECT_EQ(y("tunnel_tube", 0, 0), 512);
    EXPECT_EQ(y("ferry_slip", 0, 0), 512);
    g.setHeights(0, 0, 2, 2, 384);
    EXPECT_EQ(y("ferry_slip", 0, 0), 256);
    EXPECT_EQ(y("ferry_ramp", 0, 0), 256) << "following the highest point: 384 is still low";
    // (2, 2) is the far corner of the 2 x 2 footprint, so this also shows that the points on its
    // outer edge are sampled.
    g.setHeights(2, 2, 2, 2, 385);
    EXPECT_EQ(y("ferry_slip", 0, 0), 512) << "one sample above 384";
    EXPECT_EQ(y("ferry_ramp", 0, 0), 512);
    g.setHeights(0, 0, 2, 2, 384);
    // Footprint average: 3 x 3 samples, rounded to 128 after +64.
    g.setHeights(10, 10, 12, 12, 200);
    EXPECT_EQ(y("average", 10, 10), 256);
    // A locked cell reached first ends the visit with its own height.
    g.setHeights(10, 10, 10, 10, 900);
    // The map is 16 cells wide, hence the stride. The lock changes the result: the plain average
    // of one 900 and eight 200s would round to 256, whereas 900 alone gives 896.
    g.map().cellFlags[10 * 16 + 10] |= 0x1000;
    EXPECT_EQ(y("average", 10, 10), (900 + 64) & ~127);
    // Beyond the map the given height stays, even automatic.
    EXPECT_EQ(y("average", 15, 10), engine::kAutoHeight);
    // A given height without bit 0 is kept below minY; with bit 0 it is raised to minY.
    EXPECT_EQ(y("plain", 3, 3, 100), 100);
    // minY 2 is 512 in map heights, so 100 is raised to it. The automatic height takes the
    // ground's 1000 as it is, without rounding to 128.
    EXPECT_EQ(y("highest", 3, 3, 100), 512);
    EXPECT_EQ(y("highest", 3, 3), 1000);
}

// Of four placements only the first and third become items, so positions in previewItems do not
// match positions in ctx.placements: previewItems[1] belongs to placements[2].
TEST(TrackPieces, CommitClampsHeightsAndSkipsRefusedPieces) {
    PieceGame g;
    g.build({}, {});
    engine::GridEditBatch batch(g.vm(), g.grid());
    LayContext ctx = g.lay();
    const PieceShape* road = engine::pieceShape(ctx, "road_straight");
    // A valid shape under a name the grid does not know, which makes the item creation itself
    // fail. The placement holds a pointer to this local, so it has to outlive the commit.
    PieceShape unknown = *road;
    unknown.name = "not_registered";
    ctx.placements.push_back(engine::makePlacement(ctx, road, 0, 40000, 0, 0, 0));
    ctx.placements.push_back(engine::makePlacement(ctx, &unknown, 4, 0, 0, 0, 0));
    ctx.placements.push_back(engine::makePlacement(ctx, road, 8, -40000, 0, 0, 0));
    ctx.placements.back().itemByte = 7;
    ctx.placements.back().name = "Main Street";
    ctx.placements.push_back(engine::PiecePlacement{});  // no shape, no item: skipped
    engine::commitPlacements(ctx);
    ASSERT_EQ(g.state().previewItems.size(), 2u);
    const auto& items = g.map().items;
    EXPECT_EQ(items[g.state().previewItems[0]].height, 31743);
    EXPECT_EQ(items[g.state().previewItems[1]].height, -31743);
    EXPECT_EQ(items[g.state().previewItems[1]].aux, 7u);
    EXPECT_EQ(g.map().itemNames[g.state().previewItems[1]], "Main Street");
    // A refused placement keeps -1, which tells it apart from one that became an item.
    EXPECT_EQ(ctx.placements[1].item, -1);
    // Read back as placements, then cleared.
    const PiecePlacement back = engine::placementOfItem(ctx, static_cast<int>(g.state().previewItems[1]));
    // The same pointer, not an equal copy: reading an item back resolves to the shape already
    // cached for this context.
    EXPECT_EQ(back.shape, road);
    EXPECT_EQ(back.y, -31743);
    EXPECT_EQ(back.name, "Main Street");
    EXPECT_EQ(back.parentItem, -1);
    engine::clearLayPreview(ctx);
    EXPECT_TRUE(g.state().previewItems.empty());
    // Clearing marks the item as removed and leaves it in the vector, so item indices stay valid.
    EXPECT_TRUE(items[0].removed);
}

TEST(TrackPieces, CacheGoesWithItsGridAndFollowsReRegisteredTemplates) {
    {
        // The inner scope destroys the first game and its grid before the second is built, after
        // its shape has been cached.
        PieceGame g;
        LayContext ctx = g.lay();
        EXPECT_EQ(engine::pieceShape(ctx, "road_straight")->type, 2);
    }
    // A new game (and grid, possibly at the same address) with another template of that name.
    PieceGame g;
    // The kit has already registered this name with type 2, so this also covers a template
    // registered again on the same grid.
    addPieceTemplate(g, "road_straight", {pf(u"type", 6)});
    LayContext ctx = g.lay();
    const PieceShape* s = engine::pieceShape(ctx, "road_straight");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, 6);
    // The type alone could match by chance; the shape must also point at the object the grid holds
    // now.
    EXPECT_EQ(s->templateObject, g.grid()->templateObjects["road_straight"].get());
}

} // namespace
} // namespace vesk::test
