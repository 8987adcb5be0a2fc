#include "engine/runtime/settings.h"

#include "script/object.h"
#include "script/vm.h"

namespace vesk::engine {

float settingNumber(script::VM& vm, std::u16string_view key, float fallback) {
    using script::Tag;
    using script::Value;
    const Value* main = vm.findGlobal(u"MAIN");
    if (!main || !main->is(Tag::Object) || !main->objectPtr()) return fallback;
    const Value* settingsSlot = main->objectPtr()->findVar(u"settings");
    if (!settingsSlot) return fallback;
    // The resolved value's count goes with it at the end of this scope; the variable keeps the
    // settings object alive meanwhile.
    const Value settings = vm.resolve(*settingsSlot);
    if (!settings.is(Tag::Object) || !settings.objectPtr()) return fallback;
    const Value* slot = settings.objectPtr()->findVar(key);
    if (!slot) return fallback;
    const Value value = vm.resolve(*slot);
    switch (value.tag()) {
    case Tag::Int:
    case Tag::Float: return vm.toFloat(value);
    case Tag::Bool: return value.asBool() ? 1.0f : 0.0f;
    default: return fallback;
    }
}

} // namespace vesk::engine
