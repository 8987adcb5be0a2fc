// The remove-objects, rename and set-variation modes driven by pointer moves over a top-down map
// view and the script's "applyTool", on an invented catalogue of road pieces (a straight piece
// along z, an end piece, a junction, a ramp), tram pieces, a stop and a building: demolition with
// the replacement of neighbours, buildings that refuse it, the depth limit, the selection of the
// remove tool, street selections, the name and design records, and the mode registration.
#include "engine/map/timeline.h"
#include "engine/tools/grid_selection.h"
#include "engine/tools/item_records.h"
#include "engine/tools/curve_road/aware_modes.h"
#include "engine/tools/object_tools.h"
#include "engine/tools/dispatch.h"
#include "tests/engine/tools/object_tool_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

// One end template only: its turned entries give the ends of every direction.
const std::vector<ScriptTemplate> kRemovalTemplates = {
    {"road", "width = 4; length = 4; type = 2; connections = 0x11", ""},
    {"roadEnd", "width = 4; length = 4; type = 2; connections = 0x01", ""},
    {"junction", "width = 4; length = 4; type = 2; connections = 0x55", ""},
    {"ramp", "width = 4; length = 4; type = 2; connections = 0x11; flags = 0x40", ""},
    {"tram", "width = 4; length = 4; type = 10; connections = 0x11", ""},
    {"busstop", "width = 4; length = 4; type = 2; flags = 0x2000; connections = 0x04", ""},
    {"block", "width = 4; length = 4; type = 20; displayName = \"Block\"", ""},
    {"lane", "type = 1; connections = 0x11", ""},
    {"laneX", "type = 1; connections = 0x44", ""},
    {"roadB", "width = 4; length = 4; type = 2; connections = 0x11", ""},
    {"hut", "type = 20; displayName = \"Hut\"", ""},
};
const std::vector<std::string> kRemovalNames = {"road", "roadEnd", "junction", "ramp", "tram", "busstop",
                                                "block", "lane", "laneX", "roadB", "hut"};
enum : std::uint16_t { kRmRoad, kRmEnd, kRmJunction, kRmRamp, kRmTram, kRmStop, kRmBlock, kRmLane, kRmLaneX, kRmRoadB, kRmHut };

const char* kRemovalScript =
    "$demolishHovers = 0; $leftHeld = false; $renameHovers = 0; $variationHovers = 0; $hovered = null;\n"
    "event $roadEnd.onCreateInstance :: ($c) { $created = $created + 1; };\n"
    "event $mv.onHoverDemolish :: ($held) { $demolishHovers = $demolishHovers + 1; $leftHeld = $held; };\n"
    "event $mv.onHoverRename :: ($c) { $renameHovers = $renameHovers + 1; $hovered = $c; };\n"
    "event $mv.onHoverVariation :: ($c) { $variationHovers = $variationHovers + 1; $hovered = $c; };\n"
    "function apply() { return $mv.applyTool(false); }\n"
    "function resize($w, $l) { $g.setSize($w, $l); }\n"
    "function turnWithout() { return veskPlaceToolTurn(); }\n"
    "function turnWithTwo() { return veskPlaceToolTurn($mv, 1); }\n";

struct RemovalGame : ObjectToolGame {
    explicit RemovalGame(int width = 16, int length = 16) : ObjectToolGame(kRemovalTemplates, kRemovalScript) {
        if (width != 16 || length != 16) run(u"resize", {script::Value::integer(width), script::Value::integer(length)});
    }
    bool rootBool(const char16_t* name) { return vm().resolve(engine->root->var(name)).toBool(); }
    engine::GridData& lay(std::vector<Item> items, int mode) {
        engine::GridData& m = build(kRemovalNames, std::move(items));
        setViewInt(u"editMode", mode);
        return m;
    }
    // The pointer over the centre of cell (x, z) with these buttons held.
    void hover(int x, int z, int buttons = 0) {
        lookDownAtCell(view(), x, z);
        engine::toolMouseMove(vm(), control(), 5, 5, buttons);
    }
    bool apply() { return run(u"apply").toBool(); }
    std::string templateOf(std::uint32_t item) { return map().templateNames[map().items[item].templateIndex]; }
    engine::GridItemInfo info(std::uint32_t item) { return engine::gridItemInfo(vm(), grid(), item); }
    std::set<std::uint32_t> selection() { return state().replacedItems; }
    // Items that carry the demolition mark or the selection.
    int markedItems(std::uint32_t bits) {
        return static_cast<int>(std::count_if(map().items.begin(), map().items.end(),
                                              [&](const Item& it) { return !it.removed && (it.flags & bits); }));
    }
    std::vector<std::string> groupNames() {
        std::vector<std::string> out;
        for (const engine::Action* a : actions()) out.push_back(a->groupName);
        return out;
    }
};

