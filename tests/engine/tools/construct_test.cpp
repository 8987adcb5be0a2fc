// The place-object and create-stop modes' shared finish and cancel: previews committed in one
// timeline group named by the mode, refused as a whole on any conflict, a stop of a new design
// changing the standing stop in place, and the scripts told after the batch.
#include "core/log.h"
#include "engine/map/grid_edit.h"
#include "engine/map/timeline.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/preview.h"
#include "tests/engine/tools/object_tool_game.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vesk;
using namespace vesk::test;

namespace {

// Two designs of one tram stop; the script watches the standing stop's controller.
const std::vector<ScriptTemplate> kConstructStops = {
    {"stopA", "type = 10; flags = 0x2000; connections = 0x04", ""},
    {"stopB", "type = 10; variation = 1; flags = 0x2000; connections = 0x04", ""},
};
// The handler adds to $updates before it calls audio_speakers, so an update is counted even when
// that native throws. watchStop looks up $stopA on the map, so it has to run after the map is
// built.
const char* kWatchStop =
    "$updates = 0; $probe = -1;\n"
    "function watchStop() { $ctl = $g.findItem($stopA); event $ctl.itemUpdated :: () { $updates = $updates + 1; "
    "$probe = audio_speakers(); }; }\n";
// Template indices of the construct maps.
const std::vector<std::string> kConstructNames = {"house", "pond", "stopA", "stopB"};
// Each value is the position of its name in kConstructNames: kCStopA is 2 because "stopA" is the
// third name. Both lists must change together, since StopUpgrade puts these values into items as
// template indices.
enum : std::uint16_t { kCHouse, kCPond, kCStopA, kCStopB };

// Adds the previews under one edit batch and returns their item indices in the order given. The
// batch closes when the function returns, so a finish called afterwards does not run inside it;
// the depth of 0 that the stop upgrade test expects depends on that.
std::vector<int> addConstructPreviews(ToolGame& g, const std::vector<std::tuple<const char*, int, int>>& items) {
    engine::GridEditBatch batch(g.vm(), g.grid());
    std::vector<int> out;
    for (const auto& [name, x, z] : items) out.push_back(engine::toolAddPreview(g.vm(), g.view(), g.grid(), name, x, 512, z, 0, 0, -1));
    return out;
}

TEST(Construct, NoPreviewsWriteNothing) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    // Taken once the map stands, so that an equal stamp afterwards shows the finish wrote no item.
    // The finish still returns true here: its result does not say that something was placed.
    const std::uint64_t stamp = g.grid()->itemStamp;
    EXPECT_TRUE(engine::constructFinish(g.vm(), g.control(), g.grid()));
    EXPECT_EQ(g.grid()->itemStamp, stamp);
    EXPECT_TRUE(g.actions().empty());
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0}));
    // Without a grid nothing happens at all.
    EXPECT_TRUE(engine::constructFinish(g.vm(), g.control(), nullptr));
}

// In the second case only the preview at (12, 3) sits on the standing house, yet the one at (11,
// 5) is not placed either. The finish returns true on a refusal too, and it clears the previews
// and the selection, so nothing is left over for a second try.
TEST(Construct, AnyConflictRefusesTheWholeCommit) {
    const struct Case {
        const char* name;
        std::vector<std::tuple<const char*, int, int>> previews;
    } cases[] = {
        {"two previews on one cell", {{"house", 10, 5}, {"house", 10, 5}}},
        {"a preview on a standing house", {{"house", 11, 5}, {"house", 12, 3}}},
    };
    for (const Case& c : cases) {
        ToolGame g;
        g.standardMap({at(kHouse, 12, 3)});
        addConstructPreviews(g, c.previews);
        EXPECT_TRUE(engine::constructFinish(g.vm(), g.control(), g.grid())) << c.name;
        EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0})) << c.name;
        EXPECT_TRUE(g.actions().empty()) << c.name;
        EXPECT_EQ(g.number(u"created"), 0) << c.name;
        EXPECT_TRUE(g.state().previewItems.empty()) << c.name;
        EXPECT_TRUE(g.grid()->selectedItems.empty()) << c.name;
    }
}

// The second preview is a house in all cases, so "%9 pond" shows that the name comes from the
// first preview. Without an edit mode the group is named as in mode 7, while mode 10 uses "%!10"
// and leaves the template out.
TEST(Construct, TheGroupIsNamedByModeAndFirstTemplate) {
    const struct Case {
        int mode;  // 0: no "editMode" set
        const char* first;
        const char* group;
    } cases[] = {{7, "house", "%9 house"}, {7, "pond", "%9 pond"}, {0, "house", "%9 house"}, {10, "house", "%!10"}};
    for (const Case& c : cases) {
        ObjectToolGame g(kConstructStops);
        g.standardMap();
        if (c.mode) g.setViewInt(u"editMode", c.mode);
        addConstructPreviews(g, {{c.first, 10, 5}, {"house", 13, 5}});
        engine::constructFinish(g.vm(), g.control(), g.grid());
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), 1u) << c.group;
        EXPECT_EQ(actions[0]->groupName, c.group);
        EXPECT_EQ(actions[0]->children.size(), 2u) << c.group;
        EXPECT_EQ(g.placedItems().size(), 2u) << c.group;
        EXPECT_EQ(g.number(u"created"), 2) << c.group;
    }
}

