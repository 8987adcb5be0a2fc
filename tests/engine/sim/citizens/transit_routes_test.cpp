// Transit route choice: who a stop serves, fares per line type, which entries are queued, where
// riders may get off, the member readers, and the search against the Boost Graph Library's
// Dijkstra on the same entry graph.
#include "engine/sim/citizens/population.h"
#include "script/vm.h"
#include "tests/engine/plan_city.h"
#include "tests/support/bytecode_asm.h"
#include "tests/support/transit_network_builder.h"
#include "tests/support/transit_route_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;

constexpr std::uint16_t kRouteHome = 0, kRouteStop = 1;

// A 128 x 64 map of 1-unit cells: a walk of one cell at speed 1 takes one second. Item 0 is the
// trip's start at (0, 0); the stops follow in the order given, then the target.
struct RouteCity {
    PlanCity city;
    int target;
    RouteCity(const std::vector<std::pair<int, int>>& stops, std::pair<int, int> targetCell, float cell = 1.0f)
        : city(mapOf(stops, targetCell, cell)), target(static_cast<int>(stops.size()) + 1) {}
    static PlanCityMap mapOf(const std::vector<std::pair<int, int>>& stops, std::pair<int, int> targetCell, float cell) {
        PlanCityMap m;
        m.width = 128;
        m.height = 64;
        m.cellSize = cell;
        m.templates = {{"home", ""}, {"stop", ""}};
        m.items.push_back(planItem(kRouteHome, 0, 0));
        for (const auto& [x, y] : stops) m.items.push_back(planItem(kRouteStop, x, y));
        m.items.push_back(planItem(kRouteHome, targetCell.first, targetCell.second));
        return m;
    }
    SimState& s() { return city.s(); }
    // Every random factor at its lower bound: line and stop attractiveness 1.25, vehicles 1, no waiting.
    void collapse() {
        for (const LineState& l : s().lines) city.set(l.object.get(), u"attractiveness", Value::number(1.25f));
        for (auto& [item, controller] : city.stopControllers) city.set(controller.get(), u"attractiveness", Value::number(1.25f));
    }
    struct Result {
        bool found = false;
        float cost = 0, price = 0;
        std::vector<std::int32_t> route;
    };
    Result plan(float speed = 1.0f, float weight = 1.0f) {
        Citizen rider;
        Result r;
        r.found = planTransitRoute(s(), 0, target, rider, r.price, speed, weight);
        r.cost = rider.routeValue;
        r.route = rider.route;
        return r;
    }
};

