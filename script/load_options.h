#pragma once
// What a caller of VM::load and VM::loadCompiled chooses, and what it learns back.
#include "script/code.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::script {

struct LoadOptions {
    std::u16string group;                    // thread group of the top level; empty: the first group
    const ClassInfo* classInfo = nullptr;    // class of a created object; null: the VM's scriptClass
    Object* target = nullptr;                // load into this object instead of creating one
    bool keep = true;                        // a created object joins the VM's kept list
    // Called after compiling and before linking (load only); false refuses the unit, with the
    // reason written into the string.
    std::function<bool(Code&, std::string*)> check;
};

// How a load ended. Only Started means that the unit was linked into the object and its top
// level run (a runtime error of the top level is reported, but the load itself succeeded).
// Anything else leaves the object without the new unit; the error sink has the reason.
enum class LoadStatus : std::uint8_t {
    Started = 0,
    NotFound,      // the file is not in the virtual file system
    ParseError,
    CompileError,
    Refused,       // the options' check returned false, or the file is above kMaxScriptBytes
    LinkError,     // a bare name is neither a function of the unit nor a global
};

} // namespace vesk::script
