/*
 * Checks that every kind of script error listed here carries its fixed number and its exact text,
 * first through the named makers and the plain constructor, then through a throw. The last test
 * shows that code which knows only the standard runtime error can catch one and still recover the
 * number.
 */
#include "script/script_error.h"
#include "script/value.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::script;

TEST(ScriptError, CodesAndMessages) {
    struct Case { ScriptError e; int code; const char* message; };
    const Case cases[] = {
        {ScriptError::invalidCommand(72), 0, "Invalid command (72)!"},
        {ScriptError::invalidCommand(255), 0, "Invalid command (255)!"},
        {ScriptError::divisionByZero(), 1, "Division by zero!"},
        {ScriptError::notAssignable(), 2, "Left side cannot be assigned!"},
        {ScriptError::operatorUndefined(43), 3, "Operator 43 not defined for operands!"},
        {ScriptError::operatorUndefined(0), 3, "Operator 0 not defined for operands!"},
        {ScriptError::notCallable(), 4, "Cannot call non-function variant!"},
        {ScriptError::valueless(), 5, "Cannot read valueless variant!"},
        {ScriptError::arrayIndex(-4), 6, "Array index out of bounds (-4)!"},
        {ScriptError::arrayIndex(10000000000), 6, "Array index out of bounds (10000000000)!"},
        {ScriptError(kErrArrayIndex, "Array index out of bounds"), 6, "Array index out of bounds"},
        {ScriptError::mapIndex(Value::string(u"k\"\u00e9")), 7,
         "Map index out of bounds (\"k\\\"\\u00E9\")!"},
        {ScriptError::mapIndex(Value::number(1.0f)), 7, "Map index out of bounds (1.000)!"},
        {ScriptError::notIndexable(), 8, "Variant not indexable!"},
        {ScriptError::notReferenceable(), 10, "Variant cannot be referenced!"},
        {ScriptError::argumentCount(3), 11, "Wrong number of arguments (3)!"},
        {ScriptError::eventTarget(), 12, "Cannot set event to variant of this type!"},
        {ScriptError::undefinedMember(u"n\u00e4me"), 13, "Undefined member name \"n\xC3\xA4me\"!"},
        {ScriptError::destroyedObject(), 14, "Trying to use destroyed object!"},
        {ScriptError::invalidArguments(), 15, "Invalid arguments!"},
        {ScriptError(kErrNativeArguments, "Invalid format text"), 15, "Invalid format text"},
        {ScriptError::mapInitCount(3), 16, "Initializing map with invalid number of arguments (3)!"},
        {ScriptError::notAMap(), 17, "Variant is not a map!"},
        {ScriptError::general("Linker error in a.script"), 18, "Linker error in a.script"},
        {ScriptError::general("File \"a.txt\" not found!"), 18, "File \"a.txt\" not found!"},
        {ScriptError::tooLong(), 18, "Script runs too long without waiting (possible endless loop)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.code(), c.code) << c.message;
        EXPECT_STREQ(c.e.what(), c.message);
    }
}

TEST(ScriptError, RaisedAsRuntimeErrorKeepingTheCode) {
    try {
        raiseScriptError(kErrUndefinedMember, "Undefined member name \"x\"!");
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        auto* se = dynamic_cast<const ScriptError*>(&e);
        // Stops the test here when the cast fails, before the pointer is used.
        ASSERT_NE(se, nullptr);
        EXPECT_EQ(se->code(), 13);
        EXPECT_STREQ(e.what(), "Undefined member name \"x\"!");
    }
    EXPECT_THROW(throw ScriptError::divisionByZero(), ScriptError);
}
