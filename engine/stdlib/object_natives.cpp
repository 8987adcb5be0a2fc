// Registration of the object natives: sub-object fields, the flag fields of "gsModule", then the
// clock, the one-shot timer and the state machine.
#include "engine/stdlib/object_natives.h"

#include "engine/runtime/clock_object.h"
#include "engine/registrations.h"
#include "engine/runtime/state_machine_object.h"
#include "engine/runtime/timer_object.h"
#include "script/vm.h"

#include <cstdint>
#include <string>

namespace vesk::engine {

using script::Value;

// Only the owner class and its field must be declared when this runs. The sub-object class is
// looked up by name when an object has to be made.
void subObjectField(script::VM& vm, const char* className, const char16_t* fieldName, const char* subClassName) {
    script::ClassInfo* cls = vm.findClass(className);
    if (!cls) return;
    auto it = cls->fields.find(std::u16string_view(fieldName));
    if (it == cls->fields.end()) return;
    // The getter outlives this call, so it keeps its own copies of both names instead of the
    // caller's pointers.
    it->second.get = [name = std::u16string(fieldName), sub = std::string(subClassName)](script::VM& vm,
                                                                                        script::Object* self) {
        if (!self) return Value::null();
        // Only a variable that already holds an object is returned as it is. One that is missing
        // or holds anything else, null included, falls through and is overwritten with a new
        // object.
        if (Value* v = self->findVar(name); v && v->is(script::Tag::Object) && v->objectPtr())
            return *v;
        script::Ref<script::Object> made;
        // An unknown class leaves `made` empty. The null stored below then fails the object test
        // above, so the next read tries again.
        if (const script::ClassInfo* subCls = vm.findClass(sub)) made = vm.newObject(subCls, nullptr);
        // The order of the tests matters: `made` and the module class must be known to be non-null
        // before either isA call uses them.
        if (made && vm.moduleClass && made->cls->isA(vm.moduleClass) && self->cls->isA(vm.moduleClass))
            self->addChild(made);
        // An object value always holds an object here; the null object is the null value.
        const Value value = made ? Value::object(made.get()) : Value::null();
        // Storing the object is what makes later reads return the same one, through the findVar
        // test above.
        self->var(name) = value;
        return value;
    };
}

namespace {

// Ties a declared "gsModule" field to one bit of the object's flags, so the script field and
// engine code that tests the flags see the same state. An undeclared class or field binds nothing.
void flagField(script::VM& vm, const char16_t* name, std::uint32_t bit) {
    script::ClassInfo* module = vm.findClass("gsModule");
    if (!module) return;
    auto it = module->fields.find(std::u16string_view(name));
    if (it == module->fields.end()) return;
    it->second.get = [bit](script::VM&, script::Object* self) {
        // A null object reads as false.
        return Value::boolean(self && (self->flags & bit) != 0);
    };
    it->second.set = [bit](script::VM& vm, script::Object* self, const Value& v) {
        if (!self) return;
        // Only the given bit changes: with flags 5 and bit 4, storing false leaves 1, and storing
        // true then gives 5 again.
        if (vm.resolve(v).toBool()) self->flags |= bit;
        else self->flags &= ~bit;
    };
}

} // namespace

// The classes must be declared before this runs, because getters and setters are put into the
// field tables as they stand now; an owner class declared later keeps its fields unbound.
void registerObjectNatives(script::VM& vm) {
    static const struct {
        const char* owner;
        const char16_t* field;
        const char* sub;
    } kSubObjects[] = {
        {"gsSun", u"light", "gsLight"},
        {"gsShadowEffect_OGL", u"light", "gsLight"},
        {"gsSky", u"material", "gsMaterialVariant"},
        {"gsBoatContrain", u"material", "gsMaterialVariant"},
        {"gsObject", u"skeleton", "gsSkeleton"},
        {"gsWindow", u"video", "gsVideo_OGL"},
        {"gsGrid", u"material", "gsMaterialVariant"},
        {"gsGrid", u"earthMaterial", "gsMaterialVariant"},
        {"gsGrid", u"baseMaterial", "gsMaterialVariant"},
        {"gsGrid", u"edgeMaterial", "gsMaterialVariant"},
        {"gsGrid", u"positiveMaterial", "gsMaterialVariant"},
        {"gsGrid", u"negativeMaterial", "gsMaterialVariant"},
        {"gsGrid", u"waterMaterial", "gsMaterialVariant"},
        {"gsGrid", u"waterEdgeMaterial", "gsMaterialVariant"},
        {"gsGrid", u"dataMaterial", "gsMaterialVariant"},
        {"gsGrid", u"reservedMaterial", "gsMaterialVariant"},
        {"gsGrid", u"graph", "gsGridGraph"},
        {"gsGrid", u"vehicles", "gsGridVehicles"},
        {"gsGrid", u"characters", "gsGridCharacters"},
        {"gsGrid", u"citizens", "gsGridCitizens"},
        {"gsGrid", u"lines", "gsTransportLines"},
        {"gsTransportLine", u"pathMaterial", "gsMaterialVariant"},
        {"gsTransportLine", u"tempPathMaterial", "gsMaterialVariant"},
        {"gsTransportLine", u"extraPathMaterial", "gsMaterialVariant"},
    };
    for (const auto& s : kSubObjects) subObjectField(vm, s.owner, s.field, s.sub);
    flagField(vm, u"enabled", script::Object::kEnabled);
    flagField(vm, u"visible", script::Object::kVisible);
    flagField(vm, u"audible", script::Object::kAudible);
    registerClockNatives(vm);
    registerTimerNatives(vm);
    registerStateMachineNatives(vm);
}

} // namespace vesk::engine
