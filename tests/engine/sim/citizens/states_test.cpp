// The citizen state machine: trip choice, waiting with patience and ticket prices, car arrival,
// the stay time and the model pools.
#include "engine/map/neighbours.h"
#include "engine/objects/members.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/unit_poses.h"
#include "engine/sim/citizens/walk_surface.h"
#include "script/vm.h"
#include "tests/engine/citizen_town.h"
#include "tests/engine/plan_city.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;

// Loads small maps with saved citizens, advances them with stepCitizens or whole simulation ticks,
// and compares the state left behind with worked values. Saved records number items, vehicles and
// agents from 1, while the loaded state counts from 0 and uses -1 for none, so the same place
// appears under two numbers within one test. Many tests change the loaded state by hand between
// loading and the first visit, to put a bus, a car or the camera where the case needs it. Script
// output, cleared after loading where it matters, shows which events fired.
const char* const kArrivalWatch = "event $g.citizens.onCitizenArrive :: ($c) { print(\"arrive \" + $c.getID()); };\n";

TEST(CitizenStates, ATripTooLongToWalkWithoutCarOrLineEndsAtOnce) {
    struct Case {
        const char* name;
        // The home is at x 1, so 14 gives 13 x 20 = 260 units and 13 gives 12 x 20 = 240, one case
        // on each side of the walking limit.
        int officeX;  // cells from the home at x 1, 20 units each
        bool arrives;
    };
    const Case cases[] = {{"260 units: skipped", 14, true}, {"240 units: walked", 13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanCityMap m;
        m.cellSize = 20;
        m.templates = {{"home", "this.addHomePlaces(0, 1);\n"}, {"office", "this.addWorkPlaces(0, 1);\n"}};
        m.items = {planItem(0, 1, 1), planItem(1, c.officeX, 1)};
        SimCitizen commuter = planCitizen(7, 0, 1, 2);
        // The first step sits in the low six bits and the next one above it: 2 | 1 << 6 = 66.
        commuter.plan = 2 | 1 << 6;  // to work, then the end marker
        commuter.start = 1;
        m.citizens = {commuter};
        m.extra = kArrivalWatch;
        PlanCity city(m);
        SimState& s = city.s();
        // Saved workplace 2 is item 1 once loaded. Without this link the trip to work would have
        // no target and the cases below would prove nothing.
        ASSERT_EQ(s.citizens.at(0).workplace, 1);
        city.g.printed.clear();
        stepCitizens(city.vm(), s, 1.0f);
        const Citizen& after = s.citizens[0];
        if (c.arrives) {
            EXPECT_EQ(city.g.printed, std::vector<std::string>{"arrive 7"});
            EXPECT_EQ(citizenState(after.flags), 0);
            // Item 1 is the office in the loaded numbering; the saved start of 1 above meant the
            // home, which is item 0 here.
            EXPECT_EQ(after.start, 1) << "idle at the office";
            EXPECT_EQ(s.citizenStats[0], 1u) << "counted as a walk of class 0";
        } else {
            EXPECT_TRUE(city.g.printed.empty());
            EXPECT_EQ(citizenState(after.flags), 1);
            EXPECT_EQ(after.target, 1);
        }
        // Holds in both cases: a trip that is skipped still counts as a trip, and it still draws a
        // stay.
        EXPECT_EQ(s.tripCount, 1);
        EXPECT_GT(after.countdown, 0) << "a stay is drawn for the target";
    }
}

// Three citizens at their new day and one whose stay has not run out, each with a home and a
// workplace of its own; the script sets "joblessRate" before the map loads.
TEST(CitizenStates, AJoblessRateOfAHundredTakesEveryJobAtTheNextNewDay) {
    struct Case {
        const char* name;
        const char* script;
        bool jobless;
    };
    const Case cases[] = {
        {"joblessRate 100", "$g.citizens.joblessRate = 100;\n", true},
        {"joblessRate 0, the default", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanCityMap m;
        m.templates = {{"home0", "this.addHomePlaces(0, 1);\n"},
                       {"home1", "this.addHomePlaces(1, 1);\n"},
                       {"office0", "this.addWorkPlaces(0, 1);\n"},
                       {"office1", "this.addWorkPlaces(1, 1);\n"}};
        // Items 1..4 are homes, 5..8 their workplaces (saved 1-based).
        const std::uint32_t classes[4] = {0, 0, 1, 0};
        // Templates 0 and 1 are the homes of class 0 and 1, templates 2 and 3 the offices. Each
        // pair of home and workplace shares a row, 1 + 2 * i.
        for (int i = 0; i < 4; ++i) m.items.push_back(planItem(classes[i] == 0 ? 0 : 1, 1, 1 + 2 * i));
        for (int i = 0; i < 4; ++i) m.items.push_back(planItem(classes[i] == 0 ? 2 : 3, 5, 1 + 2 * i));
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Citizen i lives in saved item 1 + i and works in saved item 5 + i, which loads as
            // workplace 4 + i.
            SimCitizen citizen = planCitizen(20 + i, classes[i], 1 + i, 5 + i);
            citizen.start = 1 + i;
            if (i == 3) citizen.countdown = 5;  // its new day is 5 visits away
            m.citizens.push_back(citizen);
        }
        m.extra = c.script;
        PlanCity city(m);
        SimState& s = city.s();
        ASSERT_EQ(s.citizens.size(), 4u);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(s.citizens[i].workplace, 4 + i) << i;
        ASSERT_EQ(s.joblessCount[0], 0);
        ASSERT_EQ(s.joblessCount[1], 0);

        stepCitizens(city.vm(), s, 1.0f);  // one visit each
        // Citizens 0 to 2 have no countdown left, so this visit is their new day and the rate
        // applies to them at once.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.citizens[i].workplace, c.jobless ? -1 : 4 + i) << i;
        EXPECT_EQ(s.citizens[3].workplace, 7) << "not yet at its new day";
        // Citizens 0 and 1 lose their jobs in class 0 and citizen 2 in class 1. Citizen 3 is of
        // class 0 too but keeps its job, so the count is 2 and not 3.
        EXPECT_EQ(s.joblessCount[0], c.jobless ? 2 : 0);
        EXPECT_EQ(s.joblessCount[1], c.jobless ? 1 : 0);
        if (c.jobless) {
            // Each job given up returns to the free list of its class as the workplace's item: 4
            // and 5 for class 0, 6 for class 1.
            EXPECT_EQ(s.freeJobs[0], (std::vector<std::int32_t>{4, 5}));
            EXPECT_EQ(s.freeJobs[1], (std::vector<std::int32_t>{6}));
        }
        // The script sees it too: 2 of 3 citizens of class 0 without a job.
        const Value share = city.g.call(city.citizens(), u"getUnemployment", {Value::integer(0)});
        EXPECT_FLOAT_EQ(city.vm().toFloat(share), c.jobless ? 2.0f / 3.0f : 0.0f);
    }
}

TEST(CitizenStates, AStayAtAPlaceOpenOnSomeDaysLastsUntilThePeriodEnds) {
    struct Case {
        const char* name;
        int openDays;  // of a period of 7 days; the shop's day in the period is 0
        // For 2 open days, 5 x 216 / 25 = 43.2 is cut to 43. For 10 open days 7 - 10 is negative,
        // and the stay must come out as 10 visits instead of a huge or negative number.
        std::int32_t stay;
    };
    const Case cases[] = {
        {"open 2 days: (7 - 2) x 216 / 25 visits", 2, 43},
        {"open 10 days, more than the period holds: the shortest stay, not a wrapped count", 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanCityMap m;
        m.templates = {{"home", "this.addHomePlaces(0, 1);\n"},
                       {"shop", "this.addVisitPlaces(3, 1);\nthis.setVariable(\"<openDays>\", " + std::to_string(c.openDays << 16 | 7) + ");\n"}};
        m.items = {planItem(0, 1, 1), planItem(1, 3, 4)};  // 3 + 4: day 0 of the period on date 0
        SimCitizen shopper = planCitizen(8, 0, 1, 0);
        shopper.plan = 3 | 1 << 6;
        shopper.start = 1;
        m.citizens = {shopper};
        PlanCity city(m);
        SimState& s = city.s();
        stepCitizens(city.vm(), s, 1.0f);
        // Checked before the stay, since the countdown of some other target would say nothing
        // about the shop's open days.
        ASSERT_EQ(s.citizens.at(0).target, 1) << "the shop was chosen";
        EXPECT_EQ(s.citizens[0].countdown, c.stay);
    }
}

TEST(CitizenStates, ANegativeCountdownDoesNotHoldACitizenIdleForGood) {
    PlanCityMap m;
    m.templates = {{"home", "this.addHomePlaces(0, 1);\n"}, {"office", "this.addWorkPlaces(0, 1);\n"}};
    m.items = {planItem(0, 1, 1), planItem(1, 4, 1)};
    SimCitizen commuter = planCitizen(7, 0, 1, 2);
    commuter.plan = 2 | 1 << 6;
    commuter.start = 1;
    commuter.countdown = -7;
    m.citizens = {commuter};
    // Both bounds are negative, so a stay drawn between them is negative as well. Together with
    // the saved countdown of -7 this covers a negative value that was loaded and one that is
    // drawn.
    m.extra = "$g.citizens.minCycleDuration = -20;\n$g.citizens.maxCycleDuration = -10;\n";
    PlanCity city(m);
    SimState& s = city.s();
    stepCitizens(city.vm(), s, 1.0f);
    EXPECT_EQ(s.tripCount, 1) << "the trip starts at the first visit";
    EXPECT_EQ(s.citizens.at(0).countdown, 0) << "a negative stay counts as none";
}

// A citizen of patience `id & 0xFF` waiting at the town's bus stop for a ride to its home.
SimCitizen waiter(std::uint32_t id, std::uint32_t usedTransport = 0) {
    SimCitizen c = townCitizen(id, 2);
    // 0x30 is 3 << 4, which puts state 3 in the state bits; the rider tests below save the same
    // value.
    c.flags = 0x30;
    c.entry = 1;
    c.target = 1;
    c.start = 4;
    c.usedTransport = usedTransport;
    // The third value is the position in the route. At 0 the single entry is still ahead, so the
    // citizen waits for it; busRider uses 1 for a route already used up.
    c.routes = {SimCitizenRoute{1.0f, 1, 0, {1}}};
    return c;
}

Citizenry waitingTown(std::uint32_t id, std::uint32_t usedTransport = 0) { return Citizenry({waiter(id, usedTransport)}); }

TEST(CitizenStates, PatienceZeroSoursAtOneTwentyEightAndOneNinetyTwoAndGivesUpAfterTwoFiftySix) {
    // 0x100 & 0xFF = 0 gives the least patience, while the id itself stays above zero.
    Citizenry town = waitingTown(0x100);
    SimState& s = town.town.s();
    ASSERT_EQ(s.citizens.at(0).waitStop, 0);
    ASSERT_EQ(s.lines.at(0).stops.at(0).dockedVehicle, -1) << "no bus at the stop";
    std::vector<int> moods;
    for (int visit = 1; visit <= 256; ++visit) {
        stepCitizens(town.town.g.vm(), s, 1.0f);
        const int mood = citizenMood(s.citizens[0].flags);
        // A mood is added only when it differs from the last one, so the list shows each change in
        // order. A mood that fell back would appear as an extra entry and fail the check below.
        if (moods.empty() || moods.back() != mood) moods.push_back(mood);
        if (visit == 127) EXPECT_EQ(mood, 0);
        if (visit == 128) EXPECT_EQ(mood, 1);
        if (visit == 191) EXPECT_EQ(mood, 1);
        if (visit == 192) EXPECT_EQ(mood, 2);
    }
    EXPECT_EQ(moods, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.citizens[0].waitStop, 0) << "still waiting after 256 visits";
    // The 257th visit is the one that gives up: after exactly 256 the citizen must still be
    // waiting, as checked just above.
    stepCitizens(town.town.g.vm(), s, 1.0f);
    EXPECT_EQ(s.citizens[0].waitStop, -1) << "gave up";
    // Giving up must also lower the stop's count for the citizen's class, or the stop would go on
    // counting someone who has left.
    EXPECT_EQ(s.lines[0].stops[0].waiting[0], 0);
    EXPECT_EQ(citizenState(s.citizens[0].flags), 0) << "without a pedestrian it goes idle at once";
}

TEST(CitizenStates, ADearTicketMakesAWaiterGiveUpEarly) {
    struct Case {
        const char* name;
        float price;
        std::uint32_t usedTransport;
        bool givesUp;
    };
    const Case cases[] = {
        {"price 300 never", 300, 0, false},
        {"price 400 at the first check", 400, 0, true},
        {"price 400 on a line type already used", 400, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x1FF & 0xFF = 255, the greatest patience, so that giving up here comes from the price
        // and not from the time waited.
        Citizenry town = waitingTown(0x1FF, c.usedTransport);
        SimState& s = town.town.s();
        ASSERT_TRUE(s.lines.at(0).object);
        // The price is written to the line's script object, hence the check above that the line
        // has one.
        engine::putMember(town.town.g.vm(), s.lines[0].object.get(), u"ticketPrice", Value::number(c.price));
        stepCitizens(town.town.g.vm(), s, 1.0f);
        EXPECT_EQ(s.citizens[0].waitStop == -1, c.givesUp);
        // The cases that stay get 40 more visits, 41 in all, to show that later price checks do
        // not drive them away either.
        for (int i = 0; i < 40 && !c.givesUp; ++i) stepCitizens(town.town.g.vm(), s, 1.0f);
        EXPECT_EQ(s.citizens[0].waitStop == -1, c.givesUp);
    }
}

// Two waiters without pedestrians, one from each house, at the stop where the bus is docked: each
// boards while the riders aboard and those on their way to the door leave room, none once the bus
// is full or its doors close.
TEST(CitizenStates, WaitersBoardADockedBusWhileItHasRoom) {
    struct Case {
        const char* name;
        std::int32_t capacity, aboard, hold;
        float doorPhase;
        std::int32_t boards;
    };
    const Case cases[] = {
        {"capacity 3, 1 aboard: both board", 3, 1, 0, -1.0f, 2},
        {"capacity 3, 1 aboard, 1 on the way in: one boards", 3, 1, 1, -1.0f, 1},
        {"full: none", 2, 2, 0, -1.0f, 0},
        {"doors at 9: both", 9, 0, 0, 9.0f, 2},
        {"doors closing at 10: none", 9, 0, 0, 10.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimCitizen> waiters = {waiter(0x1F1), waiter(0x1F2)};
        waiters[0].home = 1;
        // ~0u stands for no pedestrian, so the waiters need not walk to the door first and can
        // board within a single visit.
        for (SimCitizen& w : waiters) w.walker = ~0u;
        Citizenry town(waiters);
        SimState& s = town.town.s();
        ASSERT_EQ(s.lines.at(0).stops.at(0).waiting[0], 2);
        VehicleState& bus = s.vehicles.at(0);
        bus.capacity = c.capacity;
        bus.aboard = c.aboard;
        bus.hold = c.hold;
        bus.doorPhase = c.doorPhase;
        // The bus is docked by hand after loading, and its numbers are set before the visit,
        // because boarding reads them during that visit.
        s.lines[0].stops[0].dockedVehicle = 0;
        stepCitizens(town.town.g.vm(), s, 1.0f);
        // Room is capacity less those aboard and those on the way in: 3 - 1 - 1 = 1 lets one of
        // the two waiters board, so aboard becomes 2 and one stays at the stop.
        EXPECT_EQ(s.vehicles[0].aboard, c.aboard + c.boards);
        EXPECT_EQ(s.lines[0].stops[0].waiting[0], 2 - c.boards);
        int riding = 0;
        // Someone who boarded must have the vehicle and no longer have the stop; a citizen holding
        // both would be counted in two places.
        for (const Citizen& w : s.citizens) riding += w.vehicle == 0 && w.waitStop == -1;
        EXPECT_EQ(riding, c.boards);
    }
}

TEST(CitizenStates, ACarArrivingAtABuildingThatForbidsParkingIsRemovedAndTheCitizenWalksOn) {
    struct Case {
        const char* name;
        std::uint32_t target;  // saved item: 3 the office (type 0), 4 the bus stop (type 2)
        bool stuck;
        bool walksOn;
    };
    const Case cases[] = {{"bus stop: no parking", 4, false, true}, {"stood too long: the trip ends", 3, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCitizen driver = townCitizen(9, 1);
        // 0x20 is state 2, and saved agent 2 becomes the mover the citizen drives, as the checks
        // after loading confirm.
        driver.flags = 0x20;
        driver.agent = 2;
        driver.start = 1;
        driver.target = c.target;
        Citizenry town({driver}, std::string(kArrivalWatch) + "$g.citizens.addCharacter(0, \"walker\");\n");
        SimState& s = town.town.s();
        const int m = s.citizens.at(0).mover;
        ASSERT_GE(m, 0);
        ASSERT_TRUE(s.citizens[0].flags & kCitizenDriving);
        const std::uint32_t despawned = s.despawnedCount;
        town.town.g.printed.clear();
        // The arrival is called directly with the stuck flag, so the car does not have to drive
        // its route first.
        carArrived(town.town.g.vm(), s, m, c.stuck);
        const Citizen& after = s.citizens[0];
        EXPECT_EQ(after.mover, -1);
        EXPECT_EQ(after.flags & (kCitizenParked | kCitizenDriving), 0u);
        EXPECT_EQ(s.movers[static_cast<std::size_t>(m)].state, MoverState::Free) << "the car left the map";
        EXPECT_EQ(s.despawnedCount, despawned + 1);
        EXPECT_EQ(s.parkedCount, 0);
        if (c.walksOn) {
            // When parking is forbidden, only the car's part of the trip is over: the citizen
            // keeps state 2, gets the last-leg flag and no arrival event fires yet.
            EXPECT_TRUE(after.flags & kCitizenLastLeg);
            EXPECT_EQ(citizenState(after.flags), 2);
            ASSERT_GE(after.walker, 0) << "its pedestrian starts where the car stopped";
            EXPECT_TRUE(town.town.g.printed.empty());
        } else {
            // A car that stood too long ends the whole trip, so the arrival event fires at once
            // and the citizen goes idle without a walk.
            EXPECT_EQ(town.town.g.printed, std::vector<std::string>{"arrive 9"});
            EXPECT_EQ(citizenState(after.flags), 0);
        }
    }
}

// The town's road cell in the map's last column, turned: its lane runs east to the map's edge, x = 24,
// one past the walk grid's last column when turned into a walk cell. A citizen drives its car
// along that lane to the office, with the camera near.
TEST(CitizenStates, ACarEndingOnTheMapsEdgeLetsItsDriverWalkFromInsideTheGrid) {
    SimAgentRecord car;
    car.firstKey = 3 * 256;  // item 2: the road cell's lane
    SimCitizen driver = townCitizen(9, 1);
    driver.flags = 0x20;
    driver.agent = 1;
    driver.start = 1;
    driver.target = 2;
    // Column 15 of 16 columns of 3 units spans x = (15 - 8) x 3 = 21 to 24, with the map's middle
    // at 0.
    GridItemRecord road = townItem(kTownRoad, 15, 6);
    road.rotation = 2;  // the lane runs east, from x = 21 to the edge
    TownMap map{{townItem(kTownHouse, 1, 1), townItem(kTownOffice, 5, 1), road},
                {},
                {simAgentsSection({"car"}, 1, {simAgentRecord(car)}), simCitizensSection({simCitizen(driver)})}};
    Town town(map, "$g.citizens.addCharacter(0, \"walker\");\n");
    SimState& s = town.s();
    const int m = s.citizens.at(0).mover;
    ASSERT_GE(m, 0);
    ASSERT_TRUE(s.citizens[0].flags & kCitizenDriving);
    const engine::LaneNode& last = nodeAt(s, s.movers.at(static_cast<std::size_t>(m)).track.nodes.back());
    ASSERT_FLOAT_EQ(last.p1.x, 24.0f) << "the lane ends on the map's east edge";
    s.viewPos = last.p1;
    s.viewPosKnown = true;
    // Runs up to 6000 frames of 1/60 s, 100 seconds, but stops at the first frame on which the
    // driver is on its last leg, so the walk is examined right at its start.
    for (int f = 0; f < 6000 && !(s.citizens[0].flags & kCitizenLastLeg); ++f) engine::tickSimulation(town.g.vm(), town.g.grid(), 1.0f / 60);
    ASSERT_TRUE(s.citizens[0].flags & kCitizenLastLeg) << "the car arrived";
    EXPECT_EQ(s.citizens[0].mover, -1);
    const int w = s.citizens[0].walker;
    ASSERT_GE(w, 0);
    const Walker& walker = s.walkers.at(static_cast<std::size_t>(w));
    EXPECT_EQ(s.pathCount, 1) << "a path was found";
    EXPECT_EQ(s.pathsFailed, 0);
    ASSERT_GT(walker.path.size(), 1u);
    // x = 24 would give (8 + 24 / 3) x 4 = 64, while 16 columns of 4 walk cells end at 63. The
    // start has to be held to 63 for a path to be found.
    EXPECT_EQ(walkPosX(walker.path.front()), 63) << "the walk starts on the grid's last column";
    EXPECT_EQ(walker.pathPos, 0u) << "not put at the office at once";
    // A copy, since the walker moves during the ticks below and its old position is needed for the
    // comparison.
    const render::Vec3 from = walker.pos;
    for (int f = 0; f < 1200; ++f) engine::tickSimulation(town.g.vm(), town.g.grid(), 1.0f / 60);
    // Looked up again by index: the reference taken before the ticks would not hold if the
    // container moved its walkers meanwhile.
    const Walker& later = s.walkers.at(static_cast<std::size_t>(w));
    EXPECT_GT(later.pathPos, 0u);
    EXPECT_LT(later.pos.x, from.x) << "walking west toward the office";
}

// A rider of the town's bus, which stands docked at the line's only stop (the stop item 3) with
// room for ten. The route's entry is that stop's, already passed (riding on to nowhere) or not.
struct BusRide {
    Citizenry town;
    // addCharacter gives class 0 a model, so a rider who gets off can become a pedestrian. The
    // line has a single stop, which is why both the previous and the next stop are 0.
    explicit BusRide(SimCitizen rider) : town({rider}, "$g.citizens.addCharacter(0, \"walker\");\n") {
        VehicleState& bus = s().vehicles.at(0);
        bus.capacity = 10;
        bus.prevStop = 0;
        bus.nextStop = 0;
        s().lines.at(0).stops.at(0).dockedVehicle = 0;
    }
    SimState& s() { return town.town.s(); }
    void visit() { stepCitizens(town.town.g.vm(), s(), 1.0f); }
};

// Builds either side of a ride from one citizen: aboard, it has the vehicle (saved as 1, loaded as
// 0) and no stop; otherwise it has the stop entry and waits there with its route still ahead.
SimCitizen busRider(bool aboard) {
    SimCitizen c = townCitizen(5, 2);
    c.flags = 0x30;
    c.start = 4;
    c.target = 1;
    if (aboard) {
        c.vehicle = 1;
        c.routes = {SimCitizenRoute{1.0f, 1, 1, {1}}};  // the route is used up: it gets off here
    } else {
        c.entry = 1;
        c.routes = {SimCitizenRoute{1.0f, 1, 0, {1}}};
    }
    return c;
}

TEST(CitizenStates, NobodyBoardsAVehicleClosedToBoarding) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        BusRide ride(busRider(false));
        ASSERT_EQ(ride.s().citizens.at(0).waitStop, 0);
        // The bus is docked and has room for ten in both runs, so this field alone decides whether
        // the citizen boards.
        ride.s().vehicles[0].closedToBoarding = closed ? 1 : 0;
        ride.visit();
        const Citizen& c = ride.s().citizens[0];
        EXPECT_EQ(c.vehicle, closed ? -1 : 0);
        EXPECT_EQ(ride.s().vehicles[0].aboard, closed ? 0 : 1);
        EXPECT_EQ(ride.s().boardedCount, closed ? 0 : 1);
        if (closed) {
            EXPECT_EQ(c.waitStop, 0) << "waits on";
            // A refused visit still counts as waiting, so a closed vehicle uses up the citizen's
            // patience.
            EXPECT_EQ(c.waited, 1);
        }
    }
}

TEST(CitizenStates, ARiderGettingOffIsCountedByItsVehicle) {
    BusRide ride(busRider(true));
    ASSERT_EQ(ride.s().citizens.at(0).vehicle, 0);
    VehicleState& bus = ride.s().vehicles[0];
    // Unequal starting values show which counter moved: aboard goes from 3 to 2 and the vehicle's
    // own alighted from 4 to 5, while the simulation's alightedCount starts at 0 and becomes 1.
    bus.aboard = 3;
    bus.alighted = 4;
    ride.visit();
    const Citizen& c = ride.s().citizens[0];
    EXPECT_EQ(c.vehicle, -1);
    EXPECT_TRUE(c.flags & kCitizenLastLeg);
    EXPECT_EQ(ride.s().vehicles[0].aboard, 2);
    EXPECT_EQ(ride.s().vehicles[0].alighted, 5);
    EXPECT_EQ(ride.s().alightedCount, 1);
    ASSERT_GE(c.walker, 0);
    EXPECT_EQ(ride.s().walkers[static_cast<std::size_t>(c.walker)].path.front(), itemEntrance(ride.s(), 3))
        << "at the stop's entrance";
}

TEST(CitizenStates, ARiderOfAStandingVehicleBrokenOrTestPinnedIsStranded) {
    const struct {
        const char* what;
        bool broken, pinned;
        bool stranded, atTheCar;  // gets off where the vehicle stands, not at the stop
    } cases[] = {
        {"broken down", true, false, true, false},
        {"pinned by the jam test", false, true, true, true},
        {"neither", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimCitizen rider = busRider(true);
        // Position 0 keeps the entry ahead, unlike the used-up route of busRider. The rider
        // therefore has no reason of its own to get off, and leaving the bus can only mean being
        // stranded.
        rider.routes = {SimCitizenRoute{1.0f, 1, 0, {1}}};  // rides on past the stop
        BusRide ride(rider);
        SimState& s = ride.s();
        // The bus stands on the town's second road cell, on the driving car's mover.
        int m = -1;
        // The town also has a parked car, which must not be taken: the bus needs a mover that
        // stands on a road track.
        for (std::size_t i = 0; i < s.movers.size(); ++i)
            if (s.movers[i].state == MoverState::Active && !s.movers[i].parked) m = static_cast<int>(i);
        ASSERT_GE(m, 0);
        Mover& mv = s.movers[static_cast<std::size_t>(m)];
        ASSERT_FALSE(mv.track.nodes.empty());
        // The car's mover is handed over to the bus. It must let go of its citizen and point to
        // vehicle 0, and the bus must point back through bus.mover below, so that both sides of
        // the link agree.
        mv.citizen = -1;
        mv.lineVehicle = 1;
        mv.vehicle = 0;
        mv.speed = 0;
        mv.pos = 1.5f;
        mv.testPinned = c.pinned ? 1 : 0;
        VehicleState& bus = s.vehicles[0];
        bus.mover = m;
        bus.broken = c.broken ? 1 : 0;
        bus.aboard = 1;
        s.lines[0].stops[0].dockedVehicle = -1;  // between stops
        const std::int32_t evacuated = s.evacuatedCount;
        ride.visit();
        const Citizen& after = s.citizens[0];
        // Standing still is not enough to strand anyone: with neither flag set the rider stays
        // aboard and nothing is counted.
        if (!c.stranded) {
            EXPECT_EQ(after.vehicle, 0);
            EXPECT_EQ(s.evacuatedCount, evacuated);
            continue;
        }
        EXPECT_EQ(after.vehicle, -1);
        EXPECT_EQ(citizenState(after.flags), 4);
        // Item 3 is the bus stop, saved as 4. It is recorded in both stranded cases, even when the
        // rider gets off at the car's place.
        EXPECT_EQ(after.leftAtStop, 3);
        EXPECT_EQ(s.evacuatedCount, evacuated + 1);
        EXPECT_EQ(s.vehicles[0].aboard, 0);
        ASSERT_GE(after.walker, 0);
        const Mover& stood = s.movers[static_cast<std::size_t>(m)];
        const render::Vec3 p = trackPoint(s.graph, stood.track, stood.pos);
        const WalkPos carCell = walkPos(walkCellOf(p.x, s.graph.cellSize, s.graph.width, 0xFFFF),
                                        walkCellOf(p.z, s.graph.cellSize, s.graph.height, 0x1FFF), 0);
        // If the two cells were the same, the check below could not tell getting off at the
        // vehicle from getting off at the stop.
        ASSERT_NE(carCell, itemEntrance(s, 3));
        EXPECT_EQ(s.walkers[static_cast<std::size_t>(after.walker)].path.front(), c.atTheCar ? carCell : itemEntrance(s, 3));
    }
}

TEST(CitizenStates, AParkedCarIsTakenOffWhenTheCitizenWalksInstead) {
    // The town's road lanes are no car trip ends: the car's time cannot be found, so the short
    // trip to the office is walked and the car parked at home is removed.
    SimCitizen owner = townCitizen(4, 1);
    owner.agent = 1;
    owner.start = 1;
    // Saved item 3 is the office, loaded as item 2, the target expected below.
    owner.workplace = 3;
    owner.plan = 2 | 1 << 6;
    Citizenry town({owner}, "$g.citizens.addCharacter(0, \"walker\");\n");
    SimState& s = town.town.s();
    const int car = s.citizens.at(0).mover;
    ASSERT_GE(car, 0);
    ASSERT_TRUE(s.citizens[0].flags & kCitizenParked);
    ASSERT_EQ(s.movers.at(static_cast<std::size_t>(car)).parked, 1);
    stepCitizens(town.town.g.vm(), s, 1.0f);
    const Citizen& c = s.citizens[0];
    EXPECT_EQ(citizenState(c.flags), 1);
    EXPECT_EQ(c.target, 2);
    // The citizen's link and its parked flag must go together with the mover; a leftover link
    // would point to a slot that is free for another car.
    EXPECT_EQ(c.mover, -1);
    EXPECT_EQ(c.flags & kCitizenParked, 0u);
    EXPECT_EQ(s.movers[static_cast<std::size_t>(car)].state, MoverState::Free) << "the parked car left the map";
    stepCitizens(town.town.g.vm(), s, 1.0f);
    EXPECT_GE(s.citizens[0].walker, 0) << "the walk begins at the next visit";
}

TEST(CitizenStates, PoolsAreRebuiltOnlyWhenTheirVersionChanges) {
    // A record is class, mask, tag and model name. The list mixes two complete records with a
    // class of 9, an unknown model and a record without its fourth value.
    Town town(TownMap{{townItem(kTownHouse, 1, 1)}, {}, {}},
              "function setPools() { $g.citizens.setVariable(\"<charPools>\", [[0, -1, -1, \"walker\"], [1, 4, 2, \"walker\"], "
              "[9, 0, 0, \"walker\"], [2, 0, 0, \"nothing\"], [3, 0, 0]]); }\n"
              "function bump() { $g.citizens.setVariable(\"<poolsVersion>\", 5); }\n");
    SimState& s = town.s();
    town.g.call(town.g.engine->root.get(), u"setPools", {});
    // front() is evaluated only when the check fails, so an empty error list is not read.
    ASSERT_TRUE(town.g.errors.empty()) << town.g.errors.front();
    // The list has changed but its version has not, so the refresh must leave the pools as they
    // were; only bump makes the next refresh read the list.
    refreshModelPools(s);
    EXPECT_TRUE(s.charPools[0].empty()) << "the same version: the edit is not seen";
    town.g.call(town.g.engine->root.get(), u"bump", {});
    refreshModelPools(s);
    // The two good records arrive even though others in the same list are dropped.
    ASSERT_EQ(s.charPools[0].size(), 1u);
    ASSERT_EQ(s.charPools[1].size(), 1u);
    EXPECT_EQ(s.charPools[1][0].mask, 4u);
    EXPECT_EQ(s.charPools[1][0].tag, 2);
    EXPECT_TRUE(s.charPools[2].empty()) << "an unknown model adds nothing";
    EXPECT_TRUE(s.charPools[3].empty()) << "a record of three values adds nothing";
}

// A citizen driving the town's moving car, with the camera on the car.
struct CrashTown {
    Citizenry town;
    CrashTown() : town(citizens()) {
        SimState& st = s();
        const Mover& mv = st.movers.at(static_cast<std::size_t>(st.citizens.at(0).mover));
        // The camera goes to the start of the car's first lane, which keeps the two close together
        // for the distance check of the crash switch.
        st.viewPos = nodeAt(st, mv.track.nodes.at(0)).p0;
        st.viewPosKnown = true;
    }
    static std::vector<SimCitizen> citizens() {
        SimCitizen driver = townCitizen(9, 1);
        driver.flags = 0x20;
        driver.agent = 2;
        driver.target = 3;
        return {driver};
    }
    SimState& s() { return town.town.s(); }
    Mover& car() { return s().movers.at(static_cast<std::size_t>(s().citizens.at(0).mover)); }
    // One visit of the driver with its car at speed 5.
    bool visitCrashes() {
        car().speed = 5;
        car().crashed = 0;
        stepCitizens(town.town.g.vm(), s(), 1.0f);
        return car().crashed != 0;
    }
};

TEST(CitizenStates, DISABLED_TestCrashChild) {
    // The switch comes from the environment the parent test passes. Run directly with disabled
    // tests enabled, this body would not have it and returns at once.
    if (!isChildProcess()) return;
    CrashTown t;
    std::printf("crashes");
    for (int i = 0; i < 3; ++i) std::printf(" %d", t.visitCrashes() ? 1 : 0);
    std::printf(" count %u\n", t.s().crashCount);
    t.s().viewPos.x += 151;  // the camera moves away
    // Without the reset the count of 2 would already be used up, and a 0 for the far camera would
    // not show that distance was the reason.
    t.s().crashCount = 0;
    std::printf("far %d\n", t.visitCrashes() ? 1 : 0);
    t.s().viewPos.x -= 151;  // near again, but the car is pinned by the jam test
    t.car().testPinned = 1;
    std::printf("pinned %d\n", t.visitCrashes() ? 1 : 0);
}

TEST(CitizenStates, TestCrashCrashesCarsNearTheCameraUntilItsCount) {
    ChildOptions options;
    // Set for the child process, so the other tests in this one run without the switch.
    options.env.emplace("VESK_TEST_CRASH", "2");
    const ChildResult r = runTestInChild("CitizenStates.DISABLED_TestCrashChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Two crashes, then none: the third visit meets the same conditions, but the count of 2 is
    // reached. The line break in the text keeps a count such as 20 from matching.
    EXPECT_THAT(r.out, testing::HasSubstr("crashes 1 1 0 count 2\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("far 0\n"));
    EXPECT_THAT(r.out, testing::HasSubstr("pinned 0\n"));
}

TEST(CitizenStates, WithoutTheSwitchADriverRarelyCrashes) {
    CrashTown t;
    int crashes = 0;
    for (int i = 0; i < 200; ++i) crashes += t.visitCrashes();
    // 200 visits at that chance give about 0.0015 crashes on average, so a second one would point
    // to the switch or the odds and not to luck.
    EXPECT_LE(crashes, 1) << "about one chance in 131072 per visit";
}

TEST(CitizenStates, TheSameSeedGivesTheSameDigestAndAnotherSeedAnother) {
    auto run = [](std::uint32_t seed) {
        TownMap map;
        map.items = {townItem(kTownTower, 2, 2), townItem(kTownHouse, 8, 8), townItem(kTownOffice, 12, 3), townItem(kTownHouse, 4, 12)};
        map.sections = {walkersSection({"walker"}, {[] {
                                            SimWalker w = townWalker(40, 40, {}, 0);
                                            w.homeBlock = 0x0505;
                                            return w;
                                        }()})};
        // The short longest stay makes citizens set out again and again within 200 visits, which
        // gives the seed many draws to influence.
        Town town(map, "$g.citizens.addCharacter(0, \"walker\");\n$g.citizens.maxCycleDuration = 5;\n");
        SimState& s = town.s();
        s.seed = seed;
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) {
            stepCitizens(town.g.vm(), s, 0.5f);
            // Taken at visits 49, 99, 149 and 199, so a run yields four lines, and two runs that
            // part and meet again are still caught.
            if (i % 50 == 49) lines.push_back(simDigestLine(s, i));
        }
        // Runs in which nobody travelled would agree with each other trivially.
        EXPECT_GT(s.tripCount, 0);
        return lines;
    };
    const std::vector<std::string> a = run(11), b = run(11), c = run(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.back(), c.back());
    // MatchesRegex has to match the whole line, hence the .* at the end. Nobody can board, since
    // the map has no line, so boarded is fixed at 0.
    EXPECT_THAT(a.back(), testing::MatchesRegex("sim digest 199: seed [0-9a-f]{8}, citizens 5 [0-9a-f]{16}, walkers [0-9]+ [0-9a-f]{16} "
                                                "anim [0-9a-f]{16}, movers [0-9a-f]{16}, lines [0-9a-f]{16}; trips [0-9]+ boarded 0 .*"));
}

} // namespace
} // namespace vesk::test
