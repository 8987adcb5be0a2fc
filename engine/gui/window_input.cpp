// The window's input dispatch: queued input events to the window's key events and its target.
#include "engine/gui/window_input.h"

#include "engine/display.h"
#include "engine/engine.h"
#include "engine/gui/desktop.h"
#include "engine/gui/gamepad_input.h"
#include "engine/gui/key_codes.h"
#include "engine/gui/neighbours.h"
#include "engine/runtime/host.h"
#include "engine/runtime/settings.h"
#include "engine/tools/map_view_input.h"
#include "engine/runtime/window_object.h"
#include "script/vm.h"

#include <cmath>
#include <string>

namespace vesk::engine {

using platform::InputEvent;
using script::Value;

// Remembers that "onDeactivate" was fired, so that "onActivate" follows only a reported
// deactivation.
bool g_windowDeactivated = false;

namespace {

constexpr std::uint32_t kShiftBit = 0x100;
// A wheel event turns into at most this many steps, so a huge value cannot stall the frame.
constexpr int kMaxWheelSteps = 64;

// A reference can outlast the destruction of its object, so the `destroyed` flag is tested as well
// as null. Targets that aren't desktops give null too.
DesktopObj* liveDesktop(script::Object* o) {
    if (!o || o->destroyed) return nullptr;
    return dynamic_cast<DesktopObj*>(o);
}

void fireKeyed(script::VM& vm, script::Object* target, std::u16string_view name, std::int32_t key) {
    Value k;
    keyNameValue(k, key);
    vm.fireEvent(target, std::u16string(name), {}, &k);
}

void dispatchWheel(script::VM& vm, WindowObj* window, bool eventsEnabled, float wheel) {
    // An infinite value would turn the remainder into NaN at the `fmod` below. No later comparison
    // with it would hold, and the wheel would stop working for this window.
    if (!std::isfinite(wheel)) return;
    if (DesktopObj* desktop = liveDesktop(window->frameInputTarget.get())) {
        ControlObj* hover = desktop->hoverControl.get();
        // With shift held, the control under the pointer gets the wheel first. If `toolWheel`
        // takes it, the remainder stays untouched and no key event follows.
        if ((g_modifiers & kShiftBit) && hover && !hover->destroyed &&
            toolWheel(vm, hover, wheel, static_cast<std::int32_t>(g_modifiers)))
            return;
    }
    // Fractions add up across events: three events of 0.4 make 1.2, which sends one step and
    // leaves 0.2 for the next event.
    window->wheelRemainder += wheel;
    for (int steps = 0; window->wheelRemainder >= 1.0f; ++steps) {
        if (steps == kMaxWheelSteps) {
            // Drops the whole steps beyond the limit but keeps the fraction: 100.5 sends 64 steps,
            // and the 36.5 left becomes 0.5.
            window->wheelRemainder = std::fmod(window->wheelRemainder, 1.0f);
            break;
        }
        dispatchKey(vm, window, eventsEnabled, u"keyDown", kKeyWheelUp);
        window->wheelRemainder -= 1.0f;
    }
    for (int steps = 0; window->wheelRemainder <= -1.0f; ++steps) {
        if (steps == kMaxWheelSteps) {
            // `fmod` keeps the sign, so -36.5 becomes -0.5 and the direction of the leftover is
            // preserved.
            window->wheelRemainder = std::fmod(window->wheelRemainder, 1.0f);
            break;
        }
        dispatchKey(vm, window, eventsEnabled, u"keyDown", kKeyWheelDown);
        window->wheelRemainder += 1.0f;
    }
}

void dispatchCharacter(script::VM& vm, WindowObj* window, std::uint32_t character) {
    DesktopObj* desktop = liveDesktop(window->frameInputTarget.get());
    if (!desktop) return;
    ControlObj* receiver = desktop;
    // The focused edit gets the character only while it is alive, active and visible; otherwise
    // the desktop itself does. A frame input target that isn't a desktop receives no characters.
    if (ControlObj* edit = desktop->focusEdit.get();
        edit && !edit->destroyed && edit->active && (edit->flags & script::Object::kVisible))
        receiver = edit;
    // Holds the receiver through the call, as its handlers may drop other references to it.
    script::Ref<ControlObj> hold(receiver);
    receiver->keyChar(vm, character, static_cast<std::int32_t>(desktop->buttons));
}

} // namespace

void dispatchKey(script::VM& vm, WindowObj* window, bool eventsEnabled, std::u16string_view name, std::int32_t key) {
    // Stored even while input events are disabled, so "key" names the latest key for scripts that
    // read the member. It precedes the event so that handlers see the new key.
    vm.setMember(Value::object(window), u"key", Value::integer(key));
    if (eventsEnabled) fireKeyed(vm, window, name, key);
    // Read after the window's event, because a handler may have switched the target; the new one
    // then gets this key. The local reference keeps it alive while its own handlers run.
    script::Ref<script::Object> target = window->frameInputTarget;
    if (!target || target->destroyed) return;
    if (DesktopObj* desktop = dynamic_cast<DesktopObj*>(target.get())) {
        if (name == u"keyUp") desktop->inputKeyUp(vm, key);
        else if (name == u"keyDown") desktop->inputKeyDown(vm, key);
        else desktop->keyRepeat(vm, key, static_cast<std::int32_t>(desktop->buttons));
        return;
    }
    // `eventsEnabled` silences only the window's own event; the target is still told.
    fireKeyed(vm, target.get(), name, key);
}

void dispatchOne(script::VM& vm, WindowObj* window, Display* display, const InputEvent& event) {
    // Read once per event, so a handler that changes the member affects the next event, not the
    // remaining steps of the current wheel turn.
    const bool eventsEnabled = !vm.truthy(vm.getMember(Value::object(window), u"disableInputEvents"));
    switch (event.kind) {
    case InputEvent::PointerMoved:
    case InputEvent::ButtonPressed:
    case InputEvent::ButtonReleased: {
        if (display) {
            // Presses and releases carry a position too, so the cursor is moved before the key
            // goes out and a click's handlers find it at the click.
            display->cursor.x = event.x;
            display->cursor.y = event.y;
            display->cursor.valid = true;
        }
        // A plain move ends here, as do buttons outside 0 to 2; past this line, whatever isn't
        // left or right is the middle button.
        if (event.kind == InputEvent::PointerMoved || event.button > 2 || event.button < 0) return;
        const std::int32_t key = event.button == InputEvent::Left    ? kKeyMouseLeft
                                 : event.button == InputEvent::Right ? kKeyMouseRight
                                                                     : kKeyMouseMiddle;
        dispatchKey(vm, window, eventsEnabled, event.kind == InputEvent::ButtonPressed ? u"keyDown" : u"keyUp", key);
        return;
    }
    case InputEvent::Wheel:
        dispatchWheel(vm, window, eventsEnabled, event.wheel);
        return;
    case InputEvent::KeyPressed:
    case InputEvent::KeyReleased: {
        if (event.system) return;
        // A key code already in the event wins; the mapping from the platform key is the fallback,
        // and 0 from both means the key is unknown and ignored.
        const std::int32_t key =
            event.keyCode != 0 ? static_cast<std::int32_t>(event.keyCode) : engineKeyOf(event.key);
        if (key == 0) return;
        // Release is tested first, so a repeat flag on a release has no effect.
        const std::u16string_view name = event.kind == InputEvent::KeyReleased ? u"keyUp"
                                         : event.repeat                        ? u"keyRepeat"
                                                                               : u"keyDown";
        dispatchKey(vm, window, eventsEnabled, name, key);
        return;
    }
    case InputEvent::Character:
        dispatchCharacter(vm, window, event.character);
        return;
    case InputEvent::FocusGained:
        window->hasFocus = true;
        // The flag, not the setting, decides here, so the two events stay paired even if
        // "stopWithoutFocus" changes while the window is in the background.
        if (g_windowDeactivated) {
            g_windowDeactivated = false;
            vm.fireEvent(window, u"onActivate", {});
        }
        return;
    case InputEvent::FocusLost:
        window->hasFocus = false;
        // With the setting at 0 the loss of focus is only recorded in `hasFocus`; no event fires,
        // and neither does one on return.
        if (settingNumber(vm, u"stopWithoutFocus", 1.0f) != 0.0f) {
            g_windowDeactivated = true;
            vm.fireEvent(window, u"onDeactivate", {});
        }
        return;
    default:
        return;
    }
}

void dispatchInput(Engine& engine) {
    script::VM& vm = *engine.vm;
    Display* d = display();
    WindowObj* window = d ? dynamic_cast<WindowObj*>(d->currentWindow.get()) : nullptr;
    // A handler may queue or the window may change while dispatching: work on a copy.
    const std::vector<InputEvent> events = host().events;
    std::vector<InputEvent> replacement;
    for (const InputEvent& event : events) {
        // Handled before the window test, so closing works with no script window. The remaining
        // events of the frame are still dispatched.
        if (event.kind == InputEvent::CloseRequested) {
            host().quit = true;
            continue;
        }
        if (!window) continue;
        script::Ref<WindowObj> hold(window);
        replacement.clear();
        // When the camera takes an event, whatever it put into `replacement` is dispatched in its
        // place; an empty list swallows the event.
        if (cameraInputEvent(vm, window, event, &replacement)) {
            for (const InputEvent& e : replacement) dispatchOne(vm, window, display(), e);
        } else {
            dispatchOne(vm, window, display(), event);
        }
    }
}

void windowInputFrame(Engine& engine, float dt) {
    Display* d = display();
    if (!d || !d->window) return;
    d->window->pollEvents(host().events);
    // The pad reads the mouse position from the polled events and appends its own.
    gamepadFrame(engine, dt, true);
    dispatchInput(engine);
    // The pop-out views see the game window's keys (F7 opens one) and their own windows' events.
    popoutsPump(*engine.vm, host().events, false);
    // Cleared last, because the pad, the dispatch and the pop-outs all work from this one list.
    host().events.clear();
}

} // namespace vesk::engine
