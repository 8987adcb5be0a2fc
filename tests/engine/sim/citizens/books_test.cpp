// What other parts of the simulation call on loaded citizens: controllers, pick views, walk-cell
// lookups, the waiting and mood books, boarding, map and line edits, and transfer entries.
#include "engine/objects/members.h"
#include "engine/sim/citizens/controllers.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/stop_waiting.h"
#include "engine/sim/transport_obj.h"
#include "engine/sim/citizens/walk_cells.h"
#include "script/vm.h"
#include "tests/engine/citizen_town.h"
#include "tests/engine/sim_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;
using testing::HasSubstr;

// The town's script functions that watch events and print them.
const char* const kWatchers =
    "function watchStop($o) { event $o.onMoodChange :: ($m) { print(\"stop mood \" + $m); }; }\n"
    "function watchVehicle($o) { event $o.onGetPassenger :: ($c, $w, $u) { print(\"passenger \" + $w + \" \" + $u); }; }\n"
    "function watchCitizen($o) { event $o.onIdle :: () { print(\"idle\"); }; "
    "event $o.onSpawnVehicle :: ($v) { print(\"spawn vehicle\"); }; }\n";

// The script function named `fn` gets the object as its only argument and hangs its event handlers
// on it. ASSERT_TRUE inside a helper leaves just the helper, so with a null object the test fails
// but still runs on without a watcher.
void watch(Town& t, const char16_t* fn, script::Object* obj) {
    ASSERT_TRUE(obj);
    t.g.call(t.g.engine->root.get(), fn, {Value::object(obj)});
}

// Hands over the lines printed since the last call and empties the buffer, so an expectation
// covers just the steps after the previous one. A step whose output is not collected shows up in
// the next comparison.
std::vector<std::string> printedOf(Town& t) {
    std::vector<std::string> out = t.g.printed;
    t.g.printed.clear();
    return out;
}

// Two citizens waiting at the one stop, no mood yet (waited 0), and one riding the line's bus.
struct StopQueue {
    Citizenry c;
    // Loads the town with the watcher functions as its script, then throws away whatever the load
    // printed, so a test starts from an empty buffer.
    StopQueue()
        : c(
              [] {
                  SimCitizen a = townCitizen(1, 1), b = townCitizen(2, 2);
                  // Links in a saved citizen count from one: entry 1 loads as stop node 0, while 0
                  // would mean that the citizen waits nowhere.
                  a.entry = b.entry = 1;
                  return std::vector<SimCitizen>{a, b};
              }(),
              kWatchers) {
        printedOf(c.town);
    }
    SimState& s() { return c.town.s(); }
    LineStopState& stop() { return s().lines.at(0).stops.at(0); }
    // Boards straight through the simulation's own step, with no vehicle arriving first. The
    // citizen should be waiting at the stop beforehand; tests that board the same one twice call
    // startWaiting in between.
    void board(int citizen) {
        BoardingContext ctx{s(), citizen, 0, stop(), s().lines.at(0)};
        boardVehicle(ctx, s().vehicles.at(0));
    }
};

