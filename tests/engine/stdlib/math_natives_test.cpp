/*
 * Calls the script natives for random numbers, ordering, conversion, angles and printing by name,
 * and compares each result's kind and value with tables. The calls go through callNative with a
 * NativeServices object, whose random source and print sink a test can replace with its own.
 * ScriptedRandom feeds known draws, so a result can be worked out by hand and the number of draws
 * used can be counted. Failures are expected as ScriptError with a fixed code and text. OrderCase
 * and expectResults serve the natives whose result is fully described by its tag and display text.
 */
#include "engine/stdlib/math_natives.h"
#include "script/script_error.h"
#include "tests/engine/core_native_call.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>

using namespace vesk::engine;
using vesk::script::ScriptError;
using vesk::script::Tag;
using vesk::script::Value;
using namespace vesk::test;

namespace {

// One call of random with the draws it is fed. The expected result is a double because that holds
// any 32-bit int exactly as well as the float results.
struct RandomCase {
    const char* name;
    std::vector<Value> args;
    // Handed out in order; the case must list exactly as many as the call consumes, since the
    // count is checked too.
    std::vector<int> draws;
    Tag tag;
    double expected;  // int or float result
};

// Float forms take one draw r and scale it by r / 32767, so both ends can be reached. Int forms
// take two and join them as (first << 16) | second: draws 1 and 3 give 65539, and 65539 % 5 is 4.
// With int bounds the result is lo + wide % (hi - lo + 1), so 1, 6 and draw 11 give 1 + 5 = 6. One
// float bound is enough to select the float form. Over the whole int range the count of values is
// 2^32, which does not fit in 32 bits.
TEST(RandomNative, RangesAndDrawCounts) {
    const RandomCase cases[] = {
        {"no argument: r / 32767", {}, {32767}, Tag::Float, 1.0},
        {"no argument, zero draw", {}, {0}, Tag::Float, 0.0},
        {"int n: wide draw mod n", {i32(5)}, {1, 3}, Tag::Int, (65536 + 3) % 5},
        {"int n from a string", {str(u"7")}, {0, 20}, Tag::Int, 20 % 7},
        {"float x: x * r / 32767", {f32(2.0f)}, {32767}, Tag::Float, 2.0},
        {"zero float", {f32(0.0f)}, {12345}, Tag::Float, 0.0},
        {"int bounds", {i32(1), i32(6)}, {0, 11}, Tag::Int, 1 + 11 % 6},
        {"equal int bounds", {i32(3), i32(3)}, {100, 200}, Tag::Int, 3},
        {"float first bound", {f32(0.0f), i32(1)}, {32767}, Tag::Float, 1.0},
        {"float second bound", {i32(2), f32(4.0f)}, {0}, Tag::Float, 2.0},
        {"negative int bounds", {i32(-10), i32(-5)}, {0, 7}, Tag::Int, -10 + 7 % 6},
        {"whole int range", {i32(INT_MIN), i32(INT_MAX)}, {0x7FFF, 0xFFFF & 0x7FFF}, Tag::Int,
         static_cast<double>(INT_MIN) + ((0x7FFFu << 16) | 0x7FFFu)},
        {"read through a reference", {referenceTo(i32(4))}, {0, 6}, Tag::Int, 6 % 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRandom draws(c.draws);
        NativeServices s;
        s.random = &draws;
        Value r = callNative(s, u"random", c.args);
        // Must hold before the value is read as int or float below; a mismatch ends the whole
        // test, not just this case.
        ASSERT_EQ(r.tag(), c.tag);
        if (c.tag == Tag::Int) EXPECT_EQ(r.asInt(), static_cast<std::int64_t>(c.expected));
        else EXPECT_FLOAT_EQ(r.asFloat(), static_cast<float>(c.expected));
        // Holds even where the draws cannot change the result: equal bounds 3, 3 still use two,
        // and random(0.0) still uses one. Skipping them would shift the sequence for later calls.
        EXPECT_EQ(draws.used(), c.draws.size());
    }
}

// An int limit of 0 or less, a text without a number, a negative float and a lower bound above the
// upper one are all refused with the same code and text.
TEST(RandomNative, BadRangesFailWithoutDrawing) {
    const std::vector<std::vector<Value>> cases = {
        {i32(0)}, {i32(-3)}, {str(u"x")}, {f32(-1.0f)}, {i32(4), i32(3)}, {f32(2.0f), f32(1.0f)},
        {i32(1), f32(0.5f)},
    };
    for (const auto& args : cases) {
        // Labels the case by its arguments, which number one or two in this table.
        SCOPED_TRACE(args.size() == 1 ? args[0].toUtf8() : args[0].toUtf8() + ", " + args[1].toUtf8());
        ScriptedRandom draws;
        NativeServices s;
        s.random = &draws;
        try {
            callNative(s, u"random", args);
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.code(), 18);
            EXPECT_STREQ(e.what(), "Calling a function with invalid argument(s)!");
        }
        // The arguments are checked before the source is touched, so a failed call leaves the
        // random sequence where it was.
        EXPECT_EQ(draws.used(), 0u);
    }
}

// Runs without a scripted source, so only the range can be checked and not exact values.
TEST(RandomNative, LibraryDrawsStayIn15Bits) {
    NativeServices s;
    for (int i = 0; i < 2000; ++i) {
        Value r = callNative(s, u"random", {i32(1), i32(6)});
        ASSERT_GE(r.asInt(), 1);
        ASSERT_LE(r.asInt(), 6);
        // Checked on its own because the modulo above would hide a draw that is too wide. A
        // negative one could also push the result below the lower bound.
        int d = cRandom().draw15();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 32767);
    }
}

