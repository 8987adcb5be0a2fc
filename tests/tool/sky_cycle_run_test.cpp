// The day/night cycle through the run command: a fixture game builds MAIN's sky, sun, clocks and
// settings, and prints what the cycle wrote into the light, the fog, the sky material and the
// scene clock.
#include "tests/support/child_process.h"
#include "tests/support/game_folder.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using vesk::test::ChildOptions;
using vesk::test::ChildResult;
using vesk::test::GameFolder;
using vesk::test::GsArchive;
using vesk::test::runTool;
using vesk::test::TempDir;
using testing::HasSubstr;

namespace {

// MAIN's sky (with its material), sun (latitude π/4, a light of magnitude 3), scene clock at
// 06:00 (stopped: only the cycle moves it), main clock and settings; `extra` runs after that, and `thread` is the body of a thread
// that starts on the first frame.
std::string skyGame(const std::string& settings, const std::string& extra, const std::string& thread) {
    return "$settings = new_module(this);\n" + settings +
           "$sceneClock = clock();\n"
           "$sceneClock.time = 21600000;\n"
           "$sceneClock.paused = true;\n"
           "$mainClock = clock();\n"
           "$mainClock.speed = 10000;\n"
           "$sky = new_sky(this);\n"
           "$sky.material.diffuse = 0xFF8090A0;\n"
           "$sun = new_sun(this);\n"
           "$sun.latitude = 0.7853982;\n"
           "$sun.light.diffuse = 0xFF806050;\n"
           "$sun.light.ambient = 0xFF102030;\n"
           "$sun.light.specular = 0xFF808080;\n"
           "$sun.light.magnitude = 3.0;\n" +
           extra +
           "function show($tag) { print($tag, \" \", $sun.light.diffuse, \" \", $sun.light.ambient, \" \", "
           "$sun.light.specular, \" \", int($sun.light.magnitude * 100000), \" \", $sky.fogColor, \" \", "
           "$sky.material.diffuse, \" \", $sceneClock.time); }\n"
           "thread :: { " +
           thread + " };\n";
}

std::int32_t word(std::uint32_t w) { return static_cast<std::int32_t>(w); }

// The printed line of `tag`: the six colours and magnitude words and the clock time.
std::vector<long long> shown(const std::string& out, const std::string& tag) {
    const std::string key = "[script] " + tag + " ";
    const std::size_t at = out.find(key);
    std::vector<long long> values;
    if (at == std::string::npos) return values;
    std::istringstream line(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
    long long v;
    while (line >> v) values.push_back(v);
    return values;
}

ChildResult runGame(const std::string& init, const std::map<std::string, std::optional<std::string>>& env, int frames) {
    GameFolder g;
    g.archive("metro.gs", GsArchive().stored("scripts/init.script", init));
    TempDir user;
    ChildOptions opts;
    opts.env = env;
    return runTool({"run", g.root().string(), std::to_string(frames), user.path().string()}, opts);
}

// VESK_DEBUG_TIME holds the cycle at its hour without advancing, even with "veskDayNight" 0.
TEST(SkyCycleRun, DebugTimeHoldsNoonAndNight) {
    const std::string init = skyGame("$settings.$veskDayNight = 0;\n", "",
                                     "skip_frame; skip_frame; show(\"a\"); "
                                     "$n = 0; while ($n < 100) { $n = $n + 1; skip_frame; } show(\"b\");");
    {
        const ChildResult r = runGame(init, {{"VESK_DEBUG_TIME", "12"}, {"VESK_DEBUG_SKY", "1"}}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // The held hour is logged once.
        const std::string all = r.out + r.err;
        const std::string line = "day/night: 12:00, sun 68.0 deg, day 1.00, dusk 0.00";
        EXPECT_NE(all.find(line), std::string::npos) << all;
        EXPECT_EQ(all.find(line), all.rfind(line)) << all;
        // Noon at 45°: the sun at 68°, full day, no dusk, light level 1, no sky light. The day
        // palette is the light itself; normalised by its brightest value 0x80 × 3 / 255.
        const std::vector<long long> expected = {word(0xFFFFBF9F), word(0xFF204060), word(0xFFFFFFFF), 150588,
                                                 word(0x00B3CCFF), word(0xFF8090A0), 43200000};
        EXPECT_EQ(shown(r.out, "a"), expected) << r.out;
        EXPECT_EQ(shown(r.out, "b"), expected) << r.out;
    }
    {
        const ChildResult r = runGame(init, {{"VESK_DEBUG_TIME", "21.5"}}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::vector<long long> a = shown(r.out, "a");
        ASSERT_EQ(a.size(), 7u) << r.out;
        // Below -0.04 rad the scene clock shows the hour 12 hours away: 09:30.
        EXPECT_EQ(a[6], 34200000);
        EXPECT_EQ(shown(r.out, "b"), a) << r.out;
    }
}

// Turning "veskDayNight" off while the cycle runs puts the scene's own values back the next frame.
TEST(SkyCycleRun, SwitchingOffRestoresTheSceneNextFrame) {
    const std::string init = skyGame(
        "$settings.$veskDayNight = 1;\n$settings.$veskDayLength = 1;\n", "$sky.fogColor = 0x00A0B0C0;\n",
        "skip_frame; skip_frame; show(\"running\"); $settings.$veskDayNight = 0; skip_frame; show(\"restored\");");
    const ChildResult r = runGame(init, {{"VESK_DEBUG_TIME", std::nullopt}}, 10);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<long long> running = shown(r.out, "running");
    ASSERT_EQ(running.size(), 7u) << r.out;
    // 06:00 at 45° is before sunrise (the sun at -22° + ...): the cycle has changed the scene.
    EXPECT_NE(running[0], word(0xFF806050)) << r.out;
    EXPECT_EQ(shown(r.out, "restored"),
              (std::vector<long long>{word(0xFF806050), word(0xFF102030), word(0xFF808080), 300000, word(0x00A0B0C0),
                                      word(0xFF8090A0), 21600000}))
        << r.out;
}

// A paused main clock holds the cycle's hour, but the light is still rewritten every frame; a map
// whose fog is dark starts the cycle 12 hours after its clock (here: midnight shows noon).
TEST(SkyCycleRun, PausedClockStandsStillAndDarkFogStartsAtTheOtherHalfOfTheDay) {
    const std::string init = skyGame("$settings.$veskDayNight = 1;\n",
                                     "$mainClock.paused = true;\n$sceneClock.time = 0;\n$sky.fogColor = 0x00101010;\n",
                                     "skip_frame; skip_frame; show(\"first\"); $sun.light.diffuse = 0; "
                                     "$n = 0; while ($n < 30) { $n = $n + 1; skip_frame; } show(\"later\");");
    const ChildResult r = runGame(init, {{"VESK_DEBUG_TIME", std::nullopt}}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<long long> first = shown(r.out, "first");
    ASSERT_EQ(first.size(), 7u) << r.out;
    EXPECT_EQ(first[6], 43200000);
    EXPECT_EQ(shown(r.out, "later"), first) << r.out;
}

} // namespace
