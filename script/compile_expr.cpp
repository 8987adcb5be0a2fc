// Code of expressions, assignments, references, macros and thread bodies.
#include "script/compiler_internal.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vesk::script {

namespace {

// Double -> single precision, rounding to nearest. Values beyond the float range are undefined
// behaviour for a plain cast; they round to the largest float or to infinity as IEEE does.
float toSingle(double d) {
    // NaN needs its own test: it fails every comparison below, so without it the function would
    // turn NaN into FLT_MAX.
    if (std::isnan(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
    // Halfway between FLT_MAX and 2^128: at or above it, nearest-even rounding overflows.
    constexpr double kOverflow = 0x1.ffffffp127;
    // For example 3.4028235e38 lies just above FLT_MAX but below the halfway point and gives
    // FLT_MAX, while 1e39 gives infinity.
    const float big = std::fabs(d) >= kOverflow ? INFINITY : FLT_MAX;
    return d < 0 ? -big : big;
}

// Maps a compound assignment to the operator it applies, which becomes the update byte: AddAssign
// gives Add. Other operators give UpdateCode::Assign, which tells assign() to use a Store, Set or
// Append instruction without an update byte.
std::uint8_t compoundCode(Op op) {
    switch (op) {
    case Op::AddAssign: return static_cast<std::uint8_t>(Op::Add);
    case Op::SubAssign: return static_cast<std::uint8_t>(Op::Sub);
    case Op::MulAssign: return static_cast<std::uint8_t>(Op::Mul);
    case Op::DivAssign: return static_cast<std::uint8_t>(Op::Div);
    case Op::ModAssign: return static_cast<std::uint8_t>(Op::Mod);
    case Op::AndAssign: return static_cast<std::uint8_t>(Op::BitAnd);
    case Op::OrAssign: return static_cast<std::uint8_t>(Op::BitOr);
    case Op::XorAssign: return static_cast<std::uint8_t>(Op::BitXor);
    case Op::ShlAssign: return static_cast<std::uint8_t>(Op::Shl);
    case Op::ShrAssign: return static_cast<std::uint8_t>(Op::Shr);
    case Op::UShrAssign: return static_cast<std::uint8_t>(Op::UShr);
    default: return UpdateCode::Assign;
    }
}

// Clears globalMode for the value parts of an assignment and restores it afterwards.
class PlainMode {
public:
    explicit PlainMode(Compiler& c) : c_(c), saved_(c.globalMode) { c.globalMode = false; }
    ~PlainMode() { c_.globalMode = saved_; }
    PlainMode(const PlainMode&) = delete;
    PlainMode& operator=(const PlainMode&) = delete;

private:
    Compiler& c_;
    bool saved_;
};

} // namespace

// Gives each distinct bare name one entry. refs and refLines are parallel and must be appended
// together; a name used several times keeps the line of its first use.
std::uint32_t Compiler::refIndex(const Node* ident) {
    auto it = refLookup_.find(ident->text);
    if (it != refLookup_.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(code->refs.size());
    code->refs.push_back(ident->text);
    code->refLines.push_back(ident->line);
    refLookup_.emplace(ident->text, index);
    return index;
}

// Emits operands first and then the instruction that consumes them. Callers such as an expression
// statement follow it with a single Pop, so each case has to leave exactly one value on the stack.
// The code relies on fail() not returning.
void Compiler::expression(const Node* n) {
    markLine(n);
    switch (n->kind) {
    case N::Int:
        emit(Cmd::PushInt);
        // The low 32 bits, taken in unsigned arithmetic: literals beyond 32 bits wrap.
        emitU32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n->intValue)));
        return;
    case N::Float: {
        const float f = toSingle(n->floatValue);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        emit(Cmd::PushFloat);
        emitU32(bits);
        return;
    }
    case N::String: emitName(Cmd::PushString, n->text); return;
    case N::Char:
        emit(Cmd::PushInt);
        // Only the low 16 bits are kept and then widened without sign, so 0xFFFF is pushed as
        // 65535 and not as -1.
        emitU32(static_cast<std::uint16_t>(static_cast<std::uint64_t>(n->intValue)));
        return;
    case N::True: emit(Cmd::PushTrue); return;
    case N::False: emit(Cmd::PushFalse); return;
    case N::Null: emit(Cmd::PushNull); return;
    case N::This: emit(Cmd::PushThis); return;
    case N::Current: emit(Cmd::PushCurrent); return;
    case N::SkipFrame:
        // SkipFrame itself leaves no value (the waiting loops in statement() use it without a
        // Pop), so PushFrameTime supplies the result of the expression, after the skip.
        emit(Cmd::SkipFrame);
        emit(Cmd::PushFrameTime);
        return;
    case N::Var: {
        // A negative slot means that the name is not a local here, and the variable is then
        // reached by name.
        const std::int32_t slot = resolveVar(n, globalMode);
        if (slot >= 0) {
            emit(Cmd::LoadLocal);
            emitU16(static_cast<std::uint32_t>(slot));
        } else {
            emitName(Cmd::LoadVar, n->text);
        }
        return;
    }
    case N::Ident:
        emit(Cmd::PushFunction);
        // The operand is an index into refs, not into functions: what the name stands for is
        // settled by the linker.
        emitU32(refIndex(n));
        return;
    case N::WithMember:
        emit(Cmd::PushCurrent);
        emitName(Cmd::GetMember, memberName(n));
        return;
    case N::Member:
        expression(child(n, 0));
        emitName(Cmd::GetMember, memberName(n));
        return;
    case N::Index:
        // An index node with one child is the empty "[]" form. It has no value to read and is
        // handled only as an assignment target.
        if (n->children.size() < 2) fail("'[]' can only be assigned to", n);
        expression(child(n, 0));
        expression(child(n, 1));
        emit(Cmd::GetIndex);
        return;
    case N::Call: {
        expression(child(n, 0));
        // The children are the callee and the arguments, so 256 children mean 255 arguments, the
        // most the byte operand can hold. With 256 arguments the count would wrap to 0.
        if (n->children.size() > 256) fail("Too many parameters for function", n);
        for (std::size_t i = 1; i < n->children.size(); ++i) expression(child(n, i));
        emit(Cmd::Call);
        emitByte(static_cast<std::uint8_t>(n->children.size() - 1));
        return;
    }
    case N::Unary:
        if (n->op == Op::PreInc || n->op == Op::PreDec) {
            // An increment has no value expression; the null value makes assign() emit only the
            // target and the update byte.
            assign(child(n, 0), n->op == Op::PreInc ? UpdateCode::PreInc : UpdateCode::PreDec, nullptr);
        } else if (n->op == Op::Ref) {
            reference(child(n, 0));
        } else {
            expression(child(n, 0));
            emit(Cmd::Unary);
            emitByte(static_cast<std::uint8_t>(n->op));
        }
        return;
    case N::Postfix:
        assign(child(n, 0), n->op == Op::PostInc ? UpdateCode::PostInc : UpdateCode::PostDec, nullptr);
        return;
    case N::Binary:
        // No short circuit: both operands always run, for && and || and the conditional too.
        expression(child(n, 0));
        expression(child(n, 1));
        emit(Cmd::Binary);
        emitByte(static_cast<std::uint8_t>(n->op));
        return;
    case N::Assign: assign(child(n, 0), compoundCode(n->op), child(n, 1)); return;
    case N::ArrayLit:
    case N::MapLit: {
        // Children alternate between keys and values, and the operand counts both: a map of two
        // pairs writes 4.
        if (n->kind == N::MapLit && n->children.size() % 2 != 0) fail("map literal needs key/value pairs", n);
        for (const NodePtr& e : n->children) expression(e.get());
        emit(n->kind == N::ArrayLit ? Cmd::MakeArray : Cmd::MakeMap);
        emitU32(static_cast<std::uint32_t>(n->children.size()));
        return;
    }
    case N::Keys: expression(child(n, 0)); emit(Cmd::Keys); return;
    case N::Values: expression(child(n, 0)); emit(Cmd::Values); return;
    case N::Defined: {
        const Node* e = child(n, 0);
        // Container and index are left as two separate values so that DefinedIndex can test the
        // element without a GetIndex reading it first. Other operands are evaluated normally and
        // their value is tested.
        if (e->kind == N::Index && e->children.size() == 2) {
            expression(child(e, 0));
            expression(child(e, 1));
            emit(Cmd::DefinedIndex);
        } else {
            expression(e);
            emit(Cmd::Defined);
        }
        return;
    }
    case N::Load:
        // The second child is evaluated before the first, so LoadWith finds the group beneath the
        // value to load.
        if (const Node* group = child(n, 1)) {
            expression(group);
            expression(child(n, 0));
            emit(Cmd::LoadWith);
        } else {
            expression(child(n, 0));
            emit(Cmd::Load);
        }
        return;
    case N::Macro: macroExpr(n); return;
    case N::Thread: threadExpr(n); return;
    case N::FunctionExpr: fail("anonymous functions are not supported", n);
    default: fail(std::string("unexpected expression ") + nodeName(n->kind), n);
    }
}

