#pragma once
// Fields of game classes whose value is a script object of a fixed class, made on first read.
namespace vesk::script {
class VM;
}

namespace vesk::engine {

// Replaces the getter of the declared field `fieldName` of `className` with one that returns the
// owner's variable of that name when it holds an object, else makes an object of `subClassName`
// (a child of the owner when both derive from "gsModule"), stores it there and returns it. An
// undeclared class or field binds nothing; an unknown sub-object class yields null objects.
void subObjectField(script::VM& vm, const char* className, const char16_t* fieldName, const char* subClassName);

} // namespace vesk::engine
