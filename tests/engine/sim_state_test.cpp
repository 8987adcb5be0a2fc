// The simulation state of a grid and its shared helpers: random numbers, paints, densities,
// track lookups, vehicle models, the terrain scan of map files and the state's replacement.
#include "engine/map/chunk_bytes.h"
#include "engine/map/colormap.h"
#include "engine/sim/sim_state.h"
#include "tests/engine/scripted_game.h"
#include "tests/support/child_process.h"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using script::Value;
using testing::HasSubstr;

namespace {

// The draws follow the C runtime's familiar generator: seed = seed * 214013 + 2531011, result
// (seed >> 16) & 32767. From seed 1 the first step gives 2745024, and 2745024 >> 16 is 41. Each
// draw writes the seed back, so the order of the calls is part of what is checked.
TEST(SimRandom, SequenceAndRange) {
    SimState s;
    EXPECT_EQ(sim::rnd(s), 41);
    EXPECT_EQ(sim::rnd(s), 18467);
    EXPECT_EQ(sim::rnd(s), 6334);
    // Find a seed whose next draw is 32767: rndFloat must then give its upper end exactly.
    SimState top;
    // The loop has no bound of its own; it relies on some seed yielding 32767.
    for (std::uint32_t seed = 0;; ++seed) {
        top.seed = seed;
        if (sim::rnd(top) == 32767) {
            // rnd has already advanced the seed, so it is put back for rndFloat to make that same
            // draw again.
            top.seed = seed;
            break;
        }
    }
    // The draw is divided by 32767, not 32768: 2 + 2 * 32767 / 32767 is exactly 4, so the upper
    // bound can be returned.
    EXPECT_EQ(sim::rndFloat(top, 2, 4), 4.0f);
    SimState low;
    low.seed = 0;  // first draw 38
    // A range as wide as the draw makes the scale 1, so the raw draw shows through.
    EXPECT_FLOAT_EQ(sim::rndFloat(low, 0, 32767), 38.0f);
}

TEST(SimPaint, SeedPicksAPixel) {
    // The pixel is one generator draw from the given seed, modulo the pixel count. Seed 0 draws
    // 38, which gives 38 of 39 pixels, 0 of 38 and 8 of 10. Seed 1 gives 41: the expression
    // doubles both constants and shifts by 17 instead of 16.
    struct Case {
        std::size_t pixels;
        unsigned seed;
        std::uint32_t expected;  // pixel values are their own index
    } cases[] = {{100, 0, 38}, {39, 0, 38}, {38, 0, 0}, {10, 0, 8}, {100, 1, (428026u + 5062022u) >> 17}};
    for (const Case& c : cases) {
        ColormapObj map(nullptr);
        for (std::uint32_t i = 0; i < c.pixels; ++i) map.pixels.push_back(i);
        SimState s;
        s.models.push_back({});
        s.models[0].colorMap = &map;
        EXPECT_EQ(sim::paint(s, 0, c.seed), c.expected) << c.pixels << " " << c.seed;
        // A unit without a model paints 0 even though model 0 has pixels.
        EXPECT_EQ(sim::paint(s, -1, c.seed), 0u);
    }
    SimState s;
    s.models.push_back({});
    // A model without a colour map also paints 0, with no pixel count to divide by.
    EXPECT_EQ(sim::paint(s, 0, 5), 0u);
    s.models[0].frontOffset = 2.5f;
    s.models[0].rearOffset = 1.5f;
    EXPECT_EQ(sim::unitLength(s, {0}), 4.0f);
    // With model index -1 there are no offsets to add, and the length falls back to 6.
    EXPECT_EQ(sim::unitLength(s, {-1}), 6.0f);
}

TEST(SimTrack, AtFindsTheNodeOfADistance) {
    sim::Track t;
    // An empty track answers 0, so callers must check for nodes before using the index.
    EXPECT_EQ(t.at(3), 0u);
    t.nodes = {7, 8, 9};
    t.starts = {0, 10, 25};
    // The result is the last node whose start is not beyond the distance. A start belongs to its
    // own node (10 gives 1, 9.9 gives 0), and distances off either end are held to the first or
    // last node.
    const std::pair<float, std::size_t> cases[] = {{-5, 0}, {0, 0}, {9.9f, 0}, {10, 1}, {24.9f, 1}, {25, 2}, {100, 2}};
    for (auto [d, index] : cases) EXPECT_EQ(t.at(d), index) << d;
}

TEST(SimTerrainScan, FlagsOfTheLastCompleteSection) {
    using chunk::putU32;
    using chunk::patchU32;
    // A section is an id word, a length in bytes, then four bytes per cell: a zero 16-bit value
    // and the cell's flags, here base + i so that each cell can be told apart.
    auto terrain = [](int cells, std::uint16_t base) {
        Bytes b;
        putU32(b, 0x07010000u);
        putU32(b, static_cast<std::uint32_t>(cells * 4));
        for (int i = 0; i < cells; ++i) {
            chunk::putU16(b, 0);
            chunk::putU16(b, static_cast<std::uint16_t>(base + i));
        }
        return b;
    };
    auto file = [](const std::vector<Bytes>& sections) {
        Bytes b(32, 0);
        for (const Bytes& s : sections) b.insert(b.end(), s.begin(), s.end());
        // The outer size word at offset 4 counts the bytes after the first eight.
        patchU32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
        return b;
    };
    const Bytes one = file({terrain(6, 10)});
    auto flags = simTerrainFlags(one, 2, 3);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, (std::vector<std::uint16_t>{10, 11, 12, 13, 14, 15}));
    flags = simTerrainFlags(file({terrain(6, 10), terrain(6, 50), terrain(5, 90)}), 2, 3);
    ASSERT_TRUE(flags);  // the short third section is ignored
    EXPECT_EQ((*flags)[0], 50);
    EXPECT_FALSE(simTerrainFlags(file({terrain(5, 0)}), 2, 3));  // too short
    // One byte less than the 32-byte header fails, even for a map of no cells.
    EXPECT_FALSE(simTerrainFlags(Bytes(31, 0), 0, 0));
    // Offsets refer to the 64-byte file `one`: section id at 32, its length at 36, cells from 40.
    // An outer size of 30 ends at 38, inside the section's header. The huge section length is cut
    // to the 24 bytes left, exactly six cells. With length zero the scan must still step over the
    // eight header bytes, or it would never end.
    struct Crafted {
        const char* title;
        std::size_t pos;
        std::uint32_t value;
        bool found;
    } cases[] = {
        {"outer size word wraps when 8 is added", 4, 0xFFFFFFFCu, true},
        {"outer chunk ends before the first section", 4, 30, false},
        {"section length past the end is cut there", 36, 0xFFFFFFF8u, true},
        {"section length of zero still moves on", 36, 0, false},
    };
    for (const Crafted& c : cases) {
        Bytes b = one;
        patchU32(b, c.pos, c.value);
        EXPECT_EQ(simTerrainFlags(b, 2, 3).has_value(), c.found) << c.title;
    }
    // A map too large for the section's length must not be filled from beyond the file.
    EXPECT_FALSE(simTerrainFlags(one, 65536, 65536));
}