// Emits the target's container and index, then the value, then one store or update instruction.
// value is null for increments. The result stays on the stack as the value of the expression: a
// member target with AddAssign and the value 2 gives the object, PushInt 2, then UpdateMember with
// the name and the Add byte.
void Compiler::assign(const Node* target, std::uint8_t update, const Node* value) {
    const bool plain = update == UpdateCode::Assign;
    auto emitValue = [&] {
        if (!value) return;
        // In a global declaration only the target is resolved in global mode; variables on the
        // right-hand side are looked up in the ordinary way.
        PlainMode pm(*this);
        expression(value);
    };
    switch (target->kind) {
    case N::Current:
        emitValue();
        emit(plain ? Cmd::StoreCurrent : Cmd::UpdateCurrent);
        if (!plain) emitByte(update);
        return;
    case N::Var: {
        // Resolved before the value so that a new local already exists when the value names it.
        const std::int32_t slot = resolveVar(target, globalMode);
        emitValue();
        if (slot >= 0) {
            emit(plain ? Cmd::StoreLocal : Cmd::UpdateLocal);
            emitU16(static_cast<std::uint32_t>(slot));
        } else {
            emitName(plain ? Cmd::StoreVar : Cmd::UpdateVar, target->text);
        }
        if (!plain) emitByte(update);
        return;
    }
    case N::WithMember:
    case N::Member:
        // The object is compiled without PlainMode, because the variable at the root of the target
        // is the one a global declaration names.
        if (target->kind == N::WithMember) emit(Cmd::PushCurrent);
        else expression(child(target, 0));
        emitValue();
        emitName(plain ? Cmd::SetMember : Cmd::UpdateMember, memberName(target));
        if (!plain) emitByte(update);
        return;
    case N::Index:
        // The empty "[]" target appends. There is no existing element to update, so compound
        // assignments and increments are refused.
        if (target->children.size() < 2) {
            if (!plain || !value) fail("'[]' only supports plain assignment", target);
            expression(child(target, 0));
            emitValue();
            emit(Cmd::Append);
            return;
        }
        expression(child(target, 0));
        {
            // The index is a value part too: for a global target with a variable as index, global
            // mode applies to the container but not to the index.
            PlainMode pm(*this);
            expression(child(target, 1));
        }
        emitValue();
        emit(plain ? Cmd::SetIndex : Cmd::UpdateIndex);
        if (!plain) emitByte(update);
        return;
    default: fail(std::string("cannot assign to ") + nodeName(target->kind), target);
    }
}

