/*
 * Pairs error codes with their message texts. The factories only build and return a ScriptError by
 * value, leaving the throw to the caller, while raiseScriptError throws at once. Numbers, keys and
 * names are turned into UTF-8 text while the message is built, so the exception holds no pointer
 * to a script value.
 */
#include "script/script_error.h"

#include "core/text.h"
#include "script/value.h"

namespace vesk::script {

namespace {
// Unsigned opcodes and int operators widen to 64 bits without loss, so one helper serves them all;
// an index of -1 prints as "-1".
std::string num(std::int64_t n) { return std::to_string(n); }
} // namespace

ScriptError::~ScriptError() = default;

ScriptError ScriptError::invalidCommand(unsigned opcode) {
    return {kErrInvalidCommand, "Invalid command (" + num(opcode) + ")!"};
}
ScriptError ScriptError::divisionByZero() { return {kErrDivisionByZero, "Division by zero!"}; }
ScriptError ScriptError::notAssignable() { return {kErrNotAssignable, "Left side cannot be assigned!"}; }
ScriptError ScriptError::operatorUndefined(int op) {
    return {kErrOperator, "Operator " + num(op) + " not defined for operands!"};
}
ScriptError ScriptError::notCallable() { return {kErrNotCallable, "Cannot call non-function variant!"}; }
ScriptError ScriptError::valueless() { return {kErrValueless, "Cannot read valueless variant!"}; }
ScriptError ScriptError::arrayIndex(std::int64_t index) {
    return {kErrArrayIndex, "Array index out of bounds (" + num(index) + ")!"};
}
// The export form quotes strings, so the message tells the key "1" from the integer 1. A reference
// key is read through its getter here.
ScriptError ScriptError::mapIndex(const Value& key) {
    return {kErrMapIndex, "Map index out of bounds (" + utf16ToUtf8(key.exportSource()) + ")!"};
}
ScriptError ScriptError::notIndexable() { return {kErrNotIndexable, "Variant not indexable!"}; }
ScriptError ScriptError::notReferenceable() {
    return {kErrNotReferenceable, "Variant cannot be referenced!"};
}
ScriptError ScriptError::argumentCount(std::int64_t count) {
    return {kErrArgumentCount, "Wrong number of arguments (" + num(count) + ")!"};
}
ScriptError ScriptError::eventTarget() {
    return {kErrEventTarget, "Cannot set event to variant of this type!"};
}
// The name goes in unescaped, unlike a string key in mapIndex.
ScriptError ScriptError::undefinedMember(std::u16string_view name) {
    return {kErrUndefinedMember, "Undefined member name \"" + utf16ToUtf8(name) + "\"!"};
}
ScriptError ScriptError::destroyedObject() {
    return {kErrDestroyedObject, "Trying to use destroyed object!"};
}
ScriptError ScriptError::invalidArguments() { return {kErrNativeArguments, "Invalid arguments!"}; }
ScriptError ScriptError::mapInitCount(std::int64_t count) {
    return {kErrMapInitCount,
            "Initializing map with invalid number of arguments (" + num(count) + ")!"};
}
ScriptError ScriptError::notAMap() { return {kErrNotAMap, "Variant is not a map!"}; }
ScriptError ScriptError::general(const std::string& message) { return {kErrGeneral, message}; }
// Shares its code with general(), so only the message tells the two apart.
ScriptError ScriptError::tooLong() {
    return {kErrGeneral, "Script runs too long without waiting (possible endless loop)"};
}

// The code is a plain integer and is passed on unchecked, so values outside ErrorCode reach the
// catcher unchanged.
void raiseScriptError(std::int32_t code, const std::string& message) {
    throw ScriptError(code, message);
}

} // namespace vesk::script
