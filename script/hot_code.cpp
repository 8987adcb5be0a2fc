// Decodes a unit's bytecode once for the fast loop: operands read, jump targets resolved, and the
// common runs of instructions (a local compared with a constant and a jump on the result, an
// assignment and its Pop) joined into one entry. Each offset is decoded on its own, as if control
// arrived there, so a jump into the middle of a joined run still finds its own entry.
#include "script/hot_code.h"

#include "script/lexer.h"

namespace vesk::script {

namespace {

bool isCompare(std::uint8_t op) {
    return op >= static_cast<std::uint8_t>(Op::Eq) && op <= static_cast<std::uint8_t>(Op::Ge);
}

class Decoder {
public:
    explicit Decoder(const Code& c) : code(c), bc(c.bytecode.data()), n(c.bytecode.size()) {}

    HotOp at(std::size_t pc) const {
        HotOp o;
        if (!fits(pc, Cmd::Nop)) return o;
        const auto cmd = static_cast<Cmd>(bc[pc]);
        if (bc[pc] >= kCmdCount || !fits(pc, cmd)) return o;
        const std::uint8_t* p = bc + pc;
        switch (cmd) {
        case Cmd::Pop: return make(HotKind::Pop, 1);
        case Cmd::PushTrue: return make(HotKind::PushTrue, 1);
        case Cmd::PushFalse: return make(HotKind::PushFalse, 1);
        case Cmd::PushFloat: o = make(HotKind::PushFloat, 1); o.k = loadLeI32(p + 1); return o;
        case Cmd::PushInt:
            o = make(HotKind::PushInt, 1);
            o.k = loadLeI32(p + 1);
            if (is(pc + 5, Cmd::Binary))
                joinBinary(o, pc, pc + 5, HotKind::ConstBinary, HotKind::ConstCompareJump, HotKind::ConstBinaryStore);
            return o;
        case Cmd::PushString:
            // `s = s + "literal"`: only this form runs in the fast loop.
            if (is(pc + 5, Cmd::Binary) && bc[pc + 6] == static_cast<std::uint8_t>(Op::Add) &&
                is(pc + 7, Cmd::StoreLocal)) {
                o = make(HotKind::StringAppend, 2);
                o.k = loadLeI32(p + 1);
                o.a = loadLe16(p + 8);
            }
            return o;
        case Cmd::PushFunction: {
            const auto ref = static_cast<std::uint32_t>(loadLeI32(p + 1));
            if (!marked(pc, CallSite::Push) || ref >= code.linkedFunctions.size()) return o;
            const std::int32_t fi = code.linkedFunctions[ref];
            if (fi < 0 || static_cast<std::size_t>(fi) >= code.functions.size()) return o;
            o = make(HotKind::PushFunction, 1);
            o.k = fi;
            if (is(pc + 5, Cmd::LoadLocal) && is(pc + 8, Cmd::PushInt) && is(pc + 13, Cmd::Binary)) {
                o.kind = static_cast<std::uint8_t>(HotKind::FunctionLocalConst);
                o.count = 4;
                o.a = loadLe16(p + 6);
                o.target = loadLeI32(p + 9);
                o.op = p[14];
                // Joined with its Call only for a function that takes one argument and whose entry
                // lies inside the unit, which the entry then need not check again.
                const Code::FunctionInfo& info = code.functions[static_cast<std::size_t>(fi)];
                if (is(pc + 15, Cmd::Call) && bc[pc + 16] == 1 && marked(pc + 15, CallSite::Call) &&
                    info.requiredCount <= 1 && info.paramCount >= 1 && info.entry <= code.bytecode.size()) {
                    o.kind = static_cast<std::uint8_t>(HotKind::FunctionLocalConstCall);
                    o.count = 5;
                }
            }
            return o;
        }
        case Cmd::LoadLocal:
            o = make(HotKind::LoadLocal, 1);
            o.a = loadLe16(p + 1);
            if (is(pc + 3, Cmd::Return)) {
                o.kind = static_cast<std::uint8_t>(HotKind::LocalReturn);
                o.count = 2;
            } else if (is(pc + 3, Cmd::PushInt) && is(pc + 8, Cmd::Binary)) {
                o.k = loadLeI32(p + 4);
                o.count = 2;
                joinBinary(o, pc, pc + 8, HotKind::LocalConstBinary, HotKind::LocalConstCompareJump,
                           HotKind::LocalConstBinaryStore);
                if (o.kind == static_cast<std::uint8_t>(HotKind::LocalConstBinary) && is(pc + 10, Cmd::Return)) {
                    o.kind = static_cast<std::uint8_t>(HotKind::LocalConstBinaryReturn);
                    ++o.count;
                }
            } else if (is(pc + 3, Cmd::LoadLocal) && is(pc + 6, Cmd::Binary)) {
                o.b = loadLe16(p + 4);
                o.count = 2;
                joinBinary(o, pc, pc + 6, HotKind::LocalLocalBinary, HotKind::LocalLocalCompareJump,
                           HotKind::LocalLocalBinaryStore);
            } else if (is(pc + 3, Cmd::LoadLocal) && is(pc + 6, Cmd::GetIndex)) {
                o.kind = static_cast<std::uint8_t>(HotKind::LocalLocalGetIndex);
                o.b = loadLe16(p + 4);
                o.count = 3;
            } else if (is(pc + 3, Cmd::LoadLocal) && is(pc + 6, Cmd::Append) && is(pc + 7, Cmd::Pop)) {
                o.kind = static_cast<std::uint8_t>(HotKind::LocalLocalAppendPop);
                o.b = loadLe16(p + 4);
                o.count = 4;
            }
            return o;
        case Cmd::StoreLocal:
            o = make(is(pc + 3, Cmd::Pop) ? HotKind::StorePop : HotKind::StoreLocal, is(pc + 3, Cmd::Pop) ? 2 : 1);
            o.a = loadLe16(p + 1);
            return o;
        case Cmd::LoadVar: case Cmd::StoreVar: {
            const std::uint32_t name = loadLe32(p + 1);
            if (name >= code.strings.size()) return o;  // the general handler reports it
            const bool pop = cmd == Cmd::StoreVar && is(pc + 5, Cmd::Pop);
            o = make(cmd == Cmd::LoadVar ? HotKind::LoadVar : pop ? HotKind::VarStorePop : HotKind::StoreVar,
                     pop ? 2 : 1);
            o.k = static_cast<std::int32_t>(name);
            o.b = pop ? 6 : 5;  // bytes the entry covers
            return o;
        }
        case Cmd::UpdateVar: {
            const std::uint32_t name = loadLe32(p + 1);
            const std::uint8_t b = p[5];
            if (name >= code.strings.size() || b < UpdateCode::PreInc || b > UpdateCode::PostDec ||
                !is(pc + 6, Cmd::Pop))
                return o;
            o = make(HotKind::VarStepPop, 2);
            o.k = static_cast<std::int32_t>(name);
            o.op = b;
            o.b = 7;  // bytes the entry covers
            return o;
        }
        case Cmd::PushThis:
            o = make(HotKind::PushThis, 1);
            if (is(pc + 1, Cmd::GetMember) && marked(pc + 1, CallSite::Member) && loadLe32(p + 2) < code.strings.size()) {
                o = make(HotKind::ThisMemberForCall, 2);
                o.k = static_cast<std::int32_t>(loadLe32(p + 2));
                joinLocalArguments(o, pc + 6);
            }
            return o;
        case Cmd::GetMember: {
            const std::uint32_t name = loadLe32(p + 1);
            if (name >= code.strings.size()) return o;  // the general handler reports it
            o = make(marked(pc, CallSite::Member) ? HotKind::MemberForCall : HotKind::GetMember, 1);
            o.k = static_cast<std::int32_t>(name);
            return o;
        }
        case Cmd::GetIndex: return make(HotKind::GetIndex, 1);
        case Cmd::SetIndex:
            return is(pc + 1, Cmd::Pop) ? make(HotKind::SetIndexPop, 2) : make(HotKind::SetIndex, 1);
        case Cmd::Append: return make(HotKind::Append, 1);
        case Cmd::UpdateLocal: {
            o = make(HotKind::UpdateLocal, 1);
            o.a = loadLe16(p + 1);
            o.op = p[3];
            const bool step = o.op >= UpdateCode::PreInc && o.op <= UpdateCode::PostDec;
            if (step && is(pc + 4, Cmd::Pop)) {
                o.kind = static_cast<std::uint8_t>(HotKind::StepPop);
                o.count = 2;
                if (is(pc + 5, Cmd::Jump)) {
                    const HotOp j = at(pc + 5);
                    if (j.kind == static_cast<std::uint8_t>(HotKind::JumpLocalConstCompareJump))
                        o.kind = static_cast<std::uint8_t>(HotKind::StepPopJumpLocalConstCompareJump);
                    else if (j.kind == static_cast<std::uint8_t>(HotKind::JumpLocalLocalCompareJump))
                        o.kind = static_cast<std::uint8_t>(HotKind::StepPopJumpLocalLocalCompareJump);
                    if (o.kind != static_cast<std::uint8_t>(HotKind::StepPop))
                        o.count = static_cast<std::uint8_t>(o.count + j.count);
                }
            }
            return o;
        }
        case Cmd::Binary:
            o = make(HotKind::Binary, 1);
            o.op = p[1];
            if (is(pc + 2, Cmd::Return)) {
                o.kind = static_cast<std::uint8_t>(HotKind::BinaryReturn);
                o.count = 2;
            } else if (!joinJump(o, pc, pc + 2, HotKind::CompareJump)) {
                joinStore(o, pc + 2, HotKind::BinaryStore);
            }
            return o;
        case Cmd::Call:
            o = make(marked(pc, CallSite::Call)         ? HotKind::Call
                     : marked(pc, CallSite::MemberCall) ? HotKind::MemberCall
                                                        : HotKind::CallValue,
                     1);
            o.op = p[1];
            return o;
        case Cmd::Return: return make(HotKind::Return, 1);
        case Cmd::Jump: case Cmd::JumpIfFalse: case Cmd::JumpIfTrue: {
            std::uint32_t target = 0;
            if (!jumpTarget(pc, target)) return o;  // the general handler reports it
            o = make(cmd == Cmd::Jump ? HotKind::Jump : HotKind::JumpIf, 1);
            o.target = distance(pc, target);
            o.jumpIf = cmd == Cmd::JumpIfTrue;
            if (cmd == Cmd::Jump) joinCondition(o, pc, target);
            return o;
        }
        default: return o;
        }
    }

private:
    static HotOp make(HotKind kind, std::uint8_t count) {
        HotOp o;
        o.kind = static_cast<std::uint8_t>(kind);
        o.count = count;
        return o;
    }
    bool fits(std::size_t pc, Cmd cmd) const {
        return pc < n && kCmdLength[static_cast<std::uint8_t>(cmd)] <= n - pc;
    }
    // A whole instruction `cmd` starts at pc.
    bool is(std::size_t pc, Cmd cmd) const { return pc < n && bc[pc] == static_cast<std::uint8_t>(cmd) && fits(pc, cmd); }
    bool marked(std::size_t pc, std::uint8_t mark) const {
        return pc < code.callSites.size() && code.callSites[pc] == mark;
    }
    // From the entry at pc to the one at target; both lie below 2^31.
    static std::int32_t distance(std::size_t pc, std::uint32_t target) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(pc));
    }
    // As the interpreter computes it: relative to the end of the instruction, modulo 2^32. A
    // target past the end entry is left to the general handlers.
    bool jumpTarget(std::size_t pc, std::uint32_t& target) const {
        target = static_cast<std::uint32_t>(pc) + 5u + static_cast<std::uint32_t>(loadLeI32(bc + pc + 1));
        return target <= n;
    }
    // o's instructions are followed by the Binary at `at`: joined with it, and with a jump on
    // the result when it is a comparison, or else with an assignment statement of the result.
    void joinBinary(HotOp& o, std::size_t pc, std::size_t at, HotKind joined, HotKind withJump,
                    HotKind withStore) const {
        o.kind = static_cast<std::uint8_t>(joined);
        o.op = bc[at + 1];
        ++o.count;
        if (!joinJump(o, pc, at + 2, withJump)) joinStore(o, at + 2, withStore);
    }
    bool joinJump(HotOp& o, std::size_t pc, std::size_t at, HotKind withJump) const {
        if (!isCompare(o.op) || !(is(at, Cmd::JumpIfFalse) || is(at, Cmd::JumpIfTrue))) return false;
        std::uint32_t target = 0;
        if (!jumpTarget(at, target)) return false;
        o.target = distance(pc, target);
        o.kind = static_cast<std::uint8_t>(withJump);
        o.jumpIf = bc[at] == static_cast<std::uint8_t>(Cmd::JumpIfTrue);
        ++o.count;
        return true;
    }
    void joinStore(HotOp& o, std::size_t at, HotKind withStore) const {
        if (!is(at, Cmd::StoreLocal) || !is(at + 3, Cmd::Pop)) return;
        o.kind = static_cast<std::uint8_t>(withStore);
        o.target = static_cast<std::int32_t>(loadLe16(bc + at + 1));
        o.count += 2;
    }

