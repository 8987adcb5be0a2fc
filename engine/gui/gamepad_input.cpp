// The gamepad as mouse, keys and camera, the simulated pad and the "veskPad..." natives.
#include "engine/gui/gamepad_input.h"

#include "core/log.h"
#include "engine/display.h"
#include "engine/engine.h"
#include "engine/gui/camera_input.h"
#include "engine/gui/key_codes.h"
#include "engine/runtime/host.h"
#include "engine/runtime/settings.h"
#include "engine/runtime/window_object.h"
#include "platform/gamepad.h"
#include "platform/window.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::engine {

using platform::InputEvent;
using script::Value;

namespace {

// A name's index here is its bit in every button mask and its slot in the binding arrays, so
// PadBit and the shifts in fromDevice have to follow this order. Entries stay lower case because
// padButtonMask lowers only its input before comparing.
constexpr const char* kButtonNames[kPadButtonCount] = {
    "a",  "b",    "x",    "y",     "lb",    "rb",        "back",      "start", "l3", "r3", "up",
    "down", "left", "right", "guide", "lpadclick", "rpadclick", "l4",    "r4", "l5", "r5"};

// Positions in kButtonNames of the buttons that gamepadFrame treats by hand; "lb" is the fifth
// name, hence 4.
enum PadBit : int {
    kA = 0, kB = 1, kLb = 4, kStart = 7, kR3 = 9, kLpadClick = 15, kRpadClick = 16, kL4 = 17, kR4 = 18
};
constexpr std::uint32_t bit(int i) { return 1u << i; }

// Indexed by GamePad::kind; logConnection clamps to 0..5, so a new kind needs both an entry here
// and a wider clamp.
constexpr const char* kKindNames[] = {"empty", "XInput", "PlayStation", "simulated", "Steam Deck", "Steam Controller"};
constexpr const char* kLayoutNames[] = {"Xbox", "PlayStation", "Steam Deck", "Steam Controller"};
// The strings veskPadLayout returns to scripts, in the same order as kLayoutNames.
constexpr const char* kLayoutResults[] = {"xbox", "playstation", "deck", "steamcontroller"};

// Pixels kept free between the pad's cursor and the window edge. What the left stick pushes beyond
// this limit pans the camera instead.
constexpr float kCursorMargin = 12.0f;

// The device's snapshot as the frame reads a pad.
GamePad fromDevice(const platform::PadState& p) {
    GamePad pad;
    pad.connected = p.connected;
    pad.kind = p.type;
    pad.layout = p.family;
    pad.lx = p.leftX;
    pad.ly = p.leftY;
    pad.rx = p.rightX;
    pad.ry = p.rightY;
    pad.lt = p.leftTrigger;
    pad.rt = p.rightTrigger;
    // Face buttons to start, then stick presses to the touchpad click, then the four paddles
    // (l4, r4, l5, r5 from bit 17).
    pad.buttons = std::uint32_t(p.buttons) | std::uint32_t(p.buttons2) << 8 | std::uint32_t(p.paddles >> 1 & 0xF) << 17;
    // Finger 0 belongs to the left touchpad and finger 1 to the right one, the order that touched,
    // touchX and the glide arrays share.
    pad.touch[0] = {p.finger0Down, p.finger0X, p.finger0Y};
    pad.touch[1] = {p.finger1Down, p.finger1X, p.finger1Y};
    return pad;
}

// Plays each running swipe by one frame. With frames = 2 the finger is down at 0, 1/2 and all of
// the way, then one more frame reports it lifted at the end point before the counter returns to
// -1. That lifted frame is what lets the touchpad code start its glide. frames is never 0 here,
// since gamepadSimulate starts a swipe only with a positive count.
void advanceSwipes(GamepadState& s) {
    for (int i = 0; i < 2; ++i) {
        PadSwipe& w = s.swipes[i];
        if (w.counter < 0) continue;
        const float t = static_cast<float>(std::min(w.counter, w.frames)) / static_cast<float>(w.frames);
        PadTouch& touch = s.simulated.touch[i];
        touch.down = w.counter <= w.frames;
        touch.x = w.startX + (w.endX - w.startX) * t;
        touch.y = w.startY + (w.endY - w.startY) * t;
        w.counter = w.counter <= w.frames ? w.counter + 1 : -1;
    }
}

void logConnection(GamepadState& s, const GamePad& pad) {
    // A missing pad counts as layout -1, which is also the initial lastLayout, so starting without
    // a pad logs nothing.
    const std::int32_t layout = pad.connected ? pad.layout : -1;
    if (pad.kind == s.lastKind && layout == s.lastLayout) return;
    if (pad.connected) {
        char line[96];
        std::snprintf(line, sizeof line, "controller: connected (%s, %s buttons)", kKindNames[std::clamp(pad.kind, 0, 5)],
                      kLayoutNames[std::clamp(pad.layout, 0, 3)]);
        logWrite(LogLevel::Info, line);
    } else {
        logWrite(LogLevel::Info, "controller: disconnected");
    }
    s.lastKind = pad.connected ? pad.kind : 0;
    s.lastLayout = layout;
}

// For a 1920 pixel width the result lies in 12 to 1907. The lower bound is applied last, so a
// window under 25 pixels gives 12 whatever v is.
float clampMargin(float v, float size) { return std::max(kCursorMargin, std::min(v, size - 1.0f - kCursorMargin)); }

float factor(script::VM& vm, std::u16string_view key) {
    const float f = settingNumber(vm, key, 1.0f);
    // The NaN test comes first because std::clamp hands NaN through, and it would then spread into
    // the cursor position.
    return std::isnan(f) ? 1.0f : std::clamp(f, 0.25f, 2.5f);
}

// A stick past its dead zone, rescaled so the edge of the zone is 0.
void deadZone(float& x, float& y, float zone) {
    const float m = std::hypot(x, y);
    // Being past the zone also means m is not 0, which the division below relies on.
    if (!(m > zone)) {
        x = y = 0;
        return;
    }
    // With a zone of 0.24, a stick at (0.62, 0) has (0.62 - 0.24) / 0.76 = 0.5 and comes out as
    // (0.5, 0). The cap at 1 handles sticks whose diagonals exceed length 1.
    const float k = std::min((m - zone) / (1.0f - zone), 1.0f) / m;
    x *= k;
    y *= k;
}

// The trigger version of the dead zone: 0.12 and less is 0, 0.56 gives 0.5 and 1 gives 1.
float triggerZone(float t) { return t > 0.12f ? std::min((t - 0.12f) / 0.88f, 1.0f) : 0.0f; }

// Scales a vector to |v|^power keeping its direction.
void curve(float& x, float& y, float power) {
    const float m = std::hypot(x, y);
    // A centred stick stays at 0; going on would divide by zero.
    if (!(m > 0)) return;
    const float k = std::pow(m, power) / m;
    x *= k;
    y *= k;
}

// True only when the global MAIN holds an object whose gameUI variable resolves to a non-null
// object; a gap anywhere along that chain gives false.
bool mainHasGameUi(script::VM& vm) {
    const Value* main = vm.findGlobal(u"MAIN");
    if (!main || !main->is(script::Tag::Object) || !main->objectPtr()) return false;
    const Value* slot = main->objectPtr()->findVar(u"gameUI");
    if (!slot) return false;
    const Value ui = vm.resolve(*slot);
    return ui.is(script::Tag::Object) && ui.objectPtr() != nullptr;
}

// Releases whatever the pad holds, at the mouse position.
void releaseAll(GamepadState& s, std::int32_t mouseX, std::int32_t mouseY) {
    if (s.leftHeld) queuePadMouseEvent(InputEvent::ButtonReleased, InputEvent::Left, mouseX, mouseY);
    if (s.rightHeld) queuePadMouseEvent(InputEvent::ButtonReleased, InputEvent::Right, mouseX, mouseY);
    s.leftHeld = s.rightHeld = false;
    // Goes by the key that was actually sent down, not by the current binding, so a button rebound
    // or unbound while held still gets its matching key up.
    for (std::int32_t& key : s.heldKey) {
        if (key != 0) queuePadKeyEvent(false, key);
        key = 0;
    }
    // With previous at 0, a button that is still down when the pad takes over again counts as
    // newly pressed.
    s.held = s.previous = s.pressed = 0;
    s.accelTime = 0;
    // Forgetting the touches makes the next contact only record its position, so the cursor and
    // camera do not jump by the distance from the old one.
    s.touched = {};
    s.glideX = {};
    s.glideY = {};
    cameraPadInput(CameraPad{});
}

// A script string as 8-bit text, characters above 127 as "?".
std::string narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    // The replacement occurs in no button name, so such text simply fails the lookup.
    for (char16_t c : text) out.push_back(c > 127 ? '?' : static_cast<char>(c));
    return out;
}

