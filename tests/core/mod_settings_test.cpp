/*
 * Pins down the tolerant JSON reader used for mod settings: which texts it rejects, with the exact
 * message and line, which extensions to JSON it accepts, and how it converts strings and numbers.
 * Most tests hand text to readJsonText, directly or through parseOk, and then inspect the
 * JsonValue tree it fills. One test drives the cursor functions by hand, and the last reads real
 * files from a temporary folder through readJsonFile. Messages are compared in full, so rewording
 * an error or counting lines differently fails these tests.
 */
#include "core/mod_settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace vesk::engine;
using Type = JsonValue::Type;
using vesk::test::TempDir;

namespace {

// text and error own their characters because some inputs are built at run time, such as the run
// of 100000 brackets. name is there to label a failure.
struct BadCase {
    const char* name;
    std::string text;
    std::string error;
};

// Puts depth openers before a lone 1 and as many closers after it, so nested(2, "[", "]") gives
// "[[1]]". An opener may be longer than one character, which is how nested objects with a key at
// each level are made.
std::string nested(size_t depth, const std::string& open, const std::string& close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
}

// Uses EXPECT_TRUE because the ASSERT macros cannot be used in a function that returns a value.
// After a failed read the test therefore goes on with whatever v holds, and callers that index
// into it should check its size first.
JsonValue parseOk(const std::string& text) {
    JsonValue v;
    std::string err;
    EXPECT_TRUE(readJsonText(text, v, &err)) << "text: " << text << " error: " << err;
    return v;
}

} // namespace

