// The simulation's particles in a running city: the gates of the tick and its test hooks, the
// emitters of vehicle and item templates with their condition flags, the item list following map
// edits, boat wakes and their strips, and the emitters a script lists for vehicles and trees.
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_stamps.h"
#include "engine/sim/run/simulation.h"
#include "engine/runtime/vec3_ops.h"
#include "tests/engine/particles/sim_particle_city.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;
using sim::Unit;
using test::GridItemRecord;
using test::SimParticleCity;

// At this step a density of 60 gives 60 x 1/60 = 1 particle a tick, and 6000 gives 100; the counts
// expected below rest on that.
constexpr float kTick = 1.0f / 60;

// The bus template's emitter $smoke: one still particle per tick at 60 per second, seen from afar.
const std::pair<std::string, std::string> kBusSmoke{
    "metro/m/bus.script", test::cityEmitter("smoke", "$smoke.density = 60; $smoke.maxDistance = 1000;\n")};
// The boat template's contrail $wake: a point per 0.1 s at the boat, half-width 1.
const std::pair<std::string, std::string> kBoatWake{
    "metro/m/boat.script",
    "$wake = new_boatContrain(this);\n$wake.autoemit = true; $wake.density = 10; $wake.planeSize = 1;\n"};

// Counts by the growth of the engine's particle list, so particles from earlier calls on the same
// city do not matter. It runs the simulation's particle tick alone; the engine's own step, which
// may drop particles, is not called in between.
int ticksEmitting(SimParticleCity& c, int ticks, float dt = kTick) {
    const std::size_t before = c.particles();
    for (int i = 0; i < ticks; ++i) c.tick(dt);
    return static_cast<int>(c.particles() - before);
}

// --- The tick's gates -------------------------------------------------------------------------------

TEST(SimParticles, TheTickSpawnsOnlyWithTimeAnEngineAndAnEye) {
    // Each row breaks one precondition of the tick and leaves the others in place; the first
    // breaks none and shows that the setup does emit.
    struct Case {
        const char* name;
        std::function<void(SimParticleCity&)> spoil;
        float dt;
        bool emits;
    };
    const Case cases[] = {
        {"all present", [](SimParticleCity&) {}, kTick, true},
        {"no time", [](SimParticleCity&) {}, 0, false},
        {"no eye", [](SimParticleCity& c) { c.s().viewPosKnown = false; }, kTick, false},
        {"no engine member", [](SimParticleCity& c) { c.set(c.world.game.var(u"scene"), u"particleEngine", Value::null()); }, kTick, false},
        {"destroyed engine", [](SimParticleCity& c) { c.vm().destroy(&c.engine()); }, kTick, false},
        {"destroyed scene", [](SimParticleCity& c) { c.vm().destroy(c.world.game.var(u"scene")); }, kTick, false},
    };
    for (const Case& k : cases) {
        SimParticleCity c({test::cityItem(test::kCityFire, 10, 10)});
        c.eye({0, 10, 0});
        // Comes after the eye is set, because the "no eye" row takes it away again.
        k.spoil(c);
        // The list is reached through the script variable $engine, not through the scene's member,
        // so it can still be read in the rows that clear the member or destroy an object.
        const std::size_t before = c.engine().particles.size();
        for (int i = 0; i < 10; ++i) c.tick(k.dt);
        // The simulation's particle state is made even in the rows where nothing may spawn; a
        // closed gate stops the spawning, not the state.
        EXPECT_NE(c.s().particles, nullptr) << k.name;
        EXPECT_EQ(c.engine().particles.size() > before, k.emits) << k.name;
    }
}

// Goes through tickSimulation, where the other tests call the particle tick directly, so the
// switch is tested on the path of a whole simulation tick. It prints whether the state exists,
// since the parent can see nothing but the output.
TEST(SimParticles, DISABLED_SwitchedOffChild) {
    if (!test::isChildProcess()) return;
    SimParticleCity c({test::cityItem(test::kCityFire, 10, 10)});
    c.eye({0, 10, 0});
    for (int i = 0; i < 5; ++i) tickSimulation(c.vm(), c.grid(), kTick);
    std::printf("state %s particles %zu\n", c.s().particles ? "made" : "none", c.particles());
}

