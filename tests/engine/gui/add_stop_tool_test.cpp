// The add-stop tool on a real engine's grid and a real transport line of its simulation: which
// item becomes a temporary stop, what gets selected and unselected, what the line keeps, and the
// events. The pointer looks straight down through a camera the map view is given; the map's view
// mode shows no items, so the pick lands on the terrain of the cell below.
#include "engine/gui/add_stop_tool.h"

#include "engine/gui/control.h"
#include "engine/map/item_edits.h"
#include "engine/sim/transport/lines.h"
#include "engine/sim/state.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/modes.h"
#include "tests/engine/item_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::ControlObj;
using script::Object;
using script::Tag;
using script::Value;

namespace {

constexpr std::uint32_t kStop = 0x2000, kTemp = 0x100000;

// A map view ("gsGridPlayer") whose events are counted by the start script and a line of the
// grid's simulation made by the script ("createLine" on the grid's lines object).
struct StopGame : ItemGame {
    Object* view = nullptr;
    script::Ref<Object> line;
    bool busPlatform = true;

    // `more` runs after the map view is made; it makes "$line" and hands it to the map view.
    explicit StopGame(const std::string& more = "$line = $g.lines.createLine();\n$mv.toolLine = $line;\n")
        : ItemGame("$g = new_grid(this);\n$g.setSize(64, 64);\n"
                   "$mv = new_gridPlayer(this); $hover = 0; $added = 0; $last = 0;\n"
                   "event $mv.onHoverAddStop :: ($c) { $hover = $hover + 1; $last = $c; };\n"
                   "event $mv.onAddStop :: () { $added = $added + 1; };\n" +
                   more) {
        view = var(u"mv");
        for (const std::string& e : errors) ADD_FAILURE() << e;
        if (!view) ADD_FAILURE() << "no map view";
        if (!view) return;
        line = var(u"line");
        if (!line) ADD_FAILURE() << "no line";
        engine::simLineHooks.busPlatformAtTramStop = [this](script::VM&, engine::GridObj*, std::uint32_t) {
            return busPlatform ? 4 : -1;
        };
        vm().setMember(Value::object(grid()), u"viewMode", Value::integer(2));
        vm().setMember(Value::object(view), u"grid", Value::object(grid()));
    }
    ~StopGame() { engine::simLineHooks = {}; }
    ControlObj* control() { return dynamic_cast<ControlObj*>(view); }
    // Templates: 0 bus stop (type 3), 1 tram stop (11), 2 train station track without the stop
    // flag, 3 a house with the stop flag but type 20, 4 a ferry stop (17), 5 a 2 x 3 bus stop.
    void standardTemplates() {
        tpl("bus", {.type = 3, .flags = kStop});
        tpl("tram", {.type = 11, .flags = kStop});
        tpl("station-track", {.type = 20});
        tpl("house", {.type = 20, .flags = kStop});
        tpl("ferry", {.type = 17, .flags = kStop});
        tpl("wide", {.width = 2, .length = 3, .type = 4, .flags = kStop});
    }
    void place(std::vector<Item> items) {
        build({"bus", "tram", "station-track", "house", "ferry", "wide"}, std::move(items));
    }
    void move(float x = 5, float y = 5) { engine::addStopMove(vm(), control(), grid(), x, y); }
    // The pointer's point (5, 5) looks down on cell (x, z), whose terrain is raised to `worldY`.
    void pickCell(int x, int z, float worldY = 0) {
        const int level = static_cast<int>(std::lround(worldY * 256.0f / map().cellSize));
        for (int dz = 0; dz <= 1; ++dz)
            for (int dx = 0; dx <= 1; ++dx)
                map().heights[static_cast<std::size_t>(z + dz) * map().width + (x + dx)] = static_cast<std::int16_t>(level);
        lookDownAtCell(view, x, z);
    }
    // The pointer looks down beside the map.
    void pickNothing() { lookDownAt(view, 10000, 10000); }
    // The items of the current map that carry the selection bit.
    std::vector<int> selected() {
        std::vector<int> out;
        for (std::size_t i = 0; i < map().items.size(); ++i)
            if (map().items[i].flags & 0x100) out.push_back(static_cast<int>(i));
        return out;
    }
    int hovers() { return engine->root->var(u"hover").toInt(); }
    int added() { return engine->root->var(u"added").toInt(); }
    Value last() { return vm().resolve(engine->root->var(u"last")); }
    // The line's stops in route order, each item with "t" when it is temporary.
    std::string stops() {
        const engine::sim::LineState* l = engine::sim::lineOf(line.get());
        std::string all;
        if (l)
            for (const engine::sim::LineStopState& stop : l->stops)
                all += (all.empty() ? "" : " ") + std::to_string(stop.item) + (engine::sim::isTemporaryStop(stop) ? "t" : "");
        return all;
    }
};

TEST(AddStopTool, HoverObjectBecomesATemporaryStop) {
    StopGame g;
    g.standardTemplates();
    g.place({at(5, 10, 20)});
    const script::Ref<Object> controller = engine::gridItemController(g.vm(), g.grid(), 0);
    ASSERT_TRUE(controller);
    g.view->var(u"hoverObject") = Value::object(controller.get());
    g.view->var(u"toolMode") = Value::integer(0);

    g.move();
    EXPECT_EQ(g.stops(), "0t");
    EXPECT_EQ(g.selected(), std::vector<int>{0});
    EXPECT_EQ(g.hovers(), 1);
    ASSERT_TRUE(g.last().is(Tag::Object)) << int(g.last().tag()) << " " << g.last().toUtf8() << g.stops();
    EXPECT_EQ(g.last().objectPtr(), controller.get());
    // The target is the footprint's middle cell: (10 + 2/2, 20 + 3/2).
    EXPECT_EQ(engine::toolState(g.view)->hoverX, 11);
    EXPECT_EQ(engine::toolState(g.view)->hoverZ, 21);

    // Moving within the same cell does nothing.
    g.move(5.1f, 5.1f);
    EXPECT_EQ(g.stops(), "0t");
    EXPECT_EQ(g.hovers(), 1);

    // Over an empty cell: the temporary stop goes, its footprint is unselected, null reported.
    g.view->var(u"hoverObject") = Value::null();
    g.pickCell(40, 40);
    g.move();
    EXPECT_EQ(g.stops(), "");
    EXPECT_TRUE(g.selected().empty());
    EXPECT_EQ(g.hovers(), 2);
    EXPECT_TRUE(g.last().is(Tag::Null));
    EXPECT_TRUE(engine::simLineTempStopItems(g.line.get()).empty());
}

TEST(AddStopTool, PickedCellTakesTheNearestHeight) {
    StopGame g;
    g.standardTemplates();
    // Heights in map units (base height 512): the house is no stop; item 4 lies outside the
    // 3 x 3 cells around (10, 10); item 5 is a preview.
    g.place({at(0, 10, 10, 256), at(0, 11, 10, 768), at(3, 10, 11, 512), at(0, 9, 9, 520), at(0, 12, 10, 512),
             at(0, 10, 9, 512, kTemp)});
    const float cell = g.map().cellSize;
    g.pickCell(10, 10, 512.0f * cell / 256.0f);
    g.move();
    EXPECT_EQ(g.stops(), "3t");
    EXPECT_EQ(g.selected(), std::vector<int>{3});
    ASSERT_TRUE(g.last().is(Tag::Object));
    EXPECT_EQ(g.last().objectPtr()->var(u"<item>").toInt(), 3);

    // Equal distances (256 below and above): the one listed first stays. The previous temporary
    // stop (item 3) is no longer in the item list, so nothing is unselected.
    g.place({at(0, 20, 20, 768), at(0, 21, 20, 256)});
    const std::vector<std::uint32_t> order = engine::gridItemsNear(g.vm(), g.grid(), 19, 19, 21, 21);
    ASSERT_EQ(order.size(), 2u);
    g.pickCell(20, 20, 512.0f * cell / 256.0f);
    g.move();
    EXPECT_EQ(g.stops(), std::to_string(order[0]) + "t");
    EXPECT_EQ(g.selected(), std::vector<int>{static_cast<int>(order[0])});
}

TEST(AddStopTool, CandidatesByMode) {
    StopGame g;
    g.standardTemplates();
    g.place({at(0, 1, 1), at(1, 3, 1), at(2, 5, 1), at(3, 7, 1), at(4, 9, 1), at(0, 11, 1)});
    g.map().items[5].removed = true;
    const struct Case {
        const char* name;
        std::uint32_t item;
        int mode;
        bool platform;
        bool want;
    } cases[] = {
        {"bus stop, bus", 0, 0, true, true},
        {"bus stop, tram", 0, 1, true, false},
        {"bus stop, mode 5", 0, 5, true, false},
        {"tram stop, tram", 1, 1, true, true},
        {"tram stop, bus with a bus platform", 1, 0, true, true},
        {"tram stop, bus without a bus platform", 1, 0, false, false},
        {"train station without the stop flag, tram", 2, 1, true, true},
        {"train station, bus", 2, 0, true, false},
        {"train station, mode 5", 2, 5, true, false},
        {"stop flag on a house", 3, 0, true, false},
        {"ferry stop, mode 3", 4, 3, true, true},
        {"ferry stop, mode 2", 4, 2, true, false},
        {"removed bus stop", 5, 0, true, false},
        {"outside the item list", 6, 0, true, false},
    };
    for (const Case& c : cases) {
        g.busPlatform = c.platform;
        EXPECT_EQ(engine::addStopCandidate(g.vm(), g.grid(), c.item, c.mode), c.want) << c.name;
    }
}

TEST(AddStopTool, ModeFiveOnlyDropsAndRefusedStopsReportNull) {
    StopGame g;
    g.standardTemplates();
    g.place({at(0, 10, 10), at(0, 30, 30)});
    g.pickCell(10, 10);
    g.move();
    EXPECT_EQ(g.stops(), "0t");
    EXPECT_EQ(g.selected(), std::vector<int>{0});

    g.view->var(u"toolMode") = Value::integer(5);
    g.pickCell(30, 30);
    g.move();
    EXPECT_EQ(g.stops(), "");
    EXPECT_TRUE(g.selected().empty());
    EXPECT_TRUE(g.last().is(Tag::Null));
    EXPECT_EQ(g.hovers(), 2);

    // The line refuses item 0 once it is a stop other than the first.
    ASSERT_EQ(engine::simLineAddStop(g.vm(), g.line.get(), 1, false), 0);
    ASSERT_EQ(engine::simLineAddStop(g.vm(), g.line.get(), 0, false), 1);
    g.view->var(u"toolMode") = Value();  // undefined counts as 0
    g.pickCell(10, 11);
    g.move();
    EXPECT_EQ(g.stops(), "1 0");
    EXPECT_TRUE(g.selected().empty());
    EXPECT_TRUE(g.last().is(Tag::Null));
    EXPECT_EQ(g.hovers(), 3);

    // No hit: nothing at all, the hover cell stays.
    g.pickNothing();
    g.move();
    EXPECT_EQ(g.stops(), "1 0");
    EXPECT_EQ(g.hovers(), 3);
}

TEST(AddStopTool, FinishAndCancel) {
    StopGame g;
    g.standardTemplates();
    g.place({at(5, 10, 10), at(0, 30, 30)});
    // Finish without temporary stops: null, no "onAddStop".
    EXPECT_TRUE(engine::addStopFinish(g.vm(), g.control(), g.grid()));
    EXPECT_EQ(g.stops(), "");
    EXPECT_EQ(g.hovers(), 1);
    EXPECT_EQ(g.added(), 0);

    // A lone temporary stop is committed: the line keeps it.
    g.pickCell(10, 10);
    g.move();
    EXPECT_EQ(g.stops(), "0t");
    EXPECT_TRUE(engine::addStopFinish(g.vm(), g.control(), g.grid()));
    EXPECT_EQ(g.stops(), "0");
    EXPECT_TRUE(g.selected().empty());
    EXPECT_EQ(g.hovers(), 3);
    EXPECT_TRUE(g.last().is(Tag::Null));
    EXPECT_EQ(g.added(), 1);
    // The hover cell stays: the same cell does nothing after a finish.
    g.move();
    EXPECT_EQ(g.stops(), "0");

    g.pickCell(30, 30);
    g.move();
    EXPECT_EQ(g.stops(), "0 1t");
    EXPECT_EQ(g.selected(), std::vector<int>{1});
    engine::addStopCancel(g.vm(), g.control(), g.grid());
    EXPECT_EQ(g.stops(), "0");
    EXPECT_TRUE(g.selected().empty());
    // Without a grid the temporary stops still go.
    ASSERT_EQ(engine::simLineAddStop(g.vm(), g.line.get(), 1, true), 1);
    engine::addStopCancel(g.vm(), g.control(), nullptr);
    EXPECT_EQ(g.stops(), "0");

    // A destroyed line (deleted with it): move and cancel do nothing, finish only reports null.
    g.vm().destroy(g.line.get());
    EXPECT_EQ(engine::simLineType(g.line.get()), -1);
    g.pickCell(12, 12);
    g.move();
    engine::addStopCancel(g.vm(), g.control(), g.grid());
    EXPECT_TRUE(g.selected().empty());
    const int before = g.hovers();
    EXPECT_TRUE(engine::addStopFinish(g.vm(), g.control(), g.grid()));
    EXPECT_EQ(g.hovers(), before + 1);
    EXPECT_EQ(g.added(), 1);
}

TEST(AddStopTool, TheScriptAloneChoosesTheLineAndTheKind) {
    // The script writes the declared fields, as the game's line editor does.
    // The mode first: entering a mode resets the tool's line and kind.
    StopGame g("$mv.grid = $g;\n$mv.editMode = 9;\n"
               "$line = $g.lines.createLine();\n$mv.toolLine = $line;\n$mv.toolMode = 1;\n");
    g.standardTemplates();
    g.place({at(2, 20, 20), at(0, 21, 20)});
    g.pickCell(20, 20, 512.0f * g.map().cellSize / 256.0f);
    // A pointer move over the map view, which hands it to its tool mode (9, set by the script).
    g.control()->mouseMove(g.vm(), 5, 5, 0, 0, 0);
    // Kind 1 takes the train station and passes over the bus stop beside it.
    EXPECT_EQ(g.stops(), "0t");
    EXPECT_EQ(g.selected(), std::vector<int>{0});
    EXPECT_EQ(g.hovers(), 1);
    const script::Ref<Object> controller = engine::gridItemController(g.vm(), g.grid(), 0);
    ASSERT_TRUE(g.last().is(Tag::Object)) << g.last().toUtf8();
    EXPECT_EQ(g.last().objectPtr(), controller.get());

    // The object under the pointer, as the script records it, wins over the pick.
    const script::Ref<Object> busStop = engine::gridItemController(g.vm(), g.grid(), 1);
    g.vm().setMember(Value::object(g.view), u"toolMode", Value::integer(0));
    g.vm().setMember(Value::object(g.view), u"hoverObject", Value::object(busStop.get()));
    g.control()->mouseMove(g.vm(), 5, 5, 0, 0, 0);
    EXPECT_EQ(g.stops(), "1t");
    EXPECT_EQ(g.selected(), std::vector<int>{1});
    ASSERT_TRUE(g.last().is(Tag::Object));
    EXPECT_EQ(g.last().objectPtr()->var(u"<item>").toInt(), 1);
}

TEST(AddStopTool, RegisteredAsToolModeNine) {
    StopGame g;
    const engine::ToolMode* mode = engine::findToolMode(9);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->move && mode->finish && mode->cancel);
    EXPECT_FALSE(mode->press || mode->release || mode->rightPress);
}

} // namespace
