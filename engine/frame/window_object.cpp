/*
 * Runs one frame of a window object: it updates the frame rate values scripts can read, polls the
 * mouse, ticks the children and then renders. Values go through two helpers that prefer a declared
 * field of the class over a variable of the same name.
 */
#include "engine/runtime/window_object.h"

#include "engine/display.h"
#include "engine/gui/mouse_input.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

// A declared field hides a variable of the same name, even when it has no getter and so yields an
// undefined value.
Value fieldOrVariable(script::VM& vm, script::Object* o, std::u16string_view name) {
    if (const script::FieldInfo* f = o->cls ? o->cls->findField(name) : nullptr)
        return f->get ? vm.resolve(f->get(vm, o)) : Value();
    if (const Value* v = o->findVar(name)) return vm.resolve(*v);
    return Value();
}

void setWindowValue(script::Object* window, const std::u16string& name, const Value& value) {
    if (window->cls && window->cls->findField(name)) window->fieldValues[name] = value;
    else window->var(name) = value;
}

void WindowObj::tick(script::VM& vm, float dt) {
    totalFrames += 1;
    framesSinceUpdate += 1;
    totalSeconds += dt;
    secondsSinceUpdate += dt;
    // The rate is averaged over at least 0.1 s: frames of 30 ms update it on every fourth, as 4 /
    // 0.12 = 33.3.
    if (secondsSinceUpdate >= 0.1) {
        setWindowValue(this, u"fps", Value::number(float(double(framesSinceUpdate) / secondsSinceUpdate)));
        framesSinceUpdate = 0;
        secondsSinceUpdate = 0;
    }
    setWindowValue(this, u"avgFps", Value::number(totalSeconds > 0 ? float(double(totalFrames) / totalSeconds) : 0.0f));
    setWindowValue(this, u"frameTime", Value::number(1000.0f * dt));

    // The scripts may drop the window during its own tick.
    const script::Ref<script::Object> self(this);
    pollMouse(vm, this);
    vm.tickChildren(this, dt);
    Display* d = display();
    // Tested after the children's tick, since their scripts may have destroyed this window or made
    // another one current.
    if (d && d->currentWindow.get() == this && !destroyed) {
        const Value video = fieldOrVariable(vm, this, u"video");
        d->renderFrame(vm, this, video.is(script::Tag::Object) ? video.objectPtr() : nullptr);
    }
}

} // namespace vesk::engine