// Leaves `out` untouched when the resolved value is not a string.
bool stringArg(script::VM& vm, const Value& v, std::u16string& out) {
    const Value r = vm.resolve(v);
    if (!r.is(script::Tag::String)) return false;
    out = r.str();
    return true;
}

// Reads the masks as the last gamepadFrame left them, so a press stays visible to scripts until
// the next frame recomputes it. Unknown names give an empty mask and therefore false.
Value padBitNative(script::VM& vm, int argc, const Value* argv, bool pressed) {
    std::u16string name;
    if (argc < 1 || !stringArg(vm, argv[0], name)) return Value::boolean(false);
    const std::uint32_t mask = padButtonMask(narrow(name));
    const GamepadState& s = gamepadState();
    return Value::boolean((mask & (pressed ? s.pressed : s.held)) != 0);
}

} // namespace

std::uint32_t padButtonMask(std::string_view name) {
    std::string lower(name);
    // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < kPadButtonCount; ++i)
        if (lower == kButtonNames[i]) return bit(i);
    return 0;
}

// One state for the whole process, shared by the frame step, the simulation commands and the
// natives of whichever VM calls them.
GamepadState& gamepadState() {
    static GamepadState state;
    return state;
}

void queuePadMouseEvent(std::uint8_t type, std::int32_t button, std::int32_t x, std::int32_t y) {
    InputEvent e;
    e.kind = type;
    e.button = button;
    e.x = x;
    e.y = y;
    // Adds to the same queue that gamepadFrame scans for the mouse position; that scan has to be
    // finished before anything is queued.
    host().events.push_back(e);
}

