// "gsScript" natives: the object's "$" variables by name at run time, its functions by name, the
// export of chosen variables into a script file, and the field "scriptFilename".
#include "engine/stdlib/script_library.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vfs.h"
#include "engine/stdlib/native_services.h"
#include "engine/runtime/variable_export.h"
#include "script/binding.h"
#include "script/vm.h"

#include <algorithm>

namespace vesk::engine {

using script::Object;
using script::ScriptError;
using script::Tag;
using script::Value;

void writeVariableExport(script::VM& vm, Object& object, const std::u16string& target, int nameCount,
                         const Value* names) {
    // The file system replaces a file whole (a temporary file renamed over it), so a read always
    // sees a complete version. With background writes, an earlier export of the same file may not
    // have reached the disk yet: reading before it lands would drop its lines, and two writer
    // threads of one file could land in either order. So wait for the file writes first.
    if (vm.vfs.backgroundWrites) Vfs::waitForFileWrites();
    Bytes base;
    if (!object.file.empty() && !vm.vfs.read(utf16ToUtf8(object.file), base)) base.clear();
    const std::string bytes = variableExportBytes(base, object, nameCount, names);
    const std::string targetUtf8 = utf16ToUtf8(target);
    const ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!vm.vfs.write(targetUtf8, view))
        logWrite(LogLevel::Warn, formatString("exportVariables: cannot write %s", targetUtf8.c_str()));
}

void registerVariableNatives(script::VM& vm) {
    using script::VM;

    implement(vm, "gsScript", u"getVariable", [](VM&, Object* self, int, const Value* argv) {
        const Value* slot = self->findVar(readArg(argv[0]).toString());
        return slot ? *slot : Value();
    });

    implement(vm, "gsScript", u"setVariable", [](VM&, Object* self, int, const Value* argv) {
        Value value = readArg(argv[1]);
        const std::u16string name = readArg(argv[0]).toString();
        self->var(name) = std::move(value);
        return Value();
    });

    implement(vm, "gsScript", u"getFunction", [](VM& vm, Object* self, int, const Value* argv) {
        const std::u16string name = readArg(argv[0]).toString();
        Value found;
        try {
            found = vm.getMember(Value::object(self), name);
        } catch (const ScriptError&) {
            return Value();
        }
        if (found.is(Tag::Function) && found.funcObj()) return found;
        return Value();
    });

    implement(vm, "gsScript", u"listVariables", [](VM&, Object* self, int, const Value*) {
        std::vector<std::u16string> names;
        names.reserve(self->vars.size());
        for (const script::Variable& v : self->vars) names.push_back(v.name);
        std::sort(names.begin(), names.end());
        Value out = Value::newArray();
        for (std::u16string& n : names) out.arrayObj()->elements.push_back(Value::string(std::move(n)));
        return out;
    });

    implement(vm, "gsScript", u"mergeVariables", [](VM&, Object* self, int, const Value* argv) {
        const Value other = readArg(argv[0]);
        if (!other.is(Tag::Object) || !other.objectPtr()) return Value();
        Object* from = other.objectPtr();
        if (from == self) return Value();
        // Copied first: creating a variable in the receiver must not disturb the walk.
        const std::vector<script::Variable> vars = from->vars;
        for (const script::Variable& v : vars) self->var(v.name) = v.value;
        return Value();
    });

    implement(vm, "gsScript", u"exportVariables", [](VM& vm, Object* self, int argc, const Value* argv) {
        if (argc == 0) return Value();
        writeVariableExport(vm, *self, self->file, argc, argv);
        return Value();
    });

    implement(vm, "gsScript", u"exportVariablesTo", [](VM& vm, Object* self, int argc, const Value* argv) {
        const std::u16string target = readArg(argv[0]).toString();
        writeVariableExport(vm, *self, target, argc - 1, argv + 1);
        return Value();
    });

    if (script::ClassInfo* cls = vm.findClass("gsScript")) {
        auto it = cls->fields.find(std::u16string_view(u"scriptFilename"));
        if (it != cls->fields.end()) {
            it->second.get = [](VM&, Object* o) { return Value::string(o->file); };
            it->second.set = [](VM& vm, Object* o, const Value& v) { o->file = vm.toStr(v); };
        }
    }
}

} // namespace vesk::engine
