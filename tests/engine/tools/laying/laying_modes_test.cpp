// The laying modes as the engine registers them: applied and reset through the map view's natives,
// the road block layer that object parts are laid with, and a piece template that cannot be read
// while a tool works (the failure is logged at the pointer and the tool's preview goes away).
#include "engine/map/grid_edit.h"
#include "script/binding.h"
#include "engine/tools/object_placement.h"
#include "engine/tools/preview.h"
#include "engine/tools/laying/track_pieces.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

using namespace vesk;
using namespace vesk::test;
using script::Value;

namespace {

constexpr int kPlaceStandInMode = 43;  // previews a "depot" at the pointer's cell (x, y) and lays its parts

// The kit, a 4 x 4 depot whose one part is a north-south road block 4 cells east of it, and a road
// piece whose width is a macro calling a native that fails (the test makes it throw).
std::vector<ScriptTemplate> layingModeTemplates() {
    std::vector<ScriptTemplate> t = pieceKitTemplates();
    t.push_back({"depot", "width = 4; length = 4; type = 20; height = 1", "2, 4, 0, 0, 0x11"});
    t.push_back({"road_broken", "type = 2; variation = 9; width = macro :: audio_devices()", ""});
    return t;
}

// A script function that lays a road block at (8, 4) through a native (standing in for a laying
// native of the scripts).
const char* kLayPartScript = "function layPart() { audio_speakers(); }\n";

struct LayingModeGame : ObjectToolGame {
    LayingModeGame() : ObjectToolGame(layingModeTemplates(), kLayPartScript) {
        engine::ToolMode place;
        place.move = [](script::VM& vm, engine::ControlObj* c, engine::GridObj* grid, float x, float y) {
            engine::GridEditBatch batch(vm, grid);
            engine::toolClearPreview(vm, c, grid);
            const int p = engine::toolAddPreview(vm, c, grid, "depot", static_cast<int>(x), 512, static_cast<int>(y), 0, 0, -1);
            if (p >= 0) engine::placeObject(vm, c, grid, static_cast<std::uint32_t>(p));
        };
        engine::registerToolMode(kPlaceStandInMode, place);
        engine::implementGlobal(vm(), u"audio_devices", [](script::VM&, script::Object*, int, const script::Value*) -> Value {
            throw std::runtime_error("no width here");
        });
        engine::implementGlobal(vm(), u"audio_speakers", [this](script::VM&, script::Object*, int, const script::Value*) {
            layPart(8, 4, 0x11);
            return Value();
        });
        standardMap();
    }
    void move(float x, float y) { control()->mouseMove(vm(), x, y, 0, 0, 0); }
    Value native(const char16_t* name) { return call(view(), name, {}); }
    void mend() { vm().setMember(Value::object(var(u"road_broken")), u"width", Value::integer(4)); }
    int depth() { return static_cast<int>(engine::gridEditState(vm(), grid()).depth); }
    std::vector<std::string> previewNames() {
        std::vector<std::string> out;
        for (std::uint32_t p : state().previewItems) out.push_back(map().templateNames[map().items[p].templateIndex]);
        return out;
    }
    // Lays the road block (x, z) as an object part is laid.
    void layPart(int x, int z, std::uint32_t mask) {
        engine::toolBlocks().roadBlocks(vm(), control(), grid(), x, z, mask, true, true, -1, engine::kAutoHeight);
    }
};

TEST(LayingModes, AnUnreadablePieceFieldIsLoggedAtThePointerAndDropsThePreview) {
    LayingModeGame g;
    g.setViewInt(u"editMode", kPlaceStandInMode);
    const std::string log = logOf([&] { g.move(4, 8); });
    EXPECT_EQ(occurrences(log, "[error] gsGridPlayer: no width here"), 1u) << log;
    // The depot was previewed before its road part failed; the failure took it away again.
    EXPECT_TRUE(g.state().previewItems.empty());
    ASSERT_EQ(g.map().items.size(), 1u);
    EXPECT_TRUE(g.map().items[0].removed);
    EXPECT_EQ(g.depth(), 0);
    // Later edits of the grid apply: with the field readable the next move lays depot and road.
    g.mend();
    const std::string next = logOf([&] { g.move(4, 9); });
    EXPECT_EQ(occurrences(next, "[error]"), 0u) << next;
    EXPECT_EQ(g.previewNames(), (std::vector<std::string>{"depot", "road_straight"}));
    EXPECT_EQ(g.map().items[g.state().previewItems[1]].x, 8);
    EXPECT_EQ(g.depth(), 0);
}

TEST(LayingModes, AnUnreadablePieceFieldLeavesNoBatchOpenBehindANative) {
    LayingModeGame g;
    g.setViewInt(u"editMode", 5);
    EXPECT_THROW(g.run(u"layPart"), std::runtime_error);
    EXPECT_EQ(g.depth(), 0);
    EXPECT_TRUE(g.state().previewItems.empty());
    g.mend();
    g.run(u"layPart");
    EXPECT_EQ(g.previewNames(), std::vector<std::string>{"road_straight"});
    EXPECT_EQ(g.depth(), 0);
}

TEST(LayingModes, ResetRemovesThePreviewWhileAPieceFieldCannotBeRead) {
    LayingModeGame g;
    g.setViewInt(u"editMode", 5);
    {
        engine::GridEditBatch batch(g.vm(), g.grid());
        engine::toolAddPreview(g.vm(), g.view(), g.grid(), "road_straight", 4, 512, 4, 0, 0, -1);
    }
    const std::string log = logOf([&] { g.native(u"resetTool"); });
    EXPECT_EQ(occurrences(log, "[error]"), 0u) << log;
    EXPECT_TRUE(g.state().previewItems.empty());
    EXPECT_TRUE(g.map().items[0].removed);
    EXPECT_EQ(g.depth(), 0);
}

TEST(LayingModes, EachModeAppliesWithTheLayingCommitAndResetsWithTheLayingCancel) {
    const struct {
        int mode;
        const char* group;
        const char* piece;  // the alley mode lays alleys
        int spikeX, spikeZ; // within 4 cells of the piece's centre, outside the piece
    } cases[] = {{5, "%8", "road_straight", 13, 6},  {18, "%7", "alley_straight", 10, 4}, {6, "%3", "road_straight", 13, 6},
                 {17, "%6", "road_straight", 13, 6}, {11, "%4", "road_straight", 13, 6},  {12, "%5", "road_straight", 13, 6}};
    for (const auto& c : cases) {
        LayingModeGame g;
        g.mend();
        g.setViewInt(u"editMode", c.mode);
        g.layPart(8, 4, 0x11);
        ASSERT_EQ(g.previewNames(), std::vector<std::string>{c.piece}) << c.mode;
        g.native(u"resetTool");
        EXPECT_TRUE(g.state().previewItems.empty()) << c.mode;
        EXPECT_TRUE(g.placedItems().empty()) << c.mode;

        const std::size_t spike = static_cast<std::size_t>(c.spikeZ) * 16 + static_cast<std::size_t>(c.spikeX);
        g.map().heights[spike] = 2048;
        g.layPart(8, 4, 0x11);
        g.state().leftPressed = true;
        EXPECT_TRUE(g.native(u"applyTool").toBool()) << c.mode;
        ASSERT_EQ(g.placedItems().size(), 1u) << c.mode;
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), 1u) << c.mode;
        EXPECT_EQ(actions[0]->groupName, c.group);
        EXPECT_LT(g.map().heights[spike], 2048) << c.mode;
    }
}

