#pragma once
// The two VM services the engine core leans on, behind one small seam: loading a script file into
// an object and firing an event on an object.
#include "script/value.h"

#include <string>
#include <vector>

namespace vesk::script {
class VM;
class Object;
}

namespace vesk::engine {

// Reads, compiles and links the script at `path` (a virtual path) into `target` and runs its top
// level with `target` as this. Errors go to the VM's error sink; the object value is returned
// whatever happened (check the object's code to see whether it compiled).
script::Value loadScriptInto(script::VM& vm, const std::u16string& path, script::Object* target);

// Fires `name` on `obj` with `args`; handlers run at once. With `filter`, handlers whose
// condition text equals the filter's text run too. False when nothing handled it.
bool fireObjectEvent(script::VM& vm, script::Object* obj, const std::u16string& name,
                     const std::vector<script::Value>& args,
                     const script::Value* filter = nullptr);

} // namespace vesk::engine
