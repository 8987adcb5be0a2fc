// Line editing on a running grid: stops added (the add-stop tool's path), removed and swapped by
// the line natives, temporary stops hovered and committed, the entry table kept in step, and
// what happens to the line's vehicles; lines and vehicles going with their script objects.
#include "engine/sim/transport/line_edit.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/transport/lines.h"
#include "engine/sim/movers.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/citizens/stop_waiting.h"
#include "engine/sim/transport_obj.h"
#include "tests/engine/line_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Object;
using script::Value;

namespace {

VehicleState& busRecord(LineWorld& w, Object* bus) { return *vehicleOf(bus); }

// The entry table lists every line's stops in line order, each line from its first entry.
void expectEntryTable(const SimState& s) {
    std::vector<std::uint64_t> want;
    for (std::size_t l = 0; l < s.lines.size(); ++l) {
        EXPECT_EQ(s.lines[l].firstEntry, static_cast<std::int32_t>(want.size())) << "line " << l;
        for (std::size_t i = 0; i < s.lines[l].stops.size(); ++i) want.push_back(std::uint64_t{i} << 32 | l);
    }
    EXPECT_EQ(s.lineStops, want);
}

TEST(LineEditing, AddingStopsNumbersThemClosesTheLoopAndRefusesDuplicates) {
    LineWorld w;
    const script::Ref<Object> other = w.lineWithStops({kStopD});
    const script::Ref<Object> line = w.newLine();
    const struct {
        int item;
        int want;
        const char* stops;
    } steps[] = {
        {kStopA, 0, "A"},
        {kStopB, 1, "A B"},
        {kStopC, 2, "A B C"},
        {kStopA, 0, "A B C closed"},   // the first stop again closes the loop
        {kStopA, -1, "A B C closed"},  // now a stop of a circular line: refused
        {kStopB, -1, "A B C closed"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(simLineAddStop(w.vm(), line.get(), step.item, false), step.want) << step.stops;
        EXPECT_EQ(w.stopsOf(line.get()), step.stops);
        expectEntryTable(w.s);
    }
    // The legs follow the loop: A -> B -> C and back round to A.
    const LineState& l = w.lineRec(line.get());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(l.stops[i].legReachable, 1) << i;
    EXPECT_EQ(l.stops[2].legEnd, w.platforms[kStopA]);
    EXPECT_EQ(l.stops[0].platform, w.platforms[kStopA]);
    EXPECT_EQ(l.stops[0].controller.get(), simStopController(w.grid(), kStopA));

    // A line of one stop cannot close on itself; an open line refuses a later stop twice.
    const script::Ref<Object> one = w.lineWithStops({kStopB});
    EXPECT_EQ(simLineAddStop(w.vm(), one.get(), kStopB, false), -1);
    EXPECT_EQ(simLineAddStop(w.vm(), one.get(), kStopC, false), 1);
    EXPECT_EQ(simLineAddStop(w.vm(), one.get(), kStopC, false), -1);
    EXPECT_EQ(w.stopsOf(one.get()), "B C");
    // Items the map does not hold, or a line object that is not a live line: refused.
    EXPECT_EQ(simLineAddStop(w.vm(), one.get(), 99, false), -1);
    EXPECT_EQ(simLineAddStop(w.vm(), one.get(), -1, false), -1);
    const script::Ref<Object> unlinked = w.vm().newObject(w.vm().findClass("gsTransportLine"), nullptr);
    EXPECT_EQ(simLineAddStop(w.vm(), unlinked.get(), kStopA, false), -1);
    EXPECT_EQ(simLineType(unlinked.get()), -1);
    EXPECT_EQ(simLineType(one.get()), 0);
    EXPECT_EQ(w.stopsOf(other.get()), "D");
    expectEntryTable(w.s);
}

TEST(LineEditing, ARefusedStopLeavesStopsLegsAndVehiclesAsTheyWere) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    const LineState before = w.lineRec(line.get());
    const VehicleState vehicleBefore = busRecord(w, bus.get());
    const std::vector<std::uint64_t> entries = w.s.lineStops;
    // The far stop has no way in or out: no insertion point on the loop.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopFar, false), -1);
    const LineState& after = w.lineRec(line.get());
    ASSERT_EQ(after.stops.size(), before.stops.size());
    for (std::size_t i = 0; i < after.stops.size(); ++i) {
        EXPECT_EQ(after.stops[i].item, before.stops[i].item);
        EXPECT_EQ(after.stops[i].legPath, before.stops[i].legPath);
        EXPECT_EQ(after.stops[i].legCost, before.stops[i].legCost);
    }
    EXPECT_EQ(w.s.lineStops, entries);
    EXPECT_TRUE(vehicleSpawned(bus.get()));
    EXPECT_EQ(busRecord(w, bus.get()).prevStop, vehicleBefore.prevStop);
    EXPECT_EQ(busRecord(w, bus.get()).nextStop, vehicleBefore.nextStop);
}

TEST(LineEditing, ACircularLineTakesTheCheapestDetourAndItsBusRunsOn) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] {
        const VehicleState& v = busRecord(w, bus.get());
        return vehicleSpawned(bus.get()) && v.prevStop == 1 && v.nextStop == 2 && !v.halted;
    }));
    w.takePrinted();
    const int mover = busRecord(w, bus.get()).mover;
    // D lies on the road between B and C: inserting it there costs nothing extra.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopD, false), 2);
    EXPECT_EQ(w.stopsOf(line.get()), "A B D C closed");
    EXPECT_EQ(busRecord(w, bus.get()).prevStop, 1);
    EXPECT_EQ(busRecord(w, bus.get()).nextStop, 3);
    EXPECT_TRUE(vehicleSpawned(bus.get()));
    EXPECT_EQ(busRecord(w, bus.get()).mover, mover);
    EXPECT_TRUE(w.takePrinted().empty());
    const LineState& l = w.lineRec(line.get());
    EXPECT_EQ(l.stops[1].legEnd, w.platforms[kStopD]);
    EXPECT_EQ(l.stops[2].legEnd, w.platforms[kStopC]);
    expectEntryTable(w.s);

    // Removing D keeps both ends of the bus's leg: it drives on, heading for C (now 2).
    w.call(line.get(), u"deleteStop", {Value::integer(2)});
    EXPECT_EQ(w.stopsOf(line.get()), "A B C closed");
    EXPECT_TRUE(vehicleSpawned(bus.get()));
    EXPECT_EQ(busRecord(w, bus.get()).nextStop, 2);
    EXPECT_TRUE(w.takePrinted().empty());
    // Removing C takes the bus's next stop away: it leaves the map and comes back later.
    w.call(line.get(), u"deleteStop", {Value::integer(2)});
    EXPECT_EQ(w.stopsOf(line.get()), "A B closed");
    EXPECT_FALSE(vehicleSpawned(bus.get()));
    EXPECT_EQ(busRecord(w, bus.get()).prevStop, -1);
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"unspawn"});
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"spawn"});
}

