// Citizens and pedestrians of a map file, loaded the way a script loads a map: templates from
// their companion scripts, "loadFromFile", and the rows, links, books and log lines that result.
#include "engine/runtime/chunk_bytes.h"
#include "engine/map/grid_object.h"
#include "engine/sim/citizens/population.h"
#include "engine/sim/state.h"
#include "engine/sim/citizens/walk_cells.h"
#include "engine/sim/save_format.h"
#include "engine/sim/save.h"
#include "tests/engine/citizen_town.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace vesk::test {
namespace {

using namespace engine::sim;
using engine::SimState;
using testing::HasSubstr;

std::vector<std::pair<int, int>> cellsOf(const Walker& w) {
    std::vector<std::pair<int, int>> out;
    for (const WalkPos p : w.path) out.emplace_back(walkPosX(p), walkPosY(p));
    return out;
}

TEST(CitizensLoad, WalkersDecodeTheirSavedPaths) {
    // Directions 0 east, 1 south, 4 south-east; codes 8..15 repeat the last direction code - 7 times.
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::uint32_t steps;
        std::vector<std::pair<int, int>> cells;
    };
    const std::vector<Case> cases = {
        {"east then south", {0, 1}, 8, {{20, 20}, {21, 20}, {21, 21}}},
        {"a repeat code", {0, 9}, 8, {{20, 20}, {21, 20}, {22, 20}, {23, 20}}},
        {"a leading repeat adds nothing", {10, 4}, 8, {{20, 20}, {21, 21}}},
        {"stops once the path holds the step count", {0, 0, 0, 0}, 2, {{20, 20}, {21, 20}, {22, 20}}},
        {"code 2 walks west", {2}, 8, {{20, 20}, {19, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Town t(TownMap{{}, {}, {walkersSection({"walker"}, {townWalker(20, 20, c.codes, c.steps)})}});
        SimState& s = t.s();
        // The orphan rule releases walkers without a citizen: the row stays, inactive, with its path.
        ASSERT_EQ(s.walkers.size(), 1u);
        EXPECT_EQ(cellsOf(s.walkers[0]), c.cells);
        EXPECT_EQ(s.walkers[0].pathPos, c.cells.size() > 1 ? 1u : 0u);
        EXPECT_FLOAT_EQ(s.walkers[0].speed, 0.2f);  // the model's 0.1, raised to the least walking speed
        EXPECT_FLOAT_EQ(s.walkers[0].heading, static_cast<float>(3.14159265358979 - 1.0));
        EXPECT_EQ(s.loadedWalkerRefs, (std::vector<std::int32_t>{0}));
    }
}

TEST(CitizensLoad, APathChunkCutByItsRecordIsNotDecoded) {
    std::string record = simWalker(townWalker(20, 20, {0, 1}, 8));
    // The path chunk's length word (record header 8 + fixed part 80 + tag 4) claims 4 more bytes.
    const std::size_t at = 8 + 80 + 4;
    const std::uint32_t length = engine::chunk::u32At(asBytes(record), at) + 4;
    for (int i = 0; i < 4; ++i) record[at + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    Town t(TownMap{{}, {}, {simPedestriansSection({"walker"}, {record}, {}, {})}});
    ASSERT_EQ(t.s().walkers.size(), 1u);
    EXPECT_EQ(t.s().walkers[0].path.size(), 1u);
}

TEST(CitizensLoad, UnknownModelsMakeNoWalkerAndFlyingFiguresAreMarked) {
    SimWalker figure = townWalker(8, 8, {0, 0}, 8);
    figure.homeBlock = 0x0101;
    figure.anchorH = 700;
    Town t(TownMap{{}, {}, {walkersSection({"walker", "nobody"},
                                        {townWalker(4, 4, {}, 0), [] {
                                             SimWalker w = townWalker(5, 5, {}, 0);
                                             w.name = 1;
                                             return w;
                                         }(),
                                         figure, [] {
                                             SimWalker w = townWalker(6, 6, {}, 0);
                                             w.name = 7;  // beyond the name table
                                             return w;
                                         }()},
                                        {3, 2, 99})}});
    SimState& s = t.s();
    EXPECT_EQ(s.loadedWalkerRefs, (std::vector<std::int32_t>{0, -1, 1, -1}));
    ASSERT_EQ(s.walkers.size(), 2u);
    const Walker& f = s.walkers[1];
    EXPECT_TRUE(f.active);  // figures belong to nobody and stay
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.homeBlock, 0x0101);
    EXPECT_EQ(f.goalX, 8);
    EXPECT_EQ(f.goalHeight, 700);
    EXPECT_EQ(f.path.size(), 1u);  // a figure's saved path is not decoded
    EXPECT_FALSE(s.walkers[0].active);  // a pedestrian without a citizen is released
}

TEST(CitizensLoad, CitizensTakeTheirHomesJobsWalkersAndCars) {
    SimCitizen parked = townCitizen(0x100, 1), driving = townCitizen(0x200, 2), shared = townCitizen(0x300, 1);
    parked.walker = 1;
    parked.agent = 1;
    parked.workplace = 3;
    parked.flags = 2 << 4;
    driving.walker = 2;
    driving.agent = 2;
    driving.flags = 2 << 4;
    shared.charEntry = -7;  // any negative entry is "none"
    shared.carEntry = -3;
    shared.flags = 9;  // class 9 reads as class 2
    shared.home = 0;
    shared.workplace = 99;
    Citizenry c({parked, driving, shared});
    SimState& s = c.town.s();
    ASSERT_EQ(s.citizens.size(), 3u);
    const Citizen& p = c.town.citizen(0);
    const Citizen& d = c.town.citizen(1);
    const Citizen& x = c.town.citizen(2);
    EXPECT_EQ(p.home, 0);
    EXPECT_EQ(p.workplace, 2);
    EXPECT_EQ(p.walker, 0);
    ASSERT_GE(p.mover, 0);
    EXPECT_EQ(s.movers[static_cast<std::size_t>(p.mover)].citizen, 0);
    EXPECT_TRUE(p.flags & kCitizenParked);
    EXPECT_FALSE(p.flags & kCitizenDriving);
    EXPECT_TRUE(s.walkers[0].active);
    // The driving car's citizen loses its walker.
    ASSERT_GE(d.mover, 0);
    EXPECT_TRUE(d.flags & kCitizenDriving);
    EXPECT_EQ(d.walker, -1);
    EXPECT_FALSE(s.walkers[1].active);
    EXPECT_EQ(d.home, 1);
    EXPECT_EQ(x.charEntry, -1);
    EXPECT_EQ(x.carEntry, -1);
    EXPECT_EQ(x.home, -1);
    EXPECT_EQ(x.workplace, -1);
    EXPECT_EQ(s.classCount[0], 2);
    EXPECT_EQ(s.classCount[2], 1);
    EXPECT_EQ(s.joblessCount[0], 1);
    EXPECT_EQ(s.joblessCount[2], 1);
    EXPECT_EQ(s.freeJobs[0], (std::vector<std::int32_t>{2}));  // one of the office's two jobs is taken
    EXPECT_TRUE(s.freeHomes[0].empty());
    EXPECT_EQ(s.citizenById.at(0x300), 2);
    EXPECT_EQ(s.citizenStats[0], 7u);
    EXPECT_EQ(s.citizenStats[3], 9u);
    EXPECT_TRUE(s.citizensOn);
    EXPECT_THAT(c.town.g.log(), HasSubstr("citizens: 3 loaded (0 waiting at stops, 0 riding), 2 home slots (0 free, 0 saved "
                                          "homes not found), 1 pedestrians"));
}

TEST(CitizensLoad, ASharedHomeWalkerOrCarGoesToTheFirst) {
    SimCitizen first = townCitizen(1, 1), second = townCitizen(2, 1);
    first.walker = second.walker = 1;
    first.agent = second.agent = 1;  // the parked car
    Citizenry c({first, second});
    SimState& s = c.town.s();
    EXPECT_EQ(c.town.citizen(0).home, 0);
    EXPECT_EQ(c.town.citizen(1).home, -1);
    EXPECT_EQ(c.town.citizen(0).walker, 0);
    EXPECT_EQ(c.town.citizen(1).walker, -1);
    ASSERT_GE(c.town.citizen(0).mover, 0);
    EXPECT_EQ(c.town.citizen(1).mover, -1);
    EXPECT_EQ(s.movers[static_cast<std::size_t>(c.town.citizen(0).mover)].citizen, 0);
    EXPECT_EQ(s.walkers[0].citizen, 0);
    EXPECT_THAT(c.town.g.log(), HasSubstr("citizens: 2 loaded (0 waiting at stops, 0 riding), 2 home slots (1 free, 1 saved homes "
                                          "not found), 1 pedestrians"));
}

TEST(CitizensLoad, WaitersGetTheirMoodFromWaitedAgainstPatience) {
    // Patience p = 0x40: mood 3 above p + 256, 2 from (3p + 768) / 4, 1 from (p + 256) / 2.
    struct Case {
        std::int32_t waited;
        int mood;
    };
    const std::vector<Case> cases = {{321, 3}, {320, 2}, {240, 2}, {239, 1}, {160, 1}, {159, 0}};
    std::vector<SimCitizen> citizens;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SimCitizen w = townCitizen(0x1000 * static_cast<std::uint32_t>(i + 1) + 0x40, 0);
        w.entry = 1;
        w.waited = cases[i].waited;
        w.flags = 0x7000000 | 3 << 4;  // saved mood bits are replaced; state 3 without a route falls back to idle
        citizens.push_back(w);
    }
    Citizenry c(citizens);
    SimState& s = c.town.s();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].waited);
        EXPECT_EQ(citizenMood(c.town.citizen(static_cast<int>(i)).flags), cases[i].mood);
        EXPECT_EQ(c.town.citizen(static_cast<int>(i)).waitStop, 0);
        EXPECT_EQ(citizenState(c.town.citizen(static_cast<int>(i)).flags), 0);
    }
    const LineStopState& stop = s.lines.at(0).stops.at(0);
    EXPECT_EQ(stop.waiting, (std::array<std::int32_t, 4>{6, 2, 2, 1}));
    ASSERT_TRUE(stop.controller);
    EXPECT_EQ(fieldInt(c.town.g.vm(), stop.controller.get(), u"passengerCount", -1), 6);
    // One citizen in mood 3 leaves the stop at mood 2 (the moods 2 count).
    EXPECT_EQ(fieldInt(c.town.g.vm(), stop.controller.get(), u"mood", -1), 2);
    EXPECT_THAT(c.town.g.log(), HasSubstr("citizens: 6 loaded (6 waiting at stops, 0 riding)"));
}