// Three straight pieces along z; pointing at the middle one and applying leaves two end pieces.
TEST(Demolition, TheMiddleOfThreeStraightPiecesLeavesTwoEnds) {
    RemovalGame g;
    g.lay({at(kRmRoad, 4, 0), at(kRmRoad, 4, 4), at(kRmRoad, 4, 8)}, 8);
    g.hover(5, 5);
    EXPECT_EQ(g.selection(), (std::set<std::uint32_t>{1}));
    EXPECT_TRUE(g.apply());
    const std::vector<std::uint32_t> standing = g.placedItems();
    ASSERT_EQ(standing.size(), 2u);
    struct Want {
        int z;
        std::uint32_t connections;
    } want[] = {{0, 0x01}, {8, 0x10}};
    for (const Want& w : want) {
        const auto found = std::find_if(standing.begin(), standing.end(), [&](std::uint32_t i) { return g.info(i).z == w.z; });
        ASSERT_NE(found, standing.end()) << w.z;
        const engine::GridItemInfo end = g.info(*found);
        EXPECT_EQ(g.templateOf(*found), "roadEnd") << w.z;
        EXPECT_EQ(end.x, 4) << w.z;
        EXPECT_EQ(end.connections, w.connections) << w.z;
        EXPECT_EQ(end.height, 512) << w.z;
        EXPECT_EQ(g.map().items[*found].flags & (engine::kItemTemp | engine::kItemMarked), 0u) << w.z;
    }
    EXPECT_EQ(g.groupNames(), (std::vector<std::string>{"%0"}));
    ASSERT_EQ(g.actions().size(), 1u);
    // The removal of the three pieces and the creation of the two ends.
    EXPECT_EQ(g.actions()[0]->children.size(), 5u);
    EXPECT_EQ(g.number(u"created"), 2);
    EXPECT_EQ(g.markedItems(engine::kItemMarked | engine::kItemSelected), 0);
    EXPECT_TRUE(g.state().previewItems.empty() && g.state().replacedItems.empty());
}

TEST(Demolition, ABuildingOnAConnectedSideRefusesAndChangesNothing) {
    const struct Case {
        const char* name;
        int bx, bz;
        bool refused;
    } cases[] = {
        {"building beyond the piece's -z end", 4, 0, true},
        {"building beside an unconnected side", 8, 4, false},
        {"building not covering the whole side", 0, 1, false},
    };
    for (const Case& c : cases) {
        RemovalGame g;
        // The end piece south of the road has no piece without its one connection: it goes too.
        g.lay({at(kRmRoad, 4, 4), at(kRmEnd, 4, 8), at(kRmBlock, c.bx, c.bz)}, 8);
        g.hover(5, 5);
        const std::size_t before = g.map().items.size();
        EXPECT_EQ(g.apply(), !c.refused) << c.name;
        EXPECT_TRUE(g.map().items[2].removed == false) << c.name;
        EXPECT_EQ(g.map().items[0].removed, !c.refused) << c.name;
        EXPECT_EQ(g.markedItems(engine::kItemMarked), 0) << c.name;
        EXPECT_EQ(g.map().items[1].removed, !c.refused) << c.name;
        if (c.refused) {
            EXPECT_TRUE(g.actions().empty()) << c.name;
            // Only previews that were taken away again were added.
            for (std::size_t i = before; i < g.map().items.size(); ++i) EXPECT_TRUE(g.map().items[i].removed) << c.name;
        }
    }
}

