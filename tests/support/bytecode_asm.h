#pragma once
// A small bytecode assembler for VM tests and benchmarks: appends instructions with their
// operands to a Code unit and patches forward jumps. Header-only (it needs the script library,
// which only script tests and benchmarks link).
#include "script/code.h"
#include "script/lexer.h"

#include <cstring>
#include <string>

namespace vesk::test {

class BytecodeAsm {
public:
    using Cmd = script::Cmd;
    using Op = script::Op;

    BytecodeAsm() : code(script::Ref<script::Code>::make()) { code->file = u"test.script"; }

    std::uint32_t here() const { return static_cast<std::uint32_t>(code->bytecode.size()); }

    BytecodeAsm& op(Cmd c) { return u8(static_cast<std::uint8_t>(c)); }
    BytecodeAsm& u8(std::uint8_t b) { code->emit(b); return *this; }
    BytecodeAsm& u16(std::uint16_t v) { u8(v & 0xFF); return u8(static_cast<std::uint8_t>(v >> 8)); }
    BytecodeAsm& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    BytecodeAsm& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    BytecodeAsm& f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    std::uint32_t str(const std::u16string& s) { return code->intern(s); }

    // --- instruction helpers -------------------------------------------------------------------
    BytecodeAsm& pushInt(std::int32_t v) { return op(Cmd::PushInt).i32(v); }
    BytecodeAsm& pushFloat(float v) { return op(Cmd::PushFloat).f32(v); }
    BytecodeAsm& pushString(const std::u16string& s) { std::uint32_t i = str(s); return op(Cmd::PushString).u32(i); }
    BytecodeAsm& loadLocal(std::uint16_t n) { return op(Cmd::LoadLocal).u16(n); }
    BytecodeAsm& storeLocal(std::uint16_t n) { return op(Cmd::StoreLocal).u16(n); }
    BytecodeAsm& loadVar(const std::u16string& n) { std::uint32_t i = str(n); return op(Cmd::LoadVar).u32(i); }
    BytecodeAsm& storeVar(const std::u16string& n) { std::uint32_t i = str(n); return op(Cmd::StoreVar).u32(i); }
    BytecodeAsm& binary(Op o) { return op(Cmd::Binary).u8(static_cast<std::uint8_t>(o)); }
    BytecodeAsm& unary(Op o) { return op(Cmd::Unary).u8(static_cast<std::uint8_t>(o)); }
    BytecodeAsm& updateLocal(std::uint16_t n, std::uint8_t b) { return op(Cmd::UpdateLocal).u16(n).u8(b); }
    BytecodeAsm& call(std::uint8_t argc) { return op(Cmd::Call).u8(argc); }
    // A bare name for PushFunction; its refs index.
    std::uint32_t ref(const std::u16string& n, std::int32_t line = 1) {
        for (std::size_t i = 0; i < code->refs.size(); ++i)
            if (code->refs[i] == n) return static_cast<std::uint32_t>(i);
        code->refs.push_back(n);
        code->refLines.push_back(line);
        return static_cast<std::uint32_t>(code->refs.size() - 1);
    }
    BytecodeAsm& pushFunction(const std::u16string& n) { std::uint32_t i = ref(n); return op(Cmd::PushFunction).u32(i); }

    // A jump whose offset is patched later by `bind`; returns the offset's position.
    std::uint32_t jumpForward(Cmd c) {
        op(c);
        std::uint32_t at = here();
        i32(0);
        return at;
    }
    // Points the 4-byte offset at `at` (whose instruction ends at at + 4) to the current end.
    void bind(std::uint32_t at) { patch(at, here()); }
    void patch(std::uint32_t at, std::uint32_t target) {
        std::uint32_t off = target - (at + 4);
        for (int i = 0; i < 4; ++i) code->bytecode[at + i] = static_cast<std::uint8_t>(off >> (8 * i));
    }
    // A jump back to `target`.
    BytecodeAsm& jumpTo(Cmd c, std::uint32_t target) {
        op(c);
        std::uint32_t at = here();
        i32(0);
        patch(at, target);
        return *this;
    }
    // Declares a function starting here.
    void function(const std::u16string& n, std::uint16_t params, std::uint16_t required, std::uint16_t locals) {
        script::Code::FunctionInfo fi;
        fi.name = n;
        fi.entry = here();
        fi.paramCount = params;
        fi.requiredCount = required;
        fi.localCount = locals;
        code->functionIndex.emplace(n, static_cast<std::uint32_t>(code->functions.size()));
        code->functions.push_back(fi);
    }
    void line(std::int32_t l) { code->lines.push_back({here(), l}); }

    // `function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }`, declared here.
    BytecodeAsm& fibFunction() {
        using script::Op;
        function(u"fib", 1, 1, 1);
        loadLocal(0).pushInt(2).binary(Op::Lt);
        const std::uint32_t j = jumpForward(Cmd::JumpIfFalse);
        loadLocal(0).op(Cmd::Return);
        bind(j);
        pushFunction(u"fib").loadLocal(0).pushInt(1).binary(Op::Sub).call(1);
        pushFunction(u"fib").loadLocal(0).pushInt(2).binary(Op::Sub).call(1);
        return binary(Op::Add).op(Cmd::Return);
    }

    script::Ref<script::Code> code;
};

} // namespace vesk::test
