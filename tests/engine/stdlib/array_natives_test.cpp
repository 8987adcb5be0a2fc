/*
 * Calls array_erase, array_splice, array_shuffle and map_erase by name through callNative and
 * checks both the returned Value and the container left behind. Copies of an array or map Value
 * share one object, so a test passes its Value in and then reads the change through that same
 * Value. The shuffle draws its random numbers from NativeServices::random, which one test points
 * at a fixed list and another leaves at its default.
 */
#include "engine/stdlib/array_natives.h"
#include "script/script_error.h"
#include "tests/engine/core_native_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using namespace vesk::engine;
using vesk::script::ScriptError;
using vesk::script::Tag;
using vesk::script::Value;
using namespace vesk::test;

namespace {

// Each element equals its starting index, so the text after a call shows directly which positions
// were removed or moved.
Value range(int n) {
    Value a = Value::newArray();
    for (int i = 0; i < n; ++i) a.arrayObj()->elements.push_back(i32(i));
    return a;
}

TEST(ArrayErase, RemovesOnlyInRange) {
    // With three elements the valid indexes are 0 to 2; any other number leaves the array whole
    // and raises no error. A text index is converted first, so "1" removes 20 just as 1 does.
    struct Case { const char* name; Value index; const char* after; } const cases[] = {
        {"middle", i32(1), "10,30"},
        {"first", i32(0), "20,30"},
        {"last", i32(2), "10,20"},
        {"past the end", i32(3), "10,20,30"},
        {"negative", i32(-1), "10,20,30"},
        {"index from text", str(u"1"), "10,30"},
    };
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value a = arrayOf({i32(10), i32(20), i32(30)});
        Value held = a;  // a second holder sees the change
        EXPECT_TRUE(callNative(s, u"array_erase", {a, c.index}).isUndefined());
        EXPECT_EQ(arrayText(held), c.after);
    }
}

TEST(ArrayErase, OtherValuesAreLeftAloneAndTheIndexUnread) {
    int reads = 0;
    // The getter counts its calls, so reads shows whether the native resolved the index at all.
    Value index = Value::reference(new vesk::script::RefObj([&] { ++reads; return i32(0); }, [](const Value&) {}));
    Value m = Value::newMap();
    // Key 0 is what the index would yield, so treating the map like an array would lose this
    // entry.
    m.mapObj()->at(i32(0)) = str(u"kept");
    NativeServices s;
    EXPECT_TRUE(callNative(s, u"array_erase", {m, index}).isUndefined());
    EXPECT_EQ(m.mapObj()->size(), 1u);
    EXPECT_EQ(reads, 0);
    Value a = arrayOf({i32(1), i32(2)});
    // Here the array itself also arrives through a reference. The getter runs once and yields 0,
    // which removes the 1.
    callNative(s, u"array_erase", {referenceTo(a), index});
    EXPECT_EQ(arrayText(a), "2");
    EXPECT_EQ(reads, 1);
}

TEST(ArraySplice, Runs) {
    // The run covers start up to, but not including, start + count, and is then clipped to the
    // array. Start -1 with count 2 covers positions -1 and 0, so only element 0 goes; -10 with 12
    // ends before 2 and removes 0 and 1. The sum must not wrap: INT_MIN twice would give 0 in 32
    // bits.
    struct Case { const char* name; int start, count; const char* after; } const cases[] = {
        {"two from 1", 1, 2, "0,3,4"},
        {"negative start shortens the run", -1, 2, "1,2,3,4"},
        {"run past the end", 3, 10, "0,1,2"},
        {"start at the end", 5, 1, "0,1,2,3,4"},
        {"zero count", 1, 0, "0,1,2,3,4"},
        {"negative count", 1, -2, "0,1,2,3,4"},
        {"start far before 0", -10, 12, "2,3,4"},
        {"everything", 0, 5, ""},
        {"extreme ints do not wrap", INT_MIN, INT_MIN, "0,1,2,3,4"},
        {"max count from a negative start", -1, INT_MAX, ""},
        {"start beyond a long count", INT_MAX, INT_MAX, "0,1,2,3,4"},
    };
    NativeServices s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value a = range(5);
        Value r = callNative(s, u"array_splice", {a, i32(c.start), i32(c.count)});
        ASSERT_TRUE(r.is(Tag::Array));
        EXPECT_EQ(r.arrayObj(), a.arrayObj());  // the same array, not a copy
        EXPECT_EQ(arrayText(a), c.after);
    }
}

