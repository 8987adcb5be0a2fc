// Daily trip plans: day plans, jobs, destinations, open days, clusters, the distance acceptance,
// car and character picks, and the order of their draws.
#include "engine/sim/citizens/population.h"
#include "script/vm.h"
#include "tests/engine/plan_city.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;

// The simulation generator's step, written out for the expectations.
std::uint32_t planLcgStep(std::uint32_t seed) { return seed * 214013u + 2531011u; }

// How many draws took the generator from `before` to `after` (at most `limit`, else -1).
int planDrawsBetween(std::uint32_t before, std::uint32_t after, int limit = 100000) {
    // The states are compared before the first step, so two equal states give 0, and a distance of
    // exactly `limit` still counts because the bound is inclusive. From a state one step behind
    // `after`, the first compare fails, `before` is stepped and the second returns 1.
    for (int n = 0; n <= limit; ++n, before = planLcgStep(before))
        if (before == after) return n;
    // No real draw count is negative, so -1 fails an expectation on the count instead of passing
    // as a small number.
    return -1;
}

// Unpacks a plan from its low end: six bits per kind, the first kind lowest, then a single 1 bit
// as the end marker. For example 2 | 3 << 6 | 4 << 12 | 1 << 18 gives {2, 3, 4}, and a plan of
// just 1 gives an empty list.
std::vector<std::uint32_t> planKinds(std::uint32_t plan) {
    std::vector<std::uint32_t> kinds;
    // Five kinds fill bits 0 to 29 and leave the marker at bit 30, so five is the most a 32-bit
    // plan can hold. The loop stops as soon as only the marker is left.
    for (int i = 0; i < 5 && plan > 1; ++i, plan >>= 6) kinds.push_back(plan & 63u);
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a vector.
    EXPECT_EQ(plan, 1u) << "the end marker sits right above the last kind";
    return kinds;
}

// Template indices of the plan cities below.
enum PlanTemplateIndex : std::uint16_t { kPlanHome = 0, kPlanOffice = 1, kPlanShop = 2, kPlanPark = 3, kPlanCafe = 4 };

// A home, an office and places to go; the office script and extra script given.
PlanCityMap planMap(const std::string& officeScript, const std::string& extra = "", const std::vector<GridItemRecord>& more = {}) {
    PlanCityMap m;
    // The order must match PlanTemplateIndex, since items name their template by position. The
    // 65543 of the shop, park and cafe is (1 << 16) | 7.
    m.templates = {{"home", "this.addHomePlaces(0, 2);\nthis.addHomePlaces(1, 2);\n"},
                   {"office", officeScript},
                   {"shop", "this.addVisitPlaces(3, 1);\nthis.setVariable(\"<openDays>\", 65543);\n"},
                   {"park", "this.addVisitPlaces(4, 1);\nthis.setVariable(\"<openDays>\", 65543);\n"},
                   {"cafe", "this.addVisitPlaces(6, 1);\nthis.setVariable(\"<openDays>\", 65543);\n"}};
    // Item indices follow from this order: the home is 0, the office 1, and the first entry of
    // `more` becomes 2. The destination expectations below compare against these indices.
    m.items = {planItem(kPlanHome, 1, 1), planItem(kPlanOffice, 6, 1)};
    m.items.insert(m.items.end(), more.begin(), more.end());
    // The second argument is the class and the last one the workplace, written one above its item
    // index with 0 for none. So citizen 0 is a class 0 worker at item 1, citizen 1 has class 0 and
    // no job, and citizen 2 has class 1 and no job.
    m.citizens = {planCitizen(1, 0, 1, 2), planCitizen(2, 0, 1, 0), planCitizen(3, 1, 1, 0)};
    m.extra = extra;
    return m;
}