TEST(TransitRoutes, AStopServesWithinItsCatchmentArea) {
    struct Case {
        const char* name;
        int stopX;
        std::optional<Value> catchment;  // none: member absent
        bool served;
    };
    const Case cases[] = {
        {"100 units, default radius", 100, std::nullopt, true},
        {"101 units, default radius", 101, std::nullopt, false},
        {"101 units, radius 101", 101, Value::number(101), true},
        {"101 units, radius given as a string", 101, Value::string("500"), false},
        {"100 units, radius 99", 100, Value::integer(99), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteCity t({{c.stopX, 0}, {c.stopX + 10, 0}}, {c.stopX + 12, 0});
        t.city.addLine(LineType::Bus, {1, 2}, {20, 20});
        // As "setVariable" stores it: a declared field's setter would convert a string.
        if (c.catchment) t.city.setVar(t.city.stopController(1), u"catchmentArea", *c.catchment);
        t.collapse();
        const RouteCity::Result r = t.plan();
        EXPECT_EQ(r.found, c.served);
        if (r.found) {
            EXPECT_FLOAT_EQ(r.cost, c.stopX + 20.0f + 1.0f + 2.0f);  // walk, ride, fare, walk off
        }
        EXPECT_TRUE(t.city.g.errors.empty());
    }
    // An object where the radius belongs reads as absent too.
    RouteCity t({{101, 0}, {111, 0}}, {113, 0});
    t.city.addLine(LineType::Bus, {1, 2}, {20, 20});
    t.city.setVar(t.city.stopController(1), u"catchmentArea", Value::object(t.city.stopController(2)));
    EXPECT_FALSE(t.plan().found);
}

// The search keeps where it found each member from one search to the next: a member added,
// changed or switched off between searches on the same objects must read as it now stands,
// also once the object holds a declared field's value.
TEST(TransitRoutes, MembersChangedBetweenSearchesReadAsTheyStand) {
    RouteCity t({{101, 0}, {111, 0}}, {113, 0});
    const int line = t.city.addLine(LineType::Bus, {1, 2}, {20, 20});
    script::Object* stop = t.city.stopController(1);
    script::Object* lineObject = t.s().lines[static_cast<std::size_t>(line)].object.get();
    struct Step {
        const char* name;
        script::Object* obj;
        const char16_t* member;
        Value value;
        bool asField;  // set as a declared field stores it, else as "setVariable"
        bool served;
    };
    const Step steps[] = {
        {"101 units, default radius", nullptr, nullptr, Value(), false, false},
        {"radius 101 added", stop, u"catchmentArea", Value::number(101), false, true},
        {"radius 99", stop, u"catchmentArea", Value::number(99), false, false},
        {"radius 150", stop, u"catchmentArea", Value::integer(150), false, true},
        {"radius as a string", stop, u"catchmentArea", Value::string("500"), false, false},
        {"radius 101 again", stop, u"catchmentArea", Value::number(101), false, true},
        {"line switched off", lineObject, u"active", Value::integer(0), false, false},
        {"line switched on", lineObject, u"active", Value::integer(1), false, true},
        {"stop appeal as its field", stop, u"attractiveness", Value::number(1.25f), true, true},
        {"radius 99 beside the field", stop, u"catchmentArea", Value::number(99), false, false},
        {"radius 101 beside the field", stop, u"catchmentArea", Value::number(101), false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.obj && step.asField) t.city.set(step.obj, step.member, step.value);
        else if (step.obj) t.city.setVar(step.obj, step.member, step.value);
        EXPECT_EQ(t.plan().found, step.served);
    }
    EXPECT_TRUE(t.city.g.errors.empty());
}

TEST(TransitRoutes, OneFarePerLineTypeAndAPriceTermPerOtherType) {
    // Line A runs (5, 0) -> (60, 0); line B (62, 0) -> (120, 0); the target sits at (121, 0),
    // beyond 50 cells of A's last stop: the rider must change at (60, 0) to (62, 0).
    struct Case {
        LineType typeB;
        std::optional<Value> ticketA, ticketB;
        bool objectPriceB;  // B's "ticketPrice" holds an object
        float price;        // with price weight 3
    };
    const Case cases[] = {
        {LineType::Bus, std::nullopt, std::nullopt, false, 3},
        {LineType::Tram, std::nullopt, std::nullopt, false, 6},
        {LineType::Tram, Value::integer(200), Value::integer(150), false, 6},
        {LineType::Tram, Value::integer(250), std::nullopt, false, 153},
        {LineType::Tram, Value::string("900"), std::nullopt, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.typeB) << " price " << c.price);
        RouteCity t({{5, 0}, {60, 0}, {62, 0}, {120, 0}}, {121, 0});
        const int a = t.city.addLine(LineType::Bus, {1, 2}, {30, 30});
        const int b = t.city.addLine(c.typeB, {3, 4}, {30, 30});
        if (c.ticketA) t.city.setVar(t.s().lines[static_cast<std::size_t>(a)].object.get(), u"ticketPrice", *c.ticketA);
        if (c.ticketB) t.city.setVar(t.s().lines[static_cast<std::size_t>(b)].object.get(), u"ticketPrice", *c.ticketB);
        if (c.objectPriceB)
            t.city.setVar(t.s().lines[static_cast<std::size_t>(b)].object.get(), u"ticketPrice", Value::object(t.city.stopController(1)));
        t.city.set(t.city.stopController(3), u"catchmentArea", Value::integer(50));  // B's first stop serves no start
        t.collapse();
        const RouteCity::Result r = t.plan(1.0f, 3.0f);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.route, (std::vector<std::int32_t>{0, 2}));
        EXPECT_FLOAT_EQ(r.price, c.price);
        // walk 5, ride 30, change (6 x 2, walk 2, ride 30), walk off 1, and the fares
        EXPECT_FLOAT_EQ(r.cost, 5 + 30 + 12 + 2 + 30 + 1 + c.price);
        EXPECT_TRUE(t.city.g.errors.empty());
    }
}

