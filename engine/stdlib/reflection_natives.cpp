// "gsObjectVariant" natives: an object's class name, whether it has a member of a name, the
// member of a name given at run time, and the field "destroyed".
#include "engine/stdlib/script_library.h"

#include "engine/stdlib/native_services.h"
#include "script/binding.h"
#include "script/code.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Object;
using script::Value;

void registerReflectionNatives(script::VM& vm) {
    using script::VM;
    // A VM without the declared class tree has nothing to bind these to.
    if (!vm.findClass("gsObjectVariant")) return;

    // Each byte of the 8-bit class name becomes one code unit.
    implement(vm, "gsObjectVariant", u"className", [](VM&, Object* self, int, const Value*) {
        std::u16string name;
        for (unsigned char c : self->cls->name) name += static_cast<char16_t>(c);
        return Value::string(std::move(name));
    });

    implement(vm, "gsObjectVariant", u"hasMember", [](VM&, Object* self, int, const Value* argv) {
        const std::u16string name = readArg(argv[0]).toString();
        if (!name.empty() && name[0] == u'$') return Value::boolean(self->findVar(std::u16string_view(name).substr(1)));
        if (self->cls->findField(name) || self->cls->findMethod(name)) return Value::boolean(true);
        if (self->code && self->code->functionIndex.find(name) != self->code->functionIndex.end())
            return Value::boolean(true);
        return Value::boolean(false);
    });

    // Lookup errors ("Undefined member name ...", "Trying to use destroyed object!") reach the script.
    implement(vm, "gsObjectVariant", u"getMember", [](VM& vm, Object* self, int, const Value* argv) {
        const std::u16string name = readArg(argv[0]).toString();
        return vm.getMember(Value::object(self), name);
    });

    if (script::ClassInfo* cls = vm.findClass("gsObjectVariant")) {
        auto it = cls->fields.find(std::u16string_view(u"destroyed"));
        if (it != cls->fields.end()) it->second.get = [](VM&, Object* o) { return Value::boolean(o->destroyed); };
    }
}

} // namespace vesk::engine
