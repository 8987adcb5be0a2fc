/*
 * Calls the text natives through callNative with a NativeServices and compares the returned Value
 * with an expected one, mostly from tables that hold function name, arguments and result. Other
 * tests cover when substr reads its count, the length limit on built texts, the unit-by-unit case
 * mapping, and two natives that read the host: getenv and getMyDocumentsFolder. Each test makes
 * its own services, but the getenv test changes the environment of the whole process and unsets
 * its variables at the end.
 */
#include "engine/stdlib/string_natives.h"
#include "tests/engine/core_native_call.h"

#include "core/text.h"
#include "script/script_error.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk::engine;
using vesk::script::Tag;
using vesk::script::Value;
using namespace vesk::test;

namespace {

struct StringCase {
    const char* name;
    const char16_t* fn;
    std::vector<Value> args;
    Value expected;
};

TEST(StringNatives, Table) {
    // The closing newline ends the third line and does not start an empty fourth. trimFirstLines
    // keeps that many lines from the end, so 2 gives "two\nthree\n" and 3 gives the whole text.
    // Zero and negative counts also hand the text back unchanged.
    const char16_t* three = u"one\ntwo\nthree\n";
    // A negative substr start means 0 and leaves the count whole: "hello", -3, 2 gives "he". A
    // negative count means the rest of the text. replacestr goes on after the text it put in, so
    // "xax" with a to ba gives "xbax" and does not match the new a; an empty search text changes
    // nothing.
    const StringCase cases[] = {
        {"substr from 1", u"substr", {str(u"hello"), i32(1)}, str(u"ello")},
        {"substr negative start", u"substr", {str(u"hello"), i32(-3), i32(2)}, str(u"he")},
        {"substr at the end", u"substr", {str(u"hello"), i32(5)}, str(u"")},
        {"substr beyond the end", u"substr", {str(u"hello"), i32(9), i32(1)}, str(u"")},
        {"substr negative count", u"substr", {str(u"hello"), i32(1), i32(-1)}, str(u"ello")},
        {"substr long count", u"substr", {str(u"hello"), i32(3), i32(10)}, str(u"lo")},
        {"substr zero count", u"substr", {str(u"hello"), i32(1), i32(0)}, str(u"")},
        {"substr of a number", u"substr", {i32(12345), str(u"2"), i32(2)}, str(u"34")},
        {"findstr", u"findstr", {str(u"abcabc"), str(u"c")}, i32(2)},
        {"findstr empty part", u"findstr", {str(u"abc"), str(u"")}, i32(0)},
        {"findstr in empty text", u"findstr", {str(u""), str(u"a")}, i32(-1)},
        {"findstr absent", u"findstr", {str(u"abc"), str(u"abd")}, i32(-1)},
        {"trimFirstLines 2", u"trimFirstLines", {str(three), i32(2)}, str(u"two\nthree\n")},
        {"trimFirstLines 1", u"trimFirstLines", {str(three), i32(1)}, str(u"three\n")},
        {"trimFirstLines 3", u"trimFirstLines", {str(three), i32(3)}, str(three)},
        {"trimFirstLines 0", u"trimFirstLines", {str(three), i32(0)}, str(three)},
        {"trimFirstLines -1", u"trimFirstLines", {str(three), i32(-1)}, str(three)},
        {"trimFirstLines unended", u"trimFirstLines", {str(u"a\nb\nc"), i32(2)}, str(u"b\nc")},
        {"trimFirstLines one unit", u"trimFirstLines", {str(u"\n"), i32(1)}, str(u"\n")},
        {"trimFirstLines blank lines", u"trimFirstLines", {str(u"\n\n\n"), i32(1)}, str(u"\n")},
        {"replace a by aa", u"replacestr", {str(u"aaa"), str(u"a"), str(u"aa")}, str(u"aaaaaa")},
        {"replace ab by nothing", u"replacestr", {str(u"abab"), str(u"ab"), str(u"")}, str(u"")},
        {"replace empty", u"replacestr", {str(u"x"), str(u""), str(u"y")}, str(u"x")},
        {"replace no overlap", u"replacestr", {str(u"aaaa"), str(u"aa"), str(u"b")}, str(u"bb")},
        {"replace no match in inserted", u"replacestr", {str(u"xax"), str(u"a"), str(u"ba")}, str(u"xbax")},
        {"replace longer", u"replacestr", {str(u"a-b-c"), str(u"-"), str(u" + ")}, str(u"a + b + c")},
        {"lowercase ASCII", u"lowercase", {str(u"Hello, World 1")}, str(u"hello, world 1")},
        {"uppercase ASCII", u"uppercase", {str(u"Hello, World 1")}, str(u"HELLO, WORLD 1")},
        {"lowercase of a float", u"lowercase", {f32(1.0f)}, str(u"1.000")},
    };
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value r = callNative(s, c.fn, c.args);
        // The tag comes first because the next check compares text only, where the integer 2 and
        // the string "2" look the same.
        ASSERT_EQ(r.tag(), c.expected.tag());
        EXPECT_EQ(r.toUtf8(), c.expected.toUtf8());
    }
}