void queuePadKeyEvent(bool down, std::int32_t key) {
    InputEvent e;
    e.kind = down ? InputEvent::KeyPressed : InputEvent::KeyReleased;
    e.keyCode = static_cast<std::uint32_t>(key);
    host().events.push_back(e);
}

// Works in a fixed order: read the pad, settle where the mouse is, compute button edges, move the
// cursor, then queue the mouse move, mouse buttons and keys, and last hand over the camera share.
// The sticks and touchpads come before the mouse events so that clicks carry this frame's
// position.
void gamepadFrame(Engine& engine, float dt, bool poll) {
    Display* d = display();
    WindowObj* window = d ? dynamic_cast<WindowObj*>(d->currentWindow.get()) : nullptr;
    if (!window) return;
    script::VM& vm = *engine.vm;
    GamepadState& s = gamepadState();

    const bool on = settingNumber(vm, u"veskController", 1.0f) != 0.0f;
    // lastKind is still the previous frame's here, because this frame's reading only follows
    // below.
    platform::setValveNative(poll && on && window->hasFocus && s.lastKind != 1);

    GamePad pad;
    // A running simulation replaces the device entirely, even when `poll` is set.
    if (s.simulating) {
        advanceSwipes(s);
        pad = s.simulated;
    } else if (poll) {
        platform::PadState device;
        if (platform::readGamepad(device)) pad = fromDevice(device);
    }
    // A non-finite reading (a simulation command can give one) would stick in the cursor for good.
    for (float* v : {&pad.lx, &pad.ly, &pad.rx, &pad.ry, &pad.lt, &pad.rt, &pad.touch[0].x, &pad.touch[0].y,
                     &pad.touch[1].x, &pad.touch[1].y})
        if (!std::isfinite(*v)) *v = 0;
    logConnection(s, pad);

    // At least 1 by 1, so the sizes stay positive without a platform window or with an empty one.
    const int w = d->window ? std::max(1, d->window->pixelWidth()) : 1;
    const int h = d->window ? std::max(1, d->window->pixelHeight()) : 1;
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    std::int32_t mouseX = d->cursor.valid ? d->cursor.x : w / 2;
    std::int32_t mouseY = d->cursor.valid ? d->cursor.y : h / 2;
    // Events still waiting in the queue are newer than the display's cursor, so the last one
    // carrying a position wins.
    for (const InputEvent& e : host().events) {
        if (e.kind == InputEvent::PointerMoved || e.kind == InputEvent::ButtonPressed ||
            e.kind == InputEvent::ButtonReleased) {
            mouseX = e.x;
            mouseY = e.y;
        }
    }

    if (!on || !pad.connected || !window->hasFocus) {
        // The release has to happen only once: releaseAll clears these three fields, and the
        // following frames without an active pad leave here.
        if (s.previous == 0 && !s.leftHeld && !s.rightHeld) return;
        releaseAll(s, mouseX, mouseY);
        return;
    }

    // Bindings last only as long as the game UI does. Keys already down are not lost, since
    // heldKey remembers them apart from the bindings.
    if (!mainHasGameUi(vm)) {
        s.pressBinding = {};
        s.holdBinding = {};
    }
    // A position other than the one the pad last set means something else moved the mouse, and the
    // cursor jumps there. Otherwise it keeps its fraction: at 0.3 pixels a frame a slow stick
    // still advances, which rounding each frame would swallow.
    if (mouseX != s.lastMouseX || mouseY != s.lastMouseY || s.cursorX < 0) {
        s.cursorX = static_cast<float>(mouseX);
        s.cursorY = static_cast<float>(mouseY);
    }
    const float C = factor(vm, u"veskControllerCursor");
    const float K = factor(vm, u"veskControllerCamera");
    const bool invert = settingNumber(vm, u"veskControllerInvertTilt", 0.0f) != 0.0f;

    float lx = pad.lx, ly = pad.ly, rx = pad.rx, ry = pad.ry;
    deadZone(lx, ly, 0.24f);
    deadZone(rx, ry, 0.27f);
    const float lt = triggerZone(pad.lt), rt = triggerZone(pad.rt);

    const std::uint32_t before = s.previous;
    // Edges against the last frame: with 0011 before and 0110 now, pressed is 0100 and released is
    // 0001.
    s.pressed = pad.buttons & ~before;
    s.held = pad.buttons;
    s.previous = pad.buttons;
    const std::uint32_t released = before & ~pad.buttons;

    // Left stick: the cursor, or with lb the camera.
    float panX = 0, panY = 0;
    // Takes its arguments by value, so curving them leaves the stick values alone, and adds to the
    // pan so that several sources can contribute in one frame. Half a deflection gives about a
    // third of the full speed (0.5^1.6 = 0.33).
    auto pan = [&](float ex, float ey) {
        curve(ex, ey, 1.6f);
        panX += ex * 1.1f * K * dt;
        panY += ey * 1.1f * K * dt;
    };
    if (s.held & bit(kLb)) {
        // The stick's y points up while the screen's points down, hence the sign.
        pan(lx, -ly);
        s.accelTime = 0;
    } else if (lx == 0 && ly == 0) {
        s.accelTime = 0;
    } else {
        const float m = std::hypot(lx, ly);
        // Counts only time spent beyond 0.9 deflection; easing off starts it again.
        s.accelTime = m > 0.9f ? s.accelTime + dt : 0.0f;
        // No boost for the first 0.3 s, then a linear rise to 2.4 times at 0.9 s; at 0.6 s it is 1
        // + 1.4 * 0.5 = 1.7.
        const float boost = 1.0f + 1.4f * std::clamp((s.accelTime - 0.3f) / 0.6f, 0.0f, 1.0f);
        const float over = overWorld(vm, window) ? 1.0f : 0.7f;
        // k already holds the magnitude and is multiplied by the stick vector again, so speed
        // grows with the square: half a deflection moves a quarter as fast. Both axes scale with
        // the window height, which keeps the stick's direction on wide windows.
        const float k = m * 0.8f * H * C * boost * over * dt;
        const float x = s.cursorX + lx * k, y = s.cursorY - ly * k;
        s.cursorX = clampMargin(x, W);
        s.cursorY = clampMargin(y, H);
        // An axis pans only if the clamp changed it and the stick pushes towards that edge. Held
        // against the left margin, x is below 12 and lx negative, so lx goes to the camera while y
        // still moves the cursor.
        const float ex = ((s.cursorX > x && lx < 0) || (s.cursorX < x && lx > 0)) ? lx : 0.0f;
        const float ey = ((s.cursorY > y && ly > 0) || (s.cursorY < y && ly < 0)) ? -ly : 0.0f;
        pan(ex, ey);
    }

    // Right touchpad: a trackball for the cursor, gliding on after the finger lifts.
    {
        const PadTouch& t = pad.touch[1];
        if (t.down) {
            // Movement is a difference between two touches, so the first frame of a contact only
            // records its position and stops an earlier glide.
            if (s.touched[1]) {
                const float dx = (t.x - s.touchX[1]) * 0.6f * H * C;
                const float dy = -(t.y - s.touchY[1]) * 0.6f * H * C;
                s.cursorX = clampMargin(s.cursorX + dx, W);
                s.cursorY = clampMargin(s.cursorY + dy, H);
                // The glide is a speed in pixels per second, averaged half and half with the
                // previous one to smooth jitter. A frame of zero length has no speed and would
                // divide by zero.
                if (dt > 0) {
                    s.glideX[1] = 0.5f * s.glideX[1] + 0.5f * dx / dt;
                    s.glideY[1] = 0.5f * s.glideY[1] + 0.5f * dy / dt;
                }
            } else {
                s.glideX[1] = s.glideY[1] = 0;
            }
            s.touchX[1] = t.x;
            s.touchY[1] = t.y;
        } else if (s.glideX[1] != 0 || s.glideY[1] != 0) {
            // Clicking the pad stops the glide, so the cursor does not drift away under the click.
            if (s.held & bit(kRpadClick)) s.glideX[1] = s.glideY[1] = 0;
            s.cursorX = clampMargin(s.cursorX + s.glideX[1] * dt, W);
            s.cursorY = clampMargin(s.cursorY + s.glideY[1] * dt, H);
            // An exponential of dt decays alike at any frame rate: about 37 % of the speed is left
            // after 0.2 s. Below 40 pixels per second the glide ends instead of creeping on.
            const float decay = std::exp(-5.0f * dt);
            s.glideX[1] *= decay;
            s.glideY[1] *= decay;
            if (std::hypot(s.glideX[1], s.glideY[1]) < 40.0f) s.glideX[1] = s.glideY[1] = 0;
        }
        s.touched[1] = t.down;
    }

    // Left touchpad: turns the camera, or with l4 drags it.
    float turnX = 0, turnY = 0;
    {
        const PadTouch& t = pad.touch[0];
        if (t.down) {
            if (s.touched[0]) {
                const float dx = t.x - s.touchX[0], dy = t.y - s.touchY[0];
                // With l4 the finger drags the view and builds up a glide; without it the finger
                // turns the camera and clears the glide, so a turn ends when the finger lifts.
                if (s.held & bit(kL4)) {
                    const float stepX = -0.8f * dx * K, stepY = 0.8f * dy * K;
                    panX += stepX;
                    panY += stepY;
                    if (dt > 0) {
                        s.glideX[0] = 0.5f * s.glideX[0] + 0.5f * stepX / dt;
                        s.glideY[0] = 0.5f * s.glideY[0] + 0.5f * stepY / dt;
                    }
                } else {
                    turnX = -1.6f * dx * K;
                    turnY = -0.8f * (invert ? -dy : dy) * K;
                    s.glideX[0] = s.glideY[0] = 0;
                }
            } else {
                s.glideX[0] = s.glideY[0] = 0;
            }
            s.touchX[0] = t.x;
            s.touchY[0] = t.y;
        } else if (s.glideX[0] != 0 || s.glideY[0] != 0) {
            // The glide goes on whether or not l4 is still held. Its speed is in camera pan units,
            // which is why its stop limit is far smaller than the cursor's.
            panX += s.glideX[0] * dt;
            panY += s.glideY[0] * dt;
            const float decay = std::exp(-4.0f * dt);
            s.glideX[0] *= decay;
            s.glideY[0] *= decay;
            if (std::hypot(s.glideX[0], s.glideY[0]) < 0.02f) s.glideX[0] = s.glideY[0] = 0;
        }
        s.touched[0] = t.down;
    }

    // The mouse follows the cursor.
    const std::int32_t ix = static_cast<std::int32_t>(std::lround(s.cursorX));
    const std::int32_t iy = static_cast<std::int32_t>(std::lround(s.cursorY));
    if (ix != s.lastMouseX || iy != s.lastMouseY) {
        // Queued ahead of the button events below, so a press arrives after the move to its own
        // position.
        queuePadMouseEvent(InputEvent::PointerMoved, 0, ix, iy);
        // The system pointer is moved only when it is not there already; after a real mouse
        // movement the cursor was just taken from it and no warp is needed.
        if (poll && (ix != mouseX || iy != mouseY) && d->window) d->window->warpMouse(ix, iy);
        // Remembering the position lets the next frame tell the pad's own movement from that of a
        // real mouse.
        s.lastMouseX = ix;
        s.lastMouseY = iy;
    }
    // Sends an event only when the state changes. Two pad buttons share each mouse button, so
    // pressing the second while the first is down sends nothing, and the release comes when both
    // are up.
    auto mouseButton = [&](bool down, bool& held, std::int32_t button) {
        if (down && !held) queuePadMouseEvent(InputEvent::ButtonPressed, button, ix, iy);
        else if (!down && held) queuePadMouseEvent(InputEvent::ButtonReleased, button, ix, iy);
        held = down;
    };
    mouseButton((s.held & (bit(kA) | bit(kRpadClick))) != 0, s.leftHeld, InputEvent::Left);
    mouseButton((s.held & (bit(kB) | bit(kR4))) != 0, s.rightHeld, InputEvent::Right);

    // Keys: a press sends the bound key down, the release its up; no auto-repeat.
    constexpr std::uint32_t kNotKeys = bit(kA) | bit(kB) | bit(kLpadClick) | bit(kRpadClick) | bit(kL4) | bit(kR4);
    for (int i = 0; i < kPadButtonCount; ++i) {
        if (kNotKeys & bit(i)) continue;
        if (s.pressed & bit(i)) {
            // Start is Esc whatever the scripts bound to it.
            const std::int32_t key = i == kStart ? kKeyEsc : s.pressBinding[i];
            if (key != 0 && s.heldKey[i] == 0) {
                queuePadKeyEvent(true, key);
                // Stored for the release, which must name the same key even if the binding changes
                // in between.
                s.heldKey[i] = key;
            }
        } else if ((released & bit(i)) && s.heldKey[i] != 0) {
            queuePadKeyEvent(false, s.heldKey[i]);
            s.heldKey[i] = 0;
        }
    }
    // Hold bindings: one press and release when a button has been held half a second.
    for (int i = 0; i < kPadButtonCount; ++i) {
        // Letting go, or removing the binding, starts the count over and so allows the next hold
        // to fire.
        if (s.holdBinding[i] == 0 || !(s.held & bit(i))) {
            s.holdTime[i] = 0;
            continue;
        }
        const float was = s.holdTime[i];
        s.holdTime[i] += dt;
        // Fires on the frame that crosses the half second: with dt = 0.2 the time goes 0.2, 0.4,
        // 0.6 and the third frame sends the pair, later ones do not. The button's press binding
        // has already been sent by then.
        if (was < 0.5f && s.holdTime[i] >= 0.5f) {
            queuePadKeyEvent(true, s.holdBinding[i]);
            queuePadKeyEvent(false, s.holdBinding[i]);
        }
    }

    // Right stick and triggers: the camera.
    curve(rx, ry, 1.5f);
    const float ty = invert ? ry : -ry;
    CameraPad cam;
    cam.panX = panX;
    cam.panY = panY;
    // The stick is a rate and is multiplied by dt; turnX and turnY are distances the finger
    // covered this frame and must not be.
    cam.yaw = rx * -1.7f * K * dt + turnX;
    cam.pitch = ty * 0.9f * K * dt + turnY;
    cam.zoom = (lt - rt) * 1.6f * K * dt;
    cam.active = rx != 0 ? 1 : ((s.held & bit(kL4)) && pad.touch[0].down ? 1 : 0);
    // Set only on the frame of the press: r3, or a click of the left touchpad while l4 is held.
    cam.cameraButton =
        (s.pressed & bit(kR3)) || ((s.pressed & bit(kLpadClick)) && (s.held & bit(kL4))) ? 1 : 0;
    cameraPadInput(cam);
}

