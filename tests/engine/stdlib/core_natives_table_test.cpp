/*
 * Compares the table from coreNatives() with the declarations in apiFunctions(), then checks what
 * happens around a native's body: the argument count test and the reading of arguments through
 * readArg. Failures are matched by script error code and exact text.
 */
#include "engine/stdlib/native_services.h"
#include "script/api_tables.h"
#include "script/script_error.h"
#include "tests/engine/core_native_call.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <set>

using namespace vesk::engine;
using vesk::script::ScriptError;
using vesk::script::Value;
using namespace vesk::test;

namespace {

TEST(CoreNativeTable, NamesAndRangesMatchTheDeclaredApi) {
    std::set<std::u16string_view> names;
    for (const auto& entry : coreNatives()) {
        SCOPED_TRACE(vesk::utf16ToUtf8(entry.name));
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice";
        ASSERT_NE(entry.body, nullptr);
        const vesk::script::ApiFunctionDecl* decl = nullptr;
        for (const auto& f : vesk::script::apiFunctions())
            if (f.name16 == entry.name) decl = &f;
        ASSERT_NE(decl, nullptr) << "not declared";
        EXPECT_EQ(entry.minArgs, decl->minArgs);
        EXPECT_EQ(entry.maxArgs, decl->maxArgs);
    }
    // Adding or removing a native means changing this count too.
    EXPECT_EQ(names.size(), 41u);
}

TEST(CoreNativeTable, WrongArgumentCountsAreRefusedBeforeTheBody) {
    NativeServices s;
    // The pairs sit just outside a limit on either side where possible: max takes exactly two
    // arguments, so both 1 and 3 are refused.
    struct Case { const char16_t* fn; int argc; } const cases[] = {
        {u"max", 1}, {u"max", 3}, {u"random", 3}, {u"substr", 1}, {u"substr", 4}, {u"expandPattern", 0},
        {u"current_date", 1}, {u"quat", 5}, {u"vector", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vesk::utf16ToUtf8(c.fn) + " with " + std::to_string(c.argc));
        try {
            callNative(s, c.fn, std::vector<Value>(c.argc, i32(1)));
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.code(), 11);
            EXPECT_EQ(std::string(e.what()), "Wrong number of arguments (" + std::to_string(c.argc) + ")!");
        }
    }
    EXPECT_NO_THROW(checkArgCount(254, 1, 255));
    EXPECT_NO_THROW(checkArgCount(300, 0, 255));  // 255: open-ended
}

TEST(ReadArg, ReadsOneReferenceLevel) {
    Value inner = referenceTo(i32(5));
    Value outer = referenceTo(inner);
    EXPECT_EQ(readArg(i32(3)).asInt(), 3);
    EXPECT_EQ(readArg(inner).asInt(), 5);
    // Only the outer reference is followed, so the result is still the inner reference and not 5.
    EXPECT_TRUE(readArg(outer).is(vesk::script::Tag::Reference));
    Value arr = arrayOf({i32(1)});
    // Compares object addresses: reading an array through a reference yields the same array, so
    // natives can change it in place.
    EXPECT_EQ(readArg(referenceTo(arr)).arrayObj(), arr.arrayObj());
}

TEST(ReadArg, AReferenceWithoutGetterIsAScriptError) {
    // Building such a reference is allowed; the error comes only when int reads its argument.
    Value broken = Value::reference(new vesk::script::RefObj(nullptr, nullptr));
    NativeServices s;
    try {
        callNative(s, u"int", {broken});
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_STREQ(e.what(), "Cannot read valueless variant!");
    }
}

} // namespace