// Follows a stop's mood up and down again. One waiter in mood 3 out of two is not enough to change
// it, two out of two are, and when one of them boards the stop falls back to 0 although the
// citizen left behind is still in mood 3.
TEST(CitizenBooks, TwoSourWaitersSourTheStopAndBoardingOneSweetensIt) {
    StopQueue q;
    ASSERT_EQ(q.s().vehicles.size(), 1u);
    // The watchers go on before the first mood change, since an event that fires without a handler
    // prints nothing.
    watch(q.c.town, u"watchStop", q.stop().controller.get());
    watch(q.c.town, u"watchVehicle", q.s().vehicles[0].object.get());
    script::VM& vm = q.c.town.g.vm();
    setCitizenMood(q.s(), 0, 3);
    EXPECT_TRUE(printedOf(q.c.town).empty());  // a lone citizen in mood 3 leaves the stop at 0
    setCitizenMood(q.s(), 1, 3);
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"stop mood 3"}));
    setCitizenMood(q.s(), 1, 3);  // the same mood again: nothing
    EXPECT_TRUE(printedOf(q.c.town).empty());
    // Slot 0 of the array counts all waiters and slots 1 to 3 count those in that mood. Two
    // waiters, both in mood 3, give {2, 0, 0, 2}; a waiter in mood 0 shows up in the total alone.
    EXPECT_EQ(q.stop().waiting, (std::array<std::int32_t, 4>{2, 0, 0, 2}));
    EXPECT_EQ(fieldInt(vm, q.stop().controller.get(), u"mood", -1), 3);

    // Set by hand so that the boarding has a known time to book: the 40 must turn up in the
    // passenger event and in the stop's total, and be 0 on the rider afterwards.
    q.s().citizens[0].waited = 40;
    q.board(0);
    // The order is part of the check: the boarding citizen leaves the stop's books, which changes
    // the mood, before the vehicle's passenger event runs.
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"stop mood 0", "passenger 40 false"}));
    EXPECT_EQ(q.stop().waiting, (std::array<std::int32_t, 4>{1, 0, 0, 1}));
    EXPECT_EQ(fieldInt(vm, q.stop().controller.get(), u"passengerCount", -1), 1);
    EXPECT_EQ(q.stop().boardedHere, 1);
    EXPECT_EQ(q.stop().totalWaited, 40);
    // The line's average is not the plain mean of its boardings, as that would be 40 after this
    // single one; it moves to 2.
    EXPECT_FLOAT_EQ(q.s().lines[0].averageWaiting, 2.0f);
    const Citizen& rider = q.s().citizens[0];
    EXPECT_EQ(rider.vehicle, 0);
    EXPECT_EQ(rider.waitStop, -1);
    EXPECT_EQ(rider.waited, 0);
    EXPECT_EQ(rider.usedTransport, 1u);  // bus: line type 0
    EXPECT_EQ(q.s().vehicles[0].aboard, 1);
}

// The last argument of the passenger event is false on the first bus ride, true on a second one
// with no idle spell between them, and false again once sendIdle has ended the outing.
TEST(CitizenBooks, TheThirdPassengerArgumentTellsARideOfTheSameTypeThisOuting) {
    StopQueue q;
    watch(q.c.town, u"watchVehicle", q.s().vehicles[0].object.get());
    // The citizen's controller is asked for here, and the events that follow must reach this same
    // object for the watcher to print them.
    watch(q.c.town, u"watchCitizen", citizenController(q.s(), 0));
    q.board(0);
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"passenger 0 false", "spawn vehicle"}));
    // Puts the rider back in the queue without going idle, so the outing goes on and the next bus
    // ride counts as a repeat.
    startWaiting(q.s(), 0, 0);
    q.board(0);
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"passenger 0 true", "spawn vehicle"}));
    // Going idle closes the outing and forgets the types of transport used, which is what turns
    // the argument back to false below.
    sendIdle(q.s(), 0, true);
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"idle"}));
    EXPECT_EQ(q.s().vehicles[0].aboard, 1);  // two boardings, one left again
    startWaiting(q.s(), 0, 0);
    q.board(0);
    EXPECT_EQ(printedOf(q.c.town), (std::vector<std::string>{"passenger 0 false", "spawn vehicle"}));
}