void gamepadSimulate(const std::string& command) {
    GamepadState& s = gamepadState();
    // Only the flag is cleared. The simulated axes and buttons keep their values and are back in
    // force with the next command.
    if (command == "off") {
        s.simulating = false;
        return;
    }
    s.simulating = true;
    s.simulated.connected = true;
    s.simulated.kind = 3;
    const std::size_t comma = command.find(',');
    const std::string name = command.substr(0, comma);
    const std::string text = comma == std::string::npos ? std::string() : command.substr(comma + 1);
    // A bare name means 1, so "a" presses and "a,0" releases. Text that is no number reads as 0
    // and releases too.
    const float value = comma == std::string::npos ? 1.0f : static_cast<float>(std::atof(text.c_str()));

    auto pad = [&](int i) {
        float x = 0, y = 0;
        const int read = text == "off" ? 0 : std::sscanf(text.c_str(), "%f,%f", &x, &y);
        // The finger is down only if both numbers were read; "off" or a partial pair lifts it.
        // Either way a swipe running on that pad is cancelled.
        s.simulated.touch[i] = {read == 2, x, y};
        s.swipes[i].counter = -1;
    };
    auto swipe = [&](int i) {
        PadSwipe w;
        // All five numbers and a positive frame count are needed, as advanceSwipes divides by it;
        // otherwise the command changes nothing and a running swipe goes on.
        if (std::sscanf(text.c_str(), "%f,%f,%f,%f,%d", &w.startX, &w.startY, &w.endX, &w.endY, &w.frames) == 5 &&
            w.frames > 0) {
            w.counter = 0;
            s.swipes[i] = w;
        }
    };
    if (name == "lpad") pad(0);
    else if (name == "rpad") pad(1);
    else if (name == "lswipe") swipe(0);
    else if (name == "rswipe") swipe(1);
    else if (name == "layout") s.simulated.layout = text == "deck" ? 2 : text == "ps" ? 1 : text == "sc" ? 3 : 0;
    else if (name == "lx") s.simulated.lx = value;
    else if (name == "ly") s.simulated.ly = value;
    else if (name == "rx") s.simulated.rx = value;
    else if (name == "ry") s.simulated.ry = value;
    else if (name == "lt") s.simulated.lt = value;
    else if (name == "rt") s.simulated.rt = value;
    else if (const std::uint32_t mask = padButtonMask(name)) {
        if (value == 0) s.simulated.buttons &= ~mask;
        else s.simulated.buttons |= mask;
    }
}

