#pragma once
// The desktop ("gsDesktop" and its subclasses): the root control of a screen and the receiver of
// the window's mouse and keyboard. It keeps the mouse in desktop units, the pointer control, the
// hover and pressed controls, the held buttons and an edit control holding the keyboard, and
// turns the window's input into calls of the control handlers. Main thread only.
#include "engine/gui/control.h"

#include <cstdint>
#include <vector>

namespace vesk::engine {

// A control the desktop records (hover, press): counted, except the desktop itself, which is
// held without a count, since a count on itself would keep it alive for ever.
class ControlLink {
public:
    ControlObj* get() const { return self_ ? self_ : other_.get(); }
    explicit operator bool() const { return get() != nullptr; }
    void set(const ControlObj* owner, ControlObj* c) {
        self_ = c == owner ? c : nullptr;
        other_ = c == owner ? nullptr : c;
    }
    void reset() { set(nullptr, nullptr); }

private:
    ControlObj* self_ = nullptr;
    script::Ref<ControlObj> other_;
};

class DesktopObj : public ControlObj {
public:
    explicit DesktopObj(const script::ClassInfo* cls) : ControlObj(cls) {}
    ~DesktopObj() override;
    // Drops the recorded controls and the pointer.
    void onDestroy(script::VM& vm) override;

    float mouseX = 0, mouseY = 0;          // 0..width, 0..height
    script::Ref<script::Object> pointer;   // drawn as the mouse cursor
    ControlLink pressedControl;  // takes every move and release since its press
    ControlLink hoverControl;    // the last control given mouseOver
    std::uint32_t buttons = 0;             // held buttons and modifiers (key code bits)
    std::int32_t pressedButton = 0;        // the button whose press set pressedControl
    script::Ref<ControlObj> focusEdit;     // an edit taking keys outside the active line

    // Moves the mouse by (dx, dy) in units of the desktop's height and routes the move.
    void inputMouseMove(script::VM& vm, float dx, float dy);
    // Moves the mouse to the fraction (x, y) of the desktop's size; nothing at height 0.
    void inputMousePos(script::VM& vm, float x, float y);
    void inputKeyDown(script::VM& vm, std::int32_t key);
    // Fires a key-down along the line of visible active controls as it stands now.
    void keyDownChain(script::VM& vm, std::int32_t key);
    void inputKeyUp(script::VM& vm, std::int32_t key);
    // The desktop became (true) or stopped being the window's input target.
    void inputFocus(script::VM& vm, bool gained);
    // Forgets the held buttons and releases the pressed control; the hover stays.
    void resetMouseDown(script::VM& vm);
    // Sets the pointer control (null clears it); a control pointer becomes click-through.
    void setPointer(script::VM& vm, script::Object* pointer);

private:
    // Makes `hit` the hover control, sending mouseOut and mouseOver on a change.
    void updateHover(script::VM& vm, ControlObj* hit);
};

// The line of controls a desktop key-down may reach; empty outside DesktopObj::keyDownChain.
extern std::vector<ControlObj*> g_keyDownChain;

} // namespace vesk::engine