TEST(Demolition, RemovingABuildingReplacesThePiecesThatPointedIntoIt) {
    RemovalGame g;
    // A road ending at the block from the north, and one along its east side that does not point in.
    g.lay({at(kRmBlock, 4, 4), at(kRmRoad, 4, 0), at(kRmRoad, 8, 4)}, 8);
    g.hover(5, 5);
    EXPECT_TRUE(g.apply());
    EXPECT_TRUE(g.map().items[0].removed);
    EXPECT_TRUE(g.map().items[1].removed);
    EXPECT_FALSE(g.map().items[2].removed);
    const std::vector<std::uint32_t> standing = g.placedItems();
    ASSERT_EQ(standing.size(), 2u);
    EXPECT_EQ(g.templateOf(standing[1]), "roadEnd");
    EXPECT_EQ(g.info(standing[1]).connections, 0x01u);
    EXPECT_EQ(g.info(standing[1]).z, 0);
    EXPECT_EQ(g.groupNames(), (std::vector<std::string>{"%0"}));
}

TEST(Demolition, ASlopedNeighbourIsReplacedOnlyWhereTheJointHeightsAgree) {
    // The ramp north of the road rises 256 towards it: it meets the road when it starts 256 lower.
    const struct Case {
        const char* name;
        int rampHeight;
        bool replaced;
    } cases[] = {{"ramp rising to the road", 256, true}, {"ramp at the road's height", 512, false}};
    for (const Case& c : cases) {
        RemovalGame g;
        g.lay({at(kRmRoad, 4, 4), at(kRmRamp, 4, 0, c.rampHeight)}, 8);
        g.hover(5, 5);
        EXPECT_TRUE(g.apply()) << c.name;
        EXPECT_EQ(g.map().items[1].removed, c.replaced) << c.name;
        const std::vector<std::uint32_t> standing = g.placedItems();
        ASSERT_EQ(standing.size(), 1u) << c.name;
        if (!c.replaced) continue;
        // The flat end takes the height of the joint it lost.
        EXPECT_EQ(g.templateOf(standing[0]), "roadEnd") << c.name;
        EXPECT_EQ(g.info(standing[0]).height, 512) << c.name;
    }
}

// Lanes with no end piece: each removal takes the next lane along, down to depth 32.
TEST(Demolition, AChainOfDependentRemovalsStopsAtDepth32InOneGroup) {
    RemovalGame g(64, 64);
    std::vector<Item> lanes;
    for (int z = 0; z < 40; ++z) lanes.push_back(at(kRmLane, 10, z));
    g.lay(lanes, 8);
    g.hover(10, 0);
    EXPECT_TRUE(g.apply());
    for (int z = 0; z < 40; ++z) EXPECT_EQ(g.map().items[static_cast<std::size_t>(z)].removed, z <= 32) << z;
    EXPECT_EQ(g.markedItems(engine::kItemMarked), 0);
    EXPECT_EQ(g.groupNames(), (std::vector<std::string>{"%0"}));
    ASSERT_EQ(g.actions().size(), 1u);
    EXPECT_EQ(g.actions()[0]->children.size(), 33u);
}

TEST(RemoveObjects, AnAttachedPartSelectsItsRootAndTheRootsPartsNearby) {
    RemovalGame g;
    g.lay({at(kRmHut, 4, 4), at(kRmHut, 5, 4, 512, engine::kItemAttachedPart, 1),
           at(kRmHut, 15, 15, 512, engine::kItemAttachedPart, 1), at(kRmHut, 6, 6, 512, 0, 1),
           at(kRmHut, 3, 3, 512, engine::kItemAttachedPart, 4)},
          8);
    g.hover(5, 4);
    EXPECT_EQ(g.selection(), (std::set<std::uint32_t>{0, 1}));
    EXPECT_EQ(g.map().items[0].flags & 0x300u, 0x100u);
    EXPECT_EQ(g.map().items[1].flags & 0x300u, 0u);
    // Applying demolishes the root and, through its link, the part.
    EXPECT_TRUE(g.apply());
    EXPECT_TRUE(g.map().items[0].removed && g.map().items[1].removed);
}

