/*
 * Drives the script compiler from source text to bytecode and to the tables kept beside it:
 * functions, handlers, bare names, variables and lines. Sources go through parse() and then
 * compile(), and hex text makes the resulting bytes comparable with the expected listings. The
 * fragment tests start from a compiled unit and append to it, so their offsets and indexes depend
 * on what that unit already holds. The last test runs parseAndCompile() against the two-step route
 * and expects equal outcomes.
 */
#include "script/compiler.h"

#include "script/parser.h"
#include "tests/support/compile_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vesk::script;

namespace {

// Each byte becomes two upper-case digits; the buffer's third char holds the terminator snprintf
// writes.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// Lets expected bytes be grouped by instruction. Only spaces are dropped, so a tab or line break
// would stay and spoil the comparison.
std::string withoutBlanks(const char* s) {
    std::string out;
    for (; *s; ++s)
        if (*s != ' ') out += *s;
    return out;
}

// A parse failure is recorded here and yields an empty result. The tree belongs to p and dies on
// return, so callers inspect the code after its tree is gone.
CompileResult compileSource(const std::u16string& src) {
    ParseResult p = parse(src);
    EXPECT_TRUE(p.root) << p.error;
    if (!p.root) return {};
    return compile(p.root.get(), u"test.script");
}

// EXPECT records a failure without stopping, so a null code can be returned. Callers therefore
// assert on it before they dereference it.
Ref<Code> compileOk(const std::u16string& src) {
    CompileResult r = compileSource(src);
    EXPECT_TRUE(r.code) << r.error;
    return r.code;
}

} // namespace

TEST(Compiler, SourceToBytecodeTable) {
    for (const auto& c : vesk::test::kCompileCases) {
        CompileResult r = compileSource(c.source);
        ASSERT_TRUE(r.code) << c.name << ": " << r.error;
        EXPECT_EQ(hexOf(r.code->bytecode), withoutBlanks(c.bytecode)) << c.name;
        EXPECT_TRUE(r.error.empty()) << c.name;
        EXPECT_EQ(r.line, 0) << c.name;
        EXPECT_EQ(r.code->file, u"test.script");
    }
}

TEST(Compiler, ErrorTable) {
    for (const auto& c : vesk::test::kCompileErrorCases) {
        CompileResult r = compileSource(c.source);
        EXPECT_FALSE(r.code) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(std::to_string(r.line) + ": ", r.error.substr(0, r.error.find(' ') + 1)) << c.name;
    }
}

TEST(Compiler, FunctionTable) {
    Ref<Code> code = compileOk(u"function f($a, $b = 2) { return $a + $b; }\n"
                               u"function g($a) {\n return $3;\n}");
    ASSERT_TRUE(code);
    ASSERT_EQ(code->functions.size(), 2u);
    const auto& f = code->functions[0];
    EXPECT_EQ(f.name, u"f");
    // A function body is laid out in place behind a jump that skips it. The jump takes five bytes,
    // an opcode and a four-byte operand, so the first body starts at 5 and every entry has its
    // jump at entry - 5.
    EXPECT_EQ(f.entry, 5u);
    EXPECT_EQ(f.paramCount, 2);
    EXPECT_EQ(f.requiredCount, 1);
    EXPECT_EQ(f.localCount, 2);
    EXPECT_EQ(f.line, 1);
    const auto& g = code->functions[1];
    EXPECT_EQ(g.name, u"g");
    EXPECT_EQ(g.paramCount, 1);
    EXPECT_EQ(g.requiredCount, 1);
    EXPECT_EQ(g.localCount, 4);  // $3 allocates hidden slots 1 to 3
    EXPECT_EQ(g.line, 2);
    EXPECT_EQ(code->bytecode[g.entry - 5], static_cast<std::uint8_t>(Cmd::Jump));
    EXPECT_EQ(code->functionIndex.at(u"g"), 1u);
    EXPECT_EQ(code->topLocals, 0);
}

