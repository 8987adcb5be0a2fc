/*
 * Writes small scripts to a temporary folder, runs the parse command on them as a child process
 * and compares output and exit code exactly. A script that parses gives an indented tree and 0; a
 * syntax error gives one line with its position on standard output and 1. A path that cannot be
 * read also gives 1, but its message goes to standard error. Without a path the code is 2.
 */
#include "tests/support/child_process.h"
#include "tests/support/script_source.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using vesk::test::encodeScriptSource;
using vesk::test::runTool;
using vesk::test::SourceEncoding;
using vesk::test::TempDir;

namespace {

const char kExample[] =
    "$x = 1 + 2;\n"
    "function f($a, $b = 2) { }\n"
    "v = 1.5; c = 'a';\n";

// Two spaces mark one level. A parameter with a default ends in '=', and the default's own tree
// follows on the next line, indented deeper than the function's Block. A name with '$' prints as
// Var without the sign, a bare one as Ident, and a character literal adds its code, 97 for 'a'.
const char kExampleTree[] =
    "Program\n"
    "  ExprStmt\n"
    "    Assign =\n"
    "      Var 'x'\n"
    "      Binary +\n"
    "        Int 1\n"
    "        Int 2\n"
    "  FunctionDecl 'f' param:a param:b=\n"
    "      Int 2\n"
    "    Block\n"
    "  ExprStmt\n"
    "    Assign =\n"
    "      Ident 'v'\n"
    "      Float 1.500000\n"
    "  ExprStmt\n"
    "    Assign =\n"
    "      Ident 'c'\n"
    "      Char 'a' 97\n";

} // namespace

TEST(ParseCommand, SameTreeInEveryEncoding) {
    TempDir dir;
    const SourceEncoding encs[] = {SourceEncoding::Bytes, SourceEncoding::Utf8Bom, SourceEncoding::Utf16LeBom};
    for (SourceEncoding enc : encs) {
        const auto file = dir.write("f" + std::to_string(int(enc)) + ".script", encodeScriptSource(kExample, enc));
        auto r = runTool({"parse", file.string()});
        EXPECT_EQ(r.exitCode, 0) << int(enc);
        EXPECT_EQ(r.out, kExampleTree) << int(enc);
        EXPECT_EQ(r.err, "");
    }
    // Non-ASCII text: UTF-8 with a mark and UTF-16 agree, and the tree prints it as UTF-8.
    const char nonAscii[] = "s = \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\";";
    const char tree[] = "Program\n  ExprStmt\n    Assign =\n      Ident 's'\n      String '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'\n";
    // The three characters take two, three and four bytes in UTF-8, and the last needs a surrogate
    // pair in UTF-16, so a decoder that handles only single 16-bit units would fail here.
    for (SourceEncoding enc : {SourceEncoding::Utf8Bom, SourceEncoding::Utf16LeBom}) {
        const auto file = dir.write("u" + std::to_string(int(enc)) + ".script", encodeScriptSource(nonAscii, enc));
        auto r = runTool({"parse", file.string()});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, tree) << int(enc);
    }
}

TEST(ParseCommand, SyntaxErrors) {
    struct Case {
        const char* name;
        const char* src;
        const char* out;
    };
    // Positions are line:column, both counted from 1, at the place where parsing stops. In "12abc"
    // that is the 'a' in column 7, not the number's start in column 5. An open string runs on over
    // line ends, so its error is at 3:6, just after "def". In the nesting case the first
    // parenthesis is in column 5, so column 204 is the 200th: 199 are accepted.
    const Case cases[] = {
        {"missing semicolon", "x = 1 y = 2", "error: 1:7: expected ';' (at 'y')\n"},
        {"unterminated string", "a = 1;\nb = \"abc\n  def", "error: 3:6: unterminated string\n"},
        {"bad number", "n = 12abc;", "error: 1:7: bad number literal\n"},
        {"bad hex", "n = 0xg;", "error: 1:7: bad hex literal\n"},
        {"unbalanced open brace", "if (a) {\n  b();\n", "error: 3:1: unterminated block (at end of file)\n"},
        {"unbalanced close brace", "a();\n}\n", "error: 2:1: expected expression (at '}')\n"},
        {"keyword in the wrong place", "x = else;", "error: 1:5: expected expression (at keyword 'else')\n"},
        {"do without while", "do x(); y();", "error: 1:9: expected 'while' (at 'y')\n"},
        {"unexpected character", "a = `b`;", "error: 1:5: unexpected character U+96\n"},
        {"unterminated comment", "/* abc", "error: 1:6: unterminated comment\n"},
        {"too deep", "x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                     "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                     "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((",
         "error: 1:204: nesting too deep (at '(')\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto file = dir.write("bad.script", c.src);
        auto r = runTool({"parse", file.string()});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        // The whole output is the error line: no tree is printed for the statements before it,
        // such as "a = 1;" in the string case.
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(ParseCommand, ArgumentsAndUnreadableFiles) {
    TempDir dir;
    auto none = runTool({"parse"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.out, "");
    auto missing = runTool({"parse", (dir / "missing.script").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    // The message starts with the path as it was given, without the "error:" of a syntax error.
    EXPECT_EQ(missing.err, (dir / "missing.script").string() + ": cannot open\n");
    // A folder is not a readable file, and is named as such.
    auto folder = runTool({"parse", dir.path().string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, dir.path().string() + ": is a folder, not a script file\n");
    // An empty file is an empty program.
    auto empty = runTool({"parse", dir.write("empty.script", "").string()});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "Program\n");
}
