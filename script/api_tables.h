#pragma once
// The game's script API as declared before any native body is bound: classes with their fields,
// methods and events, global functions, constructor functions and constants. The tables are
// generated at build time from script/api/declarations.txt; the engine walks them once per VM.
//
// Every span lists its entries in declaration order. Names are ASCII, given both as 8-bit text
// (NUL-terminated, as class names and counting keys use them) and as UTF-16 (as class member
// tables and globals key them).
//
// Declaring the API is two loops: apiClasses() in order (the class under its parent, then its
// fields, methods and events as ordered below), then apiGlobals() in order.
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::script {

// Largest argument count; as an upper count it marks an open-ended list.
inline constexpr int kApiOpenArgs = 255;

struct ApiFieldDecl {
    const char* name;
    std::u16string_view name16;
    int type;       // field type code: 2 bool, 3 int, 4 float, 5 string, 6 text, 7 vector, 8 object, 9 flag
    bool readOnly;  // script assignment is refused
};

struct ApiMethodDecl {
    const char* name;
    std::u16string_view name16;
    int minArgs;
    int maxArgs;  // kApiOpenArgs: open-ended
};

struct ApiEventDecl {
    const char* name;
    std::u16string_view name16;
    int number;        // number within the class chain
    bool conditional;  // handlers are bound with a condition value
};

struct ApiClassDecl {
    const char* name;
    const char* parent;  // "" for the root class; always declared before the class
    std::span<const ApiFieldDecl> fields;
    std::span<const ApiMethodDecl> methods;
    std::span<const ApiEventDecl> events;
    // Declaration call order within the class is fields, methods, events, except where this is
    // set: then the methods follow the events. Lookups are by name, so this only matters for
    // reproducing the exact call sequence.
    bool methodsAfterEvents;
};

struct ApiFunctionDecl {
    const char* name;
    std::u16string_view name16;
    int minArgs;
    int maxArgs;
};

struct ApiCtorDecl {
    const char* name;
    std::u16string_view name16;
    const char* className;  // the class the constructor creates
    int minArgs;
    int maxArgs;
};

enum class ApiConstKind : std::uint8_t { Int, Float, String, Vector, Quat };

struct ApiConstDecl {
    const char* name;
    std::u16string_view name16;
    ApiConstKind kind;
    std::int32_t intValue;  // Int: the value (hex constants as their 32-bit pattern)
    float floats[4];        // Float: [0]; Vector: x, y, z; Quat: x, y, z, w
    std::u16string_view text;  // String: the text
};

enum class ApiGlobalKind : std::uint8_t { Function, Constructor, Constant };

// One entry of the global declaration sequence: `index` points into apiFunctions(),
// apiConstructors() or apiConstants() by `kind`.
struct ApiGlobalDecl {
    ApiGlobalKind kind;
    std::uint16_t index;
};

std::span<const ApiClassDecl> apiClasses();
// Members of all classes together, class after class (each class's spans are slices of these).
std::span<const ApiFieldDecl> apiFields();
std::span<const ApiMethodDecl> apiMethods();
std::span<const ApiEventDecl> apiEvents();

std::span<const ApiFunctionDecl> apiFunctions();
std::span<const ApiCtorDecl> apiConstructors();
std::span<const ApiConstDecl> apiConstants();
// Functions, constructors and constants in the one order they are declared in: sorted by name
// with letters compared in lower case. Every global appears exactly once.
std::span<const ApiGlobalDecl> apiGlobals();

} // namespace vesk::script