// A game with a grid and templates "car" (colour map, model values) and "plain".
struct SimGame {
    ScriptedGame g;
    SimGame()
        : g("$g = new_grid(this);\n$g.setSize(16, 16);\n$g.loadGridObject(\"car\", \"/m/car.object\");\n",
            {{"m/car.object", "x"},
             {"m/car.script", "this.frontOffset = 2.5;\nthis.rearOffset = 1;\nthis.braking = 0;\n"
                              "this.length = 3;\nthis.displayName = \"Car\";\n"}}) {}
    SimState* sim() { return sim::simOf(g.grid()); }
};

TEST(SimState, MadeForEveryInstalledMapAndReplaced) {
    SimGame s;
    EXPECT_EQ(sim::simOf(nullptr), nullptr);
    SimState* first = s.sim();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->grid, s.g.grid());
    EXPECT_EQ(first->seed, 1u);
    EXPECT_EQ(first->followVehicle, -1);
    EXPECT_EQ(first->shotName, "follow-turn-");
    EXPECT_EQ(first->citizenCarAverage, -1.0f);
    EXPECT_EQ(first->nodeRt.size(), first->graph.nodes.size());
    EXPECT_EQ(first->graph.width, 16);
    std::weak_ptr<SimState> old = s.g.grid()->simulation;
    // A stop controller of the old state is destroyed before the new state is made.
    script::Ref<script::Object> stop = s.g.vm().newObject(s.g.vm().findClass("gsObjectVariant"), nullptr);
    first->stopObjects.push_back(stop);
    // This reference keeps the replaced state alive so that its retired mark can be read after the
    // resize.
    std::shared_ptr<SimState> held = s.g.grid()->simulation;
    s.g.call(u"setSize", {Value::integer(12), Value::integer(12)});
    EXPECT_TRUE(held->retired);
    EXPECT_TRUE(stop->destroyed);
    EXPECT_EQ(s.sim()->graph.width, 12);
    // Must be released before the expiry check below, since the weak pointer cannot expire while
    // this owner remains.
    held.reset();
    s.g.call(u"setSize", {Value::integer(8), Value::integer(8)});
    ASSERT_TRUE(s.sim());
    EXPECT_NE(s.g.grid()->simulation, old.lock());
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(s.sim()->graph.width, 8);
}

