#pragma once
// Source text of one script file -> syntax tree. Syntax errors come back in the result, never as
// exceptions. Pure: safe on any thread, several at once.
#include "script/ast.h"

#include <cstdint>
#include <string>

namespace vesk::script {

struct ParseResult {
    NodePtr root;              // the Program node; null on error
    std::string error;         // "<line>:<col>: <message>" (UTF-8); empty on success
    std::int32_t line = 0;     // of the error, 0 on success
    std::int32_t column = 0;
};

// Only resource failures (out of memory) pass through as exceptions.
ParseResult parse(const std::u16string& source);

} // namespace vesk::script
