// The citizen sub-step: visits with their carry, move-in, figure items, flying and wandering
// figures, timed walkers and the enabled switch.
#include "engine/sim/citizens/population.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/citizens/walk_search.h"
#include "script/vm.h"
#include "tests/engine/citizen_town.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <set>

namespace vesk::test {
namespace {

using namespace engine::sim;
using script::Value;

// Functions the town's tests call on the citizens object, as a script would.
const char* const kStepScript =
    "function addWalkers() { $g.citizens.addCharacter(0, \"walker\"); }\n"
    "function enableCitizens($on) { $g.citizens.enabled = $on; }\n";

int visitedSince(const SimState& s, std::int32_t countdown) {
    int n = 0;
    for (const Citizen& c : s.citizens) n += c.active && c.countdown < countdown;
    return n;
}

TEST(CitizenStep, VisitsFollowTheCitizenCountTimesTheStepWithACarry) {
    TownMap map;
    std::vector<std::string> records;
    for (int i = 0; i < 25; ++i) {
        map.items.push_back(townItem(kTownHouse, static_cast<std::int16_t>(i % 5 * 2 + 1), static_cast<std::int16_t>(i / 5 * 2 + 1)));
        SimCitizen c = townCitizen(static_cast<std::uint32_t>(100 + i), static_cast<std::uint32_t>(i + 1));
        c.countdown = 1000;
        records.push_back(simCitizen(c));
    }
    map.sections = {simCitizensSection(records)};
    Town town(map);
    SimState& s = town.s();
    ASSERT_EQ(s.classCount[0], 25);
    stepCitizens(town.g.vm(), s, 0.1f);
    EXPECT_EQ(visitedSince(s, 1000), 2);
    EXPECT_FLOAT_EQ(s.visitCarry, 0.5f);
    stepCitizens(town.g.vm(), s, 0.1f);
    EXPECT_EQ(visitedSince(s, 1000), 5) << "the carry of 0.5 makes the second sub-step visit 3";
    // 250 sub-steps of 0.1 s visit each citizen about once per simulated second.
    for (int i = 0; i < 248; ++i) stepCitizens(town.g.vm(), s, 0.1f);
    for (const Citizen& c : s.citizens) EXPECT_EQ(c.countdown, 1000 - 25) << c.id;
}

TEST(CitizenStep, AClassWithoutCharactersGetsNobodyUntilItsPoolIsFilled) {
    TownMap map;
    map.items = {townItem(kTownTower, 2, 2), townItem(kTownHouse, 8, 8)};
    Town town(map, kStepScript);
    SimState& s = town.s();
    ASSERT_TRUE(s.citizensOn);
    ASSERT_EQ(s.freeHomes[0].size(), 4u);
    stepCitizens(town.g.vm(), s, 0.1f);
    EXPECT_EQ(s.classCount[0], 0);
    EXPECT_EQ(s.freeHomes[0].size(), 4u);

    town.g.call(town.g.engine->root.get(), u"addWalkers", {});
    ASSERT_TRUE(town.g.errors.empty()) << town.g.errors.front();
    stepCitizens(town.g.vm(), s, 0.1f);
    EXPECT_EQ(s.classCount[0], 4);
    EXPECT_TRUE(s.freeHomes[0].empty());
    EXPECT_EQ(s.citizenById.size(), 4u);
    std::multiset<int> homes;
    for (const Citizen& c : s.citizens) {
        if (!c.active) continue;
        homes.insert(c.home);
        EXPECT_EQ(c.charEntry, 0);
        EXPECT_LT(c.id, 1u << 30);
        EXPECT_NE(c.target, -1) << "a new citizen starts its day at a place";
        EXPECT_LT(c.countdown, 600);
    }
    EXPECT_EQ(homes, (std::multiset<int>{0, 0, 0, 1}));
}

TEST(CitizenStep, AFigureItemBecomesAFlyingFigureAndLeavesTheMap) {
    TownMap map;
    map.items = {townItem(kTownHouse, 1, 1), townItem(kTownFigure, 6, 9)};
    Town town(map);
    SimState& s = town.s();
    ASSERT_EQ(s.animalSpawns, std::vector<std::uint32_t>{1});
    stepCitizens(town.g.vm(), s, 0.1f);
    EXPECT_TRUE(s.animalSpawns.empty());
    EXPECT_TRUE(town.g.grid()->data->items.at(1).removed) << "the item is taken off the map";
    ASSERT_EQ(s.walkers.size(), 1u);
    const Walker& w = s.walkers[0];
    EXPECT_EQ(w.kind, 1) << "no \"offsetx\": a flying figure";
    EXPECT_EQ(w.path, std::vector<WalkPos>{walkPos(24, 36, 0)});
    EXPECT_EQ(w.homeBlock, 0x0100) << "block (0, 1) of 8 x 8 cells";
    EXPECT_EQ(w.goalX, 24);
    EXPECT_EQ(w.goalY, 36);
    EXPECT_GE(w.goalHeight, 1536);
    EXPECT_LT(w.goalHeight, 1536 + 4096 + 512 + 1);
    EXPECT_GT(w.pos.y, 1536 * 3 / 256.0f - 0.5f) << "six cells up at least, near the goal height";
}

// A figure of the saved pedestrians: wandering, or flying when `flying`, at walk cell (x, y).
SimWalker figureAt(std::uint32_t x, std::uint32_t y, float px, float pz) {
    SimWalker w;
    w.homeBlock = 0x0101;
    w.x = x;
    w.z = y;
    w.h = 1536;
    w.pos[0] = px;
    w.pos[1] = 10;
    w.pos[2] = pz;
    w.withPath = false;
    return w;
}

// A figure standing on the world point of its walk cell: ((w - 32) / 4 + 1/8) x 3 on the town's map.
SimWalker figureOnCell(std::uint32_t x, std::uint32_t y) {
    auto world = [](std::uint32_t w) { return ((static_cast<float>(w) - 32) * 0.25f + 0.125f) * 3; };
    return figureAt(x, y, world(x), world(y));
}

// A town with one house (so that citizens are on) and the figures given.
TownMap figureTown(const std::vector<SimWalker>& figures, const std::vector<std::uint32_t>& flying, const std::vector<int>& water = {}) {
    TownMap map;
    map.items = {townItem(kTownHouse, 0, 15)};
    map.waterCells = water;
    map.sections = {walkersSection({"walker"}, figures, flying)};
    return map;
}

TEST(CitizenStep, AWanderingFigureRingedByWaterKeepsItsStartCell) {
    // Walk cell (21, 21) lies inside map cell (5, 5), which is water: every neighbour is closed.
    Town town(figureTown({figureOnCell(21, 21)}, {}, {5 * 16 + 5}));
    SimState& s = town.s();
    ASSERT_EQ(s.walkers.size(), 1u);
    ASSERT_EQ(s.walkers[0].kind, 2);
    ASSERT_EQ(walkValueAt(s, 20, 21, 0), 0);
    for (int look = 0; look < 3; ++look) {
        stepCitizens(town.g.vm(), s, 10.0f);
        const Walker& w = s.walkers[0];
        EXPECT_EQ(w.path, std::vector<WalkPos>{walkPos(21, 21, 0)}) << "look " << look;
        EXPECT_EQ(w.pathPos, 1u);
        EXPECT_EQ(w.timer, -1.0f);
    }
}

TEST(CitizenStep, WanderingFiguresStayInsideTheWalkGridOnEverySide) {
    // Figures on the four edge rows and columns of open ground: no step may leave the grid, the
    // row above row 0 included (it would pack as row 0x1FFF).
    const std::vector<SimWalker> figures = {figureOnCell(30, 0), figureOnCell(30, 63), figureOnCell(0, 30), figureOnCell(63, 30)};
    Town town(figureTown(figures, {}));
    SimState& s = town.s();
    ASSERT_EQ(s.walkers.size(), 4u);
    int steps = 0;
    for (int look = 0; look < 60; ++look) {
        stepCitizens(town.g.vm(), s, 2.5f);
        for (const Walker& w : s.walkers) {
            steps += static_cast<int>(w.path.size());
            for (const WalkPos p : w.path) {
                ASSERT_LT(walkPosX(p), 64) << "look " << look;
                ASSERT_LT(walkPosY(p), 64) << "look " << look;
                ASSERT_EQ(walkValueAt(s, walkPosX(p), walkPosY(p), 0), 3);
            }
        }
    }
    EXPECT_GT(steps, 60 * 4) << "the figures walked";
}

TEST(CitizenStep, AFlyingFigureNearItsGoalFliesAboutFifteenCellsOnInsideTheGrid) {
    struct Case {
        const char* name;
        std::uint32_t goalX;
        int lowX, highX;
    };
    // The goal's world x is ((x - 32) / 4 + 0.125) x 3; the figure stands 5 units before it in x.
    const Case cases[] = {{"open sky", 32, 32 + 15 - 2, 32 + 15 + 2}, {"at the edge", 58, 63, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float gx = ((static_cast<float>(c.goalX) - 32) * 0.25f + 0.125f) * 3, gz = 0.125f * 3;
        Town town(figureTown({figureAt(c.goalX, 32, gx - 5, gz)}, {1}));
        SimState& s = town.s();
        ASSERT_EQ(s.walkers.at(0).kind, 1);
        stepCitizens(town.g.vm(), s, 0.25f);
        const Walker& w = s.walkers[0];
        EXPECT_GE(w.goalX, c.lowX);
        EXPECT_LE(w.goalX, c.highX);
        EXPECT_GE(w.goalY, 30);
        EXPECT_LE(w.goalY, 34);
        EXPECT_GE(w.goalHeight, 1536);
        EXPECT_GT(w.pos.x, gx - 5) << "the figure flew towards the goal";
    }
}

// One citizen at home with its pedestrian standing on the walk grid, and its long countdown.
struct TimedWalkerTown {
    Town town;
    TimedWalkerTown() : town(map(), kStepScript) {}
    static TownMap map() {
        TownMap m;
        m.items = {townItem(kTownHouse, 1, 1)};
        SimCitizen c = townCitizen(5, 1);
        c.countdown = 100000;
        c.walker = 1;
        m.sections = {walkersSection({"walker"}, {townWalker(6, 6, {}, 0)}), simCitizensSection({simCitizen(c)})};
        return m;
    }
    SimState& s() { return town.s(); }
    Walker& walker() { return s().walkers.at(0); }
};

TEST(CitizenStep, ATimedWalkerJumpsToItsDestinationWhenTheTimerRunsOut) {
    TimedWalkerTown t;
    ASSERT_EQ(t.s().citizens.at(0).walker, 0);
    startWalk(t.s(), 0, 6, 6, 40, 6);  // far from any focus point: timed
    ASSERT_GT(t.walker().timer, 0.0f);
    const float timer = t.walker().timer;
    const render::Vec3 before = t.walker().pos;
    stepCitizens(t.town.g.vm(), t.s(), timer / 2);
    EXPECT_FLOAT_EQ(t.walker().timer, timer / 2);
    EXPECT_EQ(t.walker().pos.x, before.x) << "a timed walker is hidden where it started";
    stepCitizens(t.town.g.vm(), t.s(), timer);
    EXPECT_EQ(t.walker().timer, 0.0f);
    EXPECT_EQ(t.walker().pos.x, t.walker().dest.x);
    EXPECT_EQ(t.walker().pos.z, t.walker().dest.z);
}

TEST(CitizenStep, ADisabledCitizensObjectFreezesWalkers) {
    TimedWalkerTown t;
    startWalk(t.s(), 0, 6, 6, 40, 6);
    const float timer = t.walker().timer;
    t.town.g.call(t.town.g.engine->root.get(), u"enableCitizens", {Value::boolean(false)});
    ASSERT_TRUE(t.town.g.errors.empty()) << t.town.g.errors.front();
    stepCitizens(t.town.g.vm(), t.s(), 1.0f);
    EXPECT_EQ(t.walker().timer, timer);
    EXPECT_EQ(t.s().citizens[0].countdown, 100000) << "nobody is visited either";
    t.town.g.call(t.town.g.engine->root.get(), u"enableCitizens", {Value::boolean(true)});
    stepCitizens(t.town.g.vm(), t.s(), 1.0f);
    EXPECT_FLOAT_EQ(t.walker().timer, timer - 1.0f);
}

TEST(CitizenStep, APedestrianWalksItsPathAtItsSpeedAndStopsAtTheEnd) {
    TimedWalkerTown t;
    Walker& w = t.walker();
    w.path = {walkPos(6, 6, 0), walkPos(7, 6, 0), walkPos(8, 6, 0)};
    w.pathPos = 1;
    w.timer = -1;
    w.pos = walkPoint(t.s(), 6, 6);
    // A walk cell is 0.75 units wide; the walker makes 0.2 units a second (its model's 0.1 is
    // raised to the least walking speed).
    stepCitizens(t.town.g.vm(), t.s(), 2.5f);
    EXPECT_NEAR(t.walker().pos.x, walkPoint(t.s(), 6, 6).x + 0.5f, 1e-4f);
    EXPECT_EQ(t.walker().pathPos, 1u);
    EXPECT_NEAR(t.walker().heading, 1.5707963f, 1e-5f) << "heading along +x";
    stepCitizens(t.town.g.vm(), t.s(), 100.0f);
    EXPECT_EQ(t.walker().pathPos, 3u);
    EXPECT_EQ(t.walker().pos.x, walkPoint(t.s(), 8, 6).x);
}

TEST(CitizenStep, DISABLED_VisitLogChild) {
    if (!isChildProcess()) return;
    TownMap map;
    GridItemRecord marked = townItem(kTownHouse, 3, 3);
    marked.flagWord = 0x80000;  // item flag bit 19
    map.items = {townItem(kTownHouse, 1, 1), marked, townItem(kTownOffice, 6, 6)};
    SimCitizen c = townCitizen(3, 2);
    c.start = 2;  // at home: its trip's start is marked, and no visit
    c.countdown = 1000;
    map.sections = {simCitizensSection({simCitizen(c)})};
    Town town(map);
    for (int i = 0; i < 29; ++i) stepCitizens(town.g.vm(), town.s(), 1.0f);
    std::fprintf(stderr, "-- 29 s\n");
    stepCitizens(town.g.vm(), town.s(), 1.0f);
    std::fprintf(stderr, "-- 30 s\n");
}

TEST(CitizenStep, TheVisitLogCountsMarkedPlacesEveryThirtySeconds) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_VISITS", "1");
    const ChildResult r = runTestInChild("CitizenStep.DISABLED_VisitLogChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::size_t at29 = r.err.find("-- 29 s"), at30 = r.err.find("-- 30 s");
    ASSERT_NE(at30, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, at29).find("visits:"), std::string::npos) << "nothing before 30 s";
    const std::string lines = r.err.substr(at29, at30 - at29);
    // One free home (of the unmarked house), two free jobs, the citizen at home in the marked one.
    EXPECT_THAT(lines, testing::HasSubstr("visits: pool 0/0 h 0/1 j 0/2; 1 ppl home 1 job 0 trip 1 visit 0/0\n"));
    EXPECT_THAT(lines, testing::HasSubstr("visits: types 0:0/0 1:0/0 2:0/0 3:0/0 4:0/0 5:0/0 6:0/0 7:0/0 8:0/0 9:0/0 10:0/0 11:0/0 12:0/0\n"));
}

} // namespace
} // namespace vesk::test