// Where the plain pass over every insertion point puts a stop of `item` into the closed line:
// after the first stop of least added cost, -1 when none has legs both ways.
int plainInsertion(LongLoopWorld& w, const LineState& l, int item) {
    LineStopState added;
    added.item = item;
    stopPlatforms(w.vm(), w.grid(), w.s, l, added);
    const std::size_t n = l.stops.size();
    int best = -1;
    float bestCost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float in = segmentBetween(w.s, l, l.stops[i], added, nullptr);
        const float out = segmentBetween(w.s, l, added, l.stops[(i + 1) % n], nullptr);
        if (in == 0 || out == 0) continue;
        const float cost = in + out - (l.stops[i].legReachable ? l.stops[i].legCost : 0.0f);
        if (best < 0 || cost < bestCost) {
            best = static_cast<int>(i);
            bestCost = cost;
        }
    }
    return best;
}

// Adds the stops of items j * step % count for j = 0 .. count - 1, those in `left` left out, then
// stop 0 again, which closes the line.
void closeLineVisiting(LongLoopWorld& w, Object* line, int count, int step, const std::vector<int>& left) {
    for (int j = 0; j < count; ++j) {
        const int item = j * step % count;
        if (std::find(left.begin(), left.end(), item) == left.end()) ASSERT_GE(simLineAddStop(w.vm(), line, item, false), 0) << item;
    }
    ASSERT_EQ(simLineAddStop(w.vm(), line, 0, false), 0);
    ASSERT_TRUE(w.lineRec(line).closed);
}

