// Desktop input routing: the mouse in desktop units, hover and capture, presses and releases,
// keys down the line of active controls or to the editing focus, and focus changes.
#include "engine/gui/desktop.h"

#include "engine/gui/key_codes.h"
#include "script/vm.h"

#include <algorithm>
#include <utility>

namespace vesk::engine {

// Holds uncounted pointers, so the entries mean something only while the keyDown call made in
// keyDownChain is running.
std::vector<ControlObj*> g_keyDownChain;

DesktopObj::~DesktopObj() {
    focusEdit = nullptr;
    hoverControl.reset();
    pressedControl.reset();
    pointer = nullptr;
}

void DesktopObj::onDestroy(script::VM& vm) {
    focusEdit = nullptr;
    hoverControl.reset();
    pressedControl.reset();
    pointer = nullptr;
    ControlObj::onDestroy(vm);
}

// Both controls are held for the whole call, because mouseOut may run handlers that destroy either
// one. The record changes after mouseOut and before mouseOver, so code run by mouseOver already
// finds the new hover.
void DesktopObj::updateHover(script::VM& vm, ControlObj* hit) {
    if (hit == hoverControl.get()) return;
    script::Ref<ControlObj> keepHit(hit);
    const script::Ref<ControlObj> previous(hoverControl.get());
    if (ControlObj* old = liveControl(previous.get())) old->mouseOut(vm);
    // A destroyed hover stays recorded while nothing is hit.
    if (hit || !previous || !previous->destroyed) hoverControl.set(this, hit);
    if (hit) hit->mouseOver(vm);
}

void DesktopObj::inputMouseMove(script::VM& vm, float dx, float dy) {
    script::Ref<DesktopObj> self(this);
    if (ControlObj* p = liveControl(pointer.get())) p->setRect(vm, mouseX, mouseY, p->width, p->height);
    // Both axes scale by the height, so equal dx and dy cover equal distances on any aspect. On an
    // 800 by 600 desktop, mouseX 700 with dx 0.5 gives 1000, clamped to 800. The inner max keeps
    // the upper bound from falling below the lower one, which std::clamp does not allow.
    const float x = std::clamp(mouseX + dx * height, 0.0f, std::max(width, 0.0f));
    const float y = std::clamp(mouseY + dy * height, 0.0f, std::max(height, 0.0f));
    const auto buttonWord = static_cast<std::int32_t>(buttons);
    ControlObj* captured = liveControl(pressedControl.get());
    // A captured control gets the move wherever the mouse is, and the hover stays frozen
    // meanwhile. A press on the desktop itself does not capture and takes the ordinary hit path.
    if (captured && captured != this) {
        script::Ref<ControlObj> keep(captured);
        captured->mouseMove(vm, x - captured->desktopLeft(), y - captured->desktopTop(), x - mouseX, y - mouseY,
                            buttonWord);
    } else {
        script::Ref<ControlObj> hit(controlAt(x, y));
        updateHover(vm, hit.get());
        if (hit) hit->mouseMove(vm, x - hit->desktopLeft(), y - hit->desktopTop(), x - mouseX, y - mouseY, buttonWord);
    }
    // Stored only after the handlers, which therefore still find the old position here; the deltas
    // passed above depend on that too.
    mouseX = x;
    mouseY = y;
}

void DesktopObj::inputMousePos(script::VM& vm, float x, float y) {
    if (height == 0) return;
    // Inverts the scaling of inputMouseMove: at 800 by 600 with mouseX 200, x = 0.5 gives (400 -
    // 200) / 600, which is multiplied by 600 again and lands on 400.
    inputMouseMove(vm, (x * width - mouseX) / height, (y * height - mouseY) / height);
}

void DesktopObj::inputKeyDown(script::VM& vm, std::int32_t key) {
    script::Ref<DesktopObj> self(this);
    buttons |= keyBit(key);
    g_modifiers = buttons & kModifierBits;
    const auto buttonWord = static_cast<std::int32_t>(buttons);
    if (isMouseButton(key)) {
        pressedButton = key;
        script::Ref<ControlObj> hit(controlAt(mouseX, mouseY));
        pressedControl.set(this, hit.get());
        updateHover(vm, hit.get());
        // A press anywhere but on the focused edit ends its focus. The link is cleared first, so
        // handlers run by setActive find no editing focus.
        if (ControlObj* edit = liveControl(focusEdit.get()); edit && edit != hit.get()) {
            script::Ref<ControlObj> keep(edit);
            focusEdit = nullptr;
            if (!edit->destroyed) edit->setActive(vm, false);
        }
        if (hit) {
            hit->activate(vm);
            // One ancestor below the desktop that cannot activate is enough to record the edit,
            // which then gets key-downs directly instead of through the active chain.
            if (hit->isEdit() && hit->active) {
                for (ControlObj* up = hit->parentControl(); up && up != this; up = up->parentControl()) {
                    if (!up->canActivate) {
                        focusEdit = hit;
                        break;
                    }
                }
            }
            hit->mouseDown(vm, mouseX - hit->desktopLeft(), mouseY - hit->desktopTop(), key, buttonWord);
        }
    } else if (ControlObj* edit = liveControl(focusEdit.get()); edit && edit->active && (edit->flags & kVisible)) {
        script::Ref<ControlObj> keep(edit);
        // Esc and Enter give up the focus before the edit sees the key; it is then deactivated
        // unless its handler destroyed it.
        if (key == kKeyEsc || key == kKeyEnter) {
            focusEdit = nullptr;
            edit->keyDown(vm, key, buttonWord);
            if (!edit->destroyed) edit->setActive(vm, false);
        } else {
            edit->keyDown(vm, key, buttonWord);
        }
        return;
    }
    // Mouse presses arrive here too, after their mouseDown; only keys taken by the focused edit
    // skip the chain.
    keyDownChain(vm, key);
}

void DesktopObj::keyDownChain(script::VM& vm, std::int32_t key) {
    script::Ref<DesktopObj> self(this);
    std::vector<ControlObj*> chain;
    // The search for c in the chain ends the walk if activeChild links form a loop.
    for (ControlObj* c = this; c && (c->flags & kVisible) && std::find(chain.begin(), chain.end(), c) == chain.end();
         c = liveControl(c->activeChild.get()))
        chain.push_back(c);
    // A handler may start another key-down, so the outer chain is put aside and restored
    // afterwards.
    std::vector<ControlObj*> saved = std::exchange(g_keyDownChain, std::move(chain));
    keyDown(vm, key, static_cast<std::int32_t>(buttons));
    g_keyDownChain = std::move(saved);
}

void DesktopObj::inputKeyUp(script::VM& vm, std::int32_t key) {
    script::Ref<DesktopObj> self(this);
    buttons &= ~keyBit(key);
    g_modifiers = buttons & kModifierBits;
    const auto buttonWord = static_cast<std::int32_t>(buttons);
    if (isMouseButton(key)) {
        if (ControlObj* captured = liveControl(pressedControl.get())) {
            script::Ref<ControlObj> keep(captured);
            // The capture ends before mouseUp runs; releasing a different button leaves it in
            // place.
            if (key == pressedButton) pressedControl.reset();
            captured->mouseUp(vm, mouseX - captured->desktopLeft(), mouseY - captured->desktopTop(), key, buttonWord);
        }
        // Catches up the hover frozen by the capture: after a drag from A to B, B gets its
        // mouseOver here.
        if (key == pressedButton) {
            script::Ref<ControlObj> hit(controlAt(mouseX, mouseY));
            updateHover(vm, hit.get());
        }
    }
    keyUp(vm, key, buttonWord);
}

void DesktopObj::inputFocus(script::VM& vm, bool gained) {
    script::Ref<DesktopObj> self(this);
    if (gained) {
        // A move by zero repeats the hit test, so the control under the mouse gets its mouseOver
        // again after the loss of focus cleared the hover.
        inputMouseMove(vm, 0, 0);
        return;
    }
    if (ControlObj* captured = liveControl(pressedControl.get())) {
        script::Ref<ControlObj> keep(captured);
        pressedControl.reset();
        captured->mouseUp(vm, mouseX - captured->desktopLeft(), mouseY - captured->desktopTop(), pressedButton,
                          static_cast<std::int32_t>(buttons));
    }
    if (ControlObj* hover = liveControl(hoverControl.get())) {
        script::Ref<ControlObj> keep(hover);
        hoverControl.reset();
        hover->mouseOut(vm);
    }
}

void DesktopObj::resetMouseDown(script::VM& vm) {
    script::Ref<DesktopObj> self(this);
    buttons = 0;
    if (ControlObj* captured = liveControl(pressedControl.get())) {
        script::Ref<ControlObj> keep(captured);
        pressedControl.reset();
        captured->mouseUp(vm, mouseX - captured->desktopLeft(), mouseY - captured->desktopTop(), pressedButton, 0);
    }
}

void DesktopObj::setPointer(script::VM&, script::Object* p) {
    pointer = script::Ref<script::Object>(p);
    if (ControlObj* c = dynamic_cast<ControlObj*>(p)) {
        c->clickThrough = true;
        // Takes over the control's place; otherwise the next move would first pull it to the old
        // mouse position.
        mouseX = c->left;
        mouseY = c->top;
    }
}

} // namespace vesk::engine
