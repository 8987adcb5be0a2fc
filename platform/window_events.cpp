/*
 * Turns SDL's single event queue into `InputEvent` records for the window concerned.
 * `pumpWindowEvents` drains the queue for the whole application, looks up the addressed window by
 * id in `windowRegistry()` and calls its `handleEvent`, which passes the event to a handler for
 * its kind. The handlers convert points to pixels, track held keys and the caption buttons, and
 * add records through `addPending` or, for pointer moves and buttons, through `deliverPointer`.
 * Application focus is compared after the queue is empty with the value left by the previous pump.
 */
#include "platform/window_events.h"

#include "core/text.h"
#include "platform/sdl_window.h"
#include "platform/window_geometry.h"

#include <cmath>

namespace vesk::platform {

namespace {

// Physical keys without a layout letter or digit, by SDL scancode. Scancodes below 232 are
// the USB keyboard usage numbers; the two above are named because SDL versions number them
// differently.
int codeByPosition(int scancode) {
    // A range is mapped by offset, so it must be contiguous in both numberings: F1 gives 112 and
    // F12 gives 123. F13 continues at 124 but needs its own line, because its scancode does not
    // follow F12's.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 112 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 124 + (scancode - SDL_SCANCODE_F13);
    // SDL numbers 0 after 9, on the keypad and in the digit row, while the returned codes put it
    // before 1. The ranges therefore cover 1 to 9 (keypad 97 to 105, row 49 to 57) and the zeros
    // have their own cases.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return 97 + (scancode - SDL_SCANCODE_KP_1);
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 65 + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return 49 + (scancode - SDL_SCANCODE_1);
    switch (scancode) {
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_0: return 48;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_AC_BACK: return 27;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    case SDL_SCANCODE_BACKSLASH: return 220;
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_PERIOD: case SDL_SCANCODE_KP_COMMA: return 110;
    case SDL_SCANCODE_NONUSBACKSLASH: return 226;
    case SDL_SCANCODE_APPLICATION: return 93;
    case SDL_SCANCODE_HELP: return 47;
    case SDL_SCANCODE_SELECT: return 41;
    case SDL_SCANCODE_CLEAR: return 12;
    // Left and right modifiers share one code and the GUI keys count as Ctrl, so code working from
    // the result cannot tell them apart.
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI: return 17;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 16;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 18;
    case SDL_SCANCODE_SLEEP: return 95;
    default: return 0;
    }
}

// The SDL window id an event belongs to; 0 for events of no window.
uint32_t eventWindowId(const SDL_Event& e) {
    // SDL window ids start at 1, so the 0 of the default case matches no window. An event type
    // that needs handling in `handleEvent` must be listed here too, or the pump drops it.
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN: case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

// Whether any window of the application had keyboard focus at the end of the last pump.
bool gLastFocus = false;

} // namespace

// The symbol comes first so that letters follow the layout: the key right of Tab gives 65 on a
// French layout, where it types "a". A Cyrillic symbol fits neither range, so the same key falls
// back to its position and gives 81.
int virtualKeyCode(int32_t symbol, int scancode) {
    if (symbol >= SDLK_a && symbol <= SDLK_z) return 65 + (symbol - SDLK_a);
    if (symbol >= SDLK_0 && symbol <= SDLK_9) return 48 + (symbol - SDLK_0);
    return codeByPosition(scancode);
}

std::vector<uint32_t> textCodePoints(std::u16string_view text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // The bounds test comes first, so a high surrogate at the very end of the text is not
        // paired with a unit beyond it.
        const bool lowNext = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (high && lowNext) {
            // Each half carries ten bits above its base: D83D DE00 gives 10000 + F400 + 200 =
            // 1F600 (hexadecimal). The extra step of `i` keeps the low half from being added
            // again.
            points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

// Handles events of all registered windows, whichever of them asked, so records can be left
// waiting in the others.
void pumpWindowEvents() {
    auto& registry = windowRegistry();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            // A quit request names no window, so one window, the registry's first, receives it as
            // a close request; with no windows it is dropped.
            if (!registry.empty()) registry.begin()->second->addPending(InputEvent::closeRequested());
            continue;
        }
        if (e.type == SDL_APP_WILLENTERBACKGROUND) continue;
        if (e.type == SDL_APP_DIDENTERFOREGROUND) {
            for (auto& [id, window] : registry) window->cameToForeground();
            continue;
        }
        auto found = registry.find(eventWindowId(e));
        if (found != registry.end()) found->second->handleEvent(e);
    }
    // Asked after the loop, not per event: when focus passes between two of the application's
    // windows within one pump, the answer stays true and no window gets a focus record.
    const bool focus = SDL_GetKeyboardFocus() != nullptr;
    if (focus != gLastFocus) {
        gLastFocus = focus;
        for (auto& [id, window] : registry)
            window->addPending(focus ? InputEvent::focusGained() : InputEvent::focusLost());
    }
}

void SdlWindow::handleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: handleWindowEvent(e.window); break;
    case SDL_KEYDOWN: case SDL_KEYUP: handleKey(e.key); break;
    case SDL_TEXTINPUT:
        // One text event can hold several characters; each code point becomes its own record, in
        // typing order.
        for (uint32_t point : textCodePoints(utf8ToUtf16(e.text.text))) addPending(InputEvent::characterTyped(point));
        break;
    case SDL_MOUSEMOTION: handleMotion(e.motion); break;
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: handleButton(e.button); break;
    case SDL_MOUSEWHEEL: handleWheel(e.wheel); break;
    default: break;
    }
}

