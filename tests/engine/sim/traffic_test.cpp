// Background traffic: train and boat targets from the map's sources, road trips and their
// destinations, consists from script arrays, tall boats under low roads, parked cars, despawning
// and citizens' cars handed back on arrival.
#include "engine/objects/model_obj.h"
#include "engine/sim/traffic.h"
#include "script/heap.h"
#include "tests/engine/sim_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Value;

namespace {

// Builds a small lane graph per case, gives the traffic simulation a few starts, ends and
// consists, and checks the movers, counters and node owners that come out. Lanes are made first,
// because the start and end lists hold the node numbers they return. Consists reach the simulation
// as nested script arrays on the vehicles object, or as Unit lists put straight into the state.
// The cases then step the whole simulation or call the spawn, park and despawn functions directly,
// and read the result from the shared state s.
Value names(const std::vector<std::string>& list) {
    std::vector<Value> values;
    for (const std::string& n : list) values.push_back(Value::string(n.c_str()));
    return Value::array(new script::ArrayObj(std::move(values)));
}

Value consists(const std::vector<std::vector<std::string>>& list) {
    std::vector<Value> values;
    for (const auto& c : list) values.push_back(names(c));
    return Value::array(new script::ArrayObj(std::move(values)));
}

// A grid of 8-unit cells (512 units across) with a vehicles object and a car model.
struct Traffic : SimGame {
    int car = -1;
    Traffic() {
        s.graph = emptyGraph(64, 64, 8.0f);
        s.vehiclesObject = object("gsScript");
        // The 2 and 2 make a car 4 long, which the parking case relies on for its position of 3.
        car = model("car", unitModel(2, 2));
    }
    // A chain of `count` lanes of length 10 along x from x0 at row z.
    std::vector<int> chain(float x0, float z, int count, std::uint32_t flags, float y = 0) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            // Lane i ends at the x where lane i + 1 begins, so the lanes join end to end: ten
            // lanes from -50 cover -50 to 50.
            const float x = x0 + 10.0f * static_cast<float>(i);
            out.push_back(lane({x, y, z}, {x + 10, y, z}, flags));
        }
        return out;
    }
    void member(const char16_t* name, const Value& v) { s.vehiclesObject->var(name) = v; }
    void step(int times = 1) {
        for (int i = 0; i < times; ++i) stepTraffic(vm(), s, 0.1f);
    }
};

TEST(Traffic, TrainsNeedFourRailStarts) {
    for (const int starts : {3, 4}) {
        Traffic t;
        const std::vector<int> rail = t.chain(-100, 0, 10, kLaneRailway);
        t.model("loco", unitModel(3, 3));
        t.member(u"<passengerTrains>", consists({{"loco", "loco"}}));
        t.member(u"<cargoTrains>", consists({{"loco"}}));
        // Even i goes to the passenger list and odd i to the cargo list: 3 starts split 2 and 1, 4
        // split 2 and 2. The limit thus concerns both lists together, and a lane entered several
        // times counts each time.
        for (int i = 0; i < starts; ++i) (i % 2 ? t.s.cargoTrainStarts : t.s.passengerTrainStarts).push_back(static_cast<std::uint32_t>(rail[0]));
        t.s.passengerTrainEnds = t.s.cargoTrainEnds = {static_cast<std::uint32_t>(rail.back())};
        t.step(5);
        EXPECT_EQ(t.s.trainCount, starts == 4 ? 1u : 0u) << starts;
        if (starts != 4) continue;
        const Mover& train = t.s.movers.front();
        EXPECT_EQ(train.rail, 1);
        EXPECT_EQ(train.track.nodes.front(), rail[0]);
        EXPECT_EQ(train.track.nodes.back(), rail.back());
        EXPECT_EQ(t.s.roadVehicles, 0u);
    }
}

TEST(Traffic, BoatsUpToTheRootOfTheirStarts) {
    for (const int starts : {3, 4}) {
        Traffic t;
        const std::vector<int> water = t.chain(-200, 0, 40, kLaneWater);
        t.model("boat", unitModel(3, 3));
        t.member(u"<boats>", consists({{"boat"}}));
        for (int i = 0; i < starts; ++i) t.s.boatStarts.push_back(static_cast<std::uint32_t>(water[static_cast<std::size_t>(i)]));
        t.s.boatEnds = {static_cast<std::uint32_t>(water.back())};
        // The peak over 150 steps (15 s) is kept, so a boat that enters late still counts and one
        // too many at any step fails the case.
        std::uint32_t most = 0;
        for (int i = 0; i < 150; ++i) {
            t.step();
            most = std::max(most, t.s.boatCount);
        }
        // The root is rounded down: 3 starts allow 1 boat, 4 allow 2.
        EXPECT_EQ(most, starts == 4 ? 2u : 1u) << starts;
        EXPECT_EQ(t.s.roadVehicles, 0u);
    }
}

