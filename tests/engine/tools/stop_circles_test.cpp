// The catchment circles of the active stop controllers: where the map renderer draws them, how
// big, and which controllers give none (inactive, not a stop, item gone, no map).
#include "engine/sim/transport/line_natives.h"
#include "engine/tools/item_controllers.h"
#include "engine/tools/stop_circles.h"
#include "tests/engine/citizen_town.h"
#include "tests/engine/item_game.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vesk;
using namespace vesk::test;
using engine::StopCircle;
using script::Object;
using script::Value;

namespace {

constexpr std::uint32_t kStopTemplateFlag = 0x2000;

// A 64 x 64 map (cell size 3) with a 3 x 3 stop at cell (10, 20), a 2 x 1 stop turned a quarter at
// (40, 5) and a 1 x 1 item that is no stop at (0, 0).
struct CircleGame : ItemGame {
    CircleGame() {
        tpl("stop3", {.width = 3, .length = 3, .type = 20, .flags = kStopTemplateFlag});
        tpl("stop21", {.width = 2, .length = 1, .type = 20, .flags = kStopTemplateFlag});
        tpl("box", {.type = 4});
        build({"stop3", "stop21", "box"}, {at(0, 10, 20), at(1, 40, 5, 512, 0, 0, 1), at(2, 0, 0)});
        for (const std::string& e : errors) ADD_FAILURE() << e;
    }
    Object* controller(std::uint32_t item) { return engine::itemController(vm(), grid(), item); }
    // The active bit of the controller's flags word; script modules start with it set.
    static void setActive(Object* c, bool on) {
        if (on)
            c->flags |= 0x10000u;
        else
            c->flags &= ~0x10000u;
    }
    std::vector<StopCircle> circles() {
        std::vector<StopCircle> out{{1, 2, 3}};  // replaced, never appended to
        engine::visibleStopCircles(vm(), grid(), out);
        return out;
    }
};

TEST(StopCircles, CentreAndRadiusOfActiveStops) {
    CircleGame g;
    Object* big = g.controller(0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->cls->name, "gsTransportStopController");
    std::vector<StopCircle> c = g.circles();
    ASSERT_EQ(c.size(), 1u);
    // ((3 >> 1) + 10 - 32) x 3, ((3 >> 1) + 20 - 32) x 3
    EXPECT_EQ(c[0].x, -63.0f);
    EXPECT_EQ(c[0].z, -33.0f);
    EXPECT_EQ(c[0].radius, 100.0f) << "no type";

    struct Case {
        Value type;
        float radius;
    } const cases[] = {{Value::integer(0), 100}, {Value::integer(1), 100}, {Value::integer(2), 150},
                       {Value::integer(7), 150}, {Value::number(2.5f), 150}};
    for (const Case& k : cases) {
        g.vm().setMember(Value::object(big), u"type", k.type);
        c = g.circles();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].radius, k.radius) << g.vm().toFloat(k.type);
    }

    // A 2 x 1 stop turned a quarter covers 1 x 2 cells: ((1 >> 1) + 40 - 32) x 3, ((2 >> 1) + 5 - 32) x 3.
    g.setActive(big, false);
    EXPECT_TRUE(g.circles().empty()) << "inactive";
    ASSERT_NE(g.controller(1), nullptr);
    c = g.circles();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].x, 24.0f);
    EXPECT_EQ(c[0].z, -78.0f);
}

TEST(StopCircles, ControllersThatGiveNoCircle) {
    CircleGame g;
    Object* box = g.controller(2);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->cls->name, "gsGridItemController");
    g.setActive(box, true);
    EXPECT_TRUE(g.circles().empty()) << "not a stop";

    Object* stop = g.controller(0);
    g.setActive(stop, true);
    ASSERT_EQ(g.circles().size(), 1u);
    stop->var(u"<item>") = Value::integer(99);
    EXPECT_TRUE(g.circles().empty()) << "item index past the items";
    stop->var(u"<item>") = Value::integer(0);
    g.map().items[0].removed = true;
    EXPECT_TRUE(g.circles().empty()) << "item removed";
    g.map().items[0].removed = false;
    g.map().items[0].templateIndex = 9;
    EXPECT_TRUE(g.circles().empty()) << "template index past the templates";
    g.map().items[0].templateIndex = 0;
    ASSERT_EQ(g.circles().size(), 1u);

    std::vector<StopCircle> out{{1, 2, 3}};
    engine::visibleStopCircles(g.vm(), nullptr, out);
    EXPECT_TRUE(out.empty()) << "no grid";
    g.grid()->data.reset();
    out = {{1, 2, 3}};
    engine::visibleStopCircles(g.vm(), g.grid(), out);
    EXPECT_TRUE(out.empty()) << "no map";
}

TEST(StopCircles, AStopOfTheSimulationAndTheControllerMapGivesOneCircle) {
    Town t(Citizenry::map({}));
    engine::GridObj* grid = t.g.grid();
    Object* simulation = engine::simStopController(grid, 3);  // the town's bus stop
    ASSERT_NE(simulation, nullptr);
    ASSERT_EQ(engine::simStopControllers(grid).size(), 1u);
    ASSERT_EQ(engine::itemController(t.g.vm(), grid, 3), simulation) << "the controller map holds it too";
    std::vector<StopCircle> out;
    engine::visibleStopCircles(t.g.vm(), grid, out);
    EXPECT_EQ(out.size(), 1u);
}

} // namespace