// Samples the first pass of many days. The default shares are 55, 20 and 35 while the draw is
// taken mod 100, so work gets 0 to 54, kind 3 gets 55 to 74 and kind 4 only 75 to 99. That is why
// 0.25 is expected for kind 4, and why kind 5, which would start at 110, is out of reach.
TEST(TripPlans, DefaultSharesPlanWorkInAboutHalfThePassesAndNeverKindFive) {
    PlanCity city(planMap("this.addWorkPlaces(0, 4);\n"));
    SimState& s = city.s();
    ASSERT_EQ(s.citizens.at(0).workplace, 1);
    // A fixed seed makes the sampled shares repeatable. With 10000 days the standard error is at
    // most 0.005, so the 0.02 tolerance is about four of them.
    s.seed = 20260101;
    std::array<int, 6> first{};
    std::array<int, 6> anywhere{};
    for (int i = 0; i < 10000; ++i) {
        planDay(s, 0);
        const std::vector<std::uint32_t> kinds = planKinds(s.citizens[0].plan);
        ASSERT_FALSE(kinds.empty());
        // A pass that draws a kind already in the plan must not add it again, so a day may hold
        // fewer than three kinds.
        ASSERT_EQ(std::set<std::uint32_t>(kinds.begin(), kinds.end()).size(), kinds.size()) << "a kind twice in one plan";
        first[kinds[0]] += 1;  // the first pass always adds its kind
        for (const std::uint32_t k : kinds) {
            ASSERT_GE(k, 2u);
            ASSERT_LE(k, 5u);
            anywhere[k] += 1;
        }
    }
    EXPECT_NEAR(first[2] / 10000.0, 0.55, 0.02);
    EXPECT_NEAR(first[3] / 10000.0, 0.20, 0.02);
    EXPECT_NEAR(first[4] / 10000.0, 0.25, 0.02);
    EXPECT_EQ(anywhere[5], 0);

    // Without a workplace the draw starts above the work share: errands and leisure only.
    for (int i = 0; i < 2000; ++i) {
        planDay(s, 1);
        for (const std::uint32_t k : planKinds(s.citizens[1].plan)) ASSERT_TRUE(k == 3 || k == 4) << k;
    }
}

