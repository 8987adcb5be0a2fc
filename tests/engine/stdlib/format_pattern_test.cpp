/*
 * Checks the expansion of % directives by formatPattern, the number text from formatFixed, and the
 * natives expandPattern and escapePattern built around them. A directive is %, an optional type
 * with its options, and a final index that picks the argument to insert. The tests also fix the
 * limits: 63 characters for a fixed-point number and 2^24 characters for a whole result.
 */
#include "engine/stdlib/format_pattern.h"
#include "engine/stdlib/string_natives.h"
#include "tests/engine/core_native_call.h"

#include "core/text.h"
#include "script/script_error.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>

using namespace vesk::engine;
using vesk::script::Value;
using namespace vesk::test;

namespace {

// Uses the default resolver and converts to UTF-8 so that a failed comparison prints readable
// text.
std::string expand(const char16_t* pattern, std::vector<Value> args) {
    return vesk::utf16ToUtf8(formatPattern(pattern, args.data(), static_cast<int>(args.size())));
}

struct PatternCase {
    const char16_t* pattern;
    std::vector<Value> args;
    const char* expected;
};

TEST(FormatPattern, Directives) {
    // In "%it.d,20" with 1234567, t. groups thousands with a point, d,2 sets the last two digits
    // after a comma, and the final 0 picks argument 0, giving 12.345,67. The width after p counts
    // separators and the sign, hence 01,000 for six and 0-5 for three. Zero decimals keep the
    // separator for f ("2.") but drop it for i ("12"). A missing argument or an unfinished
    // directive inserts nothing.
    const PatternCase cases[] = {
        {u"", {}, ""},
        {u"no directives", {}, "no directives"},
        {u"100%%", {}, "100%"},
        {u"tail %", {}, "tail "},
        {u"%x%y", {}, "xy"},
        {u"%0", {f32(1.5f)}, "1.500"},
        {u"%f0", {f32(1.5f)}, "1.500"},
        {u"%fd,10", {f32(1.5f)}, "1,5"},
        {u"%fd.00", {f32(1.5f)}, "2."},
        {u"%fd,1d;20", {f32(1.25f)}, "1;25"},  // the last group wins
        {u"%f0", {i32(2)}, "2.000"},
        {u"%f0", {str(u"2.5")}, "2.500"},
        {u"%1", {f32(1.5f)}, ""},
        {u"%i0", {i32(42)}, "42"},
        {u"%ip40", {i32(42)}, "0042"},
        {u"%!00", {i32(42)}, "42"},
        {u"%!01", {i32(42)}, ""},
        {u"%!1", {i32(42)}, ""},  // ends inside the directive
        {u"%i0", {f32(3.9f)}, "3"},
        {u"%it,0", {i32(1234567)}, "1,234,567"},
        {u"%it.d,20", {i32(1234567)}, "12.345,67"},
        {u"%ip30", {i32(7)}, "007"},
        {u"%ip30", {i32(-5)}, "0-5"},
        {u"%it,p60", {i32(1000)}, "01,000"},
        {u"%it,d.20", {i32(123456789)}, "1,234,567.89"},
        {u"%id.10", {i32(12)}, "1.2"},
        {u"%id.20", {i32(12345)}, "123.45"},
        {u"%id.20", {i32(5)}, "0.05"},
        {u"%id.20", {i32(0)}, "0.00"},
        {u"%id.00", {i32(12)}, "12"},
        {u"%it,0", {i32(-1234)}, "-1,234"},
        {u"%it,0", {i32(INT_MIN)}, "-2,147,483,648"},
        {u"%it,0", {i32(123)}, "123"},
        {u"before %i", {i32(1)}, "before "},
        {u"before %ip", {i32(1)}, "before "},
        {u"before %fd.", {i32(1)}, "before "},
        {u"Value: %0 of %1", {i32(3), i32(10)}, "Value: 3 of 10"},
        {u"%0|%f0|%i0|%!00", {Value()}, "|||"},
        {u"%0|%f0|%i0|%!00", {Value::null()}, "|||"},
        {u"%0", {Value::vector(1, 2, 3)}, "(1.000, 2.000, 3.000)"},
        {u"%0", {referenceTo(str(u"via ref"))}, "via ref"},
        {u"%9", {i32(1)}, ""},
        // Option values and indexes are character codes minus '0', digits or not.
        {u"%ip:0", {i32(42)}, "0000000042"},
        {u"%iA", {i32(42)}, ""},
        {u"%fd.-0", {f32(1.5f)}, "1.500000"},  // a negative precision is printf's default
        {u"%f/", {f32(1.5f)}, ""},
        {u"[%f0]", {f32(1e30f)}, "[1000000015047466219876688855040.000]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vesk::utf16ToUtf8(c.pattern));
        EXPECT_EQ(expand(c.pattern, c.args), c.expected);
    }
}

TEST(FormatPattern, TwoDigitIndexReachesPastNine) {
    std::vector<Value> args;
    for (int i = 0; i < 12; ++i) args.push_back(i32(100 + i));
    // After ! the index has two digits, tens first. There are twelve arguments, so 12 is one past
    // the last and leaves only the space before it.
    EXPECT_EQ(expand(u"%!11 %!10 %!12", args), "111 110 ");
    EXPECT_EQ(expand(u"%!0:%!0;", args), "110111");  // ':' and ';' count as 10 and 11
}

TEST(FormatPattern, NumbersAreCutAtSixtyThreeCharacters) {
    // A precision character far above '9' asks for many decimals; the C buffer keeps 63 characters.
    std::u16string pattern = u"%fd.";
    // The character code less '0' gives 80 decimals, so the full text would be 82 characters long
    // with its "0." before the cut.
    pattern += static_cast<char16_t>(u'0' + 80);
    pattern += u'0';
    std::vector<Value> args{f32(0.5f)};
    std::u16string out = formatPattern(pattern, args.data(), 1);
    EXPECT_EQ(out.size(), 63u);
    EXPECT_EQ(out.substr(0, 4), u"0.50");
}

// Any precision, up to tens of thousands of decimals, gives what the C library's "%#.*f" leaves
// in its 64-byte buffer.
TEST(FormatPattern, FixedNumbersMatchTheCLibrary) {
    // 1.4e-45f becomes the smallest positive float, 2^-149, whose exact decimal form needs 149
    // decimals; the counts 148, 149 and 150 below test either side of that end.
    const float values[] = {0.5f,      -2.5f,           0.1f,          1.0f / 3.0f, 1.4e-45f,  1.17549435e-38f,
                            3.4e38f,   -1e-30f,         0.0f,          -0.0f,       1.5f,      2.5f,
                            INFINITY, -INFINITY,       std::nanf(""), 123456.789f, -0.0005f};
    // Must hold the longest full output: 65487 decimals plus up to 39 digits before the point, a
    // sign, the point and the terminator.
    std::vector<char> buf(70000);
    for (float v : values) {
        // 65487 is 0xFFFF less '0', the largest precision one pattern character can ask for.
        for (int decimals : {-1, 0, 1, 3, 62, 63, 148, 149, 150, 161, 1000, 65487}) {
            SCOPED_TRACE(std::to_string(v) + " with " + std::to_string(decimals));
            // The # flag keeps the point when there are no decimals, and a negative precision
            // counts as none given, which means six.
            std::snprintf(buf.data(), buf.size(), "%#.*f", decimals, static_cast<double>(v));
            EXPECT_EQ(vesk::utf16ToUtf8(formatFixed(v, decimals)), std::string(buf.data()).substr(0, 63));
        }
    }
}

// Insertions stop at the longest string a script can build: a short pattern with wide numbers
// or a long argument repeated fails with "String too long" instead of growing without end.
TEST(FormatPattern, OutputStopsAtTheStringLimit) {
    constexpr std::size_t kLimit = std::size_t(1) << 24;
    std::u16string wide = u"%ip";
    // The highest UTF-16 unit asks for a width of 65487, so a directive of five characters yields
    // that many.
    wide += static_cast<char16_t>(0xFFFF);
    wide += u'0';
    std::u16string wideRepeated;
    // 300 numbers of 65487 characters make 19,646,100, beyond the limit of 16,777,216, from a
    // pattern of only 1,500.
    for (int i = 0; i < 300; ++i) wideRepeated += wide;
    // Four copies reach the limit exactly, which is still allowed; the fifth goes over.
    const Value quarter = Value::string(std::u16string(kLimit / 4, u'x'));
    struct Case {
        const char* name;
        std::u16string pattern;
        Value arg;
        std::size_t length;  // 0: the expansion fails
    } const cases[] = {
        {"one wide number", wide, i32(1), 0xFFFF - u'0'},
        {"wide numbers past the limit", wideRepeated, i32(1), 0},
        {"long argument four times", u"%0%0%0%0", quarter, kLimit},
        {"long argument five times", u"%0%0%0%0%0", quarter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::u16string out = formatPattern(c.pattern, &c.arg, 1);
            // A case marked 0 that returns normally also fails here, because its output would not
            // be empty.
            EXPECT_EQ(out.size(), c.length);
        } catch (const vesk::script::ScriptError& e) {
            EXPECT_EQ(c.length, 0u) << e.what();
            EXPECT_EQ(e.code(), 18);
            EXPECT_STREQ(e.what(), "String too long");
        }
    }
}

TEST(FormatPattern, UsesTheGivenResolver) {
    std::vector<Value> args{i32(1), i32(2)};
    // The resolver is applied to an argument before it is turned into text, so 1 and 2 appear as 2
    // and 4.
    PatternResolver twice = [](const Value& v) { return Value::integer(v.toInt() * 2); };
    EXPECT_EQ(formatPattern(u"%0+%1", args.data(), 2, twice), u"2+4");
}

TEST(ExpandPattern, PassesTheArgumentsAfterThePattern) {
    NativeServices s;
    // The pattern is argument 0 of the call but is not counted by the directives: %0 is the 3 and
    // %1 the 10.
    Value r = callNative(s, u"expandPattern", {str(u"Value: %0 of %1"), i32(3), i32(10)});
    EXPECT_EQ(r.toUtf8(), "Value: 3 of 10");
    EXPECT_EQ(callNative(s, u"expandPattern", {str(u"%0")}).toUtf8(), "");
}

TEST(EscapePattern, ExpandsBackToTheText) {
    NativeServices s;
    EXPECT_EQ(callNative(s, u"escapePattern", {str(u"100%")}).toUtf8(), "100%%");
    const char16_t* texts[] = {u"100%", u"%", u"%%0%i%", u"a%0b%!00c", u"no percent", u""};
    for (const char16_t* t : texts) {
        SCOPED_TRACE(vesk::utf16ToUtf8(t));
        Value escaped = callNative(s, u"escapePattern", {str(t)});
        // The extra argument makes a badly escaped text visible: an active %0 would insert 1 where
        // the original text should return.
        Value back = callNative(s, u"expandPattern", {escaped, i32(1)});
        EXPECT_EQ(back.toString(), std::u16string(t));
    }
}

} // namespace