TEST(RemoveObjects, ToolMode1KeepsStreetPiecesButNotStops) {
    const struct Case {
        const char* name;
        std::uint16_t piece;
        bool kept;
    } cases[] = {{"road piece", kRmRoad, true}, {"stop", kRmStop, false}, {"building", kRmBlock, false}};
    for (const Case& c : cases) {
        RemovalGame g;
        g.lay({at(c.piece, 4, 4)}, 8);
        g.setViewInt(u"toolMode", 1);
        g.hover(5, 5);
        EXPECT_EQ(g.map().items[0].flags & 0x300u, c.kept ? 0x300u : 0x100u) << c.name;
        EXPECT_TRUE(g.apply()) << c.name;
        EXPECT_EQ(g.map().items[0].removed, !c.kept) << c.name;
        EXPECT_EQ(g.map().items[0].flags & 0x200u, 0u) << c.name;
    }
}

TEST(RemoveObjects, TheSameCellOverTheSameRootFiresNothing) {
    RemovalGame g;
    g.lay({at(kRmBlock, 4, 4)}, 8);
    g.hover(5, 5);
    EXPECT_EQ(g.number(u"demolishHovers"), 1);
    EXPECT_FALSE(g.rootBool(u"leftHeld"));
    g.hover(5, 5, 1);
    EXPECT_EQ(g.number(u"demolishHovers"), 1);
    // Another cell of the same block, the left button held.
    g.hover(6, 6, 1);
    EXPECT_EQ(g.number(u"demolishHovers"), 2);
    EXPECT_TRUE(g.rootBool(u"leftHeld"));
    // Empty ground clears the selection and still tells the script.
    g.hover(12, 12);
    EXPECT_EQ(g.number(u"demolishHovers"), 3);
    EXPECT_TRUE(g.selection().empty());
    EXPECT_EQ(g.markedItems(engine::kItemSelected), 0);
    EXPECT_TRUE(g.apply());
    EXPECT_FALSE(g.map().items[0].removed);
}

// Another map view that happens to get the address of a destroyed one starts from nothing hovered.
TEST(RemoveObjects, ANewViewDoesNotInheritAnotherViewsHover) {
    RemovalGame g;
    g.lay({at(kRmBlock, 4, 4)}, 8);
    g.hover(5, 5);
    engine::ObjectToolHover& first = engine::objectToolHover(g.view());
    EXPECT_EQ(first.item, 0);
    script::Ref<script::Object> other = g.vm().newObject(g.vm().findClass("gsGridPlayer"), nullptr);
    EXPECT_EQ(engine::objectToolHover(other.get()).item, -1);
    EXPECT_FALSE(engine::objectToolHover(other.get()).areaDrag);
    // The same address under a new object number is another entry.
    const std::uint64_t id = g.view()->id;
    g.view()->id = id + 1000000;
    EXPECT_EQ(engine::objectToolHover(g.view()).item, -1);
    g.view()->id = id;
    EXPECT_EQ(engine::objectToolHover(g.view()).item, 0);
}

// A map file may link attached parts in a ring: the climb to the root ends all the same.
TEST(RemoveObjects, AttachedPartsLinkedInARingStillSelect) {
    RemovalGame g;
    g.lay({at(kRmHut, 4, 4, 512, engine::kItemAttachedPart, 2), at(kRmHut, 5, 4, 512, engine::kItemAttachedPart, 1)}, 8);
    g.hover(4, 4);
    EXPECT_EQ(g.selection(), (std::set<std::uint32_t>{0, 1}));
    // Neither is removable: both are attached parts with a link.
    EXPECT_TRUE(g.apply());
    EXPECT_FALSE(g.map().items[0].removed || g.map().items[1].removed);
}

// The selection names items of the map it was made on; after another map is loaded the same
// index is another item, which the finish must leave standing.
TEST(RemoveObjects, ASelectionOfAnEarlierMapRemovesNothing) {
    RemovalGame g;
    g.lay({at(kRmBlock, 4, 4)}, 8);
    g.hover(5, 5);
    ASSERT_EQ(g.selection(), (std::set<std::uint32_t>{0}));
    g.lay({at(kRmBlock, 8, 8)}, 8);
    EXPECT_TRUE(g.apply());
    EXPECT_FALSE(g.map().items[0].removed);
    EXPECT_TRUE(g.actions().empty());
}

