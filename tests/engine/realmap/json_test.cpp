// The map module's JSON reader on inputs in heap buffers of exactly their size (no NUL after the
// last byte), so any read past the end is an ASan report: the lenient forms it accepts, the few
// errors it flags, the escapes and the nesting limit.
#include "engine/realmap/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace vesk;
using engine::OsmJson;

namespace {

struct JsonParsed {
    OsmJson value;
    bool ok = false;
    std::size_t consumed = 0;
};

// Parses `text` from a buffer of exactly its size.
JsonParsed parseExact(const std::string& text) {
    std::unique_ptr<char[]> buffer(new char[text.size()]);
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    engine::OsmJsonReader reader;
    reader.cur = buffer.get();
    reader.end = buffer.get() + text.size();
    JsonParsed out;
    engine::osmJsonParse(out.value, reader, 0);
    out.ok = reader.ok;
    out.consumed = static_cast<std::size_t>(reader.cur - buffer.get());
    return out;
}

// A compact dump of a value: n, t/f, numbers as %g, "text", [..], {key:..}.
std::string jsonDump(const OsmJson& v) {
    switch (v.type) {
    case 0: return "n";
    case 1: return v.flag ? "t" : "f";
    case 2: {
        char text[64];
        std::snprintf(text, sizeof text, "%g", v.number);
        return text;
    }
    case 3: return "\"" + v.text + "\"";
    case 4: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.items.size(); ++i) out += (i ? "," : "") + jsonDump(v.items[i]);
        return out + "]";
    }
    default: {
        std::string out = "{";
        for (std::size_t i = 0; i < v.members.size(); ++i)
            out += (i ? "," : "") + v.members[i].first + ":" + jsonDump(v.members[i].second);
        return out + "}";
    }
    }
}

std::string nestedArrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

} // namespace

TEST(OsmJson, ReadsLenientFormsAndFlagsOnlyRealErrors) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* dump;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"empty input", "", false, "n", 0},
        {"white space only", " \t\r\n", false, "n", 4},
        {"trailing number without NUL", "123", true, "123", 3},
        {"lone minus", "-", false, "n", 1},
        {"word cut at the end: tru", "tru", true, "t", 3},
        {"word cut at the end: f", "f", true, "f", 1},
        {"word cut at the end: nu", "nu", true, "n", 2},
        {"words are not spelled out", "[trux,nulx]", true, "[t,n]", 11},
        {"trailing comma in an array", "[1, 2,]", true, "[1,2]", 7},
        {"missing comma ends the array", "[1 2]", true, "[1]", 3},
        {"array open at the end", "[1,", true, "[1]", 3},
        {"array element missing at the end", "[", false, "[n]", 1},
        {"key without colon is kept", "{\"a\" 1}", true, "{a:1}", 7},
        {"unquoted key", "{a:1}", false, "{}", 1},
        {"duplicate keys kept in order", "{\"k\":1,\"k\":2}", true, "{k:1,k:2}", 13},
        {"object open at the end", "{\"a\":12", true, "{a:12}", 7},
        {"number C forms", "[+5,0x10,-inf]", true, "[5,16,-inf]", 14},
        {"unreadable number", "[@]", false, "[n]", 3},
        {"what follows is left unread", "1 2", true, "1", 1},
        {"unterminated string", "\"abc", true, "\"abc\"", 4},
        {"backslash as the last byte", "\"ab\\", true, "\"ab\\\"", 4},
        {"escapes", "\"\\n\\t\\/\\\"\\q\"", true, "\"\n\t/\"q\"", 12},
        {"short code point escape at the end", "\"\\u4", true, "\"\x04\"", 4},
        {"non-hex digits count as 0", "\"\\u00g1\"", true, "\"\x01\"", 8},
    };
    for (const Case& c : cases) {
        const JsonParsed p = parseExact(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.name;
        EXPECT_EQ(jsonDump(p.value), c.dump) << c.name;
        EXPECT_EQ(p.consumed, c.consumed) << c.name;
    }
}

TEST(OsmJson, CodePointEscapesBecomeUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"e acute", "\"\\u00e9\"", "\xC3\xA9"},
        {"upper-case digits", "\"\\u00E9\"", "\xC3\xA9"},
        {"three bytes", "\"\\u20ac\"", "\xE2\x82\xAC"},
        {"surrogate pair", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"lone high surrogate then x", "\"\\ud83dx\"", "\xED\xA0\xBDx"},
        {"lone low surrogate", "\"\\ude00\"", "\xED\xB8\x80"},
        {"raw bytes pass unchanged", "\"\xC3\xA9\x01\"", "\xC3\xA9\x01"},
    };
    for (const Case& c : cases) {
        const JsonParsed p = parseExact(c.text);
        EXPECT_TRUE(p.ok) << c.name;
        ASSERT_EQ(p.value.type, 3) << c.name;
        EXPECT_EQ(p.value.text, c.bytes) << c.name;
    }
}

TEST(OsmJson, NestingStopsAfterTwoHundredLevels) {
    for (const int depth : {200, 201}) {
        const JsonParsed p = parseExact(nestedArrays(depth));
        EXPECT_TRUE(p.ok) << depth;
        EXPECT_EQ(p.consumed, static_cast<std::size_t>(2 * depth)) << depth;
    }
    EXPECT_FALSE(parseExact(nestedArrays(202)).ok);
    // Objects count the same levels.
    std::string objects;
    for (int i = 0; i < 202; ++i) objects += "{\"a\":";
    objects += "1" + std::string(202, '}');
    EXPECT_FALSE(parseExact(objects).ok);
}

TEST(OsmJson, MemberLookups) {
    const JsonParsed p = parseExact(
        "{\"n\":3,\"s\":\"7.5\",\"w\":\"  12abc\",\"x\":\"abc\",\"b\":true,\"n\":9,\"big\":1e20}");
    ASSERT_TRUE(p.ok);
    const OsmJson& v = p.value;
    struct StringCase {
        const char* key;
        const char* text;
    };
    for (const StringCase& c : {StringCase{"n", "3.000000"}, StringCase{"s", "7.5"}, StringCase{"b", ""},
                                StringCase{"missing", ""}, StringCase{"big", "100000000000000000000.000000"}})
        EXPECT_EQ(engine::osmJsonString(v, c.key), c.text) << c.key;
    struct NumberCase {
        const char* key;
        double number;
    };
    for (const NumberCase& c : {NumberCase{"n", 3}, NumberCase{"s", 7.5}, NumberCase{"w", 12}, NumberCase{"x", 0},
                                NumberCase{"b", -1}, NumberCase{"missing", -1}})
        EXPECT_EQ(engine::osmJsonNumber(v, c.key, -1), c.number) << c.key;
    // Not an object: nothing to find.
    const JsonParsed array = parseExact("[\"n\",3]");
    EXPECT_EQ(engine::osmJsonString(array.value, "n"), "");
    EXPECT_EQ(engine::osmJsonNumber(array.value, "n", 4), 4);
}