TEST(LayingModes, ObjectRoadPartsJoinThePreviewMadeSoFar) {
    LayingModeGame g;
    g.mend();
    g.setViewInt(u"editMode", 5);  // a change of mode resets the tool: it is set before laying
    g.layPart(8, 4, 0x01);  // a dead end open to the north
    ASSERT_EQ(g.previewNames(), std::vector<std::string>{"road_end"});
    const std::uint32_t first = g.state().previewItems[0];
    g.layPart(8, 8, 0x10);  // the block south of it, open to the south: the first one joins it
    // The replaced preview piece is gone at once; only the two straights are left.
    EXPECT_TRUE(g.state().replacedItems.empty());
    EXPECT_TRUE(g.map().items[first].removed);
    EXPECT_EQ(g.previewNames(), (std::vector<std::string>{"road_straight", "road_straight"}));
    EXPECT_EQ(g.depth(), 0);
    // Applied, the joined pieces stand in place of the dead end.
    g.state().leftPressed = true;
    EXPECT_TRUE(g.native(u"applyTool").toBool());
    std::multiset<std::pair<int, int>> placed;
    for (std::uint32_t i : g.placedItems()) {
        EXPECT_EQ(g.map().templateNames[g.map().items[i].templateIndex], "road_straight");
        placed.insert({g.map().items[i].x, g.map().items[i].z});
    }
    EXPECT_EQ(placed, (std::multiset<std::pair<int, int>>{{8, 4}, {8, 8}}));
}

} // namespace
