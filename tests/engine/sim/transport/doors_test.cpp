// Level-crossing doors: crossing items placed through edit batches become doors; a train on their
// own railway lane plays the door-open clip, a clear track the door-close clip, with the phase
// carried over between the clips and over rebuilds; range from the camera; the debug log line and
// the screenshot switch in their own processes.
#include "engine/sim/transport/doors.h"

#include "engine/display.h"
#include "engine/map/grid_edit.h"
#include "engine/map/item_edits.h"
#include "engine/sim/lane_graph.h"
#include "engine/sim/traffic.h"
#include "tests/engine/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;
using namespace vesk::engine;
using testing::HasSubstr;

namespace {

// A 32 x 32 grid with door templates. "crossing": a door template with its door bit and one
// railway lane along z; "plain": the same lane without door clips; "excluded": door clips with
// bit 0x400000 set; "bare": door clips and a lane but no door bit (an item's flags may add it).
struct DoorGame {
    // The flags go into the script as decimal text: "4096" is 0x1000, the door bit, and "4194304 +
    // 4096" adds 0x400000. An openLen of "0" leaves the template without an open clip, which is
    // how "plain" fails to be a door even though its door bit is set.
    static std::string doorScript(const char* flags, const char* openLen) {
        return std::string("this.type = 1;\nthis.flags = ") + flags +
               ";\nthis.doorOpenStart = 1;\nthis.doorOpenLen = " + openLen +
               ";\nthis.doorCloseStart = 5;\nthis.doorCloseLen = 2;\n"
               "this.addPath(\"t\", 4096, vector(0, 0, 1.5), quat(0, 0, 0, 1), vector(0, 0, -1.5), quat(0, 0, 0, 1));\n";
    }
    ScriptedGame g{"$g = new_grid(this);\n$g.setSize(32, 32);\n"
                   "$g.loadGridObject(\"crossing\", \"/m/crossing.object\");\n"
                   "$g.loadGridObject(\"plain\", \"/m/plain.object\");\n"
                   "$g.loadGridObject(\"excluded\", \"/m/excluded.object\");\n"
                   "$g.loadGridObject(\"bare\", \"/m/bare.object\");\n",
                   {{"m/crossing.object", "x"},
                    {"m/crossing.script", doorScript("4096", "2")},
                    {"m/plain.object", "x"},
                    {"m/plain.script", doorScript("4096", "0")},
                    {"m/excluded.object", "x"},
                    {"m/excluded.script", doorScript("4194304 + 4096", "2")},
                    {"m/bare.object", "x"},
                    {"m/bare.script", doorScript("0", "2")}}};
    // Bound to the state of g's grid, so it must stay declared after g: members are initialised in
    // declaration order.
    SimState& s = *sim::simOf(g.grid());