// Adds a stop of `item` to the closed line and expects it where the plain pass puts it.
void addWhereThePlainPassWould(LongLoopWorld& w, Object* line, int item) {
    const int want = plainInsertion(w, w.lineRec(line), item);
    EXPECT_EQ(simLineAddStop(w.vm(), line, item, false), want < 0 ? -1 : want + 1) << "item " << item;
}

// Deletes the line's stop of `item` through the script call; false when the line has none.
bool deleteStopOf(LongLoopWorld& w, Object* line, int item) {
    LineState& l = w.lineRec(line);
    const auto at = std::find_if(l.stops.begin(), l.stops.end(), [&](const LineStopState& s) { return s.item == item; });
    if (at == l.stops.end()) return false;
    w.call(line, u"deleteStop", {Value::integer(static_cast<int>(at - l.stops.begin()))});
    return true;
}

TEST(LineEditing, ALongCircularLineInsertsWhereThePlainPassWould) {
    // 48 stops; items 48 and 49 stand on stops 10 and 30, item 50 on stop 47 (by the end U-turn).
    LongLoopWorld w(48, {10, 30, 47});
    const script::Ref<Object> line = w.newLine();
    // The line visits the stops out of their order along the road, so that many of its legs run
    // round the loop and many points are about as cheap for a new stop.
    closeLineVisiting(w, line.get(), 48, 19, {5, 13, 21, 22, 23, 34, 41, 46, 47});
    if (HasFatalFailure()) return;
    // Stops left out, the stops' twins (a tie between the points before and after the twin) and
    // the stops on both sides of the middle U-turn, added in turn; then some taken out and
    // added again.
    for (int item : {23, 5, 47, 48, 41, 21, 49, 13, 34, 50, 22, 46}) addWhereThePlainPassWould(w, line.get(), item);
    EXPECT_EQ(w.lineRec(line.get()).stops.size(), 48u + 3u);
    for (int round = 0; round < 3; ++round)
        for (int item : {1, 24, 25, 47, 48, 12, 50}) {
            ASSERT_TRUE(deleteStopOf(w, line.get(), item)) << item;
            addWhereThePlainPassWould(w, line.get(), item);
        }
    expectEntryTable(w.s);
}

// Platforms of widely different times: the bounds that pass over insertion points must price each
// leg by the lanes it enters, the platform it leaves not among them.
TEST(LineEditing, ACircularLineOfSlowAndQuickPlatformsInsertsWhereThePlainPassWould) {
    LongLoopWorld w(14, {}, {0.25f, 40.0f, 6.0f, 60.0f, 0.5f, 20.0f, 1.0f});
    const script::Ref<Object> line = w.newLine();
    const std::vector<int> left = {2, 5, 9, 12};
    closeLineVisiting(w, line.get(), 14, 5, left);
    if (HasFatalFailure()) return;
    for (int round = 0; round < 2; ++round)
        for (int item : left) {
            deleteStopOf(w, line.get(), item);
            addWhereThePlainPassWould(w, line.get(), item);
        }
    for (int item : {1, 3, 7, 13}) {
        ASSERT_TRUE(deleteStopOf(w, line.get(), item)) << item;
        addWhereThePlainPassWould(w, line.get(), item);
    }
    expectEntryTable(w.s);
}

TEST(LineEditing, AnOpenLinesBusesLeaveAtAnyChangeAndComeBack) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"spawn"});
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopC, false), 2);
    EXPECT_FALSE(vehicleSpawned(bus.get()));
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"unspawn"});
    const VehicleState& v = busRecord(w, bus.get());
    EXPECT_EQ(v.prevStop, -1);
    EXPECT_EQ(v.nextStop, -1);
    EXPECT_EQ(v.halted, 0);
    EXPECT_EQ(v.doorPhase, -1.0f);
    for (const LineStopState& stop : w.lineRec(line.get()).stops) EXPECT_EQ(stop.dockedVehicle, -1);
    // The mover slot stays the vehicle's while it is off the map.
    ASSERT_GE(v.mover, 0);
    EXPECT_EQ(w.s.movers[static_cast<std::size_t>(v.mover)].lineVehicle, 1);
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"spawn"});
}