TEST(Traffic, ATallBoatStaysAwayFromLowRoads) {
    struct Case {
        int height;
        float roadY;
        bool spawns;
    };
    // The first case is the refusal; the other two each change one value, raising the road to 12
    // or lowering the height to 1, and the boat spawns.
    for (const Case c : {Case{2, 0, false}, Case{2, 12, true}, Case{1, 0, true}}) {
        Traffic t;
        const std::vector<int> water = t.chain(-200, 0, 40, kLaneWater);
        t.lane({0, c.roadY, -5}, {0, c.roadY, 5});  // a bridge over the river
        // The Ref keeps the template object alive through the step, as the model is given a plain
        // pointer to it.
        script::Ref<script::Object> tpl = t.object("gsObject");
        auto* object = dynamic_cast<ObjectObj*>(tpl.get());
        ASSERT_TRUE(object);
        t.set(object, u"height", Value::integer(c.height));
        UnitModel m = unitModel(3, 3);
        m.templateObject = object;
        t.model("boat", m);
        t.member(u"<boats>", consists({{"boat"}}));
        // One start has a root of 1, so one boat is allowed and a count of 0 comes from the road,
        // not from that limit.
        t.s.boatStarts = {static_cast<std::uint32_t>(water[0])};
        t.s.boatEnds = {static_cast<std::uint32_t>(water.back())};
        t.step();
        EXPECT_EQ(t.s.boatCount, c.spawns ? 1u : 0u) << c.height << " " << c.roadY;
    }
}

TEST(Traffic, ConsistsFromScriptArrays) {
    Traffic t;
    // The unknown name is dropped and the order of the rest kept, so three names give two units.
    // The leading ! is no part of the model name; it sets reversed.
    const std::vector<Unit> units = consistOf(t.vm(), t.s, names({"!car", "nothing", "car"}));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].model, t.car);
    EXPECT_EQ(units[0].reversed, 1);
    EXPECT_EQ(units[1].reversed, 0);
    EXPECT_TRUE(consistOf(t.vm(), t.s, names({"nothing"})).empty());
    EXPECT_TRUE(consistOf(t.vm(), t.s, Value::integer(3)).empty());
    // A train kind whose consist has no model spawns nothing.
    const std::vector<int> rail = t.chain(-100, 0, 10, kLaneRailway);
    t.member(u"<passengerTrains>", consists({{"nothing"}}));
    t.member(u"<cargoTrains>", consists({{"nothing"}}));
    // Two starts in each list make the four that let a train spawn in the first case, so the
    // missing model is what keeps the count at 0.
    t.s.passengerTrainStarts = t.s.cargoTrainStarts = {static_cast<std::uint32_t>(rail[0]), static_cast<std::uint32_t>(rail[0])};
    t.s.passengerTrainEnds = t.s.cargoTrainEnds = {static_cast<std::uint32_t>(rail.back())};
    t.step(10);
    EXPECT_EQ(t.s.trainCount, 0u);
    EXPECT_TRUE(t.s.movers.empty());
}

TEST(Traffic, RoadTripsNeedADestinationOtherThanTheirStart) {
    Traffic t;
    const std::vector<int> road = t.chain(-50, 0, 10, kLaneRoad);
    t.s.roadConsists = {{Unit{t.car}}};
    t.s.roadStarts = {static_cast<std::uint32_t>(road[0])};
    t.s.roadEnds = {static_cast<std::uint32_t>(road[0])};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(spawnRoadTrip(t.vm(), t.s), -1);
    t.s.roadEnds = {static_cast<std::uint32_t>(road.back())};
    const int m = spawnRoadTrip(t.vm(), t.s);
    ASSERT_GE(m, 0);
    const Mover& mv = t.s.movers[static_cast<std::size_t>(m)];
    EXPECT_EQ(mv.track.nodes.size(), road.size());
    // starts holds the distance along the track at which each node begins: three lanes of 10 lie
    // before the fourth.
    EXPECT_EQ(mv.track.starts[3], 30.0f);
    EXPECT_EQ(t.s.roadVehicles, 1u);
    EXPECT_EQ(t.s.spawnedCount, 1u);
    // Its start is held now: no second trip from there.
    EXPECT_EQ(spawnRoadTrip(t.vm(), t.s), -1);
}

