// The economy log of the game clock: the monthly and yearly lines over a fixture game's economy
// data, the books check between months, and the switch that turns it on.
#include "engine/sim/economy_log.h"

#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vesk;

namespace {

// MAIN's game data, scenario and main clock (January 2031), as the game's scripts keep them.
const char* const kEconomyScript = R"(
$mainClock = clock(0, 0, 0, 15, 1, 2031);
$gameData = new_module(this);
$scen = new_module(this);
$scenario = new_module(this);
$scenario.$scenario = $scen;
$scen.$money = 1000;
$g = $gameData;
$g.$monthlyTicketProfit = array[10, 20, 4];
$g.$monthlyPenalties = -5;
$g.$salesIncome = 100;
$g.$purchaseExpenses = -300;
$g.$vMaintenanceExpenses = -20;
$g.$sMaintenanceExpenses = -7;
$g.$energyExpenses = -11;
$g.$loanExpenses = -2;
$g.$wageExpenses = -40;
$g.$advertisingExpenses = 3;
$g.$companyValue = 5000;
$g.$economyHistory = array[1, 2, 0.5];
$g.$passengersCarriedHistory = array[];
$g.$fuelPrice = "FUEL";
$g.$yearlyVehiclesSold = 4;
$scen.$objectives = map["first", map["task", "carry", "title", "Carry them", "status", 1, "rewardCash", 500, "rewardReputation", 2], "second", 7];
)";

// Child: monthly calls with the money moved by the books, then by the books without tickets once
// the tickets are no array, a yearly call, and calls for other clocks; prints the log.
TEST(EconomyLog, DISABLED_Child) {
    if (!test::isChildProcess()) return;
    test::ScriptedGame g(kEconomyScript);
    for (const std::string& e : g.errors) std::printf("error: %s\n", e.c_str());
    script::VM& vm = g.vm();
    script::Object* clock = g.var(u"mainClock");
    script::Object* scen = g.var(u"scen");
    script::Object* data = g.var(u"gameData");
    if (!clock || !scen || !data) {
        std::printf("fixture incomplete\n");
        return;
    }
    engine::debugEconomyClock(vm, clock, 0);
    // Books: 34 - 5 + 100 - 300 - 20 - 7 - 11 - 2 - 40 = -251.
    scen->var(u"money") = script::Value::integer(749);
    data->var(u"fuelPrice") = script::Value::string(std::u16string(399, u'a'));
    engine::debugEconomyClock(vm, clock, 0);
    data->var(u"monthlyTicketProfit") = script::Value::integer(12);
    scen->var(u"money") = script::Value::integer(749 - 285 + 1);
    engine::debugEconomyClock(vm, clock, 0);
    engine::debugEconomyClock(vm, clock, 1);
    // Another clock, and a clock without a scenario, log nothing.
    script::Object* other = g.var(u"gameData");
    engine::debugEconomyClock(vm, other, 0);
    std::fputs(g.log().c_str(), stdout);
}

std::vector<std::string> economyLines(const std::string& log) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        const std::size_t e = line.find("economy: ");
        if (e != std::string::npos) out.push_back(line.substr(e));
        at = end + 1;
    }
    return out;
}

