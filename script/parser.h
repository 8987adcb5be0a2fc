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

// The statements of parse()'s Program node one at a time, so that a reader which is done with
// each statement (the compiler) never holds the whole tree. next() gives null at the end of the
// source or at the first error; a reader that stops early calls finish() for the error parse()
// would give, since a syntax error later on wins over a compile error, and a lexical error
// anywhere wins over a syntax error. The source must outlive the parser.
class StatementParser {
public:
    explicit StatementParser(const std::u16string& source);
    ~StatementParser();
    StatementParser(const StatementParser&) = delete;
    StatementParser& operator=(const StatementParser&) = delete;

    NodePtr next();
    void finish();
    bool ok() const { return error_.error.empty(); }
    // The error as parse() reports it (root always null); empty error while ok().
    const ParseResult& error() const { return error_; }
    // A Program node without children: the line and height parse() gives its root.
    const Node& topNode() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    ParseResult error_;
};

} // namespace vesk::script
