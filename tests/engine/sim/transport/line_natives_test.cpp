// The simulation's script API on a running grid: the registration order, density fields, the
// background vehicle tables, line vehicle fields, the line natives and fields, and the line and
// stop queries.
#include "engine/objects/members.h"
#include "engine/sim/transport/line_natives.h"
#include "engine/sim/transport/lines.h"
#include "engine/sim/run/simulation.h"
#include "engine/sim/transport_obj.h"
#include "tests/engine/line_world.h"
#include "tests/engine/sim_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using namespace vesk::engine::sim;
using script::Object;
using script::Tag;
using script::Value;
using testing::HasSubstr;

namespace {

// Goes through the VM's member lookup, so fields that the engine answers natively are covered too.
// Where a test calls var() or findVar() instead, it looks at the variable stored on the object
// itself, and the two can hold different forms of one value, as for a line's `active`.
Value lineMember(LineWorld& w, Object* obj, const char16_t* name) { return w.vm().getMember(Value::object(obj), name); }

// Turns a script array into comparable text. A nested array shows only its first element in
// brackets, so a row holding "a1" becomes "[a1]", and such a row must have at least one element
// because front() is taken. A value that is no array gives an empty list, the same as an empty
// table.
std::vector<std::string> tableTexts(const Value& array) {
    std::vector<std::string> out;
    if (array.is(Tag::Array))
        for (const Value& v : array.arrayObj()->elements) out.push_back(v.is(Tag::Array) ? "[" + tableTexts(v).front() + "]" : v.toUtf8());
    return out;
}

TEST(SimNatives, RegistrationRunsItsStepsInOrderAndTheLandedStepsStillWork) {
    // The log has to exist before the world, because building the world is what runs the
    // registration steps read back below.
    CallLog calls;
    LineWorld w;
    std::vector<std::string> steps;
    // Keeps the first occurrence of each name, so a step called once per class still holds one
    // place in the order. Any logged name that starts with "register" passes the filter, so a new
    // registration step of that kind must also be added to the expected list.
    for (const std::string& name : calls.names())
        if (std::find(steps.begin(), steps.end(), name) == steps.end() &&
            (name.starts_with("register") || name == "densityFields" || name == "transportFactories" ||
             name == "vehicleTables" || name == "getID" || name == "vehicleFields" || name == "isSpawned"))
            steps.push_back(name);
    EXPECT_EQ(steps, (std::vector<std::string>{"registerPathNatives", "registerSimSoundNatives", "densityFields",
                                               "registerCitizenNatives", "transportFactories",
                                               "vehicleTables", "getID", "registerLineQueryNatives", "vehicleFields",
                                               "isSpawned", "registerLineNatives"}));
    // Factories: lines, vehicles and stop controllers are transport objects.
    for (const char* cls : {"gsTransportLine", "gsTransportVehicle", "gsTransportStopController"})
        EXPECT_TRUE(transport(w.vm().newObject(w.vm().findClass(cls), nullptr).get())) << cls;
    // The line panels' natives came first and are bound.
    EXPECT_TRUE(w.vm().findClass("gsTransportVehicle")->findEvent(u"onVeskJamMoved"));
    EXPECT_EQ(w.vm().findClass("gsTransportVehicle")->findEvent(u"onVeskJamMoved")->number, 14);
}

TEST(SimNatives, DensityFieldsAndVehicleTables) {
    LineWorld w;
    Object* vehicles = lineMember(w, w.grid(), u"vehicles").objectPtr();
    Object* citizens = lineMember(w, w.grid(), u"citizens").objectPtr();
    ASSERT_TRUE(vehicles && citizens);
    EXPECT_EQ(lineMember(w, vehicles, u"veskTrafficDensity").asFloat(), 1.0f);
    // A script may assign the density as text. The field converts it, so it reads back as a Float,
    // and trafficDensity() sees the same 2.0 from the simulation's side.
    w.vm().setMember(Value::object(vehicles), u"veskTrafficDensity", Value::string(u"2"));
    const Value density = lineMember(w, vehicles, u"veskTrafficDensity");
    ASSERT_TRUE(density.is(Tag::Float));
    EXPECT_EQ(density.asFloat(), 2.0f);
    EXPECT_EQ(trafficDensity(w.s), 2.0f);
    w.vm().setMember(Value::object(citizens), u"veskPopulationDensity", Value::number(0.5f));
    EXPECT_EQ(populationDensity(w.s), 0.5f);

    // The setters keep their tables in variables of the vehicles object whose names carry angle
    // brackets, so the checks read those variables directly.
    const auto table = [&](const char16_t* name) { return tableTexts(vehicles->var(name)); };
    const Value a = Value::newArray(), b = Value::newArray();
    a.arrayObj()->elements.push_back(Value::string(u"a1"));
    b.arrayObj()->elements.push_back(Value::string(u"b1"));
    // Each argument becomes one row of the table. An argument that is already an array is taken as
    // the row itself, which the pointer comparison below confirms: a later change to `a` would
    // show in the table.
    w.call(vehicles, u"setBoats", {a, b});
    EXPECT_EQ(table(u"<boats>"), (std::vector<std::string>{"[a1]", "[b1]"}));
    EXPECT_EQ(vehicles->var(u"<boats>").arrayObj()->elements[0].arrayObj(), a.arrayObj());  // shared, not copied
    // A plain value is wrapped into a row of its own, giving "[x]", and a further call appends to
    // the rows already there instead of replacing them.
    w.call(vehicles, u"setBoats", {Value::string(u"x")});
    EXPECT_EQ(table(u"<boats>"), (std::vector<std::string>{"[a1]", "[b1]", "[x]"}));
    // A call without arguments is the way to clear the table.
    w.call(vehicles, u"setBoats", {});
    EXPECT_TRUE(table(u"<boats>").empty());
    // Airplanes form a flat list: the value is stored without a row around it, and the same name
    // given twice stays twice.
    w.call(vehicles, u"setAirplanes", {Value::string(u"a")});
    w.call(vehicles, u"setAirplanes", {Value::string(u"a")});
    EXPECT_EQ(table(u"<airplanes>"), (std::vector<std::string>{"a", "a"}));
    // Both train tables wrap a plain value into a row, as boats do, and each setter fills its own
    // table.
    w.call(vehicles, u"setPassengerTrains", {Value::string(u"p")});
    w.call(vehicles, u"setCargoTrains", {Value::string(u"c")});
    EXPECT_EQ(table(u"<passengerTrains>"), std::vector<std::string>{"[p]"});
    EXPECT_EQ(table(u"<cargoTrains>"), std::vector<std::string>{"[c]"});
}

TEST(SimNatives, VehicleFieldsReadTheLinkedVehicleElseTheObjectsOwnVariables) {
    LineWorld w;
    script::VM& vm = w.vm();
    // This object has the vehicle class but no vehicle record behind it. The natives then answer
    // with defaults (not spawned, ID 0), and a field is undefined until a script assigns it, after
    // which it behaves like an ordinary variable and keeps the text "4.5".
    const script::Ref<Object> loose = vm.newObject(vm.findClass("gsTransportVehicle"), nullptr);
    EXPECT_FALSE(w.call(loose.get(), u"isSpawned", {}).toBool());
    EXPECT_EQ(w.call(loose.get(), u"getID", {}).toInt(), 0);
    EXPECT_TRUE(lineMember(w, loose.get(), u"stopTime").isUndefined());
    vm.setMember(Value::object(loose.get()), u"stopTime", Value::string(u"4.5"));
    EXPECT_EQ(lineMember(w, loose.get(), u"stopTime").toUtf8(), "4.5");  // kept as given

    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB});
    const script::Ref<Object> bus = w.addBus(line.get());
    // The same text assigned to a bus with a record is converted and lands in the record as the
    // number 4.5.
    vm.setMember(Value::object(bus.get()), u"stopTime", Value::string(u"4.5"));
    EXPECT_EQ(vehicleOf(bus.get())->stopTime, 4.5f);
    vm.setMember(Value::object(bus.get()), u"broken", Value::integer(1));
    EXPECT_TRUE(lineMember(w, bus.get(), u"broken").toBool());
    EXPECT_EQ(lineMember(w, bus.get(), u"capacity").toInt(), 60);
    EXPECT_EQ(lineMember(w, bus.get(), u"passengerCount").toInt(), 0);
    // A bus added to a line is not on the road yet. It spawns during later ticks, so the test has
    // to run the simulation until that happens before it asks again.
    EXPECT_FALSE(w.call(bus.get(), u"isSpawned", {}).toBool());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    EXPECT_TRUE(w.call(bus.get(), u"isSpawned", {}).toBool());
    // getID returns whatever the `<id>` variable holds, without forcing it to a number.
    bus->var(u"<id>") = Value::string(u"seven");
    EXPECT_EQ(w.call(bus.get(), u"getID", {}).toUtf8(), "seven");
}