// Each rejected case breaks one condition and keeps the others met. "<utilProb>" is indexed by
// kind, so the array for kind 13 has 14 entries and the one for kind 5 has a 1 at index 5: only
// the range check can drop those visits. In the string case the "1" sits exactly at index 7.
TEST(TripPlans, WorkVisitsNeedAKindOfSixToTwelveAndItsProbability) {
    struct Case {
        const char* name;
        const char* officeExtra;
        const char* utilProb;  // the "<utilProb>" array, empty for none
        bool visits;
    };
    const Case cases[] = {
        {"kind 7 with probability 1", "this.setVariable(\"<workVisit0>\", 7);\n", "[0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1]", true},
        {"kind 13 is ignored", "this.setVariable(\"<workVisit0>\", 13);\n", "[0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1]", false},
        {"kind 5 is ignored", "this.setVariable(\"<workVisit0>\", 5);\n", "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]", false},
        {"no <utilProb>", "this.setVariable(\"<workVisit0>\", 7);\n", "", false},
        {"a string probability", "this.setVariable(\"<workVisit0>\", 7);\n", "[0, 0, 0, 0, 0, 0, 1, \"1\", 1]", false},
        {"no work visit member", "", "[0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For an empty `utilProb` no script line is added at all, so the member stays unset
        // instead of being set to an empty array.
        const std::string extra = std::string(c.utilProb).empty()
                                      ? ""
                                      : std::string("$g.citizens.setVariable(\"<utilProb>\", ") + c.utilProb + ");\n";
        PlanCity city(planMap(std::string("this.addWorkPlaces(0, 4);\n") + c.officeExtra, extra));
        SimState& s = city.s();
        EXPECT_TRUE(city.g.errors.empty());
        s.seed = 7;
        int withWork = 0, withVisit = 0;
        for (int i = 0; i < 500; ++i) {
            planDay(s, 0);
            const std::vector<std::uint32_t> kinds = planKinds(s.citizens[0].plan);
            const auto work = std::find(kinds.begin(), kinds.end(), 2u);
            if (work == kinds.end()) continue;
            withWork += 1;
            // An accepted visit is written as work, visit, work, so the plan reads 2, 7, 2 from
            // the first work entry on. The length check comes first because work may be the last
            // kind, and then work[1] would be read past the end.
            if (kinds.end() - work >= 3 && work[1] == 7 && work[2] == 2) withVisit += 1;
            for (const std::uint32_t k : kinds) ASSERT_TRUE(k <= 5 || k == 7) << k;
        }
        // If no day had work, both counters would be 0 and the next comparison would hold without
        // testing anything.
        ASSERT_GT(withWork, 0);
        // The probability is 1, so the visit is expected on each day with work, not just on some
        // of them.
        EXPECT_EQ(withVisit, c.visits ? withWork : 0);
    }
}

TEST(TripPlans, AWorkVisitOutsideTheRangeSpendsNoDraw) {
    // Kind 13 draws nothing, kind 7 without "<utilProb>" draws its chance and drops it: the plans
    // match a template without any work visit, the generator does not.
    std::vector<std::uint32_t> planned[3];
    // Index 0 is the office without a work visit and serves as the reference, 1 has kind 13 and 2
    // has kind 7. The final seeds reveal an extra draw even where it leaves no trace in the plans.
    std::uint32_t seeds[3];
    const char* offices[3] = {"", "this.setVariable(\"<workVisit0>\", 13);\n", "this.setVariable(\"<workVisit0>\", 7);\n"};
    for (int k = 0; k < 3; ++k) {
        PlanCity city(planMap(std::string("this.addWorkPlaces(0, 4);\n") + offices[k]));
        SimState& s = city.s();
        s.seed = 99;
        for (int i = 0; i < 50; ++i) {
            planDay(s, 0);
            planned[k].push_back(s.citizens[0].plan);
        }
        seeds[k] = s.seed;
    }
    EXPECT_EQ(planned[1], planned[0]);
    EXPECT_EQ(seeds[1], seeds[0]);
    EXPECT_NE(seeds[2], seeds[0]);
}

// "<reason>" holds four shares per class, the work share first. Class 0 reads 55, 20, 35, 0 and
// class 1 reads 0, 20, 35, 0, so only class 1 is kept from working.
TEST(TripPlans, AClassWithoutWorkShareNeverTakesAJob) {
    PlanCity city(planMap("this.addWorkPlaces(0, 3);\nthis.addWorkPlaces(1, 3);\n",
                          "$g.citizens.setVariable(\"<reason>\", [55, 20, 35, 0, 0, 20, 35, 0]);\n"));
    SimState& s = city.s();
    // Three class 1 jobs are free, so the -1 results below cannot come from an empty list.
    ASSERT_EQ(s.freeJobs[1].size(), 3u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(takeWorkplace(s, 2), -1);
    // A refused request must leave the free list as it was; a job removed here would be lost to
    // other citizens.
    EXPECT_EQ(s.freeJobs[1].size(), 3u);
    const std::size_t before = s.freeJobs[0].size();  // the loaded worker holds one of the office's jobs
    // Citizen 1 has class 0 with a share of 55, so the same call succeeds in the same city, and
    // the job taken leaves the free list.
    EXPECT_EQ(takeWorkplace(s, 1), 1);
    EXPECT_EQ(s.freeJobs[0].size(), before - 1);
}

TEST(TripPlans, ReasonSharesThatAreNoNumbersCountAsAbsent) {
    // A string or an object where a share belongs reads as the default, with no script error:
    // the plans are those of a city without "<reason>".
    struct Setting {
        const char* script;
        bool objects;  // the shares are objects (set after the load)
    };
    const Setting settings[] = {{"", false},
                                {"$g.citizens.setVariable(\"<reason>\", [\"0\", \"100\", \"x\", 0]);\n", false},
                                {"", true},
                                {"$g.citizens.setVariable(\"<reason>\", \"55\");\n", false}};
    // Filled by the first setting, which has no "<reason>"; the later cities are compared against
    // it, so that setting has to stay first.
    std::vector<std::uint32_t> reference;
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.script);
        PlanCity city(planMap("this.addWorkPlaces(0, 4);\n", setting.script));
        SimState& s = city.s();
        script::Ref<script::Object> clock = city.object("gsClock");
        if (setting.objects) {
            Value shares = Value::newArray();
            // Four elements cover the whole share group of class 0, the class of both citizens
            // planned below.
            shares.arrayObj()->elements.assign(4, Value::object(clock.get()));
            city.setVar(city.citizens(), u"<reason>", shares);
        }
        // Seeded after the city is built and the shares are set, so that each setting starts its
        // plans from the same generator state.
        s.seed = 4242;
        std::vector<std::uint32_t> plans;
        for (int i = 0; i < 200; ++i) {
            // One citizen with a workplace and one without cover both ranges of the draw. They
            // share the generator, so a single extra draw for either would shift the plans that
            // follow.
            planDay(s, 0);
            planDay(s, 1);
            plans.push_back(s.citizens[0].plan);
            plans.push_back(s.citizens[1].plan);
        }
        // Runs after the plans are collected, so its draws cannot change them. If the string "0"
        // were read as the number 0, the class would have no work share and this would return -1.
        EXPECT_NE(takeWorkplace(s, 1), -1) << "a share that is no number does not stop the class working";
        EXPECT_TRUE(city.g.errors.empty());
        if (reference.empty()) reference = plans;
        else EXPECT_EQ(plans, reference);
    }
}

