// Registration of the input natives: the window's input targets, the desktop's factory, mouse
// and pointer, and the input fields and "mouseMove" of every control.
#include "engine/display.h"
#include "engine/gui/camera_input.h"
#include "engine/gui/desktop.h"
#include "engine/gui/gamepad_input.h"
#include "engine/registrations.h"
#include "engine/runtime/window_object.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::ClassInfo;
using script::Object;
using script::Tag;
using script::Value;
using script::VM;

namespace {

// The object a resolved argument names, or null.
Object* objectArg(VM& vm, const Value& v) {
    const Value r = vm.resolve(v);
    return r.is(Tag::Object) ? r.objectPtr() : nullptr;
}

Value objectValue(Object* o) { return o ? Value::object(o) : Value(); }

// Binds a script field straight to a bool member of ControlObj, chosen by member pointer. An
// object that is not a control reads as undefined, and writes to it are ignored. Use it only where
// a write needs no side effect; "active" has a setter of its own for that reason.
void boolField(ClassInfo* cls, const char16_t* name, bool ControlObj::*member) {
    script::FieldInfo* f = fieldRecord(cls, name, 2, false);
    f->get = [member](VM&, Object* o) {
        auto* c = dynamic_cast<ControlObj*>(o);
        return c ? Value::boolean(c->*member) : Value();
    };
    f->set = [member](VM& vm, Object* o, const Value& v) {
        if (auto* c = dynamic_cast<ControlObj*>(o)) c->*member = vm.truthy(v);
    };
}

// Writing true to "active" of an edit inside a panel that cannot be activated gives the edit the
// keyboard of the window's input desktop, since the active line cannot reach it.
void setActiveField(VM& vm, Object* o, const Value& v) {
    auto* c = dynamic_cast<ControlObj*>(o);
    if (!c) return;
    // Activation comes first because the tests below look at its outcome: if the control is not
    // active afterwards, or is no edit, the keyboard focus is left as it was.
    c->setActive(vm, vm.truthy(v));
    if (!c->isEdit() || !c->active) return;
    bool blocked = false;
    // Climbs the ancestors but stops before the topmost one, whose canActivate is not looked at.
    // For an edit in a panel in a root control, only the panel is tested. One blocking ancestor at
    // any depth between them is enough.
    for (ControlObj* a = c->parentControl(); a && a->parentControl(); a = a->parentControl())
        if (!a->canActivate) blocked = true;
    if (!blocked) return;
    // Each link of this chain may be missing: no display, no current window, or an input target
    // that is not a desktop. The edit then stays active without being made the focus edit.
    Display* d = display();
    auto* window = d ? dynamic_cast<WindowObj*>(d->currentWindow.get()) : nullptr;
    auto* desktop = window ? dynamic_cast<DesktopObj*>(window->inputTarget.get()) : nullptr;
    // The desktop holds a counted reference to the edit and replaces the one it held before.
    if (desktop) desktop->focusEdit = script::Ref<ControlObj>(c);
}

void bindWindow(VM& vm, ClassInfo* window) {
    implement(vm, "gsWindow", u"addInputTarget", [](VM& vm, Object* self, int argc, const Value* argv) {
        auto* w = dynamic_cast<WindowObj*>(self);
        if (!w || argc < 1) return Value();
        auto* desktop = dynamic_cast<DesktopObj*>(objectArg(vm, argv[0]));
        if (!desktop) return Value();
        // Without a second argument the priority is 0, the lowest that updateInputTarget can
        // choose.
        const std::int32_t priority = argc >= 2 ? vm.toInt(argv[1]) : 0;
        // Duplicates are not filtered: a desktop added twice has two entries, each with its own
        // priority, and needs two removals.
        w->inputTargets.emplace_back(priority, script::Ref<Object>(desktop));
        // The list is only the set of candidates; inputTarget follows it through this call, so a
        // change to the list must be followed by it.
        w->updateInputTarget(vm);
        return Value();
    });
    implement(vm, "gsWindow", u"removeInputTarget", [](VM& vm, Object* self, int argc, const Value* argv) {
        auto* w = dynamic_cast<WindowObj*>(self);
        if (!w) return Value();
        Object* target = argc >= 1 ? objectArg(vm, argv[0]) : nullptr;
        // Searches from the back and stops at the first match, so the latest entry of a desktop
        // goes first and an earlier one stays in force. Stopping at once also means the index is
        // not used after the erase has shifted the elements.
        for (std::size_t i = w->inputTargets.size(); i-- > 0;) {
            if (target && w->inputTargets[i].second.get() == target) {
                w->inputTargets.erase(w->inputTargets.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        w->updateInputTarget(vm);
        return Value();
    });
    if (window) {
        // Keeps the type the field already has and replaces only its access. The field is
        // read-only because the target is derived from the list and its priorities.
        script::FieldInfo* f = fieldRecord(window, u"inputTarget", window->fields[u"inputTarget"].type, true);
        f->get = [](VM&, Object* o) {
            auto* w = dynamic_cast<WindowObj*>(o);
            return w ? objectValue(w->inputTarget.get()) : Value();
        };
        f->set = nullptr;
    }
}

void bindDesktop(VM& vm, ClassInfo* desktop) {
    if (desktop) {
        desktop->factory = [](const ClassInfo* c) -> script::Ref<Object> {
            return script::Ref<DesktopObj>(new DesktopObj(c));
        };
        // The pointer position is read live from the desktop and cannot be written by scripts; it
        // moves through the input calls instead.
        script::FieldInfo* x = fieldRecord(desktop, u"mouseX", desktop->fields[u"mouseX"].type, true);
        x->get = [](VM&, Object* o) {
            auto* d = dynamic_cast<DesktopObj*>(o);
            return d ? Value::number(d->mouseX) : Value();
        };
        x->set = nullptr;
        script::FieldInfo* y = fieldRecord(desktop, u"mouseY", desktop->fields[u"mouseY"].type, true);
        y->get = [](VM&, Object* o) {
            auto* d = dynamic_cast<DesktopObj*>(o);
            return d ? Value::number(d->mouseY) : Value();
        };
        y->set = nullptr;
        script::FieldInfo* mouse = fieldRecord(desktop, u"mouse", desktop->fields[u"mouse"].type, false);
        mouse->get = [](VM&, Object* o) {
            auto* d = dynamic_cast<DesktopObj*>(o);
            return d ? objectValue(d->pointer.get()) : Value();
        };
        // Goes through setPointer instead of assigning the member. A value that is not an object
        // arrives there as null.
        mouse->set = [](VM& vm, Object* o, const Value& v) {
            if (auto* d = dynamic_cast<DesktopObj*>(o)) d->setPointer(vm, objectArg(vm, v));
        };
    }
    implement(vm, "gsDesktop", u"resetMouseDown", [](VM& vm, Object* self, int, const Value*) {
        if (auto* d = dynamic_cast<DesktopObj*>(self)) d->resetMouseDown(vm);
        return Value();
    });
}

void bindControl(VM& vm, ClassInfo* control) {
    implement(vm, "gsControl", u"mouseMove", [](VM& vm, Object* self, int argc, const Value* argv) {
        // Missing arguments count as 0, so a call with two arguments passes those two, then 0, 0
        // and no buttons.
        float f[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 && i < argc; ++i) f[i] = vm.toFloat(argv[i]);
        const std::int32_t buttons = argc >= 5 ? vm.toInt(argv[4]) : 0;
        if (auto* c = dynamic_cast<ControlObj*>(self)) c->mouseMove(vm, f[0], f[1], f[2], f[3], buttons);
        // The result is true even when the object is not a control and nothing was moved.
        return Value::boolean(true);
    });
    // The native above is bound by class name, but the fields below need the class record itself,
    // so they are skipped when it was not found.
    if (!control) return;
    boolField(control, u"canActivate", &ControlObj::canActivate);
    boolField(control, u"clickThrough", &ControlObj::clickThrough);
    boolField(control, u"clickThroughSelf", &ControlObj::clickThroughSelf);
    script::FieldInfo* active = fieldRecord(control, u"active", 2, false);
    active->get = [](VM&, Object* o) {
        auto* c = dynamic_cast<ControlObj*>(o);
        return c ? Value::boolean(c->active) : Value();
    };
    // Uses the function above, not boolField, since activating a control does more than set the
    // flag.
    active->set = setActiveField;
    script::FieldInfo* drag = fieldRecord(control, u"dragTarget", control->fields[u"dragTarget"].type, false);
    drag->get = [](VM&, Object* o) {
        auto* c = dynamic_cast<ControlObj*>(o);
        return c ? objectValue(c->dragTarget.get()) : Value();
    };
    drag->set = [](VM& vm, Object* o, const Value& v) {
        // The control keeps a counted reference to its drag target; writing a value that is not an
        // object clears it.
        if (auto* c = dynamic_cast<ControlObj*>(o)) c->dragTarget = script::Ref<Object>(objectArg(vm, v));
    };
}

} // namespace

// Looks up the classes once and hands them on. A null desktop, window or control class is
// accepted: the matching bind function then leaves out the factory and fields.
void registerInputNatives(VM& vm) {
    registerCameraInputNatives(vm);
    registerGamepadNatives(vm);
    ClassInfo* desktop = vm.findClass("gsDesktop");
    bindDesktop(vm, desktop);
    bindWindow(vm, vm.findClass("gsWindow"));
    bindControl(vm, vm.findClass("gsControl"));
}

} // namespace vesk::engine
