// The display's settings on the recording device and a scripted window: the UI scale, applying
// a window size, the per-frame render settings and the program cache.
#include "engine/display.h"

#include "engine/runtime/host.h"
#include "tests/engine/display_world.h"
#include "tests/support/child_process.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace vesk;
using test::has;
using test::logOf;
using script::Value;
using test::DisplayWorld;

namespace {

TEST(DisplayUiScale, TableOfSizesAndSettings) {
    // Settings snap to steps of a half: 1.3 becomes 1.5, 1.2 becomes 1.0 and 1.75 becomes 2.
    // Without a setting, the height decides, with 2.0 from 1801 up. A scale too large for the
    // window is lowered: 1920x1080 at 1.5 leaves 1280x720 units, while 2.0 would leave 960x540.
    // NaN and 0 both end at 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        int width, height;
        bool set;
        float setting;
        float expected;
        const char* warning;  // expected warning, or null for none
    } cases[] = {
        {"2560x1440 default", 2560, 1440, false, 0, 1.0f, nullptr},
        {"3840x2160 default", 3840, 2160, false, 0, 2.0f, nullptr},
        {"1801 high defaults to 2", 3840, 1801, false, 0, 2.0f, nullptr},
        {"1800 high defaults to 1", 3840, 1800, false, 0, 1.0f, nullptr},
        {"2.0 on 1920x1080", 1920, 1080, true, 2.0f, 1.5f, "ui scale 2.0 does not fit a 1920x1080 window, using 1.5"},
        {"2.0 on 1280x720", 1280, 720, true, 2.0f, 1.0f, "ui scale 2.0 does not fit a 1280x720 window, using 1.0"},
        {"2.0 on 3840x2160", 3840, 2160, true, 2.0f, 2.0f, nullptr},
        {"1.3 snaps up", 2560, 1440, true, 1.3f, 1.5f, nullptr},
        {"1.2 snaps down", 2560, 1440, true, 1.2f, 1.0f, nullptr},
        {"1.75 snaps to 2", 3840, 2160, true, 1.75f, 2.0f, nullptr},
        {"NaN", 3840, 2160, true, nan, 1.0f, nullptr},
        {"0 snaps to 1", 3840, 2160, true, 0.0f, 1.0f, nullptr},
    };
    for (const auto& c : cases) {
        // Each row gets its own world, so a setting or a stored scale cannot reach the next row.
        DisplayWorld w;
        if (c.set) w.setting(u"veskUiScale", Value::number(c.setting));
        // The expected scales are halves, which a float holds exactly, so an exact comparison is
        // right.
        EXPECT_EQ(w.display->pickUiScale(w.vm, c.width, c.height), c.expected) << c.what;
        float chosen = 0;
        // chooseUiScale must agree with pickUiScale, and it also stores the result in uiScale and
        // warns when the window forces a smaller scale.
        const std::string log = logOf([&] { chosen = w.display->chooseUiScale(w.vm, c.width, c.height); });
        EXPECT_EQ(chosen, c.expected) << c.what;
        EXPECT_EQ(w.display->uiScale, c.expected) << c.what;
        if (c.warning) {
            EXPECT_TRUE(has(log, std::string("[warn] ") + c.warning)) << c.what << ": " << log;
        }
        // Silence is checked where there is no setting, where the setting was kept, and for 0. A
        // row changed by snapping alone, such as 1.3 to 1.5, is not looked at here.
        if (!c.set || c.setting == c.expected || c.setting == 0) {
            EXPECT_FALSE(has(log, "does not fit")) << c.what;
        }
    }
}

// The tests start with the scripts' window fields at 1280x720, the size of the scripted window. In
// the results of applyDisplay below, 0 means nothing to do, 1 that the window followed a size the
// scripts already had, and 2 that the scripts' size differed from the request, whether it was
// refused or forced.
class DisplayApply : public ::testing::Test {
protected:
    void SetUp() override {
        w.setField(u"width", Value::integer(1280));
        w.setField(u"height", Value::integer(720));
    }
    void TearDown() override {
        // The forced size lives in the host, which outlasts the test. Clearing it here also covers
        // a test that leaves early on a failed ASSERT.
        engine::host().forcedWidth = 0;
        engine::host().forcedHeight = 0;
    }
    // The size is read from the script field at each call, because applyDisplay may write it.
    int scriptWidth() { return w.vm.toInt(w.field(u"width")); }
    int scriptHeight() { return w.vm.toInt(w.field(u"height")); }
    DisplayWorld w;
};

TEST_F(DisplayApply, TheCurrentSizeChangesNothing) {
    EXPECT_EQ(w.display->applyDisplay(w.vm, false, 1280, 720, false), 0);
    EXPECT_TRUE(w.window->requests.empty());
}

