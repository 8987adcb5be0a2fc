#include "engine/runtime/timer.h"

#include <gtest/gtest.h>

#include <cmath>

using vesk::engine::OneShotTimer;

namespace {

constexpr float kTimerFrame = 1.0f / 60.0f;

// The 1-based step at which the timer times out, restarting it after `restartAt` steps
// (0: never); 0 when it has not timed out after `limit` steps.
int timeoutStep(float seconds, int restartAt = 0, int limit = 1000) {
    OneShotTimer t;
    t.start(seconds);
    for (int i = 1; i <= limit; ++i) {
        if (t.step(kTimerFrame)) return i;
        if (i == restartAt) t.restart();
    }
    return 0;
}

} // namespace

TEST(OneShotTimer, TimesOutOnTheExpectedFrame) {
    struct Case {
        const char* name;
        float seconds;
        int restartAt;
        int wantStep;
    };
    const Case cases[] = {
        // 30 frames of 1/60 s as 32-bit floats: remaining has just dropped below 0 in the 30th.
        {"half a second", 0.5f, 0, 30},
        {"one frame", kTimerFrame, 0, 1},
        {"zero delay", 0.0f, 0, 1},
        {"negative delay", -3.0f, 0, 1},
        {"restart at half time", 0.5f, 15, 45},
        {"restart just before the timeout", 0.5f, 29, 59},
        {"NaN never times out", NAN, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(timeoutStep(c.seconds, c.restartAt), c.wantStep) << c.name;
}

TEST(OneShotTimer, RemainingAtTheTimeoutIsJustBelowZero) {
    OneShotTimer t;
    t.start(0.5f);
    for (int i = 0; i < 29; ++i) ASSERT_FALSE(t.step(kTimerFrame));
    EXPECT_GT(t.remaining, 0.0f);
    ASSERT_TRUE(t.step(kTimerFrame));
    EXPECT_LT(t.remaining, 0.0f);
    EXPECT_GT(t.remaining, -1e-6f);
    EXPECT_FLOAT_EQ(t.duration, 0.5f);
}
