#pragma once
// A compiled script file: bytecode, line table, string table, functions, event handlers, bare
// names (completed by the linker) and the file's variable names. Built by the compiler, then
// read only; shared through counted references by every frame and function value that runs it.
#include "core/bytes.h"
#include "script/object.h"
#include "script/value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::script {

// The 72 instructions. An instruction is its opcode byte followed directly by its operands
// (little-endian, unaligned). Relative offsets count from the end of the instruction.
enum class Cmd : std::uint8_t {
    Nop = 0, Pop, Dup, Dup2, PushUndefined, PushNull, PushTrue, PushFalse,
    PushInt = 8,        // i32
    PushFloat,          // f32
    PushString,         // u32 string index
    PushFunction,       // u32 refs index
    PushThis, PushCurrent, PushFrameTime,
    LoadLocal = 15,     // u16 slot
    StoreLocal,         // u16 slot
    LoadVar,            // u32 name
    StoreVar,           // u32 name
    GetMember,          // u32 name
    SetMember,          // u32 name
    GetIndex = 21, SetIndex, Append,
    UpdateLocal = 24,   // u16 slot, byte update
    UpdateVar,          // u32 name, byte update
    UpdateMember,       // u32 name, byte update
    UpdateIndex,        // byte update
    StoreCurrent = 28,
    UpdateCurrent,      // byte update
    RefLocal = 30,      // u16 slot
    RefVar,             // u32 name
    RefMember,          // u32 name
    RefIndex,
    Unary = 34,         // byte operator
    Binary,             // byte operator
    Call,               // byte argument count
    Return,
    Jump = 38,          // i32
    JumpIfFalse,        // i32
    JumpIfTrue,         // i32
    MakeArray,          // u32 count
    MakeMap,            // u32 count (keys and values)
    Keys, Values, Defined, Export, DefinedIndex,
    Wait = 48, SkipFrame,
    Thread = 50,        // u32 body offset
    ThreadInGroup,      // u32 body offset
    Pause, Resume, Echo, Assert, Delete, Load, LoadWith,
    Macro = 59,         // byte argument count, u16 local count, u32 body offset
    EndFragment,
    Event = 61,         // u32 handler index
    EventIf,            // u32 handler index
    WithBegin = 63, ContextEnd,
    ForeachBegin = 65,  // u32 skip when empty
    ForeachNext,        // i32
    ForeachReverseBegin,// u32 skip when empty
    ForeachReverseNext, // i32
    ParamDefault = 69,  // u16 slot, u32 skip
    EndBody = 70,
    Exit = 71,
};
constexpr int kCmdCount = 72;

// Operands are little-endian and unaligned: loadLe16 and loadLe32 (core/bytes.h) read them.
inline std::int32_t loadLeI32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadLe32(p)); }

// Total length of each instruction, opcode byte included.
constexpr std::uint8_t kCmdLength[kCmdCount] = {
    1, 1, 1, 1, 1, 1, 1, 1, 5, 5,  // 0-9
    5, 5, 1, 1, 1, 3, 3, 5, 5, 5,  // 10-19
    5, 1, 1, 1, 4, 6, 6, 2, 1, 2,  // 20-29
    3, 5, 5, 1, 2, 2, 2, 1, 5, 5,  // 30-39
    5, 5, 5, 1, 1, 1, 1, 1, 1, 1,  // 40-49
    5, 5, 1, 1, 1, 1, 1, 1, 1, 8,  // 50-59
    1, 5, 5, 1, 1, 5, 5, 5, 5, 7,  // 60-69
    1, 1,                          // 70-71
};

// The update byte of the compound-update instructions: an Op code (1..20) or an increment code.
// Assign marks a plain assignment inside the compiler; it is never written as an operand.
namespace UpdateCode {
constexpr std::uint8_t PreInc = 0xF0;
constexpr std::uint8_t PreDec = 0xF1;
constexpr std::uint8_t PostInc = 0xF2;
constexpr std::uint8_t PostDec = 0xF3;
constexpr std::uint8_t Assign = 0xF4;
} // namespace UpdateCode

// One entry of a unit's decoded form for the fast loop (see script/hot_code.h).
struct HotOp {
    std::uint8_t kind = 0;         // a HotKind
    std::uint8_t count = 0;        // instructions it runs
    std::uint8_t op = 0;           // operator, update byte or argument count
    std::uint8_t jumpIf = 0;       // a joined conditional jump is taken when the condition is this
    std::uint16_t a = 0, b = 0;    // local slots
    std::int32_t k = 0;            // int constant, float bits, string or refs index
    std::int32_t target = 0;       // a jump's distance from this entry, or the local an assignment stores to
};

class Code : public HeapObj {
public:
    struct LineEntry {
        std::uint32_t pc;
        std::int32_t line;
    };
    struct FunctionInfo {
        std::u16string name;
        std::uint32_t entry = 0;
        std::uint16_t paramCount = 0;
        std::uint16_t requiredCount = 0;
        std::uint16_t localCount = 0;
        std::int32_t line = 0;
    };
    struct HandlerInfo {
        std::uint32_t entry = 0;
        std::uint16_t paramCount = 0;
        std::uint16_t localCount = 0;
        std::u16string name;  // with a leading "$" when written as a dollar name
        std::int32_t line = 0;
    };

