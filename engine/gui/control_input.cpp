// The input handlers of a control: hit test, hover, movement and dragging, presses, keys down
// the line of active children, typed characters and activation.
#include "engine/gui/control.h"
#include "engine/gui/desktop.h"
#include "engine/gui/edit_input.h"
#include "engine/gui/key_codes.h"
#include "engine/tools/map_view_input.h"
#include "engine/tools/neighbours.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using script::Object;
using script::Value;

namespace {

Value keyValue(std::int32_t key) {
    Value v;
    keyNameValue(v, key);
    return v;
}

} // namespace

ControlObj* liveControl(Object* o) {
    if (!o || o->destroyed) return nullptr;
    return dynamic_cast<ControlObj*>(o);
}

ControlObj* toolControlOf(Object* object) { return dynamic_cast<ControlObj*>(object); }

Object* toolObjectOf(ControlObj* control) { return control; }

// Left, top, width and height, with the corner in desktop coordinates; all zero without a control.
std::array<float, 4> toolControlRect(ControlObj* control) {
    if (!control) return {0, 0, 0, 0};
    return {control->desktopLeft(), control->desktopTop(), control->width, control->height};
}

void controlPointerMove(script::VM& vm, ControlObj* control, float x, float y) {
    if (control) control->mouseMove(vm, x, y, 0, 0, 0);
}

ControlObj* ControlObj::controlAt(float x, float y) {
    if (!children.empty()) {
        const float cx = x - marginLeft, cy = y - marginTop;
        // Later children lie on top, so the search runs backwards. The point is in this control's
        // client coordinates: with a margin of 5, x = 40 becomes 35, and a child at left 20 is
        // asked about 15.
        for (std::size_t i = children.size(); i-- > 0;) {
            ControlObj* child = liveControl(children[i].get());
            if (!child || child->clickThrough || !child->shown()) continue;
            if (cx < child->left + child->marginLeft || cx > child->left + child->width - child->marginRight ||
                cy < child->top + child->marginTop || cy > child->top + child->height - child->marginBottom)
                continue;
            // A child may return null when it lets clicks through itself and none of its children
            // is hit; the search then goes on to the siblings beneath it.
            if (ControlObj* hit = child->controlAt(cx - child->left, cy - child->top)) return hit;
        }
    }
    return clickThroughSelf ? nullptr : this;
}

void ControlObj::mouseOver(script::VM& vm) {
    // The handlers run script that may release this control; the reference keeps it alive until
    // the last line has run.
    script::Ref<ControlObj> self(this);
    if (ControlObj* p = parentControl()) p->mouseOver(vm);
    hot = true;
    vm.fireEvent(this, u"onMouseOver", {});
}

void ControlObj::mouseOut(script::VM& vm) {
    script::Ref<ControlObj> self(this);
    if (ControlObj* p = parentControl()) p->mouseOut(vm);
    hot = false;
    vm.fireEvent(this, u"onMouseOut", {});
}

bool ControlObj::mouseMove(script::VM& vm, float x, float y, float dx, float dy, std::int32_t buttons) {
    if (isTextSel()) return true;
    script::Ref<ControlObj> self(this);
    // The map tools see the movement before the drag target moves and before any script handler
    // runs.
    gridPlayerMouseMove(vm, this, x, y, buttons);
    const std::vector<Value> argv{Value::number(x), Value::number(y), Value::number(dx), Value::number(dy)};
    if (pressed) {
        // Keeps the grabbed point under the pointer. Pressed at x = 10 and now at 15, a target at
        // left 100 moves to 105; if the target is this control, the pointer is then at 10 again.
        if (ControlObj* target = liveControl(dragTarget.get()))
            target->setRect(vm, x + target->left - pressX, y + target->top - pressY, target->width, target->height);
        vm.fireEvent(this, u"onMouseDrag", argv);
    }
    vm.fireEvent(this, u"onMouseMove", argv);
    return true;
}

void ControlObj::mouseDown(script::VM& vm, float x, float y, std::int32_t key, std::int32_t) {
    script::Ref<ControlObj> self(this);
    // A text selection control only places its caret: it fires no event and never becomes pressed.
    if (isTextSel()) {
        placeCaret(vm, this, x);
        return;
    }
    gridPlayerMouseDown(vm, this, x, y, key);
    if (key == kKeyMouseLeft) {
        pressX = x;
        pressY = y;
        pressed = true;
    }
    const Value k = keyValue(key);
    vm.fireEvent(this, u"mouseDown", {Value::number(x), Value::number(y)}, &k);
}

void ControlObj::mouseUp(script::VM& vm, float x, float y, std::int32_t key, std::int32_t) {
    if (isTextSel()) return;
    script::Ref<ControlObj> self(this);
    gridPlayerMouseUp(vm, this, x, y, key);
    // Cleared before the event fires, so the handler already finds the drag ended. Other buttons
    // leave a left drag running.
    if (key == kKeyMouseLeft) pressed = false;
    const Value k = keyValue(key);
    vm.fireEvent(this, u"mouseUp", {Value::number(x), Value::number(y)}, &k);
}