TEST(LineNatives, CreateLineAddVehicleAndTrailers) {
    LineWorld w;
    script::VM& vm = w.vm();
    // A lines object below no grid makes nothing.
    const script::Ref<Object> stray = vm.newObject(vm.findClass("gsTransportLines"), nullptr);
    EXPECT_TRUE(w.call(stray.get(), u"createLine", {}).is(Tag::Null));

    const script::Ref<Object> line = w.newLine();
    EXPECT_EQ(line->parent, w.linesObject());
    EXPECT_EQ(lineMember(w, line.get(), u"stopCount").toInt(), 0);
    EXPECT_FALSE(lineMember(w, line.get(), u"isClosed").toBool());
    EXPECT_EQ(lineMember(w, line.get(), u"type").toInt(), 0);
    EXPECT_EQ(lineMember(w, line.get(), u"ticketPrice").toFloat(), 1.0f);
    // A line with no stops has a first entry equal to the size of the stop table, an index at
    // which no entry exists yet.
    EXPECT_EQ(w.lineRec(line.get()).firstEntry, static_cast<std::int32_t>(w.s.lineStops.size()));

    // A vehicle of a line without stops has no position.
    const script::Ref<Object> early = w.addBus(line.get(), false);
    EXPECT_FALSE(early->findVar(u"position"));
    EXPECT_EQ(lineMember(w, early.get(), u"line").objectPtr(), line.get());
    EXPECT_EQ(early->parent, line.get());
    // The stop has to be added before the next bus: a vehicle takes its position from the line's
    // stop when it is added, namely the start point p0 of the lane node at the stop's platform.
    simLineAddStop(vm, line.get(), kStopA, false);
    const script::Ref<Object> bus = w.addBus(line.get(), false);
    const render::Vec3 start = nodeAt(w.s, w.platforms[kStopA]).p0;
    const Value position = bus->var(u"position");
    ASSERT_TRUE(position.is(Tag::Vector));
    EXPECT_EQ(position.component(0), start.x);
    EXPECT_EQ(position.component(2), start.z);
    EXPECT_TRUE(bus->var(u"globalPos").is(Tag::Vector));
    EXPECT_FALSE(bus->var(u"<instance>").toBool());
    EXPECT_EQ(w.call(line.get(), u"getVehicles", {}).arrayObj()->elements.size(), 2u);
    const VehicleState& v = *vehicleOf(bus.get());
    // The new vehicle already owns a mover, but that mover is still Free, and -1 stands for having
    // had no previous stop.
    EXPECT_EQ(v.prevStop, -1);
    EXPECT_EQ(w.s.movers[static_cast<std::size_t>(v.mover)].state, MoverState::Free);

    // An unknown model name and an argument that is not a name both give null, so a script can
    // test the result of addVehicle.
    EXPECT_TRUE(w.call(line.get(), u"addVehicle", {Value::string(u"no-such-bus")}).is(Tag::Null));
    EXPECT_TRUE(w.call(line.get(), u"addVehicle", {Value::integer(3)}).is(Tag::Null));
    // 60 + 40.
    w.call(bus.get(), u"addTrailer", {Value::string(u"trailer40"), Value::boolean(true)});
    EXPECT_EQ(lineMember(w, bus.get(), u"capacity").toInt(), 100);
    // The bus itself is the first unit and the trailer the second. The native's second argument
    // ends up as the trailer's reversed flag.
    ASSERT_EQ(vehicleOf(bus.get())->units.size(), 2u);
    EXPECT_EQ(vehicleOf(bus.get())->units[1].reversed, 1);
    // An unknown trailer name leaves the vehicle as it was, so the capacity remains 100.
    w.call(bus.get(), u"addTrailer", {Value::string(u"no-such-trailer")});
    EXPECT_EQ(lineMember(w, bus.get(), u"capacity").toInt(), 100);
}