    // Names this unit in the process: never 0 and never reused, so a slot that keeps what a
    // name meant in a unit (MemberSlot) cannot be taken for a later unit at the same address.
    std::uint64_t serial = nextSerial();
    std::u16string file;
    std::vector<std::uint8_t> bytecode;
    std::vector<LineEntry> lines;
    std::vector<std::u16string> strings;
    U16Map<std::uint32_t> stringIndex;
    std::vector<FunctionInfo> functions;
    U16Map<std::uint32_t> functionIndex;
    std::vector<HandlerInfo> handlers;
    std::vector<std::u16string> refs;
    std::vector<std::int32_t> refLines;
    std::vector<Value> linkedValues;       // filled by the linker
    std::vector<std::int32_t> linkedFunctions;  // filled by the linker; -1 for none
    bool linked = false;
    // Per bytecode offset: CallSite marks of the unit's own functions pushed only to be called
    // (findDirectCalls), made by the interpreter once the unit is linked. A unit's own function
    // indices never change on a later link, and code appended later (fragments) does not jump
    // into earlier code, so marks stay valid while frames run; the table is redone when the
    // bytecode has grown.
    std::vector<std::uint8_t> callSites;
    // The fast loop's decoded form: one entry per bytecode offset and one past the end, redone
    // like callSites when the bytecode has grown.
    std::vector<HotOp> hot;
    // Per entry of the string table: where the `$` variable of that name was last found, in
    // the object whose Object::varStamp is kept here (0: nothing kept). Filled by lookups.
    struct VarSlot {
        std::uint64_t stamp = 0;
        std::uint32_t position = 0;
    };
    std::vector<VarSlot> varSlots;
    // The variable named by string `name` of `o`, or null; looks it up by name only when the
    // kept place does not fit `o`. No script error; `name` must be inside the string table.
    Value* findVariable(std::uint32_t name, Object& o) {
        if (Value* v = keptVariable(name, o)) return v;
        return findVariableByName(name, o);
    }
    // The same when the kept place fits `o`; null otherwise.
    Value* keptVariable(std::uint32_t name, Object& o) {
        if (name < varSlots.size()) {
            const VarSlot& s = varSlots[name];
            if (s.stamp == o.varStamp) return &o.vars[s.position].value;
        }
        return nullptr;
    }
    Value* findVariableByName(std::uint32_t name, Object& o);
    // Per entry of the string table: the member of that name last read (GetMember) from an
    // object of class `cls` running `unit`, when it was the unit's function `function`. What a
    // member name means depends only on the class's tables, which are complete before scripts
    // run, and on the object's unit, so the entry holds for every such object that is not
    // destroyed.
    struct MemberSlot {
        const ClassInfo* cls = nullptr;
        std::uint64_t unit = 0;  // the unit's serial; 0: nothing kept
        std::int32_t function = -1;
    };
    std::vector<MemberSlot> memberSlots;
    // The function kept for member `name` of objects of o's class running o's unit; -1 when none
    // is kept for them or o is destroyed.
    std::int32_t keptMember(std::uint32_t name, const Object& o) const {
        if (name >= memberSlots.size() || o.destroyed) return -1;
        const MemberSlot& m = memberSlots[name];
        return m.unit && m.cls == o.cls && o.code && m.unit == o.code->serial ? m.function : -1;
    }
    // The same for an object running this unit (o.code is this unit), checked in fewer steps:
    // a serial is never 0, so a slot that names this unit has something kept.
    std::int32_t keptOwnMember(std::uint32_t name, const Object& o) const {
        if (name >= memberSlots.size() || o.destroyed) return -1;
        const MemberSlot& m = memberSlots[name];
        return m.cls == o.cls && m.unit == serial ? m.function : -1;
    }
    std::uint16_t topLocals = 0;
    std::vector<std::u16string> variables;
    U16Map<std::uint32_t> variableIndex;

    // Index of s in the string table, appended when new.
    std::uint32_t intern(const std::u16string& s);
    // Source line of a bytecode offset; 0 when none is known.
    std::int32_t lineAt(std::uint32_t pc) const;
    void emit(std::uint8_t b) { bytecode.push_back(b); }

private:
    static std::uint64_t nextSerial();
};

// Marks in Code::callSites.
namespace CallSite {
constexpr std::uint8_t None = 0;
constexpr std::uint8_t Push = 1;  // a PushFunction of an own function whose value only its Call reads
constexpr std::uint8_t Call = 2;  // the Call that consumes such a value
// A GetMember whose value only its Call reads, and that Call. When the member is a function of
// the running unit bound to an object, the slot keeps the object's value with the function in
// Value::memberCallWord instead of a function value: the running frame holds the unit until its
// Call, and a unit's function indices never change.
constexpr std::uint8_t Member = 3;
constexpr std::uint8_t MemberCall = 4;
} // namespace CallSite

// Fills code.callSites (one entry per bytecode byte). A PushFunction of one of the unit's own
// functions is marked when straight-line code leads from it to the Call that takes it as callee,
// no instruction in between reads the function's stack slot, and no jump, body or entry starts
// in between: whenever that Call runs, the function was pushed by that PushFunction in the same
// frame. The interpreter then calls the function without making a function value. A GetMember
// is marked in the same way (Member, MemberCall) when the member it reads is read by nothing
// but such a Call.
void findDirectCalls(Code& code);

} // namespace vesk::script
