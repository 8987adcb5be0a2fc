#include "engine/script_calls.h"

#include "core/text.h"
#include "core/vfs.h"
#include "script/api_tables.h"
#include "script/compiler.h"
#include "script/parser.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

Value loadScriptInto(script::VM& vm, const std::u16string& path, script::Object* target) {
    const std::string path8 = utf16ToUtf8(path);
    Value result = Value::object(target);
    Bytes bytes;
    if (!vm.vfs.read(path8, bytes)) {
        script::emitError(vm.errorSink, "File \"" + path8 + "\" not found!");
        return result;
    }
    const script::ParseResult parsed = script::parse(decodeTextFile(bytes));
    if (!parsed.root) {
        script::emitError(vm.errorSink, "Parse error in \"" + path8 + "\": " + parsed.error);
        return result;
    }
    script::CompileResult compiled = script::compile(parsed.root.get(), path);
    if (!compiled.code) {
        script::emitError(vm.errorSink, "Compiler error in \"" + path8 + "\": " + compiled.error);
        return result;
    }
    try {
        vm.link(*compiled.code, target);
    } catch (const script::ScriptError& e) {
        script::emitError(vm.errorSink, e.what());
        return result;
    }
    target->code = compiled.code;
    target->file = path;
    vm.runCode(compiled.code, 0, compiled.code->topLocals, target);
    return result;
}

bool fireObjectEvent(script::VM&, script::Object* obj, const std::u16string& name, const std::vector<Value>&,
                     const Value*) {
    if (!obj || obj->destroyed) return false;
    return obj->handlers.count(name) != 0;
}

} // namespace vesk::engine

namespace vesk::engine {

namespace {

// Counts a call of a declared native that has no body yet, under `key`, and returns undefined.
script::NativeFn countingPlaceholder(std::string key) {
    return [key = std::move(key)](script::VM& vm, script::Object*, int, const Value*) {
        ++vm.unimplementedCalls[key];
        return Value();
    };
}

Value constantValue(const script::ApiConstDecl& c) {
    switch (c.kind) {
    case script::ApiConstKind::Int: return Value::integer(c.intValue);
    case script::ApiConstKind::Float: return Value::number(c.floats[0]);
    case script::ApiConstKind::String: return Value::string(std::u16string(c.text));
    case script::ApiConstKind::Vector: return Value::vector(c.floats[0], c.floats[1], c.floats[2]);
    case script::ApiConstKind::Quat: return Value::quat(c.floats[0], c.floats[1], c.floats[2], c.floats[3]);
    }
    return Value();
}

} // namespace

void declareScriptApi(script::VM& vm) {
    for (const script::ApiClassDecl& decl : script::apiClasses()) {
        script::ClassInfo* cls = vm.defineClass(decl.name, decl.parent);
        for (const script::ApiFieldDecl& f : decl.fields) {
            script::FieldInfo& field = cls->fields[std::u16string(f.name16)];
            field.name = f.name16;
            field.type = f.type;
            field.readOnly = f.readOnly;
        }
        for (const script::ApiMethodDecl& m : decl.methods) {
            script::MethodInfo& method = cls->methods[std::u16string(m.name16)];
            method.name = m.name16;
            method.minArgs = m.minArgs;
            method.maxArgs = m.maxArgs;
            method.body = countingPlaceholder(std::string(decl.name) + "." + m.name);
        }
        for (const script::ApiEventDecl& e : decl.events) {
            script::EventInfo& event = cls->events[std::u16string(e.name16)];
            event.name = e.name16;
            event.number = e.number;
            event.conditional = e.conditional;
        }
    }
    for (const script::ApiGlobalDecl& g : script::apiGlobals()) {
        switch (g.kind) {
        case script::ApiGlobalKind::Function: {
            const auto& f = script::apiFunctions()[g.index];
            vm.defineFunction(std::u16string(f.name16), f.minArgs, f.maxArgs,
                              countingPlaceholder(std::string("native ") + f.name));
            break;
        }
        case script::ApiGlobalKind::Constructor: {
            const auto& c = script::apiConstructors()[g.index];
            vm.defineFunction(std::u16string(c.name16), c.minArgs, c.maxArgs,
                              countingPlaceholder(std::string("native ") + c.name));
            break;
        }
        case script::ApiGlobalKind::Constant: {
            const auto& c = script::apiConstants()[g.index];
            vm.globals[std::u16string(c.name16)] = constantValue(c);
            break;
        }
        }
    }
}

} // namespace vesk::engine