// With the switch set not even the state is made, which is stronger than making no particles:
// compare the gates above, where the state exists and stays idle.
TEST(SimParticles, NoParticlesSwitchMakesNoState) {
    test::ChildOptions o;
    o.env["VESK_NO_PARTICLES"] = "1";
    const test::ChildResult r = test::runTestInChild("SimParticles.DISABLED_SwitchedOffChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("state none particles 0\n"), std::string::npos) << r.out << r.err;
}

// Thirteen lamps stand at x = 2 to 14 on z = 5, so item 12, the one the parent names, is at (14,
// 5). The fire is expected one cell less on both axes, at (13, 4).
TEST(SimParticles, DISABLED_TestFireChild) {
    if (!test::isChildProcess()) return;
    std::vector<GridItemRecord> lamps;
    for (std::int16_t i = 0; i < 13; ++i) lamps.push_back(test::cityItem(test::kCityLamp, static_cast<std::int16_t>(2 + i), 5));
    SimParticleCity c(lamps);
    // Ticks without time still count toward the hook, and spawn nothing.
    for (int i = 1; i <= 200; ++i) {
        c.tick(0);
        // Prints on both sides of the threshold, at 59 and 60, and again at 200 to show that the
        // hook does not fire a second time.
        if (i == 59 || i == 60 || i == 200) std::printf("tick %d items %zu\n", i, c.grid()->data->items.size());
    }
    // A new item is appended, so the last one is the fire: index 13 after lamps 0 to 12.
    const GridData::Item& fire = c.grid()->data->items.back();
    std::printf("fire %s at %d,%d particles %zu\n", c.grid()->data->templateNames[fire.templateIndex].c_str(), fire.x, fire.z,
                c.particles());
    const std::string log = c.world.game.log();
    std::size_t lines = 0;
    // Looks for the next match from one character past the last, and so counts every log line of
    // the hook; one is expected over 200 ticks.
    for (std::size_t at = log.find("particles: test fire"); at != std::string::npos; at = log.find("particles: test fire", at + 1)) ++lines;
    std::printf("log lines %zu %s\n", lines, log.find("particles: test fire at item 12 (13,4): new item 13") != std::string::npos ? "found" : "missing");
}

// The child ticks with no time at all, which is why the fire is in the item list while the
// particle count stays 0.
TEST(SimParticles, TestFireAddsOneFireOnTheSixtiethTick) {
    test::ChildOptions o;
    o.env["VESK_TEST_FIRE"] = "12";
    const test::ChildResult r = test::runTestInChild("SimParticles.DISABLED_TestFireChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* want : {"tick 59 items 13\n", "tick 60 items 14\n", "tick 200 items 14\n", "fire fire-medium at 13,4 particles 0\n",
                             "log lines 1 found\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out << r.err;
}

// --- Template emitters of movers ----------------------------------------------------------------

TEST(SimParticles, VehicleConditionFlagsGateTheEmitters) {
    // A row holds the emitter's condition bits and the state of the bus. The table shows that
    // every bit set must be met: 0x10000 asks for a broken vehicle, 0x40000 for a crashed one, and
    // 0x50000 = 0x10000 + 0x40000 for both at once.
    struct Case {
        std::uint32_t conditions;
        float maxDistance;
        bool broken, crashed;
        bool emits;
    };
    const Case cases[] = {
        {0, 1000, false, false, true},       {0, 0, false, false, false},
        {0x10000, 1000, false, false, false}, {0x10000, 1000, true, false, true},
        {0x40000, 1000, false, true, true},   {0x50000, 1000, true, false, false},
        {0x50000, 1000, true, true, true},    {0x50000, 1000, false, true, false},
    };
    for (const Case& k : cases) {
        SimParticleCity c({}, "", {kBusSmoke});
        // This is the template's emitter, shared by every vehicle of that template; the values are
        // set on it before the bus is placed and the first tick runs.
        ParticleEmitterObj& smoke = c.emitterOf(c.busTemplate, u"smoke");
        c.set(&smoke, u"conditions", Value::integer(static_cast<std::int32_t>(k.conditions)));
        c.set(&smoke, u"maxDistance", Value::number(k.maxDistance));
        const int m = c.lineBus(sim::LineType::Bus);
        // The two states live in different places: broken on the line vehicle, crashed on the
        // mover. The line vehicle must exist for the first, hence lineBus and not place.
        c.s().vehicles.back().broken = k.broken ? 1 : 0;
        c.mover(m).crashed = k.crashed ? 1 : 0;
        // The eye is at the start of the bus's lane, about 1 unit from the bus. A maxDistance of
        // 1000 therefore leaves ample room, and the row with 0 fails by distance alone.
        c.eye(c.s().graph.nodes[static_cast<std::size_t>(c.mover(m).track.nodes[0])].p0);
        EXPECT_EQ(ticksEmitting(c, 5) > 0, k.emits) << std::hex << k.conditions << " broken " << k.broken << " crashed " << k.crashed
                                                   << " maxDistance " << k.maxDistance;
    }
}

TEST(SimParticles, HelicopterDustNeedsASpinningRotorOverADustLane) {
    // A rotor of -1 stands for unset, and then the halted flag decides. A set value decides by
    // itself: 6 emits even while halted, 1 does not even while running. The last two rows take
    // away the dust lane and the air line in turn.
    struct Case {
        const char* name;
        sim::LineType lineType;
        bool halted;
        float rotor;
        bool dustLane;
        bool emits;
    };
    const Case cases[] = {
        {"rotor unset, running", sim::LineType::Air, false, -1, true, true},  {"rotor unset, halted", sim::LineType::Air, true, -1, true, false},
        {"rotor 6, halted", sim::LineType::Air, true, 6, true, true},         {"rotor 1, running", sim::LineType::Air, false, 1, true, false},
        {"no dust lane", sim::LineType::Air, false, -1, false, false},         {"a bus is no helicopter", sim::LineType::Bus, false, -1, true, false},
    };
    for (const Case& k : cases) {
        SimParticleCity c({}, "", {kBusSmoke});
        // Condition 1 is what ties the emitter to the rotor and the dust lane here; with no
        // conditions the bus would smoke in every row, as the test above shows.
        c.set(&c.emitterOf(c.busTemplate, u"smoke"), u"conditions", Value::integer(1));
        const int m = c.lineBus(k.lineType);
        c.s().vehicles.back().halted = k.halted ? 1 : 0;
        c.mover(m).rotor = k.rotor;
        // A reference into the graph, so the dust flag set below is on the very lane the mover
        // stands on and the tick sees it.
        LaneNode& lane = c.s().graph.nodes[static_cast<std::size_t>(c.mover(m).track.nodes[0])];
        if (k.dustLane) lane.flags |= kLaneDust;
        c.eye(lane.p0);
        EXPECT_EQ(ticksEmitting(c, 5) > 0, k.emits) << k.name;
    }
}

TEST(SimParticles, UndergroundViewShowsOnlyTunnelVehicles) {
    SimParticleCity c({test::cityItem(test::kCityFire, 12, 12)}, "", {kBusSmoke});
    // The skip counts 0 and 1 pick two different eastbound lanes; just the second is marked as a
    // tunnel below.
    const int street = c.laneAlong(kLaneRoad, 1, 0, 0), tunnel = c.laneAlong(kLaneRoad, 1, 0, 1);
    c.s().graph.nodes[static_cast<std::size_t>(tunnel)].flags |= kLaneTunnel;
    const int onStreet = c.place({Unit{c.city.busModel}}, street, 1, 1);
    const int inTunnel = c.place({Unit{c.city.busModel}}, tunnel, 1, 1);
    c.eye({0, 5, 0});
    c.set(c.grid(), u"viewMode", Value::integer(0x180));
    ticksEmitting(c, 5);
    // A particle stores the slot of its emitter in the engine's list, so the set of slots tells
    // which emitters made particles.
    std::set<std::uint32_t> slots;
    ParticleEngineObj& engine = c.engine();
    for (const Particle& p : engine.particles) slots.insert(p.emitter);
    // Has to stop the test when the set is empty, because its first element is used next. Both
    // buses share one template emitter and so one slot; telling them apart takes the positions
    // compared further down.
    ASSERT_EQ(slots.size(), 1u) << "only the bus template's emitter, not the fire's";
    EXPECT_EQ(engine.emitters[*slots.begin()].get(), &c.emitterOf(c.busTemplate, u"smoke"));
    // Every particle sits at the tunnel bus.
    const Vec3 at = sim::unitPose(c.s(), c.mover(inTunnel), c.mover(inTunnel).units[0], c.mover(inTunnel).pos).pos;
    // Compares squared distances: 1e-6 means within 0.001 units of the tunnel bus, so a single
    // particle from the street bus would fail.
    for (const Particle& p : engine.particles) EXPECT_LT(distSq(p.position, at), 1e-6f);
    (void)onStreet;
}

TEST(SimParticles, ANewFirstUnitTemplateStartsWithFreshTimers) {
    // The run without the swap is the control: at density 1 the bus's timer reaches 0.6 + 0.6 =
    // 1.2, past one second, and emits one particle. After the swap the car's timer stands at 0.6
    // and emits none.
    for (const bool swap : {false, true}) {
        SimParticleCity c({}, "",
                          {{"metro/m/bus.script", test::cityEmitter("smoke", "$smoke.density = 1; $smoke.maxDistance = 1000;\n")},
                           {"metro/m/car.script", test::cityEmitter("fumes", "$fumes.density = 1; $fumes.maxDistance = 1000;\n")}});
        const int m = c.place({Unit{c.city.busModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, 1);
        c.eye({0, 5, 0});
        EXPECT_EQ(ticksEmitting(c, 1, 0.6f), 0);
        // Changes the unit and keeps the mover, so its index stays the same; a timer kept by mover
        // index alone would carry over the bus's 0.6 s.
        if (swap) c.mover(m).units = {Unit{c.city.carModel}};
        // 0.6 + 0.6 reaches the emitter's second only on the timer the bus started.
        EXPECT_EQ(ticksEmitting(c, 1, 0.6f), swap ? 0 : 1) << "swap " << swap;
    }
}

// --- Template emitters of map items ---------------------------------------------------------------

TEST(SimParticles, ItemEmittersTurnWithTheItemExactly) {
    // The offset of 1000 units enlarges any error in the angle: a sine wrong by 1e-7 would move
    // the particle by 0.0001 units, which the exact comparisons below would catch.
    const std::pair<std::string, std::string> lamp{
        "metro/m/lamp.script",
        test::cityEmitter("glow", "$glow.density = 60; $glow.maxDistance = 1000; $glow.position = vector(1000, 0, 0);\n")};
    std::vector<GridItemRecord> items;
    // The four lamps stand at x = 4, 8, 12 and 16 with 0 to 3 quarter turns, so item q has q
    // turns.
    for (std::uint8_t q = 0; q < 4; ++q) items.push_back(test::cityItem(test::kCityLamp, static_cast<std::int16_t>(4 + 4 * q), 9, q));
    SimParticleCity c(items, "", {lamp});
    c.eye({0, 5, 0});
    // One particle for each lamp, made in item order; the loop below relies on this when it takes
    // particle q as that of item q.
    ASSERT_EQ(ticksEmitting(c, 1), 4);
    // cos and sin of (quarter turns x pi/2 + pi) are exact for a free angle of 0: the rounding of
    // float sines would show 1000 units out.
    const Vec3 offsets[4] = {{-1000, 0, 0}, {0, 0, 1000}, {1000, 0, 0}, {0, 0, -1000}};
    for (int q = 0; q < 4; ++q) {
        const Vec3 centre = sim::itemCentre(c.vm(), c.grid(), q, nullptr, nullptr);
        // The built-in half turn is why an unturned lamp has its offset of +1000 along x come out
        // at -1000.
        const Vec3 p = c.engine().particles[static_cast<std::size_t>(q)].position;
        EXPECT_EQ(p.x, centre.x + offsets[q].x) << "quarter turns " << q;
        EXPECT_EQ(p.y, centre.y) << "quarter turns " << q;
        EXPECT_EQ(p.z, centre.z + offsets[q].z) << "quarter turns " << q;
    }
}

TEST(SimParticles, EveryEmitPositionGetsTheWholeCount) {
    // Density 180 gives 180 / 60 = 3 particles a tick. Each of the two positions gets all 3, which
    // makes 6; sharing the count out would leave 3 in total.
    const std::pair<std::string, std::string> lamp{
        "metro/m/lamp.script",
        test::cityEmitter("glow", "$glow.density = 180; $glow.maxDistance = 1000;\n"
                                  "$glow.addEmitPosition(vector(0, 1, 0), true); $glow.addEmitPosition(vector(9, 9, 9), false);\n")};
    SimParticleCity c({test::cityItem(test::kCityLamp, 10, 10)}, "", {lamp});
    c.eye({0, 5, 0});
    // The extra microsecond keeps 180 x dt from rounding to just under 3, which would cost a
    // particle at each position.
    ASSERT_EQ(ticksEmitting(c, 1, 1.0f / 60 + 1e-6f), 6);
    const Vec3 centre = sim::itemCentre(c.vm(), c.grid(), 0, nullptr, nullptr);
    // Particles come grouped by position: 0 to 2 from the relative one, 1 above the lamp's centre,
    // and 3 to 5 from the world one, at 9 on x and z wherever the lamp stands.
    for (int k = 0; k < 3; ++k) {
        const Particle& relative = c.engine().particles[static_cast<std::size_t>(k)];
        const Particle& world = c.engine().particles[static_cast<std::size_t>(3 + k)];
        EXPECT_EQ(relative.position.x, centre.x);
        EXPECT_EQ(relative.position.y, centre.y + 1);
        EXPECT_EQ(world.position.x, 9.0f);
        EXPECT_EQ(world.position.z, 9.0f);
    }
}

TEST(SimParticles, FireworksWaitForTheirEffectCondition) {
    SimParticleCity c({test::cityItem(test::kCityFireworks, 10, 10)});
    c.eye({0, 5, 0});
    // The fireworks template has conditions = 1. The values 0 to 3 show that this is tested as a
    // bit: 2 has other bits but not that one and stays dark, 3 = 2 + 1 emits.
    for (const auto& [conditions, emits] : {std::pair{0, false}, std::pair{1, true}, std::pair{2, false}, std::pair{3, true}}) {
        c.set(c.grid(), u"effectConditions", Value::integer(conditions));
        EXPECT_EQ(ticksEmitting(c, 3) > 0, emits) << "effectConditions " << conditions;
    }
}

TEST(SimParticles, DISABLED_FireworksSwitchChild) {
    if (!test::isChildProcess()) return;
    SimParticleCity c({test::cityItem(test::kCityFireworks, 10, 10)});
    c.eye({0, 5, 0});
    // Sets a value without the first bit. The switch must add to it and not replace it: 4 | 1 = 5
    // is what the parent looks for.
    c.set(c.grid(), u"effectConditions", Value::integer(4));
    const int n = ticksEmitting(c, 3);
    std::printf("effectConditions %d emitted %s\n", c.vm().toInt(c.vm().getMember(Value::object(c.grid()), u"effectConditions")),
                n > 0 ? "yes" : "no");
}

TEST(SimParticles, FireworksSwitchSetsTheFirstCondition) {
    test::ChildOptions o;
    o.env["VESK_TEST_FIREWORKS"] = "1";
    // The variable is set for the child alone, so the fireworks test in this process, which needs
    // the condition to be off at times, is unaffected.
    const test::ChildResult r = test::runTestInChild("SimParticles.DISABLED_FireworksSwitchChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("effectConditions 5 emitted yes\n"), std::string::npos) << r.out << r.err;
}

TEST(SimParticles, DISABLED_ItemListChild) {
    if (!test::isChildProcess()) return;
    // Items 0 and 2 are fires and item 1 is a lamp without a companion script, so the list of
    // items with emitters starts with 2 entries.
    SimParticleCity c({test::cityItem(test::kCityFire, 10, 10), test::cityItem(test::kCityLamp, 3, 3),
                       test::cityItem(test::kCityFire, 20, 20)});
    c.eye({0, 5, 0});
    c.tick();
    std::printf("before %zu\n", c.sim().itemEmitters.size());
    {
        // The braces end the batch before the next tick, so the tick sees the finished edit.
        GridEditBatch batch(c.vm(), c.grid());
        gridEditRemoveItem(c.vm(), c.grid(), 0);
    }
    c.tick();
    const auto& list = c.sim().itemEmitters;
    // The fire left over is still item 2 after item 0 is removed: removal does not renumber the
    // items. 99 marks an empty list, where reading the first entry would be out of range.
    std::printf("after %zu first %u\n", list.size(), list.empty() ? 99u : list[0].item);
    const auto checks = itemCacheChecks().find("particle items");
    // -1 is printed when no check of that name was recorded, which keeps it apart from a check
    // that ran and found 0 differences.
    std::printf("checks %d differ %d\n", checks == itemCacheChecks().end() ? -1 : checks->second.checks,
                checks == itemCacheChecks().end() ? -1 : checks->second.differ);
    const std::string log = c.world.game.log();
    // A full walk logs how many items with emitters it found. A line for 2 and none for 1 means
    // the list was built once and then shortened, not built again after the removal.
    std::printf("full walks %s\n", log.find("particles: 1 items with emitters") == std::string::npos &&
                                           log.find("particles: 2 items with emitters") != std::string::npos
                                       ? "one"
                                       : "other");
}

// Both debug switches are needed by what the child prints: the comparison counts of the cached
// list and the log lines of the full walks. "after 1 first 2" is the result, the other lines show
// the way it was reached.
TEST(SimParticles, ARemovedFireLeavesTheListThroughTheEditHistory) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    o.env["VESK_DEBUG_PARTICLES"] = "1";
    const test::ChildResult r = test::runTestInChild("SimParticles.DISABLED_ItemListChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* want : {"before 2\n", "after 1 first 2\n", "checks 1 differ 0\n", "full walks one\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out << r.err;
}

// --- Boat wakes -----------------------------------------------------------------------------------

struct WakeCity {
    // Declared before `boat` and built first; the constructor body then places the boat on lanes
    // that exist by then.
    SimParticleCity c;
    int boat = -1;
    explicit WakeCity(const std::string& extra = "", std::vector<std::pair<std::string, std::string>> files = {})
        : c({}, extra, withWake(std::move(files))) {
        // The first mover placed, so its index is 0 in a city that starts without any; a test that
        // adds a second boat finds it at 1.
        boat = onRiver(1);
        c.eye({0, 5, 0});
    }
    // A boat at the start of the river's lanes running along x = `dx`, the whole river its track.
    int onRiver(float dx) {
        // The mover starts with a track of one lane, which is then cleared and filled with all the
        // river's lanes in that direction, so that a sailing boat does not run off its first lane.
        const int m = c.place({Unit{c.city.boatModel}}, c.laneAlong(kLaneWater, dx, 0), 1, 1);
        sim::Track& track = c.mover(m).track;
        track.nodes.clear();
        track.starts.clear();
        float start = 0;
        for (int k = 0;; ++k) {
            // Asks for lane after lane without requiring one; the -1 that ends the loop is thus
            // not reported as a failure.
            const int node = c.laneAlong(kLaneWater, dx, 0, k, false);
            if (node < 0) break;
            track.nodes.push_back(node);
            track.starts.push_back(start);
            // Each start is the summed length of the lanes before it: lanes of length 10 and 12
            // would start at 0 and 10, and a third one at 22.
            start += c.s().graph.nodes[static_cast<std::size_t>(node)].length;
        }
        return m;
    }
    static std::vector<std::pair<std::string, std::string>> withWake(std::vector<std::pair<std::string, std::string>> f) {
        // Put in front because a later file of the same path replaces an earlier one; a test can
        // so bring its own boat script.
        f.insert(f.begin(), kBoatWake);
        return f;
    }
    // Throws when the boat has no wake, so it can be called once a tick has made one.
    BoatWake& wake() { return c.sim().wakes.at(static_cast<std::size_t>(boat)); }
    // One tick of 0.1 s: one wake point; the boat moves `step` first.
    void sail(float step) {
        // The boat moves before the tick, so the point is made at the new place. At density 10 a
        // point is due every 0.1 s; the small surplus keeps rounding from putting it off to the
        // next tick, and stays far too small to add a point over the runs used here.
        c.mover(boat).pos += step;
        c.tick(0.1001f);
    }
};

// Twenty points go into a ring of sixteen, so the first four are overwritten. point(0) is the
// oldest kept and point(15) the newest, which must lie at the boat.
TEST(SimParticles, AWakeRingHoldsTheLastSixteenPoints) {
    WakeCity w;
    for (int i = 0; i < 20; ++i) w.sail(0.2f);
    const BoatWake& wake = w.wake();
    EXPECT_EQ(wake.count, 16);
    EXPECT_EQ(w.c.particles(), 0u) << "a contrail makes no particles";
    const Vec3 boatAt = sim::unitPose(w.c.s(), w.c.mover(w.boat), w.c.mover(w.boat).units[0], w.c.mover(w.boat).pos).pos;
    EXPECT_LT(distSq(wake.point(15), boatAt), 1e-8f);
    EXPECT_LT(distSq(wake.lastPoint, boatAt), 1e-8f);
    // Oldest first, 0.2 apart: the oldest kept is the fifth point made.
    EXPECT_NEAR(len(sub(wake.point(15), wake.point(0))), 15 * 0.2f, 1e-3f);
    // Just the low 16 bits are compared, one for each slot of the ring.
    EXPECT_EQ(wake.stillMask & 0xFFFF, 0xFFFFu) << "points 0.2 apart lie within 1 unit";
}

// Covers two ends of a wake: a unit with another template starts the ring anew, and a mover that
// is no longer active on a track has its entry removed altogether.
TEST(SimParticles, ANewTemplateOrContrailRestartsTheWake) {
    WakeCity w("$g.loadGridObject(\"ferry\", \"/metro/m/ferry.object\");\n",
               {{"metro/m/ferry.object", "no model"},
                {"metro/m/ferry.script", "$wake = new_boatContrain(this);\n$wake.autoemit = true; $wake.density = 10;\n"}});
    for (int i = 0; i < 5; ++i) w.sail(2);
    ASSERT_EQ(w.wake().count, 5);
    // A copy of the boat's model with another template object, so the template is what differs
    // between the two units.
    sim::UnitModel ferry = w.c.s().models[static_cast<std::size_t>(w.c.city.boatModel)];
    ferry.templateObject = dynamic_cast<ObjectObj*>(w.c.grid()->templateObjects["ferry"].get());
    w.c.s().models.push_back(ferry);
    // The mover stays the same and just its unit changes. The five old points would otherwise be
    // joined to the new boat's wake; the count of 1 after one more tick shows they are gone.
    w.c.mover(w.boat).units = {Unit{static_cast<int>(w.c.s().models.size()) - 1}};
    w.sail(2);
    EXPECT_EQ(w.wake().count, 1);
    // A mover that leaves its track loses its wake.
    w.c.mover(w.boat).state = sim::MoverState::Free;
    w.c.tick();
    EXPECT_EQ(w.c.sim().wakes.count(static_cast<std::size_t>(w.boat)), 0u);
}

// The strip's vertices as uploaded: position and colour of each.
struct StripVertex {
    Vec3 p;
    std::uint32_t color;
};
// Reads the vertices back from the recording device's buffer. A vertex takes 60 bytes, with the
// position in the first 12 and the colour in the last 4, at 56. If the mesh's vertex layout
// changes, these numbers must change with it.
std::vector<StripVertex> uploadedStrip(test::RecordingDevice& device, const render::GpuMesh& mesh) {
    std::vector<StripVertex> out;
    const std::vector<std::uint8_t>& bytes = device.buffers.at(mesh.vertexBuffer);
    // Stops before a vertex that would reach past the end, so an empty buffer gives an empty list.
    for (std::size_t at = 0; at + 60 <= bytes.size(); at += 60) {
        StripVertex v;
        std::memcpy(&v.p, &bytes[at], 12);
        std::memcpy(&v.color, &bytes[at + 56], 4);
        out.push_back(v);
    }
    return out;
}

TEST(SimParticles, AStoppedBoatsStripFadesOutAndIsUploadedOnlyWhenItChanges) {
    WakeCity w;
    // Steps of 3 units are more than the 1 unit within which a point counts as still, so all three
    // points are moving ones.
    for (int i = 0; i < 3; ++i) w.sail(3);
    std::vector<render::DrawItem> items;
    // Remembers how many device calls there were, so that countSince looks at this collection
    // alone.
    const std::size_t calls = w.c.world.device->calls.size();
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {0, 5, 0}, 1000, items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_GT(w.c.world.device->countSince(calls, "bufferData"), 0);
    // The top byte of the colour is its alpha.
    for (const StripVertex& v : uploadedStrip(*w.c.world.device, *items[0].mesh)) EXPECT_EQ(v.color >> 24, 0xFFu) << "moving: opaque";
    const std::size_t again = w.c.world.device->calls.size();
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {0, 5, 0}, 1000, items);
    EXPECT_EQ(w.c.world.device->countSince(again, "bufferData"), 0) << "no new points, no upload";
    EXPECT_EQ(w.c.world.device->countSince(again, "createBuffer"), 0);

    // Twenty points at one spot push every moving point out of the sixteen slots, and so the whole
    // strip turns transparent.
    for (int i = 0; i < 20; ++i) w.sail(0);
    EXPECT_EQ(w.wake().stillMask & 0xFFFF, 0xFFFFu);
    items.clear();
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {0, 5, 0}, 1000, items);
    ASSERT_EQ(items.size(), 1u);
    const std::vector<StripVertex> strip = uploadedStrip(*w.c.world.device, *items[0].mesh);
    // Two vertices for each of the 16 points. A stopped boat still has its strip drawn; it is just
    // invisible.
    ASSERT_EQ(strip.size(), 32u);
    for (const StripVertex& v : strip) EXPECT_EQ(v.color >> 24, 0u) << "still: transparent";
    // Out of the draw distance: nothing.
    items.clear();
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {5000, 5, 0}, 1000, items);
    EXPECT_TRUE(items.empty());
}

// Points made where the boat stood (within 1 unit of the one before) are transparent, each pair of
// the strip by its own point.
TEST(SimParticles, AStripIsTransparentExactlyWhereTheBoatStood) {
    WakeCity w;
    // The first three points are moving ones, the two made with step 0 repeat the third, and the
    // last two move again, which reads as "ooo..oo" below.
    for (const float step : {3.0f, 3.0f, 3.0f, 0.0f, 0.0f, 3.0f, 3.0f}) w.sail(step);
    std::vector<render::DrawItem> items;
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {0, 5, 0}, 1000, items);
    ASSERT_EQ(items.size(), 1u);
    const std::vector<StripVertex> strip = uploadedStrip(*w.c.world.device, *items[0].mesh);
    // Seven points, two vertices each.
    ASSERT_EQ(strip.size(), 14u);
    std::string alphas;
    for (std::size_t k = 0; k < strip.size(); k += 2) {
        // Both sides of a pair carry the same colour, so the strip fades along its length and not
        // across it.
        EXPECT_EQ(strip[k].color, strip[k + 1].color) << k;
        alphas += strip[k].color >> 24 ? 'o' : '.';
    }
    EXPECT_EQ(alphas, "ooo..oo");
}

TEST(SimParticles, AStripWidensAtABend) {
    WakeCity w;
    // One real tick, so that the wake exists and is bound to its contrail before its points are
    // overwritten.
    w.sail(1);
    BoatWake& wake = w.wake();
    // Three points on a right angle, made directly: the strip is a function of the ring alone.
    wake.points[0] = {0, 0, 0};
    // The path goes 10 units along +x, turns at (10, 0, 0) and goes 10 along +z. The last point is
    // there twice, to give a segment of no length.
    wake.points[1] = {10, 0, 0};
    wake.points[2] = {10, 0, 10};
    wake.points[3] = {10, 0, 10};
    // The head stands just past the last slot written; with a count of 4 the oldest point is
    // therefore slot 0.
    wake.head = 4;
    wake.count = 4;
    wake.stillMask = 0;
    wake.lastPoint = {10, 0, 10};
    // The points were written past the tick, so the mesh must be marked as out of date by hand; an
    // unchanged wake is not uploaded again.
    wake.meshDirty = true;
    std::vector<render::DrawItem> items;
    collectBoatWakes(*w.c.world.display, w.c.vm(), w.c.s(), {0, 5, 0}, 1000, items);
    ASSERT_EQ(items.size(), 1u);
    const std::vector<StripVertex> strip = uploadedStrip(*w.c.world.device, *items[0].mesh);
    ASSERT_EQ(strip.size(), 8u);
    // Straight start: H to each side across the first segment.
    EXPECT_NEAR(strip[0].p.z, -1, 1e-6f);
    // The contrail's planeSize of 1 is the half-width H: the first pair stands at z = -1 and z = 1
    // about a segment that runs along x.
    EXPECT_NEAR(strip[1].p.z, 1, 1e-6f);
    // The corner pair lies sqrt(2) H from the corner, on its diagonal.
    for (int k : {2, 3}) EXPECT_NEAR(len(sub(strip[static_cast<std::size_t>(k)].p, {10, 0, 0})), std::sqrt(2.0f), 1e-5f) << k;
    // The edges offset by 1 from the two segments, z = -1 and x = 11, meet at (11, -1). That is
    // (1, -1) from the corner, a distance of sqrt(2), and it keeps the strip's full width through
    // the bend.
    EXPECT_NEAR(strip[2].p.x, 11, 1e-6f);
    EXPECT_NEAR(strip[2].p.z, -1, 1e-6f);
    // Two equal points: the segment's direction is +z, so the last pair stands across x.
    EXPECT_NEAR(strip[6].p.x, 11, 1e-5f);
    EXPECT_NEAR(strip[7].p.x, 9, 1e-5f);
    EXPECT_NEAR(strip[6].p.z, 10, 1e-5f);
}

TEST(SimParticles, DISABLED_WakeSummaryChild) {
    if (!test::isChildProcess()) return;
    WakeCity w;
    w.onRiver(-1);  // a second boat, which sails to and fro while the first one stands
    // The second boat is mover 1 and jumps between 10 and 20, so its points lie 10 units apart.
    // sail(0) then ticks both boats while the first stays put.
    for (int i = 0; i < 121; ++i) {
        w.c.mover(1).pos = i % 2 ? 20.0f : 10.0f;
        w.sail(0);
    }
    const std::string log = w.c.world.game.log();
    // Takes the last summary in the log, since earlier ticks may have written one while the rings
    // were still filling.
    const std::size_t at = log.rfind("particles: 2 boat wakes");
    std::printf("%s\n", at == std::string::npos ? "no summary" : log.substr(at, log.find('\n', at) - at).c_str());
}

// Both boats have a wake, but one of them has moving points. The trailing line break in the text
// looked for makes sure that nothing follows the count.
TEST(SimParticles, TheWakeSummaryCountsAStoppedBoatAsStill) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_PARTICLES"] = "1";
    const test::ChildResult r = test::runTestInChild("SimParticles.DISABLED_WakeSummaryChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The summary of the 121st tick: the stopped boat's points all lie within 1 unit of the last.
    EXPECT_NE(r.out.find("particles: 2 boat wakes, 1 with moving points\n"), std::string::npos) << r.out << r.err;
}

// --- Script-listed vehicle emitters ------------------------------------------------------------------

// "$v" listed for every vehicle: particles that keep still, `density` per second at factor 1.
std::string vehicleList(const std::string& density, const std::string& more = "") {
    // The density is a text because it goes into the script as it is. The lines of `more` run
    // before the grid lists the emitter, so they can still set it up.
    return test::stillEmitter("v") + "$v.autoemit = true; $v.density = " + density + "; $v.maxDistance = 1000;\n" + more +
           "$g.veskVehicleEmitters = array[$v];\n";
}

// At speed 10 the rate factor is 1, so density 6000 gives 100 particles a tick for each car. Of 30
// cars 24 may emit: 2400, not 3000.
TEST(SimParticles, ListedVehicleEmittersRunOnTheNearestTwentyFour) {
    SimParticleCity c({}, vehicleList("6000"));
    std::vector<int> cars;
    // The running skip count puts each car on a lane of its own, so they stand at different
    // distances from the eye.
    for (int i = 0; i < 30; ++i) cars.push_back(c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0, i), 1, 10));
    const Vec3 eye{-37.3f, 5, -41.7f};
    c.eye(eye);
    ASSERT_EQ(ticksEmitting(c, 1), 24 * 100);
    std::vector<float> d2;
    for (int m : cars) d2.push_back(distSq(c.s().graph.nodes[static_cast<std::size_t>(c.mover(m).track.nodes[0])].p0, eye));
    // Sorted as a copy, because the distances in `d2` must stay in the order of the cars for the
    // loop below.
    std::vector<float> sorted = d2;
    std::sort(sorted.begin(), sorted.end());
    // The 24th smallest distance. The check depends on the 25th being larger: with a tie at the
    // cut it would ask for a timer on both cars.
    const float cut = sorted[23];
    // Each emitting car owns a timer; no farther car does.
    for (std::size_t i = 0; i < cars.size(); ++i)
        EXPECT_EQ(c.sim().vehicleTimers.count(listedEmitterKey(static_cast<std::size_t>(cars[i]), 0)), d2[i] <= cut ? 1u : 0u) << i;
}