TEST(RemoveObjects, CancelDropsTheSelection) {
    RemovalGame g;
    g.lay({at(kRmBlock, 4, 4)}, 8);
    g.hover(5, 5);
    engine::toolCancel(g.vm(), g.view());
    EXPECT_TRUE(g.selection().empty());
    EXPECT_EQ(g.markedItems(engine::kItemSelected), 0);
    EXPECT_FALSE(g.map().items[0].removed);
}

// A street along z at x = 4: five straight pieces, a junction, one more piece beyond it.
std::vector<Item> streetToAJunction() {
    std::vector<Item> items;
    for (int z = 0; z < 20; z += 4) items.push_back(at(kRmRoad, 4, z));
    items.push_back(at(kRmJunction, 4, 20));
    items.push_back(at(kRmRoad, 4, 24));
    return items;
}

TEST(Rename, AStreetIsSelectedUpToItsJunction) {
    RemovalGame g(64, 64);
    g.lay(streetToAJunction(), 20);
    g.hover(5, 9);
    EXPECT_EQ(g.selection(), (std::set<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.markedItems(engine::kItemSelected), 5);
    EXPECT_EQ(g.number(u"renameHovers"), 1);
    EXPECT_TRUE(g.engine->root->var(u"hovered").is(script::Tag::Object));
}

TEST(Rename, OnlyTheItemIsSelectedWhereTheStreetRuleDoesNotHold) {
    const struct Case {
        const char* name;
        std::vector<Item> items;
        int mode;
        bool areaDrag;
        int x, z;
        std::set<std::uint32_t> want;
    } cases[] = {
        {"tram piece beside a joined road piece", {at(kRmTram, 4, 0), at(kRmRoad, 4, 4)}, 20, false, 5, 1, {0}},
        {"a stop", {at(kRmStop, 4, 0), at(kRmRoad, 4, 4)}, 20, false, 5, 1, {0}},
        {"variation mode", streetToAJunction(), 21, false, 5, 9, {2}},
        {"area drag", streetToAJunction(), 20, true, 5, 9, {2}},
    };
    for (const Case& c : cases) {
        RemovalGame g(64, 64);
        g.lay(c.items, c.mode);
        g.lookDownAtCell(g.view(), c.x, c.z);
        if (c.areaDrag) engine::toolMouseDown(g.vm(), g.control(), 5, 5, 0x91);
        else g.hover(c.x, c.z);
        EXPECT_EQ(g.selection(), c.want) << c.name;
        EXPECT_EQ(g.number(c.mode == 21 ? u"variationHovers" : u"renameHovers"), 1) << c.name;
    }
}

TEST(Rename, AStreetSelectionIsCutAt512) {
    RemovalGame g(640, 8);
    std::vector<Item> lanes;
    for (int x = 0; x < 600; ++x) lanes.push_back(at(kRmLaneX, x, 3));
    g.lay(lanes, 20);
    g.hover(0, 3);
    EXPECT_EQ(g.selection().size(), 512u);
    EXPECT_EQ(*g.selection().rbegin(), 511u);
}

TEST(Rename, NamesAreRecordedInAGroupOnlyForTwoItemsOrMore) {
    const struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::string> groups;
        std::size_t records;
    } cases[] = {
        {"one building", {at(kRmBlock, 4, 4)}, {""}, 1},
        {"a street of three", {at(kRmRoad, 4, 0), at(kRmRoad, 4, 4), at(kRmRoad, 4, 8)}, {"%2"}, 3},
    };
    for (const Case& c : cases) {
        RemovalGame g;
        g.lay(c.items, 20);
        g.map().itemNames[0] = "High Street";
        g.hover(5, 5);
        EXPECT_EQ(g.selection().size(), c.items.size()) << c.name;
        EXPECT_TRUE(g.apply()) << c.name;
        EXPECT_EQ(g.groupNames(), c.groups) << c.name;
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), 1u) << c.name;
        EXPECT_EQ(c.records == 1 ? 1u : actions[0]->children.size(), c.records) << c.name;
        if (c.records == 1) EXPECT_EQ(actions[0]->newName, "High Street") << c.name;
        EXPECT_EQ(g.markedItems(engine::kItemSelected), 0) << c.name;
        EXPECT_TRUE(g.selection().empty()) << c.name;
    }
}

