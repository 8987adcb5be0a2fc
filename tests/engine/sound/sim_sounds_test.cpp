// The simulation's sounds on the fake output: the movers' looping voices and horns, walker voices,
// the scripts' "playSound" and hook voices, ambient item loops following map edits, door bells,
// and bad input from the scripts.
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/map/item_stamps.h"
#include "engine/maprender/render_cache.h"
#include "engine/objects/skeleton_obj.h"
#include "engine/particles/sim_particles.h"
#include "engine/runtime/vec3_ops.h"
#include "tests/engine/sound/sim_sound_world.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vesk::engine {
namespace {

using render::Vec3;
using script::Value;
using test::has;
using test::occurrences;
using test::SimSoundWorld;

// A bus with an engine loop (reach 100) and a horn (reach 60).
int busModel(SimSoundWorld& w) {
    return w.model("bus", {{u"engineSound", w.sound(u"/metro/s/engine.wav", 100)}, {u"hornSound", w.sound(u"/metro/s/short.wav", 60)}});
}

bool voiceAlive(int voice) { return worldSoundAlive(voice); }

// --- Vehicle voices -------------------------------------------------------------------------------

TEST(SimSoundVehicles, NoSoundsWithoutOutputOrListener) {
    SimSoundWorld w;
    w.place(busModel(w), 10, 2);
    w.tick();
    EXPECT_FALSE(w.s.sounds) << "no listener placed yet";
    w.listenAt({20, 0, 5});
    w.vm().call(*w.vm().findGlobal(u"disable_sounds"), {});
    w.tick();
    EXPECT_FALSE(w.s.sounds) << "sounds off";
}

// The engine loop starts near the listener; far away it stops "out of range" while a one-shot
// the scripts started at the bus plays on.
TEST(SimSoundVehicles, EngineLoopNearTheListenerOneShotsOutlastIt) {
    SimSoundWorld w;
    const int m = w.place(busModel(w), 10, 2);
    w.listenAt({20, 0, 5});
    const std::string log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world engine engine.wav [3D, loop]"), 1u) << log;
    const int loop = w.slot(m).voice;
    ASSERT_NE(loop, 0);
    EXPECT_FALSE(has(w.tick(), "audio: world engine")) << "the loop keeps its voice";
    EXPECT_EQ(w.slot(m).voice, loop);

    script::Object* controller = sim::vehicleController(w.vm(), w.s, m);
    ASSERT_NE(controller, nullptr);
    w.call(controller, u"playSound", {w.sound(u"/metro/s/other.wav", 100)});
    ASSERT_EQ(w.slot(m).moverShots.size(), 1u);
    const int shot = w.slot(m).moverShots[0].voice;

    w.listenAt({20, 0, 400});
    const std::string away = w.tick();
    EXPECT_TRUE(has(away, "audio: world stop engine.wav (out of range) voice " + std::to_string(loop))) << away;
    EXPECT_EQ(w.slot(m).voice, 0);
    EXPECT_TRUE(voiceAlive(shot));
    EXPECT_EQ(w.slot(m).moverShots.size(), 1u);
    w.tick();
    EXPECT_TRUE(voiceAlive(shot)) << "one-shots play to their end";
}

// A tunnel lane swaps the move voice for the tunnel voice when the set has one; a set without one
// keeps its move voice. In the underground view only tunnel lanes and forced movers sound.
TEST(SimSoundVehicles, TunnelsAndTheUndergroundView) {
    SimSoundWorld w;
    sim::nodeAt(w.s, w.track[5]).flags |= kLaneTunnel;
    const int tramModel = w.model("tram", {{u"moveSound", w.sound(u"/metro/s/engine.wav", 100)},
                                           {u"moveTunnelSound", w.sound(u"/metro/s/other.wav", 100)}});
    const int carModel = w.model("car", {{u"moveSound", w.sound(u"/metro/s/engine.wav", 100)}});
    const int tram = w.place(tramModel, 25, 3);
    const int car = w.place(carModel, 25, 3);
    w.listenAt({30, 0, 5});
    std::string log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world move engine.wav"), 2u) << log;
    const int carVoice = w.slot(car).voice;
    const int tramVoice = w.slot(tram).voice;

    w.mover(tram).pos = 31;
    w.mover(car).pos = 31;
    log = w.tick();
    EXPECT_TRUE(has(log, "audio: world stop engine.wav (swapped) voice " + std::to_string(tramVoice))) << log;
    EXPECT_EQ(occurrences(log, "audio: world tunnel other.wav"), 1u) << log;
    EXPECT_TRUE(w.slot(tram).tunnel);
    EXPECT_EQ(w.slot(car).voice, carVoice) << log;

    // Underground: the car back on an open lane falls silent, the tram in the tunnel sounds on,
    // and a forced car sounds anywhere.
    w.set(w.grid(), u"viewMode", Value::integer(0x180));
    w.mover(car).pos = 13;
    log = w.tick();
    EXPECT_TRUE(has(log, "audio: world stop engine.wav (out of range) voice " + std::to_string(carVoice))) << log;
    EXPECT_NE(w.slot(tram).voice, 0);
    const int forcedCar = w.place(carModel, 13, 3);
    w.set(sim::vehicleController(w.vm(), w.s, forcedCar), u"forceSounds", Value::boolean(true));
    log = w.tick();
    EXPECT_TRUE(has(log, "audio: world move engine.wav [3D, forced, loop]")) << log;
    EXPECT_NE(w.slot(forcedCar).voice, 0);
    EXPECT_EQ(w.slot(car).voice, 0);
}

// A slot taken over by a mover of another model stops the old voices with "mover reused"; a
// paused tick (dt 0) moves the running voices but starts no horn, walker or hook voice and keeps
// the acceleration.
TEST(SimSoundVehicles, ReusedSlotsAndPausedTicks) {
    SimSoundWorld w;
    const int bus = busModel(w);
    const int van = w.model("van", {{u"engineSound", w.sound(u"/metro/s/other.wav", 100)}});
    const int m = w.place(bus, 10, 2);
    w.listenAt({20, 0, 5});
    w.tick();
    const int first = w.slot(m).voice;
    w.mover(m).units = {sim::Unit{van}};
    const std::string log = w.tick();
    EXPECT_TRUE(has(log, "audio: world stop engine.wav (mover reused) voice " + std::to_string(first))) << log;
    EXPECT_TRUE(has(log, "audio: world engine other.wav")) << log;

    w.mover(m).units = {sim::Unit{bus}};
    w.tick();
    sim::Walker idle;
    idle.active = 1;
    idle.model = w.model("person", {{u"hornSound", w.sound(u"/metro/s/short.wav", 40)}}, 20);
    idle.timer = -1;
    idle.pos = {20, 0, 3};
    idle.anim.current = animNameId("idle");
    w.s.walkers.push_back(idle);
    w.place(w.model("cab", {}), 30, 5);
    w.set(w.grid(), u"veskVehicleSound", w.sound(u"/metro/s/hook.wav", 200));
    w.set(w.grid(), u"veskVehicleSoundGain", Value::number(1));
    w.mover(m).stuckTime = 100;
    w.mover(m).speed = 0;
    const float acceleration = w.slot(m).acceleration;
    const int voice = w.slot(m).voice;
    std::string paused;
    for (int i = 0; i < 200; ++i) {
        w.mover(m).pos = 10 + 0.1f * static_cast<float>(i);
        paused += w.tick(0);
    }
    EXPECT_FALSE(has(paused, "audio: world horn")) << paused;
    EXPECT_FALSE(has(paused, "audio: world voice")) << paused;
    EXPECT_FALSE(has(paused, "audio: world vehicle hook")) << paused;
    EXPECT_EQ(w.slot(m).acceleration, acceleration);
    EXPECT_EQ(w.slot(m).voice, voice);
    const float x = audio::audioState().voices.at(voice)->position[0];
    EXPECT_NEAR(x, 10 + 0.1f * 199, 0.5f) << "the voice follows the bus";
}

// Vehicles gone from their track lose their voices with "vehicle gone".
TEST(SimSoundVehicles, ParkedOrRemovedMoversFallSilent) {
    SimSoundWorld w;
    const int m = w.place(busModel(w), 10, 2);
    w.listenAt({20, 0, 5});
    w.tick();
    const int voice = w.slot(m).voice;
    w.mover(m).parked = 1;
    const std::string log = w.tick();
    EXPECT_TRUE(has(log, "audio: world stop engine.wav (vehicle gone) voice " + std::to_string(voice))) << log;
    EXPECT_FALSE(w.slot(m).initialised);
}

// --- Horns and walker voices ----------------------------------------------------------------------

// Horns over 3000 s of waiting: one per 50 s on average (the count within four standard deviations
// of the binomial), pitch factors in [0.8, 1.0]; a moving bus never honks. An idle walker whose
// character has a "hornSound" speaks once per 5 s on average.
TEST(SimSoundHorns, WaitingBusesHonkIdleWalkersSpeak) {
    SimSoundWorld w;
    const int bus = busModel(w);
    const int waiting = w.place(bus, 10, 0);
    const int moving = w.place(bus, 20, 4);
    w.mover(waiting).stuckTime = 10;
    const int person = w.model("person", {{u"hornSound", w.sound(u"/metro/s/short.wav", 40)}}, 20);
    sim::Walker walker;
    walker.active = 1;
    walker.model = person;
    walker.timer = -1;
    walker.pos = {15, 0, 3};
    walker.anim.current = animNameId("idle");
    w.s.walkers.push_back(walker);
    walker.anim.current = animNameId("walk");
    w.s.walkers.push_back(walker);  // walking: silent
    w.listenAt({15, 0, 5});

    const float dt = 0.1f;
    const int ticks = 30000;
    std::size_t walkerVoices = 0;
    for (int i = 0; i < ticks; ++i) {
        simSoundsTick(w.vm(), w.grid(), w.s, dt);
        walkerVoices += w.sounds().oneShots.size();
        w.sounds().oneShots.clear();  // counted; they would play on otherwise
    }
    const auto within = [](std::size_t count, double n, double p) {
        const double mean = n * p, sd = std::sqrt(n * p * (1 - p));
        return std::fabs(static_cast<double>(count) - mean) <= 4 * sd;
    };
    const std::vector<OneShotVoice>& horns = w.slot(waiting).moverShots;
    EXPECT_TRUE(within(horns.size(), ticks, dt / 50)) << horns.size();
    for (const OneShotVoice& h : horns) {
        EXPECT_GE(h.pitch, 0.8f);
        EXPECT_LE(h.pitch, 1.0f);
    }
    EXPECT_TRUE(w.slot(moving).moverShots.empty());
    EXPECT_TRUE(within(walkerVoices, ticks, dt / 5)) << walkerVoices;
    std::printf("%zu horns and %zu walker voices in %d s\n", horns.size(), walkerVoices, static_cast<int>(ticks * dt));
}

// --- "playSound" and the hook voices --------------------------------------------------------------

// A 2 s hook clip at gain 0.5 and six fast movers in range give five voices, nearest first, each
// mover then waiting 4 to 10 s; slow, parked, boat, aircraft and tunnel movers never get one. Gain
// 0 stops them all; a gain that is not a number switches the hook off without an error.
TEST(SimSoundHooks, FiveNearestFastMoversThenTheHookGoesOff) {
    SimSoundWorld w;
    sim::nodeAt(w.s, w.track[9]).flags |= kLaneTunnel;
    const int silent = w.model("cab", {});
    std::vector<int> fast;
    for (int k = 0; k < 6; ++k) fast.push_back(w.place(silent, 6.0f * static_cast<float>(5 - k) + 1, 5));
    const int slow = w.place(silent, 1, 2);
    const int parked = w.place(silent, 7, 5);
    w.mover(parked).parked = 1;
    const int boat = w.place(silent, 13, 5);
    w.mover(boat).boat = 1;
    const int plane = w.place(silent, 19, 5);
    w.mover(plane).aircraft = 1;
    const int tunnel = w.place(silent, 55, 5);
    w.listenAt({0, 0, 5});
    w.set(w.grid(), u"veskVehicleSound", w.sound(u"/metro/s/hook.wav", 200));
    w.set(w.grid(), u"veskVehicleSoundGain", Value::number(0.5f));
    EXPECT_TRUE(w.vm().getMember(Value::object(w.grid()), u"veskVehicleSound").is(script::Tag::Object));

    const std::string log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world vehicle hook hook.wav"), 5u) << log;
    std::vector<std::int64_t> movers;
    for (const HookVoice& h : w.sounds().hookVoices) movers.push_back(h.mover);
    // The track's lanes start at x = 0, 6, ...: the movers on the lanes nearest the listener first.
    EXPECT_EQ(movers, (std::vector<std::int64_t>{fast[5], fast[4], fast[3], fast[2], fast[1]}));
    for (const HookVoice& h : w.sounds().hookVoices) {
        const float cooldown = w.sounds().hookCooldowns.at(h.mover);
        EXPECT_GE(cooldown, 4.0f);
        EXPECT_LE(cooldown, 10.0f);
        EXPECT_FLOAT_EQ(h.gain, 0.5f * (5.0f / 15));  // gain x speed / 15
    }
    for (int m : {slow, parked, boat, plane, tunnel}) EXPECT_EQ(w.sounds().hookCooldowns.count(m), 0u) << m;
    // The sixth waits while five play.
    EXPECT_FALSE(has(w.tick(), "vehicle hook hook.wav")) << "five at most";

    w.set(w.grid(), u"veskVehicleSoundGain", Value::integer(0));
    const std::string off = w.tick();
    EXPECT_EQ(occurrences(off, "(vehicle sound hook off)"), 5u) << off;
    EXPECT_TRUE(w.sounds().hookVoices.empty());

    w.set(w.grid(), u"veskVehicleSoundGain", Value::string(u"loud"));
    for (int i = 0; i < 120; ++i) EXPECT_FALSE(has(w.tick(0.1f), "vehicle hook hook.wav"));
    EXPECT_TRUE(w.errors.empty()) << w.errors.front();
    EXPECT_TRUE(w.sounds().hookVoices.empty());
}

// "playSound" needs a loaded sound and a controller that stands for a mover: one whose mover
// member is -1 does nothing.
TEST(SimSoundHooks, PlaySoundOnControllers) {
    SimSoundWorld w;
    const int m = w.place(w.model("cab", {}), 10, 0);
    w.listenAt({20, 0, 5});
    script::Object* controller = sim::vehicleController(w.vm(), w.s, m);
    const Value sound = w.sound(u"/metro/s/short.wav");
    w.call(controller, u"playSound", {Value::null()});
    EXPECT_FALSE(w.s.sounds);
    controller->var(u"<mover>") = Value::integer(-1);
    w.call(controller, u"playSound", {sound});
    EXPECT_FALSE(w.s.sounds);
    controller->var(u"<mover>") = Value::integer(m);
    const std::string log = test::logOf([&] { w.call(controller, u"playSound", {sound}); });
    EXPECT_TRUE(has(log, "audio: world playSound short.wav [3D] vol 1.00 pitch 1.00")) << log;
    EXPECT_EQ(w.slot(m).moverShots.size(), 1u);
    EXPECT_TRUE(w.errors.empty());
}

// An "engineSound" naming a missing file leaves the engine out; the horn still plays.
TEST(SimSoundHooks, AMissingEngineFileSilencesOnlyTheEngine) {
    SimSoundWorld w;
    std::string loading;
    int model = -1;
    loading = test::logOf([&] {
        model = w.model("bus", {{u"engineSound", w.sound(u"/metro/s/none.wav", 100)}, {u"hornSound", w.sound(u"/metro/s/short.wav", 60)}});
    });
    EXPECT_EQ(occurrences(loading, "Error loading audio file: metro/s/none.wav"), 1u) << loading;
    const int m = w.place(model, 10, 0);
    w.mover(m).stuckTime = 10;
    w.listenAt({20, 0, 5});
    std::string log;
    for (int i = 0; i < 600; ++i) log += w.tick(0.5f);
    EXPECT_FALSE(has(log, "audio: world engine")) << log;
    EXPECT_TRUE(has(log, "audio: world horn short.wav")) << log;
    EXPECT_FALSE(has(log, "none.wav")) << "warned once, at the load";
}

// --- Line vehicle events ----------------------------------------------------------------------------

// A two-stop line on the track and a westbound track back over it; stop items 0 (x 1.5) and 1
// (x 34.5) whose template announces with a "bellSound" of reach `stopReach`; a bus whose template
// has a bell and door sounds.
struct LineSoundWorld : SimSoundWorld {
    std::vector<int> west;
    int line = -1, vehicle = -1;
    explicit LineSoundWorld(float stopReach) {
        for (int k = 0; k < 8; ++k)
            west.push_back(lane({6.0f * static_cast<float>(k + 1), 0, 0}, {6.0f * static_cast<float>(k), 0, 0}));
        vm().setMember(tpl("busstop", {.type = 2, .flags = 0x2000}), u"bellSound", sound(u"/metro/s/other.wav", stopReach));
        build({"busstop"}, {test::at(0, 32, 32), test::at(0, 43, 32)});
        const int bus = model("bus01", {{u"bellSound", sound(u"/metro/s/short.wav", 100)},
                                        {u"doorOpenSound", sound(u"/metro/s/engine.wav", 100)},
                                        {u"doorCloseSound", sound(u"/metro/s/hook.wav", 100)}},
                              0, 1);
        sim::LineState l;
        l.object = vm().newObject(vm().findClass("gsTransportLine"), grid());
        s.lines.push_back(std::move(l));
        line = 0;
        addStop(0, track[0], {track[1], track[2], track[3], track[4], track[5]});
        addStop(1, west[5], {west[4], west[3], west[2], west[1], west[0]});
        sim::VehicleState v;
        v.line = line;
        v.units = {sim::Unit{bus}};
        v.object = vm().newObject(vm().findClass("gsTransportVehicle"), grid());
        v.mover = sim::newMover(s);
        s.movers[static_cast<std::size_t>(v.mover)].lineVehicle = 1;
        s.vehicles.push_back(std::move(v));
        vehicle = 0;
        s.movers[static_cast<std::size_t>(s.vehicles[0].mover)].vehicle = 0;
        s.lines[0].vehicles.push_back(0);
    }
    void addStop(int item, int start, std::vector<int> path) {
        sim::LineStopState st;
        st.item = item;
        st.legStart = start;
        st.legPath = std::move(path);
        st.legEnd = st.legPath.back();
        st.legReachable = 1;
        st.legCost = 10;
        s.lines[0].stops.push_back(std::move(st));
    }
    // Steps the line until the vehicle has left its second halt; the log of those steps.
    std::string twoHalts() {
        return test::logOf([&] {
            int departures = 0;
            for (int i = 0; i < 5000 && departures < 2; ++i) {
                const bool halted = s.vehicles[0].halted != 0;
                sim::stepVehicle(vm(), s, s.lines[0], vehicle, 0.1f);
                departures += halted && s.vehicles[0].halted == 0;
            }
            EXPECT_EQ(departures, 2);
        });
    }
};

// One announcement at the stop item's centre and one bell per approach; the doors open and close
// once per halt.
TEST(SimSoundEvents, AnnouncementsBellsAndDoorsThroughTheLineStep) {
    LineSoundWorld w(60);
    w.listenAt({18, 0, 5});
    const std::string log = w.twoHalts();
    EXPECT_EQ(occurrences(log, "audio: world announcement other.wav"), 2u) << log;
    EXPECT_EQ(occurrences(log, "audio: world bell short.wav"), 2u) << log;
    EXPECT_EQ(occurrences(log, "audio: world door open engine.wav"), 2u) << log;
    EXPECT_EQ(occurrences(log, "audio: world door close hook.wav"), 2u) << log;
    ASSERT_FALSE(w.sounds().oneShots.empty());
    const int first = w.sounds().oneShots.front().voice;
    const Vec3 centre = sim::itemCentre(w.vm(), w.grid(), 1, nullptr, nullptr);
    const audio::Voice& v = *audio::audioState().voices.at(first);
    EXPECT_EQ(v.position[0], centre.x);
    EXPECT_EQ(v.position[2], centre.z);
    EXPECT_EQ(centre.x, 34.5f);
}

// Beyond the stop template's reach nothing is announced, unless the vehicle forces its sounds.
TEST(SimSoundEvents, AnnouncementsOnlyWithinTheStopsReachUnlessForced) {
    LineSoundWorld w(10);
    w.listenAt({18, 0, 5});
    std::string log = w.twoHalts();
    EXPECT_FALSE(has(log, "world announcement")) << log;
    EXPECT_EQ(occurrences(log, "audio: world bell short.wav"), 2u) << log;
    w.set(w.s.vehicles[0].object.get(), u"forceSounds", Value::boolean(true));
    log = w.twoHalts();
    EXPECT_EQ(occurrences(log, "audio: world announcement other.wav [3D, forced]"), 2u) << log;
}

// --- Item loops and door bells ---------------------------------------------------------------------

struct ItemSoundWorld : SimSoundWorld {
    ItemSoundWorld() {
        vm().setMember(tpl("fountain", {}), u"engineSound", sound(u"/metro/s/engine.wav", 50));
        vm().setMember(tpl("factory", {}), u"engineSound", sound(u"/metro/s/other.wav", 50));
        tpl("bench", {});
        vm().setMember(tpl("crossing", {}), u"moveSound", sound(u"/metro/s/short.wav", 50));
        build({"fountain", "factory", "bench", "crossing"},
              {test::at(0, 32, 32), test::at(2, 33, 32), test::at(1, 60, 60), test::at(3, 34, 32)});
        listenAt({1.5f, 0, 1.5f});
    }
    std::vector<std::uint32_t> loopItems() {
        std::vector<std::uint32_t> out;
        for (const ItemLoop& l : sounds().itemLoops) out.push_back(l.item);
        return out;
    }
    int loopVoice(std::uint32_t item) {
        for (const ItemLoop& l : sounds().itemLoops)
            if (l.item == item) return l.voice;
        return -1;
    }
};

// Placing a fountain adds one loop and leaves the others running; deleting it stops it with "item
// removed"; moving it or giving it another sounding template starts it again at the new place and
// clip; another map rebuilds with "map changed".
TEST(SimSoundItems, LoopsFollowTheMapEdits) {
    ItemSoundWorld w;
    std::string log = w.tick();
    EXPECT_TRUE(has(log, "audio: 2 items with an ambient loop")) << log;
    EXPECT_EQ(w.loopItems(), (std::vector<std::uint32_t>{0, 2}));
    const int fountain = w.loopVoice(0);
    ASSERT_NE(fountain, 0);
    EXPECT_EQ(w.loopVoice(2), 0) << "beyond its reach";

    std::int32_t added = -1;
    {
        GridEditBatch batch(w.vm(), w.grid());
        added = gridEditAddItem(w.vm(), w.grid(), "fountain", 31, 512, 31, 0, 0, -1, false);
    }
    ASSERT_GE(added, 0);
    log = w.tick();
    EXPECT_FALSE(has(log, "items with an ambient loop")) << "followed, not rebuilt: " << log;
    EXPECT_EQ(w.loopItems(), (std::vector<std::uint32_t>{0, 2, static_cast<std::uint32_t>(added)}));
    EXPECT_EQ(w.loopVoice(0), fountain);
    EXPECT_EQ(occurrences(log, "audio: world item loop engine.wav"), 1u) << log;
    const int placed = w.loopVoice(static_cast<std::uint32_t>(added));

    {
        GridEditBatch batch(w.vm(), w.grid());
        gridEditRemoveItem(w.vm(), w.grid(), static_cast<std::uint32_t>(added));
    }
    log = w.tick();
    EXPECT_TRUE(has(log, "audio: world stop engine.wav (item removed) voice " + std::to_string(placed))) << log;
    EXPECT_EQ(w.loopItems(), (std::vector<std::uint32_t>{0, 2}));

    // Moved two cells: the loop starts again at the new centre.
    {
        GridEditBatch batch(w.vm(), w.grid());
        w.map().items[0].x = 30;
        gridEditItemChanged(w.grid(), 0);
    }
    log = w.tick();
    EXPECT_TRUE(has(log, "(item changed) voice " + std::to_string(fountain))) << log;
    EXPECT_TRUE(has(log, "audio: world item loop engine.wav [3D, loop] vol 1.00 pitch 1.00 pos (-4.5")) << log;
    // Another sounding template: the other clip.
    {
        GridEditBatch batch(w.vm(), w.grid());
        w.map().items[0].templateIndex = 1;
        gridEditItemChanged(w.grid(), 0);
    }
    log = w.tick();
    EXPECT_TRUE(has(log, "audio: world item loop other.wav")) << log;
    EXPECT_EQ(w.sounds().itemLoops[0].sound.name, "other.wav");

    w.build(w.map().templateNames, {test::at(1, 32, 32)});
    ++w.grid()->mapGeneration;
    log = w.tick();
    EXPECT_TRUE(has(log, "(map changed)")) << log;
    EXPECT_TRUE(has(log, "audio: 1 items with an ambient loop")) << log;
}

// Beyond the reach for 0.5 s stops a loop; more than 100 beyond stops it at once.
TEST(SimSoundItems, LoopsStopOutOfRange) {
    ItemSoundWorld w;
    w.tick();
    const float x = w.sounds().itemLoops[0].centre.x;
    w.listenAt({x + 55, 0, w.sounds().itemLoops[0].centre.z});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(has(w.tick(0.125f), "(out of range)")) << i;
    EXPECT_TRUE(has(w.tick(0.125f), "audio: world stop engine.wav (out of range)"));
    w.listenAt({x + 1, 0, w.sounds().itemLoops[0].centre.z});
    EXPECT_TRUE(has(w.tick(0.1f), "audio: world item loop engine.wav"));
    w.listenAt({x + 151, 0, w.sounds().itemLoops[0].centre.z});
    EXPECT_TRUE(has(w.tick(0.01f), "audio: world stop engine.wav (out of range)"));
}

TEST(SimSoundItems, DISABLED_CacheCheckChild) {
    if (!test::isChildProcess()) return;
    ItemSoundWorld w;
    w.tick();
    {
        GridEditBatch batch(w.vm(), w.grid());
        gridEditAddItem(w.vm(), w.grid(), "fountain", 31, 512, 31, 0, 0, -1, false);
        gridEditRemoveItem(w.vm(), w.grid(), 0);
    }
    w.tick();
    const auto checks = itemCacheChecks().find("item sounds");
    ASSERT_NE(checks, itemCacheChecks().end());
    std::printf("checks %d differ %d\n", checks->second.checks, checks->second.differ);
}

TEST(SimSoundItems, IncrementalListEqualsTheFullOne) {
    test::ChildOptions o;
    o.env["VESK_DEBUG_ITEM_CACHES"] = "1";
    const test::ChildResult r = test::runTestInChild("SimSoundItems.DISABLED_CacheCheckChild", o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("checks 1 differ 0\n"), std::string::npos) << r.out << r.err;
}

// A crossing rings while it closes the road and is active; opening stops it ("door closes"),
// leaving the active area "bucket inactive", a vanished door record "door item gone".
TEST(SimSoundItems, DoorBells) {
    ItemSoundWorld w;
    sim::DoorState door;
    door.item = 3;
    door.centre = {1.5f, 0, 1.5f};
    door.closed = true;
    door.active = true;
    w.s.doors.push_back(door);
    std::string log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world door bell short.wav [3D, loop]"), 1u) << log;
    EXPECT_FALSE(has(w.tick(), "door bell")) << "one voice while it rings";
    const auto voice = [&] { return w.sounds().doorSounds.at(3).voice; };
    w.s.doors[0].closed = false;
    int ringing = voice();
    EXPECT_TRUE(has(w.tick(), "(door closes) voice " + std::to_string(ringing)));
    w.s.doors[0].closed = true;
    w.tick();
    ringing = voice();
    w.s.doors[0].active = false;
    EXPECT_TRUE(has(w.tick(), "(bucket inactive) voice " + std::to_string(ringing)));
    w.s.doors[0].active = true;
    w.tick();
    ringing = voice();
    ASSERT_NE(ringing, 0);
    w.s.doors.clear();
    EXPECT_TRUE(has(w.tick(), "(door item gone) voice " + std::to_string(ringing)));
    EXPECT_TRUE(w.sounds().doorSounds.empty());
}

// Once the map renderer knows the templates, an item the view mode hides starts no loop and rings
// no bell; a sound already playing goes on. Buildings only (0x20): the fountain's loop, not the
// crossing's bell; then roads only (0x10): the bell starts.
TEST(SimSoundItems, ItemsTheViewModeHidesStartNoSound) {
    ItemSoundWorld w;
    auto drawn = std::make_shared<TerrainCache>();  // as a drawn map leaves it
    drawn->templateSlots = {0, 1, 2, 3};
    drawn->templates.resize(4);
    drawn->templates[3].type = 5;  // the crossing is a road piece
    w.grid()->renderCache = drawn;
    sim::DoorState door;
    door.item = 3;
    door.centre = {1.5f, 0, 1.5f};
    door.closed = true;
    door.active = true;
    w.s.doors.push_back(door);
    w.set(w.grid(), u"viewMode", Value::integer(0x20));
    std::string log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world item loop engine.wav"), 1u) << log;
    EXPECT_FALSE(has(log, "door bell")) << log;
    EXPECT_EQ(w.sounds().doorSounds.at(3).voice, 0);
    w.set(w.grid(), u"viewMode", Value::integer(0x10));
    log = w.tick();
    EXPECT_EQ(occurrences(log, "audio: world door bell short.wav"), 1u) << log;
    EXPECT_FALSE(has(log, "(out of range)")) << "the loop plays on: " << log;
    EXPECT_NE(w.loopVoice(0), 0);
    w.grid()->renderCache.reset();
}

// --- Heard for real ---------------------------------------------------------------------------------

// In a child on SDL's own output (the driver chosen by the parent) with a capture file: a forced
// engine loop of a half-scale DC clip at a bus the listener stands beside, run frame by frame,
// then the engine destroyed while the simulation runs and sounds are on.
TEST(SimSoundOutput, DISABLED_ForcedEngineLoopChild) {
    if (!test::isChildProcess()) return;
    {
        SimSoundWorld w("", false);
        ASSERT_TRUE(soundsEnabled());
        const int m = w.place(busModel(w), 10, 2);
        w.set(sim::vehicleController(w.vm(), w.s, m), u"forceSounds", Value::boolean(true));
        w.listenAt({0, 0, 0});
        for (int i = 0; i < 90; ++i) {
            simSoundsTick(w.vm(), w.grid(), w.s, 1.0f / 60);
            soundsFrame(w.vm(), 1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        ASSERT_NE(w.slot(m).voice, 0);
    }
    std::printf("engine gone\n");
}

// The loop's steady level: the clip (0.5) x the engine's volume at a steady speed (0.4) x the
// centre pan of a relative voice at distance 0 on two speakers (sqrt 0.5).
constexpr double kSteadyEngine = 0.5 * 0.4 * 0.70710678;

std::vector<short> capturedSamples(const std::filesystem::path& path, SF_INFO& info) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << sf_strerror(nullptr);
        return {};
    }
    std::vector<short> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

TEST(SimSoundOutput, ForcedEngineLoopReachesTheCaptureAndTheDevice) {
    for (const char* driver : {"dummy", "disk"}) {
        test::TempDir dir;
        const std::filesystem::path capture = dir / "capture.wav", disk = dir / "device.raw";
        test::ChildOptions o;
        o.env = {{"SDL_AUDIODRIVER", driver},
                 {"SDL_AUDIO_FREQUENCY", "48000"},
                 {"SDL_DISKAUDIOFILE", disk.string()},
                 {"SDL_DISKAUDIODELAY", "5"},
                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                 {"VESK_DEBUG_AUDIO", "1"},
                 {"VESK_AUDIO_CAPTURE", capture.string()}};
        const test::ChildResult r = test::runTestInChild("SimSoundOutput.DISABLED_ForcedEngineLoopChild", o);
        ASSERT_EQ(r.exitCode, 0) << driver << r.out << r.err;
        EXPECT_NE(r.out.find("engine gone\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("audio: world engine engine.wav [3D, forced, loop]"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("audio: capture closed ("), std::string::npos) << r.err;

        SF_INFO info{};
        const std::vector<short> samples = capturedSamples(capture, info);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 48000);
        const auto steady = static_cast<long>(std::lround(kSteadyEngine * 32767));
        const std::size_t level = static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [&](short v) {
            return std::labs(static_cast<long>(v) - steady) <= 2;
        }));
        EXPECT_GT(level, 48000u) << driver << ": the loop at its steady level for a quarter second or more";
        if (std::string(driver) != "disk") continue;
        // The disk driver writes the device's own stream: 32-bit floats at the same level.
        const std::string raw = test::readFile(disk);
        std::size_t steadyFloats = 0;
        for (std::size_t at = 0; at + 4 <= raw.size(); at += 4) {
            float f = 0;
            std::memcpy(&f, raw.data() + at, 4);
            steadyFloats += std::fabs(f - kSteadyEngine) < 1e-3;
        }
        EXPECT_GT(steadyFloats, 48000u) << raw.size();
    }
}

} // namespace
} // namespace vesk::engine