TEST(LineNatives, LineFieldsAndTheirWrongAssignments) {
    LineWorld w;
    script::VM& vm = w.vm();
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC});
    // One assignment has to reach two places: the line's record, as the enum value, and the
    // variable on the script object, as the plain number.
    vm.setMember(Value::object(line.get()), u"type", Value::integer(2));
    EXPECT_EQ(w.lineRec(line.get()).type, LineType::Metro);
    EXPECT_EQ(line->var(u"type").toInt(), 2);
    EXPECT_EQ(simLineType(line.get()), 2);
    // A type without a name, also a negative one, is kept as the script set it.
    for (const int type : {9, -1}) {
        // The assignment runs inside a script function of the root object, so it takes the path of
        // real script code instead of a direct setMember call.
        w.call(w.engine->root.get(), u"setType", {Value::object(line.get()), Value::integer(type)});
        EXPECT_EQ(lineMember(w, line.get(), u"type").toInt(), type);
        EXPECT_EQ(simLineType(line.get()), type);
    }
    vm.setMember(Value::object(line.get()), u"type", Value::integer(2));
    const script::Ref<Object> loose = vm.newObject(vm.findClass("gsTransportLine"), nullptr);
    // A line object without a record keeps its type as an ordinary variable.
    vm.setMember(Value::object(loose.get()), u"type", Value::integer(3));
    EXPECT_EQ(lineMember(w, loose.get(), u"type").toInt(), 3);

    // moveStop exchanges the two stops. From A B C, positions 0 and 2 give C B A, whereas taking A
    // out and inserting it at the end would give B C A.
    w.call(line.get(), u"moveStop", {Value::integer(0), Value::integer(2)});
    EXPECT_EQ(w.stopsOf(line.get()), "C B A");
    EXPECT_EQ(lineMember(w, line.get(), u"stopCount").toInt(), 3);

    // Read-only fields: the script's assignment fails and nothing changes.
    const script::Ref<Object> bus = w.addBus(line.get(), false);
    // Errors from the setup are dropped first, so the count of three below stands for exactly one
    // error per rejected assignment.
    w.errors.clear();
    w.call(w.engine->root.get(), u"setStopCount", {Value::object(line.get())});
    w.call(w.engine->root.get(), u"setClosed", {Value::object(line.get())});
    w.call(w.engine->root.get(), u"setCapacity", {Value::object(bus.get())});
    ASSERT_EQ(w.errors.size(), 3u);
    for (const std::string& e : w.errors) EXPECT_THAT(e, HasSubstr("Left side cannot be assigned!"));
    // The failed assignments must leave the fields and the line behind them alone, so the order C
    // B A from the earlier move is checked again.
    EXPECT_EQ(lineMember(w, line.get(), u"stopCount").toInt(), 3);
    EXPECT_FALSE(lineMember(w, line.get(), u"isClosed").toBool());
    EXPECT_EQ(lineMember(w, bus.get(), u"capacity").toInt(), 60);
    EXPECT_EQ(w.stopsOf(line.get()), "C B A");
}

