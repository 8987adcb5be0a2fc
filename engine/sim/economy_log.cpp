/*
 * Writes the money, rating and objective figures held in script variables to the log when the main
 * clock passes a month or a year. A clock change is turned into a kind, the switch and the clock
 * are checked, and the values are then looked up through Reader and formatted. Reader's lookups
 * turn missing members and script errors into null, zero or a dash, so a gap in the data still
 * yields a line. The balance of one month's log is kept and compared with the next.
 */
#include "engine/sim/economy_log.h"

#include "core/env_var.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "script/heap.h"
#include "script/script_error.h"
#include "script/vm.h"

#include <string>

namespace vesk::engine {

using script::Value;

namespace {

// The previous month's money, kept for the whole process.
bool previousMoneySet = false;
// Written only by the month log and meaningful only once previousMoneySet is true.
double previousMoney = 0;

// The environment is read once, on the first call, so later changes of the variable have no
// effect. Unset, empty or starting with 0 means off: "1" turns the log on, "0" and "01" do not.
bool economySwitch() {
    static const bool on = [] {
        const char* v = envVar("VESK_DEBUG_ECONOMY");
        return v && *v && *v != '0';
    }();
    return on;
}

// Failed lookups give null and looking up a member of null gives null again, so calls can be
// nested without a test after each step.
struct Reader {
    script::VM& vm;

