#include "script/api_tables.h"

namespace vesk::script {
namespace {

// kFields, kMethods, kEvents, kClasses, kFunctions, kCtors, kConsts and kGlobals, generated from
// script/api/declarations.txt into the build tree.
#include "api_tables.inc"

} // namespace

std::span<const ApiClassDecl> apiClasses() { return kClasses; }
std::span<const ApiFieldDecl> apiFields() { return kFields; }
std::span<const ApiMethodDecl> apiMethods() { return kMethods; }
std::span<const ApiEventDecl> apiEvents() { return kEvents; }
std::span<const ApiFunctionDecl> apiFunctions() { return kFunctions; }
std::span<const ApiCtorDecl> apiConstructors() { return kCtors; }
std::span<const ApiConstDecl> apiConstants() { return kConsts; }
std::span<const ApiGlobalDecl> apiGlobals() { return kGlobals; }

} // namespace vesk::script