TEST(TripPlans, AHomeClusterWithoutJobsFailsAllThirtyTwoTries) {
    // Clusters: the home's cell (1, 1) is in cluster 1, the office's cell (6, 1) in cluster 2.
    std::uint32_t seedAfterFirstCity = 0;
    {
        PlanCity city(planMap("this.addWorkPlaces(0, 4);\n"));
        SimState& s = city.s();
        auto* citizens = dynamic_cast<CitizensObj*>(city.citizens());
        ASSERT_TRUE(citizens);
        // The table has one entry per map cell, addressed as y * 16 + x; cells not set below are
        // in cluster 0.
        citizens->clusters.assign(16 * 16, 0);
        citizens->clusters[1 * 16 + 1] = 1;
        citizens->clusters[1 * 16 + 6] = 2;
        s.seed = 5;
        EXPECT_EQ(takeWorkplace(s, 1), -1);
        // The cluster is tested before the distance draw, so a failed try costs two draws where a
        // try that reaches the distance test costs three: 32 * 2 = 64.
        EXPECT_EQ(planDrawsBetween(5, s.seed), 64) << "32 tries of two index draws, no distance draw";
        // Moving only the office's cell into the home's cluster makes the same request succeed, so
        // the clusters were the sole reason for the failure above.
        citizens->clusters[1 * 16 + 6] = 1;
        EXPECT_EQ(takeWorkplace(s, 1), 1);
        seedAfterFirstCity = s.seed;
    }
    // A new city's citizens object starts without clusters, wherever it lands in memory.
    PlanCity again(planMap("this.addWorkPlaces(0, 4);\n"));
    auto* citizens = dynamic_cast<CitizensObj*>(again.citizens());
    ASSERT_TRUE(citizens);
    EXPECT_TRUE(citizens->clusters.empty());
    again.s().seed = 5;
    // An empty cluster table restricts nothing: the job that was refused above from seed 5 is
    // taken here.
    EXPECT_EQ(takeWorkplace(again.s(), 1), 1);
    EXPECT_NE(seedAfterFirstCity, 0u);
}

