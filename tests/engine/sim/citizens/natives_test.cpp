// The citizens' script API as scripts call it: pools and settings, counters, controllers, the
// chained place natives, cluster data and the neutral results of bad receivers.
#include "engine/objects/model_obj.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/stop_waiting.h"
#include "script/heap.h"
#include "script/vm.h"
#include "tests/engine/citizen_town.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Tag;
using script::Value;
using testing::HasSubstr;

// Script functions that call the natives and print what they return.
const char* const kNativeScript =
    "function show($v) { print(\"\" + $v); }\n"
    "function addChar2() { $g.citizens.addCharacter(2, \"m\"); }\n"
    "function addChar1() { $g.citizens.addCharacter(2); }\n"
    "function addChar5() { $g.citizens.addCharacter(1, 6, 3, \"w\", 99); }\n"
    "function addBad() { $g.citizens.addCharacter($nothing, \"m\"); }\n"
    "function addCar() { $g.citizens.addCar(0, 1, -1, 5, \"car\", \"car\"); }\n"
    "function utilProb() { $g.citizens.setUtilProbability(12, 0.5); }\n"
    "function reasons() { $g.citizens.setReasonProbability(1, 60, 10); $g.citizens.setReasonProbability(7, 60); }\n"
    "function counts() { show($g.citizens.getWalkCount(-1)); show($g.citizens.getWalkCount(0)); show($g.citizens.getWalkCount(7)); "
    "show($g.citizens.getUnemployment()); show($g.citizens.getUnemployment(0)); show($g.citizens.getHomeCount()); "
    "show($g.citizens.getHomeCount(9)); show($g.citizens.count); }\n"
    "function setCount() { $g.citizens.count = 3; }\n"
    "function cluster($p) { $g.citizens.setClusterData($p); }\n"
    "function stateOf($id) { show($g.citizens.findCitizen($id).getState()); }\n"
    "function models($id) { $c = $g.citizens.findCitizen($id); show($c.getCharModel() == null); show($c.getCarModel() == null); }\n";

// Gives back a copy of the variable, or an undefined Value when the object has none of that name.
// A setting that was never stored therefore reads as undefined, which is how the tests below check
// that a call changed nothing.
Value citizenVar(script::Object* obj, const char16_t* name) {
    const Value* v = obj->findVar(name);
    return v ? *v : Value();
}

// Calls a root function of the town's script and returns what that one call printed, since the
// list is emptied first. Script errors are not emptied: they pile up in town.g.errors, so a test
// can check them once after many calls.
std::vector<std::string> nativePrinted(Town& t, const char16_t* fn, std::vector<Value> args = {}) {
    t.g.printed.clear();
    t.g.call(t.g.engine->root.get(), fn, std::move(args));
    return t.g.printed;
}

// One town serves all the calls, so each check builds on the ones before it: the pools grow and
// the version counts on. Moving or adding a call shifts the expected indices and versions.
TEST(CitizenNatives, PoolsAndSettingsAreStoredAsTheirVariables) {
    Town town(TownMap{{townItem(kTownHouse, 1, 1)}, {}, {}}, kNativeScript);
    script::Object* citizens = town.s().citizensObject.get();
    ASSERT_TRUE(citizens);
    nativePrinted(town, u"addChar1");
    EXPECT_TRUE(citizenVar(citizens, u"<charPools>").isUndefined()) << "the class alone changes nothing";
    nativePrinted(town, u"addChar2");
    const Value pools = citizenVar(citizens, u"<charPools>");
    ASSERT_TRUE(pools.is(Tag::Array));
    ASSERT_EQ(pools.arrayObj()->elements.size(), 1u);
    const auto& entry = pools.arrayObj()->elements[0].arrayObj()->elements;
    ASSERT_EQ(entry.size(), 4u);
    // The script passed only (2, "m"). The entry still has four slots: the class first, the model
    // name last, and -1 in the two middle ones that were not given.
    EXPECT_EQ(entry[0].toInt(), 2);
    EXPECT_EQ(entry[1].toInt(), -1);
    EXPECT_EQ(entry[2].toInt(), -1);
    EXPECT_EQ(entry[3].toUtf8(), "m");
    // Still 1 after two calls: addChar1 named no model, so it neither added an entry nor moved the
    // version.
    EXPECT_EQ(citizenVar(citizens, u"<poolsVersion>").toInt(), 1);
    nativePrinted(town, u"addChar5");
    // The Value returned here is a temporary, so the reference relies on the citizens object still
    // holding the same array. Read it before calling a native that might replace that array.
    const auto& full = citizenVar(citizens, u"<charPools>").arrayObj()->elements[1].arrayObj()->elements;
    ASSERT_EQ(full.size(), 4u) << "arguments past the fourth are ignored";
    EXPECT_EQ(full[1].toInt(), 6);
    EXPECT_EQ(full[3].toUtf8(), "w");

    nativePrinted(town, u"addCar");
    const auto& car = citizenVar(citizens, u"<carPools>").arrayObj()->elements.at(0).arrayObj()->elements;
    EXPECT_EQ(car.size(), 6u);
    // Characters and cars share one version: addChar2, addChar5 and addCar make 3.
    EXPECT_EQ(citizenVar(citizens, u"<poolsVersion>").toInt(), 3);

    nativePrinted(town, u"utilProb");
    const Value util = citizenVar(citizens, u"<utilProb>");
    ASSERT_TRUE(util.is(Tag::Array));
    // Setting index 12 stretches the array to 12 + 1 elements, and the indices skipped on the way
    // stay undefined instead of becoming 0.
    ASSERT_EQ(util.arrayObj()->elements.size(), 13u);
    EXPECT_FLOAT_EQ(util.arrayObj()->elements[12].toFloat(), 0.5f);
    EXPECT_TRUE(util.arrayObj()->elements[11].isUndefined());

    nativePrinted(town, u"reasons");
    const auto& reason = citizenVar(citizens, u"<reason>").arrayObj()->elements;
    // Class 1 has its 60 and 10 at indices 4 and 5, with index 3 left undefined. The array ends
    // there, so the call for class 7 neither stored a value nor stretched it.
    ASSERT_EQ(reason.size(), 6u) << "class 7 is ignored";
    EXPECT_TRUE(reason[3].isUndefined());
    EXPECT_EQ(reason[4].toInt(), 60);
    EXPECT_EQ(reason[5].toInt(), 10);
    EXPECT_TRUE(town.g.errors.empty());
}