TEST(Compiler, HandlerTable) {
    Ref<Code> code = compileOk(u"event .onTick :: ($a, $b) { $c = $a; }\nevent $o.$key :: [1] () { }");
    ASSERT_TRUE(code);
    ASSERT_EQ(code->handlers.size(), 2u);
    EXPECT_EQ(code->handlers[0].name, u"onTick");
    EXPECT_EQ(code->handlers[0].paramCount, 2);
    // The parameters take two slots and $c, first used in the body, takes the third.
    EXPECT_EQ(code->handlers[0].localCount, 3);
    EXPECT_EQ(code->handlers[0].line, 1);
    EXPECT_EQ(code->bytecode[code->handlers[0].entry - 5], static_cast<std::uint8_t>(Cmd::Jump));
    // A computed event name keeps its dollar sign in the table, while a literal one is stored
    // without its dot.
    EXPECT_EQ(code->handlers[1].name, u"$key");
    EXPECT_EQ(code->handlers[1].line, 2);
    EXPECT_EQ(code->bytecode[code->handlers[1].entry], static_cast<std::uint8_t>(Cmd::EndBody));
}

TEST(Compiler, RefsKeepFirstLine) {
    Ref<Code> code = compileOk(u"\n\nf();\ng();\n\n\n\n\nf(1);");
    ASSERT_TRUE(code);
    ASSERT_EQ(code->refs.size(), 2u);
    EXPECT_EQ(code->refs[0], u"f");
    EXPECT_EQ(code->refs[1], u"g");
    EXPECT_EQ(code->refLines, (std::vector<std::int32_t>{3, 4}));
    EXPECT_TRUE(code->linkedValues.empty());
    EXPECT_FALSE(code->linked);
}

TEST(Compiler, VariablesAndLocals) {
    // $x is a variable (top-level use first); $y only in a function becomes its local; $z is
    // made a variable by `global`; $t is a top-level local; $m is used in a macro body.
    Ref<Code> code = compileOk(u"$x = 1; local $t; function f() { $y = $x; global $z; $z = 2; }\n"
                               u"macro :: $m; $t = 3;");
    ASSERT_TRUE(code);
    // Indexes follow the order in which names become variables, whichever construct makes them
    // one.
    EXPECT_EQ(code->variables, (std::vector<std::u16string>{u"x", u"z", u"m"}));
    EXPECT_EQ(code->variableIndex.at(u"m"), 2u);
    EXPECT_EQ(code->functions[0].localCount, 1);
    EXPECT_EQ(code->topLocals, 1);
}

TEST(Compiler, ThreadBodySharesEnclosingSlots) {
    Ref<Code> code = compileOk(u"function f() { $a = 1; thread :: { $b = $a; } }");
    ASSERT_TRUE(code);
    // $b is first assigned inside the thread, yet it counts among the slots of f.
    EXPECT_EQ(code->functions[0].localCount, 2);
}

TEST(Compiler, LocalDeclaredTwiceKeepsOneSlot) {
    Ref<Code> code = compileOk(u"local $x; local $x;");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->topLocals, 1);
    // The whole unit is a single byte, so two declarations cannot each have emitted an
    // instruction.
    EXPECT_EQ(hexOf(code->bytecode), "46");
}

TEST(Compiler, LineTable) {
    struct Case {
        const char16_t* src;
        std::vector<Code::LineEntry> lines;
    };
    const Case cases[] = {
        {u"", {}},
        // The step of the for loop returns to line 1 after the body on line 2.
        {u"for ($i = 0; $i < 2; $i++)\n  echo $i;\n",
         {{0, 1}, {28, 2}, {34, 1}}},
        // A node on a new line that emits nothing before the next line: two entries at one pc.
        {u"$a = 1;\n;\n$b = 2;", {{0, 1}, {11, 2}, {11, 3}}},
    };
    for (const auto& c : cases) {
        Ref<Code> code = compileOk(c.src);
        ASSERT_TRUE(code);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(code->lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(code->lines[i].pc, c.lines[i].pc) << i;
            EXPECT_EQ(code->lines[i].line, c.lines[i].line) << i;
        }
    }
}

