// Riders leaving a vehicle that is taken off the map: pedestrians on the walk cell of the point,
// the nearer stop recorded, the character event, and points off the map.
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/vm.h"
#include "tests/engine/plan_city.h"

#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;

// A 64 x 32 map of 3-unit cells: a home, stop A at (10, 10) and stop B at (20, 10) on one bus
// line with one bus; three citizens of class 0 wearing the "walker" model.
struct RiderBus {
    PlanCity city;
    int walker = -1;
    RiderBus() : city(mapOf()) {
        city.addLine(LineType::Bus, {1, 2}, {20, 20});
        VehicleState& bus = s().vehicles.at(0);
        bus.prevStop = 0;
        bus.nextStop = 1;
        walker = modelFor(city.vm(), city.g.grid(), s(), "walker");
        s().charPools[0] = {CharacterPoolEntry{walker, ~0u, 0}};
        city.g.printed.clear();
    }
    static PlanCityMap mapOf() {
        PlanCityMap m;
        m.width = 64;
        m.height = 32;
        m.templates = {{"home", "this.addHomePlaces(0, 3);\n"}, {"stop", ""}, {"walker", "this.speed = 0.5;\n"}};
        m.items = {planItem(0, 2, 2), planItem(1, 10, 10), planItem(1, 20, 10)};
        m.citizens = {planCitizen(1, 0, 1, 0), planCitizen(2, 0, 1, 0), planCitizen(3, 0, 1, 0)};
        m.extra = "function watchRider($o) { event $o.onSpawnCharacter :: ($c) { print(\"character\"); }; }\n";
        return m;
    }
    SimState& s() { return city.s(); }
    void ride(int citizen, int charEntry) {
        Citizen& c = s().citizens.at(static_cast<std::size_t>(citizen));
        c.vehicle = 0;
        c.charEntry = charEntry;
        c.flags = (c.flags & ~kCitizenStateMask) | 3u << 4;
        c.hasRoute = 1;
        c.routeValue = 9;
        c.route = {0};
        c.routePos = 1;
    }
    void watch(int citizen) {
        script::Object* controller = citizenController(s(), citizen);
        ASSERT_TRUE(controller);
        city.g.call(city.g.engine->root.get(), u"watchRider", {Value::object(controller)});
    }
};

// World x of a cell column's centre on this map, and z of a row's.
float riderWorldX(float column) { return (column + 0.5f - 32.0f) * 3.0f; }
float riderWorldZ(float row) { return (row + 0.5f - 16.0f) * 3.0f; }

TEST(RidersLeaving, EveryRiderGetsOffStrandedWithTheNearerStop) {
    RiderBus t;
    t.ride(0, 0);  // watched: gets its character event
    t.ride(1, 0);  // no controller: a pedestrian, no event
    t.ride(2, -1); // no character entry: gets off without a pedestrian
    t.watch(0);
    t.s().vehicles[0].aboard = 5;
    const std::int32_t evacuated = t.s().evacuatedCount;
    // Halfway between the stops: the stop last left wins the tie.
    const render::Vec3 point{riderWorldX(15), 0, riderWorldZ(10)};
    EXPECT_EQ(evacuateRiders(t.s(), 0, point), 3);
    EXPECT_EQ(t.s().vehicles[0].aboard, 2);
    EXPECT_EQ(t.s().evacuatedCount, evacuated + 3);
    EXPECT_EQ(t.city.g.printed, (std::vector<std::string>{"character"}));
    // Walk cell of the point: round((32 + x / 3) x 4) = 62, round((16 + z / 3) x 4) = 42.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Citizen& c = t.s().citizens[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.vehicle, -1);
        EXPECT_EQ(citizenState(c.flags), 4);
        EXPECT_TRUE(c.flags & kCitizenLastLeg);
        EXPECT_EQ(c.hasRoute, 0);
        EXPECT_EQ(c.routeValue, 0);
        EXPECT_TRUE(c.route.empty());
        EXPECT_EQ(c.routePos, 0);
        EXPECT_EQ(c.leftAtStop, 1);
        if (i == 2) {
            EXPECT_EQ(c.walker, -1);
            continue;
        }
        ASSERT_GE(c.walker, 0);
        const Walker& w = t.s().walkers[static_cast<std::size_t>(c.walker)];
        EXPECT_EQ(w.citizen, i);
        EXPECT_EQ(w.model, t.walker);
        EXPECT_FLOAT_EQ(w.speed, 0.5f);
        EXPECT_EQ(w.path, (std::vector<WalkPos>{walkPos(62, 42, 0)}));
        EXPECT_EQ(w.pathPos, 0u);
        EXPECT_EQ(w.timer, -1.0f);
        const render::Vec3 cell = walkPoint(t.s(), 62, 42);
        EXPECT_FLOAT_EQ(w.pos.x, cell.x);
        EXPECT_FLOAT_EQ(w.pos.z, cell.z);
        EXPECT_EQ(w.object != nullptr, i == 0) << "the character's controller is made for the event only";
    }
    EXPECT_TRUE(t.city.g.errors.empty());
}

TEST(RidersLeaving, TheStopRecordedAndPointsOffTheMap) {
    struct Case {
        const char* name;
        render::Vec3 point;
        bool stopsHaveItems;
        int leftAt;
        int x, y;  // the walk cell
    };
    const Case cases[] = {
        {"nearer the stop ahead", {riderWorldX(19), 0, riderWorldZ(10)}, true, 2, 78, 42},
        {"stops without items", {riderWorldX(15), 0, riderWorldZ(10)}, false, -1, 62, 42},
        {"far off the map", {-1.0e6f, 0, 1.0e6f}, true, 1, 0, 127},
        {"just past the east edge", {riderWorldX(70), 0, riderWorldZ(-3)}, true, 2, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiderBus t;
        t.ride(0, 0);
        if (!c.stopsHaveItems)
            for (LineStopState& stop : t.s().lines[0].stops) stop.item = -1;
        EXPECT_EQ(evacuateRiders(t.s(), 0, c.point), 1);
        const Citizen& rider = t.s().citizens[0];
        EXPECT_EQ(rider.leftAtStop, c.leftAt);
        ASSERT_GE(rider.walker, 0);
        EXPECT_EQ(t.s().walkers[static_cast<std::size_t>(rider.walker)].path, (std::vector<WalkPos>{walkPos(c.x, c.y, 0)}));
    }
}

TEST(RidersLeaving, NoRidersOrNoLineChangeNothing) {
    RiderBus t;
    t.s().vehicles[0].aboard = 2;
    const std::int32_t evacuated = t.s().evacuatedCount;
    EXPECT_EQ(evacuateRiders(t.s(), 0, {0, 0, 0}), 0);
    EXPECT_EQ(t.s().vehicles[0].aboard, 2);
    EXPECT_EQ(t.s().evacuatedCount, evacuated);
    t.ride(0, 0);
    t.s().vehicles[0].line = -1;
    EXPECT_EQ(evacuateRiders(t.s(), 0, {0, 0, 0}), 0);
    EXPECT_EQ(t.s().citizens[0].vehicle, 0);
    EXPECT_EQ(evacuateRiders(t.s(), 7, {0, 0, 0}), 0);
}

} // namespace
} // namespace vesk::test