TEST(LineNatives, SwitchingALineOffTakesItsBusesOff) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB, kStopC, kStopA});
    const script::Ref<Object> bus = w.addBus(line.get());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    // Discards what was printed while the bus was spawning, so the next takePrinted() holds only
    // the effects of the switch.
    w.takePrinted();
    const auto setActive = [&](const Value& v) { w.vm().setMember(Value::object(line.get()), u"active", v); };
    // Buses are taken off within the assignment itself: no tick runs between it and the check that
    // the bus is gone.
    setActive(Value::integer(0));
    EXPECT_FALSE(vehicleSpawned(bus.get()));
    EXPECT_EQ(w.takePrinted(), std::vector<std::string>{"unspawn"});
    EXPECT_FALSE(lineMember(w, line.get(), u"active").toBool());
    EXPECT_EQ(line->var(u"active").toInt(), 0);  // the assigned value itself is kept
    // The line still exists, but with the second argument true an inactive line is not counted.
    EXPECT_EQ(w.call(w.linesObject(), u"countLines", {Value::integer(-1), Value::boolean(true)}).toInt(), 0);
    // The stored value goes from 0 to false, which differs in kind but not in meaning. Activity is
    // compared as a truth value, so no second "unspawn" is printed.
    setActive(Value::boolean(false));  // no change of activity: nothing happens
    EXPECT_TRUE(w.takePrinted().empty());
    // 300 ticks of 1/60 second are five simulated seconds. The loop counts ticks because tickUntil
    // waits for a condition, and here the point is that nothing happens.
    for (int f = 0; f < 300; ++f) tickSimulation(w.vm(), w.grid(), 1.0f / 60);
    EXPECT_FALSE(vehicleSpawned(bus.get()));  // an inactive line's buses stay off
    // Switching the line on does not need to put the bus back at once; it may return in the ticks
    // that follow.
    setActive(Value::boolean(true));
    EXPECT_TRUE(lineMember(w, line.get(), u"active").toBool());
    ASSERT_TRUE(w.tickUntil([&] { return vehicleSpawned(bus.get()); }));
    w.takePrinted();
    // Setting an already active line active again must not disturb the bus on the road.
    setActive(Value::boolean(true));
    EXPECT_TRUE(vehicleSpawned(bus.get()));
}