    // `this.f` followed by up to two locals and the member call that takes them.
    void joinLocalArguments(HotOp& o, std::size_t at) const {
        std::uint16_t local[2] = {0, 0};
        int argc = 0;
        for (; argc < 2 && is(at, Cmd::LoadLocal); ++argc, at += 3) local[argc] = loadLe16(bc + at + 1);
        if (!is(at, Cmd::Call) || bc[at + 1] != argc || !marked(at, CallSite::MemberCall)) return;
        o.kind = static_cast<std::uint8_t>(HotKind::ThisMemberCallLocals);
        o.count = static_cast<std::uint8_t>(2 + argc + 1);
        o.op = static_cast<std::uint8_t>(argc);
        o.a = local[0];
        o.b = local[1];
    }

    // A Jump from pc to a condition `local op constant` or `local op local` and its jump: the
    // two as one entry, when the condition's untaken way lies before the Jump within reach.
    void joinCondition(HotOp& o, std::size_t pc, std::uint32_t target) const {
        if (target == pc) return;
        const HotOp c = at(target);
        const bool local = c.kind == static_cast<std::uint8_t>(HotKind::LocalConstCompareJump);
        if (!local && c.kind != static_cast<std::uint8_t>(HotKind::LocalLocalCompareJump)) return;
        const std::size_t untaken = target + (local ? 15 : 13);
        if (untaken > pc || pc - untaken > 0xFFFF) return;
        HotOp j = c;
        j.count = static_cast<std::uint8_t>(c.count + 1);
        j.target = distance(pc, static_cast<std::uint32_t>(static_cast<std::int64_t>(target) + c.target));
        if (local) {
            j.kind = static_cast<std::uint8_t>(HotKind::JumpLocalConstCompareJump);
            j.b = static_cast<std::uint16_t>(pc - untaken);
        } else {
            j.kind = static_cast<std::uint8_t>(HotKind::JumpLocalLocalCompareJump);
            j.k = static_cast<std::int32_t>(pc - untaken);
        }
        o = j;
    }

    const Code& code;
    const std::uint8_t* bc;
    std::size_t n;
};

} // namespace

void buildHotCode(Code& code) {
    if (code.callSites.size() != code.bytecode.size()) findDirectCalls(code);
    const Decoder decode(code);
    const std::size_t n = code.bytecode.size();
    code.hot.resize(n + 1);
    for (std::size_t pc = 0; pc <= n; ++pc) code.hot[pc] = decode.at(pc);
}

} // namespace vesk::script