TEST(Compiler, ArgumentLimits) {
    // Builds a call with n arguments. The first letter of head picks the ending, since a macro
    // needs a body after its parenthesis and a function call does not.
    auto call = [](int n, const char16_t* head) {
        std::u16string s = head;
        for (int i = 0; i < n; ++i) s += i ? u", 1" : u"1";
        return s + (head[0] == u'f' ? u");" : u") :: 1;");
    };
    EXPECT_TRUE(compileSource(call(255, u"f(")).code);
    EXPECT_EQ(compileSource(call(256, u"f(")).error, "1: Too many parameters for function");
    CompileResult m = compileSource(call(255, u"macro ("));
    ASSERT_TRUE(m.code) << m.error;
    // Each argument is a five-byte push, so 255 of them fill offsets 0 to 1274. The macro's opcode
    // is at 1275 and its one-byte count at 1276, where 255 is the largest value that fits.
    EXPECT_EQ(m.code->bytecode[255 * 5 + 1], 255);  // the argument count operand
    EXPECT_EQ(compileSource(call(256, u"macro (")).error, "1: Too many parameters for macro");
}

TEST(Compiler, NodesOutOfPlace) {
    // The parser never builds these trees; the compiler still refuses them with a message.
    auto root = std::make_unique<Node>(N::Program, 1);
    root->children.push_back(std::make_unique<Node>(N::Call, 4));
    EXPECT_EQ(compile(root.get(), u"x").error, "4: unexpected statement Call");

    root->children.clear();
    auto stmt = std::make_unique<Node>(N::ExprStmt, 2);
    stmt->children.push_back(std::make_unique<Node>(N::Break, 3));
    root->children.push_back(std::move(stmt));
    EXPECT_EQ(compile(root.get(), u"x").error, "3: unexpected expression Break");

    root->children.clear();
    root->children.push_back(std::make_unique<Node>(N::Program, 5));
    EXPECT_EQ(compile(root.get(), u"x").error, "5: unexpected statement Program");
}

// Fragments are compiled onto the end of an existing unit, with their own local count and with
// line numbers that start again at 1. Names that are not local join the unit's shared variable
// table.
TEST(Compiler, FragmentsAppendToUnit) {
    Ref<Code> code = compileOk(u"echo 1;");
    ASSERT_TRUE(code);
    const std::size_t fileLines = code->lines.size();
    FragmentInfo a, b;
    std::string err;
    ASSERT_TRUE(compileFragment(*code, u"$speed > 3", true, a, &err)) << err;
    EXPECT_EQ(a.entry, 7u);
    EXPECT_EQ(a.localCount, 0);
    // Reads from the entry to the end of the bytecode, so it has to run before the next fragment
    // is appended.
    EXPECT_EQ(hexOf({code->bytecode.begin() + a.entry, code->bytecode.end()}),
              withoutBlanks("1100000000 0803000000 230A 3C"));
    EXPECT_EQ(code->variables, (std::vector<std::u16string>{u"speed"}));
    ASSERT_TRUE(compileFragment(*code, u"local $t = 1; echo $t;", false, b, &err)) << err;
    // "echo 1;" takes 7 bytes and the first fragment 13 (5 + 5 + 2 + 1), so the second one starts
    // at 20.
    EXPECT_EQ(b.entry, 7u + 13u);
    EXPECT_EQ(b.localCount, 1);
    EXPECT_GT(code->lines.size(), fileLines);
    EXPECT_EQ(code->lines.back().line, 1);

    FragmentInfo e;
    ASSERT_TRUE(compileFragment(*code, u"", false, e, nullptr));
    EXPECT_EQ(code->bytecode[e.entry], static_cast<std::uint8_t>(Cmd::EndBody));
    EXPECT_EQ(e.entry + 1, code->bytecode.size());

    // The explicit length of 10 keeps the embedded null in the string. Compilation succeeds
    // because the text ends at that null; the unclosed parenthesis after it would otherwise be a
    // syntax error.
    ASSERT_TRUE(compileFragment(*code, std::u16string(u"1\0garbage(", 10), true, e, &err)) << err;
}

