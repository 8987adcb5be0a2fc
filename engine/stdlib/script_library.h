#pragma once
// The script standard library's file, variable, reflection and module natives, bound by the core
// registration, and the pure helpers behind them.
#include "core/bytes.h"
#include "engine/runtime/path_names.h"

#include <string>
#include <string_view>

namespace vesk::script {
class VM;
class Object;
class Value;
}

namespace vesk::engine {

// Files, folders, path names and packages ("file_exists", "fappend", "writePackage", ...).
void registerFileNatives(script::VM& vm);
// "gsScript": getVariable, setVariable, getFunction, listVariables, mergeVariables, the export
// methods and the field "scriptFilename".
void registerVariableNatives(script::VM& vm);
// "gsObjectVariant": className, hasMember, getMember and the field "destroyed". Class methods are
// bound only where the VM declares the class (a bare VM gets the global functions alone).
void registerReflectionNatives(script::VM& vm);
// Display modes, "new_window", the "gsModule" child methods, show/hide and the achievements.
void registerModuleNatives(script::VM& vm);

// The export writer of "exportVariables" / "exportVariablesTo": the object's script file as base,
// the named variables merged in, written to `target` through the file system. A refused target
// logs "exportVariables: cannot write <target>".
void writeVariableExport(script::VM& vm, script::Object& object, const std::u16string& target, int nameCount,
                         const script::Value* names);

} // namespace vesk::engine