TEST(ModSettings, ErrorTextsAndLines) {
    const std::vector<BadCase> cases = {
        {"empty", "", "unexpected end at line 1"},
        {"only bom", "\xEF\xBB\xBF", "unexpected end at line 1"},
        {"only comments", "// one\n/* two */\n// three", "unexpected end at line 3"},
        {"unterminated block comment", "/* open", "unexpected end at line 1"},
        {"object then open comment", "{ /* open", "expected a key at line 1"},
        {"open bracket", "[", "unexpected end at line 1"},
        {"member value missing", "{\"a\":", "unexpected end at line 1"},
        {"array cut after comma", "[1,\n2,\n", "unexpected end at line 3"},
        {"comma alone in array", "[,]", "unexpected character at line 1"},
        {"double comma", "[1,,]", "unexpected character at line 1"},
        {"comma alone in object", "{,}", "expected a key at line 1"},
        {"open brace", "{", "expected a key at line 1"},
        {"bare key", "{a:1}", "expected a key at line 1"},
        {"number without colon", "{\"a\" 1}", "expected ':' at line 1"},
        {"colon missing on third line", "{\n\"a\": 1,\n\"b\" 2\n}", "expected ':' at line 3"},
        {"same with CR line ends", "{\r\"a\": 1,\r\"b\" 2\r}", "expected ':' at line 1"},
        {"CRLF counts line feeds", "{\r\n\"a\": 1,\r\n\"b\" 2\r\n}", "expected ':' at line 3"},
        {"members without comma", "{\"a\":1 \"b\":2}", "expected ',' or '}' at line 1"},
        {"object cut after value", "{\"a\":1", "expected ',' or '}' at line 1"},
        {"elements without comma", "[1 2]", "expected ',' or ']' at line 1"},
        {"array cut after element", "[1", "expected ',' or ']' at line 1"},
        {"cut literal", "tru", "unexpected character at line 1"},
        {"lone slash", "/", "unexpected character at line 1"},
        {"high byte", "\xC3\xA9", "unexpected character at line 1"},
        {"two values", "true false", "text after the value at line 1"},
        {"literal run-on", "nullx", "text after the value at line 1"},
        {"value then slash", "1 / 2", "text after the value at line 1"},
        {"unterminated string", "\"abc", "unterminated string at line 1"},
        {"unterminated on last line", "[\n\"abc\n", "unterminated string at line 3"},
        {"backslash at end", "\"ab\\", "unterminated string at line 1"},
        {"short \\u escape", "\"\\u12\"", "bad \\u escape at line 1"},
        {"\\u at the end", "\"\\u", "bad \\u escape at line 1"},
        {"no hex digit", "\"\\uZZZZ\"", "bad \\u escape at line 1"},
        {"pair with short second half", "\"\\ud83d\\u12\"", "bad \\u escape at line 1"},
        {"raw line feed in string", "\"a\nb\" x", "text after the value at line 2"},
        {"nesting bomb of arrays", std::string(100000, '['), "too deeply nested at line 1"},
        {"nesting bomb of objects", nested(50000, "{\"a\":", "}"), "too deeply nested at line 1"},
        {"one level too deep", nested(kJsonMaxDepth + 1, "[", "]"), "too deeply nested at line 1"},
    };
    for (const auto& c : cases) {
        JsonValue v;
        // The marker proves that a failing read writes the message: if err were left alone, it
        // would still read "unchanged" in the comparison below.
        std::string err = "unchanged";
        EXPECT_FALSE(readJsonText(c.text, v, &err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
        EXPECT_FALSE(readJsonText(c.text, v)) << c.name << " (no error text wanted)";
    }
}

// Covers what goes beyond standard JSON: trailing commas, both kinds of comment and a leading byte
// order mark. A comma before the closing bracket adds no element, so "[1, 2, ]" holds two items.
TEST(ModSettings, ExtensionsAccepted) {
    JsonValue v = parseOk("[1, 2, ]");
    ASSERT_EQ(v.type, Type::Array);
    // An ASSERT, since items[1] on a shorter vector would be undefined behaviour and not a test
    // failure.
    ASSERT_EQ(v.items.size(), 2u);
    EXPECT_EQ(v.items[1].number, 2.0);

    v = parseOk("{\"a\": 1, }");
    ASSERT_EQ(v.type, Type::Object);
    EXPECT_EQ(v.members.size(), 1u);

    v = parseOk("// line comment\n{}");
    EXPECT_EQ(v.type, Type::Object);
    EXPECT_TRUE(v.members.empty());

    v = parseOk("\xEF\xBB\xBF/*/ still a comment */ [ /**/ true /* x */, // y\n null ]");
    ASSERT_EQ(v.items.size(), 2u);
    EXPECT_EQ(v.items[0].type, Type::Bool);
    EXPECT_TRUE(v.items[0].boolean);
    EXPECT_EQ(v.items[1].type, Type::Null);

    v = parseOk("1//trailing");
    EXPECT_EQ(v.number, 1.0);
    // Once a value is complete, an unclosed comment after it counts as space up to the end and is
    // no error.
    v = parseOk("\"x\" /* unterminated at the end");
    EXPECT_EQ(v.string, "x");

    // The deepest nesting that passes. ErrorTextsAndLines holds the other side of the limit, one
    // level more.
    v = parseOk(nested(kJsonMaxDepth, "[", "]"));
    EXPECT_EQ(v.type, Type::Array);
}

// Duplicates all stay in members in text order, so a caller that walks the list sees both, while
// find returns the first match and compares keys case-sensitively.
TEST(ModSettings, DuplicateKeysKeptFirstFound) {
    JsonValue v = parseOk("{\"id\": \"a\", \"id\": \"b\", \"n\": 3}");
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[1].second.string, "b");
    ASSERT_NE(v.find("id"), nullptr);
    EXPECT_EQ(v.find("id")->string, "a");
    EXPECT_EQ(v.find("ID"), nullptr);
    EXPECT_EQ(jsonString(v, "id"), "a");
    // A wrong type counts as absent, without looking at a later duplicate.
    JsonValue w = parseOk("{\"id\": 1, \"id\": \"b\", \"f\": \"true\", \"f\": true}");
    EXPECT_EQ(jsonString(w, "id", "dflt"), "dflt");
    // The first "f" is the string "true". It is not converted to a boolean, so the result is the
    // default of false and not the later true.
    EXPECT_FALSE(jsonBool(w, "f"));
    EXPECT_TRUE(jsonBool(w, "missing", true));
}

TEST(ModSettings, StringEscapes) {
    struct Case {
        const char* json;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\"", "\xED\xA0\xBD"},
        {"\"\\ude00\"", "\xED\xB8\x80"},
        {"\"\\ud83d\\u0041\"", "\xED\xA0\xBD" "A"},
        {"\"\\ud83dx\"", "\xED\xA0\xBD" "x"},
        {"\"\\u12G4\"", "\x12"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\u-001\"", "\xEF\xBF\xBF"},
        {"\"\\u 41xy\"", "Ay"},
        {"\"\\q\"", "q"},
        {"\"\\b\\f\\n\\r\\t\\\"\\\\\\/\"", "\b\f\n\r\t\"\\/"},
        {"\"raw\x01\t\n\xFF\"", "raw\x01\t\n\xFF"},
        {"\"\\u00e9abc\"", "\xC3\xA9" "abc"},
    };
    for (const auto& c : cases) {
        JsonValue v = parseOk(c.json);
        EXPECT_EQ(v.type, Type::String) << c.json;
        EXPECT_EQ(v.string, c.bytes) << c.json;
    }
}

