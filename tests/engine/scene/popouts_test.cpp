// Pop-out views without windows: the views file, the orbit camera's formula and limits, and what
// happens without a display.
#include "engine/display.h"
#include "engine/scene/frame_effects.h"
#include "engine/scene/popouts.h"
#include "tests/engine/gui_world.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// Runs the pop-out functions directly, with no window open. The first two tests turn saved text
// into entries and back, sharing this header so that reader and writer are held to the same
// wording. The camera test compares the eye position and the limit functions with values worked
// out by hand. The last test needs a process without a display and resets the module's own state
// before reading the view count.
constexpr char kPopoutsHeader[] =
    "# Velmoor pop-out views: outer left top, client width height, fullscreen (one line per view, View 2 first)\n";

TEST(PopoutViewsFile, LinesAreReadInGroupsOfFiveUntilTheTextEndsOrBreaks) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<SavedPopout> saved;
    };
    // A client counts as usable from 160 x 90 up, so 159 x 90 and 160 x 89 fail on one side each.
    // Any non-zero fifth number, here also 2, means fullscreen. Unusable entries stay in the list,
    // because an entry's position tells which view it belongs to.
    const Case cases[] = {
        {"header and two lines", std::string(kPopoutsHeader) + "100 50 1280 720 1\n-5 7 960 540 0\n",
         {{100, 50, 1280, 720, true, true}, {-5, 7, 960, 540, false, true}}},
        {"too small a client", std::string(kPopoutsHeader) + "100 80 100 80 0\n", {{100, 80, 100, 80, false, false}}},
        {"the smallest usable client", "# any comment\n0 0 160 90 2\n0 0 159 90 0\n0 0 160 89 0\n",
         {{0, 0, 160, 90, true, true}, {0, 0, 159, 90, false, false}, {0, 0, 160, 89, false, false}}},
        {"no header", "1 2 300 200 0", {{1, 2, 300, 200, false, true}}},
        {"a broken value ends the list", "# h\n1 2 300 200 0\n3 4 x 200 0\n5 6 300 200 0\n",
         {{1, 2, 300, 200, false, true}}},
        {"an incomplete group", "# h\n1 2 300 200 0\n3 4 300\n", {{1, 2, 300, 200, false, true}}},
        {"entries of views that never were", "# h\n0 0 0 0 0\n10 10 400 300 0\n",
         {{0, 0, 0, 0, false, false}, {10, 10, 400, 300, false, true}}},
        {"empty", "", {}},
        {"header only", kPopoutsHeader, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SavedPopout> saved = parsePopoutViews(c.text);
        // Stops here on a wrong count, since the loop below indexes both lists with the same i.
        ASSERT_EQ(saved.size(), c.saved.size());
        for (size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(saved[i].left, c.saved[i].left);
            EXPECT_EQ(saved[i].top, c.saved[i].top);
            EXPECT_EQ(saved[i].width, c.saved[i].width);
            EXPECT_EQ(saved[i].height, c.saved[i].height);
            EXPECT_EQ(saved[i].fullscreen, c.saved[i].fullscreen);
            EXPECT_EQ(saved[i].usable, c.saved[i].usable);
        }
    }
}

TEST(PopoutViewsFile, TheTextHasTheHeaderAndOneLinePerEntry) {
    // The empty middle entry is written as five zeros, which keeps the third entry on its own
    // line. The usable flag is not written; reading derives it from the size.
    EXPECT_EQ(popoutViewsText({{920, 40, 960, 540, false, true}, {}, {-8, -8, 1920, 1080, true, true}}),
              std::string(kPopoutsHeader) + "920 40 960 540 0\n0 0 0 0 0\n-8 -8 1920 1080 1\n");
    const std::vector<SavedPopout> back = parsePopoutViews(popoutViewsText({{100, 50, 1280, 720, true, true}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].width, 1280);
    EXPECT_TRUE(back[0].fullscreen);
}

TEST(PopoutOrbitCamera, TheEyeOrbitsThePivotAndTheLimitsHold) {
    PopoutOrbit o;
    o.pivot = {1, 2, 3};
    o.yaw = 0;
    o.pitch = 0;
    o.distance = 10;
    render::Vec3 eye = popoutEye(o);
    EXPECT_NEAR(eye.x, 1, 1e-5f);
    EXPECT_NEAR(eye.y, 2, 1e-5f);
    EXPECT_NEAR(eye.z, -7, 1e-5f);
    // A quarter turn moves the eye to the -x side of the pivot, and a pitch of 30 degrees lifts it
    // by 10 * sin 30 = 5. The distance of 10 lies below the limit checked further down: popoutEye
    // applies no limits itself.
    o.yaw = 3.14159265f / 2;
    o.pitch = 3.14159265f / 6;
    eye = popoutEye(o);
    EXPECT_NEAR(eye.x, 1 - 10 * std::cos(3.14159265f / 6), 1e-4f);
    EXPECT_NEAR(eye.y, 2 + 5, 1e-4f);
    EXPECT_NEAR(eye.z, 3, 1e-4f);

    // The upper pitch limit stays just short of a quarter turn (about 1.571), so a limited eye
    // never stands straight above the pivot.
    EXPECT_FLOAT_EQ(popoutPitch(-3), 0.1f);
    EXPECT_FLOAT_EQ(popoutPitch(2), 1.53f);
    EXPECT_FLOAT_EQ(popoutDistance(1), 15.0f);
    EXPECT_FLOAT_EQ(popoutDistance(1e9f), 2500.0f);
    // Yaw wraps by whole turns instead of stopping at a limit: 4.0 becomes about -2.283, and -40
    // needs six turns to reach about -2.301. NaN, which no number of turns would bring into range,
    // becomes 0.
    EXPECT_NEAR(popoutYaw(4.0f), 4.0f - 2 * 3.14159265f, 1e-5f);
    EXPECT_NEAR(popoutYaw(-40.0f), -40.0f + 6 * 2 * 3.14159265f, 1e-4f);
    EXPECT_FLOAT_EQ(popoutYaw(NAN), 0.0f);
}

TEST(PopoutWithoutDisplay, NothingOpensAndNothingIsLogged) {
    // A precondition: with a display present, the checks below would test something else.
    ASSERT_EQ(display(), nullptr);
    popoutsResetForTests();
    test::GuiWorld w(false);
    const std::string log = test::logOf([&] { EXPECT_FALSE(popoutOpen(*w.vm)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(popoutCount(), 0);
    PopoutState s;
    EXPECT_FALSE(popoutState(0, s));
    popoutTestMessage("1");  // no view: nothing happens
    // Shutting down with no view ever opened must simply return.
    popoutsShutdown();
}

} // namespace
} // namespace vesk::engine