TEST(TripPlans, OpenDaysOpenAPlaceOneDayInSevenShiftedByItsCell) {
    // A shop (kind 3) at (4, 6) and a park (kind 4) at (9, 3): (1 << 16) | 7 opens each when
    // (date + x + y) mod 7 is 0. The cafe (kind 6) has the same member and ignores it.
    PlanCity city(planMap("", "", {planItem(kPlanShop, 4, 6), planItem(kPlanPark, 9, 3), planItem(kPlanCafe, 2, 2)}));
    SimState& s = city.s();
    script::Ref<script::Object> clock = city.object("gsClock");
    // The date reaches the pick only through the citizens object's clock member, so the clock has
    // to be attached before the loop changes its date.
    city.set(city.citizens(), u"clock", Value::object(clock.get()));
    std::set<int> shopDays, parkDays;
    for (int date = 0; date < 14; ++date) {
        city.set(clock.get(), u"date", Value::integer(date));
        ASSERT_EQ(simDate(s), static_cast<std::uint32_t>(date));
        // The shop is item 2 and the park item 3. The shop's cell adds 4 + 6 = 10, so dates 4 and
        // 11 give 14 and 21; the park's adds 9 + 3 = 12, so dates 2 and 9 do.
        if (pickDestination(s, 1, 3) == 2) shopDays.insert(date);
        if (pickDestination(s, 1, 4) == 3) parkDays.insert(date);
        EXPECT_EQ(pickDestination(s, 1, 6), 4);
    }
    EXPECT_EQ(shopDays, (std::set<int>{4, 11}));
    EXPECT_EQ(parkDays, (std::set<int>{2, 9}));
    EXPECT_TRUE(city.g.errors.empty());
}

TEST(TripPlans, DestinationsOutsideTheKindsOrBarredToTheClassAreNone) {
    PlanCity city(planMap("this.addVisitPlaces(5, 1);\nthis.preventVisitors(1);\n"));
    SimState& s = city.s();
    // Sets the generator and keeps a copy, so the check below can tell that the two rejected kinds
    // returned before any draw.
    const std::uint32_t seed = s.seed = 77;
    EXPECT_EQ(pickDestination(s, 1, 13), -1);
    EXPECT_EQ(pickDestination(s, 1, -1), -1);
    EXPECT_EQ(s.seed, seed) << "no draw for a kind outside the table";
    // Citizen 1 has class 0 and reaches the office, which shows that the place itself works. The
    // -1 for citizen 2 of class 1 is then due to the ban alone.
    EXPECT_EQ(pickDestination(s, 1, 5), 1);
    EXPECT_EQ(pickDestination(s, 2, 5), -1) << "the office keeps class 1 out";
}

TEST(TripPlans, DistanceAcceptanceAlwaysAtZeroCellsAndAboutHalfAt362) {
    // A home that is also a kind-5 place at (0, 0) and a park 362 cells east, on a 400 x 8 map.
    PlanCityMap m;
    m.width = 400;
    m.height = 8;
    m.templates = {{"home", "this.addHomePlaces(0, 1);\nthis.addVisitPlaces(5, 1);\n"}, {"park", "this.addVisitPlaces(4, 1);\n"}};
    m.items = {planItem(0, 0, 0), planItem(1, 362, 0)};
    m.citizens = {planCitizen(1, 0, 1, 0)};
    PlanCity city(m);
    SimState& s = city.s();
    s.seed = 31337;
    // At distance 0 the first try must pass each time. A rejection would start another try and
    // spend at least six draws, which the limit of 3 turns into -1.
    for (int i = 0; i < 4096; ++i) {
        const std::uint32_t before = s.seed;
        ASSERT_EQ(pickDestination(s, 0, 5), 0);
        ASSERT_EQ(planDrawsBetween(before, s.seed, 3), 3);
    }
    int tries = 0, accepted = 0;
    while (tries < 4096) {
        const std::uint32_t before = s.seed;
        accepted += pickDestination(s, 0, 4) == 1;
        // A call runs tries of three draws until one is accepted, at most 32 of them, hence the
        // limit of 96. A call that spent 9 draws made three tries, and if it returned the park it
        // adds one acceptance.
        tries += planDrawsBetween(before, s.seed, 96) / 3;
    }
    EXPECT_NEAR(accepted / static_cast<double>(tries), 0.5, 0.03);
    EXPECT_NEAR(itemDistance(s, 0, 1), 362.0f, 1e-4f);
}

