// The laying modes driven by the pointer over a map view on the piece kit: the track walk with its
// bends, the blocks of large roads, and bridges with their spans and deck height.
#include "engine/map/grid.h"
#include "engine/map/grid_edit.h"
#include "engine/tools/laying/lay_context.h"
#include "engine/tools/laying/track_pieces.h"
#include "script/binding.h"
#include "tests/engine/piece_kit.h"
#include "tests/support/child_process.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::test {
namespace {

constexpr std::int32_t kTrackModeLeft = 0x8F;

// The kit with a 45-degree track bend (west to south-east), a diagonal track end, and a road
// bridge of design 1 whose span is twice as wide as the plain road piece.
std::vector<ScriptTemplate> trackModeTemplates() {
    std::vector<ScriptTemplate> t = pieceKitTemplates();
    t.push_back({"track_kink", "type = 9; width = 4; length = 4; connections = 0x48000000; flags = 8", ""});
    t.push_back({"track_diag_end", "type = 9; width = 4; length = 4; connections = 0x08000000; flags = 8", ""});
    t.push_back({"road_long_ramp",
                 "type = 2; variation = 1; width = 4; length = 4; connections = 0x10; connections2 = 0x10; flags = 0x4080", ""});
    t.push_back({"road_long_span",
                 "type = 2; variation = 1; width = 8; length = 4; connections = 0x11; connections2 = 0x11; flags = 0x4000", ""});
    return t;
}

struct TrackModeGame : ObjectToolGame {
    explicit TrackModeGame(std::vector<ScriptTemplate> more = {}) : ObjectToolGame(withMore(std::move(more))) { flat({}, {}); }
    static std::vector<ScriptTemplate> withMore(std::vector<ScriptTemplate> more) {
        std::vector<ScriptTemplate> t = trackModeTemplates();
        t.insert(t.end(), more.begin(), more.end());
        return t;
    }
    engine::GridData& flat(std::vector<std::string> names, std::vector<Item> items) {
        grid()->data.reset();
        return build(std::move(names), std::move(items));
    }
    void hoverCell(int x, int z) {
        lookDownAtCell(view(), x, z);
        control()->mouseMove(vm(), 5, 5, 0, 0, 0);
    }
    void press() { control()->mouseDown(vm(), 5, 5, kTrackModeLeft, 0); }
    // Block corner and turned connections of each preview piece, in preview order.
    std::vector<std::tuple<int, int, std::uint32_t>> previewBlocks() {
        engine::LayContext ctx = engine::makeLayContext(vm(), view(), grid());
        std::vector<std::tuple<int, int, std::uint32_t>> out;
        for (std::uint32_t item : state().previewItems) {
            const engine::PiecePlacement p = engine::placementOfItem(ctx, static_cast<int>(item));
            int bx = 0, bz = 0;
            engine::pieceBlockCorner(p, 4, bx, bz);
            out.emplace_back(bx, bz, p.connections);
        }
        return out;
    }
    std::vector<int> previewHeights() {
        std::vector<int> out;
        for (std::uint32_t item : state().previewItems) out.push_back(map().items[item].height);
        return out;
    }
};

TEST(TrackModes, ATrackDragBendsByAtMost45Degrees) {
    TrackModeGame g;
    g.setViewInt(u"editMode", 6);
    g.setViewInt(u"toolMode", 0);
    g.hoverCell(9, 9);
    g.press();
    g.hoverCell(25, 13);
    using B = std::tuple<int, int, std::uint32_t>;
    EXPECT_EQ(g.previewBlocks(), (std::vector<B>{{8, 8, 0x04000000u},
                                                 {12, 8, 0x44000000u},
                                                 {16, 8, 0x44000000u},
                                                 {20, 8, 0x48000000u},
                                                 {24, 12, 0x80000000u}}));
    // The same pointer block again changes nothing.
    const auto items = g.map().items.size();
    g.hoverCell(26, 14);
    EXPECT_EQ(g.map().items.size(), items);
}

TEST(TrackModes, LargeRoadBlocksMoveOntoTheirPieces) {
    const struct {
        int cellX, cellZ;  // picked
        int toolMode;
        int blockX, blockZ;
    } cases[] = {
        {9, 5, 0, 8, 4},    // small roads: the block of the cell
        {8, 5, 3, 4, 4},    // (8, 4) is odd; the cell is nearer the west edge
        {11, 6, 3, 12, 4},  // nearer the east edge
        {9, 7, 3, 8, 8},    // nearer the south edge
        {9, 4, 3, 8, 0},    // nearer the north edge
        {10, 5, 3, 8, 0},   // as near to the east as to the north: z moves
        {13, 5, 3, 12, 4},  // (12, 4) is even: stays
    };
    for (const auto& c : cases) {
        TrackModeGame g;
        g.setViewInt(u"editMode", 5);
        g.setViewInt(u"toolMode", c.toolMode);
        g.hoverCell(c.cellX, c.cellZ);
        EXPECT_EQ(g.state().hoverX, c.blockX) << c.cellX << "," << c.cellZ << " mode " << c.toolMode;
        EXPECT_EQ(g.state().hoverZ, c.blockZ) << c.cellX << "," << c.cellZ << " mode " << c.toolMode;
    }
}

TEST(TrackModes, ABridgeSpacesItsSpansAndClearsWhatLiesUnder) {
    TrackModeGame g;
    // A road block across the bridge's third block, at height 0.
    g.flat({"road_straight"}, {at(0, 16, 8, 0)});
    g.setViewInt(u"editMode", 11);
    g.setViewInt(u"toolMode", 0);
    g.setViewInt(u"toolType", 1);
    g.hoverCell(5, 9);
    g.press();
    g.hoverCell(25, 9);
    std::vector<int> xs;
    for (const auto& [x, z, c] : g.previewBlocks()) xs.push_back(x);
    EXPECT_EQ(xs, (std::vector<int>{4, 8, 16, 24})) << "spans at blocks 1 and 3, the end at 5";
    EXPECT_EQ(g.map().templateNames[g.map().items[g.state().previewItems[1]].templateIndex], "road_long_span");
    for (int h : g.previewHeights()) EXPECT_GE(h, 512) << "one deck clear of the road under it";
    const std::vector<int> heights = g.previewHeights();
    ASSERT_FALSE(heights.empty());
    for (int h : heights) EXPECT_EQ(h, heights.front());
}

// Raised track (type 15) ends and straights: design 0 lies on its height, design 1 reaches a
// block (256) below it.
std::vector<ScriptTemplate> raisedTrackTemplates() {
    std::vector<ScriptTemplate> t;
    for (int design : {0, 1}) {
        const std::string common = "type = 15; width = 4; length = 4; flags = 16384; height = 0.25; variation = " +
                                   std::to_string(design) + "; negHeight = " + std::to_string(design) + "; ";
        t.push_back({"raised_track_end" + std::to_string(design), common + "connections = 268435456", ""});
        t.push_back({"raised_track_straight" + std::to_string(design), common + "connections = 285212672", ""});
    }
    return t;
}

// Drags a raised track (tool mode 9) from block (8, 8) to block (24, 8) and returns the height of
// each preview piece by its block x.
std::map<int, int> raisedTrackHeights(TrackModeGame& g, int design) {
    g.setViewInt(u"editMode", 6);
    g.setViewInt(u"toolMode", 9);
    g.setViewInt(u"toolType", design);
    g.hoverCell(9, 9);
    g.press();
    g.hoverCell(25, 9);
    std::map<int, int> out;
    const std::vector<int> heights = g.previewHeights();
    const auto blocks = g.previewBlocks();
    for (std::size_t i = 0; i < blocks.size() && i < heights.size(); ++i) out[std::get<0>(blocks[i])] = heights[i];
    return out;
}

TEST(TrackModes, ARaisedTrackStandsAtLeast512OverWater) {
    const struct {
        bool water;
        int height;  // of every piece
    } cases[] = {
        {false, 256},  // low ground: 576 over it, rounded down
        {true, 512},
    };
    for (const auto& c : cases) {
        TrackModeGame g(raisedTrackTemplates());
        engine::GridData& m = g.flat({}, {});
        m.heights.assign(m.heights.size(), -256);
        for (std::uint16_t& f : m.cellFlags)
            f = static_cast<std::uint16_t>(c.water ? f | engine::kCellWater : f & ~engine::kCellWater);
        const std::map<int, int> heights = raisedTrackHeights(g, 0);
        EXPECT_EQ(heights.size(), 5u) << "water " << c.water;
        for (const auto& [x, h] : heights) EXPECT_EQ(h, c.height) << "block " << x << ", water " << c.water;
    }
}

// A road (its top 256 over its height) under the middle block of a raised track: the track clears
// it only where their height spans overlap. A road whose top (512) meets the foot of a track at 512
// stays under it, which a raised road's rule (clear anything reaching within 255 of its top) would
// lift the track over.
TEST(TrackModes, ARaisedTrackClearsOnlyWhatItsHeightSpanMeets) {
    const struct {
        int design;  // 0: foot at its height; 1: foot 256 below
        int roadY;
        bool raised;  // the middle block over 512, the height of both ends
    } cases[] = {
        {0, 256, false},
        {1, 256, true},
        {1, 0, false},  // the foot (256) stays on the road's top
    };
    for (const auto& c : cases) {
        TrackModeGame g(raisedTrackTemplates());
        g.flat({"road_straight"}, {at(0, 16, 8, c.roadY)});
        const std::map<int, int> heights = raisedTrackHeights(g, c.design);
        ASSERT_EQ(heights.count(16), 1u) << "design " << c.design << ", road at " << c.roadY;
        if (c.raised) EXPECT_GT(heights.at(16), 512) << "design " << c.design << ", road at " << c.roadY;
        else EXPECT_EQ(heights.at(16), 512) << "design " << c.design << ", road at " << c.roadY;
    }
}

TEST(TrackModes, AnObjectsTrackPartsAreLaidBesideThePreview) {
    TrackModeGame g;
    for (int x : {8, 12})
        engine::toolBlocks().trackBlocks(g.vm(), g.control(), g.grid(), x, 8, x == 8 ? 0x04000000u : 0x40000000u, true, true,
                                         9, engine::kAutoHeight);
    using B = std::tuple<int, int, std::uint32_t>;
    EXPECT_EQ(g.previewBlocks(), (std::vector<B>{{8, 8, 0x04000000u}, {12, 8, 0x40000000u}}));
}

// Track parts of one object laid one after another, as object placement lays them: a part next to
// a dead end laid before joins it, and the part after that joins the preview made so far.
TEST(TrackModes, AnObjectsTrackPartsJoinEachOtherAndThePreview) {
    TrackModeGame g;
    auto layPart = [&](int x, std::uint32_t mask) {
        engine::toolBlocks().trackBlocks(g.vm(), g.control(), g.grid(), x, 8, mask, true, true, 9, engine::kAutoHeight);
    };
    using B = std::tuple<int, int, std::uint32_t>;
    layPart(8, 0x40000000u);  // a dead end open to the west
    ASSERT_EQ(g.previewBlocks(), (std::vector<B>{{8, 8, 0x40000000u}}));
    const std::uint32_t first = g.state().previewItems[0];
    layPart(12, 0x04000000u);  // east of it, open to the east: both become straights
    EXPECT_TRUE(g.map().items[first].removed);
    EXPECT_TRUE(g.state().replacedItems.empty());
    EXPECT_EQ(g.previewBlocks(), (std::vector<B>{{12, 8, 0x44000000u}, {8, 8, 0x44000000u}}));
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// Two avenue pieces of 8 x 8 cells that carry tram tracks, west to east along row 4, each on its
// north-west block; the walk from the east half of the first piece meets a tram already on the
// second piece's block only when it steps onto that block instead of across the whole first piece.
TEST(TrackModes, ATramDragOnAnAvenueJoinsATramJustAhead) {
    const std::vector<ScriptTemplate> avenues{
        {"avenue_tramway", "type = 5; variation = 1; width = 8; length = 8; connections = 0x4400; flags = 12", ""},
        {"tram_avenue_end", "type = 11; width = 4; length = 4; connections = 0x1000; flags = 4", ""}};
    const struct {
        const char* what;
        bool tram;  // a tram piece on the avenue piece at block (8, 4)
        int pressX, pointerX;
        std::vector<int> blocks;  // the x of each preview block, all in row 4
    } cases[] = {
        {"a tram just ahead", true, 5, 13, {4, 8}},
        {"no tram ahead", false, 5, 13, {4, 12}},
        // From a piece's own block the block ahead is the piece's other half: a full step.
        {"from the piece's block", true, 1, 13, {0, 8}},
    };
    for (const auto& c : cases) {
        TrackModeGame g(avenues);
        std::vector<Item> items{at(0, 0, 4, 0), at(0, 8, 4, 0)};
        if (c.tram) items.push_back(at(1, 8, 4, 0, 0, 2, 1));
        g.flat({"avenue_tramway", "tram_avenue"}, items);
        g.setViewInt(u"editMode", 17);
        g.hoverCell(c.pressX, 5);
        g.press();
        g.hoverCell(c.pointerX, 5);
        std::vector<int> xs;
        for (const auto& [x, z, connections] : g.previewBlocks()) {
            xs.push_back(x);
            EXPECT_EQ(z, 4) << c.what;
        }
        EXPECT_EQ(xs, c.blocks) << c.what;
    }
}

// A map view of a later engine in the same process may come to the address of a destroyed view
// with the same object number (numbers restart in every VM): it must not find the dead view's
// half-made drag. Run without allocator quarantine, so that freed memory is taken again soon.
TEST(TrackModes, DISABLED_ALaterViewStartsWithoutADeadViewsDrag) {
    if (!isChildProcess()) return;
    const void* deadView = nullptr;
    std::uint64_t deadNumber = 0;
    {
        TrackModeGame g;
        g.flat({"road_tramway"}, {at(0, 8, 8, 0), at(0, 8, 12, 0)});
        g.setViewInt(u"editMode", 17);
        g.hoverCell(9, 9);
        g.press();
        g.hoverCell(9, 13);
        ASSERT_TRUE(g.state().leftPressed);
        ASSERT_FALSE(g.state().previewItems.empty());
        deadView = g.view();
        deadNumber = g.view()->id;
    }
    for (int attempt = 0; attempt < 24; ++attempt) {
        TrackModeGame g;
        if (static_cast<const void*>(g.view()) != deadView || g.view()->id != deadNumber) continue;
        std::printf("view again at attempt %d\n", attempt);
        EXPECT_FALSE(g.state().leftPressed);
        EXPECT_TRUE(g.state().previewItems.empty());
        EXPECT_EQ(g.state().hoverX, -1);
        return;
    }
    std::printf("view never again at the same address\n");
}

TEST(TrackModes, ALaterViewStartsWithoutADeadViewsDrag) {
    ChildOptions options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=0";
    const ChildResult r = runTestInChild("TrackModes.DISABLED_ALaterViewStartsWithoutADeadViewsDrag", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("view again at attempt"), std::string::npos) << r.out;
}

TEST(TrackModes, ATramDragFollowsTheRoadsAndHangsOnThem) {
    TrackModeGame g;
    // Three road blocks that carry tram tracks, north to south.
    g.flat({"road_tramway"}, {at(0, 8, 8, 0), at(0, 8, 12, 0), at(0, 8, 16, 0)});
    g.setViewInt(u"editMode", 17);
    g.hoverCell(9, 9);
    g.press();
    g.hoverCell(9, 17);
    std::vector<std::pair<std::string, std::uint32_t>> trams;
    for (std::uint32_t item : g.state().previewItems)
        trams.emplace_back(g.map().templateNames[g.map().items[item].templateIndex], g.map().items[item].link);
    ASSERT_EQ(trams.size(), 3u);
    for (std::size_t i = 0; i < trams.size(); ++i) {
        EXPECT_TRUE(trams[i].first.starts_with("tram_")) << trams[i].first;
        EXPECT_EQ(trams[i].second, i + 1) << "hangs on road block " << i;
    }
    // An unchanged hover does nothing.
    const std::size_t items = g.map().items.size();
    g.hoverCell(10, 18);
    EXPECT_EQ(g.map().items.size(), items);
}

} // namespace
} // namespace vesk::test