TEST(StringNatives, SubstrReadsNoCountBeyondTheText) {
    int reads = 0;
    // The getter counts its calls and always yields 1, so reads shows how often the native looked
    // at the argument; the setter does nothing.
    auto* ref = new vesk::script::RefObj([&] { ++reads; return i32(1); }, [](const Value&) {});
    Value count = Value::reference(ref);
    NativeServices s;
    // Start 2 is already the end of "hi", so the result is empty whatever the count is, and the
    // reference must stay unread.
    callNative(s, u"substr", {str(u"hi"), i32(2), count});
    EXPECT_EQ(reads, 0);
    // Start 1 leaves one unit, so now the count matters. The counter is not reset, and a total of
    // 1 means this call read the reference exactly once.
    callNative(s, u"substr", {str(u"hi"), i32(1), count});
    EXPECT_EQ(reads, 1);
}

// Texts the natives build stop at the longest string a script can build (2^24 code units): one
// unit more fails the call with "String too long" before the text is made.
TEST(StringNatives, ResultsStopAtTheStringLimit) {
    constexpr std::size_t kLimit = std::size_t(1) << 24;
    // 4096 matches times 4096 units is 16777216, exactly the limit. With a 4097-unit replacement
    // the result would be 16781312 and the call must fail.
    const std::u16string a4096(4096, u'a');
    // escapePattern turns each percent sign into two units, so 8388608 of them reach the limit
    // exactly and one more gives 16777218.
    const std::u16string halfPercents(kLimit / 2, u'%');
    struct Case {
        const char* name;
        const char16_t* fn;
        std::vector<Value> args;
        std::size_t length;  // 0: the call fails
    } const cases[] = {
        {"replace up to the limit", u"replacestr", {str(a4096.c_str()), str(u"a"), str(a4096.c_str())}, kLimit},
        {"replace one past", u"replacestr", {str(a4096.c_str()), str(u"a"), str((a4096 + u"a").c_str())}, 0},
        {"replace far past", u"replacestr", {str(a4096.c_str()), str(u"a"), str((a4096 + a4096).c_str())}, 0},
        {"escape up to the limit", u"escapePattern", {Value::string(halfPercents)}, kLimit},
        {"escape one past", u"escapePattern", {Value::string(halfPercents + u"%")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeServices s;
        try {
            Value r = callNative(s, c.fn, c.args);
            // A call that should have failed but returned a text has its size compared with 0
            // here, so the row fails without a separate check.
            EXPECT_EQ(r.toString().size(), c.length);
        } catch (const vesk::script::ScriptError& e) {
            EXPECT_EQ(c.length, 0u) << e.what();
            EXPECT_EQ(e.code(), 18);
            EXPECT_STREQ(e.what(), "String too long");
        }
    }
}

TEST(CaseTables, PairsBothWays) {
    // 0x130 pairs with 0x131 here and 0xFF with 0x9F, unlike the Unicode mappings, so a general
    // case function cannot replace these tables.
    struct Pair { char16_t upper, lower; } const pairs[] = {
        {0x41, 0x61}, {0x5A, 0x7A}, {0xC0, 0xE0}, {0xC9, 0xE9}, {0xD6, 0xF6}, {0xD8, 0xF8}, {0xDE, 0xFE},
        {0x416, 0x436}, {0x410, 0x430}, {0x42F, 0x44F}, {0x400, 0x450}, {0x40F, 0x45F},
        {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF},
        {0x100, 0x101}, {0x130, 0x131}, {0x136, 0x137}, {0x139, 0x13A}, {0x147, 0x148},
        {0x14A, 0x14B}, {0x176, 0x177}, {0x179, 0x17A}, {0x17D, 0x17E}, {0x460, 0x461}, {0x522, 0x523},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p.upper));
        EXPECT_EQ(lowerCaseUnit(p.upper), p.lower);
        EXPECT_EQ(upperCaseUnit(p.lower), p.upper);
        EXPECT_EQ(lowerCaseUnit(p.lower), p.lower);
        EXPECT_EQ(upperCaseUnit(p.upper), p.upper);
    }
    // 0x40, 0x5B, 0x60 and 0x7B sit just outside the ASCII letter ranges. 0xD7 and 0xF7 differ by
    // 32 like the pairs around them and still must not be paired. 0x138, 0x149 and 0x178 lie where
    // pairs change between starting on an even and on an odd unit.
    const char16_t unchanged[] = {0xDF, 0xD7, 0xF7, 0x40, 0x5B, 0x60, 0x7B, 0x138, 0x149, 0x178, 0x17F,
                                  0x524, 0x3FF, 0x8B, 0x9B, 0x2C00, 0xFFFF};
    for (char16_t c : unchanged) {
        SCOPED_TRACE(std::to_string(c));
        EXPECT_EQ(lowerCaseUnit(c), c);
        EXPECT_EQ(upperCaseUnit(c), c);
    }
    NativeServices s;
    std::u16string mixed = u"\u00C0\u00C9\u0416\u0100\u0130\u00DF";
    Value lower = callNative(s, u"lowercase", {str(mixed.c_str())});
    EXPECT_EQ(lower.toString(), u"\u00E0\u00E9\u0436\u0101\u0131\u00DF");
    // This gives back the mixed text because its units are all upper case except 0xDF, which
    // neither direction changes.
    EXPECT_EQ(callNative(s, u"uppercase", {lower}).toString(), mixed);
}

