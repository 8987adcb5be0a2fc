/*
 * Checks that script variables survive being written as source lines of the form "$name = value;"
 * and read again. Values become text through exportValueSource, variableExportBytes merges the
 * lines for the requested names into a base text, and readVariableExport parses the result. Most
 * tests put variables on a ScriptObject, pass names and base to exportWith, and compare the exact
 * bytes, so line ends and encoding count as much as the values. Others read the bytes back and
 * compare values, or feed the reader broken text and expect its message.
 */
#include "core/text.h"
#include "engine/runtime/variable_export.h"
#include "script/heap.h"
#include "script/object.h"
#include "tests/support/script_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vesk::engine;
using vesk::asBytes;
using vesk::script::ClassInfo;
using vesk::script::Object;
using vesk::script::Ref;
using vesk::script::Tag;
using vesk::script::Value;

namespace {

// Takes the elements by value and moves them into the new array, so calls can be nested to build
// arrays within arrays.
Value array(std::vector<Value> elements) {
    Value a = Value::newArray();
    a.arrayObj()->elements = std::move(elements);
    return a;
}

Value str(const std::u16string& s) { return Value::string(s); }

std::string utf8(const std::u16string& s) { return vesk::utf16ToUtf8(s); }

// A script object with variables, as "exportVariables" sees its receiver.
struct ScriptObject {
    // Has to stand before `obj`: members are initialised in the order of declaration and destroyed
    // in reverse, so the class exists for as long as this struct refers to an object made from its
    // address.
    ClassInfo cls{"gsScript"};
    Ref<Object> obj = Ref<Object>::make(&cls);
    // Names are stored without the "$"; the writer puts it in front. Assigning through var() also
    // creates a variable that does not exist yet.
    void set(const std::u16string& name, Value v) { obj->var(name) = std::move(v); }
};

// The writer on a base text with the given names (each a string argument).
std::string exportWith(ScriptObject& o, const std::string& base, const std::vector<std::u16string>& names) {
    // The writer takes its names as script call arguments, a count and a pointer. With no names
    // the count is 0, and the pointer of the empty vector is not to be read.
    std::vector<Value> args;
    for (const auto& n : names) args.push_back(str(n));
    return variableExportBytes(asBytes(base), *o.obj, static_cast<int>(args.size()), args.data());
}

} // namespace