TEST(TripPlans, AHandWorkedDayFromAKnownSeed) {
    // Home at (1, 1), one office with two jobs at (6, 1), a shop at (4, 6) (kind 3), parks at
    // (9, 3) and (3, 9) (kind 4), all open every day. From seed 12354 the generator gives
    //   7613 17596 22732 | 9319 355 25978 | 22721 11835 13836 | 839 13628 15197
    // job: index (3517 | 17596 << 12) mod 2 = 1 -> the office; 25 cells squared: quota 4095,
    //      22732 & 4095 = 2252 passes;
    // day: 9319, 355, 25978 mod 100 = 19, 55, 78 -> work (below 55), kind 3 (55 is not below
    //      55, below 75), kind 4 (below 110): 2 | 3 << 6 | 4 << 12 | 1 << 18;
    // shop: the only entry; 34 cells squared: quota 4094, 13836 & 4095 = 1548 passes;
    // park: index (839 | 13628 << 12) mod 2 = 1 -> (3, 9); 68 cells squared: quota 4093, 2909 passes.
    PlanCityMap m = planMap("this.addWorkPlaces(0, 2);\n", "",
                            {planItem(kPlanShop, 4, 6), planItem(kPlanPark, 9, 3), planItem(kPlanPark, 3, 9)});
    // Replacing the scripts removes the "<openDays>" member, so the shop and the parks no longer
    // depend on a date.
    m.templates[kPlanShop].script = "this.addVisitPlaces(3, 1);\n";
    m.templates[kPlanPark].script = "this.addVisitPlaces(4, 1);\n";
    m.citizens = {planCitizen(2, 0, 1, 0)};
    PlanCity city(m);
    SimState& s = city.s();
    // Both free jobs are entries for item 1, one entry per place, so either index leads to the
    // office.
    ASSERT_EQ(s.freeJobs[0], (std::vector<std::int32_t>{1, 1}));
    s.seed = 12354;
    const int job = takeWorkplace(s, 0);
    EXPECT_EQ(job, 1);
    EXPECT_EQ(s.freeJobs[0].size(), 1u);
    // The workplace must be set before the day is planned, because the draw of a citizen without
    // one starts above the work share and could not give the work entry expected below.
    s.citizens[0].workplace = job;
    planDay(s, 0);
    EXPECT_EQ(s.citizens[0].plan, 2u | 3u << 6 | 4u << 12 | 1u << 18);
    EXPECT_EQ(pickDestination(s, 0, 3), 2);
    // The parks are items 3 and 4 in the order they were added, so index 1 of the two is item 4.
    EXPECT_EQ(pickDestination(s, 0, 4), 4);
    EXPECT_EQ(s.seed, 995967534u) << "12 draws: 3 for the job, 3 passes, 3 per destination";
}