TEST_F(DisplayApply, ASizeTheScriptsHaveNotSetWaitsForThem) {
    // Without force, a size that the scripts do not have yet is only answered with 2; the window,
    // the fields and the log stay untouched.
    const std::string log = logOf([&] { EXPECT_EQ(w.display->applyDisplay(w.vm, false, 1600, 900, false), 2); });
    EXPECT_TRUE(w.window->requests.empty());
    EXPECT_EQ(w.window->width, 1280);
    EXPECT_EQ(scriptWidth(), 1280);
    EXPECT_FALSE(has(log, "display:"));
}

TEST_F(DisplayApply, ForcedResizesTheWindowAndTheScripts) {
    const std::string log = logOf([&] { EXPECT_EQ(w.display->applyDisplay(w.vm, false, 1600, 900, true), 2); });
    ASSERT_EQ(w.window->requests.size(), 1u);
    // The recorded request is the full screen flag followed by the size in pixels. At scale 1.0
    // the scripts get that same size.
    EXPECT_EQ(w.window->requests[0], "setFullscreen 0 1600x900");
    EXPECT_TRUE(has(log, "[info] display: window 1600x900, ui scale 1.0 (scripts' window 1600x900)")) << log;
    EXPECT_EQ(scriptWidth(), 1600);
    EXPECT_EQ(scriptHeight(), 900);
}

TEST_F(DisplayApply, TheScriptsSizeFirstThenTheWindowFollows) {
    // The fields are set before the call, so the request now matches them and passes without
    // force, with 1 as the answer.
    w.setField(u"width", Value::integer(1600));
    w.setField(u"height", Value::integer(900));
    EXPECT_EQ(w.display->applyDisplay(w.vm, false, 1600, 900, false), 1);
    EXPECT_EQ(w.window->width, 1600);
}

TEST_F(DisplayApply, FullScreenTakesTheDesktopSizeAndSmallRequestsAreRaised) {
    // Full screen ignores the 10x10 asked for and uses the desktop. At 2160 high the default scale
    // is 2.0, so the scripts see 3840 / 2 = 1920 by 1080.
    w.window->desktopWidth = 3840;
    w.window->desktopHeight = 2160;
    const std::string log = logOf([&] { EXPECT_EQ(w.display->applyDisplay(w.vm, true, 10, 10, true), 2); });
    EXPECT_EQ(w.window->requests.at(0), "setFullscreen 1 3840x2160");
    EXPECT_EQ(w.display->uiScale, 2.0f);
    EXPECT_TRUE(has(log, "display: fullscreen 3840x2160, ui scale 2.0 (scripts' window 1920x1080)")) << log;
    EXPECT_EQ(scriptWidth(), 1920);

    // A fresh world is needed because w is full screen by now. In a window the request does count,
    // but 100x100 is raised to 320x240.
    DisplayWorld small;
    small.display->applyDisplay(small.vm, false, 100, 100, true);
    EXPECT_EQ(small.window->requests.at(0), "setFullscreen 0 320x240");
}

TEST_F(DisplayApply, AHostForcedSizeWins) {
    // The host's size overrides the flag as well as the numbers: full screen was asked for, yet
    // the request goes out with 0 and 1024x768.
    engine::host().forcedWidth = 1024;
    engine::host().forcedHeight = 768;
    EXPECT_EQ(w.display->applyDisplay(w.vm, true, 1920, 1080, true), 2);
    EXPECT_EQ(w.window->requests.at(0), "setFullscreen 0 1024x768");
    EXPECT_EQ(scriptWidth(), 1024);
    EXPECT_EQ(scriptHeight(), 768);
}

TEST_F(DisplayApply, ANewScaleDropsTheGuiTargets) {
    script::Ref<engine::TextureObj> t = w.looseTexture(u"<target>");
    t->isRenderTarget = true;
    t->width = 64;
    t->height = 32;
    // The target has to exist before the scale changes, otherwise the empty list at the end would
    // prove nothing.
    ASSERT_NE(w.display->renderTarget(t.get(), 0, 0), nullptr);
    EXPECT_NE(t->deviceTexture, 0u);
    w.window->desktopWidth = 3840;
    w.window->desktopHeight = 2160;
    // The zero size does not matter, since full screen takes the desktop's 3840x2160, which brings
    // the scale to 2.0. Targets are made in scaled pixels, so one from the old scale would have
    // the wrong size.
    w.display->applyDisplay(w.vm, true, 0, 0, true);
    EXPECT_TRUE(w.display->guiTargets.empty());
    EXPECT_EQ(t->deviceTexture, 0u);
}

