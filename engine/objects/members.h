#pragma once
// Members of template and model objects as the scripts see them.
#include "script/value.h"

#include <optional>
#include <string>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// A template object's member when present: a declared field that holds a value, else a variable,
// not undefined; references resolved. Absent members read as their defaults.
std::optional<script::Value> templateMember(script::VM& vm, script::Object* obj, const std::u16string& name);
// Stores a member as the scripts see it: a declared field through its setter (read-only or
// not), anything else in the object's variable of that name.
void putMember(script::VM& vm, script::Object* obj, const std::u16string& name, const script::Value& value);

} // namespace vesk::engine