void ControlObj::keyDown(script::VM& vm, std::int32_t key, std::int32_t buttons) {
    script::Ref<ControlObj> self(this);
    if (isEdit()) editControlKey(vm, this, key);
    const Value k = keyValue(key);
    // "keyDown" gets the key through fireEvent's separate last parameter, "onKeyDown" as an
    // ordinary argument.
    vm.fireEvent(this, u"keyDown", {}, &k);
    vm.fireEvent(this, u"onKeyDown", {k});
    // The active child is read after the handlers ran, so it may be one they have just activated.
    // While g_keyDownChain holds entries, only a child listed there receives the press; an empty
    // chain sets no limit.
    if (ControlObj* child = liveControl(activeChild.get())) {
        if (g_keyDownChain.empty() ||
            std::find(g_keyDownChain.begin(), g_keyDownChain.end(), child) != g_keyDownChain.end())
            child->keyDown(vm, key, buttons);
    }
}

void ControlObj::keyUp(script::VM& vm, std::int32_t key, std::int32_t buttons) {
    script::Ref<ControlObj> self(this);
    const Value k = keyValue(key);
    vm.fireEvent(this, u"keyUp", {}, &k);
    vm.fireEvent(this, u"onKeyUp", {k});
    // Unlike keyDown this does not consult g_keyDownChain: the release goes to whichever child is
    // active after the handlers.
    if (ControlObj* child = liveControl(activeChild.get())) child->keyUp(vm, key, buttons);
}

void ControlObj::keyRepeat(script::VM& vm, std::int32_t key, std::int32_t buttons) {
    script::Ref<ControlObj> self(this);
    if (isEdit()) editControlKey(vm, this, key);
    const Value k = keyValue(key);
    vm.fireEvent(this, u"keyRepeat", {}, &k);
    if (ControlObj* child = liveControl(activeChild.get())) child->keyRepeat(vm, key, buttons);
}

void ControlObj::keyChar(script::VM& vm, std::uint32_t ch, std::int32_t buttons) {
    script::Ref<ControlObj> self(this);
    if (isEdit()) insertChar(vm, this, ch);
    if (ControlObj* child = liveControl(activeChild.get())) child->keyChar(vm, ch, buttons);
}

void ControlObj::bringToFront() {
    if (!parent) return;
    auto& list = parent->children;
    auto it = std::find_if(list.begin(), list.end(), [this](const script::Ref<Object>& c) { return c.get() == this; });
    if (it == list.end()) return;
    // Moves the control to the end and keeps the others in order: B in A, B, C, D gives A, C, D,
    // B.
    std::rotate(it, it + 1, list.end());
}

void ControlObj::activate(script::VM& vm) {
    script::Ref<ControlObj> self(this);
    setActive(vm, true);
    // The climb goes on past ancestors that are already active or cannot be activated.
    if (ControlObj* p = parentControl()) p->activate(vm);
}

void ControlObj::setActive(script::VM& vm, bool on) {
    // Also ends the mutual calls between parent and child: a parent activated after its child
    // calls the child again, which returns here.
    if (!canActivate || on == active) return;
    script::Ref<ControlObj> self(this);
    active = on;
    ControlObj* p = parentControl();
    script::Ref<ControlObj> keepParent(p);
    if (on) {
        vm.fireEvent(this, u"onActivate", {});
        if (p) {
            script::Ref<Object> previous = p->activeChild;
            // The new child is stored before the old one is deactivated. The old one clears the
            // parent's entry only if it still names itself, so the new entry survives.
            p->activeChild = script::Ref<Object>(this);
            ControlObj* old = liveControl(previous.get());
            if (old && old != this) old->setActive(vm, false);
        }
        bringToFront();
        flags |= kVisible;
        // Activation passes down to the remembered child, but a hidden one is forgotten instead of
        // being activated and so shown.
        if (ControlObj* child = liveControl(activeChild.get())) {
            if (child->flags & kVisible) child->setActive(vm, true);
            else activeChild = nullptr;
        }
    } else {
        if (isEdit()) {
            caretPhase = 0;
            // The selection length goes through the class's setter if the field has one, else into
            // a script variable of that name.
            if (const script::FieldInfo* f = cls->findField(u"selLength"); f && f->set)
                f->set(vm, this, Value::integer(0));
            else var(u"selLength") = Value::integer(0);
        }
        vm.fireEvent(this, u"onDeactivate", {});
        if (p && p->activeChild.get() == this) p->activeChild = nullptr;
        // Deactivation passes down too; an active child that accepts it clears this control's
        // activeChild in the test above.
        if (ControlObj* child = liveControl(activeChild.get())) child->setActive(vm, false);
    }
}

} // namespace vesk::engine