void SdlWindow::handleWindowEvent(const SDL_WindowEvent& e) {
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // The refresh must precede the record, which is filled from `pixelWidth_` and
        // `pixelHeight_` and not from the sizes in the event.
        refreshSize();
        addPending(InputEvent::resized(pixelWidth_, pixelHeight_));
        break;
    case SDL_WINDOWEVENT_ENTER:
        // SDL has one cursor visibility for the whole application, so a window puts its own choice
        // back in force on entry, and the leave case below shows the cursor again for whatever
        // lies outside.
        if (cursorVisible_) {
            SDL_ShowCursor(SDL_ENABLE);
        } else if (SDL_GetMouseFocus() == window_) {
            SDL_ShowCursor(SDL_DISABLE);
        }
        break;
    case SDL_WINDOWEVENT_LEAVE:
        // While a caption button is held the hover state stays, since the press is still waiting
        // for its release.
        if (captionPressed_ == 0) captionHover_ = 0;
        SDL_ShowCursor(SDL_ENABLE);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // No key stays held while another application has the keyboard.
        for (int key = 0; key < static_cast<int>(keyDown_.size()); ++key) {
            // Clearing the flag along with sending the release means that a second focus loss does
            // not release the same key twice.
            if (!keyDown_[key]) continue;
            keyDown_[key] = false;
            addPending(InputEvent::keyReleased(key, false, false));
        }
        break;
    case SDL_WINDOWEVENT_CLOSE: addPending(InputEvent::closeRequested()); break;
    default: break;
    }
}

void SdlWindow::handleKey(const SDL_KeyboardEvent& e) {
    const int code = virtualKeyCode(e.keysym.sym, e.keysym.scancode);
    // Drops keys without a code (0) and keeps the index below within `keyDown_`.
    if (code <= 0 || code >= static_cast<int>(keyDown_.size())) return;
    const bool pressed = e.type == SDL_KEYDOWN;
    keyDown_[code] = pressed;
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    addPending(pressed ? InputEvent::keyPressed(code, e.repeat != 0, alt)
                       : InputEvent::keyReleased(code, e.repeat != 0, alt));
}