TEST(Compiler, FragmentSharesBareNamesWithFile) {
    Ref<Code> code = compileOk(u"\nf();");
    ASSERT_TRUE(code);
    FragmentInfo info;
    ASSERT_TRUE(compileFragment(*code, u"g(f())", true, info, nullptr));
    EXPECT_EQ(code->refs, (std::vector<std::u16string>{u"f", u"g"}));
    EXPECT_EQ(code->refLines, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(hexOf({code->bytecode.begin() + info.entry, code->bytecode.end()}),
              withoutBlanks("0B01000000 0B00000000 2400 2401 3C"));
}

TEST(Compiler, FailedFragmentLeavesNoEntryIntoItsCode) {
    Ref<Code> code = compileOk(u"function f() { }");
    ASSERT_TRUE(code);
    FragmentInfo info;
    std::string err;
    // g and the handler are complete before the break fails, so both must be withdrawn again. A
    // remaining entry would point into code of a fragment that was refused. The length of the
    // bytecode is not checked here.
    EXPECT_FALSE(compileFragment(*code, u"function g() { } event .e :: () { } break;", false, info, &err));
    EXPECT_EQ(err, "Block fragment: 'break' outside a loop");
    EXPECT_EQ(code->functions.size(), 1u);
    EXPECT_EQ(code->functionIndex.size(), 1u);
    EXPECT_TRUE(code->handlers.empty());
    // The unit still takes fragments, and the name g is free again.
    EXPECT_TRUE(compileFragment(*code, u"function g() { }", false, info, &err)) << err;
    EXPECT_EQ(code->functionIndex.at(u"g"), 1u);
}

TEST(Compiler, FragmentErrors) {
    Ref<Code> code = compileOk(u"");
    ASSERT_TRUE(code);
    FragmentInfo info;
    struct Case {
        const char16_t* text;
        bool expression;
        const char* error;
    };
    // Columns in expression errors count an opening parenthesis placed before the text: the ';' of
    // "a; b" is its second character but is reported at column 3. With the closing one added, "1);
    // (2" parses as two statements, so it takes a separate check to refuse it.
    const Case cases[] = {
        {u"a; b", true, "Expression fragment: 1:3: expected ')' (at ';')"},
        {u"", true, "Expression fragment: 1:2: expected expression (at ')')"},
        {u"1); (2", true, "Expression fragment: Expression fragment expected"},
        {u"return;", false, "Block fragment: Reserved word \"return\" not allowed here!"},
        {u"$0;", false, "Block fragment: Parameter \"$0\" not allowed here!"},
        {u"break;", false, "Block fragment: 'break' outside a loop"},
    };
    // All cases share one unit, so each failure must leave it fit for the next compile. The error
    // pointer is optional on failure too.
    for (const auto& c : cases) {
        std::string err;
        EXPECT_FALSE(compileFragment(*code, c.text, c.expression, info, &err)) << c.error;
        EXPECT_EQ(err, c.error);
        EXPECT_FALSE(compileFragment(*code, c.text, c.expression, info, nullptr));
    }
}

TEST(Compiler, DeepestParsedTreesCompile) {
    // The parser bounds tree height; the compiler's recursion follows the tree.
    std::u16string unary = u"echo " + std::u16string(390, u'!') + u"1;";
    std::u16string blocks = std::u16string(190, u'{') + u"if (1) while (1) break;" + std::u16string(190, u'}');
    std::u16string threads;
    // Each thread takes the following statement as its body, so the repeats nest instead of
    // standing side by side.
    for (int i = 0; i < 120; ++i) threads += u"thread :: ";
    threads += u"wait;";
    for (const auto& src : {unary, blocks, threads}) {
        ParseResult p = parse(src);
        // Stops here if the parser refuses the depth, since the compiler would then have no tree
        // to work on.
        ASSERT_TRUE(p.root) << p.error;
        CompileResult r = compile(p.root.get(), u"deep");
        EXPECT_TRUE(r.code) << r.error;
    }
}

// Parsing and compiling statement by statement gives what parse() then compile() give: the same
// bytecode, the same compile errors, and the parse error whenever there is one, even after a
// compile error, with a lexical error anywhere before a syntax error.
TEST(Compiler, StatementByStatementAgreesWithTheWholeTree) {
    // Reduces an outcome to one string so that both routes can be compared directly. After a parse
    // error the compile result must be empty, even when an earlier statement had already failed to
    // compile.
    auto streamed = [](const std::u16string& src) {
        ParseResult parsed;
        CompileResult r = parseAndCompile(src, u"test.script", parsed);
        if (!parsed.error.empty()) {
            EXPECT_FALSE(r.code);
            EXPECT_TRUE(r.error.empty());
            return "parse " + std::to_string(parsed.line) + " " + std::to_string(parsed.column) + " " + parsed.error;
        }
        if (!r.code) return "compile " + std::to_string(r.line) + " " + r.error;
        // The count of top-level locals is added because equal bytecode alone would not show a
        // difference in it.
        return "code " + hexOf(r.code->bytecode) + " " + std::to_string(r.code->topLocals);
    };
    auto whole = [](const std::u16string& src) {
        ParseResult parsed = parse(src);
        if (!parsed.root)
            return "parse " + std::to_string(parsed.line) + " " + std::to_string(parsed.column) + " " + parsed.error;
        CompileResult r = compile(parsed.root.get(), u"test.script");
        if (!r.code) return "compile " + std::to_string(r.line) + " " + r.error;
        return "code " + hexOf(r.code->bytecode) + " " + std::to_string(r.code->topLocals);
    };
    for (const auto& c : vesk::test::kCompileCases) EXPECT_EQ(streamed(c.source), whole(c.source)) << c.name;
    for (const auto& c : vesk::test::kCompileErrorCases) EXPECT_EQ(streamed(c.source), whole(c.source)) << c.name;

    struct Case {
        const char16_t* source;
        const char* want;
    };
    const Case cases[] = {
        {u"local $a = 1;\nbreak;\n$b = 2;", "compile 2 2: 'break' outside a loop"},
        {u"break;\n$a = 1;\n$b = (;", "parse 3 7 3:7: expected expression (at ';')"},
        {u"break;\n$b = (;\n$c = \"open", "parse 3 11 3:11: unterminated string"},
        {u"$a = 1 $b;\n$c = 0x;", "parse 2 8 2:8: bad hex literal"},
        {u"$a = 1;\n$b = 2;\n", nullptr},
        {u"", nullptr},
        {u"  \n ;", nullptr},
    };
    for (const Case& c : cases) {
        const std::string got = streamed(c.source);
        EXPECT_EQ(got, whole(c.source)) << c.want;
        if (c.want) EXPECT_EQ(got, c.want);
        else EXPECT_EQ(got.rfind("code ", 0), 0u) << got;
    }

    // Nesting at the limit, in a later statement than a compile error.
    std::u16string deep = u"break;\n$a = ";
    for (int i = 0; i < kMaxNesting; ++i) deep += u"(";
    deep += u"1";
    for (int i = 0; i < kMaxNesting; ++i) deep += u")";
    deep += u";";
    EXPECT_EQ(streamed(deep), whole(deep));
    EXPECT_EQ(streamed(deep).rfind("parse 2 ", 0), 0u) << streamed(deep);
}
