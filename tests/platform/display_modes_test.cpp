#include "platform/display_modes.h"
#include "platform/display_modes_internal.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <string>

using namespace vesk;
using engine::DisplayMode;

namespace {

std::string describe(const DisplayMode& m) {
    return std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.bits) + "@" +
           std::to_string(m.freq);
}

} // namespace

TEST(DisplayModes, ConvertsSdlModes) {
    struct Case { const char* name; int w, h; float density; uint32_t format; float hz; DisplayMode expected; } cases[] = {
        {"32-bit", 1920, 1080, 1.0f, SDL_PIXELFORMAT_ARGB8888, 60.0f, {1920, 1080, 32, 60}},
        {"24 bits in 32-bit pixels", 1920, 1080, 1.0f, SDL_PIXELFORMAT_RGB888, 60.0f, {1920, 1080, 32, 60}},
        {"packed 24 bits", 800, 600, 1.0f, SDL_PIXELFORMAT_RGB24, 75.0f, {800, 600, 32, 75}},
        {"16 bits", 640, 480, 1.0f, SDL_PIXELFORMAT_RGB565, 60.0f, {640, 480, 16, 60}},
        {"fourcc counts as 32", 640, 480, 1.0f, SDL_PIXELFORMAT_YV12, 60.0f, {640, 480, 32, 60}},
        {"unknown format counts as 32", 640, 480, 1.0f, SDL_PIXELFORMAT_UNKNOWN, 60.0f, {640, 480, 32, 60}},
        {"no rate", 1024, 768, 1.0f, SDL_PIXELFORMAT_ARGB8888, 0.0f, {1024, 768, 32, 60}},
        {"negative rate", 1024, 768, 1.0f, SDL_PIXELFORMAT_ARGB8888, -1.0f, {1024, 768, 32, 60}},
        {"fractional rate", 1024, 768, 1.0f, SDL_PIXELFORMAT_ARGB8888, 59.94f, {1024, 768, 32, 60}},
        {"rate rounds down", 1024, 768, 1.0f, SDL_PIXELFORMAT_ARGB8888, 143.4f, {1024, 768, 32, 143}},
        {"points times density", 1280, 720, 2.0f, SDL_PIXELFORMAT_ARGB8888, 120.0f, {2560, 1440, 32, 120}},
        {"fractional density rounds", 1366, 768, 1.5f, SDL_PIXELFORMAT_ARGB8888, 60.0f, {2049, 1152, 32, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(platform::convertDisplayMode(c.w, c.h, c.density, c.format, c.hz)), describe(c.expected));
    }
}

TEST(DisplayModes, ListsEachModeOnce) {
    std::vector<DisplayMode> modes;
    // The same resolution at 24 and 32 bits becomes one 32-bit mode.
    platform::addDisplayMode(modes, platform::convertDisplayMode(1920, 1080, 1, SDL_PIXELFORMAT_ARGB8888, 60));
    platform::addDisplayMode(modes, platform::convertDisplayMode(1920, 1080, 1, SDL_PIXELFORMAT_RGB24, 60));
    platform::addDisplayMode(modes, platform::convertDisplayMode(1920, 1080, 1, SDL_PIXELFORMAT_ARGB8888, 144));
    platform::addDisplayMode(modes, platform::convertDisplayMode(1280, 720, 1, SDL_PIXELFORMAT_ARGB8888, 60));
    platform::addDisplayMode(modes, platform::convertDisplayMode(1920, 1080, 1, SDL_PIXELFORMAT_RGB888, 60));
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(describe(modes[0]), "1920x1080x32@60");
    EXPECT_EQ(describe(modes[1]), "1920x1080x32@144");
    EXPECT_EQ(describe(modes[2]), "1280x720x32@60");
}

// Child body: what the display functions give under the driver the parent chose.
TEST(DisplayModesChild, DISABLED_Print) {
    std::string list;
    for (const DisplayMode& m : engine::platformDisplayModes()) list += describe(m) + ";";
    std::printf("\nmodes=<%s> current=<%s>\n", list.c_str(), describe(engine::platformCurrentDisplayMode()).c_str());
    // Asking again uses the one start of the video system.
    std::printf("again=<%s>\n", describe(engine::platformCurrentDisplayMode()).c_str());
}

TEST(DisplayModes, UnderVideoDrivers) {
    struct Case { const char* driver; const char* expected; } cases[] = {
        // The dummy driver offers one 24-bit desktop mode without a refresh rate.
        {"dummy", "modes=<1024x768x32@60;> current=<1024x768x32@60>\nagain=<1024x768x32@60>"},
        // Video cannot start: no modes, and the fallback current mode.
        {"no-such-driver", "modes=<> current=<1920x1080x32@60>\nagain=<1920x1080x32@60>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        test::ChildOptions o;
        o.env["SDL_VIDEODRIVER"] = c.driver;
        // Starting video connects to the session bus; under an X server without one, the bus
        // library's autolaunch attempt leaks a buffer that LeakSanitizer reports. No bus is needed.
        o.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
        auto r = test::runTestInChild("DisplayModesChild.DISABLED_Print", o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}