// Pins the text for each kind of value. What has no source form still becomes a valid expression,
// 0 or null followed by a comment, so that the written line can be loaded.
TEST(VariableExport, SourceTextOfEachKind) {
    ClassInfo cls("gsScript");
    Ref<Object> obj = Ref<Object>::make(&cls);
    Value selfContaining = Value::newArray();
    selfContaining.arrayObj()->elements.push_back(Value::integer(1));
    // Copies of an array value share the one array, so this really closes a loop. The writer has
    // to notice that it is already inside this array, or it would not come to an end.
    selfContaining.arrayObj()->elements.push_back(selfContaining);
    Value map = Value::newMap();
    map.mapObj()->at(str(u"k")) = Value::number(0.5f);
    // Inserted after "k" but expected before it: the written order is that of the map and not that
    // of insertion.
    map.mapObj()->at(Value::integer(2)) = Value::null();
    // The function supplies the value on each read. The export shows the 7 that it returns and no
    // trace of the reference.
    auto reference = Value::reference(new vesk::script::RefObj([] { return Value::integer(7); }, nullptr));

    struct Case {
        const char* name;
        Value value;
        std::u16string want;
    };
    // Floats get three decimals when that text reads back as the same float, and more digits
    // otherwise: 1.23456 would turn into 1.235, and 1e-10 into 0.000. Infinity is written as 1e39,
    // which lies above the largest float, about 3.4e38, and so becomes infinite again when read as
    // a float.
    const Case cases[] = {
        {"undefined", Value(), u"0 /* cannot export variant */"},
        {"null", Value::null(), u"null"},
        {"bool", Value::boolean(false), u"false"},
        {"negative int", Value::integer(-42), u"-42"},
        {"float with three decimals", Value::number(2.0f), u"2.000"},
        {"negative float", Value::number(-0.125f), u"-0.125"},
        {"negative zero", Value::number(-0.0f), u"-0.000"},
        {"float needing more digits", Value::number(1.23456f), u"1.23456"},
        {"tiny float", Value::number(1e-10f), u"1e-10"},
        {"infinity", Value::number(INFINITY), u"1e39"},
        {"NaN", Value::number(NAN), u"0 /* cannot export NaN */"},
        {"string escapes", str(u"a\tb\nc\rd\"e\\f\u00E9\u20AC"), u"\"a\\tb\\nc\\rd\\\"e\\\\f\\u00E9\\u20AC\""},
        {"string ends at NUL", str(std::u16string(u"ab\0cd", 5)), u"\"ab\""},
        {"nested array", array({Value::integer(1), array({}), str(u"x")}), u"[1, [], \"x\"]"},
        {"array inside itself", selfContaining, u"[1, 0 /* cannot export variant */]"},
        {"map", map, u"map [2, null, \"k\", 0.500]"},
        {"empty map", Value::newMap(), u"map []"},
        {"vector", Value::vector(1.0f, -2.5f, 0.1f), u"vector(1.000, -2.500, 0.100)"},
        {"quat", Value::quat(0, 0, 0.70710677f, 0.70710677f), u"quat(0.000, 0.000, 0.70710677, 0.70710677)"},
        {"object", Value::object(obj.get()), u"null /* cannot export object */"},
        {"reference reads through", reference, u"7"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(exportValueSource(c.value)), utf8(c.want)) << c.name;
    selfContaining.arrayObj()->elements.clear();  // break the loop for the leak check
}

// The promise behind the float format: text and back gives the same 32 bits, for a float alone and
// within a vector.
TEST(VariableExport, EveryFiniteFloatRoundTrips) {
    // A fixed seed, and the standard defines this generator's output exactly, so a failing index
    // names the same float on every run.
    std::mt19937 rng(16);
    // Edge cases ahead of the random ones: fractions without an exact binary form, 2^24 + 1 (which
    // as a float is already 2^24), the largest finite float, the smallest normal one and the
    // smallest denormal one.
    std::vector<float> floats = {0.1f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 123456.79f,
                                 -7.0e-3f, 0.0625f, 1e9f};
    while (floats.size() < 3000) {
        // Random bits rather than random numbers, so that all exponents turn up, tiny and huge
        // alike. Patterns that are infinite or NaN are dropped, since those do not come back as
        // the same bits.
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (std::isfinite(f)) floats.push_back(f);
    }
    // All in one object and one file: each float alone and as the last component of a vector.
    ScriptObject o;
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const std::u16string n = vesk::utf8ToUtf16(std::to_string(i));
        o.set(u"f" + n, Value::number(floats[i]));
        o.set(u"v" + n, Value::vector(1.0f, -floats[i], floats[i] / 3));
        // The names go in as f0, v0, f1, v1 and so on. With an empty base the lines follow this
        // order, so float i is read back at 2 * i and its vector at 2 * i + 1.
        names.push_back(u"f" + n);
        names.push_back(u"v" + n);
    }
    const std::string bytes = exportWith(o, "", names);
    std::vector<ExportedVariable> back;
    std::string error;
    ASSERT_TRUE(readVariableExport(asBytes(bytes), back, &error)) << error;
    // Has to stop the test when it fails, because the loop below indexes `back` without checking.
    ASSERT_EQ(back.size(), names.size());
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const Value& f = back[2 * i].value;
        const Value& v = back[2 * i + 1].value;
        ASSERT_TRUE(f.is(Tag::Float) && v.is(Tag::Vector)) << i;
        // Compares bits because == treats 0.0 and -0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f.asFloat()), std::bit_cast<std::uint32_t>(floats[i]))
            << utf8(exportFloatText(floats[i]));
        EXPECT_EQ(v.component(1), -floats[i]);
        EXPECT_EQ(v.component(2), floats[i] / 3);
    }
}

// The base is gone through line by line. The first line that starts with "$name " is replaced
// where it stands, names without such a line are added at the end, and other lines are kept.
// Whatever line ends the base had, the result has CR LF.
TEST(VariableExport, MergesIntoTheBaseFile) {
    struct Case {
        const char* name;
        std::string base;
        std::vector<std::u16string> names;
        std::string want;
    };
    // The match is on "$b" plus a space and not on an assignment: "$b += 1;" is replaced, while
    // "$b=2;" and "$bb = 1;" are not. A name asked for twice is added twice if the base lacks it,
    // but a line found in the base is replaced once and nothing is added.
    const Case cases[] = {
        {"replace in place", "$a = 1;\n$b = 2;\n", {u"b"}, "$a = 1;\r\n$b = 5;\r\n"},
        {"not recognised without the space, or indented", "$b=2;\n  $b = 2;\n", {u"b"},
         "$b=2;\r\n  $b = 2;\r\n$b = 5;\r\n"},
        {"only the first match", "$b = 1;\n$b = 2;\n", {u"b"}, "$b = 5;\r\n$b = 2;\r\n"},
        {"asked twice, not in the base", "x\n", {u"b", u"b"}, "x\r\n$b = 5;\r\n$b = 5;\r\n"},
        {"asked twice, in the base", "$b = 1;\n", {u"b", u"b"}, "$b = 5;\r\n"},
        {"prefix includes the space", "$bb = 1;\n$b += 1;\n", {u"b"}, "$bb = 1;\r\n$b = 5;\r\n"},
        {"unknown names are skipped", "$a = 1;\n", {u"nothing"}, "$a = 1;\r\n"},
        {"no names: copy re-encoded", "a\nb\r\nc", {}, "a\r\nb\r\nc\r\n"},
        {"last line without line end kept", "$a = 1;", {u"a"}, "$a = 3;\r\n"},
        {"empty middle line kept, no extra last line", "a\n\nb\n", {}, "a\r\n\r\nb\r\n"},
        {"NUL ends a line", std::string("a\0b\n", 4), {}, "a\r\nb\r\n"},
        {"a trailing CR without line end stays", "a\r", {}, "a\r\r\n"},
        {"missing base", "", {u"a", u"b"}, "$a = 3;\r\n$b = 5;\r\n"},
    };
    for (const Case& c : cases) {
        ScriptObject o;
        // The object holds a = 3 and b = 5 in each case, so a 3 or 5 in the result was written by
        // the export, and other numbers come from the base.
        o.set(u"a", Value::integer(3));
        o.set(u"b", Value::integer(5));
        EXPECT_EQ(exportWith(o, c.base, c.names), c.want) << c.name;
    }
}