// Only the last step becomes a reference; the object or container before it is evaluated as a
// value. For a member of a member, the inner one is read with GetMember and the outer one gets
// RefMember. Expressions that are not variables, members or elements fall back to their plain
// value.
void Compiler::reference(const Node* n) {
    switch (n->kind) {
    case N::Var: {
        // Global mode is deliberately not passed on: taking a reference resolves the variable as
        // an ordinary use would.
        const std::int32_t slot = resolveVar(n, false);
        if (slot >= 0) {
            emit(Cmd::RefLocal);
            emitU16(static_cast<std::uint32_t>(slot));
        } else {
            emitName(Cmd::RefVar, n->text);
        }
        return;
    }
    case N::WithMember:
        emit(Cmd::PushCurrent);
        emitName(Cmd::RefMember, memberName(n));
        return;
    case N::Member:
        expression(child(n, 0));
        emitName(Cmd::RefMember, memberName(n));
        return;
    case N::Index:
        // RefIndex needs an index value; "@a[]" has none.
        if (n->children.size() < 2) fail("'@' needs an index inside '[]'", n);
        expression(child(n, 0));
        expression(child(n, 1));
        emit(Cmd::RefIndex);
        return;
    default: expression(n); return;
    }
}

// Child 0 is the body and the rest are arguments. The arguments are compiled first, in the
// enclosing scope, then come the Macro instruction, a Jump over the body, and the body ending in
// EndFragment.
void Compiler::macroExpr(const Node* n) {
    const std::size_t argc = n->children.size() - 1;
    if (argc > 255) fail("Too many parameters for macro", n);
    for (std::size_t i = 1; i < n->children.size(); ++i) expression(child(n, i));
    emit(Cmd::Macro);
    emitByte(static_cast<std::uint8_t>(argc));
    // The number of locals is known only once the body is compiled, so a zero is written here and
    // replaced through patchU16.
    const std::uint32_t localCountAt = here();
    emitU16(0);
    const std::uint32_t bodyOffset = emitPlaceholder();
    // Code that creates the macro must not run into its body, so this jump leads past EndFragment.
    const std::uint32_t over = emitJump(Cmd::Jump);
    patch(bodyOffset, here());

    // Arguments are reached by position only ($0 .. $n-1).
    Scope body(ScopeKind::Macro);
    // body lives on this function's stack, so scope has to point back to the saved one before
    // returning.
    Scope* savedScope = std::exchange(scope, &body);
    // The argument slots are made before the body is compiled so that they are the first ones of
    // the new scope, matching the argument positions.
    for (std::size_t i = 0; i < argc; ++i) newSlot(hiddenName(static_cast<std::uint32_t>(i)), n);
    std::vector<LoopRecord> savedLoops = std::exchange(loops, {});
    const bool savedThread = std::exchange(inThread, false);
    expression(child(n, 0));
    emit(Cmd::EndFragment);
    // The count covers the argument slots as well as the locals the body added.
    patchU16(localCountAt, body.count);
    scope = savedScope;
    loops = std::move(savedLoops);
    inThread = savedThread;
    patch(over, here());
}