TEST(TransitRoutes, WhatIsQueuedAndWhereRidersGetOff) {
    // Three stops at x = 10, 40, 70 on one line, the later two serving no start; the target 50
    // or 51 cells beyond the last.
    auto narrow = [](RouteCity& t) {
        t.city.set(t.city.stopController(2), u"catchmentArea", Value::integer(5));
        t.city.set(t.city.stopController(3), u"catchmentArea", Value::integer(5));
    };
    {
        RouteCity t({{10, 0}, {40, 0}, {70, 0}}, {120, 0});
        t.city.addLine(LineType::Bus, {1, 2, 3}, {30, 30, 30});
        narrow(t);
        t.collapse();
        const RouteCity::Result r = t.plan();
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.route, (std::vector<std::int32_t>{0, 1})) << "the last stop is reached from the entry before it";
        EXPECT_FLOAT_EQ(r.cost, 10 + 30 + 1 + (30 + 5) + 50);
    }
    {
        RouteCity t({{10, 0}, {40, 0}, {70, 0}}, {121, 0});
        t.city.addLine(LineType::Bus, {1, 2, 3}, {30, 30, 30});
        narrow(t);
        t.collapse();
        EXPECT_FALSE(t.plan().found) << "51 cells on one axis";
    }
    {
        // Circular A (60, 0) -> B (90, 0) -> C (5, 5) -> A; only C lies within 50 cells of the
        // target (5, 40). Cheapest: board at C, ride over the wrap to A and on to B, get off at C.
        RouteCity t({{60, 0}, {90, 0}, {5, 5}}, {5, 40});
        t.city.addLine(LineType::Bus, {1, 2, 3}, {30, 30, 30}, true);
        t.collapse();
        const RouteCity::Result r = t.plan();
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.route, (std::vector<std::int32_t>{2, 0, 1}));
        EXPECT_FLOAT_EQ(r.cost, std::sqrt(50.0f) + 30 + 1 + 35 + 35 + 35);
    }
    struct Unusable {
        const char* name;
        std::function<void(RouteCity&)> spoil;
    };
    const Unusable spoilt[] = {
        {"inactive line", [](RouteCity& t) { t.city.set(t.s().lines[0].object.get(), u"active", Value::boolean(false)); }},
        {"no vehicle", [](RouteCity& t) { t.s().lines[0].vehicles.clear(); }},
        {"temporary stop", [](RouteCity& t) { t.s().lines[0].stops[0].temporary = 1; }},
        {"no leg", [](RouteCity& t) { t.s().lines[0].stops[0].legReachable = 0; }},
        {"no line object", [](RouteCity& t) { t.s().lines[0].object = nullptr; }},
    };
    for (const Unusable& u : spoilt) {
        SCOPED_TRACE(u.name);
        RouteCity t({{10, 0}, {40, 0}}, {45, 0});
        t.city.addLine(LineType::Bus, {1, 2}, {30, 30});
        t.collapse();
        ASSERT_TRUE(t.plan().found);
        u.spoil(t);
        EXPECT_FALSE(t.plan().found);
    }
}