TEST(SimState, VehicleModelsFromTemplates) {
    SimGame s;
    SimState& st = *s.sim();
    // The script's braking of 0 is raised to 0.01, and acceleration, which it leaves out, becomes
    // 1.
    const int car = sim::modelFor(s.g.vm(), s.g.grid(), st, "car");
    ASSERT_EQ(car, 0);
    const sim::UnitModel& m = st.models[0];
    EXPECT_EQ(m.frontOffset, 2.5f);
    EXPECT_EQ(m.rearOffset, 1.0f);
    EXPECT_EQ(m.braking, 0.01f);
    EXPECT_EQ(m.acceleration, 1.0f);
    EXPECT_EQ(m.length, 3);
    EXPECT_TRUE(m.hasDisplayName);
    EXPECT_EQ(m.colorMap, nullptr);
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "car"), 0);
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "bus"), -1);
    // The failed lookup is repeated on purpose: the second must return -1 without logging again.
    EXPECT_EQ(sim::modelFor(s.g.vm(), s.g.grid(), st, "bus"), -1);
    const std::string log = s.g.log();
    const std::string warning = "[warn] vehicle model bus: no template\n";
    ASSERT_THAT(log, HasSubstr(warning));
    EXPECT_EQ(log.find(warning), log.rfind(warning));  // once
}

TEST(SimState, DensityFromMembers) {
    SimGame s;
    SimState& st = *s.sim();
    EXPECT_EQ(sim::densityOf(st, nullptr, u"veskTrafficDensity"), 1.0f);
    script::Object* obj = s.g.grid();
    // Negative and unset values mean the default of 1; others are held to 0.25 through 8. The
    // cases share one object, so each call has to read the member afresh.
    const std::pair<Value, float> cases[] = {{Value::integer(-1), 1.0f}, {Value::number(0.1f), 0.25f},
                                             {Value::integer(20), 8.0f}, {Value::number(2.5f), 2.5f},
                                             {Value(), 1.0f}};
    for (const auto& [value, expected] : cases) {
        obj->var(u"veskTrafficDensity") = value;
        EXPECT_EQ(sim::densityOf(st, obj, u"veskTrafficDensity"), expected);
    }
}

// Runs in a child with the switches of the parent's case: prints whether the grid got a state
// and its traffic density.
TEST(SimState, DISABLED_SwitchesOfTheProcess) {
    SimGame s;
    SimState* st = s.sim();
    // The -1 stands for no state and cannot be mistaken for a density, which is at least 0.25.
    std::printf("state %s density %g\n", st ? "yes" : "no", st ? sim::trafficDensity(*st) : -1.0);
}

TEST(SimState, EnvironmentSwitches) {
    struct Case {
        // nullopt leaves a switch unset. For the first switch "0" and an empty string keep the
        // simulation on. For the density an empty string gives the default 1, while "abc" ends at
        // the lower limit 0.25.
        std::optional<std::string> noSim, density;
        const char* expected;
    } cases[] = {
        {"1", std::nullopt, "state no density -1"},
        {"0", std::nullopt, "state yes density 1"},
        {"", "20", "state yes density 8"},
        {std::nullopt, "0.1", "state yes density 0.25"},
        {std::nullopt, "abc", "state yes density 0.25"},
        {std::nullopt, "", "state yes density 1"},
    };
    for (const Case& c : cases) {
        ChildOptions o;
        o.env.emplace("VESK_NO_SIM", c.noSim);
        o.env.emplace("VESK_TRAFFIC_DENSITY", c.density);
        const ChildResult r = runTestInChild("SimState.DISABLED_SwitchesOfTheProcess", o);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.expected)) << c.noSim.value_or("unset") << " " << c.density.value_or("unset");
    }
}

TEST(SimState, TrainStations) {
    EXPECT_TRUE(simIsTrainStation("terminal-track"));
    EXPECT_TRUE(simIsTrainStation("station-track"));
    EXPECT_FALSE(simIsTrainStation("station"));
}

} // namespace