// An argument need not be a plain string. An array contributes its elements in order, a reference
// is read first, and the integer 7 names the variable "7", so three arguments give four lines.
TEST(VariableExport, NamesFromArraysAndReferences) {
    ScriptObject o;
    o.set(u"a", Value::integer(1));
    o.set(u"b", Value::integer(2));
    o.set(u"c", Value::integer(3));
    o.set(u"7", Value::integer(4));
    auto ref = Value::reference(new vesk::script::RefObj([] { return Value::string(u"c"); }, nullptr));
    const Value args[] = {array({str(u"b"), str(u"a")}), ref, Value::integer(7)};
    EXPECT_EQ(variableExportBytes({}, *o.obj, 3, args), "$b = 2;\r\n$a = 1;\r\n$c = 3;\r\n$7 = 4;\r\n");
}

// Written as it is, such a name would end its line early and leave "$b = 1;" as a line of its own,
// an assignment to a different variable.
TEST(VariableExport, NamesThatWouldSplitTheirLineAreSkipped) {
    ScriptObject o;
    o.set(u"a\n$b", Value::integer(1));
    o.set(u"ok", Value::integer(2));
    // Capturing has to begin before the export, because the warning is written during the call.
    testing::internal::CaptureStderr();
    // Skipping one name does not end the export: "ok" comes after it and is still written.
    EXPECT_EQ(exportWith(o, "", {u"a\n$b", u"ok"}), "$ok = 2;\r\n");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[warn] exportVariables: skipped a variable name holding a line break: a\n"), std::string::npos)
        << log;
}

TEST(VariableExport, NothingAboveLatin1IsLost) {
    using vesk::test::encodeScriptSource;
    using vesk::test::SourceEncoding;
    // A base line with the euro sign and one with é; a variable holding text with both.
    const std::string base = "// Preis \xE2\x82\xAC 5\n// caf\xC3\xA9\n$s = \"\";\n";
    // The same text in two encodings must give the same bytes, so the base is decoded before it is
    // merged and its encoding does not carry over.
    for (SourceEncoding enc : {SourceEncoding::Utf8Bom, SourceEncoding::Utf16LeBom}) {
        ScriptObject o;
        o.set(u"s", str(u"\u20AC and \u00E9"));
        // A name has no escapes, so its letters are written as they are and depend on the encoding
        // of the file.
        o.set(u"gr\u00FC\u00DFe", Value::integer(1));
        const std::string bytes = exportWith(o, encodeScriptSource(base, enc), {u"s", u"gr\u00FC\u00DFe"});
        // The literal is split before "e = 1" because a hex escape takes in every hex digit that
        // follows, and "\x9Fe" would be read as one escape.
        EXPECT_EQ(bytes,
                  "\xEF\xBB\xBF// Preis \xE2\x82\xAC 5\r\n// caf\xC3\xA9\r\n$s = \"\\u20AC and \\u00E9\";\r\n"
                  "$gr\xC3\xBC\xC3\x9F" "e = 1;\r\n");
        // What the script loader reads back is what the object holds.
        std::vector<ExportedVariable> back;
        ASSERT_TRUE(readVariableExport(asBytes(bytes), back));
        // The base has comment lines as well; the reader passes over them and returns the two
        // assignments.
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].value.str(), u"\u20AC and \u00E9");
        EXPECT_EQ(back[1].name, u"gr\u00FC\u00DFe");
    }
}