TEST(SimParticles, ListedVehicleRateGrowsWithTheSquareOfTheSpeed) {
    struct Case {
        float speed;
        int perSecond;  // at density 40
    };
    // The factor is (speed / 10) squared, held at 4: speed 5 gives 0.25 x 40 = 10, speed 20 gives
    // 4 x 40 = 160, and 40 gives no more than that. At 0.4 it is 0.0016 x 40 = 0.064 a second, too
    // little for a particle.
    for (const Case k : {Case{20, 160}, Case{40, 160}, Case{10, 40}, Case{5, 10}, Case{0.4f, 0}}) {
        SimParticleCity c({}, vehicleList("40"));
        c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, k.speed);
        c.eye({0, 5, 0});
        // Ten ticks of 0.1 s make the second that perSecond speaks of; the tolerance of 1 covers a
        // particle still held back as a fraction in the timer.
        EXPECT_NEAR(ticksEmitting(c, 10, 0.1f), k.perSecond, 1) << "speed " << k.speed;
    }
}

// The car drives along +x, and the emitter's own axes are laid onto it: z = 1 becomes 1 unit
// behind the rear, x = 0.5 becomes 0.5 along +z, and y stays the height.
TEST(SimParticles, AListedEmitterSitsBehindTheRearOfTheCar) {
    SimParticleCity c({}, vehicleList("600", "$v.position = vector(0.5, 0.3, 1);\n"));
    const int lane = c.laneAlong(kLaneRoad, 1, 0);
    const int m = c.place({Unit{c.city.carModel}}, lane, 1, 10);
    c.eye({0, 5, 0});
    // Without a particle the loop below would check nothing and pass.
    ASSERT_GT(ticksEmitting(c, 1), 0);
    const LaneNode& node = c.s().graph.nodes[static_cast<std::size_t>(lane)];
    // A mover's pos is the rear end of its lead unit along the lane; as the lane runs along +x, it
    // is simply added to the lane's start.
    const Vec3 rear{node.p0.x + c.mover(m).pos, node.p0.y, node.p0.z};
    for (const Particle& p : c.engine().particles) {
        EXPECT_NEAR(p.position.x, rear.x - 1, 1e-4f);
        EXPECT_NEAR(p.position.y, rear.y + 0.3f, 1e-4f);
        EXPECT_NEAR(p.position.z, rear.z + 0.5f, 1e-4f);
    }
}