// A class that does not convert (an undefined value: the VM converts strings and objects without
// complaint) raises before anything is stored.
TEST(CitizenNatives, BadArgumentsRaiseTheConversionErrorAndStoreNothing) {
    Town town(TownMap{{townItem(kTownHouse, 1, 1)}, {}, {}}, kNativeScript);
    script::Object* citizens = town.s().citizensObject.get();
    nativePrinted(town, u"addBad");
    ASSERT_EQ(town.g.errors.size(), 1u);
    EXPECT_TRUE(citizenVar(citizens, u"<charPools>").isUndefined());
    // The version is untouched too, so a failed call does not count as a change of the pools.
    EXPECT_TRUE(citizenVar(citizens, u"<poolsVersion>").isUndefined());
    // Errors add up over calls; without this the next size check would see two.
    town.g.errors.clear();
    // Scripts can read count, as the counters test does, but assigning to it raises.
    nativePrinted(town, u"setCount");
    ASSERT_EQ(town.g.errors.size(), 1u);
    EXPECT_THAT(town.g.errors[0], HasSubstr("Left side cannot be assigned!"));
}

TEST(CitizenNatives, CountersSumTheClassesAndIgnoreOthers) {
    SimCitizen a = townCitizen(1, 1), b = townCitizen(2, 2);
    b.workplace = 3;
    Citizenry town({a, b}, kNativeScript);
    SimState& s = town.town.s();
    // Written after the load, because the town's citizens section brings its own counters. With
    // these two the sum for class -1 is 4 + 2 = 6.
    s.citizenStats[0] = 4;  // walks of class 0
    s.citizenStats[3] = 2;  // walks of class 3
    // In the order counts() prints: walks for -1, 0 and 7, then unemployment, homes and the
    // citizen count. One of the two class 0 citizens has a job, hence 0.500; asked without a
    // class, unemployment gives 0.000. Classes 7 and 9 do not exist and give 0 without an error.
    EXPECT_EQ(nativePrinted(town.town, u"counts"), (std::vector<std::string>{"6", "4", "0", "0.000", "0.500", "2", "0", "2"}));
}

TEST(CitizenNatives, ControllersReadTheirRowAndLooseOnesGiveNothing) {
    SimCitizen rider = townCitizen(77, 1);
    // State 3 in the bits from 4 up. It survives the load only with a route that resolves, so the
    // routes below are needed; getState returns the bits in place, 48 and not 3.
    rider.flags = 0x30;
    rider.vehicle = 1;
    rider.routes = {SimCitizenRoute{1.0f, 1, 0, {1}}};
    rider.carEntry = -5;  // negative entries read as none
    rider.charEntry = -3;
    Citizenry town({rider}, kNativeScript);
    EXPECT_EQ(nativePrinted(town.town, u"stateOf", {Value::integer(77)}), std::vector<std::string>{"48"});
    EXPECT_EQ(nativePrinted(town.town, u"models", {Value::integer(77)}), (std::vector<std::string>{"true", "true"}));
    // A controller the script made itself is linked to no row.
    script::VM& vm = town.town.g.vm();
    const script::Ref<script::Object> loose = vm.newObject(vm.findClass("gsGridCitizenController"), nullptr);
    EXPECT_TRUE(town.town.g.call(loose.get(), u"getID", {}).is(Tag::Null));
    EXPECT_EQ(town.town.g.call(loose.get(), u"usedTransport", {}).toInt(), 0);
    // The streamed front() is evaluated only when the check fails, so it never runs on an empty
    // list.
    EXPECT_TRUE(town.town.g.errors.empty()) << town.town.g.errors.front();
}