TEST(LineQueries, StopsLinesAndLengths) {
    LineWorld w;
    script::VM& vm = w.vm();
    Object* lines = w.linesObject();
    // The five are A, B, C, D and Far; the house is a map item too but has no stop controller.
    // Valid indices for getStop on the lines object are therefore 0 to 4, and both neighbours of
    // that range give null.
    EXPECT_EQ(w.call(lines, u"getStopCount", {}).toInt(), 5);
    EXPECT_TRUE(w.call(lines, u"getStop", {Value::integer(-1)}).is(Tag::Null));
    EXPECT_TRUE(w.call(lines, u"getStop", {Value::integer(5)}).is(Tag::Null));
    EXPECT_EQ(w.call(lines, u"getStop", {Value::integer(kStopB)}).objectPtr(), simStopController(w.grid(), kStopB));
    EXPECT_EQ(simStopController(w.grid(), kHouse), nullptr);
    EXPECT_EQ(simStopController(nullptr, kStopA), nullptr);

    const script::Ref<Object> line = w.lineWithStops({kStopA});
    // A single stop has no leg, so the length is 0 and not an error.
    EXPECT_EQ(w.call(line.get(), u"calculateLength", {}).asFloat(), 0.0f);
    simLineAddStop(vm, line.get(), kStopB, false);
    EXPECT_EQ(w.call(line.get(), u"calculateLength", {}).asFloat(), 12.0f);  // two 6-unit lanes
    // On a line, getStop takes the position within that line, here 0 or 1, whereas on the lines
    // object it takes an index over all stops of the map.
    EXPECT_EQ(w.call(line.get(), u"getStop", {Value::integer(1)}).objectPtr(), simStopController(w.grid(), kStopB));
    EXPECT_TRUE(w.call(line.get(), u"getStop", {Value::integer(2)}).is(Tag::Null));
    EXPECT_EQ(w.call(line.get(), u"getPassengersTransported", {Value::integer(9)}).toInt(), 0);
    // Waiting passengers by line, with the worst mood among them in bits 24 and 25 (the counts
    // are kept by the citizen simulation).
    w.lineRec(line.get()).stops[0].waiting = {3, 1, 2, 0};
    const Value waiting = w.call(simStopController(w.grid(), kStopA), u"getPassengersByLine", {});
    ASSERT_TRUE(waiting.is(Tag::Map));
    const Value* forLine = waiting.mapObj()->find(Value::object(line.get()));
    ASSERT_TRUE(forLine);
    // The low bits hold the count of 3 and the mood part is 2, since 2 << 24 is 0x2000000. A
    // caller has to mask the mood off before using the number as a count.
    EXPECT_EQ(forLine->toInt(), 3 | 0x2000000);
    // The line does not call at C, so C's map has no key for it at all, not a key with a zero
    // count.
    EXPECT_FALSE(w.call(simStopController(w.grid(), kStopC), u"getPassengersByLine", {}).mapObj()->find(Value::object(line.get())));

    const script::Ref<Object> gone = w.lineWithStops({kStopC});
    EXPECT_EQ(w.call(lines, u"countLines", {Value::integer(-1), Value::boolean(false)}).toInt(), 2);
    // The mask 2 has only bit 1 set, while both lines have type 0 and so answer to bit 0.
    EXPECT_EQ(w.call(lines, u"countLines", {Value::integer(2), Value::boolean(false)}).toInt(), 0);
    // A destroyed line object leaves the count at once, without a tick in between.
    vm.destroy(gone.get());
    EXPECT_EQ(w.call(lines, u"countLines", {Value::integer(-1), Value::boolean(false)}).toInt(), 1);

    // Used stops count each item once; all stops count by type or an empty display name.
    EXPECT_EQ(w.call(lines, u"countStops", {Value::integer(-1), Value::boolean(true)}).toInt(), 2);
    EXPECT_EQ(w.call(lines, u"countStops", {Value::integer(0), Value::boolean(false)}).toInt(), 5);
    // The stops share one model object, so naming the model of A names them all. That is why the
    // count with an empty type mask falls from 5 to 0.
    vm.setMember(Value::object(simStopController(w.grid(), kStopA)->var(u"<model>").objectPtr()), u"displayName",
                 Value::string(u"Bus stop"));
    EXPECT_EQ(w.call(lines, u"countStops", {Value::integer(0), Value::boolean(false)}).toInt(), 0);
    // With a name given as third argument, the used stops A and B both match through the shared
    // model.
    EXPECT_EQ(w.call(lines, u"countStops", {Value::integer(-1), Value::boolean(true), Value::string(u"Bus stop")}).toInt(), 2);

    // stopExists: the stop's type and its item's name.
    w.map().itemNames[kStopB] = "Market";
    // The type is read from the controller instead of being written out, so the checks below can
    // use type + 1 as a certain mismatch. A stop must match in both type and name.
    const int type = fieldInt(vm, simStopController(w.grid(), kStopB), u"type", -1);
    EXPECT_TRUE(w.call(lines, u"stopExists", {Value::integer(type), Value::string(u"Market")}).toBool());
    EXPECT_FALSE(w.call(lines, u"stopExists", {Value::integer(type + 1), Value::string(u"Market")}).toBool());
    EXPECT_FALSE(w.call(lines, u"stopExists", {Value::integer(type), Value::string(u"Harbour")}).toBool());
}