// Mode 21 selects one item at a time; "toolMode" is the design.
TEST(SetVariation, ADesignIsSetOnlyWhereTheTemplateOffersItAndZeroResets) {
    RemovalGame g;
    g.lay({at(kRmRoad, 4, 0), at(kRmRoadB, 4, 4), at(kRmRoad, 4, 8)}, 21);
    g.grid()->templateObjects.at("road")->var(u"<variation3>") = script::Value::integer(1);
    g.grid()->templateObjects.at("roadB")->var(u"<variation4>") = script::Value::integer(1);
    for (std::size_t i = 0; i < 3; ++i) g.map().items[i].aux = 7;
    const struct Step {
        const char* name;
        int design, z;
        std::uint32_t item, aux;
        bool recorded;
    } steps[] = {
        {"offered design", 3, 1, 0, 3, true},
        {"design not offered", 3, 5, 1, 7, false},
        {"design 0 where another is offered", 0, 5, 1, 0, true},
        {"design 0 over a set design", 0, 9, 2, 0, true},
    };
    std::size_t records = 0;
    for (const Step& s : steps) {
        g.setViewInt(u"toolMode", s.design);
        g.hover(5, s.z);
        EXPECT_EQ(g.selection(), (std::set<std::uint32_t>{s.item})) << s.name;
        EXPECT_EQ(g.number(u"variationHovers"), static_cast<int>(&s - steps) + 1) << s.name;
        EXPECT_TRUE(g.apply()) << s.name;
        EXPECT_EQ(g.map().items[s.item].aux, s.aux) << s.name;
        records += s.recorded;
        const std::vector<const engine::Action*> actions = g.actions();
        ASSERT_EQ(actions.size(), records) << s.name;
        // One item: no group.
        if (s.recorded) EXPECT_EQ(actions.back()->groupName, "") << s.name;
        if (s.recorded) EXPECT_EQ(actions.back()->variation, s.aux) << s.name;
        EXPECT_EQ(g.markedItems(engine::kItemSelected), 0) << s.name;
    }
}

TEST(ObjectToolRegistration, ModesShareTheirHandlersAsRegistered) {
    RemovalGame g;
    using Finish = bool (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    using Cancel = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*);
    using Move = void (*)(script::VM&, engine::ControlObj*, engine::GridObj*, float, float);
    const struct Case {
        int number;
        Move move;
        Finish finish;
        Cancel cancel;
    } cases[] = {
        {10, engine::createStopMove, engine::constructFinish, engine::constructCancel},
        {7, engine::placeObjectMove, engine::constructFinish, engine::constructCancel},
        {8, engine::removeObjectsMove, engine::removeObjectsFinish, engine::removeObjectsCancel},
        {20, engine::renameMove, engine::renameFinish, engine::renameCancel},
        {21, engine::renameMove, engine::renameFinish, engine::renameCancel},
    };
    for (const Case& c : cases) {
        // Modes 8, 10 and 20 are made curve-aware on top of what the object tools registered.
        const engine::ToolMode* mode = c.number == 8    ? &engine::savedRemovalMode()
                                       : c.number == 10 ? &engine::stopWrap().saved
                                       : c.number == 20 ? &engine::savedRenameMode()
                                                        : engine::findToolMode(c.number);
        ASSERT_NE(mode, nullptr) << c.number;
        EXPECT_FALSE(mode->press || mode->release || mode->rightPress) << c.number;
        ASSERT_TRUE(mode->move.target<Move>() && mode->finish.target<Finish>() && mode->cancel.target<Cancel>()) << c.number;
        EXPECT_EQ(*mode->move.target<Move>(), c.move) << c.number;
        EXPECT_EQ(*mode->finish.target<Finish>(), c.finish) << c.number;
        EXPECT_EQ(*mode->cancel.target<Cancel>(), c.cancel) << c.number;
    }
    // The place tool's turn takes exactly one argument.
    for (const char16_t* call : {u"turnWithout", u"turnWithTwo"}) {
        g.errors.clear();
        g.run(call);
        ASSERT_FALSE(g.errors.empty());
        EXPECT_NE(g.errors.front().find("Wrong number of arguments"), std::string::npos) << g.errors.front();
    }
}

} // namespace