// Car entries are filtered by model list and by mask against the citizens' "modelMask", then drawn
// by weight. Character entries are filtered by mask and tag. Both picks return the index in the
// pool, not in the filtered list, or -1 if nothing is left.
TEST(TripPlans, CarAndCharacterPicksFollowWeightsMasksAndTags) {
    PlanCity city(planMap(""));
    SimState& s = city.s();
    s.seed = 3;
    // Weight 5 and a full mask would qualify this entry; only the missing models rule it out.
    s.carPools[0] = {CarPoolEntry{{}, 5, 0xFFFFFFFFu}};
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pickCarEntry(s, 0), -1) << "an entry without models is no car";

    s.carPools[0] = {CarPoolEntry{{0}, 1, 1u}, CarPoolEntry{{0}, 3, 2u}, CarPoolEntry{{0}, 0, 4u}};
    // Mask 2 matches only the second entry, so its pool index 1 is expected on each pick.
    city.set(city.citizens(), u"modelMask", Value::integer(2));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pickCarEntry(s, 0), 1);
    city.set(city.citizens(), u"modelMask", Value::integer(4));
    EXPECT_EQ(pickCarEntry(s, 0), -1) << "weights that sum to 0";
    // -1 has all bits set and lets all three entries through. Their weights 1, 3 and 0 then give
    // the second one 3 / 4 = 0.75 of the picks and the third none.
    city.set(city.citizens(), u"modelMask", Value::integer(-1));
    std::array<int, 3> counts{};
    for (int i = 0; i < 4000; ++i)
        if (const int e = pickCarEntry(s, 0); e >= 0) counts[static_cast<std::size_t>(e)] += 1;
    EXPECT_NEAR(counts[1] / static_cast<double>(counts[0] + counts[1]), 0.75, 0.03);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(pickCarEntry(s, 1), -1) << "an empty pool";

    s.charPools[0] = {CharacterPoolEntry{0, 1u, 0}, CharacterPoolEntry{0, 1u, 1}, CharacterPoolEntry{0, 2u, 1}};
    city.set(city.citizens(), u"modelMask", Value::integer(1));
    // Entry 0 has the right mask but tag 0, and entry 2 has tag 1 but mask 2, so only entry 1
    // passes both filters. The tag -1 used below accepts either tag, while the mask still keeps
    // entry 2 out.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(pickCharacterEntry(s, 0, 1), 1);
    std::set<int> any;
    for (int i = 0; i < 200; ++i) any.insert(pickCharacterEntry(s, 0, -1));
    EXPECT_EQ(any, (std::set<int>{0, 1}));
    EXPECT_EQ(pickCharacterEntry(s, 0, 7), -1);
    EXPECT_EQ(pickCharacterEntry(s, 3, -1), -1);
    EXPECT_TRUE(city.g.errors.empty());
}

TEST(TripPlans, LaneNodesOfAnItemOrTheNearestOne) {
    PlanCityMap m = planMap("");
    m.templates.push_back({"road", "this.addPath(\"a\", 256, vector(-1.5, 0, 0), quat(0, 0, 0, 1), vector(1.5, 0, 0), quat(0, 0, 0, 1));\n"});
    // Template 5 is the road just appended after the five of planMap. Its 256 is the 0x100 asked
    // for below; 0x10100 needs a further bit that this lane lacks, so even the nearest-lane
    // fallback finds nothing.
    m.items.push_back(planItem(5, 3, 8));  // item 2
    PlanCity city(m);
    SimState& s = city.s();
    ASSERT_EQ(s.graph.itemNodes.at(2).size(), 1u);
    const int road = s.graph.itemNodes[2][0];
    EXPECT_EQ(itemLaneNode(s, 2, 0x100), road);
    EXPECT_EQ(itemLaneNode(s, 0, 0x100), road) << "the home has no lanes: the nearest road lane";
    EXPECT_EQ(itemLaneNode(s, 0, 0x10100), -1);
    EXPECT_EQ(itemLaneNode(s, -1, 0x100), -1);
}

TEST(TripPlans, SimDateNeedsAClockObject) {
    PlanCity city(planMap(""));
    SimState& s = city.s();
    EXPECT_EQ(simDate(s), 0u);
    // A clock member that holds a number instead of an object must read as date 0, the same as no
    // clock at all.
    city.set(city.citizens(), u"clock", Value::integer(5));
    EXPECT_EQ(simDate(s), 0u);
    script::Ref<script::Object> clock = city.object("gsClock");
    city.set(clock.get(), u"date", Value::integer(730));
    city.set(city.citizens(), u"clock", Value::object(clock.get()));
    EXPECT_EQ(simDate(s), 730u);
}

} // namespace
} // namespace vesk::test