// A run of number characters is taken as a whole and its longest valid start is converted: "1.2.3"
// gives 1.2 and "3-4" gives 3. A run with no usable digits, such as "-" or "+-1", gives 0 and is
// not an error.
TEST(ModSettings, NumbersReadLikeAtof) {
    struct Case {
        const char* json;
        double value;
    };
    const std::vector<Case> cases = {
        {"-", 0.0},    {".", 0.0},      {"1e5", 100000.0}, {"1.2.3", 1.2},   {"+5", 5.0},
        {"-0.5e1", -5.0}, {"1e", 1.0}, {"3-4", 3.0},      {"0012", 12.0}, {"+-1", 0.0},
    };
    for (const auto& c : cases) {
        JsonValue v = parseOk(c.json);
        EXPECT_EQ(v.type, Type::Number) << c.json;
        EXPECT_EQ(v.number, c.value) << c.json;
    }
    // 1e999 is beyond the range of a double. The overflow result, positive infinity, is kept and
    // the read still succeeds.
    JsonValue v = parseOk("1e999");
    EXPECT_TRUE(std::isinf(v.number) && v.number > 0);
    // The whole run is consumed, even the part atof ignored.
    v = parseOk("[1.2.3e-]");
    // If ".3e-" were left behind, the array would fail here for a missing comma.
    EXPECT_EQ(v.items.size(), 1u);
}

// The parse functions leave pos just behind what they consumed and do not skip the space that
// follows, so the rest still begins with the blank of " tail".
TEST(ModSettings, CursorFunctions) {
    const std::string text = "  // c\n /* d */ {\"k\": [true]} tail";
    JsonCursor cur{text};
    skipJsonSpace(cur);
    EXPECT_EQ(text[cur.pos], '{');
    JsonValue v = parseJsonValue(cur);
    EXPECT_EQ(text.substr(cur.pos), " tail");
    EXPECT_EQ(v.members.at(0).first, "k");

    const std::string s = "\"a\\\"b\"rest";
    JsonCursor sc{s};
    EXPECT_EQ(parseJsonString(sc), "a\"b");
    EXPECT_EQ(s.substr(sc.pos), "rest");

    const std::string lines = "a\nb\nc";
    JsonCursor lc{lines, 4};
    try {
        jsonError(lc, "boom");
        FAIL() << "no throw";
    } catch (const JsonParseError& e) {
        EXPECT_STREQ(e.what(), "boom at line 3");
    }
    lc.pos = 1000;  // past the end: counting stops at the end of the text
    EXPECT_THROW(jsonError(lc, "x"), JsonParseError);
}

TEST(ModSettings, ReadJsonFile) {
    TempDir dir;
    JsonValue v;
    std::string err;

    EXPECT_FALSE(readJsonFile(dir / "missing.json", v, err));
    EXPECT_EQ(err, "cannot open");
    EXPECT_FALSE(readJsonFile(dir.path(), v, err)) << "a folder";
    EXPECT_EQ(err, "cannot open");
    // Opening a pipe for reading normally waits until a writer appears. None ever does here, so a
    // reader that opened it in the plain way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The folder check left the same message in err, so it is emptied to show that this call
    // writes its own.
    err.clear();
    EXPECT_FALSE(readJsonFile(dir / "fifo", v, err)) << "a pipe must not block";
    EXPECT_EQ(err, "cannot open");

    EXPECT_TRUE(readJsonFile(dir.write("ok.json", "\xEF\xBB\xBF{\"enabled\": [\"a\",],}"), v, err)) << err;
    ASSERT_NE(v.find("enabled"), nullptr);
    EXPECT_EQ(v.find("enabled")->items.at(0).string, "a");

    err.clear();
    EXPECT_FALSE(readJsonFile(dir.write("after.json", "{}\n\n}"), v, err));
    EXPECT_EQ(err, "text after the value at line 3");
    EXPECT_FALSE(readJsonFile(dir / "after.json", v));

    // A file larger than one chunk reads whole.
    std::string big = "[" + std::string(10000, ' ') + "\"end\"]";
    EXPECT_TRUE(readJsonFile(dir.write("big.json", big), v, err)) << err;
    EXPECT_EQ(v.items.at(0).string, "end");

    // A 1 followed by blanks is a valid document at any length, so nothing but the size can make
    // this read fail.
    std::string huge(kJsonMaxFileBytes + 1, ' ');
    huge[0] = '1';
    EXPECT_FALSE(readJsonFile(dir.write("huge.json", huge), v, err));
    EXPECT_EQ(err, "too large");
    // One byte less is exactly kJsonMaxFileBytes, and the limit itself is still accepted.
    huge.pop_back();
    EXPECT_TRUE(readJsonFile(dir.write("limit.json", huge), v, err)) << err;
}