TEST(LineEditing, RemovingAndSwappingStops) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const auto del = [&](int position) { w.call(line.get(), u"deleteStop", {Value::integer(position)}); };
    const auto swap = [&](int a, int b) { w.call(line.get(), u"moveStop", {Value::integer(a), Value::integer(b)}); };
    del(0);  // opens the loop; every stop stays
    EXPECT_EQ(w.stopsOf(line.get()), "A B C");
    EXPECT_EQ(w.lineRec(line.get()).stops[2].legReachable, 0);
    EXPECT_EQ(w.lineRec(line.get()).stops[2].legEnd, -1);
    swap(0, 2);
    EXPECT_EQ(w.stopsOf(line.get()), "C B A");
    // C -> B runs against the one-way road round the whole loop; B -> A likewise.
    EXPECT_EQ(w.lineRec(line.get()).stops[0].legEnd, w.platforms[kStopB]);
    EXPECT_EQ(w.lineRec(line.get()).stops[1].legEnd, w.platforms[kStopA]);
    swap(1, 1);
    swap(0, 3);
    swap(-1, 0);
    del(3);
    del(-1);
    EXPECT_EQ(w.stopsOf(line.get()), "C B A");
    del(0);  // on an open line the first stop goes
    EXPECT_EQ(w.stopsOf(line.get()), "B A");
    expectEntryTable(w.s);

    // Closed again and cut down to one stop: the loop mark goes with the second stop.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopB, false), 0);
    EXPECT_EQ(w.stopsOf(line.get()), "B A closed");
    del(1);
    EXPECT_EQ(w.stopsOf(line.get()), "B");
    EXPECT_EQ(w.lineRec(line.get()).stops[0].legReachable, 0);
    expectEntryTable(w.s);
}

TEST(LineEditing, TemporaryStopsAreShownThenDroppedOrCommitted) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB});
    // Hovering adds a temporary stop; moving on drops it and leaves the committed ones.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopC, true), 2);
    EXPECT_EQ(w.stopsOf(line.get()), "A B Ct");
    EXPECT_EQ(simLineTempStopItems(line.get()), std::vector<int>{kStopC});
    EXPECT_TRUE(w.call(line.get(), u"hasTempStops", {}).toBool());
    simLineRemoveTempStops(w.vm(), line.get());
    EXPECT_EQ(w.stopsOf(line.get()), "A B");
    EXPECT_FALSE(w.call(line.get(), u"hasTempStops", {}).toBool());

    // A temporary loop closure is undone: the line is open again with its stops.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopA, true), 0);
    EXPECT_EQ(w.stopsOf(line.get()), "At B closed");
    EXPECT_EQ(simLineTempStopItems(line.get()), std::vector<int>{kStopA});
    simLineRemoveTempStops(w.vm(), line.get());
    EXPECT_EQ(w.stopsOf(line.get()), "A B");

    // Temporary stops whose legs route are committed and listed.
    simLineAddStop(w.vm(), line.get(), kStopD, true);
    simLineAddStop(w.vm(), line.get(), kStopC, true);
    std::vector<int> items{7};  // appended to, not cleared
    EXPECT_EQ(simLineCommitTempStops(w.vm(), line.get(), items), 1);
    EXPECT_EQ(items, (std::vector<int>{7, kStopD, kStopC}));
    EXPECT_EQ(w.stopsOf(line.get()), "A B D C");
    // Nothing temporary: nothing committed.
    items.clear();
    EXPECT_EQ(simLineCommitTempStops(w.vm(), line.get(), items), 0);
    EXPECT_TRUE(items.empty());

    // One unroutable leg: only its stop is listed and no temporary stop is left.
    simLineAddStop(w.vm(), line.get(), kStopFar, true);
    EXPECT_EQ(simLineCommitTempStops(w.vm(), line.get(), items), 0);
    EXPECT_EQ(items, std::vector<int>{kStopFar});
    EXPECT_EQ(w.stopsOf(line.get()), "A B D C");

    // A line whose only stop is temporary commits it without checking any leg.
    const script::Ref<Object> lone = w.newLine();
    EXPECT_EQ(simLineAddStop(w.vm(), lone.get(), kStopFar, true), 0);
    items.clear();
    EXPECT_EQ(simLineCommitTempStops(w.vm(), lone.get(), items), 1);
    EXPECT_EQ(items, std::vector<int>{kStopFar});
    EXPECT_EQ(w.stopsOf(lone.get()), "E");
    expectEntryTable(w.s);
}

