// Declares the generated script API (script/api/declarations.txt, through the tables of
// api_tables.h) on a VM.
#include "script/api_tables.h"
#include "script/binding.h"

#include <string>

namespace vesk::engine {

namespace {

using script::Value;

// The kind decides which fields of the declaration are read: a Float uses floats[0], a Vector the
// first three and a Quat all four.
Value constantValue(const script::ApiConstDecl& c) {
    switch (c.kind) {
    case script::ApiConstKind::Int: return Value::integer(c.intValue);
    case script::ApiConstKind::Float: return Value::number(c.floats[0]);
    case script::ApiConstKind::String: return Value::string(std::u16string(c.text));
    case script::ApiConstKind::Vector: return Value::vector(c.floats[0], c.floats[1], c.floats[2]);
    case script::ApiConstKind::Quat: return Value::quat(c.floats[0], c.floats[1], c.floats[2], c.floats[3]);
    }
    // Reached only when kind is none of the listed values; the result is then an undefined Value.
    return Value();
}

} // namespace

// Classes come before globals, because a constructor global refers to its class by name.
void registerGeneratedApi(VM& vm) {
    for (const script::ApiClassDecl& c : script::apiClasses()) {
        ClassInfo* cls = vm.defineClass(c.name, c.parent);
        for (const script::ApiFieldDecl& f : c.fields) addField(cls, std::u16string(f.name16), f.type, f.readOnly);
        // Held in a lambda because methodsAfterEvents decides whether a class gets its methods
        // before or after its events. The two tests are opposites, so it runs once per class.
        auto methods = [&] {
            for (const script::ApiMethodDecl& m : c.methods)
                addMethod(cls, std::u16string(m.name16), m.minArgs, m.maxArgs);
        };
        if (!c.methodsAfterEvents) methods();
        for (const script::ApiEventDecl& e : c.events) addEvent(cls, std::u16string(e.name16), e.number, e.conditional);
        if (c.methodsAfterEvents) methods();
    }
    const auto functions = script::apiFunctions();
    const auto ctors = script::apiConstructors();
    const auto constants = script::apiConstants();
    // This table sets one order across functions, constructors and constants. g.index is a
    // position in the table that g.kind selects, so it must lie within that table.
    for (const script::ApiGlobalDecl& g : script::apiGlobals()) {
        switch (g.kind) {
        case script::ApiGlobalKind::Function: {
            const script::ApiFunctionDecl& f = functions[g.index];
            stubFunction(vm, std::u16string(f.name16), f.minArgs, f.maxArgs);
            break;
        }
        case script::ApiGlobalKind::Constructor: {
            const script::ApiCtorDecl& c = ctors[g.index];
            ctorFunction(vm, std::u16string(c.name16), c.className, c.minArgs, c.maxArgs);
            break;
        }
        case script::ApiGlobalKind::Constant: {
            const script::ApiConstDecl& c = constants[g.index];
            // Assigning through the map replaces a global already stored under this name, so with
            // duplicates the later constant wins.
            vm.globals[std::u16string(c.name16)] = constantValue(c);
            break;
        }
        }
    }
}

} // namespace vesk::engine
