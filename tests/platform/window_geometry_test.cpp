// The window's arithmetic: points and pixels, the own caption bar, hit tests, monitors.
#include "platform/window_geometry.h"

#include <gtest/gtest.h>

using namespace vesk::platform;

// Both conversions round to the nearest whole number: 1281 pixels at density 2 are 640.5 points
// and give 641, and 100 at 1.5 are 66.67 and give 67. A density of zero or less counts as 1, which
// also avoids dividing by zero.
TEST(WindowGeometry, PixelsAndPoints) {
    struct Case { int pixels; float density; int points; } toPoints[] = {
        {1280, 2.0f, 640}, {720, 2.0f, 360}, {1280, 1.0f, 1280}, {1281, 2.0f, 641},
        {100, 1.5f, 67}, {100, 0.0f, 100}, {100, -2.0f, 100},
    };
    for (const Case& c : toPoints) {
        SCOPED_TRACE(testing::Message() << c.pixels << " px at density " << c.density);
        EXPECT_EQ(pixelsToPoints(c.pixels, c.density), c.points);
    }
    EXPECT_EQ(pointsToPixels(640.0f, 2.0f), 1280);
    // A half goes up, 10.5 to 11. The next line multiplies before rounding: 33.4 * 1.5 is 50.1, so
    // 50.
    EXPECT_EQ(pointsToPixels(10.5f, 1.0f), 11);
    EXPECT_EQ(pointsToPixels(33.4f, 1.5f), 50);
    EXPECT_EQ(pointsToPixels(7.0f, 0.0f), 7);
}