TEST(VariableExport, OneBytePerCharacterUpToU00FF) {
    // Text that Latin-1 holds is written in it, without a mark, whatever the base file's own
    // encoding; one character above U+00FF makes the whole file UTF-8 behind its mark.
    struct Case {
        const char* what;
        std::string base, want;
    };
    // The last base needs an explicit length because it contains NUL bytes: FF FE is the mark, E9
    // 00 is é, 16 04 is U+0416 and 0A 00 ends the line, eight bytes in all. In the row before it,
    // U+0100 alone makes é take two bytes as well.
    const Case cases[] = {
        {"ASCII", "// plain\n", "// plain\r\n"},
        {"Latin-1 base", "// caf\xE9\n", "// caf\xE9\r\n"},
        {"UTF-8 base up to U+00FF", "\xEF\xBB\xBF// caf\xC3\xA9 \xC3\xBF\n", "// caf\xE9 \xFF\r\n"},
        {"U+0100", "\xEF\xBB\xBF// \xC3\xA9 \xC4\x80\n", "\xEF\xBB\xBF// \xC3\xA9 \xC4\x80\r\n"},
        {"UTF-16 base with U+0416", std::string("\xFF\xFE\xE9\0\x16\x04\n\0", 8), "\xEF\xBB\xBF\xC3\xA9\xD0\x96\r\n"},
    };
    for (const Case& c : cases) {
        ScriptObject o;
        EXPECT_EQ(exportWith(o, c.base, {}), c.want) << c.what;
    }
}

// Writes one variable of each difficult kind and reads the file again, including the two that had
// to be replaced by a placeholder.
TEST(VariableExport, ReadsBackWhatItWrote) {
    ScriptObject o;
    Value map = Value::newMap();
    map.mapObj()->at(str(u"key")) = array({Value::integer(-1), Value::boolean(true)});
    o.set(u"m", map);
    o.set(u"q", Value::quat(0.25f, 0, 0, 1));
    o.set(u"u", Value());
    ScriptObject other;
    o.set(u"o", Value::object(other.obj.get()));
    // The smallest integer is the delicate one: its digits without the sign, 2147483648, do not
    // fit a 32-bit integer, so the sign has to be taken into account when the range is checked.
    o.set(u"n", Value::integer(INT32_MIN));
    const std::string bytes = exportWith(o, "", {u"m", u"q", u"u", u"o", u"n"});
    std::vector<ExportedVariable> back;
    std::string error;
    ASSERT_TRUE(readVariableExport(asBytes(bytes), back, &error)) << error;
    ASSERT_EQ(back.size(), 5u);
    // Compares the values by writing them once more, which covers the nested array and the map key
    // in a single check.
    EXPECT_EQ(utf8(back[0].value.exportSource()), "map [\"key\", [-1, true]]");
    EXPECT_EQ(utf8(back[1].value.exportSource()), "quat(0.250, 0.000, 0.000, 1.000)");
    EXPECT_TRUE(back[2].value.is(Tag::Int));  // loading gives 0 for what had no source form
    // An object is written as null with a comment behind it; the reader skips the comment and
    // gives null.
    EXPECT_TRUE(back[3].value.is(Tag::Null));
    EXPECT_EQ(back[4].value.asInt(), INT32_MIN);
}

TEST(VariableExport, ReaderRefusesBrokenValues) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"$a = \r\n", "line 1: missing value"},
        {"$a = ;\r\n", "line 1: unknown value"},
        {"x\n$a = \"open\r\n", "line 2: unterminated string"},
        {"$a = [1, 2\n", "line 1: unexpected character"},
        {"$a = 1 2;\n", "line 1: expected ;"},
        {"$a = 1; x\n", "line 1: text after ;"},
        {"$a = foo();\n", "line 1: unknown value"},
        {"$a = 99999999999;\n", "line 1: integer out of range"},
        {"$a = \"\\q\";\n", "line 1: unknown escape"},
        {"$a = 1 /* open\n", "line 1: unterminated comment"},
    };
    for (const Case& c : cases) {
        std::vector<ExportedVariable> back;
        std::string error;
        EXPECT_FALSE(readVariableExport(asBytes(c.text), back, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A failed read hands back no variables, so a caller cannot take a partial result for a
        // complete one.
        EXPECT_TRUE(back.empty());
    }
    // Deep nesting is refused, not recursed into without bound.
    std::vector<ExportedVariable> back;
    std::string error;
    // 100000 open brackets would need as many nested calls in a recursive parser and could exhaust
    // the stack, so the depth limit has to apply before that.
    EXPECT_FALSE(readVariableExport(asBytes("$a = " + std::string(100000, '[') + ";\n"), back, &error));
    EXPECT_EQ(error, "line 1: nested too deeply");
}
