// Finds the calls of a unit's own functions whose function value never escapes: the compiler
// emits `f(a, b)` as PushFunction f, the arguments, Call 2, and the value pushed first is read by
// nothing but that Call. Such calls need no function value at all. The same for `o.f(a, b)`:
// GetMember f, the arguments, Call 2.
#include "script/code.h"

namespace vesk::script {

namespace {

// How an instruction that may lie between a pushed function and its Call uses the value stack:
// it reads (or pops) the top `reads` values and changes the size by `delta`. False for anything
// that transfers control, sleeps, ends the frame or starts a body elsewhere: the search stops.
bool stackUse(const std::uint8_t* p, int& reads, int& delta) {
    const auto update = [&](std::uint8_t b, int operandless) {
        // An operand is on the stack only in operator mode.
        reads = operandless + (b < 0xF0 ? 1 : 0);
        delta = 1 - reads;
    };
    switch (static_cast<Cmd>(p[0])) {
    case Cmd::Nop: reads = 0; delta = 0; return true;
    case Cmd::Pop: reads = 1; delta = -1; return true;
    case Cmd::Dup: reads = 1; delta = 1; return true;
    case Cmd::Dup2: reads = 2; delta = 2; return true;
    case Cmd::PushUndefined: case Cmd::PushNull: case Cmd::PushTrue: case Cmd::PushFalse:
    case Cmd::PushInt: case Cmd::PushFloat: case Cmd::PushString: case Cmd::PushFunction:
    case Cmd::PushThis: case Cmd::PushCurrent: case Cmd::PushFrameTime:
    case Cmd::LoadLocal: case Cmd::LoadVar: case Cmd::RefLocal: case Cmd::RefVar:
        reads = 0; delta = 1; return true;
    case Cmd::StoreLocal: case Cmd::StoreVar: case Cmd::GetMember: case Cmd::StoreCurrent:
    case Cmd::RefMember: case Cmd::Unary: case Cmd::Keys: case Cmd::Values: case Cmd::Defined:
    case Cmd::Export:
        reads = 1; delta = 0; return true;
    case Cmd::SetMember: case Cmd::GetIndex: case Cmd::Append: case Cmd::RefIndex:
    case Cmd::Binary: case Cmd::DefinedIndex:
        reads = 2; delta = -1; return true;
    case Cmd::SetIndex: reads = 3; delta = -2; return true;
    case Cmd::UpdateLocal: update(p[3], 0); return true;
    case Cmd::UpdateVar: update(p[5], 0); return true;
    case Cmd::UpdateCurrent: update(p[1], 0); return true;
    case Cmd::UpdateMember: update(p[5], 1); return true;
    case Cmd::UpdateIndex: update(p[1], 2); return true;
    case Cmd::Call: reads = p[1] + 1; delta = -p[1]; return true;
    case Cmd::MakeArray: case Cmd::MakeMap: {
        const std::uint32_t n = loadLe32(p + 1);
        if (n > 0xFFFF) return false;
        reads = static_cast<int>(n);
        delta = 1 - reads;
        return true;
    }
    default: return false;
    }
}

// Where control may arrive other than by falling through: jump and skip targets, thread and
// macro bodies, function and handler entries. Targets inside an instruction count as well.
std::vector<bool> arrivals(const Code& code, bool& decodable) {
    const std::vector<std::uint8_t>& bc = code.bytecode;
    const std::size_t n = bc.size();
    std::vector<bool> at(n + 1, false);
    const auto mark = [&](std::uint32_t target) {
        if (target < n) at[target] = true;
    };
    for (const Code::FunctionInfo& f : code.functions) mark(f.entry);
    for (const Code::HandlerInfo& h : code.handlers) mark(h.entry);
    decodable = true;
    for (std::size_t pc = 0; pc < n;) {
        const std::uint8_t op = bc[pc];
        if (op >= kCmdCount || pc + kCmdLength[op] > n) {
            decodable = false;
            return at;
        }
        const std::uint32_t next = static_cast<std::uint32_t>(pc + kCmdLength[op]);
        switch (static_cast<Cmd>(op)) {
        case Cmd::Jump: case Cmd::JumpIfFalse: case Cmd::JumpIfTrue: case Cmd::ForeachNext:
        case Cmd::ForeachReverseNext: case Cmd::ForeachBegin: case Cmd::ForeachReverseBegin:
        case Cmd::Thread: case Cmd::ThreadInGroup:
            mark(next + loadLe32(&bc[pc + 1]));
            break;
        case Cmd::ParamDefault: mark(next + loadLe32(&bc[pc + 3])); break;
        case Cmd::Macro: mark(next + loadLe32(&bc[pc + 4])); break;
        default: break;
        }
        pc = next;
    }
    return at;
}

} // namespace

void findDirectCalls(Code& code) {
    const std::vector<std::uint8_t>& bc = code.bytecode;
    const std::size_t n = bc.size();
    code.callSites.assign(n, CallSite::None);
    bool decodable = false;
    const std::vector<bool> arrive = arrivals(code, decodable);
    if (!decodable) return;
    // Arguments of real calls are short; a long search only wastes time on odd bytecode.
    constexpr int kMaxSpan = 256;
    for (std::size_t pc = 0; pc < n; pc += kCmdLength[bc[pc]]) {
        const bool member = static_cast<Cmd>(bc[pc]) == Cmd::GetMember;
        if (!member) {
            if (static_cast<Cmd>(bc[pc]) != Cmd::PushFunction) continue;
            const std::uint32_t k = loadLe32(&bc[pc + 1]);
            if (k >= code.linkedFunctions.size() || code.linkedFunctions[k] < 0) continue;
            if (static_cast<std::size_t>(code.linkedFunctions[k]) >= code.functions.size()) continue;
        }
        bool arrivesInside = false;
        for (std::size_t b = pc + 1; b < pc + kCmdLength[bc[pc]]; ++b) arrivesInside |= arrive[b];
        if (arrivesInside) continue;
        int depth = 1;  // values from the function's slot up
        std::size_t at = pc + kCmdLength[bc[pc]];
        for (int steps = 0; steps < kMaxSpan && at < n; ++steps) {
            for (std::size_t b = at; b < at + kCmdLength[bc[at]]; ++b) arrivesInside |= arrive[b];
            if (arrivesInside) break;
            int reads = 0, delta = 0;
            if (!stackUse(&bc[at], reads, delta)) break;
            if (static_cast<Cmd>(bc[at]) == Cmd::Call && reads == depth) {
                if (code.callSites[at] != CallSite::None) break;
                code.callSites[pc] = member ? CallSite::Member : CallSite::Push;
                code.callSites[at] = member ? CallSite::MemberCall : CallSite::Call;
                break;
            }
            if (reads >= depth) break;  // the function's own slot would be read
            depth += delta;
            at += kCmdLength[bc[at]];
        }
    }
}

} // namespace vesk::script
