#pragma once
// The compilation context shared by the statement and expression compilers. Internal to the
// script library.
#include "script/compiler.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::script {

enum class ScopeKind : std::uint8_t { TopLevel = 0, Function = 1, Handler = 2, Macro = 3 };

// Local slots of one body. A new name always takes slot `count`; slots are never reused.
struct Scope {
    explicit Scope(ScopeKind k) : kind(k) {}
    ScopeKind kind;
    U16Map<std::uint16_t> slots;
    std::uint16_t count = 0;
};

// An enclosing loop: Jump operands still to patch, and the context depth inside its body.
struct LoopRecord {
    std::vector<std::uint32_t> breaks;
    std::vector<std::uint32_t> continues;
    std::int32_t withDepth = 0;
};

class CompileError : public std::runtime_error {
public:
    CompileError(const std::string& message, std::int32_t ln) : std::runtime_error(message), line(ln) {}
    std::int32_t line;
};

class Compiler {
public:
    // Compiles into unit with `top` as the current scope; both must outlive the compiler. The
    // unit is not counted here: its owner (compile's result, or the caller of compileFragment)
    // holds it, so a unit that is not on the heap works too.
    Compiler(Code& unit, Scope& top);

    void statement(const Node* n);
    void expression(const Node* n);
    void assign(const Node* target, std::uint8_t update, const Node* value);
    void reference(const Node* n);
    // Local slot (0 or more), or -1 for a variable of the file.
    std::int32_t resolveVar(const Node* var, bool global);
    void declareParams(const std::vector<Param>& params, const Node* decl);
    void endLoop(std::uint32_t exitPc, std::uint32_t continuePc);
    [[noreturn]] void fail(const std::string& message, const Node* n) const;

    // Emitting. Operands are little-endian.
    void emit(Cmd c) { code->emit(static_cast<std::uint8_t>(c)); }
    void emitByte(std::uint8_t b) { code->emit(b); }
    void emitU16(std::uint32_t v);
    void emitU32(std::uint32_t v);
    void emitName(Cmd c, const std::u16string& name);
    // Appends c and a zero u32 operand; returns the operand's offset for patch().
    std::uint32_t emitJump(Cmd c);
    // A zero u32 operand to patch later (the skip of ParamDefault follows its slot).
    std::uint32_t emitPlaceholder();
    // Makes the 4-byte operand at `operand` reach `target`, relative to the operand's end.
    void patch(std::uint32_t operand, std::uint32_t target);
    void patchU16(std::uint32_t at, std::uint16_t v);
    std::uint32_t here() const;
    void markLine(const Node* n);

    Code* code;
    Scope* scope;
    std::vector<LoopRecord> loops;
    std::int32_t withDepth = 0;
    std::int32_t lastLine = 0;
    bool globalMode = false;
    bool inThread = false;

private:
    // Index of each `refs` entry, so finding a bare name does not scan the whole table.
    U16Map<std::uint32_t> refLookup_;

    std::uint16_t newSlot(const std::u16string& name, const Node* n);
    std::uint32_t refIndex(const Node* ident);
    void registerVariable(const std::u16string& name);
    void loopStatement(const Node* n);
    void functionDecl(const Node* n);
    void eventDecl(const Node* n);
    void macroExpr(const Node* n);
    void threadExpr(const Node* n);
    void breakOrContinue(const Node* n, bool isBreak);
    void returnStatement(const Node* n);
    const Node* operandOf(const Node* n, const char* keyword);
};

// A member name as interned: "$" in front when it was written as a dollar name.
std::u16string memberName(const Node* n);
// The name of a slot reached only by position: 0x1F, which no script name can hold, then the
// slot number in decimal.
std::u16string hiddenName(std::uint32_t slot);

// The i-th child of a node, null past its last.
inline const Node* child(const Node* n, std::size_t i) {
    return i < n->children.size() ? n->children[i].get() : nullptr;
}

} // namespace vesk::script
