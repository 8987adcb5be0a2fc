/*
 * Fixes how script values are stored, counted, compared, converted and printed. Small helpers
 * build a value of each kind, and most tests run a table of such values through one conversion,
 * naming the row that fails. The remaining tests cover what a table can't show: shared records and
 * their counts, containers that hold themselves, very long chains and getters behind references.
 * The last pair works together: one test sets up a locale with a decimal comma and runs the other,
 * normally disabled, in a child process.
 */
#include "script/heap.h"
#include "script/object.h"
#include "script/thread.h"
#include "script/value.h"

#include "core/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::script;

namespace {

std::string u8(const std::u16string& s) { return utf16ToUtf8(s); }

Value str(const char16_t* s) { return Value::string(std::u16string(s)); }
Value I(int i) { return Value::integer(i); }
Value F(float f) { return Value::number(f); }

Value arr(std::vector<Value> e) {
    Value v = Value::newArray();
    v.arrayObj()->elements = std::move(e);
    return v;
}

Value mapOf(std::vector<std::pair<Value, Value>> kv) {
    Value m = Value::newMap();
    // Looking up a key that is not there yet adds it, which is how the map gets filled.
    for (auto& [k, v] : kv) m.mapObj()->at(k) = v;
    return m;
}

// A reference to a local value slot, as the VM makes them.
Value refTo(Value& slot) {
    // Both functions capture the slot by address, so the slot must outlive the reference. A read
    // returns a copy of what the slot holds at that moment.
    return Value::reference(new RefObj([&slot] { return slot; },
                                       [&slot](const Value& v) { slot = v; }));
}

Value fn() {
    // Only the kind is set and no function to run, so this value serves for conversions and
    // comparisons, not for calls.
    auto* f = new FuncObj();
    f->kind = FuncObj::Native;
    return Value::function(f);
}

// Lives as long as the process, so its address stays valid for the objects made below.
const ClassInfo kPlainClass{"gsScript"};

// Each call makes a new record, so two objects with the same id are still different objects.
Value obj(std::uint64_t id) {
    auto* o = new Object(&kPlainClass);
    o->id = id;
    return Value::object(o);
}

// Tests the payload bytes from the given index up to 15. The index is the size of what the value
// really uses: 1 for a bool, 4 for an int or float, 12 for a vector.
bool payloadZeroFrom(const Value& v, int from) {
    for (int i = from; i < 16; ++i)
        if (v.payloadBytes()[i] != 0) return false;
    return true;
}

} // namespace

TEST(ScriptValue, LayoutAndCounting) {
    // The 16 payload bytes plus the tag and its padding.
    static_assert(sizeof(Value) == 24);
    Value u;
    EXPECT_EQ(u.tag(), Tag::Undefined);
    EXPECT_TRUE(payloadZeroFrom(u, 0));
    EXPECT_TRUE(payloadZeroFrom(Value::boolean(true), 1));
    EXPECT_TRUE(payloadZeroFrom(I(-1), 4));
    EXPECT_TRUE(payloadZeroFrom(F(-1), 4));
    EXPECT_TRUE(payloadZeroFrom(Value::vector(1, 2, 3), 12));

    // Tags 5 to 11 and 14 own a counted record; the rest keep their data in the payload.
    // Renumbering the tags changes which values are counted, and this loop shows it.
    for (int t = 0; t < 20; ++t) {
        bool counted = (t >= 5 && t <= 11) || t == 14;
        EXPECT_EQ(isCountedTag(static_cast<Tag>(t)), counted) << t;
    }

    Value s = str(u"abc");
    // A bare pointer that adds nothing to the count. It may be read only while some value or Ref
    // still holds the record.
    StrObj* rec = s.strObj();
    EXPECT_EQ(rec->count, 1);
    {
        Value c = s;
        EXPECT_EQ(rec->count, 2);
        // A move hands over the count: it stays at 2, now for s and m, and c is left undefined
        // with a zeroed payload.
        Value m = std::move(c);
        EXPECT_EQ(rec->count, 2);
        EXPECT_TRUE(c.isUndefined());
        EXPECT_TRUE(payloadZeroFrom(c, 0));
        const Value& same = m;
        m = same;  // self-assignment keeps the count
        EXPECT_EQ(rec->count, 2);
        m = I(3);
        EXPECT_EQ(rec->count, 1);
    }
    // A Ref counts like a value, so the record and its text survive when s lets go of it below.
    Ref<StrObj> r(rec);
    EXPECT_EQ(rec->count, 2);
    s = Value();
    EXPECT_EQ(rec->count, 1);
    EXPECT_EQ(r->text, u"abc");

    // Assigning an element of the array that the target alone holds.
    Value a = arr({str(u"e")});
    // The element lives in an array that only the target keeps alive. Assignment must secure the
    // element before it releases the old array, or it would read freed memory. The move below has
    // the same rule.
    a = a.arrayObj()->elements[0];
    EXPECT_EQ(a.str(), u"e");
    Value b = arr({str(u"f")});
    b = std::move(b.arrayObj()->elements[0]);
    EXPECT_EQ(b.str(), u"f");
}