TEST(LineEditing, DestroyingTheLineObjectDeletesTheLineAndRetiresItsBuses) {
    LineWorld w;
    const script::Ref<Object> first = w.lineWithStops({kStopD, kStopC});
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    w.takePrinted();
    const int index = transport(line.get())->index;
    const int mover = busRecord(w, bus.get()).mover;
    const std::size_t freeBefore = w.s.freeMovers.size();
    // One citizen rides the bus, one waits at the line's first stop, one at the other line's.
    for (int i = 0; i < 3; ++i) {
        Citizen c;
        c.active = 1;
        w.s.citizens.push_back(c);
    }
    w.s.citizens[0].vehicle = transport(bus.get())->index;
    w.s.citizens[0].flags = 3u << 4;
    startWaiting(w.s, 1, static_cast<int>(w.s.lines[static_cast<std::size_t>(index)].firstEntry));
    const int otherEntry = static_cast<int>(w.s.lines[static_cast<std::size_t>(transport(first.get())->index)].firstEntry);
    startWaiting(w.s, 2, otherEntry);
    w.vm().destroy(line.get());
    EXPECT_EQ(w.s.citizens[0].vehicle, -1);
    EXPECT_EQ(w.s.citizens[1].waitStop, -1);
    EXPECT_NE(w.s.citizens[2].waitStop, -1);  // still waiting at the other line (renumbered)

    const LineState& l = w.s.lines[static_cast<std::size_t>(index)];
    EXPECT_TRUE(l.deleted);
    EXPECT_TRUE(l.stops.empty());
    EXPECT_TRUE(l.vehicles.empty());
    EXPECT_FALSE(l.object);
    EXPECT_EQ(simLineType(line.get()), -1);
    const VehicleState& v = w.s.vehicles[static_cast<std::size_t>(transport(bus.get())->index)];
    EXPECT_TRUE(v.retired);
    EXPECT_EQ(v.mover, -1);
    EXPECT_FALSE(v.object);
    EXPECT_EQ(w.s.movers[static_cast<std::size_t>(mover)].state, MoverState::Free);
    ASSERT_EQ(w.s.freeMovers.size(), freeBefore + 1);
    EXPECT_EQ(w.s.freeMovers.back(), static_cast<std::uint32_t>(mover));
    EXPECT_TRUE(w.takePrinted().empty());  // retiring fires nothing
    // The other line keeps its stops, from entry 0 of the rebuilt table.
    EXPECT_EQ(w.stopsOf(first.get()), "D C");
    expectEntryTable(w.s);
    EXPECT_EQ(w.call(w.linesObject(), u"countLines", {Value::integer(-1), Value::boolean(false)}).toInt(), 1);
    // The tool's calls on the deleted line give their neutral results.
    EXPECT_EQ(simLineAddStop(w.vm(), line.get(), kStopA, false), -1);
    EXPECT_TRUE(simLineTempStopItems(line.get()).empty());
}

TEST(LineEditing, ADestroyedBusRetiresSilentlyAndLeavesNoKeptNodes) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    w.takePrinted();
    // The jam relief has kept two nodes ahead of the bus for it.
    const int mover = busRecord(w, bus.get()).mover;
    const std::vector<int> kept{w.platforms[kStopC], w.platforms[kStopD]};
    for (int node : kept) w.s.nodeRt[static_cast<std::size_t>(node)].keep = mover;
    busRecord(w, bus.get()).jamNodes = kept;
    const int index = transport(bus.get())->index;

    w.vm().destroy(bus.get());
    const VehicleState& v = w.s.vehicles[static_cast<std::size_t>(index)];
    EXPECT_TRUE(v.retired);
    EXPECT_TRUE(v.jamNodes.empty());
    for (int node : kept) EXPECT_EQ(w.s.nodeRt[static_cast<std::size_t>(node)].keep, -1) << node;
    EXPECT_TRUE(w.lineRec(line.get()).vehicles.empty());
    EXPECT_TRUE(w.takePrinted().empty());
    EXPECT_FALSE(vehicleSpawned(bus.get()));

    // The next bus takes the freed slot and may drive onto those nodes.
    const script::Ref<Object> next = w.addBus(line.get());
    EXPECT_EQ(busRecord(w, next.get()).mover, mover);
    for (int node : kept) EXPECT_TRUE(canEnter(w.s, node, mover, false)) << node;
    EXPECT_NE(transport(next.get())->index, index);
    // The line goes on without the retired one.
    EXPECT_EQ(w.lineRec(line.get()).vehicles, std::vector<std::int32_t>{transport(next.get())->index});
}

} // namespace