TEST(DisplaySettings, VsyncFirstSilentThenLogged) {
    DisplayWorld w;
    w.setField(u"vsync", Value::boolean(true));
    // The first sync must send the value to the device but stay silent, since nothing has changed
    // from the user's side yet.
    std::string log = logOf([&] { w.display->syncRenderSettings(w.vm); });
    EXPECT_FALSE(has(log, "vsync")) << log;
    EXPECT_EQ(w.device->count("setVsync"), 1);
    EXPECT_TRUE(w.display->vsyncSent);
    // vsyncSent and the value sent before let the second sync see that there is nothing to do, so
    // the count stays at 1.
    log = logOf([&] { w.display->syncRenderSettings(w.vm); });
    EXPECT_EQ(w.device->count("setVsync"), 1) << "unchanged: nothing sent";
    w.setField(u"vsync", Value::boolean(false));
    log = logOf([&] { w.display->syncRenderSettings(w.vm); });
    EXPECT_TRUE(has(log, "[info] vsync: off")) << log;
    EXPECT_EQ(w.device->count("setVsync"), 2);
    std::string lastVsync;  // the HDR settings follow it in the same sync
    // The loop runs over the whole record and keeps the last match, because the last call of the
    // sync is not the vsync one.
    for (const std::string& call : w.device->calls)
        if (call.rfind("setVsync", 0) == 0) lastVsync = call;
    EXPECT_EQ(lastVsync.rfind("setVsync 0", 0), 0u) << lastVsync;
}

TEST(DisplaySettings, AntialiasingIsTruncatedAndClamped) {
    const struct {
        float setting;
        int expected;
    } cases[] = {{4.9f, 4}, {40, 16}, {-3, 0}, {16, 16}};
    for (const auto& c : cases) {
        DisplayWorld w;
        // The start value of 2 differs from each expected result, so every row is a real change
        // and has a line to log.
        w.display->antialiasing = 2;
        w.setting(u"antialiasing", Value::number(c.setting));
        const std::string log = logOf([&] { w.display->syncRenderSettings(w.vm); });
        EXPECT_EQ(w.display->antialiasing, c.expected) << c.setting;
        char line[64];
        std::snprintf(line, sizeof line, "[info] antialiasing: 2 -> %d samples", c.expected);
        EXPECT_TRUE(has(log, line)) << log;
        const std::string again = logOf([&] { w.display->syncRenderSettings(w.vm); });
        EXPECT_FALSE(has(again, "antialiasing")) << "logged once";
    }
}

TEST(DisplaySettings, NewAnisotropyReachesTheBatcher) {
    DisplayWorld w;
    // The old value is read and not assumed, because the expected log line is built from it.
    const float before = w.display->renderer2d.anisotropy;
    w.setting(u"anisotropy", Value::integer(8));
    const std::string log = logOf([&] { w.display->syncRenderSettings(w.vm); });
    EXPECT_EQ(w.display->renderer2d.anisotropy, 8.0f);
    char line[80];
    std::snprintf(line, sizeof line, "[info] anisotropic filtering: %.0f -> 8", double(before));
    EXPECT_TRUE(has(log, line)) << log;
}

// Child body: the program cache with the environment the parent set.
TEST(DisplayProgramCacheChild, DISABLED_Report) {
    // The display world supplies the recording device, without which useProgramCache would have
    // nothing to call.
    DisplayWorld w;
    engine::host().dataFolder = "/data/velmoor";
    engine::useProgramCache();
    std::printf("\ncalls=%d\n", w.device->count("setProgramCache"));
    for (const std::string& c : w.device->calls)
        if (c.rfind("setProgramCache", 0) == 0) std::printf("%s\n", c.c_str());
    // With an empty data folder there is no place for a cache, so the second call must send
    // nothing and the count must not grow.
    engine::host().dataFolder.clear();
    engine::useProgramCache();
    std::printf("after clearing=%d\n", w.device->count("setProgramCache"));
}

TEST(DisplayProgramCache, OnBelowTheDataFolderUnlessSwitchedOff) {
    test::ChildOptions on;
    // nullopt means the variable is absent, while the second half sets it to an empty string. The
    // cache goes off in that case, so it is the variable's presence that counts and not its value.
    on.env["VESK_NO_PROGRAM_CACHE"] = std::nullopt;
    auto r = test::runTestInChild("DisplayProgramCacheChild.DISABLED_Report", on);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The count runs over the whole child, so 1 after clearing is still the first call and not a
    // new one.
    EXPECT_TRUE(has(r.out, "calls=1\nsetProgramCache /data/velmoor/cache/gl\nafter clearing=1")) << r.out;

    test::ChildOptions off;
    off.env["VESK_NO_PROGRAM_CACHE"] = "";
    r = test::runTestInChild("DisplayProgramCacheChild.DISABLED_Report", off);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "calls=0\nafter clearing=0")) << r.out;
}

TEST(DisplayProgramCache, NothingWithoutADevice) {
    // The data folder is set so that the missing device is the one reason left to do nothing. No
    // DisplayWorld is made here, as it would install a device.
    engine::host().dataFolder = "/data/velmoor";
    engine::useProgramCache();  // must not touch a missing device
    engine::host().dataFolder.clear();
    EXPECT_EQ(render::gpu::dev(), nullptr);
}

} // namespace