// The world point of a map cell's corner.
Value cellPoint(LineWorld& w, int x, int z) {
    // Cell 64 lies at world coordinate 0, so lower cells are negative: with cells 3 units wide,
    // cell 62 starts at -6.
    const float cs = w.map().cellSize;
    return Value::vector((static_cast<float>(x) - 64.0f) * cs, 0, (static_cast<float>(z) - 64.0f) * cs);
}

// A line-type mask holds bit (type mod 32) of each type: a line counts under its own type's bit
// and under no other, as a script sets its type.
TEST(LineQueries, EachLineTypeCountsUnderItsOwnBit) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA, kStopB});
    struct Case {
        int type, bit;
    };
    // The last two cases wrap around: 36 mod 32 is 4, and -1 falls on bit 31, since the remainder
    // is taken as a non-negative number.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 9}, {36, 4}, {-1, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        w.call(w.engine->root.get(), u"setType", {Value::object(line.get()), Value::integer(c.type)});
        // The shift is done on an unsigned value because bit 31 does not fit a signed 32-bit
        // integer; the cast then gives the negative number a script would hold for that mask.
        const std::int32_t bit = static_cast<std::int32_t>(1u << c.bit);
        EXPECT_EQ(w.call(w.linesObject(), u"countLines", {Value::integer(bit), Value::boolean(false)}).toInt(), 1);
        // The complement has every bit set except the line's own, so one call rules out the other
        // 31 bits together.
        EXPECT_EQ(w.call(w.linesObject(), u"countLines", {Value::integer(~bit), Value::boolean(false)}).toInt(), 0);
    }
}

