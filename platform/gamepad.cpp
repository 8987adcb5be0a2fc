/*
 * Reads one controller through SDL into a PadState snapshot. A readGamepad call starts the SDL
 * subsystem if that has not been tried yet, refreshes the pads, drops an unplugged one, looks for
 * a replacement and then converts axes, buttons and touchpads. gSystem and gPad carry the state
 * between calls without a lock, so the calls have to stay on one thread. valvePadPresent looks at
 * the pad readGamepad opened and opens none itself.
 */
#include "platform/gamepad.h"
#include "platform/gamepad_internal.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

namespace vesk::platform {

namespace {

// Failed is final: a subsystem that did not start is not tried again, and readGamepad then returns
// false on later calls.
enum class PadSystem { NotTried, Ready, Failed };

PadSystem gSystem = PadSystem::NotTried;
SDL_GameController* gPad = nullptr; // the one open controller

constexpr uint16_t kValve = 0x28DE;

PadKind padKind(SDL_GameController* pad) {
    const SDL_GameControllerType t = SDL_GameControllerGetType(pad);
    const bool playStation = t == SDL_CONTROLLER_TYPE_PS3 || t == SDL_CONTROLLER_TYPE_PS4 || t == SDL_CONTROLLER_TYPE_PS5;
    return classifyPad(SDL_GameControllerGetVendor(pad), SDL_GameControllerGetProduct(pad), playStation);
}

// Called only while gPad is null, so the log line appears once per opened pad. The loop goes on
// past a device that is no game controller or fails to open; when none works, gPad stays null and
// the next readGamepad call scans again.
void openFirstPad() {
    for (int i = 0; i < SDL_NumJoysticks() && !gPad; ++i) {
        if (SDL_IsGameController(i)) gPad = SDL_GameControllerOpen(i);
    }
    if (!gPad) return;
    const char* name = SDL_GameControllerName(gPad);
    std::printf("[info] controller: %s (vendor %04x, product %04x)\n", name ? name : "?",
                SDL_GameControllerGetVendor(gPad), SDL_GameControllerGetProduct(gPad));
    std::fflush(stdout);
}

// Bit i stands for order[i], so the array order is the bit layout of the PadState field. With A
// and START held, kButtons gives 1 | 128 = 129. An INVALID entry keeps its bit at 0.
uint8_t bitsOf(SDL_GameController* pad, const SDL_GameControllerButton (&order)[8]) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        if (order[i] != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(pad, order[i]))
            bits |= static_cast<uint8_t>(1u << i);
    }
    return bits;
}

float axis(SDL_GameController* pad, SDL_GameControllerAxis a) { return padAxis(SDL_GameControllerGetAxis(pad, a)); }

} // namespace

// The Valve ids are tested first and so win over the playStation flag. 0x1142 & ~0x40 is 0x1102,
// so both of these product ids give {5, 3}.
PadKind classifyPad(uint16_t vendor, uint16_t product, bool playStation) {
    if (vendor == kValve && product == 0x1205) return {4, 2};
    // The wired and wireless Steam Controllers differ in bit 6 of the product id.
    if (vendor == kValve && (product & ~0x40u) == 0x1102) return {5, 3};
    if (playStation) return {2, 1};
    return {1, 0};
}

// 32767 gives exactly 1; -32768 would give about -1.00003, which the clamp brings back to -1.
float padAxis(int16_t raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

// For example (0.25, 0.25) becomes (-0.5, 0.5), and the centre (0.5, 0.5) becomes (0, 0).
void touchpadPoint(float fx, float fy, float& x, float& y) {
    x = 2.0f * fx - 1.0f;
    y = 1.0f - 2.0f * fy;
}

bool readGamepad(PadState& state) {
    state = PadState{};
    if (gSystem == PadSystem::NotTried) {
        // Set before the subsystem starts; it lets input arrive while the window has no focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        gSystem = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? PadSystem::Ready : PadSystem::Failed;
    }
    if (gSystem != PadSystem::Ready) return false;

    SDL_GameControllerUpdate();
    // Closing comes before the search, so another pad can take over within the same call.
    if (gPad && !SDL_GameControllerGetAttached(gPad)) {
        SDL_GameControllerClose(gPad);
        gPad = nullptr;
    }
    if (!gPad) openFirstPad();
    if (!gPad) return false;

    state.connected = true;
    const PadKind kind = padKind(gPad);
    state.type = kind.type;
    state.family = kind.family;

    state.leftX = axis(gPad, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's stick y grows downwards, PadState's upwards.
    state.leftY = -axis(gPad, SDL_CONTROLLER_AXIS_LEFTY);
    state.rightX = axis(gPad, SDL_CONTROLLER_AXIS_RIGHTX);
    state.rightY = -axis(gPad, SDL_CONTROLLER_AXIS_RIGHTY);
    state.leftTrigger = std::max(0.0f, axis(gPad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    state.rightTrigger = std::max(0.0f, axis(gPad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));

    static constexpr SDL_GameControllerButton kButtons[8] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START};
    static constexpr SDL_GameControllerButton kButtons2[8] = {
        SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_DPAD_UP,
        SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
        SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_TOUCHPAD};
    // SDL2 numbers the paddles upper right, upper left, lower right, lower left.
    static constexpr SDL_GameControllerButton kPaddles[8] = {
        SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_BUTTON_PADDLE2, SDL_CONTROLLER_BUTTON_PADDLE1,
        SDL_CONTROLLER_BUTTON_PADDLE4, SDL_CONTROLLER_BUTTON_PADDLE3, SDL_CONTROLLER_BUTTON_INVALID,
        SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_BUTTON_INVALID};
    state.buttons = bitsOf(gPad, kButtons);
    state.buttons2 = bitsOf(gPad, kButtons2);
    state.paddles = bitsOf(gPad, kPaddles);

    // PadState holds two touch points, so at most two touchpads are read, and only finger 0 of
    // each. A failed read or a lifted finger leaves that point at false and 0, 0.
    const int touchpads = std::min(SDL_GameControllerGetNumTouchpads(gPad), 2);
    for (int t = 0; t < touchpads; ++t) {
        Uint8 down = 0;
        float fx = 0, fy = 0, pressure = 0;
        if (SDL_GameControllerGetTouchpadFinger(gPad, t, 0, &down, &fx, &fy, &pressure) != 0 || !down) continue;
        if (t == 0) {
            state.finger0Down = true;
            touchpadPoint(fx, fy, state.finger0X, state.finger0Y);
        } else {
            state.finger1Down = true;
            touchpadPoint(fx, fy, state.finger1X, state.finger1Y);
        }
    }
    return true;
}

// Gives -1 until readGamepad has opened a pad.
int valvePadPresent() {
    if (!gPad) return -1;
    const PadKind kind = padKind(gPad);
    if (kind.type == 4) return 2;
    if (kind.type == 5) return 3;
    return -1;
}

void gamepadAttach(void*) {}
bool gamepadRawInput(void*) { return false; }
bool parseSonyReport(unsigned, const unsigned char*, unsigned, PadState&) { return false; }
void setValveNative(bool) {}
bool readValvePad(PadState&) { return false; }
bool parseValveReport(unsigned, const unsigned char*, unsigned long, const PadState&, PadState&) { return false; }

} // namespace vesk::platform