TEST(TransitRoutes, PriceWeightAndWalkingSpeed) {
    PlanCityMap m;
    m.templates = {{"home", "this.addHomePlaces(0, 1);\nthis.addHomePlaces(2, 1);\nthis.addHomePlaces(3, 1);\n"},
                   {"walker", "this.speed = 0.7;\n"},
                   {"statue", "this.speed = 0;\n"}};
    m.items = {planItem(0, 1, 1)};
    m.citizens = {planCitizen(1, 0, 1, 0), planCitizen(2, 2, 1, 0), planCitizen(3, 3, 1, 0)};
    m.extra = "$g.citizens.setVariable(\"<priceSig>\", [2.5, 0.5, \"7\"]);\n";
    PlanCity city(m);
    SimState& s = city.s();
    EXPECT_FLOAT_EQ(priceSignificance(s, 0), 2.5f);
    EXPECT_FLOAT_EQ(priceSignificance(s, 1), 0.5f);
    EXPECT_FLOAT_EQ(priceSignificance(s, 2), 1.0f) << "a string";
    EXPECT_FLOAT_EQ(priceSignificance(s, 3), 1.0f) << "past the array";
    const int walker = modelFor(city.vm(), city.g.grid(), s, "walker");
    const int statue = modelFor(city.vm(), city.g.grid(), s, "statue");
    ASSERT_GE(walker, 0);
    ASSERT_GE(statue, 0);
    s.charPools[0] = {CharacterPoolEntry{walker, ~0u, 0}};
    s.charPools[2] = {CharacterPoolEntry{statue, ~0u, 0}};
    EXPECT_FLOAT_EQ(walkSpeed(s, 0), 1.3f) << "no character entry";
    s.citizens[0].charEntry = 0;
    EXPECT_FLOAT_EQ(walkSpeed(s, 0), 0.7f);
    s.citizens[1].charEntry = 0;
    EXPECT_FLOAT_EQ(walkSpeed(s, 1), 0.2f) << "speed 0";
    s.citizens[2].charEntry = 3;
    EXPECT_FLOAT_EQ(walkSpeed(s, 2), 1.3f) << "outside the pool";
}

TEST(TransitRoutes, CollapsedCostsEqualDijkstraOnSeededNetworks) {
    int found = 0, trips = 0;
    for (const auto& [seed, lines] : std::vector<std::pair<std::uint32_t, int>>{{1, 10}, {2, 25}, {3, 50}, {4, 100}, {5, 200}}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << lines << " lines");
        const TransitNet net = transitNet(seed, lines, 6, 100);
        PlanCityMap m;
        m.width = m.height = 100;
        m.templates = {{"home", ""}, {"stop", ""}};
        for (const auto& [x, y] : net.stops) m.items.push_back(planItem(kRouteStop, x, y));
        std::mt19937 pick(seed);
        std::vector<std::pair<int, int>> ends;
        for (int i = 0; i < 16; ++i) {
            ends.emplace_back(std::uniform_int_distribution<int>(0, 99)(pick), std::uniform_int_distribution<int>(0, 99)(pick));
            m.items.push_back(planItem(kRouteHome, ends.back().first, ends.back().second));
        }
        PlanCity city(m);
        city.batch([&] {
            for (const TransitNetLine& line : net.lines) city.addLine(LineType::Bus, line.stops, line.legs, line.circular);
        });
        for (const LineState& l : city.s().lines) city.set(l.object.get(), u"attractiveness", Value::number(1.25f));
        for (auto& [item, controller] : city.stopControllers) city.set(controller.get(), u"attractiveness", Value::number(1.25f));
        std::vector<std::vector<int>> transfers;
        for (std::size_t e = 0; e < city.s().lineStops.size(); ++e) {
            transfers.emplace_back();
            for (const std::uint64_t j : entryStop(city.s(), static_cast<int>(e))->transfers) transfers.back().push_back(static_cast<int>(j));
        }
        TransitRouteOracle oracle(net, transfers, 3.0, 1.3);
        const int firstEnd = static_cast<int>(net.stops.size());
        for (int i = 0; i + 1 < 16; i += 2) {
            Citizen rider;
            float price = 0;
            const bool ok = planTransitRoute(city.s(), firstEnd + i, firstEnd + i + 1, rider, price, 1.3f, 1.0f);
            const double want = oracle.cost(ends[static_cast<std::size_t>(i)], ends[static_cast<std::size_t>(i + 1)]);
            trips += 1;
            ASSERT_EQ(ok, std::isfinite(want)) << "trip " << i;
            if (!ok) continue;
            found += 1;
            EXPECT_NEAR(rider.routeValue, want, want * 1e-4) << "trip " << i;
            EXPECT_FLOAT_EQ(price, 1.0f) << "one line type, one fare";
        }
    }
    EXPECT_GE(found, trips / 3) << "the networks should serve most trips";
}