void registerGamepadNatives(script::VM& vm) {
    implementGlobal(
        vm, u"veskPadBind",
        [](script::VM& vm, script::Object*, int argc, const Value* argv) {
            GamepadState& s = gamepadState();
            // Called without arguments it clears all press and hold bindings.
            if (argc == 0) {
                s.pressBinding = {};
                s.holdBinding = {};
                return Value();
            }
            std::u16string arg;
            if (!stringArg(vm, argv[0], arg)) return Value();
            std::string name = narrow(arg);
            bool hold = false;
            // At least six characters, so something is left before the five of "_hold": "lb_hold"
            // becomes the hold binding of "lb".
            if (name.size() >= 6 && name.ends_with("_hold")) {
                name.resize(name.size() - 5);
                hold = true;
            }
            const std::uint32_t mask = padButtonMask(name);
            if (!mask) return Value();
            // Key 0 means unbound, so a missing second argument or an unknown key name removes the
            // binding.
            std::int32_t key = 0;
            std::u16string keyText;
            if (argc >= 2 && stringArg(vm, argv[1], keyText)) {
                for (std::int32_t code = 1; code < kKeyCodeCount; ++code)
                    if (keyName(code) == keyText) {
                        key = code;
                        break;
                    }
            }
            // The mask has exactly one bit set, and its position is the array index: "lb" is 16,
            // which gives 4.
            const int i = std::countr_zero(mask);
            (hold ? s.holdBinding : s.pressBinding)[static_cast<std::size_t>(i)] = key;
            return Value();
        },
        0, 2);
    implementGlobal(
        vm, u"veskPadPressed",
        [](script::VM& vm, script::Object*, int argc, const Value* argv) { return padBitNative(vm, argc, argv, true); },
        1, 1);
    implementGlobal(
        vm, u"veskPadHeld",
        [](script::VM& vm, script::Object*, int argc, const Value* argv) { return padBitNative(vm, argc, argv, false); },
        1, 1);
    implementGlobal(
        vm, u"veskPadStatus",
        [](script::VM&, script::Object*, int, const Value*) { return Value::integer(gamepadState().lastKind); }, 0, 0);
    implementGlobal(
        vm, u"veskPadLayout",
        [](script::VM&, script::Object*, int, const Value*) {
            const GamepadState& s = gamepadState();
            // lastLayout is stored as the pad reported it, while the log clamps only its own copy,
            // so the range is checked before indexing.
            if (s.lastKind == 0 || s.lastLayout < 0 || s.lastLayout > 3) return Value::string("");
            return Value::string(kLayoutResults[s.lastLayout]);
        },
        0, 0);
}

} // namespace vesk::engine
