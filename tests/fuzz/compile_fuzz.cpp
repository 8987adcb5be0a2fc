// Parser and compiler on arbitrary file bytes. A unit that compiles must decode as one run of
// whole instructions from offset 0 to its end, with every jump, skip and body offset landing on
// an instruction boundary inside the unit, and every table index in range. Parsing and compiling
// statement by statement gives the same unit or the same error.
#include "core/text.h"
#include "script/compiler.h"
#include "script/parser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using vesk::script::Cmd;
using vesk::script::Code;

// Compiles each input both whole and streamed, compares the outcomes, then walks the bytecode of a
// unit that compiled. The walk in check steps by lengthAt and reads operands with u32At, which
// takes four bytes low byte first and has no bounds check, so an instruction must be known to fit
// before its operands are read. A broken rule ends in abort, which the fuzzer reports as a crash.
std::uint32_t u32At(const Code& c, std::size_t at) {
    return static_cast<std::uint32_t>(c.bytecode[at]) | static_cast<std::uint32_t>(c.bytecode[at + 1]) << 8 |
           static_cast<std::uint32_t>(c.bytecode[at + 2]) << 16 | static_cast<std::uint32_t>(c.bytecode[at + 3]) << 24;
}

// Length of the instruction at `pc`, or 0 for an unknown opcode.
std::size_t lengthAt(const Code& c, std::size_t pc) {
    // Lengths include the opcode byte, so 5 is an opcode and one 32-bit operand. A command with
    // operands that is not listed falls to the default length of 1, and the walk would then take
    // its operands for opcodes.
    switch (static_cast<Cmd>(c.bytecode[pc])) {
    case Cmd::PushInt: case Cmd::PushFloat: case Cmd::PushString: case Cmd::PushFunction: case Cmd::LoadVar:
    case Cmd::StoreVar: case Cmd::GetMember: case Cmd::SetMember: case Cmd::RefVar: case Cmd::RefMember:
    case Cmd::Jump: case Cmd::JumpIfFalse: case Cmd::JumpIfTrue: case Cmd::MakeArray: case Cmd::MakeMap:
    case Cmd::Thread: case Cmd::ThreadInGroup: case Cmd::Event: case Cmd::EventIf: case Cmd::ForeachBegin:
    case Cmd::ForeachNext: case Cmd::ForeachReverseBegin: case Cmd::ForeachReverseNext: return 5;
    case Cmd::LoadLocal: case Cmd::StoreLocal: case Cmd::RefLocal: return 3;
    case Cmd::UpdateLocal: return 4;
    case Cmd::UpdateVar: case Cmd::UpdateMember: return 6;
    case Cmd::UpdateIndex: case Cmd::UpdateCurrent: case Cmd::Unary: case Cmd::Binary: case Cmd::Call: return 2;
    case Cmd::Macro: return 8;
    case Cmd::ParamDefault: return 7;
    default: return c.bytecode[pc] < vesk::script::kCmdCount ? 1 : 0;
    }
}

void check(const Code& c) {
    const std::size_t size = c.bytecode.size();
    // One slot more than there are bytes, because a jump may land exactly on the end of the unit.
    std::vector<bool> starts(size + 1, false);
    std::vector<std::size_t> targets;
    std::size_t pc = 0;
    while (pc < size) {
        starts[pc] = true;
        const std::size_t len = lengthAt(c, pc);
        // A length of 0 must stop here, or pc would never advance; the size test keeps the operand
        // reads below inside the bytecode.
        if (len == 0 || pc + len > size) std::abort();
        const auto cmd = static_cast<Cmd>(c.bytecode[pc]);
        const std::size_t next = pc + len;
        switch (cmd) {
        case Cmd::Jump: case Cmd::JumpIfFalse: case Cmd::JumpIfTrue: case Cmd::Thread: case Cmd::ThreadInGroup:
        case Cmd::ForeachBegin: case Cmd::ForeachNext: case Cmd::ForeachReverseBegin: case Cmd::ForeachReverseNext:
        case Cmd::Macro: case Cmd::ParamDefault:
            // The offset fills the instruction's last four bytes and counts from the next
            // instruction. Cutting the sum to 32 bits lets backward jumps wrap: next 20 plus
            // 0xFFFFFFF6 gives 10.
            targets.push_back(static_cast<std::uint32_t>(next + u32At(c, next - 4)));
            break;
        case Cmd::PushString: case Cmd::LoadVar: case Cmd::StoreVar: case Cmd::GetMember: case Cmd::SetMember:
        case Cmd::RefVar: case Cmd::RefMember: case Cmd::UpdateVar: case Cmd::UpdateMember:
            if (u32At(c, pc + 1) >= c.strings.size()) std::abort();
            break;
        case Cmd::PushFunction:
            if (u32At(c, pc + 1) >= c.refs.size()) std::abort();
            break;
        case Cmd::Event: case Cmd::EventIf:
            if (u32At(c, pc + 1) >= c.handlers.size()) std::abort();
            break;
        default: break;
        }
        pc = next;
    }
    starts[size] = true;
    // Targets wait until the walk is done, since a forward jump names a place not yet marked in
    // starts.
    for (std::size_t t : targets)
        if (t > size || !starts[t]) std::abort();
    // Unlike a jump target, a body's entry may not equal size: an instruction has to be there.
    for (const auto& f : c.functions)
        if (f.entry >= size || !starts[f.entry]) std::abort();
    for (const auto& h : c.handlers)
        if (h.entry >= size || !starts[h.entry]) std::abort();
    if (size == 0 || c.bytecode.back() != static_cast<std::uint8_t>(Cmd::EndBody)) std::abort();
    if (c.refs.size() != c.refLines.size() || c.variables.size() != c.variableIndex.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string source = vesk::decodeTextFile({data, size});
    const vesk::script::ParseResult parsed = vesk::script::parse(source);
    // Statement by statement, the loaders' way: the same error, or the same unit.
    vesk::script::ParseResult streamedError;
    const vesk::script::CompileResult streamed = vesk::script::parseAndCompile(source, u"fuzz.script", streamedError);
    if (!parsed.root) {
        // When parsing fails, the streamed run must give no code and the same message, line and
        // column.
        if (streamed.code || streamedError.error != parsed.error || streamedError.line != parsed.line ||
            streamedError.column != parsed.column)
            std::abort();
        return 0;
    }
    const vesk::script::CompileResult r = vesk::script::compile(parsed.root.get(), u"fuzz.script");
    // The whole source parsed, so the streamed run may report no parse error. Any error left comes
    // from compiling, and the negations compare only whether each run produced code.
    if (!streamedError.error.empty() || streamed.error != r.error || streamed.line != r.line ||
        !streamed.code != !r.code)
        std::abort();
    if (r.code && (streamed.code->bytecode != r.code->bytecode || streamed.code->strings != r.code->strings ||
                   streamed.code->topLocals != r.code->topLocals))
        std::abort();
    if (r.code) {
        if (!r.error.empty() || r.line != 0) std::abort();
        check(*r.code);
    } else if (r.error.empty() || r.error.rfind(std::to_string(r.line) + ": ", 0) != 0) {
        std::abort();
    }
    return 0;
}