TEST(SimParticles, EveryListedEmitterOfEveryCarKeepsItsOwnTimer) {
    std::string lines;
    // 300 emitters are more than the 256 values of one byte, so timers kept under a key with a
    // shortened list index would collide.
    for (int j = 0; j < 300; ++j) lines += "$e" + std::to_string(j) + " = new_particleEmitter($scene); $e" + std::to_string(j) +
                                            ".autoemit = true; $e" + std::to_string(j) + ".density = 1;\n";
    lines += "$g.veskVehicleEmitters = array[";
    for (int j = 0; j < 300; ++j) lines += (j ? ", $e" : "$e") + std::to_string(j);
    lines += "];\n";
    SimParticleCity c({}, lines);
    const int a = c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0, 0), 1, 10);
    const int b = c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0, 1), 1, 10);
    c.eye({0, 5, 0});
    // Makes sure the whole list arrived, so that a wrong number of timers below cannot come from a
    // short array.
    ASSERT_EQ(templateMember(c.vm(), c.grid(), u"veskVehicleEmitters")->arrayObj()->elements.size(), 300u);
    c.tick(0.5f);  // half a particle each: nothing yet
    EXPECT_EQ(c.particles(), 0u);
    // 300 emitters x 2 cars. A timer is there as soon as its emitter has run, even with no
    // particle out yet. Two emitters on one timer would have added 0.5 + 0.5 and emitted in this
    // first tick.
    EXPECT_EQ(c.sim().vehicleTimers.size(), 600u);
    c.tick(0.5f);  // the second half: one particle per emitter and car, when no timer is shared
    EXPECT_EQ(c.particles(), 600u);
    (void)a;
    (void)b;
}