// Leaving and rejoining a stop must undo and redo exactly the same counters. Citizen 0 keeps mood
// 2 while away, so its return brings back both the total and the mood-2 slot.
TEST(CitizenBooks, WaitingCountsFollowStartAndStop) {
    StopQueue q;
    script::VM& vm = q.c.town.g.vm();
    setCitizenMood(q.s(), 0, 2);
    stopWaiting(q.s(), 0);
    EXPECT_EQ(q.stop().waiting, (std::array<std::int32_t, 4>{1, 0, 0, 0}));
    startWaiting(q.s(), 0, 0);  // a citizen in mood 2 raises the mood-2 counter only
    EXPECT_EQ(q.stop().waiting, (std::array<std::int32_t, 4>{2, 0, 1, 0}));
    // With just one of the two waiters in a bad mood, the stop's own mood stays at 0, as in the
    // case of mood 3.
    EXPECT_EQ(fieldInt(vm, q.stop().controller.get(), u"mood", -1), 0);
    // A script that zeroed "passengerCount" keeps it at 0 when a waiter leaves.
    engine::putMember(vm, q.stop().controller.get(), u"passengerCount", Value::integer(0));
    // Citizen 1 is in mood 0, so its leaving lowers the total alone. The script's count stops at 0
    // where a plain subtraction would give -1, while the simulation's own count goes from 2 to 1.
    stopWaiting(q.s(), 1);
    EXPECT_EQ(fieldInt(vm, q.stop().controller.get(), u"passengerCount", -1), 0);
    stopWaiting(q.s(), 1);  // not waiting: nothing
    EXPECT_EQ(q.stop().waiting[0], 1);
}

TEST(CitizenBooks, ControllersAreMadeOnceAndGoWithTheirRows) {
    SimCitizen walking = townCitizen(1, 1);
    // Counts from one like the other saved links: this ties the citizen to walker row 0, and the
    // second citizen, left at 0, has no walker.
    walking.walker = 1;
    Citizenry c({walking, townCitizen(2, 2)});
    engine::GridObj* grid = c.town.g.grid();
    script::Object* first = engine::simCitizenController(grid, 0);
    ASSERT_TRUE(first);
    // The same pointer must come back, because handlers that a script hung on the first object
    // would be lost on a second one.
    EXPECT_EQ(engine::simCitizenController(grid, 0), first);
    EXPECT_EQ(engine::sim::transport(first)->index, 0);
    // Two citizens were loaded, so 2 is the first row past the end. It gives a null result, as
    // does a null grid.
    EXPECT_EQ(engine::simCitizenController(grid, 2), nullptr);
    EXPECT_EQ(engine::simCitizenController(nullptr, 0), nullptr);
    script::Object* character = engine::simCharacterController(grid, 0);
    ASSERT_TRUE(character);
    EXPECT_EQ(c.town.g.text(character, u"isCharacter"), u"true");
    EXPECT_EQ(c.town.g.text(character, u"<instance>"), u"true");
    ASSERT_TRUE(character->findVar(u"<model>"));
    EXPECT_EQ(engine::simCharacterController(grid, 1), nullptr);  // released at load: no citizen
    // Holds a reference of its own, so the object outlives the removal and its destroyed flag and
    // fields can still be read afterwards.
    const script::Ref<script::Object> keep(character);
    // Removing the citizen takes both controllers with it, returns home 0 to the free list of its
    // class and lowers that class's count from 2 to 1.
    removeCitizen(c.town.s(), 0);
    EXPECT_EQ(engine::simCitizenController(grid, 0), nullptr);
    EXPECT_EQ(engine::simCharacterController(grid, 0), nullptr);
    EXPECT_TRUE(keep->destroyed);
    EXPECT_TRUE(keep->findVar(u"<instance>")->is(script::Tag::Null));
    EXPECT_EQ(c.town.s().freeHomes[0], (std::vector<std::int32_t>{0}));
    EXPECT_EQ(c.town.s().classCount[0], 1);
    // The freed row is the next one taken.
    EXPECT_EQ(newCitizenRow(c.town.s()), 0);
}