// Child 0 is the body, the optional child 1 the group. The body is placed in line behind a Jump,
// so the starting code continues after it while the new thread enters at the body offset.
void Compiler::threadExpr(const Node* n) {
    std::uint32_t bodyOffset = 0;
    if (const Node* group = child(n, 1)) {
        expression(group);
        // emitJump serves here only to write the opcode with an operand to be patched; the
        // starting code does not branch at this instruction.
        bodyOffset = emitJump(Cmd::ThreadInGroup);
    } else {
        bodyOffset = emitJump(Cmd::Thread);
    }
    const std::uint32_t over = emitJump(Cmd::Jump);
    patch(bodyOffset, here());
    // The body shares the enclosing scope: the new thread starts with a copy of its locals.
    std::vector<LoopRecord> savedLoops = std::exchange(loops, {});
    // Contexts opened outside do not count for loops in the body. A loop directly in the body
    // records depth 0 even when the thread statement stands inside two nested with blocks, so a
    // break closes only what the body itself opened.
    const std::int32_t savedDepth = std::exchange(withDepth, 0);
    // While this is set, a return in a function's thread ends the body instead of returning a
    // value, and function declarations are refused.
    const bool savedThread = std::exchange(inThread, true);
    statement(child(n, 0));
    // Ends the thread when control runs off the end of its body; without it, execution would go on
    // into the code after the body.
    emit(Cmd::EndBody);
    loops = std::move(savedLoops);
    withDepth = savedDepth;
    inThread = savedThread;
    patch(over, here());
}

} // namespace vesk::script
