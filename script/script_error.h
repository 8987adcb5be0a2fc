#pragma once
// The one exception of a failing script: a UTF-8 message and an error code. It ends only the
// failing thread; the message is what gets reported, the code lets callers tell errors apart.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::script {

class Value;

enum ErrorCode : std::int32_t {
    kErrInvalidCommand = 0,
    kErrDivisionByZero = 1,
    kErrNotAssignable = 2,
    kErrOperator = 3,
    kErrNotCallable = 4,
    kErrValueless = 5,
    kErrArrayIndex = 6,
    kErrMapIndex = 7,
    kErrNotIndexable = 8,
    kErrNotReferenceable = 10,
    kErrArgumentCount = 11,
    kErrEventTarget = 12,
    kErrUndefinedMember = 13,
    kErrDestroyedObject = 14,
    kErrNativeArguments = 15,
    kErrMapInitCount = 16,
    kErrNotAMap = 17,
    kErrGeneral = 18,
};

class ScriptError : public std::runtime_error {
public:
    ScriptError(std::int32_t code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ~ScriptError() override;
    std::int32_t code() const noexcept { return code_; }

    // The errors with fixed texts, ready to throw.
    static ScriptError invalidCommand(unsigned opcode);        // 0
    static ScriptError divisionByZero();                       // 1
    static ScriptError notAssignable();                        // 2
    static ScriptError operatorUndefined(int op);              // 3
    static ScriptError notCallable();                          // 4
    static ScriptError valueless();                            // 5
    static ScriptError arrayIndex(std::int64_t index);         // 6
    static ScriptError mapIndex(const Value& key);             // 7, key in script-source form
    static ScriptError notIndexable();                         // 8
    static ScriptError notReferenceable();                     // 10
    static ScriptError argumentCount(std::int64_t count);      // 11
    static ScriptError eventTarget();                          // 12
    static ScriptError undefinedMember(std::u16string_view name);  // 13
    static ScriptError destroyedObject();                      // 14
    static ScriptError invalidArguments();                     // 15 "Invalid arguments!"
    static ScriptError mapInitCount(std::int64_t count);       // 16
    static ScriptError notAMap();                              // 17
    static ScriptError general(const std::string& message);    // 18
    static ScriptError tooLong();                              // 18, the step budget

private:
    std::int32_t code_;
};

// Throws ScriptError(code, message); the raising path behind the VM's error and fail.
[[noreturn]] void raiseScriptError(std::int32_t code, const std::string& message);

} // namespace vesk::script