TEST(Traffic, ArrivalsDespawnOrGoBackToTheirCitizen) {
    Traffic t;
    const std::vector<int> road = t.chain(-50, 0, 3, kLaneRoad);
    const int plain = spawnTraffic(t.vm(), t.s, {Unit{t.car}}, road[0], {road[1]}, false);
    const std::vector<int> other = t.chain(-50, 40, 3, kLaneRoad);
    const int citizenCar = spawnTraffic(t.vm(), t.s, {Unit{t.car}}, other[0], {other[1]}, false);
    t.s.movers[static_cast<std::size_t>(citizenCar)].citizen = 7;
    CallLog log;
    t.step(200);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(plain)].state, MoverState::Free);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(citizenCar)].state, MoverState::Free);
    EXPECT_EQ(t.s.movers[static_cast<std::size_t>(citizenCar)].citizen, -1);
    EXPECT_EQ(log.count("carArrived"), 1u);
    EXPECT_EQ(t.s.roadVehicles, 0u);
    EXPECT_EQ(t.s.despawnedCount, 2u);
    EXPECT_EQ(t.s.stuckCount, 0u);
    // A freed mover keeps its place in the vector while its index goes to the free list, which is
    // why the old indices can still be read above.
    EXPECT_EQ(t.s.freeMovers.size(), 2u);
    for (int node : {road[0], road[1], other[0], other[1]}) EXPECT_EQ(t.s.nodeRt[static_cast<std::size_t>(node)].owner, -1);
}

// A road car that cannot go on gives up once it has stood more than 30 s: it is despawned (or its
// citizen told it arrived stuck) and counted stuck. Steps of 0.5 s add up exactly.
TEST(Traffic, ACarStandingMoreThanThirtySecondsGivesUpStuck) {
    for (const int citizen : {-1, 7}) {
        Traffic t;
        const std::vector<int> road = t.chain(-50, 0, 4, kLaneRoad);
        // The parked car owns road[2], a lane on the route below, so the moving car has to stop
        // behind it.
        ASSERT_GE(parkCar(t.vm(), t.s, {Unit{t.car}}, road[2]), 0);
        const int m = spawnTraffic(t.vm(), t.s, {Unit{t.car}}, road[0], {road[1], road[2], road[3]}, false);
        t.s.movers[static_cast<std::size_t>(m)].citizen = citizen;
        CallLog log;
        float lastWait = -1;
        // The bound of 400 steps (200 s) ends the loop even if the car never gives up; the state
        // check then fails.
        for (int i = 0; i < 400 && t.s.movers[static_cast<std::size_t>(m)].state == MoverState::Active; ++i) {
            lastWait = t.s.movers[static_cast<std::size_t>(m)].stuckTime;
            stepTraffic(t.vm(), t.s, 0.5f);
        }
        EXPECT_EQ(t.s.movers[static_cast<std::size_t>(m)].state, MoverState::Free) << citizen;
        // lastWait is read before each step: at exactly 30 s the car is still active, and the next
        // half second takes it past the limit.
        EXPECT_EQ(lastWait, 30.0f) << citizen << ": it stood " << lastWait << " s before its last step";
        EXPECT_EQ(t.s.stuckCount, 1u) << citizen;
        EXPECT_EQ(log.count("carArrived stuck"), citizen >= 0 ? 1u : 0u) << citizen;
    }
}

TEST(Traffic, ParkedCarsStandInTheMiddleOfAFreeNode) {
    Traffic t;
    const std::vector<int> road = t.chain(-50, 0, 2, kLaneRoad);
    const int m = parkCar(t.vm(), t.s, {Unit{t.car}}, road[0]);
    ASSERT_GE(m, 0);
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(m)].pos, 3);  // (10 - 4) / 2
    EXPECT_EQ(t.s.nodeRt[static_cast<std::size_t>(road[0])].owner, m);
    EXPECT_EQ(parkCar(t.vm(), t.s, {Unit{t.car}}, road[0]), -1);
    t.step(20);  // parked cars do not move, nor count as road vehicles
    EXPECT_FLOAT_EQ(t.s.movers[static_cast<std::size_t>(m)].pos, 3);
    EXPECT_EQ(t.s.roadVehicles, 0u);
    despawn(t.vm(), t.s, m);
    // The parked car was not counted as a road vehicle, so removing it must not count one down.
    EXPECT_EQ(t.s.roadVehicles, 0u);
    EXPECT_EQ(t.s.nodeRt[static_cast<std::size_t>(road[0])].owner, -1);
    despawn(t.vm(), t.s, m);  // not placed: nothing
    EXPECT_EQ(t.s.despawnedCount, 1u);
}

} // namespace
