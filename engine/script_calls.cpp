/*
 * Loads a script file onto an object by reading, parsing, compiling, linking and running it in
 * that order. A stage that fails reports to the VM's error sink and ends the load.
 */
#include "engine/script_calls.h"

#include "core/text.h"
#include "core/vfs.h"
#include "script/compiler.h"
#include "script/parser.h"
#include "script/vm.h"

namespace vesk::engine {

using script::Value;

Value loadScriptInto(script::VM& vm, const std::u16string& path, script::Object* target) {
    const std::string path8 = utf16ToUtf8(path);
    // The target object is returned on failure too, so callers cannot tell from the result whether
    // the script ran.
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
    // Set only after linking succeeded, so a failed load keeps the object's former code and file.
    target->code = compiled.code;
    target->file = path;
    // Outside the try block: an exception thrown by the script's top-level code passes on to the
    // caller.
    vm.runCode(compiled.code, 0, compiled.code->topLocals, target);
    return result;
}

bool fireObjectEvent(script::VM&, script::Object* obj, const std::u16string& name, const std::vector<Value>&,
                     const Value*) {
    if (!obj || obj->destroyed) return false;
    return obj->handlers.count(name) != 0;
}

} // namespace vesk::engine