TEST(CitizenNatives, UsedTransportTellsTheLineTypesBoardedSinceTheCitizenWasLastIdle) {
    SimCitizen waiter = townCitizen(31, 1);
    waiter.flags = 0x30;
    waiter.entry = 1;
    waiter.routes = {SimCitizenRoute{1.0f, 1, 0, {1}}};
    Citizenry town({waiter}, "function used($id, $b) { $c = $g.citizens.findCitizen($id); print(\"\" + $c.usedTransport($b) + \" \" + "
                             "$c.usedTransport()); }\n");
    SimState& s = town.town.s();
    // Set before boarding, so that the ride is recorded under this type: bit 2, which makes the
    // whole mask 1 << 2 = 4.
    s.lines.at(0).type = LineType::Metro;
    BoardingContext board{s, 0, 0, s.lines[0].stops.at(0), s.lines[0]};
    boardVehicle(board, s.vehicles.at(0));
    EXPECT_EQ(nativePrinted(town.town, u"used", {Value::integer(31), Value::integer(2)}), std::vector<std::string>{"true 4"});
    EXPECT_EQ(nativePrinted(town.town, u"used", {Value::integer(31), Value::integer(34)}), std::vector<std::string>{"true 4"})
        << "the bit is taken mod 32";
    // Going idle clears the mask, so the same question now gives false and 0.
    sendIdle(s, 0, true);
    EXPECT_EQ(nativePrinted(town.town, u"used", {Value::integer(31), Value::integer(2)}), std::vector<std::string>{"false 0"});
}

TEST(CitizenNatives, WorkVisitsAndOpenDaysAreStoredAndThePlacesStillAdded) {
    Town town(TownMap{{townItem(kTownHouse, 1, 1)}, {}, {}});
    script::Object* office = town.g.grid()->templateObjects.at("office").get();
    ASSERT_TRUE(office);
    auto* templ = dynamic_cast<engine::ObjectObj*>(office);
    ASSERT_TRUE(templ);
    // A copy taken before the calls, since they raise the template's own numbers.
    const auto jobs = templ->workPlaces;
    town.g.call(office, u"addWorkPlaces", {Value::integer(3), Value::integer(10), Value::integer(8)});
    EXPECT_EQ(citizenVar(office, u"<workVisit3>").toInt(), 8);
    EXPECT_EQ(templ->workPlaces[3], jobs[3] + 10);
    town.g.call(office, u"addWorkPlaces", {Value::integer(4), Value::integer(2)});
    // Without a third argument no visit value is stored, yet the two places are still added.
    EXPECT_TRUE(citizenVar(office, u"<workVisit4>").isUndefined());
    EXPECT_EQ(templ->workPlaces[4], jobs[4] + 2);
    town.g.call(office, u"addVisitPlaces", {Value::integer(3), Value::integer(1), Value::integer(2), Value::integer(7)});
    // The third argument goes into the upper 16 bits and the fourth into the lower: 2 * 65536 + 7
    // = 131079.
    EXPECT_EQ(citizenVar(office, u"<openDays>").toInt(), 2 << 16 | 7);
    EXPECT_TRUE(town.g.errors.empty());
}

TEST(CitizenNatives, ClusterDataReadsTheRedChannelOrWarns) {
    Town town(TownMap{{townItem(kTownHouse, 1, 1)}, {}, {}}, kNativeScript);
    auto* citizens = dynamic_cast<CitizensObj*>(town.s().citizensObject.get());
    ASSERT_TRUE(citizens);
    // Filled beforehand, so that an empty list afterwards proves the failed read cleared it.
    citizens->clusters = {1, 2, 3};
    nativePrinted(town, u"cluster", {Value::string(u"maps/none.bmp")});
    EXPECT_TRUE(citizens->clusters.empty()) << "a missing file switches the cluster test off";
    EXPECT_THAT(town.g.log(), HasSubstr("[warn] setClusterData: cannot read maps/none.bmp"));
}

} // namespace
} // namespace vesk::test
