// The gamepad: classification and conversions by table, and virtual pads read for real.
#include "platform/gamepad.h"
#include "platform/gamepad_internal.h"

#include <gtest/gtest.h>

using namespace vesk::platform;

TEST(PadKinds, ByIdsThenBySdl) {
    struct Case { const char* name; uint16_t vendor, product; bool playStation; int type, family; } cases[] = {
        {"Xbox 360", 0x045E, 0x028E, false, 1, 0},
        {"DualSense", 0x054C, 0x0CE6, true, 2, 1},
        {"Steam Deck", 0x28DE, 0x1205, false, 4, 2},
        {"Steam Controller, wired", 0x28DE, 0x1102, false, 5, 3},
        {"Steam Controller, wireless", 0x28DE, 0x1142, false, 5, 3},
        {"other Valve product", 0x28DE, 0x1206, false, 1, 0},
        {"Deck id from another vendor", 0x045E, 0x1205, false, 1, 0},
        {"Valve ids win over the PlayStation type", 0x28DE, 0x1205, true, 4, 2},
    };
    for (const Case& c : cases) {
        PadKind k = classifyPad(c.vendor, c.product, c.playStation);
        EXPECT_EQ(k.type, c.type) << c.name;
        EXPECT_EQ(k.family, c.family) << c.name;
    }
}

TEST(PadKinds, AxesAndTouchpad) {
    EXPECT_EQ(padAxis(-32768), -1.0f);
    EXPECT_EQ(padAxis(32767), 1.0f);
    EXPECT_EQ(padAxis(0), 0.0f);
    EXPECT_FLOAT_EQ(padAxis(16384), 16384.0f / 32767.0f);
    struct Case { float fx, fy, x, y; } points[] = {{0, 0, -1, 1}, {1, 1, 1, -1}, {0.5f, 0.5f, 0, 0}, {0.75f, 0.25f, 0.5f, 0.5f}};
    for (const Case& c : points) {
        float x = 9, y = 9;
        touchpadPoint(c.fx, c.fy, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(PadKinds, ControllerSpecificEntriesDoNothing) {
    PadState s;
    s.buttons = 3;
    unsigned char report[4] = {1, 2, 3, 4};
    gamepadAttach(nullptr);
    setValveNative(true);
    EXPECT_FALSE(gamepadRawInput(nullptr));
    EXPECT_FALSE(parseSonyReport(1, report, 4, s));
    EXPECT_FALSE(readValvePad(s));
    EXPECT_FALSE(parseValveReport(1, report, 4, s, s));
    EXPECT_EQ(s.buttons, 3);
}
