// A line built in a running game: the synthetic city game's start script loads its map, makes a
// line and a bus through the line natives, and the add-stop tool's path adds the stops of one of
// the city's own bus routes; the bus comes onto the map and halts at every stop.
#include "engine/sim/transport/lines.h"
#include "engine/sim/state.h"
#include "engine/sim/run/simulation.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/city_map_builder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// The city game's files with a start script of our own: the templates loaded as the game's script
// loads them, the map loaded, then `more`.
struct CityLineGame {
    std::unique_ptr<ScriptedGame> game;
    explicit CityLineGame(const std::string& more) {
        CityMapOptions o;
        GameFiles files = syntheticCityGame(o, "user");
        // Keep the template loads; the saves and the frame loop of the game's script go.
        const std::string loads = takeCityTemplateLoads(files);
        game = std::make_unique<ScriptedGame>(loads + "$g.timeSpeed = 4;\nprint(\"city \" + $g.loadFromFile(\"maps/city.grid\"));\n" +
                                                  more,
                                              files);
    }
};

TEST(CityLine, ABusOfAScriptMadeLineHaltsAtEveryStopTheToolAdds) {
    CityLineGame city("$line = $g.lines.createLine();\n"
                      "$bus = $line.addVehicle(\"bus\");\n"
                      "event $bus.onSpawn :: () { print(\"spawn\"); };\n");
    ScriptedGame& g = *city.game;
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
    ASSERT_EQ(g.printed.front(), "city true");
    engine::SimState* s = engine::sim::simOf(g.grid());
    ASSERT_TRUE(s);
    script::Object* line = g.var(u"line");
    script::Object* bus = g.var(u"bus");
    ASSERT_TRUE(line && bus);
    // The stops of the city's first saved line, added as the tool adds them, then the loop closed.
    std::vector<int> items;
    for (const engine::sim::LineStopState& stop : s->lines.at(0).stops) items.push_back(stop.item);
    ASSERT_EQ(items.size(), 4u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(engine::simLineAddStop(g.vm(), line, items[i], false), static_cast<int>(i));
    EXPECT_EQ(engine::simLineAddStop(g.vm(), line, items[0], false), 0);
    const engine::sim::LineState& made = *engine::sim::lineOf(line);
    ASSERT_TRUE(made.closed);
    for (const engine::sim::LineStopState& stop : made.stops) EXPECT_EQ(stop.legReachable, 1) << stop.item;

    std::set<int> haltedAt;
    g.printed.clear();
    for (int f = 0; f < 6000 && haltedAt.size() < items.size(); ++f) {
        engine::tickSimulation(g.vm(), g.grid(), 1.0f / 60);
        const engine::sim::VehicleState* v = engine::sim::vehicleOf(bus);
        ASSERT_TRUE(v);
        if (v->halted) haltedAt.insert(v->nextStop);
    }
    EXPECT_EQ(haltedAt.size(), items.size());
    ASSERT_FALSE(g.printed.empty());
    EXPECT_EQ(g.printed.front(), "spawn");
}

// The city's saved parked cars come back parked on the bays beside the streets, lanes that lead
// nowhere: no out-links, so no moving car is ever routed through a parked one.
TEST(CityLine, ParkedCarsStandOnBayLanesWithoutOutLinks) {
    CityLineGame city("");
    ScriptedGame& g = *city.game;
    for (const std::string& e : g.errors) ADD_FAILURE() << e;
    ASSERT_EQ(g.printed.front(), "city true");
    const engine::SimState* s = engine::sim::simOf(g.grid());
    ASSERT_TRUE(s);
    int parked = 0;
    for (const engine::sim::Mover& m : s->movers) {
        if (m.state != engine::sim::MoverState::Active || !m.parked) continue;
        ++parked;
        ASSERT_FALSE(m.track.nodes.empty());
        for (const std::int32_t n : m.track.nodes) {
            ASSERT_GE(n, 0);
            EXPECT_TRUE(s->graph.nodes.at(static_cast<std::size_t>(n)).next.empty()) << "node " << n;
        }
    }
    EXPECT_EQ(parked, CityMapOptions{}.parked);
}

} // namespace
} // namespace vesk::test