// The fields a script reads on a character are copies. They follow the walker when
// syncCharacterFields runs, not at the moment the walker changes.
TEST(CitizenBooks, CharacterControllersFollowTheirWalkers) {
    SimCitizen walking = townCitizen(1, 1);
    walking.walker = 1;
    Citizenry c({walking});
    script::Object* character = engine::simCharacterController(c.town.g.grid(), 0);
    ASSERT_TRUE(character);
    Walker& w = c.town.s().walkers[0];
    // These values have exact float forms, which is why the position can be compared with plain
    // equality below while the orientation needs a tolerance.
    w.pos = {12.5f, 1.0f, -4.0f};
    w.heading = std::numbers::pi_v<float> / 2;
    syncCharacterFields(c.town.s());
    script::VM& vm = c.town.g.vm();
    const Value position = vm.getMember(Value::object(character), u"position");
    ASSERT_TRUE(position.is(script::Tag::Vector));
    EXPECT_EQ(position.component(0), 12.5f);
    EXPECT_EQ(position.component(1), 1.0f);
    EXPECT_EQ(position.component(2), -4.0f);
    const Value orientation = vm.getMember(Value::object(character), u"orientation");
    ASSERT_TRUE(orientation.is(script::Tag::Quat));
    // The quaternion holds half the turn: a heading of pi/2 halves to pi/4, so the component about
    // the vertical axis is about 0.7071.
    EXPECT_NEAR(orientation.component(1), std::cos(std::numbers::pi_v<float> / 4), 1e-6f);
    // An inactive walker's object keeps what it showed.
    w.active = 0;
    // Moved as well as switched off, so that a sync that ignored the flag would show 0 in place of
    // 12.5.
    w.pos = {0, 0, 0};
    syncCharacterFields(c.town.s());
    EXPECT_EQ(vm.getMember(Value::object(character), u"position").component(0), 12.5f);
}

// Three walkers stand in a row along x and three filters are tried in turn: a timed leg hides a
// walker even with no cull given, then the cell range, then the ray.
TEST(CitizenBooks, PickViewsCullByCellAndRay) {
    std::vector<SimCitizen> people;
    std::vector<SimWalker> walkers;
    for (int i = 0; i < 3; ++i) {
        SimCitizen p = townCitizen(10 + static_cast<std::uint32_t>(i), 0);
        p.walker = static_cast<std::uint32_t>(i + 1);
        people.push_back(p);
        SimWalker w = townWalker(0, 0, {}, 0);
        // Gives x = -20, -5 and 10. With the cull's offset of 24 and cells of 3 units, (-20 + 24)
        // / 3 = 1.33 falls in column 1, and the other two fall in 6 and 11.
        w.pos[0] = -20.0f + 15.0f * static_cast<float>(i);  // cells 1, 6 and 11 of 16 (3 units each)
        w.pos[2] = 1.5f;
        walkers.push_back(w);
    }
    TownMap map = Citizenry::map(people);
    map.sections[1] = walkersSection({"walker"}, walkers);
    Town t(map);
    t.s().walkers[2].timer = 5.0f;  // on a timed leg
    // Collects the walker rows in the order they are visited, so the expectations check the order
    // as well as the selection. A null cull means no filter by place.
    auto picked = [&](const engine::SimPickCull* cull) {
        std::vector<int> out;
        engine::forEachSimCharacter(t.g.grid(), [&](const engine::SimCharacterView& v) { out.push_back(v.walker); }, cull);
        return out;
    };
    EXPECT_EQ(picked(nullptr), (std::vector<int>{0, 1}));
    engine::SimPickCull cull;
    cull.columnOffset = cull.rowOffset = 24.0f;
    cull.cellSize = 3.0f;
    // Columns 0 to 3 take in column 1 only. The rows span the whole grid, so they drop nobody.
    cull.minColumn = 0, cull.maxColumn = 3, cull.minRow = 0, cull.maxRow = 15;
    cull.rayStart = cull.rayEnd = {100, 100, 100};  // length 0: cells only
    EXPECT_EQ(picked(&cull), (std::vector<int>{0}));
    // Opens all 16 columns again, so that the ray alone decides: the first walker stands 15 units
    // to its side, and the third is still hidden by its timer.
    cull.maxColumn = 15;
    cull.rayStart = {-5.0f, 1.5f, -10.0f};
    cull.rayEnd = {-5.0f, 1.5f, 10.0f};  // passes within 1 of the second walker only
    EXPECT_EQ(picked(&cull), (std::vector<int>{1}));
}