TEST(ArraySplice, RefusesNonArrays) {
    NativeServices s;
    // array_erase ignores a value of the wrong type, but array_splice raises script error 15 for
    // it.
    for (const Value& v : {str(u"text"), Value::newMap(), i32(3), Value()}) {
        SCOPED_TRACE(static_cast<int>(v.tag()));
        try {
            callNative(s, u"array_splice", {v, i32(0), i32(1)});
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.code(), 15);
            EXPECT_STREQ(e.what(), "Invalid arguments!");
        }
    }
}

TEST(ArrayShuffle, DrawsTwicePerStepAndExchanges) {
    struct Case {
        const char* name;
        int size;
        // Two draws per step, for i from size down to 2, makes 2 * (size - 1) values: six for four
        // elements. The first of each pair is the high part.
        std::vector<int> draws;
        const char* after;
    } const cases[] = {
        {"empty: no draw", 0, {}, ""},
        {"one element: no draw", 1, {}, "0"},
        // i = 2: w = 0*65536 + 1, j = 1 mod 2 = 1: exchange 1 with itself.
        {"two, j = i - 1", 2, {0, 1}, "0,1"},
        {"two, j = 0", 2, {0, 2}, "1,0"},
        // i = 4: w = 5 -> j = 1, [0,3,2,1]; i = 3: w = 65536 + 0 -> j = 65536 % 3 = 1, [0,2,3,1];
        // i = 2: w = 1 -> j = 1, unchanged.
        {"four", 4, {0, 5, 1, 0, 0, 1}, "0,2,3,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRandom draws(c.draws);
        NativeServices s;
        // The services hold the address of draws, which is declared first and so outlives them.
        s.random = &draws;
        Value a = range(c.size);
        EXPECT_TRUE(callNative(s, u"array_shuffle", {a}).isUndefined());
        EXPECT_EQ(arrayText(a), c.after);
        // Catches a surplus or missing draw even when the resulting order happens to be right.
        EXPECT_EQ(draws.used(), c.draws.size());
    }
}

TEST(ArrayShuffle, KeepsTheSameValues) {
    NativeServices s;  // the library generator
    Value a = range(50);
    callNative(s, u"array_shuffle", {a});
    std::vector<int> seen;
    for (const auto& v : a.arrayObj()->elements) seen.push_back(v.asInt());
    // Sorting discards the random order, so a lost or doubled value shows as a mismatch at its
    // index.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(callNative(s, u"array_shuffle", {str(u"abc")}).isUndefined());
}

TEST(MapErase, RemovesOnlyTheEqualKey) {
    NativeServices s;
    Value m = Value::newMap();
    m.mapObj()->at(i32(1)) = str(u"one");
    m.mapObj()->at(str(u"k")) = str(u"kay");
    m.mapObj()->at(f32(2.5f)) = str(u"float");

    EXPECT_TRUE(callNative(s, u"map_erase", {m, str(u"absent")}).isUndefined());
    EXPECT_EQ(m.mapObj()->size(), 3u);
    callNative(s, u"map_erase", {m, str(u"1")});  // keys are not converted: "1" is not 1
    EXPECT_EQ(m.mapObj()->size(), 3u);
    // Both the map and the key are read through their references before the lookup.
    callNative(s, u"map_erase", {referenceTo(m), referenceTo(str(u"k"))});
    EXPECT_EQ(m.mapObj()->size(), 2u);
    EXPECT_EQ(m.mapObj()->find(str(u"k")), nullptr);
    callNative(s, u"map_erase", {m, i32(1)});
    EXPECT_EQ(m.mapObj()->find(i32(1)), nullptr);
    ASSERT_EQ(m.mapObj()->size(), 1u);

    // Index 0 exists in this array, yet map_erase must not fall back to erasing by position.
    Value a = arrayOf({i32(1)});
    EXPECT_TRUE(callNative(s, u"map_erase", {a, i32(0)}).isUndefined());
    EXPECT_EQ(arrayText(a), "1");
}

} // namespace