TEST(ScriptValue, StringMakers) {
    // Narrow text is widened byte by byte and not decoded as UTF-8, so the two bytes of é become
    // two characters.
    Value bytes = Value::string("\xC3\xA9");
    EXPECT_EQ(bytes.str(), (std::u16string{0x00C3, 0x00A9}));
    // Long enough to be stored outside the string object itself, so the address of its buffer
    // shows whether it was copied.
    std::u16string big(1000, u'x');
    const char16_t* data = big.data();
    Value moved = Value::string(std::move(big));
    EXPECT_EQ(moved.str().data(), data);  // taken over, not copied
}

TEST(ScriptValue, Category) {
    Value slot = str(u"s");
    struct Case { Value v; int cat; };
    // Kinds may share a category: null, objects and threads are all 5, and undefined and macros
    // are both 0. A reference has the category of its target, here 4 for a string.
    const Case cases[] = {
        {Value(), 0}, {Value::null(), 5}, {Value::boolean(false), 1}, {I(1), 2}, {F(1), 3},
        {str(u""), 4}, {Value::newArray(), 6}, {Value::newMap(), 9}, {obj(1), 5}, {fn(), 7},
        {Value::macro(new MacroObj()), 0}, {Value::thread(new ThreadObj()), 5},
        {Value::vector(0, 0, 0), 10}, {Value::quat(0, 0, 0, 1), 11}, {refTo(slot), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.category(), c.cat) << int(c.v.tag());
}

TEST(ScriptValue, ToBool) {
    // The references in the table read these slots when converted, so both must live until the
    // loop is done.
    Value five = I(5), zero = I(0);
    struct Case { const char* name; Value v; bool b; };
    // Text is false only when it is empty or exactly "0" or "false"; there is no trimming and case
    // matters, so " 0" and "False" are true. Containers go by whether they are empty, not by what
    // they hold. A vector is false when all parts are zero, but for a quaternion it is the
    // identity that is false, and all zeros are true.
    const Case cases[] = {
        {"undefined", Value(), false},
        {"null", Value::null(), false},
        {"function", fn(), false},
        {"macro", Value::macro(new MacroObj()), false},
        {"true", Value::boolean(true), true},
        {"int 0", I(0), false},
        {"int -3", I(-3), true},
        {"float 0", F(0), false},
        {"float -0", F(-0.0f), false},
        {"float nan", F(std::nanf("")), true},
        {"text empty", str(u""), false},
        {"text 0", str(u"0"), false},
        {"text false", str(u"false"), false},
        {"text 0.0", str(u"0.0"), true},
        {"text False", str(u"False"), true},
        {"text FALSE", str(u"FALSE"), true},
        {"text space 0", str(u" 0"), true},
        {"text space", str(u" "), true},
        {"empty array", Value::newArray(), false},
        {"array of false", arr({Value::boolean(false)}), true},
        {"empty map", Value::newMap(), false},
        {"map", mapOf({{I(1), I(0)}}), true},
        {"object", obj(0), true},
        {"thread", Value::thread(new ThreadObj()), true},
        {"vector 0", Value::vector(0, 0, 0), false},
        {"vector z", Value::vector(0, 0, 1), true},
        {"quat identity", Value::quat(0, 0, 0, 1), false},
        {"quat 0", Value::quat(0, 0, 0, 0), true},
        {"ref to 5", refTo(five), true},
        {"ref to 0", refTo(zero), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.toBool(), c.b) << c.name;
}

// Text is read as optional white space, one optional sign and decimal digits, up to the first
// character that doesn't fit: "12abc" gives 12 and "0x10" gives 0. A number outside the int range
// gives 0 and is not clamped. Otherwise only the exact text "true" gives 1.
TEST(ScriptValue, ToInt) {
    Value slot = str(u"12");
    struct Case { const char* name; Value v; int i; };
    // Floats lose their fraction, then keep the low 32 bits of a 64-bit integer: 3e9 becomes
    // 3000000000 - 4294967296 = -1294967296. What doesn't fit 64 bits, infinity and NaN give 0. An
    // object gives the low 32 bits of its id, so 2^32 + 7 gives 7. Containers give their element
    // count, vectors their length and quaternions their last part.
    const Case cases[] = {
        {"space tab -42xyz", str(u" \t-42xyz"), -42},
        {"+7", str(u"+7"), 7},
        {"lone minus", str(u"-"), 0},
        {"minus space", str(u"- 5"), 0},
        {"--5", str(u"--5"), 0},
        {".5", str(u".5"), 0},
        {"12abc", str(u"12abc"), 12},
        {"1.9", str(u"1.9"), 1},
        {"0x10", str(u"0x10"), 0},
        {"max", str(u"2147483647"), 2147483647},
        {"max+1", str(u"2147483648"), 0},
        {"min", str(u"-2147483648"), std::numeric_limits<int>::min()},
        {"min-1", str(u"-2147483649"), 0},
        {"99999999999", str(u"99999999999"), 0},
        {"many digits", str(u"000000000000000000000000000000000000000042"), 42},
        {"huge digits", str(u"99999999999999999999999999999999999"), 0},
        {"true", str(u"true"), 1},
        {"True", str(u"True"), 0},
        {"false", str(u"false"), 0},
        {"space true", str(u" true"), 0},
        {"newline vt ff cr", str(u"\n\v\f\r8"), 8},
        {"nbsp is not space", Value::string(std::u16string{0x00A0, u'3'}), 0},
        {"empty", str(u""), 0},
        {"float 2.9", F(2.9f), 2},
        {"float -2.9", F(-2.9f), -2},
        {"float 3e9", F(3e9f), -1294967296},
        {"float nan", F(std::nanf("")), 0},
        {"float inf", F(HUGE_VALF), 0},
        {"float 2^63", F(9.223372e18f), 0},
        {"float -2^62", F(-4.611686e18f), 0},
        {"bool", Value::boolean(true), 1},
        {"undefined", Value(), 0},
        {"null", Value::null(), 0},
        {"array", arr({I(1), I(2)}), 2},
        {"map", mapOf({{I(1), I(0)}}), 1},
        {"object id", obj((1ull << 32) + 7), 7},
        {"vector 3 4 0", Value::vector(3, 4, 0), 5},
        {"vector huge", Value::vector(3e38f, 3e38f, 0), 0},
        {"vector nan", Value::vector(std::nanf(""), 0, 0), 0},
        {"quat w", Value::quat(1, 2, 3, -4.5f), -4},
        {"thread", Value::thread(new ThreadObj()), 0},
        {"reference", refTo(slot), 12},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.toInt(), c.i) << c.name;
}

TEST(ScriptValue, ToFloat) {
    struct Case { const char* name; Value v; float f; };
    // Unlike the conversion to int, this one takes hex and exponents, so "0x10" is 16. The long
    // row is 25 times 10^-302 times 10^301 = 2.5, which fails if digits are cut off before the
    // exponent is reached. The int 16777217 is 2^24 + 1, which a float can't hold, so it becomes
    // 16777216.
    const Case cases[] = {
        {"spaces 2.5e1", str(u"  2.5e1"), 25.0f},
        {"0x1p4", str(u"0x1p4"), 16.0f},
        {"0x10", str(u"0x10"), 16.0f},
        {"1e3", str(u"1e3"), 1000.0f},
        {"1.5abc", str(u"1.5abc"), 1.5f},
        {"1,5", str(u"1,5"), 1.0f},
        {"x1", str(u"x1"), 0.0f},
        {"abc", str(u"abc"), 0.0f},
        {"-.25", str(u"-.25"), -0.25f},
        {"infinity", str(u"-infinity"), -HUGE_VALF},
        {"1e39", str(u"1e39"), HUGE_VALF},
        {"1e-50", str(u"1e-50"), 0.0f},
        {"stops at non-ASCII", Value::string(std::u16string{u'7', 0x00E9, u'1'}), 7.0f},
        {"true", str(u"true"), 1.0f},
        {"false", str(u"false"), 0.0f},
        {"long digit run", Value::string(u"0." + std::u16string(300, u'0') + u"25e301x"), 2.5f},
        {"int", I(16777217), 16777216.0f},
        {"bool", Value::boolean(true), 1.0f},
        {"array", arr({I(1)}), 1.0f},
        {"object", obj(42), 42.0f},
        {"vector", Value::vector(0, 3, 4), 5.0f},
        {"quat", Value::quat(1, 2, 3, 0.5f), 0.5f},
        {"undefined", Value(), 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.toFloat(), c.f) << c.name;
    // NaN is unequal to itself, so these can't be rows of the table.
    EXPECT_TRUE(std::isnan(str(u"nan").toFloat()));
    EXPECT_TRUE(std::isnan(str(u" NAN(123)").toFloat()));
    // 3.4028235e38 is the largest float; just above it rounds back to it, far above to infinity.
    EXPECT_EQ(str(u"3.40282356e38").toFloat(), std::numeric_limits<float>::max());
}

TEST(ScriptValue, FormatFloatMatchesCFormat) {
    struct Case { float f; const char* text; };
    // 0.0005 is stored as a float slightly above that value, so it rounds up to 0.001. The sign is
    // kept even for zero and NaN.
    const Case cases[] = {
        {1, "1.000"}, {-0.5f, "-0.500"}, {1e10f, "10000000000.000"}, {-0.0f, "-0.000"},
        {0.1f, "0.100"}, {0.0005f, "0.001"}, {2.5f, "2.500"}, {HUGE_VALF, "inf"},
        {-HUGE_VALF, "-inf"}, {std::nanf(""), "nan"}, {-std::nanf(""), "-nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(u8(formatFloat(c.f)), c.text) << c.text;
    std::u16string lowest = formatFloat(std::numeric_limits<float>::lowest());
    // A minus sign, 39 digits, the point and 3 decimals make 44 characters.
    EXPECT_EQ(lowest.size(), 44u);

    // Same text as the C library's "%#.3f" (this process runs in the "C" locale).
    const float samples[] = {0.0005f, 0.0015f, 0.0025f, 1.0005f, 123456.789f, 3.14159f,
                             -7.0625f, 1e-30f, 16777217.0f, 1e30f, 0.125f, 0.3125f};
    // -7.0625 and 0.3125 are exact in binary and lie halfway between two results with three
    // decimals, so they show whether ties are rounded as the C library does.
    for (float f : samples) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%#.3f", static_cast<double>(f));
        EXPECT_EQ(u8(formatFloat(f)), buf) << buf;
    }
}

TEST(ScriptValue, ToString) {
    Value slot = I(9);
    struct Case { const char* name; Value v; std::u16string text; };
    // Elements are joined with nothing between them, so [1, [2, 3]] gives "123". A string stands
    // as it is, but as a map key it is quoted. The smallest int is written as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {
        {"undefined", Value(), u""},
        {"null", Value::null(), u"null"},
        {"bool", Value::boolean(false), u"false"},
        {"int", I(-2147483647 - 1), u"-2147483648"},
        {"float 1", F(1), u"1.000"},
        {"string", str(u"x\"y"), u"x\"y"},
        {"array a1", arr({str(u"a"), I(1)}), u"a1"},
        {"nested array", arr({I(1), arr({I(2), I(3)})}), u"123"},
        {"empty array", Value::newArray(), u""},
        {"map", mapOf({{str(u"a"), I(1)}}), u"\"a\"1"},
        {"object", obj(17), u"17"},
        {"function", fn(), u""},
        {"macro", Value::macro(new MacroObj()), u""},
        {"thread", Value::thread(new ThreadObj()), u""},
        {"vector", Value::vector(1, 2, 3), u"(1.000, 2.000, 3.000)"},
        {"quat", Value::quat(0, 0, 0, 1), u"(0.000, 0.000, 0.000, 1.000)"},
        {"reference", refTo(slot), u"9"},
    };
    for (const auto& c : cases) EXPECT_EQ(u8(c.v.toString()), u8(c.text)) << c.name;
    EXPECT_EQ(str(u"\u00e9").toUtf8(), "\xC3\xA9");
}

TEST(ScriptValue, ExportSource) {
    std::u16string nul3 = u"ab";
    // Added as a single character, because building the string from one literal would stop at the
    // NUL.
    nul3 += char16_t(0);
    nul3 += u"cd";
    struct Case { const char* name; Value v; std::u16string text; };
    const Case cases[] = {
        {"undefined", Value(), u"0 /* cannot export variant */"},
        {"macro", Value::macro(new MacroObj()), u"0 /* cannot export variant */"},
        {"null", Value::null(), u"null"},
        {"bool", Value::boolean(true), u"true"},
        {"int", I(-5), u"-5"},
        {"float", F(0.1f), u"0.100"},
        {"escapes", str(u"a\"b\\c\n"), u"\"a\\\"b\\\\c\\n\""},
        {"tab cr", str(u"\t\r"), u"\"\\t\\r\""},
        {"e acute", str(u"\u00e9"), u"\"\\u00E9\""},
        {"surrogates", str(u"\U0001F600"), u"\"\\uD83D\\uDE00\""},
        {"other controls and DEL", Value::string(std::u16string{1, 0x1F, 0x7F}),
         std::u16string{u'"', 1, 0x1F, 0x7F, u'"'}},
        {"NUL ends", Value::string(nul3), u"\"ab\""},
        {"array", arr({I(1), str(u"x")}), u"[1, \"x\"]"},
        {"empty array", Value::newArray(), u"[]"},
        {"map", mapOf({{str(u"a"), I(1)}, {str(u"b"), I(2)}}), u"map [\"a\", 1, \"b\", 2]"},
        {"empty map", Value::newMap(), u"map []"},
        {"object", obj(3), u"null /* cannot export object */"},
        {"thread", Value::thread(new ThreadObj()), u"null /* cannot export object */"},
        {"function", fn(), u"null /* cannot export function */"},
        {"vector", Value::vector(1, -2, 0.5f), u"vector(1.000, -2.000, 0.500)"},
        {"quat", Value::quat(0, 0, 0, 1), u"quat(0.000, 0.000, 0.000, 1.000)"},
    };
    for (const auto& c : cases) EXPECT_EQ(u8(c.v.exportSource()), u8(c.text)) << c.name;
}

TEST(ScriptValue, SelfContainingContainersStayFinite) {
    // An array that holds itself (a script can build one with append) must not recurse forever.
    Value a = Value::newArray();
    a.arrayObj()->elements.push_back(I(1));
    // The array now holds a count on itself, so dropping the variable alone would never free it.
    a.arrayObj()->elements.push_back(a);
    EXPECT_EQ(u8(a.toString()), "1");
    EXPECT_EQ(u8(a.exportSource()), "[1, 0 /* cannot export variant */]");
    Value m = Value::newMap();
    // The same cycle through a map value: key 1 leads back to the map.
    m.mapObj()->at(I(1)) = m;
    EXPECT_EQ(u8(m.exportSource()), "map [1, 0 /* cannot export variant */]");
    // Break the cycles so that the records are freed.
    a.arrayObj()->elements.clear();
    m.mapObj()->clear();

    // A chain deeper than the expansion limit gives a bounded text.
    Value deep = I(7);
    // The 7 lies far below the depth at which expansion stops, so the plain text is empty, and the
    // exported text holds little more than the brackets passed on the way.
    for (int i = 0; i < 100000; ++i) deep = arr({deep});
    EXPECT_EQ(u8(deep.toString()), "");
    EXPECT_LT(deep.exportSource().size(), 2000u);

    // Sharing doubles the text per level; 2^60 leaves are cut off at a bounded size.
    Value wide = Value::string(std::u16string(1 << 16, u'w'));
    // Both elements are the same record, so 60 levels cost little memory but stand for 2^60 copies
    // of a leaf of 65536 characters.
    for (int i = 0; i < 60; ++i) wide = arr({wide, wide});
    std::size_t shown = wide.toString().size();
    // The lower bound makes sure that long text is still produced up to the limit, not dropped
    // altogether.
    EXPECT_GT(shown, std::size_t(1) << 24);
    EXPECT_LT(shown, std::size_t(1) << 25);
    EXPECT_LT(wide.exportSource().size(), std::size_t(1) << 25);
}

TEST(ScriptValue, SameAs) {
    Value five = I(5);
    Value a1 = arr({I(1)}), a2 = arr({I(1)});
    Value nan = F(std::nanf(""));
    Value o = obj(1);
    struct Case { const char* name; Value a; Value b; bool same; };
    // Int and float compare as floats, so 16777217 equals 16777216.0 after rounding; other kinds
    // never equal one another, not even 1 and true. Strings, vectors and quaternions compare by
    // content, arrays and objects by identity. NaN differs even from itself. A reference on either
    // side is replaced by its target first.
    const Case cases[] = {
        {"int 2 float 2", I(2), F(2), true},
        {"int 16777217 float 16777216", I(16777217), F(16777216.0f), true},
        {"null undefined", Value::null(), Value(), false},
        {"int 1 true", I(1), Value::boolean(true), false},
        {"string 1 int 1", str(u"1"), I(1), false},
        {"undefined undefined", Value(), Value(), true},
        {"null null", Value::null(), Value::null(), true},
        {"strings", str(u"ab"), str(u"ab"), true},
        {"strings differ", str(u"ab"), str(u"abc"), false},
        {"equal arrays", a1, a2, false},
        {"same array", a1, a1, true},
        {"nan", nan, nan, false},
        {"zero and -zero", F(0), F(-0.0f), true},
        {"vectors", Value::vector(1, 2, 3), Value::vector(1, 2, 3), true},
        {"vectors differ", Value::vector(1, 2, 3), Value::vector(1, 2, 4), false},
        {"quats", Value::quat(1, 2, 3, 4), Value::quat(1, 2, 3, 5), false},
        {"same object", o, o, true},
        {"different objects", obj(1), obj(1), false},
        {"ref to 5 and 5", refTo(five), I(5), true},
        {"5 and ref to 5", I(5), refTo(five), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.sameAs(c.b), c.same) << c.name;
}

TEST(ScriptValue, ReferenceGetterCalledOnceAndReleased) {
    int calls = 0;
    Value target = str(u"42");
    // The getter counts its calls. A conversion that asked once for the kind and again for the
    // content would count 2 and fail the check below.
    Value ref = Value::reference(new RefObj(
        [&] { ++calls; return target; }, [&](const Value& v) { target = v; }));
    EXPECT_EQ(ref.toInt(), 42);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ref.toString(), u"42");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(target.strObj()->count, 1);  // the got copies are gone

    // A failing getter's exception passes through the conversions.
    Value failing = Value::reference(new RefObj([]() -> Value { throw std::runtime_error("get"); },
                                                [](const Value&) {}));
    // The exception must reach the caller, not turn into a default such as 0 or empty text.
    EXPECT_THROW(failing.toInt(), std::runtime_error);
    EXPECT_THROW(failing.toString(), std::runtime_error);
    EXPECT_THROW(failing.sameAs(I(1)), std::runtime_error);

    // A reference whose getter hands back the reference itself reads as undefined.
    Value* self = nullptr;
    Value loop = Value::reference(new RefObj([&] { return *self; }, [](const Value&) {}));
    self = &loop;
    EXPECT_TRUE(loop.got().isUndefined());
    EXPECT_EQ(loop.toInt(), 0);
    self = nullptr;
}

TEST(ScriptValue, ReleasingFreesNestedRecords) {
    // LeakSanitizer checks that the inner records go with the outer one.
    Value inner = arr({str(u"x"), mapOf({{I(1), str(u"y")}})});
    ArrayObj* innerRec = inner.arrayObj();
    Value outer = arr({inner});
    inner = Value();
    // The only count left is the one held by the outer array. After the next step the record is
    // gone, and this pointer must not be read again.
    EXPECT_EQ(innerRec->count, 1);
    outer = Value();

    // A very long chain is freed without deep recursion.
    Value chain;
    // Moving leaves each array with a single owner, so releasing the outermost one sets off the
    // release of all 200000. One nested call per level could exhaust the stack.
    for (int i = 0; i < 200000; ++i) chain = arr({std::move(chain)});
    chain = Value();
}

// Run in a child whose process locale writes and reads numbers with a decimal comma.
TEST(ScriptValue, DISABLED_NumbersUnderCommaLocaleChild) {
    // Skips when disabled tests are run by hand, since the locale is prepared only by the test
    // below.
    if (!test::isChildProcess()) GTEST_SKIP();
    // A null result means the locale couldn't be loaded. The printed word tells the parent to
    // skip, so the two texts must stay the same.
    if (!std::setlocale(LC_ALL, "de_DE.ISO-8859-1")) {
        std::printf("no-locale\n");
        return;
    }
    char buf[32];
    // Shows that the C library itself now writes "1,5". Without this, correct numbers below would
    // prove nothing.
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    std::printf("c library: %s\n", buf);
    // Prints "15 1.500 vector(0.250, 0.000, 0.000) 1": 1.5 times 10 shows that the point was read,
    // and the last number shows that reading an int stops at the comma.
    std::printf("%d %s %s %d\n", int(str(u"1.5").toFloat() * 10), u8(formatFloat(1.5f)).c_str(),
                u8(Value::vector(0.25f, 0, 0).exportSource()).c_str(), str(u"1,5").toInt());
}

TEST(ScriptValue, NumbersIgnoreProcessLocale) {
    // A locale with a decimal comma, built into a temporary folder (no system locale needed).
    test::TempDir dir;
    auto built = test::runChild({"/usr/bin/localedef", "-i", "de_DE", "-f", "ISO-8859-1",
                                 (dir / "de_DE.ISO-8859-1").string()});
    // localedef returns 1 when it gave warnings but still wrote its output, so only other codes
    // mean there is no locale to test with.
    if (built.exitCode != 0 && built.exitCode != 1) GTEST_SKIP() << "localedef unavailable";
    test::ChildOptions opts;
    // Makes the C library of the child look for locales in the temporary folder.
    opts.env["LOCPATH"] = dir.path().string();
    // The child is found by name, so renaming the disabled test means changing this string too.
    auto r = test::runTestInChild("ScriptValue.DISABLED_NumbersUnderCommaLocaleChild", opts);
    if (r.out.find("no-locale") != std::string::npos) GTEST_SKIP() << "locale not loadable";
    EXPECT_NE(r.out.find("c library: 1,5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("15 1.500 vector(0.250, 0.000, 0.000) 1"), std::string::npos) << r.out << r.err;
}