// --- Script-listed tree emitters ------------------------------------------------------------------

std::string treeList(const std::string& more) {
    // Density 6000 would be 100 particles a tick, above the limit for a tree, so the tests that
    // use this list also meet that limit.
    return test::stillEmitter("t") + "$t.autoemit = true; $t.density = 6000; $t.maxDistance = 1000;\n" + more +
           "$g.veskTreeEmitters = array[$t];\n";
}

TEST(SimParticles, ListedTreeEmittersPickTheirKinds) {
    struct Case {
        const char* name;
        std::string lines;
        bool emits;
    };
    // An emitter without names takes every kind, and a veskTrees that is not an array counts as no
    // names. A name must be that of a tree in use and high enough; the shrub has the tree type and
    // still gets nothing.
    const Case cases[] = {
        {"every kind", "", true},
        {"the oak", "$t.veskTrees = array[\"oak\"];\n", true},
        {"an unused kind", "$t.veskTrees = array[\"birch\"];\n", false},
        {"a number lists no kind", "$t.veskTrees = 5;\n", true},
        {"the shrub is too low", "$t.veskTrees = array[\"shrub\"];\n", false},
    };
    for (const Case& k : cases) {
        SimParticleCity c({test::cityItem(test::kCityOak, 8, 8), test::cityItem(test::kCityShrub, 9, 9)}, treeList(k.lines));
        c.eye({0, 5, 0});
        EXPECT_EQ(ticksEmitting(c, 1) > 0, k.emits) << k.name;
        ASSERT_EQ(c.sim().trees.size(), 1u) << k.name << ": the shrub (0.5 high) is no spot";
        EXPECT_EQ(c.sim().trees[0].item, 0u);
        // The shrub's name is in the list of models although it gives no spot: the names come from
        // the templates, the spots from the height.
        EXPECT_EQ(c.sim().treeModels, (std::vector<std::string>{"oak", "shrub"}));
    }
}

