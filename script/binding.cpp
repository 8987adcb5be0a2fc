// Declaration and binding of native members: the default field accessors, the counting
// placeholder bodies and the constructor bodies.
#include "script/binding.h"

#include "core/log.h"
#include "core/text.h"

#include <utility>

namespace vesk::engine {

using script::HashedName;
using script::Object;
using script::Tag;
using script::Value;

namespace {

// What the default getter returns for an object that holds no value of the field.
Value fieldDefault(int type) {
    switch (static_cast<FieldType>(type)) {
    case FieldType::Bool:
    case FieldType::Flag: return Value::boolean(false);
    case FieldType::Int: return Value::integer(0);
    case FieldType::Float: return Value::number(0.0f);
    case FieldType::String:
    case FieldType::Text: return Value::string(std::u16string());
    case FieldType::Object: return Value::null();
    case FieldType::Vector: break;
    }
    return Value();
}

// How the default setter converts an assigned value; vectors, objects and unknown codes keep it.
Value fieldConvert(int type, const Value& v) {
    switch (static_cast<FieldType>(type)) {
    case FieldType::Bool:
    case FieldType::Flag: return Value::boolean(v.toBool());
    case FieldType::Int: return Value::integer(v.toInt());
    case FieldType::Float: return Value::number(v.toFloat());
    case FieldType::String:
    case FieldType::Text: return Value::string(v.toString());
    case FieldType::Vector:
    case FieldType::Object: break;
    }
    return v;
}

// The body of a member nothing has bound yet: one update of the count under its ready-made key.
NativeFn countingBody(std::string key) {
    return [key = std::move(key)](VM& vm, Object*, int, const Value*) {
        ++vm.unimplementedCalls[key];
        return Value();
    };
}

} // namespace

void addField(ClassInfo* cls, const std::u16string& name, int type, bool readOnly) {
    const std::size_t hash = script::U16Hash{}(std::u16string_view(name));
    script::FieldInfo f;
    f.name = name;
    f.type = type;
    f.readOnly = readOnly;
    f.get = [name, type, hash](VM&, Object* obj) {
        auto it = obj->fieldValues.find(HashedName{name, hash});
        return it != obj->fieldValues.end() ? it->second : fieldDefault(type);
    };
    f.set = [name, type](VM&, Object* obj, const Value& v) { obj->fieldValues[name] = fieldConvert(type, v); };
    cls->fields[name] = std::move(f);
}

void addVariableField(ClassInfo* cls, const std::u16string& name, FieldType type, const Value& fallback) {
    const int code = static_cast<int>(type);
    script::FieldInfo f;
    f.name = name;
    f.type = code;
    f.get = [name, fallback](VM& vm, Object* obj) {
        const Value* v = obj->findVar(name);
        return v ? vm.resolve(*v) : fallback;
    };
    f.set = [name, code](VM& vm, Object* obj, const Value& v) {
        vm.storeSlot(obj->var(name), fieldConvert(code, vm.resolve(v)));
    };
    cls->fields[name] = std::move(f);
}

void addVariableField(ClassInfo* cls, const std::u16string& name, FieldType type) {
    addVariableField(cls, name, type, fieldDefault(static_cast<int>(type)));
}

const Value* storedSlot(Object* obj, std::u16string_view name) {
    if (auto it = obj->fieldValues.find(name); it != obj->fieldValues.end()) return &it->second;
    return obj->findVar(name);
}

Value storedMember(VM& vm, Object* obj, std::u16string_view name) {
    const Value* v = storedSlot(obj, name);
    return v ? vm.resolve(*v) : Value();
}

void storeMember(VM& vm, Object* obj, std::u16string_view name, const Value& value) {
    if (const script::FieldInfo* f = obj->cls->findField(name)) {
        if (f->set) f->set(vm, obj, value);
        return;
    }
    obj->var(std::u16string(name)) = value;
}

void addMethod(ClassInfo* cls, const std::u16string& name, int minArgs, int maxArgs) {
    // Assigning over an existing entry keeps its node, so bound method values that point at the
    // entry stay valid and see the new body.
    cls->methods[name] =
        script::MethodInfo{name, minArgs, maxArgs, countingBody("native " + cls->name + "." + utf16ToUtf8(name))};
}

void addEvent(ClassInfo* cls, const std::u16string& name, int number, bool conditional) {
    cls->events[name] = script::EventInfo{name, number, conditional};
}

void stubFunction(VM& vm, const std::u16string& name, int minArgs, int maxArgs) {
    vm.defineFunction(name, minArgs, maxArgs, countingBody("native " + utf16ToUtf8(name)));
}

void ctorFunction(VM& vm, const std::u16string& name, const char* className, int minArgs, int maxArgs) {
    vm.defineFunction(name, minArgs, maxArgs,
                      [cls = std::string(className)](VM& vm, Object*, int argc, const Value* args) {
                          Object* parent = argc > 0 && args[0].is(Tag::Object) ? args[0].objectPtr() : nullptr;
                          script::Ref<Object> obj = vm.newObject(vm.findClass(cls), parent);
                          return Value::object(obj.get());
                      });
}

void implement(VM& vm, const char* className, const std::u16string& method, NativeFn body) {
    ClassInfo* cls = vm.findClass(className);
    if (!cls) {
        logWrite(LogLevel::Warn, std::string("implement: unknown class ") + className);
        return;
    }
    auto it = cls->methods.find(method);
    if (it == cls->methods.end()) it = cls->methods.emplace(method, script::MethodInfo{method, 0, 255, {}}).first;
    it->second.body = std::move(body);
}

void implementGlobal(VM& vm, const std::u16string& name, NativeFn body, int minArgs, int maxArgs) {
    if (Value* g = vm.findGlobal(name); g && g->is(Tag::Function) && g->funcObj()) {
        script::FuncObj* f = g->funcObj();
        // Only a plain native function runs `body`: a script function runs its code and a bound
        // method its class entry's body, so those are replaced by a new function instead.
        if (f->kind == script::FuncObj::Native && !f->method) {
            f->body = std::move(body);
            if (minArgs >= 0) f->minArgs = minArgs;
            if (maxArgs >= 0) f->maxArgs = maxArgs;
            return;
        }
    }
    vm.defineFunction(name, minArgs < 0 ? 0 : minArgs, maxArgs < 0 ? 255 : maxArgs, std::move(body));
}

script::FieldInfo* fieldRecord(script::ClassInfo* cls, const char16_t* name, int typeCode, bool readOnly) {
    script::FieldInfo& f = cls->fields[name];
    f.name = name;
    f.type = typeCode;
    f.readOnly = readOnly;
    return &f;
}

} // namespace vesk::engine
