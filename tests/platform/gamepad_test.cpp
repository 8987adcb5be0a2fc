// The gamepad: classification and conversions by table, and virtual pads read for real.
#include "platform/gamepad.h"
#include "platform/gamepad_internal.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

using namespace vesk::platform;

// The vendor and product must both match: the Deck's product id under another vendor falls back to
// type 1, family 0. The last row sets the PlayStation flag on a Deck and still expects the Deck's
// 4 and 2.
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
    // -32768 / 32767 is slightly below -1, so the exact -1 needs a clamp. The 16384 case shows
    // that the divisor is 32767.
    EXPECT_EQ(padAxis(-32768), -1.0f);
    EXPECT_EQ(padAxis(32767), 1.0f);
    EXPECT_EQ(padAxis(0), 0.0f);
    EXPECT_FLOAT_EQ(padAxis(16384), 16384.0f / 32767.0f);
    // Touchpad fractions run from 0 to 1 with y downwards; the result runs from -1 to 1 with y
    // upwards. So x = 2 * 0.75 - 1 = 0.5 and y = 1 - 2 * 0.25 = 0.5.
    struct Case { float fx, fy, x, y; } points[] = {{0, 0, -1, 1}, {1, 1, 1, -1}, {0.5f, 0.5f, 0, 0}, {0.75f, 0.25f, 0.5f, 0.5f}};
    for (const Case& c : points) {
        // 9 lies outside the result range, so an output left unwritten would show.
        float x = 9, y = 9;
        touchpadPoint(c.fx, c.fy, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(PadKinds, ControllerSpecificEntriesDoNothing) {
    PadState s;
    // A marker value: the last check of this test finds it unchanged if none of the calls wrote
    // the buttons.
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

namespace {

// A virtual controller with every gamepad button and axis, by USB ids. SDL may know a mapping
// for the ids, so buttons and axes are set through the binding SDL reports.
class VirtualPad {
public:
    // The pad is opened twice: as a joystick, through which raw values are set, and as a
    // controller, which knows the bindings. If attaching fails, both pointers stay null and the
    // setters do nothing. The checks are EXPECT because gtest's ASSERT returns a value expression
    // that a constructor does not allow.
    VirtualPad(uint16_t vendor, uint16_t product, const char* name) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.nhats = 1;
        d.vendor_id = vendor;
        d.product_id = product;
        // One bit for each button below the maximum: a maximum of 6 would give (1 << 6) - 1 =
        // 0x3F. The axis mask is built the same way.
        d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        controller_ = index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
        EXPECT_NE(controller_, nullptr) << SDL_GetError();
        // Sticks centred, triggers at rest.
        setAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        // A trigger rests at the low end of its raw axis. Left at a raw 0, it would read as about
        // half pressed.
        setAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    // Does nothing more if the test has already unplugged the pad.
    ~VirtualPad() { unplug(); }

    // Takes the raw axis value. The ASSERT leaves just this function, so the calling test runs on
    // after a missing binding.
    void setAxis(SDL_GameControllerAxis axis, int16_t value) {
        if (!controller_) return;
        const SDL_GameControllerButtonBind b = SDL_GameControllerGetBindForAxis(controller_, axis);
        ASSERT_EQ(b.bindType, SDL_CONTROLLER_BINDTYPE_AXIS) << "axis " << axis;
        SDL_JoystickSetVirtualAxis(joystick_, b.value.axis, value);
    }
    void setButton(SDL_GameControllerButton button, bool down) {
        if (!controller_) return;
        const SDL_GameControllerButtonBind b = SDL_GameControllerGetBindForButton(controller_, button);
        if (b.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON) {
            SDL_JoystickSetVirtualButton(joystick_, b.value.button, down ? 1 : 0);
        } else if (b.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
            // Writes the whole hat: pressing a second direction on the same hat replaces the
            // first, and any release centres it.
            SDL_JoystickSetVirtualHat(joystick_, b.value.hat.hat, static_cast<Uint8>(down ? b.value.hat.hat_mask : 0));
        } else {
            ADD_FAILURE() << "button " << button << " has no binding";
        }
    }
    // False for a button that SDL's mapping for these ids leaves out, and also when no controller
    // is open.
    bool hasButton(SDL_GameControllerButton button) {
        return controller_ && SDL_GameControllerGetBindForButton(controller_, button).bindType != SDL_CONTROLLER_BINDTYPE_NONE;
    }
    void unplug() {
        if (!joystick_) return;
        SDL_GameControllerClose(controller_);
        controller_ = nullptr;
        // The id has to be read while the joystick is still open. Device indexes shift as pads
        // come and go, so the loop below finds the device to detach by this id.
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    }

private:
    // Null after unplugging or a failed open; unplug() tests this pointer, the setters test
    // controller_.
    SDL_Joystick* joystick_ = nullptr;
    SDL_GameController* controller_ = nullptr;
};

struct Read {
    bool ok = false;
    PadState state;
    std::string printed;
};

// Does one read and keeps what it printed. Capturing covers readGamepad alone, so the announcement
// can be compared exactly.
Read readPad() {
    Read r;
    // Stale values go in on purpose: with no pad, the read has to reset the state, not just return
    // false.
    r.state.connected = true; // must be cleared
    r.state.leftX = 0.5f;
    testing::internal::CaptureStdout();
    r.ok = readGamepad(r.state);
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

} // namespace

// The steps depend on their order, because the reader remembers from one read to the next which
// pad it has announced. Each pad is unplugged when its block ends, so the next step starts without
// it.
TEST(LiveGamepad, VirtualPads) {
    Read none = readPad();
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.state.connected);
    EXPECT_EQ(none.state.leftX, 0.0f);
    EXPECT_EQ(none.printed, "");
    // -1 is the answer with no pad and also with a pad of another vendor; the Valve pads below
    // give 2 and 3.
    EXPECT_EQ(valvePadPresent(), -1);

    {
        VirtualPad xbox(0x045E, 0x028E, "Test Xbox");
        Read r = readPad();
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.state.connected);
        EXPECT_EQ(r.state.type, 1);
        EXPECT_EQ(r.state.family, 0);
        EXPECT_EQ(r.printed, "[info] controller: Test Xbox (vendor 045e, product 028e)\n");
        EXPECT_EQ(r.state.leftTrigger, 0.0f) << "a trigger at rest";
        EXPECT_EQ(r.state.rightTrigger, 0.0f);
        EXPECT_EQ(valvePadPresent(), -1);

        // SDL's y axes grow downwards and the state's grow upwards, so the signs swap: raw -32768
        // must come out as 1 and raw 32767 as -1.
        xbox.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
        xbox.setAxis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
        xbox.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
        xbox.setAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
        xbox.setButton(SDL_CONTROLLER_BUTTON_A, true);
        xbox.setButton(SDL_CONTROLLER_BUTTON_START, true);
        xbox.setButton(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
        xbox.setButton(SDL_CONTROLLER_BUTTON_GUIDE, true);
        r = readPad();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.printed, "") << "announced once";
        EXPECT_EQ(r.state.leftY, 1.0f) << "a stick pushed fully up";
        EXPECT_EQ(r.state.rightY, -1.0f);
        EXPECT_EQ(r.state.leftX, 1.0f);
        EXPECT_EQ(r.state.rightTrigger, 1.0f);
        // Four buttons are held and four bits are set, two in each field: 0x80 + 0x01 here and
        // 0x40 + 0x04 in buttons2. A lost or an extra button would change one of the sums.
        EXPECT_EQ(r.state.buttons, 0x81);
        EXPECT_EQ(r.state.buttons2, 0x44);
        EXPECT_EQ(r.state.paddles, 0);
        EXPECT_FALSE(r.state.finger0Down) << "virtual pads have no touchpad";

        // Unplugged, and another plugged in before the next read.
        xbox.unplug();
        // No read happens while the pads are swapped, so the reader has to notice by itself that
        // its pad is gone and take the new one. The buttons held on the first pad must not carry
        // over.
        VirtualPad dualSense(0x054C, 0x0CE6, "Test DualSense");
        r = readPad();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.state.type, 2);
        EXPECT_EQ(r.state.family, 1);
        EXPECT_EQ(r.state.buttons, 0);
        EXPECT_EQ(r.printed, "[info] controller: Test DualSense (vendor 054c, product 0ce6)\n");
        // The second read of the same pad is silent.
        EXPECT_EQ(readPad().printed, "");
    }

    // The last field is what valvePadPresent() must return for the pad.
    struct Case { uint16_t product; const char* name; int type, family, valve; } valve[] = {
        {0x1205, "Test Deck", 4, 2, 2},
        {0x1142, "Test Steam Controller", 5, 3, 3},
    };
    for (const Case& c : valve) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so two Valve pads are not plugged in together.
        VirtualPad pad(0x28DE, c.product, c.name);
        Read r = readPad();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.state.type, c.type);
        EXPECT_EQ(r.state.family, c.family);
        EXPECT_EQ(valvePadPresent(), c.valve);
        EXPECT_NE(r.printed.find(c.name), std::string::npos) << r.printed;
    }

    {
        // Ids SDL does not know: the mapping comes from the virtual pad's own buttons.
        VirtualPad generic(0x1234, 0x5678, "Test Generic");
        // Stops here if the mapping has no paddles; the checks below would otherwise fail for that
        // reason alone.
        ASSERT_TRUE(generic.hasButton(SDL_CONTROLLER_BUTTON_PADDLE1));
        generic.setButton(SDL_CONTROLLER_BUTTON_PADDLE1, true); // upper right
        generic.setButton(SDL_CONTROLLER_BUTTON_PADDLE4, true); // lower left
        generic.setButton(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
        generic.setButton(SDL_CONTROLLER_BUTTON_Y, true);
        Read r = readPad();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.state.type, 1);
        // One bit for each paddle held: 0x08 + 0x04 = 0x0C.
        EXPECT_EQ(r.state.paddles, 0x0C) << "right paddle 1 and left paddle 2";
        EXPECT_EQ(r.state.buttons2, 0x02);
        EXPECT_EQ(r.state.buttons, 0x08);
    }

    // With the last pad gone, the read must give the same empty result as at the start, though
    // pads have been read in between.
    Read gone = readPad();
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(gone.state.connected);
    EXPECT_EQ(gone.state.leftX, 0.0f);
    EXPECT_EQ(valvePadPresent(), -1);
}
