/*
 * Feeds UTF-16 source text to `tokenize` and checks the tokens that come back. The table test
 * flattens a token vector into one string through `describe`, so kinds, values and their order are
 * compared in a single step. That string gives a position only for error tokens, so the positions
 * of other tokens are checked by the two tests after it. The last test reads the operator and
 * keyword tables directly, with values outside them too.
 */
#include "script/lexer.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk::script;

namespace {

// Compact form of a token vector: one word per token.
std::string describe(const std::vector<Token>& toks) {
    std::string out;
    for (const Token& t : toks) {
        if (!out.empty()) out += ' ';
        const std::string text = vesk::utf16ToUtf8(t.text);
        switch (t.kind) {
        case TokenKind::End: out += "End"; break;
        case TokenKind::Ident: out += "id:" + text; break;
        // Keywords and operators print their enum value, so a new enumerator in the middle of `Kw`
        // or `Op` shifts the numbers expected in the table.
        case TokenKind::Keyword: out += "kw" + std::to_string(int(t.kw)) + ":" + text; break;
        case TokenKind::Var: out += "var:" + text; break;
        case TokenKind::Int: out += "int:" + std::to_string(t.intValue); break;
        case TokenKind::Float: {
            char buf[64];
            // `%g` keeps six significant digits and drops trailing zeros: `1.` prints as 1, and an
            // overflowing `1e999` as inf.
            std::snprintf(buf, sizeof buf, "float:%g", t.floatValue);
            out += buf;
            break;
        }
        case TokenKind::String: out += "str:" + text; break;
        // A char literal has both its text and a number, the code of its first character: `'ab'`
        // gives 97, and an empty literal 0.
        case TokenKind::Char: out += "char:" + text + "/" + std::to_string(t.intValue); break;
        case TokenKind::Operator: out += "op" + std::to_string(int(t.op)); break;
        case TokenKind::Error:
            out += "error@" + std::to_string(t.line) + ":" + std::to_string(t.column) + ":" + text;
            break;
        // Punctuation has no case of its own and prints its kind number, such as p16 for a dot.
        default: out += "p" + std::to_string(int(t.kind)); break;
        }
    }
    return out;
}

std::string lex(const std::u16string& src) { return describe(tokenize(src)); }

} // namespace

TEST(Lexer, TokenTable) {
    struct Case {
        std::u16string src;
        std::string want;
    };
    const Case cases[] = {
        {u"", "End"},
        {u"a>>>=b", "id:a op39 id:b End"},
        {u"a>>>b", "id:a op14 id:b End"},
        {u"a>> =b", "id:a op13 op28 id:b End"},
        {u"x++ ++x --", "id:x op22 op22 id:x op23 End"},
        {u"1.5 .5 1. 1e3 1.5e-2 2f 2F 1.5f", "float:1.5 float:0.5 float:1 float:1000 float:0.015 float:2 float:2 float:1.5 End"},
        {u"0xFF 0Xff 0x0", "int:255 int:255 int:0 End"},
        {u"1..5", "int:1 p16 float:0.5 End"},
        {u"$ $1x $abc_9", "var: var:1x var:abc_9 End"},
        {u"'ab' ''", "char:ab/97 char:/0 End"},
        {u"\"\\u0041\\u41z\\q\\n\\\"\\'\\\\\"", "str:A\\u41z\\q\n\"'\\ End"},
        {u"a.map", "id:a p16 kw26:map End"},
        {u": ::", "op41 p18 End"},
        {u"if else with foreach_reverse skip_frame ifx If", "kw20:if kw10:else kw40:with kw17:foreach_reverse kw31:skip_frame id:ifx id:If End"},
        {u"( ) [ ] { } , ; .", "p9 p10 p11 p12 p13 p14 p15 p17 p16 End"},
        {u"== != <= >= << >> && || += -= *= /= %= &= |= ^= <<= >>=",
         "op6 op7 op9 op11 op12 op13 op15 op16 op29 op30 op31 op32 op33 op34 op35 op36 op37 op38 End"},
        {u"+ - * / % < > ! & | ^ ~ = ? @ #", "op1 op2 op3 op4 op5 op8 op10 op17 op18 op19 op20 op21 op28 op40 op42 op43 End"},
        {u"a // c\n/* x\n y */ b", "id:a id:b End"},
        {u"x /", "id:x op4 End"},
        {u"\xFEFF a \0\t\v\f\r", "id:a End"},
        // Numbers: saturation and wrap are defined, never undefined behaviour.
        {u"9223372036854775807 9223372036854775808 99999999999999999999999", "int:9223372036854775807 int:9223372036854775807 int:9223372036854775807 End"},
        {u"0x10000000000000001 0xFFFFFFFFFFFFFFFF", "int:1 int:-1 End"},
        {u"1e999 1e-999 0.0000e999", "float:inf float:0 float:0 End"},
        // Errors: message, line and column.
        {u"1e", "error@1:2:bad number literal"},
        {u"1e+", "error@1:2:bad number literal"},
        {u"12abc", "error@1:3:bad number literal"},
        {u"0x1g", "error@1:4:bad number literal"},
        {u"1fa", "error@1:2:bad number literal"},
        {u"1.x", "error@1:3:bad number literal"},
        {u"0x", "error@1:3:bad hex literal"},
        {u"a 0xg", "id:a error@1:5:bad hex literal"},
        {u"x `", "id:x error@1:3:unexpected character U+96"},
        {u"\u00e9", "error@1:1:unexpected character U+233"},
        {u"\"ab\ncd", "error@2:3:unterminated string"},
        {u"'x\\", "error@1:4:unterminated string"},
        {u"/* abc", "error@1:6:unterminated comment"},
        {u"/*", "error@1:3:unterminated comment"},
        {u"/* ", "error@1:3:unterminated comment"},
        {u"a\n/* x\nyz", "id:a error@3:2:unterminated comment"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lex(c.src), c.want) << vesk::utf16ToUtf8(c.src);
    }
}