// In every row the caption scale equals the dpi divided by 96. A scale of 1.004 means 96.384 dpi,
// which rounds to 96 and brings the caption back to exactly 1. Zero and negative scales are
// treated as 1.
TEST(WindowGeometry, ScaleAndDotsPerInch) {
    struct Case { float scale; float caption; int dpi; } cases[] = {
        {1.0f, 1.0f, 96}, {1.5f, 1.5f, 144}, {1.25f, 1.25f, 120}, {2.0f, 2.0f, 192},
        {1.004f, 1.0f, 96}, {0.0f, 1.0f, 96}, {-1.0f, 1.0f, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        EXPECT_FLOAT_EQ(captionScale(c.scale), c.caption);
        EXPECT_EQ(scaleToDpi(c.scale), c.dpi);
    }
}

// The button sits 12 units from the right edge and is 32 units wide, both multiplied by the scale:
// at 1 that is 1280 - 12 - 32 = 1236, at 1.5 it is 1280 - 18 - 48 = 1214. Without an own caption,
// or in full screen, only the height drops to 0; the button's place is still computed.
TEST(WindowGeometry, CaptionBar) {
    struct Case { float scale; bool own, fullscreen; CaptionGeometry g; } cases[] = {
        {1.0f, true, false, {1236, 10, 32, 40}},
        {1.0f, true, true, {1236, 10, 32, 0}},
        {1.0f, false, false, {1236, 10, 32, 0}},
        {1.5f, true, false, {1214, 15, 48, 60}},
        {1.25f, true, false, {1225, 13, 40, 50}}, // 55 and 12.5 rounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " own " << c.own << " full " << c.fullscreen);
        CaptionGeometry g = captionGeometry(1280, c.scale, c.own, c.fullscreen);
        EXPECT_EQ(g.x, c.g.x);
        EXPECT_EQ(g.y, c.g.y);
        EXPECT_EQ(g.size, c.g.size);
        EXPECT_EQ(g.height, c.g.height);
    }
    EXPECT_EQ(captionBarHeight(1.0f), 40.0f);
    EXPECT_EQ(captionBarHeight(1.5f), 60.0f);
}

// The result is 1 for the close button, 4 for the second one and 0 for neither. The padded areas
// include their first pixel and exclude their last edge: at scale 1 close covers x 1232..1271 and
// y 6..45. The two areas touch without a gap, so 1231 already belongs to the second button, which
// ends at 1192.
TEST(WindowGeometry, CaptionButtonHits) {
    // Scale 1 on 1280 pixels: close at 1236..1268 padded by 4; the second button 40 to the left.
    // Scale 1.5: close at 1214..1262 padded by 6, tops at 15 padded by 6.
    struct Case { float scale; int px, py, hit; } cases[] = {
        {1.0f, 1232, 6, 1}, {1.0f, 1271, 45, 1}, {1.0f, 1272, 20, 0}, {1.0f, 1250, 5, 0},
        {1.0f, 1250, 46, 0}, {1.0f, 1231, 20, 4}, {1.0f, 1192, 20, 4}, {1.0f, 1191, 20, 0},
        {1.0f, 640, 20, 0},
        {1.5f, 1208, 9, 1}, {1.5f, 1267, 68, 1}, {1.5f, 1268, 30, 0}, {1.5f, 1230, 8, 0},
        {1.5f, 1230, 69, 0}, {1.5f, 1207, 30, 4}, {1.5f, 1148, 30, 4}, {1.5f, 1147, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.px << "," << c.py);
        EXPECT_EQ(captionButtonAt(1280, c.scale, c.px, c.py), c.hit);
    }
}

// The resize border is 6 pixels at scale 1 and 9 at scale 1.5. It wins over the caption bar, so y
// 5 is Top and y 6 is Draggable. The buttons are cut out of the draggable area so that they
// receive clicks. A maximised window has no border and its corner drags; in full screen even the
// corner is Normal.
TEST(WindowGeometry, HitTest) {
    struct Case { float scale; int px, py; bool fullscreen, maximized; HitArea area; } cases[] = {
        {1.0f, 0, 0, false, false, HitArea::TopLeft},
        {1.0f, 1279, 0, false, false, HitArea::TopRight},
        {1.0f, 0, 719, false, false, HitArea::BottomLeft},
        {1.0f, 1279, 719, false, false, HitArea::BottomRight},
        {1.0f, 640, 5, false, false, HitArea::Top},
        {1.0f, 640, 714, false, false, HitArea::Bottom},
        {1.0f, 640, 713, false, false, HitArea::Normal},
        {1.0f, 5, 300, false, false, HitArea::Left},
        {1.0f, 6, 300, false, false, HitArea::Normal},
        {1.0f, 1274, 300, false, false, HitArea::Right},
        {1.0f, 1273, 300, false, false, HitArea::Normal},
        {1.0f, 640, 6, false, false, HitArea::Draggable},
        {1.0f, 640, 39, false, false, HitArea::Draggable},
        {1.0f, 640, 40, false, false, HitArea::Normal},
        {1.0f, 1240, 20, false, false, HitArea::Normal},    // close button
        {1.0f, 1200, 20, false, false, HitArea::Normal},    // second button
        {1.0f, 0, 0, false, true, HitArea::Draggable},      // maximised: no resize border
        {1.0f, 640, 20, true, false, HitArea::Normal},      // full screen
        {1.0f, 0, 0, true, false, HitArea::Normal},
        {1.5f, 8, 300, false, false, HitArea::Left},
        {1.5f, 9, 300, false, false, HitArea::Normal},
        {1.5f, 640, 59, false, false, HitArea::Draggable},
        {1.5f, 640, 60, false, false, HitArea::Normal},
        {1.5f, 1230, 30, false, false, HitArea::Normal},
        {1.5f, 1271, 8, false, false, HitArea::TopRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.px << "," << c.py << " full "
                                        << c.fullscreen << " max " << c.maximized);
        // The point comes before the window size here, unlike captionButtonAt, which takes the
        // width first.
        EXPECT_EQ(captionHitTest(c.px, c.py, 1280, 720, c.scale, c.fullscreen, c.maximized), c.area);
    }
}

// Sizes below 160 by 90 are raised to that minimum, negative ones included, and larger sizes pass
// unchanged.
TEST(WindowGeometry, PlaceKeepsAMinimumSize) {
    EXPECT_EQ(placeWidth(100), 160);
    EXPECT_EQ(placeHeight(50), 90);
    EXPECT_EQ(placeWidth(-5), 160);
    EXPECT_EQ(placeWidth(161), 161);
    EXPECT_EQ(placeHeight(91), 91);
}

// At least half of the rectangle's area must lie on one single monitor, and exactly half is
// enough. At x 1820 a width of 200 puts 100 pixels on each of the two. At x -51 only 49 of 100
// columns are visible. The three-monitor row is fully visible, but no monitor holds more than a
// third, so shares are not added up.
TEST(WindowGeometry, HalfOnSomeMonitor) {
    const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const std::vector<MonitorRect> thirds = {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}};
    struct Case { const char* name; const std::vector<MonitorRect>* monitors; MonitorRect r; bool on; } cases[] = {
        {"inside the first", &two, {100, 100, 800, 600}, true},
        {"half on each", &two, {1820, 100, 200, 100}, true},
        {"more on the second", &two, {1821, 100, 200, 100}, true},
        {"half below the bottom", &two, {100, 1030, 100, 100}, true},
        {"less than half on screen", &two, {-51, 100, 100, 100}, false},
        {"a third on each of three", &thirds, {0, 0, 300, 100}, false},
        {"off every monitor", &two, {5000, 5000, 10, 10}, false},
        {"empty size counts as one pixel", &two, {10, 10, 0, 0}, true},
        {"one pixel off screen", &two, {-1, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(halfOnSomeMonitor(c.r, *c.monitors), c.on);
    }
    // With no monitors at all, nothing can be on one.
    EXPECT_FALSE(halfOnSomeMonitor({0, 0, 10, 10}, {}));
}

// The result is an index into the list as passed, or -1 when no other monitor is readable.
// Unreadable entries keep their place, so in {small, nullopt, small} the answer is 2, not 1. Equal
// areas keep the earlier index.
TEST(WindowGeometry, LargestOtherMonitor) {
    const MonitorRect small{0, 0, 1920, 1040}, big{1920, 0, 2560, 1400}, bigToo{4480, 0, 2560, 1400};
    struct Case { const char* name; std::vector<std::optional<MonitorRect>> usable; int own, best; } cases[] = {
        {"the largest other wins", {small, big, small}, 0, 1},
        {"ties go to the first", {small, big, bigToo}, 0, 1},
        {"the own monitor never counts", {small, big, bigToo}, 1, 2},
        {"a smaller one when it is the only other", {big, small}, 0, 1},
        {"unreadable monitors are skipped", {small, std::nullopt, small}, 0, 2},
        {"one monitor", {small}, 0, -1},
        {"only unreadable others", {small, std::nullopt}, 0, -1},
        {"none", {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(largestOtherMonitor(c.usable, c.own), c.best);
    }
}