// A standing stopA at (10, 5), its controller watched by the script, and in mode 10 a preview
// stopB on it beside a preview house.
struct StopUpgrade : ObjectToolGame {
    std::vector<std::size_t> depths;  // the grid's open batches whenever the script's handler ran
    // The order matters: the native is replaced before the script can call it, the map is built
    // before watchStop looks for the stop, and the edit mode is set before the finish reads it.
    // The standing items get indices 0 and 1, the previews 2 and 3.
    explicit StopUpgrade(bool failing) : ObjectToolGame(kConstructStops, kWatchStop) {
        engine::implementGlobal(vm(), u"audio_speakers", [this, failing](script::VM&, script::Object*, int, const script::Value*) {
            // Noted before the throw below, so a failing handler leaves its depth behind as well.
            depths.push_back(static_cast<std::size_t>(engine::gridEditState(vm(), grid()).depth));
            if (failing) throw std::runtime_error("the update broke");
            return script::Value::integer(1);
        });
        build(kConstructNames, {at(kCStopA, 10, 5), at(kCHouse, 1, 1)});
        run(u"watchStop");
        setViewInt(u"editMode", 10);
        addConstructPreviews(*this, {{"stopB", 10, 5}, {"house", 13, 5}});
    }
};

TEST(Construct, AStopOfANewDesignChangesTheStandingStopInPlace) {
    StopUpgrade g(false);
    ASSERT_EQ(g.state().previewItems, (std::vector<std::uint32_t>{2, 3}));
    const std::size_t before = g.map().items.size();
    EXPECT_TRUE(engine::constructFinish(g.vm(), g.control(), g.grid()));
    // The standing stop keeps its index and now carries stopB; only the house is new.
    EXPECT_EQ(g.map().templateNames[g.map().items[0].templateIndex], "stopB");
    EXPECT_FALSE(g.map().items[0].removed);
    // Four entries stood before, the two previews among them. One is added, the house at index 4;
    // the previews at 2 and 3 do not turn into placed items, which is why the placed list jumps
    // from 1 to 4.
    EXPECT_EQ(g.map().items.size(), before + 1);
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 1, 4}));
    const std::vector<const engine::Action*> actions = g.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]->groupName, "%!10");
    std::vector<std::pair<std::uint32_t, std::string>> kinds;
    // The group's children are read from the back, which yields the order of the edits: stopA
    // deleted, stopB created in its place, then the house created.
    for (auto a = actions[0]->children.rbegin(); a != actions[0]->children.rend(); ++a)
        kinds.emplace_back(a->kind, a->item.templateName);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::uint32_t, std::string>>{
                         {engine::kActionDelete, "stopA"}, {engine::kActionCreate, "stopB"}, {engine::kActionCreate, "house"}}));
    // Told once, after the batch closed, with its new model.
    EXPECT_EQ(g.number(u"updates"), 1);
    // A single entry of 0 proves two things: the handler ran once, and no batch was open on the
    // grid at that moment. A call from inside the commit's batch would have noted a greater depth.
    EXPECT_EQ(g.depths, (std::vector<std::size_t>{0}));
    script::Object* controller = engine::itemController(g.vm(), g.grid(), 0);
    ASSERT_NE(controller, nullptr);
    const script::Value* model = controller->findVar(u"<model>");
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->is(script::Tag::Object));
    EXPECT_EQ(model->objectPtr(), g.grid()->templateObjects.at("stopB").get());
    EXPECT_EQ(g.number(u"created"), 1);  // the house
}

// The exception must not leave constructFinish: it is logged once, the stop keeps its new design,
// and the script is still told of the created house. The update comes too late to undo the commit.
TEST(Construct, AFailingUpdateHandlerIsLoggedAndTheCommitCompletes) {
    StopUpgrade g(true);
    const std::string log = logOf([&] { EXPECT_TRUE(engine::constructFinish(g.vm(), g.control(), g.grid())); });
    EXPECT_EQ(occurrences(log, "[error] itemUpdated: the update broke"), 1u) << log;
    EXPECT_EQ(g.map().templateNames[g.map().items[0].templateIndex], "stopB");
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0, 1, 4}));
    EXPECT_EQ(g.number(u"created"), 1);
}

TEST(Construct, CancelRemovesThePreviewsAndTheHoverHighlight) {
    ToolGame g;
    g.standardMap({at(kHouse, 12, 3)});
    const std::vector<int> added = addConstructPreviews(g, {{"pond", 10, 5}, {"house", 13, 5}});
    // No pointer move runs in this test, so the selection, the marked cell (9, 9) and the hover
    // position are put in place by hand to give the cancel something to clear.
    for (int p : added) engine::gridSelectObjectArea(g.vm(), g.grid(), static_cast<std::uint32_t>(p), false);
    engine::gridSelectArea(g.vm(), g.grid(), 9, 9, 1, 1, false);
    g.state().hoverX = 9;
    g.state().hoverZ = 9;
    engine::constructCancel(g.vm(), g.control(), g.grid());
    EXPECT_EQ(g.placedItems(), (std::vector<std::uint32_t>{0}));
    // A cancelled preview keeps its slot in the item list and is only flagged as removed, so its
    // index can still be looked up here.
    for (int p : added) EXPECT_TRUE(g.map().items[static_cast<std::size_t>(p)].removed);
    EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty());
    // Two outcomes pass: an empty list of highlighted cells, or a list whose cells have lost both
    // the selected and the marked flag. The flags decide, not the length of the list.
    EXPECT_TRUE(g.grid()->highlightedCells.empty() || [&] {
        for (std::uint32_t cell : g.grid()->highlightedCells)
            if (g.map().cellFlags[cell] & (engine::kCellSelected | engine::kCellMarked)) return false;
        return true;
    }());
    EXPECT_TRUE(g.grid()->selectedItems.empty());
    EXPECT_TRUE(g.actions().empty());
}

} // namespace