// Walk positions are four to a cell along each axis, so (8, 8) to (11, 11) lie in cell (2, 2). The
// cell index is row * 16 + column, here 34.
TEST(CitizenBooks, WalkCellLookups) {
    Town t({});
    SimState& s = t.s();
    // Cell (2, 2): two decks at 900 and 1200; slot 0 open on the first only, the ground closed there.
    const std::size_t cell = 2 * 16 + 2;
    // Points the cell at the first entry of walkLayers, the list of decks pushed next. Layer 1 is
    // that entry's first deck and layer 2 its second; layer 0 is the ground.
    s.walkLayerIndex[cell] = 0;
    // The 32 bits give each of the cell's 16 positions two bits, and zero means closed. 0x1 opens
    // position 0 alone, while 0xFFFFFFFC clears the lowest pair and so closes position 0 and opens
    // the rest.
    s.walkLayers.push_back({{900, 0x1u}, {1200, 0xFFFFFFFCu}});
    s.walkBits[cell] = 0xFFFFFFFCu;
    s.walkCellHeight[3 * 16 + 3] = 300;
    struct HeightCase {
        int x, packedY;
        float height;
    };
    // The layer is packed into y from bit 13 up: 8 | 1 << 13 is y 8 on layer 1, which gives the
    // first deck's 900. A position off the map, such as x = -40, takes the height of the nearest
    // ground cell instead of failing.
    for (const HeightCase& c : std::vector<HeightCase>{{8, 8, 512},
                                                      {8, 8 | 1 << 13, 900},
                                                      {9, 9 | 2 << 13, 1200},
                                                      {8, 8 | 3 << 13, 512},  // layer 3 of two: the ground rule
                                                      {12, 12, 300},
                                                      {-40, 5, 512}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.packedY));
        EXPECT_FLOAT_EQ(walkHeight(s, c.x, c.packedY), c.height);
    }
    struct LayerCase {
        int x, y;
        bool fallback;
        float h;
        int layer;
    };
    // A layer fits if it is open at that position and lies at the asked height. With the fallback
    // set, open ground is taken at another height too, as with 712 over ground at 512. The
    // fallback does not help with closed ground or with positions outside 0 to 63; those give -1.
    for (const LayerCase& c : std::vector<LayerCase>{{9, 9, false, 512, 0},
                                                    {8, 8, false, 900, 1},
                                                    {9, 8, false, 1200, 2},
                                                    {8, 8, true, 512, -1},   // closed ground, no deck at that height
                                                    {9, 9, false, 712, -1},  // open ground 200 below, no deck
                                                    {9, 9, true, 712, 0},
                                                    {4, 4, true, 712, 0},
                                                    {64, 4, true, 512, -1},
                                                    {-1, 4, true, 512, -1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " at " + std::to_string(c.h));
        EXPECT_EQ(walkLayerAt(s, c.x, c.y, c.fallback, c.h), c.layer);
    }
    // A step off the walk grid gets layer 0 and the clamped ground height.
    Walker w;
    // Position 63 is the last one on the 64-wide walk grid, so direction 4, one step up in both x
    // and y, ends at (64, 6), just outside. The step is still added to the path.
    int x = 63, y = 5, layer = 0;
    float height = 512;
    WalkStepContext step{x, y, height, layer, s, w};
    walkStep(step, 4);
    EXPECT_EQ(w.path, (std::vector<WalkPos>{walkPos(64, 6, 0)}));
    EXPECT_FLOAT_EQ(height, 512);
}

// The tower has 3 home slots at multiplier 1. Half of that, 1.5, gives 2, and a tenth, 0.3, still
// gives 1, so a small multiplier does not empty the house.
TEST(CitizenBooks, HomeSlotsScaleWithTheMultiplier) {
    struct Case {
        const char* multiplier;
        std::size_t slots;
    };
    for (const Case c : {Case{"0.5", 2}, Case{"0.1", 1}, Case{"1", 3}}) {
        SCOPED_TRACE(c.multiplier);
        // Each case needs a town of its own: the multiplier is set by the script handed to the
        // constructor, and the free slots are read right after loading.
        Town t(TownMap{{townItem(kTownTower, 4, 4)}, {}, {}}, std::string("$g.citizens.homeMultiplier = ") + c.multiplier + ";\n");
        EXPECT_EQ(t.s().freeHomes[0].size(), c.slots);
    }
}