TEST(SimParticles, TreeParticlesStartInTheCrownAndRestAtTheFoot) {
    SimParticleCity c({test::cityItem(test::kCityOak, 8, 8)}, treeList("$t.particleSize = 2;\n"));
    c.eye({0, 5, 0});
    // 6000 / 60 = 100 particles would be due.
    ASSERT_EQ(ticksEmitting(c, 1), 50) << "at most 50 per spot and tick";
    const TreeSpot& spot = c.sim().trees[0];
    // The oak's box reaches from y = 0 to 4, which is the height. Its farthest reach from the
    // trunk along x or z is 2, the crown's radius, although the box is 3.5 by 3 wide.
    EXPECT_EQ(spot.height, 4.0f);
    EXPECT_EQ(spot.crownRadius, 2.0f);
    for (const Particle& p : c.engine().particles) {
        // For a height of 4 the particles start between 0.45 x 4 = 1.8 and 0.9 x 4 = 3.6 above the
        // foot, and within 0.7 x 2 = 1.4 of the trunk. They come to rest 0.05 plus half their size
        // of 2 above the foot, so that the sprite lies on the ground.
        EXPECT_GE(p.position.y, spot.position.y + 0.45f * 4 - 1e-4f);
        EXPECT_LE(p.position.y, spot.position.y + 0.9f * 4 + 1e-4f);
        EXPECT_LE(std::hypot(p.position.x - spot.position.x, p.position.z - spot.position.z), 0.7f * 2 + 1e-4f);
        EXPECT_FLOAT_EQ(p.groundY, spot.position.y + 0.05f + 1);
    }
    // The underground view shows no trees.
    c.set(c.grid(), u"viewMode", Value::integer(0x180));
    EXPECT_EQ(ticksEmitting(c, 1), 0);
}