TEST(EnvironmentNatives, GetenvReadsTheProcessEnvironmentNow) {
    NativeServices s;
    ::unsetenv("VESK_NATIVES_TEST_VAR");
    Value unset = callNative(s, u"getenv", {str(u"VESK_NATIVES_TEST_VAR")});
    ASSERT_TRUE(unset.is(Tag::String));
    EXPECT_EQ(unset.toUtf8(), "");
    ::setenv("VESK_NATIVES_TEST_VAR", "caf\xc3\xa9", 1);
    // The variable was set after the first call, so a result kept from then would fail. The bytes
    // c3 a9 are read as UTF-8 and become one unit.
    EXPECT_EQ(callNative(s, u"getenv", {str(u"VESK_NATIVES_TEST_VAR")}).toString(), u"caf\u00e9");
    // A name with "=" or NUL names no variable: no match inside another entry, no cut-short name.
    ::setenv("VESK_NATIVES_TEST_A", "B=C", 1);
    // The environment entry is "VESK_NATIVES_TEST_A=B=C"; comparing the name with the start of the
    // entry alone would wrongly give "C".
    EXPECT_EQ(callNative(s, u"getenv", {str(u"VESK_NATIVES_TEST_A=B")}).toUtf8(), "");
    // VESK_NATIVES_TEST_VAR is still set, so a lookup that stopped at the NUL would find its
    // value. The name is built in steps because a plain literal would end at the NUL when
    // appended.
    std::u16string cut = u"VESK_NATIVES_TEST_VAR";
    cut += u'\0';
    cut += u"x";
    EXPECT_EQ(callNative(s, u"getenv", {Value::string(cut)}).toUtf8(), "");
    EXPECT_EQ(callNative(s, u"getenv", {str(u"")}).toUtf8(), "");
    ::unsetenv("VESK_NATIVES_TEST_VAR");
    ::unsetenv("VESK_NATIVES_TEST_A");
}

TEST(EnvironmentNatives, DocumentsFolderUsesForwardSlashes) {
    NativeServices s;
    // Where the backslash is an ordinary character in file names, std::filesystem does not convert
    // it, so the native itself has to replace it. The second path shows that a trailing slash is
    // kept.
    s.userFolder = [] { return std::filesystem::path("C:\\Users\\me\\sandbox"); };
    EXPECT_EQ(callNative(s, u"getMyDocumentsFolder", {}).toUtf8(), "C:/Users/me/sandbox");
    s.userFolder = [] { return std::filesystem::path("/home/me/sandbox/"); };
    EXPECT_EQ(callNative(s, u"getMyDocumentsFolder", {}).toUtf8(), "/home/me/sandbox/");
}

} // namespace
