// Operators, conversions and indexing driven from script source: each case runs `$r = <expr>;`
// (or a few statements that set $r) on a fresh VM and checks the value left in $r - its display
// text and tag - or the run-time error the thread was ended with. The expected values are worked
// out by hand from the operator rules, not copied from what the VM prints.
#include "tests/support/script_run.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::script {
namespace {

using test::ScriptRun;

// Every case sees these: a three-element array, a two-pair map and $u, which is never set.
const char* kPrelude = "$a = [10, 20, 30]; $m = map[\"k\", 1, 2, \"two\"]; ";
const char* kErrPrefix = "Runtime error in \"test.gs\" at line 1: ";

struct ExprCase {
    const char* source;  // an expression, or statements that mention $r themselves
    const char* text;    // display text of $r; for an error, the error message
    Tag tag;             // tag of $r; Tag::Undefined marks an expected error
};

// Error messages by code.
#define DIV0 "Division by zero!"                      // 1
#define NOOP(n) "Operator " #n " not defined for operands!"  // 3
#define VALUELESS "Cannot read valueless variant!"    // 5
#define NOINDEX "Variant not indexable!"              // 8
const Tag kErr = Tag::Undefined;

void runCase(const ExprCase& c, bool fastLoop) {
    std::string body = c.source;
    if (body.find("$r") == std::string::npos) body = "$r = " + body + ";";
    SCOPED_TRACE(body + (fastLoop ? " (fast loop)" : " (general handlers)"));
    ScriptRun run;
    run.vm().useFastLoop = fastLoop;
    // vec(x, y, z) and quat(x, y, z, w) make vectors and quaternions from numbers.
    run.vm().defineFunction(u"vec", 3, 3, [](VM&, Object*, int, const Value* a) {
        return Value::vector(a[0].toFloat(), a[1].toFloat(), a[2].toFloat());
    });
    run.vm().defineFunction(u"quat", 4, 4, [](VM&, Object*, int, const Value* a) {
        return Value::quat(a[0].toFloat(), a[1].toFloat(), a[2].toFloat(), a[3].toFloat());
    });
    if (std::string e = run.start((std::string(kPrelude) + body).c_str()); !e.empty()) {
        ADD_FAILURE() << e;
        return;
    }
    if (c.tag == kErr) {
        EXPECT_EQ(run.reported(), kErrPrefix + std::string(c.text));
        return;
    }
    EXPECT_EQ(run.reported(), "");
    EXPECT_EQ(run.varText(u"r"), c.text);
    EXPECT_EQ(run.var(u"r").tag(), c.tag);
}

// Each case runs twice: in the interpreter's fast loop and in the general handlers alone.
void runCases(const ExprCase* begin, const ExprCase* end) {
    for (const ExprCase* c = begin; c != end; ++c) {
        runCase(*c, true);
        runCase(*c, false);
    }
}

TEST(Expressions, Arithmetic) {
    const ExprCase cases[] = {
        // Add: int left converts the right side to int unless it is a float; string left concatenates.
        {"1 + 2", "3", Tag::Int},
        {"1 + \"2\"", "3", Tag::Int},
        {"1 + \" 7xyz\"", "8", Tag::Int},
        {"1 + true", "2", Tag::Int},
        {"1 + null", "1", Tag::Int},
        {"1 + $a", "4", Tag::Int},
        {"\"1\" + 2", "12", Tag::String},
        {"\"a\" + 1.5", "a1.500", Tag::String},
        {"\"a\" + true", "atrue", Tag::String},
        {"\"a\" + null", "anull", Tag::String},
        {"\"a\" + $a", "a102030", Tag::String},
        {"1 + 2.5", "3.500", Tag::Float},
        {"2.5 + 1", "3.500", Tag::Float},
        {"1.5 + \"x\"", "1.500", Tag::Float},
        {"1.5 + \"2.25\"", "3.750", Tag::Float},
        {"2147483647 + 1", "-2147483648", Tag::Int},
        {"true + 1", NOOP(1), kErr},
        {"null + 1", NOOP(1), kErr},
        {"$a + 1", NOOP(1), kErr},
        {"$u + 1", NOOP(1), kErr},
        {"1 + $u", VALUELESS, kErr},
        {"\"a\" + $u", VALUELESS, kErr},
        {"vec(1, 2, 3) + vec(1, 1, 1)", "(2.000, 3.000, 4.000)", Tag::Vector},
        {"vec(1, 2, 3) + 1", NOOP(1), kErr},
        {"quat(0, 0, 0, 1) + quat(0, 0, 0, 1)", NOOP(1), kErr},
        // Sub, Mul.
        {"5 - 7", "-2", Tag::Int},
        {"5 - \"2\"", "3", Tag::Int},
        {"5.5 - 1", "4.500", Tag::Float},
        {"\"5\" - 2", NOOP(2), kErr},
        {"(-2147483647 - 1) - 1", "2147483647", Tag::Int},
        {"vec(1, 2, 3) - vec(1, 1, 1)", "(0.000, 1.000, 2.000)", Tag::Vector},
        {"6 * 7", "42", Tag::Int},
        {"2 * 1.5", "3.000", Tag::Float},
        {"65536 * 65536", "0", Tag::Int},
        {"\"ab\" * 2", NOOP(3), kErr},
        {"vec(1, 2, 3) * vec(2, 3, 4)", "(2.000, 6.000, 12.000)", Tag::Vector},
        {"quat(0, 0, 0, 1) * quat(1, 2, 3, 4)", "(1.000, 2.000, 3.000, 4.000)", Tag::Quat},
        // Turning (1, 0, 0) half a turn about z.
        {"quat(0, 0, 1, 0) * vec(1, 0, 0)", "(-1.000, 0.000, 0.000)", Tag::Vector},
        {"vec(1, 0, 0) * quat(0, 0, 1, 0)", NOOP(3), kErr},
        // Div: truncation toward zero, the one overflowing quotient, division by zero.
        {"7 / 2", "3", Tag::Int},
        {"-7 / 2", "-3", Tag::Int},
        {"7 / -2", "-3", Tag::Int},
        {"7 / 2.0", "3.500", Tag::Float},
        {"(-2147483647 - 1) / -1", "-2147483648", Tag::Int},
        {"7 / 0", DIV0, kErr},
        {"7 / \"0\"", DIV0, kErr},
        {"7 / null", DIV0, kErr},
        {"7.0 / 0.0", DIV0, kErr},
        {"7 / 0.0", DIV0, kErr},
        {"7.0 / 0", DIV0, kErr},
        {"7.0 / -0.0", DIV0, kErr},
        {"vec(1, 2, 3) / vec(2, 0, 4)", "(0.500, 0.000, 0.750)", Tag::Vector},
        {"\"8\" / 2", NOOP(4), kErr},
        // Mod: the sign of the dividend, -1 as divisor, fmodf for floats.
        {"-7 % 3", "-1", Tag::Int},
        {"7 % -3", "1", Tag::Int},
        {"7 % 3", "1", Tag::Int},
        {"(-2147483647 - 1) % -1", "0", Tag::Int},
        {"7 % 0", DIV0, kErr},
        {"7.5 % 2", "1.500", Tag::Float},
        {"-7.5 % 2", "-1.500", Tag::Float},
        {"7 % 2.5", "2.000", Tag::Float},
        {"7.0 % 0.0", DIV0, kErr},
        {"vec(1, 2, 3) % vec(1, 1, 1)", NOOP(5), kErr},
        // Unary operators.
        {"-5", "-5", Tag::Int},
        {"-(-2147483647 - 1)", "-2147483648", Tag::Int},
        {"-2.5", "-2.500", Tag::Float},
        {"-vec(1, 2, 3)", "(-1.000, -2.000, -3.000)", Tag::Vector},
        {"-\"a\"", NOOP(27), kErr},
        {"-true", NOOP(27), kErr},
        {"+3", "3", Tag::Int},
        {"+\"a\"", NOOP(26), kErr},
        {"~5", "-6", Tag::Int},
        {"~5.0", NOOP(21), kErr},
        {"#\"abc\"", "3", Tag::Int},
        {"#$a", "3", Tag::Int},
        {"#$m", "2", Tag::Int},
        {"#5", NOINDEX, kErr},
        {"#vec(1, 2, 3)", NOINDEX, kErr},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(Expressions, ComparisonsAndLogic) {
    const ExprCase cases[] = {
        {"1 == 1", "true", Tag::Bool},
        {"1 == 1.0", "true", Tag::Bool},
        {"1.5 == 1", "false", Tag::Bool},
        {"16777217 == 16777216.0", "true", Tag::Bool},
        {"true == true", "true", Tag::Bool},
        {"true == false", "false", Tag::Bool},
        {"\"a\" == \"a\"", "true", Tag::Bool},
        {"\"a\" == \"A\"", "false", Tag::Bool},
        {"1 == true", NOOP(6), kErr},
        {"true == 1.0", NOOP(6), kErr},
        {"1 == \"1\"", NOOP(6), kErr},
        {"\"1\" == 1", NOOP(6), kErr},
        {"null == null", "true", Tag::Bool},
        {"$u == null", "false", Tag::Bool},
        {"1 == null", "false", Tag::Bool},
        {"$u == $u", NOOP(6), kErr},
        {"[1] == [1]", "false", Tag::Bool},
        {"$a == $a", "true", Tag::Bool},
        {"$m == $m", "true", Tag::Bool},
        {"$a == $m", NOOP(6), kErr},
        {"vec(1, 2, 3) == vec(1, 2, 3)", "true", Tag::Bool},
        {"vec(1, 2, 3) != vec(1, 2, 4)", "true", Tag::Bool},
        {"quat(1, 2, 3, 4) == quat(1, 2, 3, 5)", "false", Tag::Bool},
        {"1 != 2", "true", Tag::Bool},
        {"1 != 1.0", "false", Tag::Bool},
        {"\"a\" != \"b\"", "true", Tag::Bool},
        {"[1] != [1]", "true", Tag::Bool},
        {"null != null", "false", Tag::Bool},
        {"1 != true", NOOP(7), kErr},
        // Ordering: numbers, strings by code units, nulls by identity key.
        {"1 < 2", "true", Tag::Bool},
        {"2 <= 2", "true", Tag::Bool},
        {"3 > 2.5", "true", Tag::Bool},
        {"2.5 >= 3", "false", Tag::Bool},
        {"-1 < 0", "true", Tag::Bool},
        {"\"10\" < \"9\"", "true", Tag::Bool},
        {"\"ab\" < \"abc\"", "true", Tag::Bool},
        {"\"abc\" <= \"ab\"", "false", Tag::Bool},
        {"\"b\" > \"a\"", "true", Tag::Bool},
        {"\"a\" >= \"a\"", "true", Tag::Bool},
        {"\"Z\" < \"a\"", "true", Tag::Bool},
        {"null < null", "false", Tag::Bool},
        {"null <= null", "true", Tag::Bool},
        {"1 < \"2\"", NOOP(8), kErr},
        {"true < false", NOOP(8), kErr},
        {"$a <= $a", NOOP(9), kErr},
        {"vec(1, 2, 3) > vec(0, 0, 0)", NOOP(10), kErr},
        {"$u >= 1", NOOP(11), kErr},
        // Shifts and bit operators: int with int only, shift counts use their low 5 bits.
        {"1 << 33", "2", Tag::Int},
        {"1 << 31", "-2147483648", Tag::Int},
        {"1 << -1", "-2147483648", Tag::Int},
        {"-8 >> 1", "-4", Tag::Int},
        {"-8 >>> 28", "15", Tag::Int},
        {"-1 >>> 32", "-1", Tag::Int},
        {"1.0 << 1", NOOP(12), kErr},
        {"1 >> 1.0", NOOP(13), kErr},
        {"\"8\" >>> 1", NOOP(14), kErr},
        {"6 & 3", "2", Tag::Int},
        {"6 | 3", "7", Tag::Int},
        {"6 ^ 3", "5", Tag::Int},
        {"6 & true", NOOP(18), kErr},
        {"6.0 | 3", NOOP(19), kErr},
        {"6 ^ \"3\"", NOOP(20), kErr},
        // Truth values through the conversions.
        {"1 && 0", "false", Tag::Bool},
        {"0 || 2", "true", Tag::Bool},
        {"\"false\" || \"0\"", "false", Tag::Bool},
        {"\"0.0\" && \" \"", "true", Tag::Bool},
        {"[] || map[]", "false", Tag::Bool},
        {"$a && $m", "true", Tag::Bool},
        {"!0", "true", Tag::Bool},
        {"!\"\"", "true", Tag::Bool},
        {"!null", "true", Tag::Bool},
        {"!vec(0, 0, 0)", "true", Tag::Bool},
        {"!quat(0, 0, 0, 1)", "true", Tag::Bool},
        {"vec(1, 2, 3) && vec(1, 2, 3)", NOOP(15), kErr},
        {"!$u", VALUELESS, kErr},
        {"1 ? \"y\" : \"n\"", "y", Tag::String},
        {"0 ? \"y\" : \"n\"", "n", Tag::String},
        {"1 ? $u : \"n\"", "n", Tag::String},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(Expressions, CompoundAssignmentAndIncrement) {
    const ExprCase cases[] = {
        {"$r = 1; $r += \"2\";", "3", Tag::Int},
        {"$r = 1.5; $r += 1;", "2.500", Tag::Float},
        {"$r = \"a\"; $r += 1;", "a1", Tag::String},
        {"$r = vec(1, 1, 1); $r *= vec(2, 3, 4);", "(2.000, 3.000, 4.000)", Tag::Vector},
        {"$r = -7; $r %= 3;", "-1", Tag::Int},
        {"$r = 7; $r /= 0;", DIV0, kErr},
        {"$r = 7; $r %= 0;", DIV0, kErr},
        {"$r = 1; $r <<= 33;", "2", Tag::Int},
        {"$r = -16; $r >>>= 28;", "15", Tag::Int},
        {"$r = 6; $r &= 3; $r |= 8; $r ^= 1;", "11", Tag::Int},
        {"$r = 1.0; $r <<= 1;", NOOP(37), kErr},
        {"$r = \"a\"; $r -= 1;", NOOP(30), kErr},
        {"$r = quat(0, 0, 0, 1); $r *= quat(0, 0, 0, 1);", NOOP(31), kErr},
        {"$r = 2147483647; $r++;", "-2147483648", Tag::Int},
        {"$r = 5; $x = $r--;", "4", Tag::Int},
        {"$r = 5; ++$r;", "6", Tag::Int},
        {"$r = 1.5; ++$r;", NOOP(22), kErr},
        {"$r = 1.5; --$r;", NOOP(23), kErr},
        {"$r = 1.5; $r++;", NOOP(24), kErr},
        {"$r = \"1\"; $r--;", NOOP(25), kErr},
    };
    runCases(std::begin(cases), std::end(cases));
}

// The five arithmetic operators on every pairing of int with float, string, bool and null, both
// ways round, as a binary expression, as the compound assignment of a "$" variable and as that of
// a local. Operands are chosen so that each operator gives another result (7 and 2: 9, 5, 14, 3, 1).
TEST(Expressions, MixedOperandArithmetic) {
    struct Outcome {
        const char* text;
        Tag tag;
    };
    struct Row {
        const char* left;
        const char* right;
        Outcome results[5];  // + - * / %
    };
#define I(t) Outcome{t, Tag::Int}
#define F(t) Outcome{t, Tag::Float}
#define S(t) Outcome{t, Tag::String}
#define E Outcome{nullptr, kErr}  // not defined for the operands (error 3)
#define Z Outcome{DIV0, kErr}
    const Row rows[] = {
        {"7", "2", {I("9"), I("5"), I("14"), I("3"), I("1")}},
        {"2", "7", {I("9"), I("-5"), I("14"), I("0"), I("2")}},
        {"-7", "2", {I("-5"), I("-9"), I("-14"), I("-3"), I("-1")}},
        {"7", "2.5", {F("9.500"), F("4.500"), F("17.500"), F("2.800"), F("2.000")}},
        {"7.5", "2", {F("9.500"), F("5.500"), F("15.000"), F("3.750"), F("1.500")}},
        {"7.5", "2.5", {F("10.000"), F("5.000"), F("18.750"), F("3.000"), F("0.000")}},
        {"7", "\"2\"", {I("9"), I("5"), I("14"), I("3"), I("1")}},
        {"7", "\"2.9\"", {I("9"), I("5"), I("14"), I("3"), I("1")}},
        {"\"7\"", "2", {S("72"), E, E, E, E}},
        {"7.5", "\"2\"", {F("9.500"), F("5.500"), F("15.000"), F("3.750"), F("1.500")}},
        {"7.5", "\"x\"", {F("7.500"), F("7.500"), F("0.000"), Z, Z}},
        {"\"7\"", "2.5", {S("72.500"), E, E, E, E}},
        {"7", "true", {I("8"), I("6"), I("7"), I("7"), I("0")}},
        {"7", "false", {I("7"), I("7"), I("0"), Z, Z}},
        {"7.5", "true", {F("8.500"), F("6.500"), F("7.500"), F("7.500"), F("0.500")}},
        {"true", "2", {E, E, E, E, E}},
        {"true", "2.5", {E, E, E, E, E}},
        {"7", "null", {I("7"), I("7"), I("0"), Z, Z}},
        {"7.5", "null", {F("7.500"), F("7.500"), F("0.000"), Z, Z}},
        {"null", "2", {E, E, E, E, E}},
        {"null", "2.5", {E, E, E, E, E}},
    };
#undef I
#undef F
#undef S
#undef E
#undef Z
    const char* ops[] = {"+", "-", "*", "/", "%"};
    for (const Row& row : rows) {
        for (int k = 0; k < 5; ++k) {
            const Outcome& o = row.results[k];
            const std::string op = ops[k];
            const std::string binaryError = "Operator " + std::to_string(1 + k) + " not defined for operands!";
            const std::string compoundError = "Operator " + std::to_string(29 + k) + " not defined for operands!";
            const struct {
                std::string source, error;
            } forms[] = {
                {std::string(row.left) + " " + op + " " + row.right, binaryError},
                {"$r = " + std::string(row.left) + "; $r " + op + "= " + row.right + ";", compoundError},
                {"local $x = " + std::string(row.left) + "; $x " + op + "= " + row.right + "; $r = $x;", compoundError},
            };
            for (const auto& f : forms) {
                const ExprCase c{f.source.c_str(), o.text ? o.text : f.error.c_str(), o.tag};
                runCase(c, true);
                runCase(c, false);
            }
        }
    }
}

TEST(Expressions, Indexing) {
    const ExprCase cases[] = {
        {"$a[0]", "10", Tag::Int},
        {"$a[-1]", "30", Tag::Int},
        {"$a[-3]", "10", Tag::Int},
        {"$a[2.7]", "30", Tag::Int},
        {"$a[\"1\"]", "20", Tag::Int},
        {"$a[3]", "Array index out of bounds (3)!", kErr},
        {"$a[-4]", "Array index out of bounds (-4)!", kErr},
        {"$a[$u]", VALUELESS, kErr},
        {"[][0]", "Array index out of bounds (0)!", kErr},
        {"$m[\"k\"]", "1", Tag::Int},
        {"$m[2]", "two", Tag::String},
        {"$m[\"x\"]", "Map index out of bounds (\"x\")!", kErr},
        {"$m[3]", "Map index out of bounds (3)!", kErr},
        {"$m[1.5]", "Map index out of bounds (1.500)!", kErr},
        // Strings, numbers, vectors and null have no elements.
        {"\"abc\"[0]", NOINDEX, kErr},
        {"\"abc\"[-1]", NOINDEX, kErr},
        {"\"abc\"[5]", NOINDEX, kErr},
        {"5[0]", NOINDEX, kErr},
        {"vec(1, 2, 3)[0]", NOINDEX, kErr},
        {"null[0]", NOINDEX, kErr},
        {"$u[0]", NOINDEX, kErr},
        {"$r = \"abc\"; $r[0] = \"x\";", NOINDEX, kErr},
        // Writes: growing past the end, writing below the start changes nothing.
        {"$b = [1]; $b[3] = 4; $r = #$b;", "4", Tag::Int},
        {"$b = [1]; $b[3] = 4; $r = defined($b[2]);", "false", Tag::Bool},
        {"$b = [1]; $b[3] = 4; $r = defined($b[3]);", "true", Tag::Bool},
        {"$b = [1, 2]; $b[-1] = 5; $r = $b;", "15", Tag::Array},
        {"$r = [1]; $r[-2] = 4;", "Array index out of bounds (-2)!", kErr},
        {"$r = defined($a[5]);", "false", Tag::Bool},
        {"$r = defined($a[-1]);", "true", Tag::Bool},
        {"$r = defined($a[-4]);", "false", Tag::Bool},
        {"$n = map[]; $n[\"k\"] = $u; $r = defined($n[\"k\"]);", "true", Tag::Bool},
        {"$r = defined($m[\"nope\"]);", "false", Tag::Bool},
        {"$r = map[]; $r[\"z\"] = 1; $r[\"a\"] = 2;", "\"a\"2\"z\"1", Tag::Map},
    };
    runCases(std::begin(cases), std::end(cases));
}

// A failed write below the array's start leaves it as it was.
// `s = s + t` into the local that held s may grow that string in place; it must look exactly like
// a new string whenever anything else still sees the old one.
TEST(Expressions, StringsBuiltInLocals) {
    const ExprCase cases[] = {
        {"local $s = \"\"; local $i = 0; while ($i < 5) { $s = $s + \"xy\"; $i++; } $r = $s;", "xyxyxyxyxy",
         Tag::String},
        {"local $s = \"-\"; local $x = \"ab\"; local $i = 0; while ($i < 3) { $s = $s + $x; $i++; } $r = $s + $x;",
         "-abababab", Tag::String},
        {"local $s = \"a\"; $t = $s; $s = $s + \"b\"; $r = $t + \"|\" + $s;", "a|ab", Tag::String},
        {"local $s = \"a\"; local $u = $s; $s = $s + $s; $r = $u + \"|\" + $s;", "a|aa", Tag::String},
        {"local $s = \"a\"; local $t = 1; $t = $s + \"b\"; $r = $s + \"|\" + $t;", "a|ab", Tag::String},
        {"local $s = \"a\"; $w = [$s]; $s = $s + \"b\"; $r = $w[0] + \"|\" + $s;", "a|ab", Tag::String},
        {"function f($p) { $p = $p + \"b\"; } local $s = \"a\"; f(@$s); $r = $s;", "ab", Tag::String},
    };
    runCases(std::begin(cases), std::end(cases));
}

TEST(Expressions, FailedWriteLeavesArrayAlone) {
    ScriptRun run;
    ASSERT_EQ(run.start("$b = [1, 2]; $r = $b; $b[-3] = 9;"), "");
    EXPECT_EQ(run.reported(), kErrPrefix + std::string("Array index out of bounds (-3)!"));
    EXPECT_EQ(run.varText(u"r"), "12");
    EXPECT_EQ(run.var(u"r").arrayObj()->elements.size(), 2u);
}

} // namespace
} // namespace vesk::script
