#pragma once
// A polled snapshot of one game controller. Main thread, once per frame.
#include <cstdint>

namespace vesk::platform {

struct PadState {
    bool connected = false;
    int32_t type = 0;   // 1 generic (Xbox-like), 2 PlayStation, 4 Steam Deck, 5 Steam Controller
    int32_t family = 0; // 0 generic, 1 PlayStation, 2 Steam Deck, 3 Steam Controller
    float leftX = 0, leftY = 0, rightX = 0, rightY = 0; // -1 to 1, y positive upwards
    float leftTrigger = 0, rightTrigger = 0;            // 0 to 1
    // Bits 0 south, 1 east, 2 west, 3 north, 4 left shoulder, 5 right shoulder, 6 back, 7 start.
    uint8_t buttons = 0;
    // Bits 0 left stick, 1 right stick, 2 up, 3 down, 4 left, 5 right, 6 guide, 7 touchpad click.
    uint8_t buttons2 = 0;
    // Bits 1 left paddle 1, 2 right paddle 1, 3 left paddle 2, 4 right paddle 2.
    uint8_t paddles = 0;
    bool finger0Down = false, finger1Down = false;
    float finger0X = 0, finger0Y = 0, finger1X = 0, finger1Y = 0; // -1 to 1, y positive upwards
};

// Clears `state`; true when a controller is open and `state` holds it. The first controller
// that opens stays in use until it is unplugged; each newly opened one is announced once.
bool readGamepad(PadState& state);

// 2 when the open controller is a Steam Deck, 3 a Steam Controller, else -1.
int valvePadPresent();

// Controller-specific paths that this build does not take: they do nothing or return false.
void gamepadAttach(void* device);
bool gamepadRawInput(void* input);
bool parseSonyReport(unsigned id, const unsigned char* report, unsigned size, PadState& state);
void setValveNative(bool on);
bool readValvePad(PadState& state);
bool parseValveReport(unsigned id, const unsigned char* report, unsigned long size, const PadState& previous,
                      PadState& state);

} // namespace vesk::platform