// One removal hits three citizens in different ways: item 0 is the resident's home, item 2 is both
// the worker's workplace and the start of the visitor's trip.
TEST(CitizenBooks, RemovedItemsEndTripsJobsAndResidents) {
    SimCitizen resident = townCitizen(1, 1), worker = townCitizen(2, 2), visitor = townCitizen(3, 0);
    worker.workplace = 3;
    visitor.start = 3;
    // Target 4 is item 3, which is not removed. Losing the start alone must end the whole trip, so
    // target, plan and state are cleared along with it.
    visitor.target = 4;
    visitor.plan = 77;
    visitor.flags = 1 << 4;
    Citizenry c({resident, worker, visitor});
    SimState& s = c.town.s();
    // The second list holds the added items and the third the removed ones. Index 999 names no
    // item and must be passed over without reading beyond the citizens' books, though the log line
    // still counts it among the 3.
    citizensItemsChanged(s, {}, {0, 2, 999});
    EXPECT_FALSE(s.citizens[0].active);  // its home is gone: the resident left
    EXPECT_EQ(s.citizens[1].workplace, -1);
    // The worker who just lost the job and the visitor who never had one; the resident is gone and
    // no longer counts.
    EXPECT_EQ(s.joblessCount[0], 2);
    EXPECT_TRUE(s.citizens[2].active);
    EXPECT_EQ(s.citizens[2].start, -1);
    EXPECT_EQ(s.citizens[2].target, -1);
    EXPECT_EQ(s.citizens[2].plan, 0u);
    EXPECT_EQ(citizenState(s.citizens[2].flags), 0);
    // The job went with its item, so its slot must not be offered to the jobless.
    EXPECT_TRUE(s.freeJobs[0].empty());
    EXPECT_THAT(c.town.g.log(), HasSubstr("citizens: 3 items removed: 1 trips ended, 1 jobs lost, 1 residents gone"));
    // Only invalid indices: nothing changes, nothing is logged.
    citizensItemsChanged(s, {}, {500});
    EXPECT_THAT(c.town.g.log(), testing::Not(HasSubstr("citizens: 1 items removed")));
    // An added house gives its home slot back to the lists.
    citizensItemsChanged(s, {1}, {});
    // Slot 1 alone: the home of removed item 0 did not go back on the list when its resident left.
    EXPECT_EQ(s.freeHomes[0], (std::vector<std::int32_t>{1}));
    EXPECT_THAT(c.town.g.log(), HasSubstr("citizens: 1 new home slots"));
}

