/*
 * Feeds UTF-16 sources to the parser and compares text: the tree dump of a source that parses, or
 * the message of one that does not. Two helpers turn a parse result into such a string, so a wrong
 * node, order or column shows up as a string difference in one of the two tables. Later tests look
 * at what the dump leaves out: the line stored in a node, the height of a tree and the limit on
 * nesting. The last test covers the dump and the node names themselves.
 */
#include "script/parser.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::script;

namespace {

// A source that fails to parse gives "error: " plus the parser's message, so a bad table row shows
// why it failed instead of dereferencing a null root. A source that parses must also leave the
// error empty and the line at 0.
std::string dumpOf(const std::u16string& src) {
    ParseResult r = parse(src);
    if (!r.root) return "error: " + r.error;
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.line, 0);
    return dumpAst(r.root.get(), 0);
}

// Returns "parsed" for a source that was accepted. Error texts start with a line number, so this
// can't be mistaken for one.
std::string errorOf(const std::u16string& src) {
    ParseResult r = parse(src);
    if (r.root) return "parsed";
    EXPECT_EQ(r.error.rfind(std::to_string(r.line) + ":" + std::to_string(r.column) + ": ", 0), 0u);
    return r.error;
}

std::u16string repeat(const char16_t* s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

// A dump has one node per line, with children two spaces deeper than their parent. A parameter
// default is the exception: "param:b=" ends the line of the function, and the value follows one
// level deeper than the body, at six spaces against four.
TEST(Parser, DumpTable) {
    struct Case {
        std::u16string src;
        std::string want;
    };
    // The rows fix grammar choices that are easy to upset. Assignment groups to the right and
    // subtraction to the left. The conditional has no node of its own: it is a ':' over a '?'.
    // Load lists the part after '::' first. The parser accepts "a + b = c", so it doesn't check
    // what may be assigned. A trailing comma is allowed in array and map literals. The ';' may be
    // left out before '}', at the end of input and after a function expression's body.
    const Case cases[] = {
        {u"", "Program\n"},
        {u"// only\n/* comments */", "Program\n"},
        {u"$x = 1 + 2;",
         "Program\n  ExprStmt\n    Assign =\n      Var 'x'\n      Binary +\n        Int 1\n        Int 2\n"},
        {u"1.5; 'a';", "Program\n  ExprStmt\n    Float 1.500000\n  ExprStmt\n    Char 'a' 97\n"},
        {u"function f($a, $b = 2) { }",
         "Program\n  FunctionDecl 'f' param:a param:b=\n      Int 2\n    Block\n"},
        {u"\"a\nb\";", "Program\n  ExprStmt\n    String 'a\nb'\n"},
        {u"a.$b;", "Program\n  ExprStmt\n    Member 'b' $\n      Ident 'a'\n"},
        {u"a[];", "Program\n  ExprStmt\n    Index\n      Ident 'a'\n"},
        {u"load a :: b;", "Program\n  ExprStmt\n    Load\n      Ident 'b'\n      Ident 'a'\n"},
        {u"c ? a : b;",
         "Program\n  ExprStmt\n    Binary :\n      Binary ?\n        Ident 'c'\n        Ident 'a'\n      Ident 'b'\n"},
        {u"a = b = c;",
         "Program\n  ExprStmt\n    Assign =\n      Ident 'a'\n      Assign =\n        Ident 'b'\n        Ident 'c'\n"},
        {u"a - b - c;",
         "Program\n  ExprStmt\n    Binary -\n      Binary -\n        Ident 'a'\n        Ident 'b'\n      Ident 'c'\n"},
        {u"a = 1", "Program\n  ExprStmt\n    Assign =\n      Ident 'a'\n      Int 1\n"},
        {u"{ a = 1 }", "Program\n  Block\n    ExprStmt\n      Assign =\n        Ident 'a'\n        Int 1\n"},
        {u"f = function() { }\ng();",
         "Program\n  ExprStmt\n    Assign =\n      Ident 'f'\n      FunctionExpr\n        Block\n  ExprStmt\n    Call\n      Ident 'g'\n"},
        {u"if (a) if (b) x(); else y();",
         "Program\n  If\n    Ident 'a'\n    If\n      Ident 'b'\n      ExprStmt\n        Call\n          Ident 'x'\n"
         "      ExprStmt\n        Call\n          Ident 'y'\n"},
        {u"for (;;) { }", "Program\n  For\n    Empty\n    True\n    Empty\n    Block\n"},
        {u"{ return; return } wait; break", "Program\n  Block\n    Return\n    Return\n  Wait\n  Break\n"},
        {u"[1, 2, ];", "Program\n  ExprStmt\n    ArrayLit\n      Int 1\n      Int 2\n"},
        {u"x.if; x.$y;", "Program\n  ExprStmt\n    Member 'if'\n      Ident 'x'\n  ExprStmt\n    Member 'y' $\n      Ident 'x'\n"},
        {u"-x.y; !a == b;",
         "Program\n  ExprStmt\n    Unary -\n      Member 'y'\n        Ident 'x'\n  ExprStmt\n    Binary ==\n      Unary !\n"
         "        Ident 'a'\n      Ident 'b'\n"},
        {u"-1; +x; x++; --x;",
         "Program\n  ExprStmt\n    Unary -\n      Int 1\n  ExprStmt\n    Unary +\n      Ident 'x'\n  ExprStmt\n"
         "    Postfix ++\n      Ident 'x'\n  ExprStmt\n    Unary --\n      Ident 'x'\n"},
        {u"thread :: { wait 1; }", "Program\n  ExprStmt\n    Thread\n      Block\n        Wait\n          Int 1\n"},
        {u"thread \"g\" :: { }", "Program\n  ExprStmt\n    Thread\n      Block\n      String 'g'\n"},
        {u"thread :: wait 1;;", "Program\n  ExprStmt\n    Thread\n      Wait\n        Int 1\n"},
        {u"macro($a, 2) :: $a + 1; macro :: 1;",
         "Program\n  ExprStmt\n    Macro\n      Binary +\n        Var 'a'\n        Int 1\n      Var 'a'\n      Int 2\n"
         "  ExprStmt\n    Macro\n      Int 1\n"},
        {u"event this :: [\"k\"] ($a) { } event x.y :: () ;",
         "Program\n  EventDecl param:a\n    This\n    Block\n    String 'k'\n  EventDecl\n    Member 'y'\n      Ident 'x'\n    Empty\n"},
        {u"local $a = 1, $b; global g;",
         "Program\n  Local\n    Assign =\n      Var 'a'\n      Int 1\n    Var 'b'\n  Global\n    Ident 'g'\n"},
        {u"do x(); while (a); loop ; with (o) .f = 1; foreach (a) ; foreach_reverse (b) ;",
         "Program\n  DoWhile\n    ExprStmt\n      Call\n        Ident 'x'\n    Ident 'a'\n  Loop\n    Empty\n  With\n    Ident 'o'\n"
         "    ExprStmt\n      Assign =\n        WithMember 'f'\n        Int 1\n  Foreach\n    Ident 'a'\n    Empty\n"
         "  ForeachReverse\n    Ident 'b'\n    Empty\n"},
        {u"wait_until a == 1; wait_while b; echo; assert x; delete o; export e; pause \"g\"; resume; continue; exit;",
         "Program\n  WaitUntil\n    Binary ==\n      Ident 'a'\n      Int 1\n  WaitWhile\n    Ident 'b'\n  Echo\n  Assert\n"
         "    Ident 'x'\n  Delete\n    Ident 'o'\n  Export\n    Ident 'e'\n  Pause\n    String 'g'\n  Resume\n  Continue\n  Exit\n"},
        {u"a = array; b = array[1]; m = map[1, 2,]; keys m; values m; defined $z; @x; #y; ~1;",
         "Program\n  ExprStmt\n    Assign =\n      Ident 'a'\n      ArrayLit\n  ExprStmt\n    Assign =\n      Ident 'b'\n"
         "      ArrayLit\n        Int 1\n  ExprStmt\n    Assign =\n      Ident 'm'\n      MapLit\n        Int 1\n        Int 2\n"
         "  ExprStmt\n    Keys\n      Ident 'm'\n  ExprStmt\n    Values\n      Ident 'm'\n  ExprStmt\n    Defined\n"
         "      Var 'z'\n  ExprStmt\n    Unary @\n      Ident 'x'\n  ExprStmt\n    Unary #\n      Ident 'y'\n  ExprStmt\n"
         "    Unary ~\n      Int 1\n"},
        {u"this.x = null; skip_frame; current; true; false; f(1)(2)[3].z;",
         "Program\n  ExprStmt\n    Assign =\n      Member 'x'\n        This\n      Null\n  ExprStmt\n    SkipFrame\n"
         "  ExprStmt\n    Current\n  ExprStmt\n    True\n  ExprStmt\n    False\n  ExprStmt\n    Member 'z'\n      Index\n"
         "        Call\n          Call\n            Ident 'f'\n            Int 1\n          Int 2\n        Int 3\n"},
        {u"a + b = c; a << 1 < 2 & 3 ^ 4 | 5 && 6 || 7;",
         "Program\n  ExprStmt\n    Assign =\n      Binary +\n        Ident 'a'\n        Ident 'b'\n      Ident 'c'\n"
         "  ExprStmt\n    Binary ||\n      Binary &&\n        Binary |\n          Binary ^\n            Binary &\n"
         "              Binary <\n                Binary <<\n                  Ident 'a'\n                  Int 1\n"
         "                Int 2\n              Int 3\n            Int 4\n          Int 5\n        Int 6\n      Int 7\n"},
    };
    // Each row is parsed by itself. The source is printed as UTF-8 on a mismatch, which tells the
    // rows apart.
    for (const Case& c : cases) {
        EXPECT_EQ(dumpOf(c.src), c.want) << vesk::utf16ToUtf8(c.src);
    }
}

// Lines and columns count from 1 and point at the token that could not be used: in "x = 1 y = 2"
// the 'y' is the seventh character. At the end of input the column is one past the last character,
// so "return" fails at 1:7. Errors from inside a string, number or comment name no token.
TEST(Parser, ErrorTable) {
    struct Case {
        std::u16string src;
        std::string want;
    };
    // Some rows depend on how text splits into tokens or who takes a ';'. "x.1" reads as 'x'
    // followed by the float ".1", so the complaint is about a missing ';' at column 2. The body of
    // "thread :: wait 1;" uses up the ';', so the thread expression still needs one of its own,
    // and the error lands on the next line. A bare return may end at ';' or '}' but not at the end
    // of input.
    const Case cases[] = {
        {u"x = 1 y = 2", "1:7: expected ';' (at 'y')"},
        {u"a();\nb = \"x\n  yz", "3:5: unterminated string"},
        {u"a = 12abc;", "1:7: bad number literal"},
        {u"/* abc", "1:6: unterminated comment"},
        {u"{ a();", "1:7: unterminated block (at end of file)"},
        {u"a(); }", "1:6: expected expression (at '}')"},
        {u"else x;", "1:1: expected expression (at keyword 'else')"},
        {u"if (a) x(); else else y();", "1:18: expected expression (at keyword 'else')"},
        {u"break 1;", "1:7: expected ';' (at integer)"},
        {u"return", "1:7: expected expression (at end of file)"},
        {u"f(1, );", "1:6: expected expression (at ')')"},
        {u"x.+;", "1:3: expected member name (at '+')"},
        {u"x.1;", "1:2: expected ';' (at float)"},
        {u"a ! b;", "1:3: expected ';' (at '!')"},
        {u"thread :: wait 1;\nx();", "2:1: expected ';' (at 'x')"},
        {u"function ($a = 1, 2) { }", "1:19: expected parameter (at integer)"},
        {u"do x(); y();", "1:9: expected 'while' (at 'y')"},
        {u"while a", "1:7: expected '(' (at 'a')"},
        {u"if (a b", "1:7: expected ')' (at 'b')"},
        {u"for (a; b) ;", "1:10: expected ';' (at ')')"},
        {u"function f() x", "1:14: expected '{' (at 'x')"},
        {u"a[1;", "1:4: expected ']' (at ';')"},
        {u"event a x", "1:9: expected '::' (at 'x')"},
        {u"map(1)", "1:4: expected '[' after map (at '(')"},
        {u"macro 1", "1:7: expected '::' after macro (at integer)"},
        {u"thread 1 2", "1:10: expected '::' after thread (at integer)"},
        {u"function f($a $b) { }", "1:15: expected ')' (at '$b')"},
        {u"[1,,2]", "1:4: expected expression (at ',')"},
        {u"x = 'c' \"s\"", "1:9: expected ';' (at string)"},
        {u"x = 'c' 'd'", "1:9: expected ';' (at char literal)"},
        {u"x :: y", "1:3: expected ';' (at '::')"},
        {u"x += while", "1:6: expected expression (at keyword 'while')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.src), c.want) << vesk::utf16ToUtf8(c.src);
    }
}

TEST(Parser, NodeLines) {
    // The source lines are: 3 "x =", 4 "1 +", 5 "2;", 6 "for (;", 7 ";", 8 ") ;", 9 "[" and 10
    // "4];". Adding or removing a line break shifts the numbers expected below.
    ParseResult r = parse(u"\n\nx =\n  1 +\n 2;\nfor (;\n;\n) ;\n[\n4];");
    ASSERT_TRUE(r.root) << r.error;
    const Node& prog = *r.root;
    EXPECT_EQ(prog.line, 3);  // first token
    // The first child of the program is the expression statement, and its only child is the
    // assignment.
    const Node& assign = *prog.children[0]->children[0];
    EXPECT_EQ(assign.line, 3);                // first child's line
    EXPECT_EQ(assign.children[1]->line, 4);   // Binary: line of its left operand
    EXPECT_EQ(assign.children[1]->children[1]->line, 5);
    const Node& loop = *prog.children[1];
    EXPECT_EQ(loop.children[0]->line, 6);  // Empty where the first ';' stands
    EXPECT_EQ(loop.children[1]->line, 7);  // True where the second ';' stands
    EXPECT_EQ(loop.children[2]->line, 8);  // Empty where ')' stands
    EXPECT_EQ(prog.children[2]->children[0]->line, 10);  // bare '[': the token after it
}

// Hostile nesting is refused with a syntax error, never a stack overflow, and every tree that
// parses stays within the bound its consumers rely on.
TEST(Parser, NestingIsBounded) {
    // Each source nests in a different way, because a limit on recursion alone would miss the rows
    // that the parser reads in a loop while the tree still grows by one level per step. The last
    // two never close what they open, so the limit has to strike before the end of input is
    // reached.
    const std::u16string deep[] = {
        repeat(u"(", 5000) + u"x" + repeat(u")", 5000),
        repeat(u"{", 5000) + repeat(u"}", 5000),
        repeat(u"-", 100000) + u"x",
        repeat(u"if(1)", 5000) + u";",
        u"x" + repeat(u"+x", 5000),          // a flat loop in the parser, a deep tree
        u"x" + repeat(u".a", 5000),
        u"f" + repeat(u"()", 5000),
        u"x" + repeat(u"[1]", 5000),
        u"a" + repeat(u"=a", 5000),
        repeat(u"thread::", 5000) + u";",
        repeat(u"[", 5000),
        repeat(u"function($a=", 3000),
    };
    for (const auto& src : deep) {
        ParseResult r = parse(src);
        EXPECT_FALSE(r.root);
        EXPECT_NE(r.error.find("nesting too deep"), std::string::npos) << r.error;
        EXPECT_EQ(r.line, 1);
    }
    // Moderate nesting parses.
    for (const auto& src : {repeat(u"(", 150) + u"x" + repeat(u")", 150), repeat(u"{", 300) + repeat(u"}", 300),
                            u"x" + repeat(u"+x", 350)}) {
        // The sum has 350 operators, and grouping to the left puts them all on one path of the
        // tree. Lowering the limit so far that this or the 300 blocks no longer fit breaks the
        // test.
        ParseResult r = parse(src);
        ASSERT_TRUE(r.root) << r.error;
        EXPECT_LE(r.root->height, kMaxNesting);
    }
}

// Two complete statements come first, so the reported line must be where the nesting is, not where
// the input starts. Only the "3:" prefix is checked, which leaves the column open.
TEST(Parser, ErrorLineOfDeepNesting) {
    ParseResult r = parse(u"a();\nb();\n" + repeat(u"(", 3000));
    ASSERT_FALSE(r.root);
    EXPECT_EQ(r.line, 3);
    EXPECT_EQ(r.error.rfind("3:", 0), 0u) << r.error;
}

TEST(Ast, DumpDetails) {
    // The second argument counts spaces, not levels: 3 gives three spaces before "nil". A null
    // node is printed rather than dereferenced.
    EXPECT_EQ(dumpAst(nullptr, 3), "   nil\n");
    EXPECT_STREQ(nodeName(N::Int), "Int");
    EXPECT_STREQ(nodeName(N::EventDecl), "EventDecl");
    // Holds only while 58 has no name. A new node kind that takes this number needs a higher one
    // here.
    EXPECT_STREQ(nodeName(static_cast<N>(58)), "?");
    // Covers the edges of literals: the largest signed 64-bit integer, sixteen hex digits of F
    // that wrap to -1, an exponent too large for a float that becomes infinity, the 'f' suffix,
    // and an empty character literal with code 0.
    EXPECT_EQ(dumpOf(u"9223372036854775807; 0xFFFFFFFFFFFFFFFF; 1e999; 1f; '';"),
              "Program\n  ExprStmt\n    Int 9223372036854775807\n  ExprStmt\n    Int -1\n  ExprStmt\n    Float inf\n"
              "  ExprStmt\n    Float 1.000000\n  ExprStmt\n    Char 0\n");
    // Non-ASCII text leaves as UTF-8; surrogate pairs join.
    EXPECT_EQ(dumpOf(u"\"\u00e9\U0001F600\";"), "Program\n  ExprStmt\n    String '\xC3\xA9\xF0\x9F\x98\x80'\n");
}