TEST(Lexer, LinesAndColumns) {
    // The literal is split because a hex escape would take the following `a` as another digit. The
    // byte-order mark counts as column 1, so `a` is at column 2.
    const auto toks = tokenize(u"\xFEFF" u"a\n  bb \"x\ny\" c\n\n$d");
    // The loop below indexes `want` by token, so a different count has to stop the test here.
    ASSERT_EQ(toks.size(), 6u);
    const int want[][2] = {{1, 2}, {2, 3}, {2, 6}, {3, 4}, {5, 1}, {5, 3}};
    for (std::size_t i = 0; i < toks.size(); ++i) {
        EXPECT_EQ(toks[i].line, want[i][0]) << i;
        EXPECT_EQ(toks[i].column, want[i][1]) << i;
    }
}

TEST(Lexer, LineFeedsInsideLiteralsAndComments) {
    // Escaped, plain and commented line feeds all move the line counter.
    const auto toks = tokenize(u"\"a\\\nb\" /*\n\n*/ 'c\nd' x");
    ASSERT_EQ(toks.size(), 4u);
    // A backslash before a line feed is no escape: both characters stay in the text.
    EXPECT_EQ(vesk::utf16ToUtf8(toks[0].text), "a\\\nb");
    EXPECT_EQ(toks[1].line, 4);
    EXPECT_EQ(toks[1].column, 4);
    EXPECT_EQ(toks[2].line, 5);
    EXPECT_EQ(toks[2].column, 4);
    EXPECT_EQ(toks[3].kind, TokenKind::End);
}

TEST(Lexer, Vocabulary) {
    EXPECT_STREQ(opText(Op::None), "?");
    EXPECT_STREQ(opText(Op::UShrAssign), ">>>=");
    EXPECT_STREQ(opText(Op::LogOr), "||");
    EXPECT_STREQ(opText(Op::Neg), "-");
    // Values past the table give a fallback: "?" as text, and 99 as precedence.
    EXPECT_STREQ(opText(static_cast<Op>(44)), "?");
    EXPECT_EQ(opInfo(Op::Mul).prec, 5);
    EXPECT_EQ(opInfo(Op::Assign).fixity, Fixity::Right);
    EXPECT_EQ(opInfo(Op::PostInc).fixity, Fixity::Postfix);
    EXPECT_EQ(opInfo(Op::Hash).prec, 1);
    EXPECT_EQ(opInfo(static_cast<Op>(200)).prec, 99);
    EXPECT_STREQ(kwText(Kw::None), "?");
    EXPECT_STREQ(kwText(Kw::Array), "array");
    EXPECT_STREQ(kwText(Kw::With), "with");
    EXPECT_STREQ(kwText(static_cast<Kw>(41)), "?");
    // The lone byte E9 is not valid UTF-8 and becomes the unit U+00E9.
    EXPECT_EQ(u16("a\xE9"), std::u16string(u"a\u00e9"));
}