// The map of a seeded network's stops on 100 x 100 cells, then the homes of `trips` trips (a
// start and a target each) at cells drawn from `seed`.
PlanCityMap tripMap(const TransitNet& net, std::uint32_t seed, int trips) {
    PlanCityMap m;
    m.width = m.height = 100;
    m.templates = {{"home", ""}, {"stop", ""}};
    for (const auto& [x, y] : net.stops) m.items.push_back(planItem(kRouteStop, x, y));
    std::mt19937 pick(seed);
    for (int i = 0; i < 2 * trips; ++i) {
        // Drawn one after the other: the order of a call's arguments is the compiler's.
        const int x = std::uniform_int_distribution<int>(0, 99)(pick);
        const int y = std::uniform_int_distribution<int>(0, 99)(pick);
        m.items.push_back(planItem(kRouteHome, x, y));
    }
    return m;
}

// A seeded network of `lines` lines on 100 x 100 cells (tripMap) with the homes of `trips` trips;
// line l is of type typeOf(l) with vehiclesOf(l) vehicles.
struct TripCity {
    TransitNet net;
    PlanCity city;
    TripCity(std::uint32_t seed, int lines, int trips, const std::function<LineType(int)>& typeOf,
             const std::function<int(int)>& vehiclesOf = [](int) { return 1; })
        : net(transitNet(seed, lines, 7, 100)), city(tripMap(net, seed, trips)) {
        city.batch([&] {
            int l = 0;
            for (const TransitNetLine& line : net.lines) {
                city.addLine(typeOf(l), line.stops, line.legs, line.circular, vehiclesOf(l));
                ++l;
            }
        });
    }
    // Trip i: from its first home to its second.
    bool plan(int i, Citizen& rider, float& price) {
        const int firstEnd = static_cast<int>(net.stops.size());
        return planTransitRoute(city.s(), firstEnd + 2 * i, firstEnd + 2 * i + 1, rider, price, 1.3f, 0.8f);
    }
};

// FNV-1a over 32-bit words, low byte first.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void fold(std::uint32_t v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
};

std::uint32_t floatBits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The random factors drawn (how many and in what order), the routes chosen, their costs and
// fares on seeded networks of mixed line types, line and stop appeal, ticket prices, catchments
// and a closed line, folded into one FNV-1a digest per network. The digests were taken from the
// search as it stood before its member names were hashed once and settled transfers were
// passed over with their draws only: a change to either shows here.
TEST(TransitRoutes, DrawsAndRoutesStayAsPinned) {
    struct Case {
        std::uint32_t seed;
        int lines;
        std::uint64_t digest;
    };
    const std::vector<Case> cases{{11, 12, 0x88cc359fbc37d57cull},
                                  {12, 40, 0x17e6dae7999996d9ull},
                                  {13, 90, 0x932b214e76170473ull},
                                  {14, 160, 0x1996ef5532d9bf6eull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.lines << " lines");
        constexpr int kTrips = 24;
        TripCity t(
            c.seed, c.lines, kTrips,
            [](int l) { return l % 3 == 2 ? LineType::Tram : (l % 7 == 4 ? LineType::Metro : LineType::Bus); },
            [](int l) { return 1 + l % 2; });
        PlanCity& city = t.city;
        for (std::size_t l = 0; l < city.s().lines.size(); ++l) {
            script::Object* line = city.s().lines[l].object.get();
            city.set(line, u"attractiveness", Value::number(0.4f + 0.15f * static_cast<float>(l % 6)));
            city.set(line, u"ticketPrice", Value::number(200.0f + 40.0f * static_cast<float>(l % 4)));
            if (l % 11 == 5) city.set(line, u"active", Value::integer(0));
        }
        for (auto& [item, controller] : city.stopControllers) {
            city.set(controller.get(), u"attractiveness", Value::number(0.3f + 0.2f * static_cast<float>(item % 5)));
            if (item % 4 == 1) city.set(controller.get(), u"catchmentArea", Value::number(item % 8 == 1 ? 60.0f : 150.0f));
        }
        city.s().seed = 0x2545F491u + c.seed;
        Digest digest;
        const auto fold = [&](std::uint32_t v) { digest.fold(v); };
        int served = 0;
        for (int i = 0; i < kTrips; ++i) {
            Citizen rider;
            float price = 0;
            const bool ok = t.plan(i, rider, price);
            served += ok;
            fold(ok);
            if (ok) {
                fold(floatBits(rider.routeValue));
                fold(floatBits(price));
                fold(static_cast<std::uint32_t>(rider.route.size()));
                for (const std::int32_t e : rider.route) fold(static_cast<std::uint32_t>(e));
            }
            fold(city.s().seed);
        }
        EXPECT_GE(served, kTrips / 3) << "the network should serve many trips";
        EXPECT_EQ(digest.h, c.digest) << std::hex << "digest 0x" << digest.h;
    }
}

