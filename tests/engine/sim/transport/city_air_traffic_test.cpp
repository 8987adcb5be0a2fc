// The synthetic city's airport and helicopter line, loaded by the city game's own template loads:
// the airport's lanes must give the airplane spawner what it walks and searches (one landing
// entry, arrival stand, departure stand and take-off exit; a runway on which two straight walks
// of 15 lanes reach the touchdown and the roll end, and back from the exit the rotation lane and
// the run start; taxi routes to and from the stands), and in a run airplanes land and take off
// there while the helicopter flies between its heliports.
#include "engine/sim/transport/aircraft.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/state.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/city_map_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// The city game with its airport: the templates loaded as its start script loads them, the map
// loaded, the airplanes named; no saves and no frame loop.
struct CityAirGame {
    std::unique_ptr<ScriptedGame> game;
    CityAirGame() {
        CityMapOptions o;
        o.airport = true;
        GameFiles files = syntheticCityGame(o, "user");
        // Keep the template loads; the saves and the frame loop of the game's script go.
        const std::string loads = takeCityTemplateLoads(files);
        game = std::make_unique<ScriptedGame>(loads + "$g.timeSpeed = 4;\nprint(\"city \" + $g.loadFromFile(\"maps/city.grid\"));\n"
                                                      "$g.vehicles.setAirplanes(\"plane\");\n",
                                              files);
    }
    engine::SimState* state() { return engine::sim::simOf(game->grid()); }
};

const engine::LaneNode& airLaneOf(const engine::SimState& s, int n) { return s.graph.nodes.at(static_cast<std::size_t>(n)); }

TEST(CityAirTraffic, TheAirportGivesTheSpawnerItsWalksAndTaxiRoutes) {
    CityAirGame city;
    for (const std::string& e : city.game->errors) ADD_FAILURE() << e;
    ASSERT_EQ(city.game->printed.front(), "city true");
    engine::SimState* s = city.state();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->airStarts.size(), 1u);
    ASSERT_EQ(s->gateEnds.size(), 1u);
    ASSERT_EQ(s->gateStarts.size(), 1u);
    ASSERT_EQ(s->airEnds.size(), 1u);
    const int entry = static_cast<int>(s->airStarts[0]), exit = static_cast<int>(s->airEnds[0]);
    std::vector<int> path;
    float cost = 0;

    // Arrival: 15 lanes of 0.7 units to the touchdown, 15 more to the roll end, a taxi route on.
    const int touchdown = engine::sim::walkStraight(s->graph, entry, false);
    ASSERT_GE(touchdown, 0);
    const int rollEnd = engine::sim::walkStraight(s->graph, touchdown, false);
    ASSERT_GE(rollEnd, 0);
    EXPECT_NEAR(airLaneOf(*s, touchdown).p0.x - airLaneOf(*s, entry).p0.x, 10.5f, 1e-3f);
    EXPECT_NEAR(airLaneOf(*s, rollEnd).p0.x - airLaneOf(*s, entry).p0.x, 21.0f, 1e-3f);
    EXPECT_NE(rollEnd, exit);
    ASSERT_TRUE(s->graph.search(rollEnd, static_cast<int>(s->gateEnds[0]), false, path, cost));
    EXPECT_EQ(path.back(), static_cast<int>(s->gateEnds[0]));

    // Departure: back from the exit to the rotation lane and the run start (the runway's second
    // lane), reached from the departure stand.
    const int rotation = engine::sim::walkStraight(s->graph, exit, true);
    ASSERT_GE(rotation, 0);
    const int runStart = engine::sim::walkStraight(s->graph, rotation, true);
    ASSERT_GE(runStart, 0);
    EXPECT_NEAR(airLaneOf(*s, runStart).p0.x - airLaneOf(*s, entry).p0.x, 0.7f, 1e-3f);
    EXPECT_NEAR(airLaneOf(*s, runStart).p0.z, airLaneOf(*s, entry).p0.z, 1e-3f);
    ASSERT_TRUE(s->graph.search(static_cast<int>(s->gateStarts[0]), runStart, false, path, cost));
    EXPECT_EQ(path.back(), runStart);

    // The helicopter line: two heliports whose legs are direct flights.
    const engine::sim::LineState* heli = nullptr;
    for (const engine::sim::LineState& line : s->lines)
        if (line.type == engine::sim::LineType::Air) heli = &line;
    ASSERT_TRUE(heli);
    ASSERT_EQ(heli->stops.size(), 2u);
    for (const engine::sim::LineStopState& stop : heli->stops) {
        EXPECT_EQ(stop.legReachable, 1) << stop.item;
        EXPECT_GE(stop.legStart, 0);
        EXPECT_GE(stop.legEnd, 0);
        EXPECT_NE(stop.legStart, stop.legEnd);
    }
}

TEST(CityAirTraffic, AirplanesLandAndTakeOffAndTheHelicopterFliesBetweenItsHeliports) {
    CityAirGame city;
    engine::SimState* s = city.state();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->gateStarts.size(), 1u);
    const int departureStand = static_cast<int>(s->gateStarts[0]);
    int heliLine = -1;
    for (std::size_t l = 0; l < s->lines.size(); ++l)
        if (s->lines[l].type == engine::sim::LineType::Air) heliLine = static_cast<int>(l);
    ASSERT_GE(heliLine, 0);
    ASSERT_FALSE(s->lines[static_cast<std::size_t>(heliLine)].vehicles.empty());
    const int heli = s->lines[static_cast<std::size_t>(heliLine)].vehicles.front();

    // Aircraft movers by index: the mover's id and whether it set off from the departure stand. A
    // slot freed by a finished aircraft may take the next one in the same tick: a new id tells.
    struct Flight {
        std::uint16_t id;
        bool departs;
    };
    std::map<std::size_t, Flight> flying;
    int arrivals = 0, departures = 0, landed = 0, leftTheMap = 0;
    std::vector<int> heliStops;
    const auto finish = [&](const Flight& f) { (f.departs ? leftTheMap : landed) += 1; };
    for (int f = 0; f < 9000 && (landed == 0 || leftTheMap == 0 || heliStops.size() < 2); ++f) {
        engine::tickSimulation(city.game->vm(), city.game->grid(), 1.0f / 60);
        for (std::size_t m = 0; m < s->movers.size(); ++m) {
            const engine::sim::Mover& mv = s->movers[m];
            const bool now = mv.state == engine::sim::MoverState::Active && mv.aircraft;
            const auto was = flying.find(m);
            if (was != flying.end() && (!now || was->second.id != mv.id)) {
                finish(was->second);
                flying.erase(was);
            }
            if (now && !flying.count(m)) {
                const bool departs = !mv.track.nodes.empty() && mv.track.nodes.front() == departureStand;
                flying[m] = {mv.id, departs};
                (departs ? departures : arrivals) += 1;
            }
        }
        const engine::sim::VehicleState& v = s->vehicles.at(static_cast<std::size_t>(heli));
        if (v.halted && heliStops.size() < 2 && (heliStops.empty() || heliStops.back() != v.nextStop)) heliStops.push_back(v.nextStop);
    }
    EXPECT_GT(arrivals, 0);
    EXPECT_GT(departures, 0);
    EXPECT_GT(landed, 0) << "no arrival reached its stand";
    EXPECT_GT(leftTheMap, 0) << "no departure climbed out";
    // It starts at the first heliport and halts at the second, then back at the first.
    EXPECT_EQ(heliStops, (std::vector<int>{1, 0}));
    EXPECT_EQ(s->aircraftCount, static_cast<std::uint32_t>(flying.size()));
}

} // namespace
} // namespace vesk::test