TEST(LineQueries, RouteExistsThroughStartEntriesSuccessorsAndTransfers) {
    LineWorld w;
    script::VM& vm = w.vm();
    Object* lines = w.linesObject();
    // Line P: A to Far; line Q: B to C. Q's next stop C lies in reach of A, so B's entry may
    // change to P's first entry.
    const script::Ref<Object> p = w.lineWithStops({kStopA, kStopFar});
    const script::Ref<Object> q = w.lineWithStops({kStopB, kStopC});
    // P becomes a tram line (type 1, mask 2) while Q stays a bus line (type 0, mask 1), so a mask
    // can pick either one alone.
    vm.setMember(Value::object(p.get()), u"type", Value::integer(1));
    // The arguments are the type mask, the start point, an optional destination and an optional
    // flag for direct rides. Without a destination the result is the number of line entries at
    // which a passenger could start; with one it is a yes or no.
    const auto route = [&](std::vector<Value> args) { return w.call(lines, u"routeExists", std::move(args)); };
    const Value atA = cellPoint(w, 62, 63), atB = cellPoint(w, 66, 63), atFar = cellPoint(w, 5, 5);
    const Value nowhere = cellPoint(w, 64 + 60, 64 + 60);

    EXPECT_EQ(route({Value::integer(-1), nowhere}).toInt(), 0);
    EXPECT_EQ(route({Value::integer(-1), atB}).toInt(), 3);  // A, B and C serve B's cell
    EXPECT_EQ(route({Value::integer(2), atB}).toInt(), 1);   // only P's entry A is a tram's
    // A catchment of 0 serves only the stop's own centre cell.
    putMember(vm, simStopController(w.grid(), kStopA), u"catchmentArea", Value::number(0.0f));
    EXPECT_EQ(route({Value::integer(-1), atB}).toInt(), 2);
    EXPECT_EQ(route({Value::integer(-1), atA}).toInt(), 3);

    // From B to Far: only by changing from Q to P at C.
    EXPECT_TRUE(route({Value::integer(-1), atB, atFar}).toBool());
    EXPECT_FALSE(route({Value::integer(-1), atB, atFar, Value::boolean(true)}).toBool());  // direct
    EXPECT_FALSE(route({Value::integer(1), atB, atFar}).toBool());                         // buses only
    EXPECT_FALSE(route({Value::integer(-1), nowhere, atFar}).toBool());
    // A switched-off line is not used.
    vm.setMember(Value::object(p.get()), u"active", Value::boolean(false));
    EXPECT_FALSE(route({Value::integer(-1), atB, atFar}).toBool());
    EXPECT_EQ(w.call(q.get(), u"countConnectedStops", {Value::integer(2)}).toInt(), 0);  // P is off
    vm.setMember(Value::object(p.get()), u"active", Value::boolean(true));
    // Connected stops: Q's stops whose transfers reach an active line of the mask. B's reach
    // P's A; C, the last stop of an open line, has none.
    EXPECT_EQ(w.call(q.get(), u"countConnectedStops", {Value::integer(2)}).toInt(), 1);
    EXPECT_EQ(w.call(q.get(), u"countConnectedStops", {Value::integer(-1)}).toInt(), 1);
    // Mask 4 stands for type 2, which neither line has, so even B's transfer to P does not count.
    EXPECT_EQ(w.call(q.get(), u"countConnectedStops", {Value::integer(4)}).toInt(), 0);
    // Temporary stops serve no one.
    simLineAddStop(vm, q.get(), kStopD, true);
    EXPECT_TRUE(route({Value::integer(-1), atB, atFar}).toBool());
    // The buses' starts at B's cell are still B and C; the temporary entry for D adds none.
    EXPECT_EQ(route({Value::integer(1), atB}).toInt(), 2);
}