void SdlWindow::deliverPointer(const InputEvent& event, bool fromTouch) {
    // Touch-made pointer events wait in `deferred_`. While any wait there, real mouse events queue
    // behind them as well; sent directly, they would overtake earlier ones.
    if (fromTouch || !deferred_.empty()) {
        deferred_.push_back(event);
    } else {
        addPending(event);
    }
}

void SdlWindow::handleMotion(const SDL_MouseMotionEvent& e) {
    const float d = density();
    const int x = pointsToPixels(static_cast<float>(e.x), d), y = pointsToPixels(static_cast<float>(e.y), d);
    if (ownCaption_) {
        const float scale = captionScale(contentScale());
        const int hit = captionButtonAt(pixelWidth_, scale, x, y);
        if (hit != 0) {
            // The pressed state is the hover value plus one: close goes from 1 to 2, the second
            // button from 4 to 5. It shows only over the button that was pressed.
            captionHover_ = captionPressed_ == hit ? hit + 1 : hit;
        } else {
            captionHover_ = y < captionBarHeight(scale) && !fullscreenNow() ? 3 : 0;
        }
        // A press that began on a caption button belongs to the caption until release, so the
        // program sees none of its moves.
        if (captionPressed_ != 0) return;
    }
    deliverPointer(InputEvent::pointerMoved(x, y), e.which == SDL_TOUCH_MOUSEID);
}

void SdlWindow::handleButton(const SDL_MouseButtonEvent& e) {
    int button = -1;
    if (e.button == SDL_BUTTON_LEFT) button = InputEvent::Left;
    if (e.button == SDL_BUTTON_RIGHT) button = InputEvent::Right;
    if (e.button == SDL_BUTTON_MIDDLE) button = InputEvent::Middle;
    // Side buttons and others without an `InputEvent` value end here, before they can affect the
    // caption or mouse capture.
    if (button < 0) return;
    const float d = density();
    const int x = pointsToPixels(static_cast<float>(e.x), d), y = pointsToPixels(static_cast<float>(e.y), d);
    const bool pressed = e.type == SDL_MOUSEBUTTONDOWN;
    if (button == InputEvent::Left && ownCaption_) {
        const int hit = captionButtonAt(pixelWidth_, captionScale(contentScale()), x, y);
        // The press is consumed: no pointer record is sent and the mouse is not captured.
        if (pressed && hit != 0) {
            captionPressed_ = hit;
            captionHover_ = hit + 1;
            return;
        }
        if (!pressed && captionPressed_ != 0) {
            const int was = captionPressed_;
            // The release is consumed wherever it lands, but it acts only on the button that was
            // pressed. Pressing close (1) and letting go over the second button (4) sends nothing,
            // so a user can slide off to cancel.
            captionPressed_ = 0;
            captionHover_ = hit;
            if (hit == was) addPending(was == 1 ? InputEvent::closeRequested() : InputEvent::captionButton());
            return;
        }
    }
    // Captured, a drag that leaves the window keeps reporting.
    SDL_CaptureMouse(pressed ? SDL_TRUE : SDL_FALSE);
    deliverPointer(pressed ? InputEvent::buttonPressed(x, y, button) : InputEvent::buttonReleased(x, y, button),
                   e.which == SDL_TOUCH_MOUSEID);
}

void SdlWindow::handleWheel(const SDL_MouseWheelEvent& e) {
    const float d = density();
    const int x = pointsToPixels(static_cast<float>(e.mouseX), d), y = pointsToPixels(static_cast<float>(e.mouseY), d);
    // With flipped ("natural") scrolling SDL reports the opposite sign; undoing it gives the
    // records one direction on all systems.
    const float sign = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    // An axis that did not move sends no record; a diagonal scroll sends two, the vertical one
    // first.
    if (e.preciseY != 0.0f) addPending(InputEvent::wheelMoved(x, y, e.preciseY * sign));
    if (e.preciseX != 0.0f) addPending(InputEvent::wheelMovedSideways(x, y, e.preciseX * sign));
}

} // namespace vesk::platform
