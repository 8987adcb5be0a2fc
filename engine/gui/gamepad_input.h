#pragma once
// The gamepad as mouse, keys and camera: once per frame the pad moves a cursor (left stick, right
// touchpad), presses the mouse buttons, sends the keys the scripts bound to its buttons and hands
// its camera share to the camera input. A simulated pad, driven by text commands, stands in for
// a device in automated runs. Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

class Engine;

constexpr int kPadButtonCount = 21;

// A pad's bit for a button name ("a", "lb", "rpadclick", ...; any case), 0 for other names.
std::uint32_t padButtonMask(std::string_view name);

struct PadTouch {
    bool down = false;
    float x = 0, y = 0;  // -1 to 1, y up
};

// One reading of a pad: axes, the 21 buttons as a mask, and the two touchpads.
struct GamePad {
    bool connected = false;
    std::int32_t kind = 0;    // 1 XInput, 2 PlayStation, 3 simulated, 4 Steam Deck, 5 Steam Controller
    std::int32_t layout = 0;  // button labels: 0 Xbox, 1 PlayStation, 2 Steam Deck, 3 Steam Controller
    float lx = 0, ly = 0, rx = 0, ry = 0, lt = 0, rt = 0;
    std::uint32_t buttons = 0;
    std::array<PadTouch, 2> touch{};  // left, right
};

// A touchpad swipe of the simulated pad.
struct PadSwipe {
    float startX = 0, startY = 0, endX = 0, endY = 0;
    std::int32_t frames = 0;
    std::int32_t counter = -1;  // -1 idle
};

struct GamepadState {
    bool simulating = false;
    GamePad simulated;
    std::array<PadSwipe, 2> swipes{};
    std::int32_t lastKind = 0, lastLayout = -1;  // what the connection log last said
    std::uint32_t previous = 0, pressed = 0, held = 0;
    float cursorX = -1, cursorY = -1;
    std::int32_t lastMouseX = INT32_MIN, lastMouseY = INT32_MIN;  // where the pad last put the mouse
    float accelTime = 0;  // seconds at full deflection of the left stick
    bool leftHeld = false, rightHeld = false;
    std::array<std::int32_t, kPadButtonCount> heldKey{};
    std::array<std::int32_t, kPadButtonCount> pressBinding{}, holdBinding{};
    std::array<float, kPadButtonCount> holdTime{};
    std::array<bool, 2> touched{};
    std::array<float, 2> touchX{}, touchY{};
    std::array<float, 2> glideX{}, glideY{};
};

GamepadState& gamepadState();

// One pad step of `dt` seconds; `poll` lets it read the device and move the system pointer. Reads
// the input still queued on the host and appends its own; run it after the window's events are
// polled and before they are dispatched.
void gamepadFrame(Engine& engine, float dt, bool poll);
// One simulation command: "off", a button name with an optional ",0" to release it, an axis
// ("lx,0.5"), "lpad"/"rpad" with "x,y" or "off", "lswipe"/"rswipe" with "x0,y0,x1,y1,frames",
// or "layout" with "deck", "ps", "sc" or anything else for the Xbox labels.
void gamepadSimulate(const std::string& command);

// Appends a mouse move (0), button down (1) or up (2) of button 0 (left) or 1 (right) at (x, y).
void queuePadMouseEvent(std::uint8_t type, std::int32_t button, std::int32_t x, std::int32_t y);
// Appends a key down or up carrying the engine key code.
void queuePadKeyEvent(bool down, std::int32_t key);

// "veskPadBind", "veskPadPressed", "veskPadHeld", "veskPadStatus" and "veskPadLayout".
void registerGamepadNatives(script::VM& vm);

} // namespace vesk::engine