TEST(EconomyLog, LogsTheEndedMonthWithItsBooksAndTheYear) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ECONOMY"] = "1";
    const test::ChildResult r = test::runTestInChild("EconomyLog.DISABLED_Child", o);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(r.out.find("error:"), std::string::npos) << r.out;
    const std::vector<std::string> lines = economyLines(r.out);
    // First month: five lines, objectives two more; no books line.
    ASSERT_EQ(lines.size(), 6u + 7u + 7u + 1u) << r.out;
    EXPECT_EQ(lines[0], "economy: 2030-12 money 1000 | tickets [10, 20, 4] penalties -5 sales 100 purchases -300 | "
                        "vMaint -20 sMaint -7 energy -11 loans -2 wages -40 advertising 3 | monthlyExpenses null "
                        "monthlyProfit null totalMonthlyProfit null")
        << r.out;
    EXPECT_EQ(lines[1], "economy: 2030-12 loans null | fuel \"FUEL\" electricity null ticketPrices null | wageLevel null "
                        "maintenanceLevel null maintenanceLevel2 null vehicleEnergyMultiplier null");
    EXPECT_EQ(lines[2], "economy: 2030-12 reputation null companyReputation null customerHappiness null "
                        "employeeHappiness null extraHappiness null | companyValue 5000 baseCompanyValue null | "
                        "economy 0.500 (target null) | coverage null usage null passengers - population 0");
    EXPECT_EQ(lines[3], "economy: 2030-12 year so far: lastYearCompanyValue null yearlyCustomerHappiness null "
                        "yearlyPassengersCarried null yearlyTasksCompleted null subventionCount null | achievements null");
    EXPECT_EQ(lines[4], "economy: 2030-12 objective \"first\": task \"carry\" title \"Carry them\" status 1 rewardCash "
                        "500 rewardReputation 2");
    EXPECT_EQ(lines[5], "economy: 2030-12 objective \"second\": task - title - status - rewardCash - rewardReputation -");
    EXPECT_EQ(lines[7], "economy: 2030-12 money moved -251, books say -251 (exact) 0");
    // A 401-byte text: its first 400 bytes and "...".
    EXPECT_EQ(lines[8], "economy: 2030-12 loans null | fuel \"" + std::string(399, 'a') +
                            "... electricity null ticketPrices null | wageLevel null maintenanceLevel null "
                            "maintenanceLevel2 null vehicleEnergyMultiplier null");
    // Tickets that are no array print and add 0: 12 - 285 + 285 moved against books -285.
    EXPECT_NE(lines[13].find("money 465 | tickets 12 penalties -5"), std::string::npos) << lines[13];
    EXPECT_EQ(lines[14], "economy: 2030-12 money moved -284, books say -285 -> books off by 1");
    EXPECT_EQ(lines[20], "economy: year 2030 ended: companyValue 5000 lastYearCompanyValue null "
                         "yearlyPassengersCarried null lastYearPassengersCarried null yearlyTasksCompleted null "
                         "lastYearTasksCompleted null yearlyVehiclesSold 4 lastYearVehiclesSold null "
                         "yearlyCustomerHappiness null boardRating null customerRating null lastYearCoverage null "
                         "maxYearlyVehicles null");
}

TEST(EconomyLog, LogsNothingWithoutTheSwitch) {
    for (const char* value : {"", "0", "no"}) {
        test::ChildOptions o;
        if (*value) o.env["VESK_DEBUG_ECONOMY"] = value;
        else o.env["VESK_DEBUG_ECONOMY"] = std::nullopt;
        const test::ChildResult r = test::runTestInChild("EconomyLog.DISABLED_Child", o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(value == std::string("no") ? !economyLines(r.out).empty() : economyLines(r.out).empty()) << value;
    }
}

// Child: a main clock one second before February runs past the month boundary.
TEST(EconomyLog, DISABLED_ClockChild) {
    if (!test::isChildProcess()) return;
    test::ScriptedGame g(std::string(kEconomyScript) + "$mainClock = clock(23, 59, 59, 31, 1, 2031);\n"
                                                       "event $mainClock.onMonth :: () { $scen.$money = 1234; }\n");
    for (int i = 0; i < 120; ++i) g.engine->frame(1.0f / 60.0f);
    std::fputs(g.log().c_str(), stdout);
}

TEST(EconomyLog, TheGameClockLogsAfterItsMonthEvent) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ECONOMY"] = "yes";
    const test::ChildResult r = test::runTestInChild("EconomyLog.DISABLED_ClockChild", o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = economyLines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The month that ended is January 2031, with the money the month handler left.
    EXPECT_EQ(lines[0].rfind("economy: 2031-01 money 1234 |", 0), 0u) << lines[0];
}

} // namespace
