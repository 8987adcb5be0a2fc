// Lexer and parser on arbitrary file bytes, decoded the way script files are.
#include "core/text.h"
#include "script/ast.h"
#include "script/lexer.h"
#include "script/parser.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Height in nodes, so a leaf is 1. Default values hang on the parameters, not in children, and are
// measured too.
int heightOf(const vesk::script::Node& n) {
    int h = 0;
    for (const auto& p : n.params) {
        if (!p.defaultValue) continue;
        const int c = heightOf(*p.defaultValue);
        if (c > h) h = c;
    }
    for (const auto& c : n.children) {
        if (!c) std::abort();  // children are never null
        const int ch = heightOf(*c);
        if (ch > h) h = ch;
    }
    return h + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::script;
    const std::u16string src = vesk::decodeTextFile({data, size});

    const auto toks = tokenize(src);
    // Even empty input yields a token: the list ends in End or Error, and neither may occur
    // earlier.
    if (toks.empty()) std::abort();
    const TokenKind last = toks.back().kind;
    if (last != TokenKind::End && last != TokenKind::Error) std::abort();
    for (std::size_t i = 0; i + 1 < toks.size(); ++i) {
        if (toks[i].kind == TokenKind::End || toks[i].kind == TokenKind::Error) std::abort();
    }

    ParseResult r = parse(src);
    if (r.root) {
        // Success leaves the error text empty and the line at 0, while a failure must carry a
        // message and a position counted from 1.
        if (!r.error.empty() || r.line != 0 || r.root->kind != N::Program) std::abort();
        if (heightOf(*r.root) > kMaxNesting) std::abort();
        (void)dumpAst(r.root.get(), 0);
    } else {
        if (r.error.empty() || r.line < 1 || r.column < 1) std::abort();
        // When the lexer gave up, the parser has to report that same line, not one of its own.
        if (last == TokenKind::Error && r.line != toks.back().line) std::abort();
    }
    return 0;
}