// A macro whose body is $0 * 10, with 2 captured: evaluating it runs script code.
script::Ref<script::MacroObj> timesTenMacro() {
    test::BytecodeAsm body;
    body.loadLocal(0).pushInt(10).binary(script::Op::Mul).op(script::Cmd::EndFragment);
    script::Ref<script::MacroObj> macro = script::Ref<script::MacroObj>::make();
    macro->code = body.code;
    macro->localCount = 1;
    macro->captured.push_back(Value::integer(2));
    return macro;
}

// Members whose reads run code in the middle of a search: some fares, stop appeals and
// catchments are references whose getters draw from the simulation's generator and evaluate a
// script macro (so script code has run and the search must look its lists up again). Which
// getter ran when, the draws, routes, costs and fares are folded into one digest per network,
// taken from the search as it stood before it priced a settled entry's transfers in two passes.
TEST(TransitRoutes, MemberReadsThatRunCodeComeWhereTheyCame) {
    struct Case {
        std::uint32_t seed;
        int lines;
        std::uint64_t digest;
    };
    const std::vector<Case> cases{{21, 30, 0x7f82467a796e5cedull}, {22, 90, 0x61edc291b655e73aull}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.lines << " lines");
        constexpr int kTrips = 16;
        TripCity t(c.seed, c.lines, kTrips, [](int l) { return l % 3 == 2 ? LineType::Tram : LineType::Bus; });
        PlanCity& city = t.city;
        const script::Ref<script::MacroObj> macro = timesTenMacro();
        const Value macroValue = Value::macro(macro.get());
        std::vector<std::uint32_t> reads;  // getter ids in the order they ran
        auto reference = [&](std::uint32_t id, float value) {
            return city.vm().makeRef(
                [&, id, value] {
                    reads.push_back(id);
                    rnd(city.s());
                    return Value::number(value + 0.001f * city.vm().toFloat(macroValue));
                },
                [](const Value&) {});
        };
        for (std::size_t l = 0; l < city.s().lines.size(); ++l) {
            script::Object* line = city.s().lines[l].object.get();
            if (l % 3 == 1) line->var(u"ticketPrice") = reference(static_cast<std::uint32_t>(l), 230.0f);
            else city.set(line, u"ticketPrice", Value::number(200.0f + 20.0f * static_cast<float>(l % 4)));
        }
        for (auto& [item, controller] : city.stopControllers) {
            const auto id = 1000u + static_cast<std::uint32_t>(item);
            if (item % 5 == 2) controller->var(u"attractiveness") = reference(id, 0.6f);
            if (item % 7 == 3) controller->var(u"catchmentArea") = reference(id + 1000u, 140.0f);
        }
        city.s().seed = 0x9E3779B9u + c.seed;
        Digest digest;
        const auto fold = [&](std::uint32_t v) { digest.fold(v); };
        int served = 0;
        std::size_t allReads = 0;
        const std::uint64_t instructions = city.vm().instructionCount;
        for (int i = 0; i < kTrips; ++i) {
            Citizen rider;
            float price = 0;
            reads.clear();
            const bool ok = t.plan(i, rider, price);
            served += ok;
            fold(ok);
            if (ok) {
                fold(floatBits(rider.routeValue));
                fold(floatBits(price));
                for (const std::int32_t e : rider.route) fold(static_cast<std::uint32_t>(e));
            }
            fold(static_cast<std::uint32_t>(reads.size()));
            for (const std::uint32_t id : reads) fold(id);
            fold(city.s().seed);
            allReads += reads.size();
        }
        EXPECT_GE(served, kTrips / 3) << "the network should serve many trips";
        EXPECT_GT(allReads, 0u) << "no getter ran";
        EXPECT_GT(city.vm().instructionCount, instructions) << "no script code ran in the searches";
        EXPECT_EQ(digest.h, c.digest) << std::hex << "digest 0x" << digest.h;
    }
}