TEST(CitizensLoad, RoutesLoadOnlyWhenEveryEntryResolves) {
    struct Case {
        const char* name;
        std::vector<SimCitizenRoute> routes;
        bool has;
    };
    const std::vector<Case> cases = {
        {"one good route", {{2.5f, 1, 0, {1}}}, true},
        {"an entry beyond the table", {{2.5f, 2, 0, {1, 2}}}, false},
        {"a count past the chunk", {{2.5f, 0xFFFFFFFFu, 0, {1}}}, false},
        {"an empty route", {{2.5f, 0, 0, {}}}, false},
        {"a bad route, then a good one", {{1.0f, 1, 0, {0}}, {2.5f, 1, 0, {1}}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SimCitizen c = townCitizen(5, 1);
        c.flags = 3 << 4;
        c.routes = k.routes;
        Citizenry town({c});
        const Citizen& row = town.town.citizen(0);
        EXPECT_EQ(row.hasRoute != 0, k.has);
        EXPECT_EQ(citizenState(row.flags), k.has ? 3 : 0);
        if (k.has) {
            EXPECT_EQ(row.route, (std::vector<std::int32_t>{0}));
            EXPECT_FLOAT_EQ(row.routeValue, 2.5f);
        }
    }
}

// Loaded and saved at once, a citizen record comes back as it was read: an idle one with its stay,
// plan and transport bits, and a rider of the town's bus on the second stop of its route.
TEST(CitizensLoad, RecordsSaveBackAsTheyWereRead) {
    SimCitizen idle = townCitizen(0x140, 1), rider = townCitizen(0x250, 2);
    idle.plan = 2 | 3 << 3 | 1 << 6;
    idle.usedTransport = 5;
    idle.countdown = 77;
    idle.workplace = 3;
    rider.flags = 3 << 4;
    rider.vehicle = 1;
    rider.usedTransport = 1;
    rider.routes = {{12.5f, 2, 1, {1, 1}}};
    const std::vector<std::string> records = {simCitizen(idle), simCitizen(rider)};
    Citizenry c({idle, rider});
    ASSERT_EQ(c.town.s().citizens.size(), 2u);
    ASSERT_EQ(c.town.citizen(1).routePos, 1);
    Bytes saved;
    ASSERT_TRUE(engine::sim::simSaveWriter(c.town.g.vm(), c.town.g.grid(), engine::sim::kCitizensSectionTag, saved));
    const std::string read = simCitizensSection(records, {7, 0, 0, 9});
    EXPECT_TRUE(saved.size() == read.size() && std::equal(saved.begin(), saved.end(), read.begin(),
                                                          [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }))
        << simFirstDifference(read, saved, 0);
}

TEST(CitizensLoad, AMapWithoutCitizensStillTurnsThemOnWhenItHasHomes) {
    struct Case {
        const char* name;
        std::vector<GridItemRecord> items;
        bool on;
    };
    GridItemRecord edge = townItem(kTownHouse, 16, 3);  // its footprint reaches past the map
    GridItemRecord flagged = townItem(kTownHouse, 3, 3);
    flagged.flagWord = 0x100000;
    const std::vector<Case> cases = {{"a house", {townItem(kTownHouse, 3, 3)}, true},
                                     {"an office only", {townItem(kTownOffice, 3, 3)}, false},
                                     {"a house past the edge", {edge}, false},
                                     {"a house with flag bit 20", {flagged}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Town t(TownMap{c.items, {}, {}});
        EXPECT_EQ(t.s().citizensOn, c.on);
        EXPECT_TRUE(t.s().citizens.empty());
    }
}

TEST(CitizensLoad, TheWalkGridIsOpenOnLandAndClosedOnWater) {
    Town t(TownMap{{townItem(kTownFigure, 2, 2)}, {16 * 3 + 4}, {}});
    SimState& s = t.s();
    EXPECT_EQ(s.walkWidth, 16);
    EXPECT_EQ(s.walkLength, 16);
    EXPECT_EQ(s.walkBits[16 * 3 + 4], 0u);
    EXPECT_EQ(s.walkBits[0], 0xFFFFFFFFu);
    EXPECT_EQ(walkLayerAt(s, 16, 12, true, 512), -1);
    EXPECT_EQ(walkLayerAt(s, 4, 4, false, 512), 0);
    // Beside the water the ground slopes down to it: 512 is no longer its height.
    EXPECT_EQ(walkLayerAt(s, 15, 12, false, 512), -1);
    EXPECT_EQ(walkLayerAt(s, 15, 12, true, 512), 0);
    EXPECT_EQ(s.animalSpawns, (std::vector<std::uint32_t>{0}));
    EXPECT_THAT(t.g.log(), HasSubstr("citizens: walk surface from 0 items (0 on their own height), 0 cells with decks, up to 0 per cell"));
}

// Counts and lengths that claim far more than the bytes hold: the load stays bounded and drops
// what they name, and the transport sections before them load as without the bad sections.
TEST(CitizensLoad, HostileCountsLoadInBoundedTime) {
    SimWalker huge = townWalker(4, 4, {0, 1, 0}, 0xFFFFFFFFu);
    huge.path.codeCount = 0xFFFFFFFFu;  // end index far past the chunk
    huge.path.start = 0;
    SimCitizen routed = townCitizen(9, 1);
    routed.routes = {{1.0f, 0xFFFFFFFFu, 0, {1}}};
    routed.walker = 0xFFFFFFFFu;
    routed.agent = 0xFFFFFFFFu;
    routed.vehicle = 0xFFFFFFFFu;
    routed.entry = 0xFFFFFFFFu;
    std::string names = gridChunk(0x07050000, [] {
        std::string p;
        putLe32(p, 0xFFFFFFFFu);  // name count
        putLe32(p, 0);
        p += gridChunk(0x07050100, gridNameList({"walker"}));
        p += simWalker(townWalker(4, 4, {}, 0));
        p += simU32List(0x07050300, {});
        // A flying list whose count claims 2^32 - 1 entries.
        std::string list;
        putLe32(list, 0xFFFFFFFFu);
        putLe32(list, 1);
        p += gridChunk(0x07050300, list);
        return p;
    }());
    const std::vector<std::string> truncations = {
        simCitizensSection({simCitizen(routed)}).substr(0, 200),  // the record cut after its vehicle number
        gridChunk(0x07070000, std::string(8, '\0'), 0xFFFFFFF0u),
    };
    for (std::size_t cut = 0; cut <= truncations.size(); ++cut) {
        SCOPED_TRACE(cut);
        TownMap map = Citizenry::map({routed});
        map.sections.push_back(walkersSection({"walker"}, {huge}));
        map.sections.push_back(names);
        if (cut < truncations.size()) map.sections.push_back(truncations[cut]);
        const auto began = std::chrono::steady_clock::now();
        Town t(map);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        SimState& s = t.s();
        // The last citizens section counts; the one whose length claims 4 GB holds no record.
        ASSERT_EQ(s.citizens.size(), cut == 1 ? 0u : 1u);
        if (cut != 1) {
            const Citizen& c = s.citizens[0];
            EXPECT_EQ(c.walker, -1);
            EXPECT_EQ(c.mover, -1);
            EXPECT_EQ(c.vehicle, -1);
            EXPECT_EQ(c.waitStop, -1);
            EXPECT_FALSE(c.hasRoute);
        }
        // The lines and traffic of the same file are untouched by the bad sections.
        EXPECT_EQ(s.lines.size(), 1u);
        std::size_t placed = 0;
        for (const Mover& m : s.movers) placed += m.state == MoverState::Active;
        EXPECT_EQ(placed, 2u);
        // The long walker's codes end with its one word: its three codes and five spare nibbles
        // (direction 0) give eight steps. The flying list of 2^32 - 1 numbers holds one.
        ASSERT_GE(s.loadedWalkerRefs.size(), 3u);
        EXPECT_EQ(s.walkers[static_cast<std::size_t>(s.loadedWalkerRefs[2])].path.size(), 9u);
        EXPECT_EQ(s.walkers[static_cast<std::size_t>(s.loadedWalkerRefs[0])].kind, 1);
    }
}

TEST(CitizensLoad, LowTrafficDensityTakesCarsOff) {
    SimCitizen parked = townCitizen(0x100, 1), driving = townCitizen(0x200, 2);
    parked.agent = 1;
    parked.flags = 2 << 4;
    driving.agent = 2;
    driving.flags = 2 << 4;
    struct Case {
        const char* density;
        bool thinned;
    };
    for (const Case k : {Case{"1", false}, Case{"0.25", true}}) {
        SCOPED_TRACE(k.density);
        Citizenry c({parked, driving}, std::string("$g.vehicles.$veskTrafficDensity = ") + k.density + ";\n");
        SimState& s = c.town.s();
        // The parked car is never taken off; the driving one with probability 1 - d.
        EXPECT_GE(c.town.citizen(0).mover, 0);
        if (!k.thinned) {
            EXPECT_GE(c.town.citizen(1).mover, 0);
            EXPECT_THAT(c.town.g.log(), testing::Not(HasSubstr("cars taken off")));
            continue;
        }
        const bool gone = c.town.citizen(1).mover == -1;
        EXPECT_THAT(c.town.g.log(), HasSubstr(std::string("citizens: ") + (gone ? "1" : "0") + " cars taken off for the traffic density 0.25"));
        if (gone) {
            EXPECT_EQ(citizenState(c.town.citizen(1).flags), 0);
        }
        (void)s;
    }
}

} // namespace
} // namespace vesk::test
