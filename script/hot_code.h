// The fast loop's decoded form of a unit's bytecode (inside the script library; the interpreter
// and its builder share it). The stored bytecode stays as it is; this is a cache beside it.
#pragma once

#include "script/code.h"

namespace vesk::script {

// What the fast loop does at one bytecode offset. Out hands the instruction to the general
// handlers. The joined kinds do a common run of instructions in one step, with exactly the
// effect and instruction count of running them one by one; when a run-time check of a joined
// kind fails, its first instruction runs alone, so every joined kind keeps that instruction's
// operands in the fields its single kind reads.
enum class HotKind : std::uint8_t {
    Out,
    Pop, PushInt, PushFloat, PushTrue, PushFalse, PushFunction, LoadLocal, StoreLocal, GetIndex, Append,
    UpdateLocal, Binary, Call, Return, Jump, JumpIf,
    StringAppend,          // PushString k; Binary Add; before StoreLocal a of the same string
    StorePop,              // StoreLocal a; Pop
    StepPop,               // UpdateLocal a ++/--; Pop
    ConstBinary,           // PushInt k; Binary op
    ConstCompareJump,      // PushInt k; Binary compare; JumpIf
    CompareJump,           // Binary compare; JumpIf
    LocalConstBinary,      // LoadLocal a; PushInt k; Binary op
    LocalConstCompareJump, // LoadLocal a; PushInt k; Binary compare; JumpIf
    LocalLocalBinary,      // LoadLocal a; LoadLocal b; Binary op
    LocalLocalCompareJump, // LoadLocal a; LoadLocal b; Binary compare; JumpIf
    // The same computations assigned by a statement: ...; StoreLocal c; Pop, with c in target.
    BinaryStore, ConstBinaryStore, LocalConstBinaryStore, LocalLocalBinaryStore,
    LocalReturn,           // LoadLocal a; Return
    BinaryReturn,          // Binary op; Return
    FunctionLocalConst,    // PushFunction; LoadLocal a; PushInt b; Binary op: `f(x - 1)` up to its Call
    // `$` variables of the frame's object, found at the place Code::varSlots keeps (k: the name,
    // b: the bytes the entry covers).
    LoadVar, StoreVar,
    VarStorePop,           // StoreVar k; Pop
    VarStepPop,            // UpdateVar k ++/--; Pop
    PushThis,
    // A member of an object read by name k: only a function of the object's unit already found
    // for its class and unit (Code::memberSlots).
    GetMember,
    CallValue,             // a Call not marked by findDirectCalls: only a script function value
    // A GetMember and its Call marked CallSite::Member and MemberCall: the member, a function of
    // the running unit, stays the object's value with the function's index in its spare word.
    MemberForCall, MemberCall,
    ThisMemberForCall,     // PushThis; GetMember k marked CallSite::Member: `this.f(...)`
    // A store into a map at a key that is not a reference, of a value that is not one.
    SetIndex,
    SetIndexPop,           // SetIndex; Pop
    LocalConstBinaryReturn,  // LoadLocal a; PushInt k; Binary op; Return
    // A Jump to a LocalConstCompareJump or LocalLocalCompareJump (a loop's way back to its
    // condition), joined with it: the entry holds the condition's operands, `target` the
    // distance to where a taken condition goes, and the distance back to where an untaken one
    // goes in b (LocalConst) or k (LocalLocal).
    JumpLocalConstCompareJump,
    JumpLocalLocalCompareJump,
    // `this.f()`, `this.f(a)` or `this.f(a, b)` with locals a and b: PushThis; GetMember k marked
    // CallSite::Member; LoadLocal a; LoadLocal b; Call, op arguments, the Call marked
    // CallSite::MemberCall. The call is entered with copies of the locals and nothing pushed.
    ThisMemberCallLocals,
    // Arrays and maps held by local a, at the key or value in local b: nothing of the container
    // itself goes through the stack.
    LocalLocalGetIndex,    // LoadLocal a; LoadLocal b; GetIndex
    LocalLocalAppendPop,   // LoadLocal a; LoadLocal b; Append; Pop: `a[] = b;`
    // FunctionLocalConst and the Call of one argument that takes what it pushed: `f(x - 1)`,
    // entered with the argument and nothing pushed.
    FunctionLocalConstCall,
    // StepPop of local a followed by a JumpLocalConstCompareJump or JumpLocalLocalCompareJump
    // entry (a for loop's step and its way back to the condition): the step runs with its own
    // fields and the jump with the next entry's, with no dispatch between them. count covers both.
    StepPopJumpLocalConstCompareJump,
    StepPopJumpLocalLocalCompareJump,
};
constexpr int kHotKindCount = static_cast<int>(HotKind::StepPopJumpLocalLocalCompareJump) + 1;

// A PushFunction entry holds the unit's function index in k, not the refs index: it is decoded
// only where findDirectCalls marked it, and a unit's own function indices never change.
// Brings code.hot up to date with code.bytecode (and code.callSites, which it reads): one
// entry per bytecode offset plus an Out entry at the end, so every jump target inside the
// unit has an entry and a run off the end stops there.
void buildHotCode(Code& code);

} // namespace vesk::script
