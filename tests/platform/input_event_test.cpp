/*
 * Builds InputEvent records through their static factories and checks what each one fills in. One
 * test turns a record into text that names its kind and its non-zero fields, so a single string
 * comparison covers the whole record. The other runs the same key through the press and release
 * factories and looks only at the system flag. No window or event queue is involved.
 */
#include "platform/input_event.h"

#include <gtest/gtest.h>

#include <string>

using vesk::platform::InputEvent;

namespace {

// The fields a record sets, as text, so that a stray non-zero field shows in the failure.
std::string fields(const InputEvent& e) {
    std::string s = "kind=" + std::to_string(e.kind);
    // Zero fields are left out, so an expected string lists just the non-zero ones, and a field
    // set to 0 looks the same as one never set. Values go through double, hence the six decimals:
    // x = 10 reads "x=10.000000".
    auto add = [&s](const char* name, double v) { if (v != 0) s += std::string(" ") + name + "=" + std::to_string(v); };
    add("x", e.x); add("y", e.y); add("button", e.button); add("key", e.key);
    add("repeat", e.repeat); add("system", e.system); add("character", e.character);
    add("wheel", e.wheel); add("phase", e.phase); add("scale", e.scale); add("keyCode", e.keyCode);
    return s;
}

} // namespace

TEST(InputEvent, EachKindSetsOnlyItsFields) {
    // The two pinch rows pass the same scale of 1.25, yet the one with PhaseEnd expects no scale:
    // that phase leaves the field at zero.
    struct Case { InputEvent e; const char* expected; } cases[] = {
        {InputEvent{}, "kind=0"},
        {InputEvent::pointerMoved(10, 20), "kind=0 x=10.000000 y=20.000000"},
        {InputEvent::buttonPressed(1, 2, InputEvent::Right), "kind=1 x=1.000000 y=2.000000 button=1.000000"},
        {InputEvent::buttonReleased(3, 4, InputEvent::Middle), "kind=2 x=3.000000 y=4.000000 button=2.000000"},
        {InputEvent::wheelMoved(5, 6, -1.5f), "kind=3 x=5.000000 y=6.000000 wheel=-1.500000"},
        {InputEvent::keyPressed(65, true, false), "kind=4 key=65.000000 repeat=1.000000"},
        {InputEvent::keyReleased(65, false, false), "kind=5 key=65.000000"},
        {InputEvent::characterTyped(0x1F600), "kind=6 character=128512.000000"},
        {InputEvent::focusGained(), "kind=7"},
        {InputEvent::focusLost(), "kind=8"},
        {InputEvent::closeRequested(), "kind=9"},
        {InputEvent::resized(1280, 720), "kind=10 x=1280.000000 y=720.000000"},
        {InputEvent::wheelMovedSideways(7, 8, 2.0f), "kind=11 x=7.000000 y=8.000000 wheel=2.000000"},
        {InputEvent::pinch(9, 10, InputEvent::PhaseUpdate, 1.25f), "kind=12 x=9.000000 y=10.000000 phase=1.000000 scale=1.250000"},
        {InputEvent::pinch(9, 10, InputEvent::PhaseEnd, 1.25f), "kind=12 x=9.000000 y=10.000000 phase=4.000000"},
        {InputEvent::captionButton(), "kind=13"},
    };
    for (const auto& c : cases) EXPECT_EQ(fields(c.e), c.expected);
}

TEST(InputEvent, SystemKeys) {
    // A key counts as a system key when Alt is held, or when it is F10 or Alt itself. So 65
    // changes with the alt argument, while F10 is one even with alt false.
    struct Case { int key; bool alt; bool system; } cases[] = {
        {65, false, false}, {65, true, true}, {InputEvent::kKeyF10, false, true},
        {InputEvent::kKeyAlt, false, true}, {120 /* F9 */, false, false}, {17 /* Ctrl */, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(InputEvent::keyPressed(c.key, false, c.alt).system, c.system);
        EXPECT_EQ(InputEvent::keyReleased(c.key, false, c.alt).system, c.system);
    }
}