    // Member `name` of v when v resolves to an object; null otherwise or when it is missing.
    Value m(const Value& v, std::u16string_view name) {
        try {
            const Value r = vm.resolve(v);
            if (!r.is(script::Tag::Object) || !r.objectPtr()) return Value::null();
            Value got;
            // A leading $ selects a variable stored under the name without it: "$money" finds the
            // variable "money". Other names go through getMember.
            if (!name.empty() && name[0] == u'$') {
                // Read without making the variable: the log changes nothing.
                const Value* slot = r.objectPtr()->findVar(std::u16string(name.substr(1)));
                if (!slot) return Value::null();
                got = vm.resolve(*slot);
            } else {
                got = vm.resolve(vm.getMember(r, name));
            }
            // Undefined is folded into null, so callers have a single value for absence.
            return got.isUndefined() ? Value::null() : got;
        } catch (const script::ScriptError&) {
            return Value::null();
        }
    }
    static std::string text(const Value& v) {
        std::string t = utf16ToUtf8(v.exportSource());
        // The limit counts UTF-8 bytes: a 1000-byte array text becomes 403 bytes with the dots.
        if (t.size() > 400) t = t.substr(0, 400) + "...";
        return t;
    }
    // Gives "-" when v is not a map or lacks the key, which lets a null objective be printed like
    // the others.
    std::string field(const Value& v, const char16_t* key) {
        if (!v.is(script::Tag::Map)) return "-";
        Value* entry = v.mapObj()->find(Value::string(key));
        if (!entry) return "-";
        try {
            return text(vm.resolve(*entry));
        } catch (const script::ScriptError&) {
            // An entry that does not resolve is printed in its stored form.
            return text(*entry);
        }
    }
    // A value that cannot be converted counts as 0, so it adds nothing to the sums and the log
    // goes on.
    double num(const Value& v) {
        try {
            return static_cast<double>(vm.toFloat(v));
        } catch (const script::ScriptError&) {
            return 0.0;
        }
    }
    int integer(const Value& v) {
        try {
            return vm.toInt(v);
        } catch (const script::ScriptError&) {
            return 0;
        }
    }
    // The text of the last element of an array; "-" when v is not a non-empty array.
    std::string last(const Value& v) {
        // v is tested as it stands, without resolving; values that come from m are resolved
        // already.
        if (!v.is(script::Tag::Array) || v.arrayObj()->elements.empty()) return "-";
        return text(v.arrayObj()->elements.back());
    }
};

// The tag alone is not enough, since a value tagged as an object may carry a null pointer.
bool isObject(const Value& v) { return v.is(script::Tag::Object) && v.objectPtr(); }

} // namespace

// Runs after the clock has moved on, so the period that ended is worked out from the clock's new
// date. Each early return leaves the log and the kept balance untouched.
void debugEconomyClock(script::VM& vm, script::Object* clock, int kind) {
    if (!economySwitch()) return;
    Value* mainSlot = vm.findGlobal(u"MAIN");
    if (!mainSlot) return;
    Reader r{vm};
    const Value main = *mainSlot;
    const Value mainClock = r.m(main, u"$mainClock");
    // Compared by identity: a change of another clock object ends here, so it can neither log a
    // period nor replace the kept balance.
    if (!mainClock.is(script::Tag::Object) || mainClock.objectPtr() != clock) return;
    const Value g = r.m(main, u"$gameData");
    const Value s = r.m(r.m(main, u"$scenario"), u"$scenario");
    if (!isObject(g) || !isObject(s)) return;
    const Value self = Value::object(clock);
    const int years = r.integer(r.m(self, u"years"));
    const int months = r.integer(r.m(self, u"months"));
    // The month before the clock's: years 5 and months 1 give year 4, month 12, while months 4
    // gives year 5, month 3. For a year report at months 1 this is the year just finished.
    const int year = months < 2 ? years - 1 : years;
    const int month = months < 2 ? 12 : months - 1;
    const double money = r.num(r.m(s, u"$money"));
    const auto gt = [&](const char16_t* name) { return Reader::text(r.m(g, name)); };
    const auto log = [](const std::string& line) { logWrite(LogLevel::Info, line); };

    // The year report returns before the balance is stored, so the next month is still compared
    // with the previous month's log.
    if (kind == 1) {
        log(formatString("economy: year %d ended: companyValue %s lastYearCompanyValue %s yearlyPassengersCarried %s "
                         "lastYearPassengersCarried %s yearlyTasksCompleted %s lastYearTasksCompleted %s "
                         "yearlyVehiclesSold %s lastYearVehiclesSold %s yearlyCustomerHappiness %s boardRating %s "
                         "customerRating %s lastYearCoverage %s maxYearlyVehicles %s",
                         year, gt(u"$companyValue").c_str(), gt(u"$lastYearCompanyValue").c_str(),
                         gt(u"$yearlyPassengersCarried").c_str(), gt(u"$lastYearPassengersCarried").c_str(),
                         gt(u"$yearlyTasksCompleted").c_str(), gt(u"$lastYearTasksCompleted").c_str(),
                         gt(u"$yearlyVehiclesSold").c_str(), gt(u"$lastYearVehiclesSold").c_str(),
                         gt(u"$yearlyCustomerHappiness").c_str(), gt(u"$boardRating").c_str(),
                         gt(u"$customerRating").c_str(), gt(u"$lastYearCoverage").c_str(),
                         gt(u"$maxYearlyVehicles").c_str()));
        return;
    }

    const std::string period = formatString("%04d-%02d", year, month);
    const Value ticketValue = r.m(g, u"$monthlyTicketProfit");
    // The ticket profit is an array whose elements are summed: [100, 250] gives 350. For another
    // type the sum stays 0, though the line still prints the value's text.
    double tickets = 0;
    if (ticketValue.is(script::Tag::Array))
        for (const Value& e : ticketValue.arrayObj()->elements) tickets += r.num(e);
    const auto gn = [&](const char16_t* name) { return r.num(r.m(g, name)); };
    const double penalties = gn(u"$monthlyPenalties"), sales = gn(u"$salesIncome"),
                 purchases = gn(u"$purchaseExpenses"), vMaint = gn(u"$vMaintenanceExpenses"),
                 sMaint = gn(u"$sMaintenanceExpenses"), energy = gn(u"$energyExpenses"), loans = gn(u"$loanExpenses"),
                 wages = gn(u"$wageExpenses");
    log(formatString("economy: %s money %.0f | tickets %s penalties %.0f sales %.0f purchases %.0f | vMaint %.0f "
                     "sMaint %.0f energy %.0f loans %.0f wages %.0f advertising %s | monthlyExpenses %s monthlyProfit "
                     "%s totalMonthlyProfit %s",
                     period.c_str(), money, Reader::text(ticketValue).c_str(), penalties, sales, purchases, vMaint,
                     sMaint, energy, loans, wages, gt(u"$advertisingExpenses").c_str(), gt(u"$monthlyExpenses").c_str(),
                     gt(u"$monthlyProfit").c_str(), gt(u"$totalMonthlyProfit").c_str()));
    // The first month logged in the process has no earlier balance, so the comparison is left out.
    if (previousMoneySet) {
        const double moved = money - previousMoney;
        // The terms are added with their own signs, so expenses have to be stored as negative
        // amounts for the sum to match. With money going from 1000 to 1150, tickets 300, wages
        // -150 and the rest 0, both moved and books are 150.
        const double books = tickets + penalties + sales + purchases + vMaint + sMaint + energy + loans + wages;
        // The last number is moved less books: 150 moved against 200 booked prints "books off by
        // -50".
        log(formatString("economy: %s money moved %.0f, books say %.0f%s%.0f", period.c_str(), moved, books,
                         moved == books ? " (exact) " : " -> books off by ", moved - books));
    }
    // Stored only after the comparison; storing it earlier would make every movement 0.
    previousMoney = money;
    previousMoneySet = true;
    log(formatString("economy: %s loans %s | fuel %s electricity %s ticketPrices %s | wageLevel %s maintenanceLevel %s "
                     "maintenanceLevel2 %s vehicleEnergyMultiplier %s",
                     period.c_str(), gt(u"$loanPayments").c_str(), gt(u"$fuelPrice").c_str(),
                     gt(u"$electricityPrice").c_str(), gt(u"$ticketPrices").c_str(), gt(u"$wageLevel").c_str(),
                     gt(u"$maintenanceLevel").c_str(), gt(u"$maintenanceLevel2").c_str(),
                     gt(u"$vehicleEnergyMultiplier").c_str()));
    // A missing grid, citizens or count ends as null and is logged as population 0.
    const int population = r.integer(r.m(r.m(r.m(main, u"$grid"), u"citizens"), u"count"));
    log(formatString("economy: %s reputation %s companyReputation %s customerHappiness %s employeeHappiness %s "
                     "extraHappiness %s | companyValue %s baseCompanyValue %s | economy %s (target %s) | coverage %s "
                     "usage %s passengers %s population %d",
                     period.c_str(), gt(u"$totalReputation").c_str(), gt(u"$companyReputation").c_str(),
                     gt(u"$customerHappiness").c_str(), gt(u"$employeeHappiness").c_str(),
                     gt(u"$extraHappiness").c_str(), gt(u"$companyValue").c_str(), gt(u"$baseCompanyValue").c_str(),
                     r.last(r.m(g, u"$economyHistory")).c_str(), gt(u"$economyTarget").c_str(),
                     gt(u"$serviceCoverage").c_str(), gt(u"$serviceUsage").c_str(),
                     r.last(r.m(g, u"$passengersCarriedHistory")).c_str(), population));
    log(formatString("economy: %s year so far: lastYearCompanyValue %s yearlyCustomerHappiness %s "
                     "yearlyPassengersCarried %s yearlyTasksCompleted %s subventionCount %s | achievements %s",
                     period.c_str(), gt(u"$lastYearCompanyValue").c_str(), gt(u"$yearlyCustomerHappiness").c_str(),
                     gt(u"$yearlyPassengersCarried").c_str(), gt(u"$yearlyTasksCompleted").c_str(),
                     gt(u"$subventionCount").c_str(),
                     Reader::text(r.m(r.m(main, u"$score"), u"$achivementsUnlocked")).c_str()));
    const Value objectives = r.m(s, u"$objectives");
    if (objectives.is(script::Tag::Map)) {
        // Copied first: reading the entries may run script code.
        std::vector<std::pair<Value, Value>> entries;
        for (const script::MapPair& p : *objectives.mapObj()) entries.emplace_back(p.key, p.value);
        for (const auto& [key, value] : entries) {
            Value o;
            // An objective that fails to resolve still gets its line, with its key and "-" for
            // each field, and the loop goes on to the next one.
            try {
                o = vm.resolve(value);
            } catch (const script::ScriptError&) {
                o = Value::null();
            }
            log(formatString("economy: %s objective %s: task %s title %s status %s rewardCash %s rewardReputation %s",
                             period.c_str(), Reader::text(key).c_str(), r.field(o, u"task").c_str(),
                             r.field(o, u"title").c_str(), r.field(o, u"status").c_str(),
                             r.field(o, u"rewardCash").c_str(), r.field(o, u"rewardReputation").c_str()));
        }
    }
}

// Month and year changes map to kinds 0 and 1; other changes are ignored.
void economyClockChanged(script::VM& vm, ClockObj* clock, ClockChange change) {
    if (change == ClockChange::Month) debugEconomyClock(vm, clock, 0);
    else if (change == ClockChange::Year) debugEconomyClock(vm, clock, 1);
}

} // namespace vesk::engine