    // Each call is an edit batch of its own, so the doors are up to date when it returns and a
    // test can look one up at once. Item flags are passed here in addition to those of the
    // template.
    std::uint32_t place(const char* name, int x, int z, std::uint32_t flags = 0) {
        gridEditBegin(g.vm(), g.grid());
        const std::int32_t item = gridEditAddItem(g.vm(), g.grid(), name, x, 512, z, 0, flags, -1, false);
        gridEditEnd(g.vm(), g.grid());
        EXPECT_GE(item, 0) << name;
        return static_cast<std::uint32_t>(item);
    }
    // Returns a pointer into s.doors, or null when the item has no door. Placing or removing items
    // rebuilds the doors, so look the door up again after an edit rather than keep the pointer.
    const sim::DoorState* door(std::uint32_t item) const {
        for (const sim::DoorState& d : s.doors)
            if (d.item == item) return &d;
        return nullptr;
    }
    // A train standing on the door's first track lane; its mover.
    int train(std::uint32_t item) {
        const sim::DoorState* d = door(item);
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and -1 returned for the caller to check.
        EXPECT_TRUE(d && !d->nodes.empty());
        if (!d || d->nodes.empty()) return -1;
        // The path is empty and these tests step only the doors, so the train stays on this lane
        // until it is despawned.
        return sim::spawnTraffic(g.vm(), s, {sim::Unit{}}, d->nodes[0], {}, true);
    }
};

TEST(Doors, CrossingItemsBecomeDoorsWithTheirRailwayLanes) {
    DoorGame d;
    ASSERT_TRUE(d.g.errors.empty()) << d.g.errors.front();
    const std::uint32_t crossing = d.place("crossing", 4, 4);
    const std::uint32_t plain = d.place("plain", 8, 4);
    const std::uint32_t excluded = d.place("excluded", 12, 4);
    const std::uint32_t bare = d.place("bare", 16, 4);
    // The template's flags are 0 here, so the door bit comes from the item alone; the next line
    // does the reverse and excludes a door template through the item's 0x400000.
    const std::uint32_t flagged = d.place("bare", 20, 4, 0x1000);
    const std::uint32_t flaggedOff = d.place("crossing", 24, 4, 0x400000);
    ASSERT_EQ(d.s.doors.size(), 2u) << d.g.log();
    const sim::DoorState* door = d.door(crossing);
    ASSERT_TRUE(door);
    EXPECT_TRUE(d.door(flagged)) << "the item's own flags make it a door";
    for (const std::uint32_t none : {plain, excluded, bare, flaggedOff}) EXPECT_FALSE(d.door(none)) << none;
    ASSERT_EQ(door->nodes.size(), 1u);
    EXPECT_TRUE(d.s.graph.nodes[static_cast<std::size_t>(door->nodes[0])].flags & kLaneRailway);
    EXPECT_EQ(door->openStart, 1.0f);
    EXPECT_EQ(door->openLength, 2.0f);
    EXPECT_EQ(door->closeStart, 5.0f);
    EXPECT_EQ(door->closeLength, 2.0f);
    EXPECT_EQ(door->phase, 0.0f);
    EXPECT_FALSE(door->nearOnly);
    ASSERT_EQ(d.s.doorTimes.size(), 2u);
    // -1 is the time of a door with no clip playing, and also the value before the first step.
    EXPECT_EQ(d.s.doorTimes.at(crossing), -1.0f);
    const auto* times = simDoorTimes(d.g.grid());
    ASSERT_TRUE(times);
    EXPECT_EQ(times->size(), 2u);

    // Removing the item drops its door.
    gridEditBegin(d.g.vm(), d.g.grid());
    gridEditRemoveItem(d.g.vm(), d.g.grid(), crossing);
    gridEditEnd(d.g.vm(), d.g.grid());
    // Looked up afresh: the pointer taken above belongs to the list as it was before the removal.
    EXPECT_FALSE(d.door(crossing));
    EXPECT_EQ(d.s.doorTimes.count(crossing), 0u);
}

// Phase runs from 0 to 1 in the open clip and from 0 to -1 in the close clip, one unit per second
// whatever the clip's length. The clip time is start + |phase| * length: phase 0.4 gives 1 + 0.4 *
// 2 = 1.8, phase -0.6 gives 5 + 0.6 * 2 = 6.2. A change of direction shifts the phase by one, so
// 0.4 becomes -0.6 and back. `closed` is about the road, so it is true while the open clip plays.
TEST(Doors, PhasesFollowTheTrainAndCarryOverBetweenClips) {
    DoorGame d;
    const std::uint32_t item = d.place("crossing", 4, 4);
    ASSERT_TRUE(d.door(item));
    // Copied after the placement, which adds the lanes itself, so that the comparison at the end
    // sees only what the steps do.
    const std::vector<LaneNode> lanesBefore = d.s.graph.nodes;
    int train = -1;
    // The rows form one sequence: each starts from the phase the row before it left. A dt of 0
    // shows the shift between clips by itself, without any playing time added.
    const struct Step {
        const char* what;
        int trainOn;  // 1 place a train, -1 take it off, 0 leave as is
        float dt;
        float phase, clip;
        bool closed;
    } steps[] = {
        {"a new door plays the close clip from its start", 0, 0.25f, -0.25f, 5.5f, false},
        {"it ends idle", 0, 1.0f, -1.0f, -1.0f, false},
        {"idle stays idle", 0, 0.5f, -1.0f, -1.0f, false},
        {"a train at -1 starts the open clip at 0", 1, 0.0f, 0.0f, 1.0f, true},
        {"0.4 s into the open clip", 0, 0.4f, 0.4f, 1.8f, true},
        {"the train leaves at 0.4: close clip at -0.6", -1, 0.0f, -0.6f, 6.2f, false},
        {"a train back at -0.6 resumes at 0.4", 1, 0.0f, 0.4f, 1.8f, true},
        {"the clip completes within one second", 0, 0.6f, 1.0f, 3.0f, true},
        {"closed holds at 1", 0, 5.0f, 1.0f, 3.0f, true},
        {"clear again: from 1 the close clip starts at 0", -1, 0.5f, -0.5f, 6.0f, false},
    };
    for (const Step& st : steps) {
        // The train is placed or removed before the step, so that same step already sees the
        // change.
        if (st.trainOn > 0) {
            train = d.train(item);
            ASSERT_GE(train, 0) << st.what;
        } else if (st.trainOn < 0) {
            sim::despawn(d.g.vm(), d.s, train);
        }
        sim::stepDoors(d.s, st.dt);
        const sim::DoorState* door = d.door(item);
        EXPECT_NEAR(door->phase, st.phase, 1e-5f) << st.what;
        EXPECT_NEAR(door->clip, st.clip, 1e-5f) << st.what;
        EXPECT_EQ(door->closed, st.closed) << st.what;
        EXPECT_EQ(d.s.doorTimes.at(item), door->clip) << st.what;
    }
    // Doors change no lane node.
    ASSERT_EQ(d.s.graph.nodes.size(), lanesBefore.size());
    for (std::size_t n = 0; n < lanesBefore.size(); ++n) {
        EXPECT_EQ(d.s.graph.nodes[n].flags, lanesBefore[n].flags) << n;
        EXPECT_EQ(d.s.graph.nodes[n].next, lanesBefore[n].next) << n;
    }
}

TEST(Doors, ARebuildKeepsPhasesAndANewDoorStartsAtZero) {
    DoorGame d;
    const std::uint32_t first = d.place("crossing", 4, 4);
    ASSERT_GE(d.train(first), 0);
    sim::stepDoors(d.s, 0.3f);
    ASSERT_NEAR(d.door(first)->phase, 0.3f, 1e-6f);
    // The first door's train has to survive this rebuild too: without it the next step would turn
    // to the close clip instead of going on from 0.3 to 0.4.
    const std::uint32_t second = d.place("crossing", 12, 4);
    ASSERT_TRUE(d.door(second));
    EXPECT_NEAR(d.door(first)->phase, 0.3f, 1e-6f) << "kept over the rebuild";
    EXPECT_EQ(d.s.doorTimes.at(first), -1.0f) << "times are set again at the next step";
    EXPECT_EQ(d.door(second)->phase, 0.0f);
    sim::stepDoors(d.s, 0.1f);
    EXPECT_NEAR(d.door(first)->phase, 0.4f, 1e-6f);
    EXPECT_NEAR(d.door(second)->phase, -0.1f, 1e-6f) << "a clear new door plays the close clip from its start";
    // Phase -0.1 in the close clip: 5 + 0.1 * 2 = 5.2.
    EXPECT_NEAR(d.door(second)->clip, 5.2f, 1e-5f);
}

TEST(Doors, RangeFromTheCamera) {
    DoorGame d;
    // The item flag 0x4000000 makes the door near-only; the second door differs only in lacking
    // it.
    const std::uint32_t nearOnly = d.place("crossing", 4, 4, 0x4000000);
    const std::uint32_t plain = d.place("crossing", 12, 4);
    ASSERT_TRUE(d.door(nearOnly) && d.door(nearOnly)->nearOnly);
    ASSERT_GE(d.train(nearOnly), 0);
    ASSERT_GE(d.train(plain), 0);
    const render::Vec3 nearCentre = d.door(nearOnly)->centre, plainCentre = d.door(plain)->centre;
    d.s.viewPosKnown = true;

    // 300 units up from the near-only door: within 450 horizontally, too far in three dimensions.
    d.s.viewPos = {nearCentre.x, nearCentre.y + 300.0f, nearCentre.z};
    // Two half-second steps complete the plain door's clip, and the third shows that it holds at
    // 1.
    for (int i = 0; i < 3; ++i) sim::stepDoors(d.s, 0.5f);
    EXPECT_FALSE(d.door(nearOnly)->closed) << "a near-only door 300 away never closes";
    EXPECT_EQ(d.door(nearOnly)->phase, 0.0f);
    EXPECT_EQ(d.door(plain)->phase, 1.0f) << "a plain door in range closes";
    EXPECT_TRUE(d.door(plain)->active);

    // Just within 300: the near-only door closes too.
    d.s.viewPos = {nearCentre.x, nearCentre.y + 299.0f, nearCentre.z};
    sim::stepDoors(d.s, 0.5f);
    EXPECT_TRUE(d.door(nearOnly)->closed);
    // Exactly one step's worth: the three steps out of range added nothing to the phase.
    EXPECT_EQ(d.door(nearOnly)->phase, 0.5f);

    // 450 units away horizontally: both doors keep their whole state.
    d.s.viewPos = {std::max(nearCentre.x, plainCentre.x) + 450.0f, plainCentre.y, plainCentre.z};
    // Read before the step, to show that the published time freezes along with the phase.
    const float clip = d.s.doorTimes.at(nearOnly);
    sim::stepDoors(d.s, 0.5f);
    EXPECT_FALSE(d.door(nearOnly)->active);
    EXPECT_EQ(d.door(nearOnly)->phase, 0.5f);
    EXPECT_EQ(d.s.doorTimes.at(nearOnly), clip);
}

// Child bodies: run by the tests below in their own process, where the switches are read.
TEST(Doors, DISABLED_ClosesTheRoadLogChild) {
    // The DISABLED_ prefix keeps this body out of ordinary runs, and the guard makes it do nothing
    // when disabled tests are run directly.
    if (!test::isChildProcess()) return;
    DoorGame d;
    const std::uint32_t item = d.place("crossing", 4, 4);
    // Runs the new door's close clip to its end at -1, so the train finds it idle and the first
    // quarter second gives the phase 0.25 that the parent looks for.
    sim::stepDoors(d.s, 1.0f);
    // The parent cuts the log at this marker, so keep the two texts the same.
    std::cerr << "--- train\n";
    d.train(item);
    for (int i = 0; i < 5; ++i) sim::stepDoors(d.s, 0.25f);
}

TEST(Doors, DISABLED_DoorShotChild) {
    if (!test::isChildProcess()) return;
    // The screenshot request is left in the display's screenshotPath, so a display has to be
    // installed before the doors are stepped.
    installDisplay(std::make_unique<Display>());
    DoorGame d;
    // These take the item numbers 0 to 11 without becoming doors, so the crossing is item 12, the
    // number the parent expects in the output and in the picture's name.
    for (int i = 0; i < 12; ++i) d.place("plain", i, 20);
    const std::uint32_t item = d.place("crossing", 4, 4);
    int train = d.train(item);
    for (int clip = 0; clip < 2; ++clip) {
        // Four steps complete the clip; the two after that would reveal a repeated request.
        for (int i = 0; i < 6; ++i) {
            sim::stepDoors(d.s, 0.25f);
            if (!display()->screenshotPath.empty()) {
                std::cout << "item " << item << " step " << i << " shot " << display()->screenshotPath.string() << "\n";
                // Nothing in this child takes the picture, so the path is emptied by hand;
                // otherwise the later steps would print the same request again.
                display()->screenshotPath.clear();
            }
        }
        sim::despawn(d.g.vm(), d.s, train);
        // With the track clear, two seconds are enough to play the whole close clip, so the next
        // train starts the open clip from 0 and completes it at step 3 again.
        sim::stepDoors(d.s, 2.0f);
        train = d.train(item);
    }
    installDisplay(nullptr);
}

TEST(Doors, TheDebugLogNamesEachChangeOnce) {
    ChildOptions options;
    options.env.emplace("VESK_DEBUG_SIM", "1");
    const ChildResult r = runTestInChild("Doors.DISABLED_ClosesTheRoadLogChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The railway lane's own crossing lanes (the tram lanes made on railway tracks) count too.
    EXPECT_THAT(r.err, HasSubstr("sim: 1 door items, 1 track nodes, "));
    // If the marker is missing, find gives npos and substr throws, which fails the test.
    const std::string afterTrain = r.err.substr(r.err.find("--- train"));
    EXPECT_EQ(occurrences(afterTrain, "closes the road"), 1u) << r.err;
    EXPECT_THAT(afterTrain, HasSubstr("closes the road (phase 0.25)"));
    // Searches the whole log, because the step on a clear track comes before the marker.
    EXPECT_EQ(occurrences(r.err, "opens the road"), 0u) << "a new door is open already";
}

TEST(Doors, TheShotSwitchAsksForOneScreenshotPerCompletedOpenClip) {
    ChildOptions options;
    // The value is the start of the picture's name: "shot" and item 12 give shot-12.png.
    options.env.emplace("VESK_SHOT_DOORS", "shot");
    const ChildResult r = runTestInChild("Doors.DISABLED_DoorShotChild", options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The open clip completes at the fourth quarter second, once per clip.
    EXPECT_EQ(occurrences(r.out, " shot "), 2u) << r.out;
    // Steps are counted from 0, so the fourth quarter second is step 3. Both rounds must print the
    // same line.
    EXPECT_EQ(occurrences(r.out, "item 12 step 3 shot shot-12.png\n"), 2u) << r.out;
}

} // namespace
