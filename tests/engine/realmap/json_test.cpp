// The map module's JSON reader on inputs in heap buffers of exactly their size (no NUL after the
// last byte), so any read past the end is an ASan report: the lenient forms it accepts, the few
// errors it flags, the escapes and the nesting limit.
#include "engine/realmap/json.h"
#include "tests/engine/realmap/json_previous_reader.h"
#include "tests/support/overpass_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    case 3: return "\"" + std::string(v.text()) + "\"";
    case 4: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.items().size(); ++i) out += (i ? "," : "") + jsonDump(v.items()[i]);
        return out + "]";
    }
    default: {
        std::string out = "{";
        for (std::size_t i = 0; i < v.members().size(); ++i)
            out += (i ? "," : "") + std::string(v.members()[i].first) + ":" + jsonDump(v.members()[i].second);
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
        EXPECT_EQ(p.value.text(), c.bytes) << c.name;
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

// A document read as a service's answer: the lenient forms still read whole, to the same tree as
// the plain reader gives; bytes that end inside a value are a cut, told apart from what is not
// JSON at all, and from bytes the reader stopped before (the tree then holds only what came
// before them); a tree beyond its budget is refused and left empty.
TEST(OsmJson, DocumentsThatEndEarlyAreCut) {
    using engine::OsmJsonDocument;
    struct Case {
        const char* name;
        std::string text;
        OsmJsonDocument read;
        std::size_t stoppedAt = 0;  // where a malformed document's reader stopped
    };
    const Case cases[] = {
        {"an object", "{\"elements\":[{\"id\":4}]}", OsmJsonDocument::Whole},
        {"trailing comma", "[1, 2,]", OsmJsonDocument::Whole},
        {"key without colon", "{\"a\" 1}", OsmJsonDocument::Whole},
        {"words not spelled out", "[trux,nulx]", OsmJsonDocument::Whole},
        {"a number at the very end", "123", OsmJsonDocument::Whole},
        {"white space after the root", "{} \r\n\t", OsmJsonDocument::Whole},
        // The reader stops before the end: the tree is only the part before that byte.
        {"missing comma", "[1 2]", OsmJsonDocument::Malformed, 3},
        {"what follows the root", "1 2", OsmJsonDocument::Malformed, 2},
        {"another separator", "{\"e\":[{\"id\":4};{\"id\":5}]}", OsmJsonDocument::Malformed, 14},
        {"junk after the root", "{\"e\":[]}#", OsmJsonDocument::Malformed, 8},
        {"a word of more letters", "nothing", OsmJsonDocument::Malformed, 4},
        {"after one byte", "{", OsmJsonDocument::Cut},
        {"after an element", "{\"elements\":[{\"id\":4},", OsmJsonDocument::Cut},
        {"inside a number", "{\"elements\":[{\"id\":45", OsmJsonDocument::Cut},
        {"after a key", "{\"a\"", OsmJsonDocument::Cut},
        {"after a colon", "{\"a\":", OsmJsonDocument::Cut},
        {"array open at the end", "[1,", OsmJsonDocument::Cut},
        {"array element missing at the end", "[", OsmJsonDocument::Cut},
        {"inside a string", "[\"abc", OsmJsonDocument::Cut},
        {"after a backslash", "\"ab\\", OsmJsonDocument::Cut},
        {"inside a code point escape", "\"\\u4", OsmJsonDocument::Cut},
        {"inside a word", "[tr", OsmJsonDocument::Cut},
        {"empty input", "", OsmJsonDocument::NotJson},
        {"lone minus", "-", OsmJsonDocument::NotJson},
        // Not JSON: the byte of the reader's first error.
        {"unquoted key", "{a:1}", OsmJsonDocument::NotJson, 1},
        {"unreadable number", "[@]", OsmJsonDocument::NotJson, 1},
        {"too deep", nestedArrays(202), OsmJsonDocument::NotJson, 201},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> buffer(new char[c.text.size()]);
        if (!c.text.empty()) std::memcpy(buffer.get(), c.text.data(), c.text.size());
        OsmJson tree;
        std::size_t stoppedAt = 0;
        EXPECT_EQ(engine::osmJsonParseDocument(tree, buffer.get(), c.text.size(), std::size_t(1) << 20, &stoppedAt), c.read)
            << c.name;
        EXPECT_EQ(stoppedAt, c.stoppedAt) << c.name;
        const JsonParsed plain = parseExact(c.text);
        EXPECT_EQ(jsonDump(tree), jsonDump(plain.value)) << c.name;
    }

    // 1000 zeros in an array take at least 1000 values of tree: refused under that, read whole
    // with room for the array and its first few items.
    std::string zeros = "[0";
    for (int i = 1; i < 1000; ++i) zeros += ",0";
    zeros += "]";
    OsmJson tree;
    EXPECT_EQ(engine::osmJsonParseDocument(tree, zeros.data(), zeros.size(), 1000 * engine::kOsmJsonValueBytes), OsmJsonDocument::TooLarge);
    EXPECT_EQ(tree.type, 0);
    EXPECT_TRUE(tree.items().empty());
    EXPECT_EQ(engine::osmJsonParseDocument(tree, zeros.data(), zeros.size(), 1010 * engine::kOsmJsonValueBytes), OsmJsonDocument::Whole);
    EXPECT_EQ(tree.items().size(), 1000u);
    // Keys and long texts count too.
    const std::string texts = "{\"a key longer than fifteen\":\"" + std::string(4000, 'x') + "\"}";
    EXPECT_EQ(engine::osmJsonParseDocument(tree, texts.data(), texts.size(), 3000), OsmJsonDocument::TooLarge);
}

// Numbers read as the C library's conversion reads them, bit for bit and to the same end, over
// the forms where a faster conversion could part from it: out of range, subnormal, halfway
// cases, long digit strings, hexadecimal, a cut exponent, leading zeros, and random values.
TEST(OsmJson, NumbersReadAsTheCLibraryReadsThem) {
    std::vector<std::string> texts = {"0", "-0", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324",
                                      "2.2250738585072011e-308", "0.1", "52.5123456", "1.7976931348623157e308",
                                      "1.7976931348623159e308", "123456789012345678901234567890", "9007199254740993",
                                      "1.5e", "1e+", "1E-2", "00012", "1.", "-0x1p3", "0x10", "-1_000", "1.5.3",
                                      "12abc", "-5 ", "7\t", "0.30000000000000004", std::string(400, '9') + ".5",
                                      // Where a short decimal stops being one a double holds exactly:
                                      // 2^53 and one past, 19 and 20 digits, a power of ten of 22
                                      // and of 23 either way, an exponent on a point with no digits.
                                      "9007199254740992", "9007199254740993e-5", "-9007199254740992.0",
                                      "1234567890123456789", "12345678901234567890", "0.0000000000000000001",
                                      "1e22", "1e23", "123456789e-22", "123456789e-23", "4.5e+22", "-7e-23",
                                      "1.e5", "-0.0", "0e99", "0.0e-999", "52.5001234", "13.4000001E0", "1e0010",
                                      "2.5e", "3.25e-", "8E+x", "-1.5e2x", "0x1p3"};
    std::uint64_t seed = 99;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        std::uint64_t bits = seed;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        char text[64];
        std::snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.9g", v);
        texts.push_back(text);
        std::snprintf(text, sizeof text, "%llu.%llue%d", static_cast<unsigned long long>(seed >> 40),
                      static_cast<unsigned long long>(seed & 0xFFFFF), static_cast<int>(seed % 700) - 350);
        texts.push_back(text);
        // Coordinates as the map data writes them, and short decimals scaled by small powers of ten.
        std::snprintf(text, sizeof text, "%.7f", (i % 3 ? 52.5 : -13.4) + static_cast<double>(seed >> 40) * 1e-9);
        texts.push_back(text);
        std::snprintf(text, sizeof text, "%s%llu.%07llue%d", seed & 1 ? "-" : "", static_cast<unsigned long long>(seed >> 42),
                      static_cast<unsigned long long>((seed >> 8) % 10000000), static_cast<int>((seed >> 30) % 51) - 25);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const JsonParsed p = parseExact(text);
        char* stop = nullptr;
        const double expected = std::strtod(text.c_str(), &stop);
        ASSERT_TRUE(p.ok) << text;
        ASSERT_EQ(p.value.type, 2) << text;
        std::uint64_t got = 0, want = 0;
        std::memcpy(&got, &p.value.number, sizeof got);
        std::memcpy(&want, &expected, sizeof want);
        EXPECT_EQ(got, want) << text;
        EXPECT_EQ(p.consumed, static_cast<std::size_t>(stop - text.c_str())) << text;
    }
}

