#pragma once
// The one record in which the window layer reports keyboard, pointer, wheel, gesture, focus,
// resize and close events. Plain data, copied by value; every field a kind does not use is 0.
#include <cstdint>

namespace vesk::platform {

struct InputEvent {
    // Values of `kind`.
    enum Kind : uint8_t {
        PointerMoved = 0,    // x, y
        ButtonPressed = 1,   // x, y, button
        ButtonReleased = 2,  // x, y, button
        Wheel = 3,           // x, y, wheel (vertical)
        KeyPressed = 4,      // key, repeat, system
        KeyReleased = 5,     // key, repeat, system
        Character = 6,       // character
        FocusGained = 7,
        FocusLost = 8,
        CloseRequested = 9,
        Resized = 10,        // x = new client width, y = new client height
        HorizontalWheel = 11,// x, y, wheel
        Pinch = 12,          // x, y (pointer), phase, scale (update only)
        CaptionButton = 13,  // the second caption button, left of close
    };
    // Values of `phase` for a pinch.
    enum Phase : uint8_t { PhaseUpdate = 1, PhaseEnd = 4 };
    // Values of `button`.
    enum Button : int32_t { Left = 0, Right = 1, Middle = 2 };
    // Virtual key codes (Windows numbering) that make a key event a system key.
    static constexpr int32_t kKeyAlt = 18;
    static constexpr int32_t kKeyF10 = 121;

    uint8_t kind = 0;
    int32_t x = 0, y = 0;      // client pixels (physical)
    int32_t button = 0;
    int32_t key = 0;           // virtual key code, Windows numbering on every platform
    bool repeat = false;       // auto-repeat of a held key
    bool system = false;       // Alt held, or the key is F10 or Alt itself
    uint32_t character = 0;    // Unicode code point
    float wheel = 0.0f;        // notches; positive is up (away from the user) or to the right
    uint8_t phase = 0;
    float scale = 0.0f;        // pinch scale factor
    uint32_t keyCode = 0;      // 0 from the window; a consumer that finds it non-zero uses it instead of `key`

    // Makers that set exactly the fields of their kind.
    static InputEvent pointerMoved(int32_t x, int32_t y) { return at(PointerMoved, x, y); }
    static InputEvent buttonPressed(int32_t x, int32_t y, int32_t button) { return pressed(ButtonPressed, x, y, button); }
    static InputEvent buttonReleased(int32_t x, int32_t y, int32_t button) { return pressed(ButtonReleased, x, y, button); }
    static InputEvent wheelMoved(int32_t x, int32_t y, float notches) { return turned(Wheel, x, y, notches); }
    static InputEvent wheelMovedSideways(int32_t x, int32_t y, float notches) { return turned(HorizontalWheel, x, y, notches); }
    static InputEvent keyPressed(int32_t key, bool repeat, bool altHeld) { return keyed(KeyPressed, key, repeat, altHeld); }
    static InputEvent keyReleased(int32_t key, bool repeat, bool altHeld) { return keyed(KeyReleased, key, repeat, altHeld); }
    static InputEvent characterTyped(uint32_t codePoint) { InputEvent e; e.kind = Character; e.character = codePoint; return e; }
    static InputEvent focusGained() { return only(FocusGained); }
    static InputEvent focusLost() { return only(FocusLost); }
    static InputEvent closeRequested() { return only(CloseRequested); }
    static InputEvent resized(int32_t width, int32_t height) { return at(Resized, width, height); }
    // The scale is kept only for updates; the end of a gesture carries none.
    static InputEvent pinch(int32_t x, int32_t y, uint8_t phase, float scale) {
        InputEvent e = at(Pinch, x, y);
        e.phase = phase;
        e.scale = phase == PhaseUpdate ? scale : 0.0f;
        return e;
    }
    static InputEvent captionButton() { return only(CaptionButton); }

    static bool isSystemKey(int32_t key, bool altHeld) { return altHeld || key == kKeyF10 || key == kKeyAlt; }

private:
    static InputEvent only(uint8_t kind) { InputEvent e; e.kind = kind; return e; }
    static InputEvent at(uint8_t kind, int32_t x, int32_t y) { InputEvent e = only(kind); e.x = x; e.y = y; return e; }
    static InputEvent pressed(uint8_t kind, int32_t x, int32_t y, int32_t button) { InputEvent e = at(kind, x, y); e.button = button; return e; }
    static InputEvent turned(uint8_t kind, int32_t x, int32_t y, float notches) { InputEvent e = at(kind, x, y); e.wheel = notches; return e; }
    static InputEvent keyed(uint8_t kind, int32_t key, bool repeat, bool altHeld) {
        InputEvent e = only(kind);
        e.key = key;
        e.repeat = repeat;
        e.system = isSystemKey(key, altHeld);
        return e;
    }
};

} // namespace vesk::platform
