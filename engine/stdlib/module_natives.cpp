// Display modes, the game window's constructor function, the child list methods of "gsModule",
// show and hide, and the achievement methods (which do nothing here).
#include "engine/stdlib/script_library.h"

#include "engine/stdlib/native_services.h"
#include "platform/display_modes.h"
#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Object;
using script::Ref;
using script::Tag;
using script::Value;

namespace {

Value displayModeObject(script::VM& vm, const DisplayMode& mode) {
    Ref<Object> o = vm.newObject(vm.findClass("gsDisplayModeVariant"), nullptr);
    o->fieldValues[u"width"] = Value::integer(mode.width);
    o->fieldValues[u"height"] = Value::integer(mode.height);
    o->fieldValues[u"bits"] = Value::integer(mode.bits);
    o->fieldValues[u"freq"] = Value::integer(mode.freq);
    return Value::object(o.get());
}

} // namespace

void registerModuleNatives(script::VM& vm) {
    using script::VM;

    implementGlobal(vm, u"display_modes", [](VM& vm, Object*, int, const Value*) {
        Value out = Value::newArray();
        for (const DisplayMode& m : platformDisplayModes())
            out.arrayObj()->elements.push_back(displayModeObject(vm, m));
        return out;
    });

    implementGlobal(vm, u"current_display_mode", [](VM& vm, Object*, int, const Value*) {
        return displayModeObject(vm, platformCurrentDisplayMode());
    });

    implementGlobal(vm, u"new_window", [](VM& vm, Object*, int, const Value* argv) {
        const Value parentArg = readArg(argv[1]);
        Object* parent = parentArg.is(Tag::Object) ? parentArg.objectPtr() : nullptr;
        Ref<Object> window = vm.newObject(vm.findClass("gsWindow_OGL"), parent);
        Ref<Object> video = vm.newObject(vm.findClass("gsVideo_OGL"), window.get());
        // The field's getter serves the variable of its name (created on first read otherwise).
        window->var(u"video") = Value::object(video.get());
        return Value::object(window.get());
    });

    // Bound where the VM declares the class (a VM without the game's API gets nothing, quietly),
    // and on that class alone: the module classes that declare these methods again in their own
    // tables keep their counted placeholders until their own natives bind them.
    auto method = [&vm](const char* cls, const char16_t* name, script::NativeFn body) {
        if (vm.findClass(cls)) implement(vm, cls, name, std::move(body));
    };

    method("gsModule", u"children", [](VM&, Object* self, int, const Value*) {
        Value out = Value::newArray();
        for (const Ref<Object>& c : self->children) out.arrayObj()->elements.push_back(Value::object(c.get()));
        return out;
    });

    method("gsModule", u"getChildCount", [](VM&, Object* self, int, const Value*) {
        return Value::integer(static_cast<std::int32_t>(self->children.size()));
    });

    method("gsModule", u"clear", [](VM& vm, Object* self, int, const Value*) {
        if (self->children.empty()) return Value();
        // Each copy holds its child while "onDestroy" handlers run and the list changes.
        const std::vector<Ref<Object>> children = self->children;
        for (const Ref<Object>& c : children) vm.destroy(c.get());
        return Value();
    });

    method("gsModule", u"show", [](VM& vm, Object* self, int, const Value*) {
        vm.setMember(Value::object(self), u"visible", Value::boolean(true));
        return Value();
    });

    method("gsModule", u"hide", [](VM& vm, Object* self, int, const Value*) {
        vm.setMember(Value::object(self), u"visible", Value::boolean(false));
        return Value();
    });

    const script::NativeFn nothing = [](VM&, Object*, int, const Value*) { return Value(); };
    method("gsAchievements", u"awardAchievement", nothing);
    method("gsAchievements", u"awardSteamAchievement", nothing);
}

} // namespace vesk::engine
