#pragma once
// Declaring the script API and binding native bodies to it.
//
// Every declared member works from the start: a field keeps a value per object (the default
// getter and setter over Object::fieldValues), a method or global function counts its calls in
// VM::unimplementedCalls and returns undefined, a constructor function creates an object of its
// class. The engine's registration functions then put real bodies in place with implement and
// implementGlobal. Main thread only.
#include "script/vm.h"

#include <cstdint>
#include <string>

namespace vesk::engine {

using script::ClassInfo;
using script::NativeFn;
using script::VM;

// Field type codes: what the default getter returns for an object that holds no value, and how
// the default setter converts an assigned value (other codes: undefined / stored unchanged).
enum class FieldType : std::int32_t {
    Bool = 2,    // false; stores toBool
    Int = 3,     // 0; stores toInt
    Float = 4,   // 0.0; stores toFloat
    String = 5,  // ""; stores toString
    Text = 6,    // ""; stores toString
    Vector = 7,  // undefined; stores the value unchanged
    Object = 8,  // null; stores the value unchanged
    Flag = 9,    // false; stores toBool
};

// Declares (or redeclares, replacing the entry whole) a field served by the default getter and
// setter. `readOnly` makes script assignments fail before the setter is called.
void addField(ClassInfo* cls, const std::u16string& name, int type, bool readOnly);
inline void addField(ClassInfo* cls, const std::u16string& name, FieldType type, bool readOnly) {
    addField(cls, name, static_cast<int>(type), readOnly);
}
// Declares a method whose placeholder body counts under "native <Class>.<name>". Replaces an
// existing entry whole, a bound body included.
void addMethod(ClassInfo* cls, const std::u16string& name, int minArgs, int maxArgs);
void addEvent(ClassInfo* cls, const std::u16string& name, int number, bool conditional);
// Declares a global function whose placeholder body counts under "native <name>".
void stubFunction(VM& vm, const std::u16string& name, int minArgs, int maxArgs);
// Declares a global function that creates an object of `className` (looked up at each call),
// the child of its first argument when that is an object.
void ctorFunction(VM& vm, const std::u16string& name, const char* className, int minArgs, int maxArgs);

// Binds `body` to `method` of the class named `className`, in that class's own table; a method
// the class does not declare itself is added with 0 to 255 arguments, a declared one keeps its
// counts. An unknown class logs "implement: unknown class <name>" at level warn.
void implement(VM& vm, const char* className, const std::u16string& method, NativeFn body);
// Binds `body` to the global function `name`; a negative count keeps the current one. A name that
// holds no function becomes a new function (0 and 255 for negative counts).
void implementGlobal(VM& vm, const std::u16string& name, NativeFn body, int minArgs = -1, int maxArgs = -1);

// Declares the whole generated script API: every class with its fields, methods and events, then
// the global functions, constructor functions and constants in their one sorted order. Called
// once per VM, before any binding.
void registerGeneratedApi(VM& vm);

// Declares `name` as a field kept in the object's variable of the same name, so that `obj.name`
// and `obj.$name` are one store: the getter gives the variable (resolved), or `fallback` while
// the object has none; the setter converts as the default setter does and assigns the variable.
// For members the engine keeps as variables but the API declares as fields.
void addVariableField(ClassInfo* cls, const std::u16string& name, FieldType type, const script::Value& fallback);
// As above with the default getter's value for `type` as the fallback.
void addVariableField(ClassInfo* cls, const std::u16string& name, FieldType type);
// The value scripts stored under `name` on `obj`, resolved: what a declared field of the default
// accessors holds, else the variable; undefined when neither holds one, so a member never set
// does not read as its type's zero. Fields that compute their value are not consulted.
script::Value storedMember(VM& vm, script::Object* obj, std::u16string_view name);
// Where that value is kept, unresolved: the declared field's entry, else the variable; null when
// neither holds one. For readers without a VM at hand.
const script::Value* storedSlot(script::Object* obj, std::u16string_view name);
// Stores as a script's `obj.name = value` does, read-only fields aside: through the declared
// field's setter, else into the variable. Also works on a destroyed object.
void storeMember(VM& vm, script::Object* obj, std::u16string_view name, const script::Value& value);

// The field record `name` of `cls` (made when absent) with its type code and read-only flag set;
// the caller fills in the getter and setter.
script::FieldInfo* fieldRecord(script::ClassInfo* cls, const char16_t* name, int typeCode, bool readOnly);

} // namespace vesk::engine