// Stops of a 3 x 1 template, the first the question reads turned a quarter: each stop's centre
// cell follows its own turn. With catchments of 0 a stop serves its centre cell alone.
TEST(LineQueries, RouteStartsAtEachStopsOwnTurnedCentre) {
    LineWorld w;
    script::VM& vm = w.vm();
    // The width is set on the template the stops share, so each stop becomes 3 x 1, while the
    // rotation below belongs to A alone.
    vm.setMember(w.objects["busstop"], u"width", Value::integer(3));
    w.map().items[kStopA].rotation = 1;
    const script::Ref<Object> p = w.lineWithStops({kStopA, kStopFar});
    const script::Ref<Object> q = w.lineWithStops({kStopB, kStopC});
    for (int stop : {kStopA, kStopB, kStopC, kStopFar})
        putMember(vm, simStopController(w.grid(), stop), u"catchmentArea", Value::number(0.0f));
    const auto servedAt = [&](int x, int z) { return w.call(w.linesObject(), u"routeExists", {Value::integer(-1), cellPoint(w, x, z)}).toInt(); };
    // Turned a quarter, A covers (62, 63) to (62, 65), so its centre is (62, 64). Unturned it
    // would be (63, 63), which the next check rules out.
    EXPECT_EQ(servedAt(62, 64), 1);  // A at (62, 63), 1 x 3 when turned
    EXPECT_EQ(servedAt(63, 63), 0);
    // B is not turned and covers (66, 63) to (68, 63), centre (67, 63). If A's turn were carried
    // over to it, the centre would be (66, 64), which must serve no one.
    EXPECT_EQ(servedAt(67, 63), 1);  // B at (66, 63)
    EXPECT_EQ(servedAt(66, 64), 0);
    EXPECT_EQ(servedAt(75, 63), 1);  // C at (74, 63)
}

TEST(LineQueries, CoverageOfTheHousesByTheLinesStops) {
    LineWorld w;
    const script::Ref<Object> line = w.lineWithStops({kStopA});
    // The one house (type 20) lies (22, 23) cells from A: 66 / 69 units, inside 100.
    EXPECT_EQ(w.call(line.get(), u"calculateCoverage", {}).asFloat(), 1.0f);
    // The straight distance is the root of 66² + 69², about 95.5, so 90 leaves the house out. Each
    // axis alone is below 90, so a test per axis would wrongly still count it.
    putMember(w.vm(), simStopController(w.grid(), kStopA), u"catchmentArea", Value::number(90.0f));
    EXPECT_EQ(w.call(line.get(), u"calculateCoverage", {}).asFloat(), 0.0f);
    w.map().items[kHouse].removed = true;
    // With the only house removed the share is 0 / 0, which is NaN, so a caller must be ready for
    // a result that is not a number.
    EXPECT_TRUE(std::isnan(w.call(line.get(), u"calculateCoverage", {}).asFloat()));
    const script::Ref<Object> loose = w.vm().newObject(w.vm().findClass("gsTransportLine"), nullptr);
    // A line object without a record answers 0 before any division, even though the map still has
    // no house.
    EXPECT_EQ(w.call(loose.get(), u"calculateCoverage", {}).asFloat(), 0.0f);
}

} // namespace
