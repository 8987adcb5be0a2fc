// Members of template and model objects as the scripts see them.
#include "engine/objects/members.h"

#include "script/binding.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

void putMember(script::VM& vm, script::Object* obj, const std::u16string& name, const Value& value) {
    storeMember(vm, obj, name, value);
}

std::optional<Value> templateMember(script::VM& vm, script::Object* obj, const std::u16string& name) {
    const Value v = storedMember(vm, obj, name);
    if (v.isUndefined()) return std::nullopt;
    return v;
}

} // namespace vesk::engine