// --- Bad input -----------------------------------------------------------------------------------

TEST(SimParticles, HugeDensitiesAndBrokenOffsetsStayBounded) {
    // Three emitters share one car: one with an enormous density, one whose offset is not a
    // number, and a plain one listed last, which shows that the first two do not disturb it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SimParticleCity c({test::cityItem(test::kCityOak, 8, 8)},
                      test::stillEmitter("huge") + "$huge.autoemit = true; $huge.density = 1e30; $huge.maxDistance = 1000;\n" +
                          test::stillEmitter("bad") + "$bad.autoemit = true; $bad.density = 600; $bad.maxDistance = 1000;\n" +
                          test::stillEmitter("fine") + "$fine.autoemit = true; $fine.density = 600; $fine.maxDistance = 1000;\n" +
                          "$g.veskVehicleEmitters = array[$huge, $bad, $fine];\n$g.veskTreeEmitters = array[$huge];\n");
    // Two components are NaN and y is 0. NaN passes through every sum, so the particles of this
    // emitter get positions that are not finite.
    c.set(c.world.game.var(u"bad"), u"position", Value::vector(nan, 0, nan));
    c.place({Unit{c.city.carModel}}, c.laneAlong(kLaneRoad, 1, 0), 1, 10);
    c.eye({0, 5, 0});
    c.tick();
    std::map<const ParticleEmitterObj*, int> made;
    // Follows each particle's slot back to its emitter object; the huge emitter is listed for both
    // vehicles and trees and is counted as one.
    for (const Particle& p : c.engine().particles) ++made[c.engine().emitters[p.emitter].get()];
    const auto* huge = dynamic_cast<ParticleEmitterObj*>(c.world.game.var(u"huge"));
    const auto* fine = dynamic_cast<ParticleEmitterObj*>(c.world.game.var(u"fine"));
    EXPECT_EQ(made[huge], 200 + 50) << "200 at the car, 50 in the tree";
    // The plain emitter gets its full 600 / 60 = 10 at speed 10, so the limit on the huge one is
    // its own and is not taken from the others.
    EXPECT_EQ(made[fine], 10);
    // The particles of the broken offset are dropped by the engine's next step; the rest move on.
    c.engine().tick(c.vm(), kTick);
    // NaN compares false with everything, so a plain range test could let it by; isfinite catches
    // both NaN and infinity.
    for (const Particle& p : c.engine().particles) EXPECT_TRUE(std::isfinite(p.position.x));
}

} // namespace
} // namespace vesk::engine
