// Members of template and model objects as the scripts see them.
#include "engine/objects/object_members.h"

#include "script/vm.h"

namespace vesk::engine {

using script::Value;

void putMember(script::VM& vm, script::Object* obj, const std::u16string& name, const Value& value) {
    // A declared field without a setter is treated like an undeclared name: its value lands in the
    // variable.
    if (const script::FieldInfo* field = obj->cls->findField(name); field && field->set) field->set(vm, obj, value);
    else obj->var(name) = value;
}

std::optional<Value> templateMember(script::VM& vm, script::Object* obj, const std::u16string& name) {
    // The field value wins over a variable of the same name. An undefined field value does not end
    // the search; the variable is still tried.
    if (auto it = obj->fieldValues.find(name); it != obj->fieldValues.end() && !it->second.isUndefined())
        return vm.resolve(it->second);
    if (Value* v = obj->findVar(name); v && !v->isUndefined()) return vm.resolve(*v);
    return std::nullopt;
}

} // namespace vesk::engine
