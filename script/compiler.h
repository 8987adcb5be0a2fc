#pragma once
// Syntax tree -> bytecode unit. Compile errors come back in the result, never as exceptions.
// Main thread only (it fills a unit that the VM shares).
#include "script/ast.h"
#include "script/code.h"

#include <cstdint>
#include <string>

namespace vesk::script {

struct CompileResult {
    Ref<Code> code;            // null on failure
    std::string error;         // "<line>: <message>" (UTF-8); empty on success
    std::int32_t line = 0;     // of the error, 0 on success
};

// Compiles a parsed Program into a new unit named fileName (used in error reports). The tree
// must come from parse() (its height is bounded, so the walk's recursion is too).
CompileResult compile(const Node* root, const std::u16string& fileName);

struct ParseResult;

// parse() then compile() in one pass over the source: each top-level statement is compiled as
// soon as it is parsed and then dropped, so the whole syntax tree never exists at once. A parse
// error comes back in `parseError` (its error not empty; the result then has no code and no
// error), exactly as parse() gives it, and wins over a compile error as it does there.
CompileResult parseAndCompile(const std::u16string& source, const std::u16string& fileName,
                              ParseResult& parseError);

// Where a fragment compiled into an existing unit begins and how many locals it needs.
struct FragmentInfo {
    std::uint32_t entry = 0;
    std::uint16_t localCount = 0;
};

// Parses text (cut at its first code unit 0) and appends its code to unit, which must not be
// linked yet. expression: the text is one expression whose value EndFragment returns; otherwise
// a block of statements ending in EndBody. False on a parse or compile error, with the reason
// ("Expression fragment: ..." or "Block fragment: ...") stored through error when not null.
bool compileFragment(Code& unit, const std::u16string& text, bool expression, FragmentInfo& info,
                     std::string* error);

} // namespace vesk::script