struct OrderCase {
    const char* name;
    const char16_t* fn;
    std::vector<Value> args;
    // Needed beside the text: the string "3" and the int 3 display alike.
    Tag tag;
    std::string text;  // display text of the result
};

// Calls each case's native and checks the result's kind and display text.
template <std::size_t N>
void expectResults(const OrderCase (&cases)[N]) {
    // One set of services is shared by the cases. Failed checks do not stop the loop, so one run
    // reports every bad case.
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value r = callNative(s, c.fn, c.args);
        EXPECT_EQ(r.tag(), c.tag);
        EXPECT_EQ(r.toUtf8(), c.text);
    }
}

// Arguments are compared as numbers, but the winner comes back with its own kind, so max("3", 2)
// is still a string. The second argument wins only when strictly better, which is why ties and NaN
// keep the first. For clamp(1, 3, 0) the test 1 < 3 comes first and gives 3; testing the upper
// bound first would give 0.
TEST(OrderingNatives, ReturnTheChosenArgumentUnconverted) {
    const OrderCase cases[] = {
        {"max(2, 2.0) keeps the first", u"max", {i32(2), f32(2.0f)}, Tag::Int, "2"},
        {"min(2.0, 2) keeps the first", u"min", {f32(2.0f), i32(2)}, Tag::Float, "2.000"},
        {"max(1, 2.5)", u"max", {i32(1), f32(2.5f)}, Tag::Float, "2.500"},
        {"max(\"3\", 2) is the string", u"max", {str(u"3"), i32(2)}, Tag::String, "3"},
        {"min(\"3\", 2)", u"min", {str(u"3"), i32(2)}, Tag::Int, "2"},
        {"max with NaN keeps a", u"max", {i32(1), f32(NAN)}, Tag::Int, "1"},
        {"clamp above", u"clamp", {i32(5), i32(0), i32(3)}, Tag::Int, "3"},
        {"clamp below", u"clamp", {i32(-1), i32(0), i32(3)}, Tag::Int, "0"},
        {"clamp with lo > hi tests lo first", u"clamp", {i32(1), i32(3), i32(0)}, Tag::Int, "3"},
        {"clamp inside keeps x", u"clamp", {f32(1.5f), i32(0), i32(3)}, Tag::Float, "1.500"},
        {"max through a reference", u"max", {referenceTo(i32(9)), i32(4)}, Tag::Int, "9"},
    };
    expectResults(cases);
}

TEST(OrderingNatives, MaxReturnsTheSameArray) {
    NativeServices s;
    Value a = arrayOf({i32(1), i32(2), i32(3)});
    Value r = callNative(s, u"max", {a, i32(1)});  // count 3 > 1
    ASSERT_TRUE(r.is(Tag::Array));
    // Compares the array objects themselves, so an equal copy would fail.
    EXPECT_EQ(r.arrayObj(), a.arrayObj());
}

// Conversion to int cuts toward zero, so -2.7 gives -2 and not -3. The most negative int has no
// positive counterpart in 32 bits, so abs returns it unchanged. pow gives a float even for two
// ints, while abs follows the number it reads: "-7" becomes the int 7.
TEST(ConversionNatives, Table) {
    const OrderCase cases[] = {
        {"int of \"true\"", u"int", {str(u"true")}, Tag::Int, "1"},
        {"int of \"false\"", u"int", {str(u"false")}, Tag::Int, "0"},
        {"int of \" 42\"", u"int", {str(u" 42")}, Tag::Int, "42"},
        {"int of -2.7", u"int", {f32(-2.7f)}, Tag::Int, "-2"},
        {"float of \"1.5\"", u"float", {str(u"1.5")}, Tag::Float, "1.500"},
        {"bool of \"0\"", u"bool", {str(u"0")}, Tag::Bool, "false"},
        {"string of 2.5", u"string", {f32(2.5f)}, Tag::String, "2.500"},
        {"abs(-3)", u"abs", {i32(-3)}, Tag::Int, "3"},
        {"abs(-2.5)", u"abs", {f32(-2.5f)}, Tag::Float, "2.500"},
        {"abs(\"-7\")", u"abs", {str(u"-7")}, Tag::Int, "7"},
        {"abs of the most negative int wraps", u"abs", {i32(INT_MIN)}, Tag::Int, "-2147483648"},
        {"sign(-0.0)", u"sign", {f32(-0.0f)}, Tag::Int, "0"},
        {"sign of a text without a number", u"sign", {str(u"abc")}, Tag::Int, "0"},
        {"sign(-3)", u"sign", {i32(-3)}, Tag::Int, "-1"},
        {"sign(0.1)", u"sign", {f32(0.1f)}, Tag::Int, "1"},
        {"sign(NaN)", u"sign", {f32(NAN)}, Tag::Int, "0"},
        {"pow(2, 10)", u"pow", {i32(2), i32(10)}, Tag::Float, "1024.000"},
        {"sin(0)", u"sin", {i32(0)}, Tag::Float, "0.000"},
        {"cos(0)", u"cos", {i32(0)}, Tag::Float, "1.000"},
    };
    expectResults(cases);
}