// A member read in the middle of a search may run script code that edits the lines (a getter or
// macro calling a line's natives). Each case edits the network from a stop's "attractiveness"
// getter at its n-th read, in the first walk over the entries or among the transfers: a search
// that sees how many lines or entries there are change ends without a route and leaves the rider
// as it was; one whose lists were only built anew goes on with them. Later searches, with the
// getter quiet, find routes on the edited network.
TEST(TransitRoutes, ASearchDuringWhichTheLinesAreEditedEndsSafely) {
    enum class Edit { DropLastStop, AddLine, SwapTwoStops };
    struct Case {
        const char* name;
        Edit edit;
        int atRead;
        bool ends;  // the search in which it happens finds nothing
    };
    const Case cases[] = {
        {"a stop dropped at the first read", Edit::DropLastStop, 1, true},
        {"a stop dropped among the transfers", Edit::DropLastStop, 40, true},
        {"a line added among the transfers", Edit::AddLine, 40, true},
        {"two stops swapped among the transfers", Edit::SwapTwoStops, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kTrips = 12;
        TripCity t(31, 40, kTrips, [](int) { return LineType::Bus; });
        PlanCity& city = t.city;
        const TransitNet& net = t.net;
        int reads = 0;
        bool quiet = false;
        const auto edit = [&] {
            SimState& st = city.s();
            LineState& first = st.lines.front();
            switch (c.edit) {
            case Edit::DropLastStop:
                first.stops.pop_back();
                break;
            case Edit::AddLine:
                city.addLine(LineType::Bus, net.lines.front().stops, net.lines.front().legs);
                return;  // rebuilds the entries itself
            case Edit::SwapTwoStops:
                std::swap(first.stops.front(), first.stops.back());
                break;
            }
            city.rebuildEntries();
        };
        // The edit comes from script code, as a script's would: a macro runs with it.
        const script::Ref<script::MacroObj> macro = timesTenMacro();
        const Value macroValue = Value::macro(macro.get());
        for (auto& [item, controller] : city.stopControllers)
            controller->var(u"attractiveness") = city.vm().makeRef(
                [&] {
                    if (!quiet && ++reads == c.atRead) {
                        city.vm().toFloat(macroValue);
                        edit();
                    }
                    return Value::number(0.8f);
                },
                [](const Value&) {});
        city.s().seed = 0x51ED27u;
        int served = 0;
        for (int i = 0; i < kTrips; ++i) {
            Citizen rider;
            rider.route = {-7};
            rider.routeValue = -1;
            float price = -1;
            const bool editedNow = !quiet && reads < c.atRead;
            const bool ok = t.plan(i, rider, price);
            if (editedNow && reads >= c.atRead) {
                quiet = true;
                if (c.ends) {
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(rider.route, std::vector<std::int32_t>{-7});
                    EXPECT_EQ(rider.routeValue, -1.0f);
                    EXPECT_EQ(price, -1.0f);
                }
                continue;
            }
            served += ok;
        }
        EXPECT_TRUE(quiet) << "the edit never ran";
        EXPECT_GT(served, 0) << "no later search found a route";
    }
}

} // namespace
} // namespace vesk::test