namespace {

// Where the compact tree parts from the previous reader's, or "".
std::string treeDifference(const OsmJson& got, const test::PreviousJson& want, const std::string& path) {
    if (got.type != want.type) return path + ": type " + std::to_string(got.type) + " for " + std::to_string(want.type);
    if (got.flag != want.flag) return path + ": flag";
    if (std::memcmp(&got.number, &want.number, sizeof got.number) != 0) return path + ": number bits";
    if (got.text() != want.text) return path + ": text";
    if (got.items().size() != want.items.size()) return path + ": item count";
    for (std::size_t i = 0; i < want.items.size(); ++i)
        if (std::string d = treeDifference(got.items()[i], want.items[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    if (got.members().size() != want.members.size()) return path + ": member count";
    for (std::size_t i = 0; i < want.members.size(); ++i) {
        if (got.members()[i].first != want.members[i].first) return path + ": key " + std::to_string(i);
        if (got.members()[i].first.data()[got.members()[i].first.size()] != '\0') return path + ": key without NUL";
        if (std::string d = treeDifference(got.members()[i].second, want.members[i].second, path + "." + want.members[i].first);
            !d.empty())
            return d;
    }
    if (got.type == 3 && got.text().data()[got.text().size()] != '\0') return path + ": text without NUL";
    return "";
}

// Both readers on `text` in a buffer of exactly its size with `budget`: the same tree, flags,
// budget left and end; the document outcome follows from those flags. "" when all agree.
std::string readersDiffer(const std::string& text, std::size_t budget) {
    std::unique_ptr<char[]> buffer(new char[text.size()]);
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    engine::OsmJsonReader reader;
    reader.cur = buffer.get();
    reader.end = buffer.get() + text.size();
    reader.budget = budget;
    OsmJson tree;
    engine::osmJsonParse(tree, reader, 0);
    test::PreviousReader previous;
    previous.cur = buffer.get();
    previous.end = buffer.get() + text.size();
    previous.budget = budget;
    test::PreviousJson want;
    test::previousJsonParse(want, previous, 0);
    if (reader.ok != previous.ok || reader.cut != previous.cut || reader.overBudget != previous.overBudget)
        return "flags";
    if (reader.budget != previous.budget) return "budget left " + std::to_string(reader.budget) + " for " + std::to_string(previous.budget);
    if (reader.cur != previous.cur) return "end";
    if (std::string d = treeDifference(tree, want, "$"); !d.empty()) return d;
    // A copy is the same tree; so is the root moved on, and the copy outlives the original.
    OsmJson copy = tree;
    OsmJson moved = std::move(tree);
    tree = OsmJson();
    if (std::string d = treeDifference(moved, want, "moved"); !d.empty()) return d;
    moved = OsmJson();
    if (std::string d = treeDifference(copy, want, "copy"); !d.empty()) return d;

    using engine::OsmJsonDocument;
    const char* rest = previous.cur;
    while (rest < previous.end && (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r')) ++rest;
    const OsmJsonDocument expected = previous.overBudget ? OsmJsonDocument::TooLarge
                                     : previous.cut      ? OsmJsonDocument::Cut
                                     : !previous.ok      ? OsmJsonDocument::NotJson
                                     : rest != previous.end ? OsmJsonDocument::Malformed
                                                            : OsmJsonDocument::Whole;
    OsmJson document;
    if (engine::osmJsonParseDocument(document, buffer.get(), text.size(), budget) != expected) return "document outcome";
    if (expected == OsmJsonDocument::TooLarge && document.type != 0) return "a refused tree kept";
    if (expected != OsmJsonDocument::TooLarge)
        if (std::string d = treeDifference(document, want, "document"); !d.empty()) return d;
    return "";
}

std::string nestedObjects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "{\"a\":";
    return out + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

// The bytes of tree the previous reader took for all of `text`.
std::size_t fullCharge(const std::string& text) {
    test::PreviousReader r;
    r.cur = text.data();
    r.end = text.data() + text.size();
    test::PreviousJson tree;
    test::previousJsonParse(tree, r, 0);
    return static_cast<std::size_t>(-1) - r.budget;
}

} // namespace

// The compact tree reads every document as the reader before it did, where each value was a node
// with a text and two vectors of its own: the same values (numbers to the bit, texts, members in
// order with duplicates), the same flags, budget left and end, for whole documents, every cut of
// them and every budget up to what they take.
TEST(OsmJson, ReadsAsThePreviousReader) {
    const test::OverpassGrid grid = test::osmFuzzSeedGrid();
    test::OverpassAnswer answer(grid);
    answer.node(1, {10, 12}, {{"amenity", "bench"}, {"name", "Caf\xC3\xA9 \"Zur Post\""}})
        .way(2, {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}}, {{"building", "yes"}, {"building:levels", "4"}})
        .relation(3, {{"outer", {{0, 0}, {9, 0}, {9, 9}}}, {"inner", {{2, 2}, {3, 2}, {3, 3}}}},
                  {{"type", "multipolygon"}, {"natural", "water"}});
    const std::string sixteen(16, 'k'), fifteen(15, 'k');
    const std::string documents[] = {
        answer.text(),
        // Escapes and code points, paired, lone, cut and with what the lenient reading accepts.
        "[\"\\n\\t\\r\\b\\f\\/\\\\\\\"\\q\",\"\\u00e9\\u20AC\",\"\\ud83d\\ude00\",\"\\ud83d\",\"\\ude00x\","
        "\"\\ud83d\\u0041\",\"\\ud83d\\uzzzz\",\"\\u12\",\"plain \\u0000 nul\"]",
        "{\"\\u006b\\u0065y\":\"v\",\"k\\\"q\":1}",
        // Duplicate keys, kept in order, of every kind of value.
        "{\"a\":1,\"a\":[2,3],\"a\":{\"a\":\"x\",\"a\":null},\"a\":true,\"a\":false,\"a\":\"\"}",
        // Texts and keys either side of the length that needs room of its own.
        "{\"" + fifteen + "\":\"" + fifteen + "\",\"" + sixteen + "\":\"" + sixteen + "\",\"" + fifteen + "\\n\":\"" +
            sixteen + "\\u00e9\"}",
        // The nesting limit, of arrays, of objects and of both.
        nestedArrays(199), nestedArrays(200), nestedArrays(201), nestedArrays(202),
        nestedObjects(199), nestedObjects(200), nestedObjects(201), nestedObjects(202),
        "[{\"a\":[{\"b\":[[{}],[]]}]},{},[],[[]]]",
        // Lenient forms and errors.
        " [1 , 2 ,] ", "[1 2]", "{\"a\" 1,\"b\":2,}", "{a:1}", "{\"a\":1 \"b\":2}", "[trux,nulx,fals]", "[+5,0x10,-inf,nan,1e400,@]",
        "[-0,0.1,52.5123456,1.7976931348623159e308,4.9e-324,123456789012345678901234567890,1.5e,00012,-]",
        "\"abc", "[\"ab\\", "1 2", "", " ", "}", "[,1]", "{\"a\":}", "[\"\xC3\xA9\x01\xFF\"]",
    };
    for (const std::string& text : documents) {
        const std::string name = text.substr(0, 40);
        // Whole and cut after every byte (after every few in the larger documents).
        const std::size_t cutStep = std::max<std::size_t>(1, text.size() / 250);
        for (std::size_t length = 0; length <= text.size(); length += (length + cutStep <= text.size() ? cutStep : 1)) {
            const std::string d = readersDiffer(text.substr(0, length), static_cast<std::size_t>(-1));
            ASSERT_EQ(d, "") << name << " cut to " << length;
        }
        // Every budget up to what the document takes and a little more (a sample of them for the
        // larger documents), so each charge in turn is the one that fails.
        const std::size_t charge = fullCharge(text);
        const std::size_t step = std::max<std::size_t>(1, charge / 250);
        for (std::size_t budget = 0; budget <= charge + 2; budget += (budget + step <= charge ? step : 1)) {
            const std::string d = readersDiffer(text, budget);
            ASSERT_EQ(d, "") << name << " with budget " << budget << " of " << charge;
        }
        for (std::size_t budget : {charge - 1, charge, charge + 1}) ASSERT_EQ(readersDiffer(text, budget), "") << name << " at " << budget;
    }
    // The documents with a few bytes replaced, put in or taken out, from the bytes that steer
    // the reading: what either reader does with a damaged document, the other does too.
    const std::string steering = "\"\\{}[]:,0123456789.-+eEuxtfn \n\xC3\xA9";
    std::uint64_t seed = 7;
    const auto next = [&seed](std::size_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((seed >> 33) % below);
    };
    for (int round = 0; round < 1500; ++round) {
        std::string text = documents[next(std::size(documents))];
        for (int edits = 1 + static_cast<int>(next(4)); edits > 0; --edits) {
            const std::size_t at = text.empty() ? 0 : next(text.size());
            const char byte = steering[next(steering.size())];
            switch (next(3)) {
            case 0: if (!text.empty()) text[at] = byte; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
            default: if (!text.empty()) text.erase(at, 1); break;
            }
        }
        const std::size_t budget = next(2) ? static_cast<std::size_t>(-1) : next(fullCharge(text) + 2);
        ASSERT_EQ(readersDiffer(text, budget), "") << "round " << round << ": " << text.substr(0, 80);
    }
}

// A tree read on one thread is whole and freed on another after the reader ended, while the
// blocks the reader kept from its freed trees went with it.
TEST(OsmJson, TreesOutliveTheThreadThatReadThem) {
    std::string big = "[";
    for (int i = 0; i < 60000; ++i) big += (i ? "," : "") + std::string("{\"lat\":52.5123456,\"lon\":13.4,\"tag\":\"a text longer than sixteen\"}");
    big += "]";
    OsmJson kept;
    std::thread reader([&] {
        for (int round = 0; round < 2; ++round) {
            OsmJson local;  // freed here: its large blocks stay with this thread until it ends
            ASSERT_TRUE(engine::osmJsonParseText(local, big.data(), big.size()));
        }
        ASSERT_TRUE(engine::osmJsonParseText(kept, big.data(), big.size()));
    });
    reader.join();
    ASSERT_EQ(kept.items().size(), 60000u);
    EXPECT_EQ(engine::osmJsonString(kept.items()[59999], "tag"), "a text longer than sixteen");
    EXPECT_EQ(engine::osmJsonNumber(kept.items()[59999], "lat"), 52.5123456);
    kept = OsmJson();
}