// Covers the two steps of a line edit: citizens who depend on something removed are sent idle,
// then the node numbers held by the others are translated.
TEST(CitizenBooks, LineEditsSendTheirCitizensIdle) {
    SimCitizen waiter = townCitizen(1, 1), rider = townCitizen(2, 2), routed = townCitizen(3, 0), other = townCitizen(4, 0);
    waiter.entry = 1;
    rider.vehicle = 1;
    routed.flags = 3 << 4;
    routed.routes = {{1.0f, 1, 0, {1}}};
    Citizenry c({waiter, rider, routed, other});
    SimState& s = c.town.s();
    ASSERT_EQ(s.citizens[1].vehicle, 0);
    citizensLeaveLineNodes(s, {0}, {1});  // the line is removed: its riders leave wherever the vehicle is
    EXPECT_EQ(s.citizens[1].vehicle, -1);
    EXPECT_EQ(s.citizens[0].waitStop, 0);
    // Now node 0 is marked and the line is not. The waiter leaves the queue, which brings the
    // stop's count to 0, and the citizen whose route uses the node loses that route.
    citizensLeaveLineNodes(s, {1}, {0});
    EXPECT_EQ(s.citizens[0].waitStop, -1);
    EXPECT_FALSE(s.citizens[2].hasRoute);
    EXPECT_EQ(s.lines[0].stops[0].waiting[0], 0);

    // Renumbering: a citizen that names an entry beyond the map goes idle instead of reading past it.
    startWaiting(s, 0, 0);
    // Entry 0 is inside the one-element map used below and entry 5 is beyond it, so one route must
    // survive and the other must be dropped.
    s.citizens[3].route = {0};
    s.citizens[3].hasRoute = 1;
    s.citizens[2].route = {5};
    s.citizens[2].hasRoute = 1;
    // The position in the list is the old node and the value the new one: {0} keeps node 0 as it
    // is, for the waiter as well as for the route.
    citizensRemapLineNodes(s, {0});
    EXPECT_EQ(s.citizens[0].waitStop, 0);
    EXPECT_EQ(s.citizens[3].route, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(s.citizens[2].hasRoute);
    EXPECT_TRUE(s.citizens[2].route.empty());
}

// Transfer entries from the cell-bucket index are those of the plain pair loop, in order, over
// random stops of random lines with random catchments.
TEST(CitizenBooks, TransferIndexMatchesThePairLoop) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        SimGame g;
        SimState& s = g.s;
        // The standard fixes the output of mt19937 for a given seed, and the code takes plain
        // remainders of it, so a failing seed fails the same way on any platform.
        std::mt19937 rng(seed);
        // Works on a copy of the grid's data and puts that in place once the items are added, so
        // the shared original stays unchanged.
        auto data = std::make_shared<engine::GridData>(*g.grid()->data);
        // Stop items on the 64 x 64 map, each with a stop controller of its own catchment.
        const int items = 60;
        for (int i = 0; i < items; ++i) {
            engine::GridData::Item it;
            it.x = static_cast<std::int16_t>(rng() % 64);
            it.z = static_cast<std::int16_t>(rng() % 64);
            it.templateIndex = 9999;  // unknown template: a 1 x 1 box
            data->items.push_back(it);
        }
        g.grid()->data = data;
        s.lineStops.clear();
        for (int l = 0; l < 12; ++l) {
            const int line = g.line(LineType::Bus);
            engine::sim::LineState& ls = s.lines[static_cast<std::size_t>(line)];
            ls.closed = rng() % 2;
            // Taken before the line's stops are added, so it is the index of the first of them in
            // the flat list. That list was cleared above, so the first line starts at 0.
            ls.firstEntry = static_cast<std::int32_t>(s.lineStops.size());
            const int stops = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < stops; ++k) {
                LineStopState st;
                // About one stop in ten has no item, and several stops may share one; the index
                // must treat both just as the pair loop does.
                st.item = rng() % 10 == 0 ? -1 : static_cast<int>(rng() % items);
                st.controller = g.object("gsTransportStopController");
                // Seed 6 makes each catchment larger than the map, the extreme case for a search
                // by buckets. The other seeds use 0 to 39, zero included.
                const float catchment = seed == 6 ? 1e9f : static_cast<float>(rng() % 40);
                g.set(st.controller.get(), u"catchmentArea", Value::number(catchment));
                ls.stops.push_back(std::move(st));
                s.lineStops.push_back(std::uint64_t(k) << 32 | static_cast<std::uint32_t>(line));
            }
        }
        // Both builders write to the same lists in the stops, so the result of the pair loop is
        // copied out before the second builder runs.
        buildTransferEntriesByPairs(s);
        std::vector<std::vector<std::uint64_t>> pairs;
        std::size_t joined = 0;
        for (const auto& l : s.lines)
            for (const auto& st : l.stops) {
                pairs.push_back(st.transfers);
                joined += st.transfers.size();
            }
        // Guards against a comparison of empty lists, which would pass without testing anything.
        EXPECT_GT(joined, 0u);
        // Has to replace what the pair loop left in the stops. Entries added to the old ones, or
        // found in another order, would fail the comparison.
        buildTransferEntries(s);
        std::size_t i = 0;
        for (const auto& l : s.lines)
            for (const auto& st : l.stops) EXPECT_EQ(st.transfers, pairs[i++]) << i;
    }
}

} // namespace
} // namespace vesk::test
