#pragma once
// Fixture of the tests that open real windows: the X11 driver of the test X server, and
// windows that report why they failed to open.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vesk::test {

class LiveWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Video starts once per process, with the driver named here.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // No session bus is needed; without one the bus library would try to start one.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    }

    static platform::WindowDesc desc(int width, int height) {
        platform::WindowDesc d;
        d.width = width;
        d.height = height;
        d.title = u"vesk test";
        return d;
    }

    static std::unique_ptr<platform::Window> openWindow(const platform::WindowDesc& d) {
        auto w = platform::createWindow();
        std::string error;
        if (!w->open(d, &error)) {
            ADD_FAILURE() << "open: " << error;
            return nullptr;
        }
        return w;
    }
};

} // namespace vesk::test
