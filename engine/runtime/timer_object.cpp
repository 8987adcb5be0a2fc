/*
 * Binds the one-shot timer to the script system: a global function creates and starts a timer
 * object, its tick counts down, and the step that reaches zero fires the event and destroys the
 * object. Scripts can cancel or restart it in between.
 */
#include "engine/runtime/timer_object.h"

#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

void TimerObj::tick(script::VM& vm, float dt) {
    // With a delay of 0.05 and steps of 0.02, remaining goes 0.03, 0.01, -0.01, so the third step
    // fires. The destroyed test keeps a timer that is already destroyed from firing.
    if (!timer.step(dt) || destroyed) {
        vm.tickChildren(this, dt);
        return;
    }
    // Handlers may cancel or restart; the timer is destroyed after them either way.
    script::Ref<script::Object> keep(this);
    vm.fireEvent(this, u"onTimeout", {});
    vm.destroy(this);
}

void registerTimerNatives(script::VM& vm) {
    script::ClassInfo* cls = vm.findClass("gsTimerClock");
    if (!cls) cls = vm.defineClass("gsTimerClock", "gsModule");
    cls->factory = [](const script::ClassInfo* c) -> script::Ref<script::Object> { return script::Ref<TimerObj>(new TimerObj(c)); };
    if (!cls->findEvent(u"onTimeout")) addEvent(cls, u"onTimeout", 0, false);
    implement(vm, "gsTimerClock", u"cancel", [](script::VM& vm, script::Object* self, int, const Value*) {
        if (self) vm.destroy(self);
        return Value();
    });
    implement(vm, "gsTimerClock", u"restart", [](script::VM&, script::Object* self, int, const Value*) {
        if (auto* t = dynamic_cast<TimerObj*>(self)) t->timer.restart();
        return Value();
    });
    implementGlobal(vm, u"timer", [](script::VM& vm, script::Object*, int argc, const Value* args) {
        script::Object* parent = nullptr;
        // The timer hangs under MAIN when that global holds an object; otherwise it is created
        // without a parent.
        if (Value* main = vm.findGlobal(u"MAIN"); main && main->is(script::Tag::Object)) parent = main->objectPtr();
        script::Ref<script::Object> made = vm.newObject(vm.findClass("gsTimerClock"), parent);
        if (auto* t = dynamic_cast<TimerObj*>(made.get()))
            t->timer.start(argc > 0 ? vm.resolve(args[0]).toFloat() : 0.0f);
        return Value::object(made.get());
    }, 1, 1);
}

} // namespace vesk::engine