// Compares bit patterns because -0.0 == 0.0 holds and NaN never equals itself, so ordinary
// comparison could not tell these results apart.
TEST(ConversionNatives, AbsClearsOnlyTheSignBit) {
    NativeServices s;
    Value z = callNative(s, u"abs", {f32(-0.0f)});
    EXPECT_EQ(std::bit_cast<std::uint32_t>(z.asFloat()), 0u);
    // A negative NaN with a payload: clearing the top bit turns 0xFFC01234 into 0x7FC01234 and
    // must leave the low bits as they are.
    float nan = std::bit_cast<float>(0xFFC01234u);
    Value n = callNative(s, u"abs", {f32(nan)});
    EXPECT_EQ(std::bit_cast<std::uint32_t>(n.asFloat()), 0x7FC01234u);
}

// Angles run from 0 up to, but not including, a full turn, so (0, -1) gives 3/4 of a turn instead
// of a negative angle. The origin has no direction and is fixed at a quarter turn.
TEST(ArgNative, DirectionAngles) {
    struct Case { float x, y, angle; } const cases[] = {
        {0, 0, kPi / 2}, {1, 0, 0}, {0, 1, kPi / 2}, {0, -1, 3 * kPi / 2}, {-1, 0, kPi},
        {1, 1, kPi / 4}, {1, -1, 7 * kPi / 4}, {-2, -2, 5 * kPi / 4},
    };
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        Value r = callNative(s, u"arg", {f32(c.x), f32(c.y)});
        ASSERT_TRUE(r.is(Tag::Float));
        EXPECT_NEAR(r.asFloat(), c.angle, 1e-6);
        EXPECT_GE(r.asFloat(), 0.0f);
        // This is 2 pi as a float; a direction that rounds up to it would break the half-open
        // range.
        EXPECT_LT(r.asFloat(), 6.28318548f);
    }
}

TEST(PrintNative, JoinsDisplayTextsForTheSink) {
    std::vector<std::string> printed;
    NativeServices s;
    s.print = [&](const std::string& t) { printed.push_back(t); };
    // A call without arguments still reaches the sink, with an empty text, as printed[0] shows
    // below.
    EXPECT_TRUE(callNative(s, u"print", {}).isUndefined());
    callNative(s, u"print", {str(u"a"), i32(1), f32(2.5f)});
    // The sink gets UTF-8, so U+00E9 arrives as two bytes, and a reference prints the value it
    // points to.
    callNative(s, u"print", {str(u"\u00e9"), referenceTo(Value::vector(1, 2, 3))});
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[0], "");
    EXPECT_EQ(printed[1], "a12.500");
    EXPECT_EQ(printed[2], "\xc3\xa9(1.000, 2.000, 3.000)");

    NativeServices silent;  // no sink: nothing happens
    EXPECT_TRUE(callNative(silent, u"print", {str(u"x")}).isUndefined());
}

// The joined text holds at most 2^24 code units (the longest script string): long arguments
// repeated up to the 255 a call takes fail with "String too long" and print nothing.
TEST(PrintNative, JoinedTextStopsAtTheStringLimit) {
    std::vector<std::string> printed;
    NativeServices s;
    s.print = [&](const std::string& t) { printed.push_back(t); };
    // 255 * 1000 = 255000 units stay far below the limit, so the largest argument count alone is
    // no error.
    callNative(s, u"print", std::vector<Value>(255, Value::string(std::u16string(1000, u'\u00e9'))));
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].size(), 255u * 2000u);  // two UTF-8 bytes a unit
    // 2^24 / 254 is 66052 after rounding down. 254 such arguments make 16777208 units, 8 below the
    // limit, so it is the 255th that crosses it.
    const Value over = Value::string(std::u16string((std::size_t(1) << 24) / 254, u'\u00e9'));
    try {
        callNative(s, u"print", std::vector<Value>(255, over));
        ADD_FAILURE() << "no error";
    } catch (const vesk::script::ScriptError& e) {
        EXPECT_EQ(e.code(), 18);
        EXPECT_STREQ(e.what(), "String too long");
    }
    // Still only the text of the first call: the failed one does not hand over a shortened text.
    EXPECT_EQ(printed.size(), 1u);
}

} // namespace
