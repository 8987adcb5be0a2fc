// The interpreter loop: one dense switch over the opcode byte. Operands are decoded inline; the
// common cases (int and float arithmetic, plain locals, bool conditions) are handled here
// without calls; everything else goes to the VM's out-of-line services.
#include "script/vm.h"

#include "core/log.h"
#include "core/text.h"
#include "script/hot_code.h"
#include "script/lexer.h"

#include <bit>
#include <cstring>

#if defined(__GNUC__)
#define VESK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VESK_UNLIKELY(x) (x)
#endif

namespace vesk::script {

VESK_HOT_INLINE Frame::Frame(FrameKind k, Code* c, std::uint32_t p, Object* self, Ref<Env>&& e,
                             std::uint32_t args, std::uint64_t stack, std::uint64_t contexts)
    : kind(k), code(c), pc(p), thisObj(self), env(std::move(e)), argCount(args), stackBase(stack),
      contextDepth(contexts) {}

namespace {

inline float readF32(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

inline Value derefValue(const Value& v) {
    if (v.is(Tag::Reference)) return v.refObj()->getter();
    return v;
}

[[noreturn]] void badBytecode() { throw ScriptError::general("Corrupt bytecode"); }

// The int-int and float-float cases of the arithmetic and comparison operators, on the tags and
// words of the operands; an undefined tag when the operands or the operator need the general
// path. Returned by value, so that every way through stays in registers.
[[gnu::always_inline]] inline Scalar scalarOp(std::uint8_t op, Tag ta, std::uint32_t a, Tag tb, std::uint32_t b) {
    const auto flag = [](bool c) { return Scalar{Tag::Bool, c ? 1u : 0u}; };
    constexpr Scalar kGeneral{Tag::Undefined, 0};
    if (ta == Tag::Int && tb == Tag::Int) {
        const auto x = static_cast<std::int32_t>(a), y = static_cast<std::int32_t>(b);
        const auto integer = [](std::uint32_t w) { return Scalar{Tag::Int, w}; };
        switch (static_cast<Op>(op)) {
        case Op::Add: return integer(a + b);
        case Op::Sub: return integer(a - b);
        case Op::Mul: return integer(a * b);
        case Op::Eq: return flag(x == y);
        case Op::Ne: return flag(x != y);
        case Op::Lt: return flag(x < y);
        case Op::Le: return flag(x <= y);
        case Op::Gt: return flag(x > y);
        case Op::Ge: return flag(x >= y);
        case Op::Div:
            if (y == 0 || y == -1) return kGeneral;
            return integer(static_cast<std::uint32_t>(x / y));
        case Op::Mod:
            if (y == 0 || y == -1) return kGeneral;
            return integer(static_cast<std::uint32_t>(x % y));
        case Op::BitAnd: return integer(a & b);
        case Op::BitOr: return integer(a | b);
        case Op::BitXor: return integer(a ^ b);
        default: return kGeneral;
        }
    }
    if (ta == Tag::Float && tb == Tag::Float) {
        const float x = std::bit_cast<float>(a), y = std::bit_cast<float>(b);
        const auto number = [](float f) { return Scalar{Tag::Float, std::bit_cast<std::uint32_t>(f)}; };
        switch (static_cast<Op>(op)) {
        case Op::Add: return number(x + y);
        case Op::Sub: return number(x - y);
        case Op::Mul: return number(x * y);
        case Op::Lt: return flag(x < y);
        case Op::Le: return flag(x <= y);
        case Op::Gt: return flag(x > y);
        case Op::Ge: return flag(x >= y);
        case Op::Eq: return flag(x == y);
        case Op::Ne: return flag(x != y);
        default: return kGeneral;
        }
    }
    return kGeneral;
}

// The same into `r`; false when the general path is needed.
[[gnu::always_inline]] inline bool fastScalar(std::uint8_t op, Tag ta, std::uint32_t a, Tag tb, std::uint32_t b,
                                              Scalar& r) {
    r = scalarOp(op, ta, a, tb, b);
    return r.tag != Tag::Undefined;
}

// `i++;` or `i--;` on local a as a statement (the value it would push popped at once): false,
// touching nothing, unless the local is there and holds an int.
[[gnu::always_inline]] inline bool stepLocal(const HotOp& op, Value* locals, std::size_t nLocals) {
    if (op.a >= nLocals) return false;
    Value& s = locals[op.a];
    if (!s.is(Tag::Int)) return false;
    const bool inc = op.op == UpdateCode::PreInc || op.op == UpdateCode::PostInc;
    s.setPlainInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(s.asInt()) + (inc ? 1u : 0xFFFFFFFFu)));
    return true;
}

// The same computed in place into `a` (an int or a float, so nothing is released).
[[gnu::always_inline]] inline bool fastBinary(std::uint8_t op, Value& a, const Value& b) {
    Scalar r;
    if (!fastScalar(op, a.tag(), a.word(), b.tag(), b.word(), r)) return false;
    a.setPlainScalar(r);
    return true;
}

// `s = s + t` on strings whose sum goes straight back into local n (by the StoreLocal after the
// Binary): when the left operand is the string of local n, held only by that local and this
// operand, nobody can see the old text, so the sum may be built in that string itself (growing
// it in place, as a buffer, instead of copying it whole every time).
inline bool appendsInPlace(const Value& a, const std::u16string& right, std::uint16_t n, const Value* locals,
                           std::size_t localCount) {
    if (!a.is(Tag::String) || a.strObj()->count != 2) return false;
    if (n >= localCount || !locals[n].is(Tag::String) || locals[n].strObj() != a.strObj()) return false;
    return a.str().size() + right.size() <= kMaxStringLength;
}

} // namespace

// What the fast loop shares with execute: the fetch count of this run, the part of it already
// added to the VM's instruction counter, the budget, and that counter (reached through here so
// that the loop needs no VM pointer among the values it keeps in registers).
struct HotRegs {
    std::uint64_t steps;
    std::uint64_t counted;
    std::uint64_t budget;
    std::uint64_t* instructionCount;

    // Takes the loop's count of fetches still allowed and adds what it ran to the counter.
    void hand(std::uint64_t left) noexcept {
        const std::uint64_t now = budget - left;
        *instructionCount += now - counted;
        counted = now;
        steps = now;
    }
};

// The fast loop: the instructions and operand kinds that dominate real scripts (locals, int and
// float arithmetic, bool jumps, array reads, calls of the unit's own functions and returns into
// script callers), run from the unit's decoded form (hot_code.h) with the stack top, the entry
// and the step count in registers. Each handler first checks everything that could make its
// instructions do more than their common case (references, other kinds, errors of any sort, a
// full stack); if anything does, a joined entry falls back to its first instruction alone, and
// a single one stops the loop before fetching it so that execute's general handler runs it. So
// nothing here throws a ScriptError, and every instruction counts and behaves exactly as in the
// general handlers.
namespace {

// The `$` variable named by string k of the running frame's object, at the place its unit
// keeps; null when there is none or it holds a reference.
Value* keptPlainVar(ThreadObj* t, std::int32_t k) {
    const Frame& f = t->frames.back();
    if (!f.thisObj) return nullptr;
    Value* v = f.code->keptVariable(static_cast<std::uint32_t>(k), *f.thisObj);
    return v && !v->is(Tag::Reference) ? v : nullptr;
}

// Runs a LoadVar, StoreVar, VarStorePop or VarStepPop entry with the stack top at sp: only at
// the place kept for the name and with no reference involved. Gives whether it ran and the new
// top; when it did not, nothing was done and the entry is the general handlers'. The answer is
// never read from the stack top itself: a thread that has pushed nothing yet has no stack
// storage, and its top is null. The top goes in and out by value, so that the fast loop can
// keep its own in a register.
struct VarStep {
    bool done;
    Value* sp;
};
[[gnu::noinline]] VarStep hotVar(ThreadObj* t, const HotOp& op, Value* sp) {
    Value* v = keptPlainVar(t, op.k);
    if (!v) return {false, sp};
    switch (static_cast<HotKind>(op.kind)) {
    case HotKind::LoadVar:
        if (sp == t->stack.capacityEnd()) return {false, sp};
        new (sp) Value(*v);
        return {true, sp + 1};
    case HotKind::StoreVar:
        if (sp == t->stack.begin() || sp[-1].is(Tag::Reference)) return {false, sp};
        *v = sp[-1];
        return {true, sp};
    case HotKind::VarStorePop:
        if (sp == t->stack.begin() || sp[-1].is(Tag::Reference)) return {false, sp};
        *v = std::move(sp[-1]);
        (--sp)->~Value();
        return {true, sp};
    default: {  // VarStepPop: `$i++;` on an int variable
        if (!v->is(Tag::Int)) return {false, sp};
        const bool inc = op.op == UpdateCode::PreInc || op.op == UpdateCode::PostInc;
        v->setPlainInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(v->asInt()) + (inc ? 1u : 0xFFFFFFFFu)));
        return {true, sp};
    }
    }
}

// A key a map lookup takes as it is: reading it runs no getter and evaluates no macro.
inline bool isPlainKey(const Value& key) { return !key.is(Tag::Reference) && !key.is(Tag::Macro); }

// Replaces `slot` (the object) with o's function `function` bound to o, named `name`: what
// reading that member gives.
[[gnu::noinline]] void bindMember(Value& slot, Object* o, std::int32_t function, const std::u16string& name) {
    Ref<FuncObj> fn = Ref<FuncObj>::make();
    fn->code = o->code;
    fn->functionIndex = function;
    fn->boundObject = Ref<Object>(o);
    fn->name = name;
    slot = Value::function(fn.get());
}

} // namespace

void VM::enterMemberOfOwnUnit(ThreadObj* t, int argc) {
    const std::size_t at = t->stack.size() - static_cast<std::size_t>(argc) - 1;
    const Value& callee = t->stack[at];
    Code& code = *t->frames.back().code;
    Object* o = callee.objectPtr();
    const std::uint32_t k = callee.memberCallName() - 1;
    const std::int32_t fi = static_cast<std::int32_t>(callee.memberCallWord() - 1);
    // As Code::keptMember, but also for a destroyed object: the value its GetMember would have
    // bound calls the function all the same.
    const Code::MemberSlot* m = k < code.memberSlots.size() ? &code.memberSlots[k] : nullptr;
    if (m && m->unit && o->code && m->unit == o->code->serial && m->cls == o->cls && m->function == fi &&
        static_cast<std::size_t>(fi) < o->code->functions.size()) {
        enterFunction(t, o->code, fi, Ref<Object>(o), argc);
        return;
    }
    Value member = getMember(Value::object(o), code.strings[k]);
    t->stack[at] = std::move(member);
    pushCall(t, argc);
}

void VM::runHot(ThreadObj* t, HotRegs& r) {
    // Where a frame whose pc lies past its unit stops the loop; its pc is left as it is.
    static const HotOp kStop{};
    // Only what nearly every instruction uses is kept in variables, so that the compiler can
    // keep it in registers; the frame, its unit and the stack's bounds are read where needed.
    const HotOp* p;
    Value* locals;
    std::size_t nLocals;
    Value* sp;
    // Fetches still allowed in this run: the step count is budget - left.
    std::uint64_t left = r.budget - r.steps;

    auto load = [&] {
        const Frame& f = t->frames.back();
        Code& code = *f.code;
        const std::size_t codeSize = code.bytecode.size();
        if (code.hot.size() != codeSize + 1) buildHotCode(code);
        p = f.pc <= codeSize ? code.hot.data() + f.pc : &kStop;
        if (f.env) {
            locals = f.env->slots.data();
            nLocals = f.env->slots.size();
        } else {
            locals = nullptr;
            nLocals = 0;
        }
        sp = t->stack.end();
    };
    // Hands the registers back before anything that may look at the thread or throw.
    auto store = [&] {
        t->stack.setEnd(sp);
        if (Frame& f = t->frames.back(); p != &kStop) f.pc = static_cast<std::uint32_t>(p - f.code->hot.data());
        r.hand(left);
    };
    // Whether the top frame f, running `code`, may call its unit's function `info` with argc
    // arguments here.
    auto callable = [&](const Frame* f, const Code* code, const Code::FunctionInfo& info, int argc)
                        __attribute__((always_inline)) {
        // f is the top frame: the thread has (f - first frame) + 1 frames, measured in bytes.
        const std::size_t below = static_cast<std::size_t>(reinterpret_cast<const char*>(f) -
                                                           reinterpret_cast<const char*>(t->frames.data()));
        return argc >= info.requiredCount && argc <= info.paramCount && below < (kMaxCallDepth - 1) * sizeof(Frame) &&
               info.entry <= code->bytecode.size();
    };
    // The same for a call whose count and entry its decoded form has checked: whether another
    // frame is allowed.
    auto roomForCall = [&](const Frame* f) __attribute__((always_inline)) {
        return static_cast<std::size_t>(reinterpret_cast<const char*>(f) -
                                        reinterpret_cast<const char*>(t->frames.data())) <
               (kMaxCallDepth - 1) * sizeof(Frame);
    };
    // What the call handlers hand to the shared entry (enterCall below): the top frame, its unit,
    // the function's entry of that unit, the argument count, the `this` of the call, where the
    // arguments are and the value-stack top after the call is entered. callArgs holds arguments
    // that are not on the stack.
    Frame* callFrame = nullptr;
    Code* callCode = nullptr;
    const Code::FunctionInfo* callInfo = nullptr;
    int callArgc = 0;
    // The `this` of the call, held by the frame from its entry on: a plain pointer, so that
    // handing it over is one count taken in place. A member call's callee value, which may be
    // all that keeps its object, waits in callHeld until the frame holds the object.
    Object* callSelf = nullptr;
    Value callHeld;
    Value* callFrom = nullptr;
    Value* callTop = nullptr;
    Value callArgs[2];
    // Whether the value stack holds at least n values, in bytes (no division by a value's size).
    auto holds = [&](std::size_t n) {
        return static_cast<std::size_t>(reinterpret_cast<const char*>(sp) -
                                        reinterpret_cast<const char*>(t->stack.begin())) >= n * sizeof(Value);
    };
    // The local an assigning form stores to.
    auto storeSlot = [&] { return static_cast<std::size_t>(static_cast<std::uint16_t>(p->target)); };
    auto jump = [&](bool condition, std::uint32_t length) {
        p += condition == static_cast<bool>(p->jumpIf) ? p->target : static_cast<std::int32_t>(length);
    };

    load();
    static const void* const kHot[kHotKindCount] = {
        &&out, &&hPop, &&hPushInt, &&hPushFloat, &&hPushTrue, &&hPushFalse, &&hPushFunction, &&hLoadLocal,
        &&hStoreLocal, &&hGetIndex, &&hAppend, &&hUpdateLocal, &&hBinary, &&hCall, &&hReturn, &&hJump,
        &&hJumpIf, &&hStringAppend, &&hStorePop, &&hStepPop, &&hConstBinary, &&hConstCompareJump,
        &&hCompareJump, &&hLocalConstBinary, &&hLocalConstCompareJump, &&hLocalLocalBinary,
        &&hLocalLocalCompareJump, &&hBinaryStore, &&hConstBinaryStore, &&hLocalConstBinaryStore,
        &&hLocalLocalBinaryStore, &&hLocalReturn, &&hBinaryReturn, &&hFunctionLocalConst,
        &&hVar, &&hVar, &&hVar, &&hVar, &&hPushThis, &&hGetMember, &&hCallValue,
        &&hMemberForCall, &&hMemberCall, &&hThisMemberForCall, &&hSetIndex, &&hSetIndexPop,
        &&hLocalConstBinaryReturn, &&hJumpLocalConstCompareJump, &&hJumpLocalLocalCompareJump,
        &&hThisMemberCallLocals, &&hLocalLocalGetIndex, &&hLocalLocalAppendPop, &&hFunctionLocalConstCall,
        &&hStepPopJumpLocalConstCompareJump, &&hStepPopJumpLocalLocalCompareJump,
    };
    // The entry at p is fetched only when the budget allows all its instructions and every
    // check of its handler passes.
#define HOT_DISPATCH()                                      \
    do {                                                    \
        if (VESK_UNLIKELY(left < p->count)) goto out;       \
        goto* kHot[p->kind];                                \
    } while (0)

    HOT_DISPATCH();

hPop:
    if (sp == t->stack.begin()) goto out;
    --left;
    --sp;
    sp->~Value();
    p += 1;
    HOT_DISPATCH();

hPushInt:
    if (sp == t->stack.capacityEnd()) goto out;
    --left;
    new (sp++) Value(Value::integer(p->k));
    p += 5;
    HOT_DISPATCH();

hPushFloat:
    if (sp == t->stack.capacityEnd()) goto out;
    --left;
    new (sp++) Value(Value::number(std::bit_cast<float>(p->k)));
    p += 5;
    HOT_DISPATCH();

hPushTrue:
hPushFalse:
    if (sp == t->stack.capacityEnd()) goto out;
    --left;
    new (sp++) Value(Value::boolean(static_cast<HotKind>(p->kind) == HotKind::PushTrue));
    p += 1;
    HOT_DISPATCH();

hStringAppend: {
    // `s = s + "literal"` into the local s: the literal is appended without a string of its own.
    const auto k = static_cast<std::uint32_t>(p->k);
    const Code& code = *t->frames.back().code;
    if (k >= code.strings.size() || sp == t->stack.begin()) goto out;
    const std::u16string& right = code.strings[k];
    if (!appendsInPlace(sp[-1], right, p->a, locals, nLocals)) goto out;
    left -= 2;
    p += 7;
    store();  // the string may have to grow
    sp[-1].strObj()->text.append(right);
    HOT_DISPATCH();
}

hPushFunction:
    // Only a function whose value nothing but its Call reads (see findDirectCalls): its index
    // stands in for the value.
    if (sp == t->stack.capacityEnd()) goto out;
    --left;
    new (sp++) Value(Value::integer(p->k));
    p += 5;
    HOT_DISPATCH();

hFunctionLocalConst: {
    // The function and an argument `local op constant` (in target), pushed together.
    if (p->a >= nLocals || t->stack.capacityEnd() - sp < 2) goto hPushFunction;
    Scalar r;
    if (!fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->target),
                    r))
        goto hPushFunction;
    left -= 4;
    new (sp++) Value(Value::integer(p->k));
    new (sp++) Value(Value::scalar(r));
    p += 15;
    HOT_DISPATCH();
}

hFunctionLocalConstCall: {
    // `f(local op constant)` for a function of the running unit: entered as hCall would after
    // FunctionLocalConst, with the argument in callArgs and nothing pushed and taken off again.
    if (p->a >= nLocals) goto hFunctionLocalConst;
    Scalar r;
    if (!fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->target),
                    r))
        goto hFunctionLocalConst;
    Frame* f = &t->frames.back();
    Code* code = f->code.get();
    // k is one of the unit's functions, which takes one argument and starts inside the unit: the
    // entry is decoded only for such a one, and the decoded form is redone whenever the bytecode
    // changes (a fragment whose compile fails and takes its functions back leaves its bytecode
    // longer).
    const Code::FunctionInfo& info = code->functions[static_cast<std::size_t>(p->k)];
    if (!roomForCall(f) || (f->thisObj && f->thisObj->destroyed)) goto hFunctionLocalConst;
    left -= 5;
    p += 17;
    const std::size_t slots = std::max<std::size_t>(info.localCount, 1);
    if (!t->spareEnvs.empty() && slots <= SlotArray::kInline && t->frames.size() != t->frames.capacity()) {
        // The common case of enterCall below, in the running unit with the argument in hand:
        // a kept Env, room for the frame, nothing on the stack to cut.
        f->pc = static_cast<std::uint32_t>(p - code->hot.data());
        {  // the Env goes to the frame before the dispatch
            Ref<Env> env = t->spareEnvs.take();
            Value arg = Value::scalar(r);
            env->slots.refill(slots, &arg, 1);
            locals = env->slots.data();
            nLocals = slots;
            t->frames.emplace_back(FrameKind::Call, code, info.entry, f->thisObj.get(), std::move(env), 1u,
                                   static_cast<std::uint64_t>(sp - t->stack.begin()), t->contexts.size());
        }
        p = code->hot.data() + info.entry;
        HOT_DISPATCH();
    }
    // The entered frame's Env takes callArgs over, which leaves them empty for the next call.
    new (&callArgs[0]) Value(Value::scalar(r));
    callFrame = f;
    callCode = code;
    callInfo = &info;
    callArgc = 1;
    callSelf = f->thisObj.get();
    callFrom = callArgs;
    callTop = sp;
    goto enterCall;
}

hLoadLocal: {
    if (p->a >= nLocals || sp == t->stack.capacityEnd()) goto out;
    const Value& s = locals[p->a];
    if (s.is(Tag::Reference)) goto out;
    --left;
    new (sp++) Value(s);
    p += 3;
    HOT_DISPATCH();
}

hLocalConstBinary:
hLocalConstBinaryReturn: {
    // `local op 3` computed in the one new stack slot; in `return local op 3;` the Return, which
    // may still stop the loop, runs at once.
    if (p->a >= nLocals || sp == t->stack.capacityEnd()) goto hLoadLocal;
    Scalar r;
    if (!fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r))
        goto hLoadLocal;
    const bool returns = static_cast<HotKind>(p->kind) == HotKind::LocalConstBinaryReturn;
    left -= 3;
    new (sp++) Value(Value::scalar(r));
    p += 10;
    if (returns) goto hReturn;
    HOT_DISPATCH();
}

hLocalConstCompareJump: {
    // `local < 3` deciding a jump: the comparison never reaches the stack.
    if (p->a >= nLocals) goto hLoadLocal;
    Scalar r;
    if (!fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r))
        goto hLoadLocal;
    left -= 4;
    jump(r.word != 0, 15);
    HOT_DISPATCH();
}

hLocalLocalBinary: {
    if (p->a >= nLocals || p->b >= nLocals || sp == t->stack.capacityEnd()) goto hLoadLocal;
    Scalar r;
    const Value& x = locals[p->a];
    const Value& y = locals[p->b];
    if (!fastScalar(p->op, x.tag(), x.word(), y.tag(), y.word(), r)) goto hLoadLocal;
    left -= 3;
    new (sp++) Value(Value::scalar(r));
    p += 8;
    HOT_DISPATCH();
}

hLocalLocalCompareJump: {
    if (p->a >= nLocals || p->b >= nLocals) goto hLoadLocal;
    Scalar r;
    const Value& x = locals[p->a];
    const Value& y = locals[p->b];
    if (!fastScalar(p->op, x.tag(), x.word(), y.tag(), y.word(), r)) goto hLoadLocal;
    left -= 4;
    jump(r.word != 0, 13);
    HOT_DISPATCH();
}

// The assigning forms: the result goes straight into local c (p->target) and never reaches the
// stack; StoreLocal's own checks come first, and on any failure the first instruction runs alone.
hBinaryStore: {
    if (sp - t->stack.begin() < 2) goto out;
    if (storeSlot() >= nLocals || locals[storeSlot()].is(Tag::Reference)) goto hBinary;
    Scalar r;
    if (!fastScalar(p->op, sp[-2].tag(), sp[-2].word(), sp[-1].tag(), sp[-1].word(), r)) goto out;
    left -= 3;
    sp -= 2;  // an int or a float each: nothing to release
    locals[storeSlot()].setScalar(r);
    p += 6;
    HOT_DISPATCH();
}

hConstBinaryStore: {
    if (sp == t->stack.begin() || storeSlot() >= nLocals || locals[storeSlot()].is(Tag::Reference)) goto hPushInt;
    Scalar r;
    if (!fastScalar(p->op, sp[-1].tag(), sp[-1].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r)) goto hPushInt;
    left -= 4;
    --sp;  // an int or a float: nothing to release
    locals[storeSlot()].setScalar(r);
    p += 11;
    HOT_DISPATCH();
}

hLocalConstBinaryStore: {
    if (p->a >= nLocals || storeSlot() >= nLocals || locals[storeSlot()].is(Tag::Reference)) goto hLoadLocal;
    Scalar r;
    if (!fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r))
        goto hLoadLocal;
    left -= 5;
    locals[storeSlot()].setScalar(r);
    p += 14;
    HOT_DISPATCH();
}

hLocalLocalBinaryStore: {
    if (p->a >= nLocals || p->b >= nLocals || storeSlot() >= nLocals || locals[storeSlot()].is(Tag::Reference))
        goto hLoadLocal;
    Scalar r;
    const Value& x = locals[p->a];
    const Value& y = locals[p->b];
    if (!fastScalar(p->op, x.tag(), x.word(), y.tag(), y.word(), r)) goto hLoadLocal;
    left -= 5;
    locals[storeSlot()].setScalar(r);
    p += 12;
    HOT_DISPATCH();
}

hStoreLocal: {
    if (p->a >= nLocals || sp == t->stack.begin()) goto out;
    Value& s = locals[p->a];
    const Value& top = sp[-1];
    if (top.is(Tag::Reference) || s.is(Tag::Reference)) goto out;
    --left;
    s = top;
    p += 3;
    HOT_DISPATCH();
}

hStorePop: {
    // An assignment statement: the Pop takes the value off again, so the value moves into the
    // slot instead of being copied and released.
    if (p->a >= nLocals || sp == t->stack.begin()) goto out;
    Value& s = locals[p->a];
    if (sp[-1].is(Tag::Reference) || s.is(Tag::Reference)) goto out;
    left -= 2;
    --sp;
    s = std::move(*sp);
    p += 4;
    HOT_DISPATCH();
}

hGetIndex: {
    // An array read at an int index inside the array, or a map read of a present pair.
    if (sp - t->stack.begin() < 2) goto out;
    const Value& c = sp[-2];
    const Value& i = sp[-1];
    if (c.is(Tag::Map)) {
        if (!isPlainKey(i)) goto out;
        const Value* found = c.mapObj()->find(i);
        if (!found || found->is(Tag::Reference)) goto out;
        --left;
        {
            Value v = *found;
            (--sp)->~Value();  // the key
            sp[-1] = std::move(v);
        }
        p += 1;
        HOT_DISPATCH();
    }
    if (!c.is(Tag::Array) || !i.is(Tag::Int)) goto out;
    const std::vector<Value>& e = c.arrayObj()->elements;
    const std::int64_t n = static_cast<std::int64_t>(e.size());
    const std::int64_t k = i.asInt() < 0 ? i.asInt() + n : i.asInt();
    if (k < 0 || k >= n || e[static_cast<std::size_t>(k)].is(Tag::Reference)) goto out;
    --left;
    {
        Value v = e[static_cast<std::size_t>(k)];
        --sp;  // the int index
        sp[-1] = std::move(v);
    }
    p += 1;
    HOT_DISPATCH();
}

hSetIndex:
hSetIndexPop: {
    // A store into a map: the key and the value are plain, and the pair is new or holds no
    // reference (a reference's setter runs in the general handler). Growth past the pair limit
    // is the general handler's to refuse.
    if (sp - t->stack.begin() < 3) goto out;
    const Value& c = sp[-3];
    if (!c.is(Tag::Map) || !isPlainKey(sp[-2]) || sp[-1].is(Tag::Reference)) goto out;
    MapObj* m = c.mapObj();
    if (m->size() >= kMaxMapPairs) goto out;
    store();  // a new pair may be allocated
    Value& slot = m->at(sp[-2]);
    if (slot.is(Tag::Reference)) goto out;  // a present pair: nothing has changed
    if (static_cast<HotKind>(p->kind) == HotKind::SetIndexPop) {
        left -= 2;
        slot = std::move(sp[-1]);
        sp -= 3;
        for (int k = 2; k >= 0; --k) {  // the value (moved), the key, then the map, as Pop would
            t->stack.setEnd(sp + k);
            sp[k].~Value();
        }
        p += 2;
    } else {
        --left;
        slot = sp[-1];
        Value v = std::move(sp[-1]);
        sp -= 2;  // the moved value, then the key
        sp->~Value();
        sp[-1] = std::move(v);
        p += 1;
    }
    HOT_DISPATCH();
}

hLocalLocalGetIndex: {
    // As hGetIndex on copies of the two locals, which would be pushed and taken off again.
    if (p->a >= nLocals || p->b >= nLocals || sp == t->stack.capacityEnd()) goto hLoadLocal;
    const Value& c = locals[p->a];
    const Value& i = locals[p->b];
    const Value* found = nullptr;
    if (c.is(Tag::Array) && i.is(Tag::Int)) {
        const std::vector<Value>& e = c.arrayObj()->elements;
        const std::int64_t n = static_cast<std::int64_t>(e.size());
        const std::int64_t k = i.asInt() < 0 ? i.asInt() + n : i.asInt();
        if (k >= 0 && k < n) found = &e[static_cast<std::size_t>(k)];
    } else if (c.is(Tag::Map) && isPlainKey(i)) {
        found = c.mapObj()->find(i);
    }
    if (!found || found->is(Tag::Reference)) goto hLoadLocal;
    left -= 3;
    new (sp++) Value(*found);
    p += 7;
    HOT_DISPATCH();
}

hLocalLocalAppendPop: {
    // `a[] = b;` with both locals: b's value goes into a's array, nothing through the stack.
    if (p->a >= nLocals || p->b >= nLocals) goto hLoadLocal;
    const Value& c = locals[p->a];
    const Value& v = locals[p->b];
    if (v.is(Tag::Reference) || !c.is(Tag::Array)) goto hLoadLocal;
    std::vector<Value>& e = c.arrayObj()->elements;
    if (static_cast<std::int64_t>(e.size()) >= kMaxArrayLength) goto hLoadLocal;
    left -= 4;
    p += 8;
    if (e.size() == e.capacity()) store();  // the growth may fail for want of memory
    e.push_back(v);
    HOT_DISPATCH();
}

hAppend: {
    // `a[] = v` on an array that may still grow.
    if (sp - t->stack.begin() < 2) goto out;
    const Value& v = sp[-1];
    const Value& c = sp[-2];
    if (v.is(Tag::Reference) || !c.is(Tag::Array)) goto out;
    std::vector<Value>& e = c.arrayObj()->elements;
    if (static_cast<std::int64_t>(e.size()) >= kMaxArrayLength) goto out;
    --left;
    p += 1;
    if (e.size() == e.capacity()) store();  // the growth may fail for want of memory
    e.push_back(v);
    sp[-2] = std::move(sp[-1]);
    --sp;
    HOT_DISPATCH();
}

hUpdateLocal: {
    if (p->a >= nLocals) goto out;
    Value& s = locals[p->a];
    if (!s.is(Tag::Int)) goto out;
    const std::uint8_t b = p->op;
    if (b >= UpdateCode::PreInc && b <= UpdateCode::PostDec) {
        if (sp == t->stack.capacityEnd()) goto out;
        --left;
        const std::int32_t old = s.asInt();
        const bool inc = b == UpdateCode::PreInc || b == UpdateCode::PostInc;
        const auto nv = static_cast<std::int32_t>(static_cast<std::uint32_t>(old) + (inc ? 1u : 0xFFFFFFFFu));
        s.setPlainInt(nv);
        new (sp++) Value(Value::integer(b >= UpdateCode::PostInc ? old : nv));
        p += 4;
        HOT_DISPATCH();
    }
    if (b == static_cast<std::uint8_t>(Op::Add) && sp != t->stack.begin() && sp[-1].is(Tag::Int)) {
        --left;
        const auto nv = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.asInt()) +
                                                  static_cast<std::uint32_t>(sp[-1].asInt()));
        s.setPlainInt(nv);
        sp[-1].setPlainInt(nv);
        p += 4;
        HOT_DISPATCH();
    }
    goto out;
}

// `$` variables, all kinds in one out-of-line step (see hotVar), so that they leave the
// registers and the dispatch of the other handlers alone.
hVar: {
    const VarStep step = hotVar(t, *p, sp);
    if (!step.done) goto out;
    sp = step.sp;
    left -= p->count;
    p += p->b;
    HOT_DISPATCH();
}

hStepPop:
    if (!stepLocal(*p, locals, nLocals)) goto out;
    left -= 2;
    p += 5;
    HOT_DISPATCH();

hStepPopJumpLocalConstCompareJump:
hStepPopJumpLocalLocalCompareJump: {
    // hStepPop, then the jump entry 5 bytes on, whose instructions the budget check of this entry
    // has allowed too.
    if (!stepLocal(*p, locals, nLocals)) goto out;
    left -= 2;
    const bool localConst = static_cast<HotKind>(p->kind) == HotKind::StepPopJumpLocalConstCompareJump;
    p += 5;
    if (localConst) goto hJumpLocalConstCompareJump;
    goto hJumpLocalLocalCompareJump;
}

hBinary:
    if (sp - t->stack.begin() < 2 || !fastBinary(p->op, sp[-2], sp[-1])) goto out;
    --left;
    --sp;  // an int or a float: nothing to release
    p += 2;
    HOT_DISPATCH();

hCompareJump: {
    Scalar r;
    if (sp - t->stack.begin() < 2 || !fastScalar(p->op, sp[-2].tag(), sp[-2].word(), sp[-1].tag(), sp[-1].word(), r)) goto out;
    left -= 2;
    sp -= 2;  // ints or floats: nothing to release
    jump(r.word != 0, 7);
    HOT_DISPATCH();
}

hConstBinary:
    // `x op 3`: the constant goes straight into the operator.
    if (sp == t->stack.begin() || !fastBinary(p->op, sp[-1], Value::integer(p->k))) goto hPushInt;
    left -= 2;
    p += 7;
    HOT_DISPATCH();

hConstCompareJump: {
    Scalar r;
    if (sp == t->stack.begin() ||
        !fastScalar(p->op, sp[-1].tag(), sp[-1].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r))
        goto hPushInt;
    left -= 3;
    --sp;  // an int or a float: nothing to release
    jump(r.word != 0, 12);
    HOT_DISPATCH();
}

hJump:
    --left;
    p += p->target;
    HOT_DISPATCH();

hJumpLocalConstCompareJump: {
    // A loop's jump back with the condition it reaches; when the condition is not the common
    // case, the jump runs alone and the condition's own entry decides.
    // The condition starts 15 bytes before its untaken way.
    Scalar r;
    if (p->a >= nLocals ||
        !fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), Tag::Int, static_cast<std::uint32_t>(p->k), r)) {
        --left;
        p -= p->b + 15;
        HOT_DISPATCH();
    }
    left -= 5;
    p = (r.word != 0) == static_cast<bool>(p->jumpIf) ? p + p->target : p - p->b;
    HOT_DISPATCH();
}

hJumpLocalLocalCompareJump: {
    // The condition starts 13 bytes before its untaken way.
    Scalar r;
    if (p->a >= nLocals || p->b >= nLocals ||
        !fastScalar(p->op, locals[p->a].tag(), locals[p->a].word(), locals[p->b].tag(), locals[p->b].word(), r)) {
        --left;
        p -= p->k + 13;
        HOT_DISPATCH();
    }
    left -= 5;
    p = (r.word != 0) == static_cast<bool>(p->jumpIf) ? p + p->target : p - p->k;
    HOT_DISPATCH();
}

hJumpIf:
    if (sp == t->stack.begin() || !sp[-1].is(Tag::Bool)) goto out;
    --left;
    --sp;
    jump(sp->asBool(), 5);
    HOT_DISPATCH();

hCall: {
    // A call of the unit's own function marked by findDirectCalls, with the index in the
    // callee slot; everything that would fail or end the thread is left to the general Call.
    const int argc = p->op;
    if (!holds(static_cast<std::size_t>(argc) + 1)) goto out;
    const Value& callee = sp[-argc - 1];
    if (!callee.is(Tag::Int)) goto out;
    Frame* f = &t->frames.back();
    Code* code = f->code.get();
    const std::int32_t fi = callee.asInt();
    if (fi < 0 || static_cast<std::size_t>(fi) >= code->functions.size()) goto out;
    const Code::FunctionInfo& info = code->functions[static_cast<std::size_t>(fi)];
    if (!callable(f, code, info, argc) || (f->thisObj && f->thisObj->destroyed)) goto out;
    --left;
    p += 2;
    callFrame = f;
    callCode = code;
    callInfo = &info;
    callArgc = argc;
    callSelf = f->thisObj.get();
    callFrom = sp - argc;
    callTop = sp - argc - 1;
    goto enterCall;
}

hThisMemberForCall: {
    // `this.f` of a call `this.f(...)` where f is a function of the running unit, the object's.
    if (sp == t->stack.capacityEnd()) goto out;
    const Frame& f = t->frames.back();
    Object* o = f.thisObj.get();
    const Code& code = *f.code;
    if (!o || o->code.get() != &code) goto hPushThis;
    const std::int32_t fi = code.keptMember(static_cast<std::uint32_t>(p->k), *o);
    if (fi < 0) goto hPushThis;
    left -= 2;
    new (sp) Value(Value::object(o));
    (sp++)->setMemberCallWord(static_cast<std::uint32_t>(fi) + 1);
    p += 6;
    HOT_DISPATCH();
}

hThisMemberCallLocals: {
    // `this.f(a, b)` on locals, for a function of the running unit: entered as the member call
    // would, with the locals' values as the arguments, and nothing pushed and taken off again.
    // Anything else runs the instructions one by one, from `this.f`.
    Frame* f = &t->frames.back();
    Object* o = f->thisObj.get();
    Code* code = f->code.get();
    if (!o || o->code.get() != code) goto hThisMemberForCall;
    const std::int32_t fi = code->keptOwnMember(static_cast<std::uint32_t>(p->k), *o);
    if (fi < 0 || static_cast<std::size_t>(fi) >= code->functions.size()) goto hThisMemberForCall;
    const int argc = p->op;
    const auto plainLocal = [&](std::uint16_t a) { return a < nLocals && !locals[a].is(Tag::Reference); };
    if ((argc > 0 && !plainLocal(p->a)) || (argc > 1 && !plainLocal(p->b))) goto hThisMemberForCall;
    const Code::FunctionInfo& info = code->functions[static_cast<std::size_t>(fi)];
    if (!callable(f, code, info, argc)) goto hThisMemberForCall;
    const std::size_t slots = std::max<std::size_t>(info.localCount, static_cast<std::size_t>(argc));
    if (!t->spareEnvs.empty() && slots <= SlotArray::kInline && t->frames.size() != t->frames.capacity()) {
        // The common case of enterCall below, as in hFunctionLocalConstCall: a kept Env that
        // takes copies of the locals straight from the caller's slots, and room for the frame.
        // (An unused local's index is 0: no pointer here leaves the slots or null.)
        const Value* first = locals + p->a;
        const Value* second = locals + p->b;
        left -= p->count;
        p += 6 + 3 * argc + 2;
        f->pc = static_cast<std::uint32_t>(p - code->hot.data());
        {  // the Env goes to the frame before the dispatch
            Ref<Env> env = t->spareEnvs.take();
            env->slots.refillCopies(slots, first, second, static_cast<std::size_t>(argc));
            locals = env->slots.data();
            nLocals = slots;
            t->frames.emplace_back(FrameKind::Call, code, info.entry, o, std::move(env), static_cast<std::uint32_t>(argc),
                                   static_cast<std::uint64_t>(sp - t->stack.begin()), t->contexts.size());
        }
        p = code->hot.data() + info.entry;
        HOT_DISPATCH();
    }
    // The entered frame's Env takes callArgs over, which leaves them empty for the next call.
    if (argc > 0) new (&callArgs[0]) Value(locals[p->a]);
    if (argc > 1) new (&callArgs[1]) Value(locals[p->b]);
    left -= p->count;
    p += 6 + 3 * argc + 2;
    callFrame = f;
    callCode = code;
    callInfo = &info;
    callArgc = argc;
    callSelf = o;
    callFrom = callArgs;
    callTop = sp;
    goto enterCall;
}

hMemberCall: {
    // The Call of a member call site whose callee slot holds an object standing for one of the
    // running unit's or its own unit's functions bound to it (see hMemberForCall); any other
    // callee is a value.
    const int argc = p->op;
    if (!holds(static_cast<std::size_t>(argc) + 1)) goto out;
    Value& callee = sp[-argc - 1];
    if (!callee.is(Tag::Object) || callee.memberCallWord() == 0) goto hCallValue;
    Frame* f = &t->frames.back();
    Code* code = f->code.get();
    Object* self = callee.objectPtr();
    const std::size_t fi = callee.memberCallWord() - 1;
    if (const std::uint32_t name = callee.memberCallName(); name != 0) {
        // The object's own unit, entered only while the member still names that function
        // there, and only once its decoded form is made.
        if (code->keptMember(name - 1, *self) != static_cast<std::int32_t>(fi)) goto out;
        code = self->code.get();
        if (code->hot.size() != code->bytecode.size() + 1) goto out;
    }
    if (fi >= code->functions.size()) goto out;
    const Code::FunctionInfo& info = code->functions[fi];
    if (!callable(f, code, info, argc) || self->destroyed) goto out;
    --left;
    p += 2;
    callSelf = self;
    callHeld = std::move(callee);
    callFrame = f;
    callCode = code;
    callInfo = &info;
    callArgc = argc;
    callFrom = sp - argc;
    callTop = sp - argc - 1;
    goto enterCall;
}

enterCall: {
    // Enters the function (p past the Call) as enterFunction does: the arguments move into the
    // new Env, and the value stack is cut to callTop (nothing above it is left to release: the
    // arguments there have moved, and a callee slot below them holds nothing).
    const Code::FunctionInfo& info = *callInfo;
    const HotOp* hb = callCode->hot.data();
    const std::size_t slots = std::max<std::size_t>(info.localCount, static_cast<std::size_t>(callArgc));
    const bool spare = !t->spareEnvs.empty() && slots <= SlotArray::kInline;
    // Only an allocation can fail here; everything is handed back before one. Otherwise the
    // caller's return point is all the thread needs now, in the caller's unit (another object's
    // function runs in its own).
    if (!spare || t->frames.size() == t->frames.capacity()) store();
    else
        callFrame->pc = static_cast<std::uint32_t>(
            p - (VESK_UNLIKELY(callFrame->code.get() != callCode) ? callFrame->code->hot.data() : hb));
    {  // the Env goes to the frame before the dispatch
        Ref<Env> env;
        if (spare) {
            env = t->spareEnvs.take();
            env->slots.refill(slots, callFrom, static_cast<std::size_t>(callArgc));
        } else {
            env = Ref<Env>(new Env(slots, callFrom, static_cast<std::size_t>(callArgc)));
        }
        const std::uint64_t base = static_cast<std::uint64_t>(callTop - t->stack.begin());
        t->stack.setEnd(callTop);
        // Same unit, and the value stack only shrank: just the frame's own registers change. They
        // come from the Env in hand rather than back from the frame just written.
        locals = env->slots.data();
        nLocals = slots;
        t->frames.emplace_back(FrameKind::Call, callCode, info.entry, callSelf, std::move(env),
                               static_cast<std::uint32_t>(callArgc), base, t->contexts.size());
        if (VESK_UNLIKELY(!callHeld.is(Tag::Undefined))) callHeld = Value();
    }
    p = hb + info.entry;
    sp = callTop;
    HOT_DISPATCH();
}

hPushThis:
    if (sp == t->stack.capacityEnd()) goto out;
    --left;
    if (Object* o = t->frames.back().thisObj.get()) new (sp++) Value(Value::object(o));
    else new (sp++) Value(Value::null());
    p += 1;
    HOT_DISPATCH();

hGetMember: {
    // `o.f` where f was found before as a function of the unit of an object of o's class
    // running o's unit (see the general GetMember): bound without looking the name up.
    if (sp == t->stack.begin() || !sp[-1].is(Tag::Object)) goto out;
    Object* o = sp[-1].objectPtr();
    const Code& code = *t->frames.back().code;
    const auto k = static_cast<std::uint32_t>(p->k);
    const std::int32_t fi = code.keptMember(k, *o);
    if (fi < 0) goto out;
    --left;
    p += 5;
    store();  // the value is allocated
    bindMember(sp[-1], o, fi, code.strings[k]);
    HOT_DISPATCH();
}

hMemberForCall: {
    // The same at a member call site (CallSite::Member): no value is made; the object's value
    // stays, with the function in its spare word, and for a function of the object's own unit
    // (another file's object) the member's name beside it (see Value::memberCallName).
    if (sp == t->stack.begin() || !sp[-1].is(Tag::Object)) goto out;
    Object* o = sp[-1].objectPtr();
    const Code& code = *t->frames.back().code;
    const auto k = static_cast<std::uint32_t>(p->k);
    const std::int32_t fi = code.keptMember(k, *o);
    if (fi < 0) goto out;
    --left;
    sp[-1].setMemberCallWord(static_cast<std::uint32_t>(fi) + 1);
    if (o->code.get() != &code) sp[-1].setMemberCallName(k + 1);
    p += 5;
    HOT_DISPATCH();
}

hCallValue: {
    // A call of a script function value (a member read just before, say), entered as the
    // general Call does; natives, macros and everything that would fail or end the thread are
    // left to it.
    const int argc = p->op;
    if (!holds(static_cast<std::size_t>(argc) + 1)) goto out;
    const Value& callee = sp[-argc - 1];
    if (!callee.is(Tag::Function)) goto out;
    FuncObj* fn = callee.funcObj();
    if (fn->kind != FuncObj::Script || !fn->code) goto out;
    const Code& unit = *fn->code;
    const std::int32_t fi = fn->functionIndex;
    if (fi < 0 || static_cast<std::size_t>(fi) >= unit.functions.size()) goto out;
    const Code::FunctionInfo& info = unit.functions[static_cast<std::size_t>(fi)];
    if (argc < info.requiredCount || argc > info.paramCount || t->frames.size() >= kMaxCallDepth) goto out;
    if (info.entry > unit.bytecode.size() || (fn->boundObject && fn->boundObject->destroyed)) goto out;
    --left;
    p += 2;
    store();  // the Env may be allocated, and the callee's unit may need its decoded form
    {
        // The frame takes the unit and the object over from a value nothing else holds; the
        // value itself goes with the arguments' slots.
        Ref<Code> entered;
        Ref<Object> self;
        if (fn->count == 1) {
            entered = std::move(fn->code);
            self = std::move(fn->boundObject);
        } else {
            entered = fn->code;
            self = fn->boundObject;
        }
        enterFunction(t, std::move(entered), fi, std::move(self), argc);
    }
    load();
    HOT_DISPATCH();
}

// These run their first instruction and go on to the Return, which may still stop the loop.
hLocalReturn:
    if (p->a >= nLocals || sp == t->stack.capacityEnd() || locals[p->a].is(Tag::Reference)) goto out;
    --left;
    new (sp++) Value(locals[p->a]);
    p += 3;
    goto hReturn;

hBinaryReturn:
    if (sp - t->stack.begin() < 2 || !fastBinary(p->op, sp[-2], sp[-1])) goto out;
    --left;
    --sp;  // an int or a float: nothing to release
    p += 2;
    goto hReturn;

hReturn: {
    // A return from a script function into the script function that called it. The stack holds
    // the result above the frame's base (so it is not empty) before the result is looked at.
    Frame* f = &t->frames.back();
    if (f->kind == FrameKind::Nested || f == t->frames.data()) goto out;
    const std::uint64_t base = f->stackBase;
    if (!holds(base + 1) || sp[-1].is(Tag::Reference)) goto out;
    const Frame& caller = f[-1];
    if (caller.thisObj && caller.thisObj->destroyed) goto out;
    const std::uint64_t depth = f->contextDepth;
    --left;
    p += 1;
    {
        const Code* code = f->code.get();  // compared below only while the caller still holds it
        // The result's bytes leave its stack slot as they are, with its count, and go back as
        // they are into one place (the stack or a local): nothing is cleared or released for
        // the move. The slot is cut off at once.
        alignas(Value) unsigned char result[sizeof(Value)];
        std::memcpy(result, static_cast<const void*>(--sp), sizeof(Value));
        t->stack.setEnd(sp);
        if (Env* e = f->env.get();
            e && e->count == 1 && e->slots.isInline() && !t->spareEnvs.full()) {
            // Nothing else holds the Env (no reference to a local outlives the call): its values go
            // now, as they would with it, and the storage serves a later call. Releases run no
            // script.
            e->slots.releaseAll();
            t->spareEnvs.keep(std::move(f->env));
        }
        t->frames.pop_back();
        for (Value* keep = t->stack.begin() + base; sp > keep;) {
            t->stack.setEnd(--sp);  // the stack is whole whenever a release runs
            sp->~Value();
        }
        // Compared in bytes, as above.
        while (static_cast<std::size_t>(reinterpret_cast<const char*>(std::to_address(t->contexts.end())) -
                                        reinterpret_cast<const char*>(t->contexts.data())) >
               depth * sizeof(ContextEntry))
            t->contexts.pop_back();
        --f;  // the caller's frame, now the last
        if (f->code.get() == code && f->pc <= code->bytecode.size() && f->env) {
            // Back in the same unit; the value stack has only shrunk.
            p = code->hot.data() + f->pc;
            locals = f->env->slots.data();
            nLocals = f->env->slots.size();
        } else {
            r.hand(left);  // another unit's decoded form may have to be made
            load();
        }
        // `local = call(...);`: the result goes into the local as the assignment's StoreLocal
        // and Pop would put it (see hStorePop), without passing through the stack.
        if (static_cast<HotKind>(p->kind) == HotKind::StorePop && left >= p->count && p->a < nLocals &&
            !locals[p->a].is(Tag::Reference)) {
            left -= 2;
            // As an assignment: the new value in before the old one is released.
            Value* dst = &locals[p->a];
            alignas(Value) unsigned char old[sizeof(Value)];
            std::memcpy(old, static_cast<const void*>(dst), sizeof(Value));
            std::memcpy(static_cast<void*>(dst), result, sizeof(Value));
            std::launder(reinterpret_cast<Value*>(old))->~Value();
            p += 4;
            goto returned;
        }
        std::memcpy(static_cast<void*>(sp++), result, sizeof(Value));  // below the old top: there is room
    }
returned:
    HOT_DISPATCH();
}

#undef HOT_DISPATCH
out:
    store();
}

Value VM::execute(ThreadObj* t) {
    if (t->frames.empty()) {
        t->state = ThreadState::Finished;
        return Value();
    }
    ValueStack& st = t->stack;
    Frame* f = nullptr;
    Code* code = nullptr;
    const std::uint8_t* bc = nullptr;
    const std::uint8_t* ip = nullptr;
    std::size_t codeSize = 0;
    Value* locals = nullptr;
    std::size_t localCount = 0;
    std::uint64_t steps = 0;
    const std::uint64_t budget = stepBudget;

    auto reload = [&] {
        f = &t->frames.back();
        code = f->code.get();
        bc = code->bytecode.data();
        codeSize = code->bytecode.size();
        ip = bc + f->pc;
        locals = f->env ? f->env->slots.data() : nullptr;
        localCount = f->env ? f->env->slots.size() : 0;
    };
    auto save = [&] { f->pc = static_cast<std::uint32_t>(ip - bc); };
    auto pop = [&]() -> Value {
        Value v = std::move(st.back());
        st.pop_back();
        return v;
    };
    // `steps` counts the fetches of this run: every fetched instruction but the one being run
    // has completed, so it is also the step count the budget is checked against. It is added
    // to instructionCount whenever control leaves the loop (exits, calls out, errors).
    std::uint64_t counted = 0;
    auto flush = [&] {
        instructionCount += steps - counted;
        counted = steps;
    };
    // Before anything that may throw: the frame's pc (for the error's line) and the count of
    // fetched instructions are brought up to date. Nothing catches inside the loop, so ip and
    // steps can stay in registers everywhere else.
    auto sync = [&] {
        if (f) save();
        flush();
    };
    auto slot = [&](std::uint16_t n) -> Value& {
        if (VESK_UNLIKELY(n >= localCount)) {
            sync();
            badBytecode();
        }
        return locals[n];
    };
    auto name = [&](std::uint32_t i) -> const std::u16string& {
        if (VESK_UNLIKELY(i >= code->strings.size())) {
            sync();
            badBytecode();
        }
        return code->strings[i];
    };
    auto need = [&](std::size_t n) {
        if (VESK_UNLIKELY(st.size() < n)) {
            sync();
            badBytecode();
        }
    };
    // Ends the thread: frames dropped (each releasing env, this, code), stacks left as they are.
    auto finish = [&] {
        f = nullptr;
        finishThread(t);
    };
    Object* const noObject = nullptr;
    auto thisObj = [&]() -> Object* { return f->thisObj ? f->thisObj.get() : noObject; };

    reload();
    {
        std::uint8_t op = 0;
        for (;;) {
            if (VESK_UNLIKELY(useFastLoop && code->hot.size() != codeSize + 1)) {
                sync();  // the decoded form is made (or redone after growth) before its first use
                buildHotCode(*code);
            }
            if (useFastLoop && ip < bc + codeSize &&
                code->hot[static_cast<std::size_t>(ip - bc)].kind != static_cast<std::uint8_t>(HotKind::Out)) {
                // The common instructions run in the fast loop, which stops at the first one that
                // needs the general handling below, and at the step budget.
                save();
                HotRegs r{steps, counted, budget, &instructionCount};
                runHot(t, r);
                steps = r.steps;
                counted = r.counted;
                reload();
            }
            if (VESK_UNLIKELY(steps == budget)) {
                sync();
                throw ScriptError::tooLong();
            }
            ++steps;
            const std::size_t at = static_cast<std::size_t>(ip - bc);
            // Compiled code always ends with a terminating instruction; a jump or a unit that
            // runs off the end stops here instead of reading past the bytecode.
            if (VESK_UNLIKELY(at + 8 > codeSize)) {
                if (at >= codeSize || (bc[at] < kCmdCount && codeSize - at < kCmdLength[bc[at]])) {
                    sync();
                    badBytecode();
                }
            }
            op = *ip++;
            // The general handlers may throw anywhere.
            sync();
            switch (static_cast<Cmd>(op)) {
            case Cmd::Nop: break;
            case Cmd::Pop:
                need(1);
                st.pop_back();
                break;
            case Cmd::Dup: need(1); st.push_back(st.back()); break;
            case Cmd::Dup2: {
                need(2);
                Value a = st[st.size() - 2], b = st.back();
                st.push_back(std::move(a));
                st.push_back(std::move(b));
                break;
            }
            case Cmd::PushUndefined: st.emplace_back(); break;
            case Cmd::PushNull: st.push_back(Value::null()); break;
            case Cmd::PushTrue: st.push_back(Value::boolean(true)); break;
            case Cmd::PushFalse: st.push_back(Value::boolean(false)); break;
            case Cmd::PushInt:
                st.push_back(Value::integer(loadLeI32(ip)));
                ip += 4;
                break;
            case Cmd::PushFloat: st.push_back(Value::number(readF32(ip))); ip += 4; break;
            case Cmd::PushString: {
                const std::u16string& s = name(loadLe32(ip));
                ip += 4;
                st.push_back(Value::string(s));
                break;
            }
            case Cmd::PushFunction: {
                const std::uint32_t k = loadLe32(ip);
                ip += 4;
                if (VESK_UNLIKELY(k >= code->linkedFunctions.size())) badBytecode();
                const std::int32_t fi = code->linkedFunctions[k];
                if (fi >= 0) {
                    if (VESK_UNLIKELY(static_cast<std::size_t>(fi) >= code->functions.size())) badBytecode();
                    if (VESK_UNLIKELY(code->callSites.size() != codeSize)) findDirectCalls(*code);
                    if (code->callSites[static_cast<std::size_t>(ip - bc) - 5] == CallSite::Push) {
                        // Only the Call reads this slot, and it calls function fi on this frame's
                        // object without looking at a function value: keep just the index there.
                        st.push_back(Value::integer(fi));
                        break;
                    }
                    Ref<FuncObj> fn = Ref<FuncObj>::make();
                    fn->code = f->code;
                    fn->functionIndex = fi;
                    fn->boundObject = f->thisObj;
                    fn->name = code->functions[static_cast<std::size_t>(fi)].name;
                    st.push_back(Value::function(fn.get()));
                } else {
                    st.push_back(code->linkedValues[k]);
                }
                break;
            }
            case Cmd::PushThis:
                if (Object* o = thisObj()) st.push_back(Value::object(o));
                else st.push_back(Value::null());
                break;
            case Cmd::PushCurrent: st.push_back(ctxCurrent(t)); break;
            case Cmd::PushFrameTime: st.push_back(Value::number(frameDt)); break;

            case Cmd::LoadLocal: {
                const Value& s = slot(loadLe16(ip));
                ip += 2;
                if (VESK_UNLIKELY(s.is(Tag::Reference))) {
                    sync();
                    st.push_back(derefValue(s));
                } else {
                    st.push_back(s);
                }
                break;
            }
            case Cmd::StoreLocal: {
                Value& s = slot(loadLe16(ip));
                ip += 2;
                need(1);
                Value& top = st.back();
                if (VESK_UNLIKELY(top.is(Tag::Reference) || s.is(Tag::Reference))) {
                    sync();
                    Value v = derefValue(top);
                    storeSlot(s, v);
                    st.back() = std::move(v);
                } else {
                    s = top;
                }
                break;
            }
            case Cmd::LoadVar: {
                const std::uint32_t k = loadLe32(ip);
                name(k);
                ip += 4;
                Object* o = thisObj();
                const Value* v = o ? code->findVariable(k, *o) : nullptr;
                st.push_back(v ? derefValue(*v) : Value());
                break;
            }
            case Cmd::StoreVar: {
                const std::uint32_t k = loadLe32(ip);
                const std::u16string& n = name(k);
                ip += 4;
                need(1);
                Value v = derefValue(st.back());
                if (Object* o = thisObj()) {
                    Value* s = code->findVariable(k, *o);
                    storeSlot(s ? *s : o->var(n), v);
                }
                st.back() = std::move(v);
                break;
            }
            case Cmd::GetMember: {
                const std::size_t at = static_cast<std::size_t>(ip - bc) - 1;
                const std::uint32_t k = loadLe32(ip);
                const std::u16string& n = name(k);
                ip += 4;
                need(1);
                if (VESK_UNLIKELY(code->callSites.size() != codeSize)) findDirectCalls(*code);
                // Only the Call reads what a member call site leaves (CallSite::Member): a
                // function bound to an object is left as the object's value with the function
                // in its spare word, and the name beside it when the function is of the object's
                // own unit rather than this one (see Value::memberCallName).
                const bool forCall = code->callSites[at] == CallSite::Member;
                if (st.back().is(Tag::Object)) {
                    // A function of the object's unit read before from this class and unit: the
                    // bound value is made without looking the name up again.
                    Object* o = st.back().objectPtr();
                    if (const std::int32_t fi = code->keptMember(k, *o); fi >= 0) {
                        if (forCall) {
                            st.back().setMemberCallWord(static_cast<std::uint32_t>(fi) + 1);
                            if (o->code.get() != code) st.back().setMemberCallName(k + 1);
                        } else {
                            bindMember(st.back(), o, fi, n);
                        }
                        break;
                    }
                }
                Value target = pop();
                Value r = getMember(target, n);
                if (target.is(Tag::Object) && r.is(Tag::Function)) {
                    Object* o = target.objectPtr();
                    const FuncObj* fn = r.funcObj();
                    // Only a function found by its name in the unit: not a `$` variable's value,
                    // nor one a field of the class hands out.
                    if (fn->kind == FuncObj::Script && o->code && fn->code == o->code && fn->boundObject.get() == o &&
                        !n.empty() && n[0] != u'$' && !o->cls->findField(n) && !o->cls->findMethod(n) &&
                        !o->cls->findEvent(n)) {
                        if (code->memberSlots.size() <= k) code->memberSlots.resize(code->strings.size());
                        code->memberSlots[k] = Code::MemberSlot{o->cls, o->code->serial, fn->functionIndex};
                    }
                }
                if (forCall && r.is(Tag::Function)) {
                    const FuncObj* fn = r.funcObj();
                    if (fn->kind == FuncObj::Script && fn->code.get() == code && fn->boundObject &&
                        fn->functionIndex >= 0 && static_cast<std::size_t>(fn->functionIndex) < code->functions.size()) {
                        Value bound = Value::object(fn->boundObject.get());
                        bound.setMemberCallWord(static_cast<std::uint32_t>(fn->functionIndex) + 1);
                        r = std::move(bound);
                    }
                }
                st.push_back(std::move(r));
                break;
            }
            case Cmd::SetMember: {
                const std::u16string& n = name(loadLe32(ip));
                ip += 4;
                need(2);
                Value v = derefValue(pop());
                Value target = pop();
                setMember(target, n, v);
                st.push_back(std::move(v));
                break;
            }
            case Cmd::GetIndex: {
                need(2);
                {  // an array read at an int index
                    const Value& c = st[st.size() - 2];
                    const Value& i = st.back();
                    if (c.is(Tag::Array) && i.is(Tag::Int)) {
                        const std::vector<Value>& e = c.arrayObj()->elements;
                        const std::int64_t n = static_cast<std::int64_t>(e.size());
                        const std::int64_t k = i.asInt() < 0 ? i.asInt() + n : i.asInt();
                        if (k >= 0 && k < n && !e[static_cast<std::size_t>(k)].is(Tag::Reference)) {
                            Value v = e[static_cast<std::size_t>(k)];
                            st.pop_back();
                            st.back() = std::move(v);
                            break;
                        }
                    }
                }
                Value index = pop();
                Value c = pop();
                st.push_back(indexGet(c, index));
                break;
            }
            case Cmd::SetIndex: {
                need(3);
                Value v = derefValue(pop());
                Value index = pop();
                Value c = pop();
                indexSet(c, index, v);
                st.push_back(std::move(v));
                break;
            }
            case Cmd::Append: {
                need(2);
                Value v = derefValue(pop());
                Value c = derefValue(pop());
                if (!c.is(Tag::Array)) throw ScriptError::notIndexable();
                std::vector<Value>& e = c.arrayObj()->elements;
                if (VESK_UNLIKELY(static_cast<std::int64_t>(e.size()) >= kMaxArrayLength))
                    throw ScriptError::arrayIndex(static_cast<std::int64_t>(e.size()));
                e.push_back(v);
                st.push_back(std::move(v));
                break;
            }

            case Cmd::UpdateLocal: {
                Value& s = slot(loadLe16(ip));
                const std::uint8_t b = ip[2];
                ip += 3;
                // The common counters: an int slot incremented or added to with an int.
                if (s.is(Tag::Int)) {
                    if (b >= UpdateCode::PreInc && b <= UpdateCode::PostDec) {
                        const std::int32_t old = s.asInt();
                        const bool inc = b == UpdateCode::PreInc || b == UpdateCode::PostInc;
                        const auto nv = static_cast<std::int32_t>(static_cast<std::uint32_t>(old) +
                                                                  (inc ? 1u : 0xFFFFFFFFu));
                        s = Value::integer(nv);
                        st.push_back(Value::integer(b >= UpdateCode::PostInc ? old : nv));
                        break;
                    }
                    if (b == static_cast<std::uint8_t>(Op::Add) && !st.empty() && st.back().is(Tag::Int)) {
                        const auto nv = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.asInt()) +
                                                                  static_cast<std::uint32_t>(st.back().asInt()));
                        s = Value::integer(nv);
                        st.back() = Value::integer(nv);
                        break;
                    }
                }
                sync();
                Value operand;
                if (b < 0xF0) {
                    need(1);
                    operand = derefValue(pop());
                }
                Value old = derefValue(s);
                Value nv = update(b < 0xF0 ? b : 0, b, old, operand);
                storeSlot(s, nv);
                st.push_back(b == UpdateCode::PostInc || b == UpdateCode::PostDec ? std::move(old) : std::move(nv));
                break;
            }
            case Cmd::UpdateVar: case Cmd::UpdateMember: case Cmd::UpdateIndex: case Cmd::UpdateCurrent: {
                const Cmd cmd = static_cast<Cmd>(op);
                const std::u16string* n = nullptr;
                std::uint32_t k = 0;
                if (cmd == Cmd::UpdateVar || cmd == Cmd::UpdateMember) {
                    k = loadLe32(ip);
                    n = &name(k);
                    ip += 4;
                }
                const std::uint8_t b = *ip++;
                Value operand;
                if (b < 0xF0) {
                    need(1);
                    operand = derefValue(pop());
                }
                Value old, target, index;
                Object* o = nullptr;
                switch (cmd) {
                case Cmd::UpdateVar:
                    o = thisObj();
                    if (o) {
                        if (const Value* v = code->findVariable(k, *o)) old = derefValue(*v);
                    }
                    break;
                case Cmd::UpdateMember:
                    need(1);
                    target = pop();
                    old = getMember(target, *n);
                    break;
                case Cmd::UpdateIndex:
                    need(2);
                    index = pop();
                    target = pop();
                    old = indexGet(target, index);
                    break;
                default: old = ctxCurrent(t); break;
                }
                Value nv = update(b < 0xF0 ? b : 0, b, old, operand);
                switch (cmd) {
                case Cmd::UpdateVar:
                    if (o) {
                        Value* s = code->findVariable(k, *o);
                        storeSlot(s ? *s : o->var(*n), nv);
                    }
                    break;
                case Cmd::UpdateMember: setMember(target, *n, nv); break;
                case Cmd::UpdateIndex: indexSet(target, index, nv); break;
                default: ctxStore(t, nv); break;
                }
                st.push_back(b == UpdateCode::PostInc || b == UpdateCode::PostDec ? std::move(old) : std::move(nv));
                break;
            }
            case Cmd::StoreCurrent: {
                need(1);
                Value v = derefValue(st.back());
                ctxStore(t, v);
                st.back() = std::move(v);
                break;
            }

            case Cmd::RefLocal: {
                const std::uint16_t n = loadLe16(ip);
                ip += 2;
                const Value& s = slot(n);
                if (s.is(Tag::Reference)) {
                    st.push_back(s);
                    break;
                }
                Ref<Env> env = f->env;
                st.push_back(makeRef(
                    [env, n] { return derefValue(env->slots[n]); },
                    [env, n](const Value& v) { env->slots[n] = v; }));
                break;
            }
            case Cmd::RefVar: {
                const std::u16string& n = name(loadLe32(ip));
                ip += 4;
                Object* o = thisObj();
                if (o) {
                    if (const Value* v = o->findVar(n); v && v->is(Tag::Reference)) {
                        st.push_back(*v);
                        break;
                    }
                }
                Ref<Object> obj(o);
                std::u16string var = n;
                st.push_back(makeRef(
                    [obj, var] {
                        if (!obj) return Value();
                        const Value* v = obj->findVar(var);
                        return v ? derefValue(*v) : Value();
                    },
                    [obj, var](const Value& v) {
                        if (obj) obj->var(var) = v;
                    }));
                break;
            }
            case Cmd::RefMember: {
                const std::u16string& n = name(loadLe32(ip));
                ip += 4;
                need(1);
                Value target = derefValue(pop());
                std::u16string member = n;
                st.push_back(makeRef(
                    [this, target, member] { return getMember(target, member); },
                    [this, target, member](const Value& v) { setMember(target, member, v); }));
                break;
            }
            case Cmd::RefIndex: {
                need(2);
                Value index = resolve(pop());
                Value c = derefValue(pop());
                st.push_back(makeRef(
                    [this, c, index] { return indexGet(c, index); },
                    [this, c, index](const Value& v) { indexSet(c, index, v); }));
                break;
            }

            case Cmd::Unary: {
                const std::uint8_t o = *ip++;
                need(1);
                Value& a = st.back();
                if (o == static_cast<std::uint8_t>(Op::Neg) && a.is(Tag::Int)) {
                    a = Value::integer(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a.asInt())));
                } else if (o == static_cast<std::uint8_t>(Op::Not) && a.is(Tag::Bool)) {
                    a = Value::boolean(!a.asBool());
                } else {
                    Value r = unop(o, a);
                    st.back() = std::move(r);
                }
                break;
            }
            case Cmd::Binary: {
                const std::uint8_t o = *ip++;
                need(2);
                Value& a = st[st.size() - 2];
                if (fastBinary(o, a, st.back())) {
                    st.pop_back();
                    break;
                }
                if (o == static_cast<std::uint8_t>(Op::Add) && st.back().is(Tag::String) && bc + codeSize - ip >= 3 &&
                    static_cast<Cmd>(*ip) == Cmd::StoreLocal &&
                    appendsInPlace(a, st.back().str(), loadLe16(ip + 1), locals, localCount)) {
                    a.strObj()->text.append(st.back().str());
                    st.pop_back();
                    break;
                }
                sync();
                Value r = binop(o, a, st.back());
                st.pop_back();
                st.back() = std::move(r);
                break;
            }
            case Cmd::Call: {
                const std::size_t at = static_cast<std::size_t>(ip - bc) - 1;
                const std::uint8_t argc = *ip++;
                need(std::size_t(argc) + 1);
                save();
                flush();
                Value& callee = st[st.size() - argc - 1];
                const std::uint8_t mark = at < code->callSites.size() ? code->callSites[at] : CallSite::None;
                if (mark == CallSite::Call && callee.is(Tag::Int)) {
                    enterFunction(t, f->code, callee.asInt(), f->thisObj, argc);
                } else if (mark == CallSite::MemberCall && callee.is(Tag::Object) && callee.memberCallWord() != 0 &&
                           callee.memberCallName() != 0) {
                    // What the member call site's GetMember left for a function of the object's
                    // own unit (see Value::memberCallName).
                    enterMemberOfOwnUnit(t, argc);
                } else if (mark == CallSite::MemberCall && callee.is(Tag::Object) && callee.memberCallWord() != 0 &&
                           callee.memberCallWord() - 1 < code->functions.size()) {
                    // What the member call site's GetMember left: the object and a function of
                    // this unit (see CallSite::Member).
                    enterFunction(t, f->code, static_cast<std::int32_t>(callee.memberCallWord() - 1),
                                  Ref<Object>(callee.objectPtr()), argc);
                } else {
                    pushCall(t, argc);
                }
                reload();
                if (Object* o = thisObj(); o && o->destroyed) {
                    finish();
                    flush();
                    return Value();
                }
                break;
            }
            case Cmd::Return: case Cmd::EndFragment: {
                need(1);
                Value r = derefValue(pop());
                save();
                const FrameKind kind = f->kind;
                const std::uint64_t base = f->stackBase;
                const std::uint64_t depth = f->contextDepth;
                f = nullptr;
                t->frames.pop_back();
                while (st.size() > base) st.pop_back();
                if (st.size() < base) st.resize(base);
                while (t->contexts.size() > depth) t->contexts.pop_back();
                if (t->frames.empty() || kind == FrameKind::Nested) {
                    finish();
                    flush();
                    return r;
                }
                reload();
                if (Object* o = thisObj(); o && o->destroyed) {
                    finish();
                    flush();
                    return Value();
                }
                st.push_back(std::move(r));
                break;
            }

            case Cmd::Jump: {
                const std::int32_t off = loadLeI32(ip);
                ip += 4;
                ip = bc + static_cast<std::uint32_t>(static_cast<std::uint32_t>(ip - bc) + static_cast<std::uint32_t>(off));
                break;
            }
            case Cmd::JumpIfFalse: case Cmd::JumpIfTrue: {
                const std::int32_t off = loadLeI32(ip);
                ip += 4;
                need(1);
                bool c;
                if (st.back().is(Tag::Bool)) {
                    c = st.back().asBool();
                    st.pop_back();
                } else {
                    sync();
                    Value v = pop();
                    c = truthy(v);
                }
                if (c == (static_cast<Cmd>(op) == Cmd::JumpIfTrue))
                    ip = bc + static_cast<std::uint32_t>(static_cast<std::uint32_t>(ip - bc) + static_cast<std::uint32_t>(off));
                break;
            }
            case Cmd::MakeArray: {
                const std::uint32_t n = loadLe32(ip);
                ip += 4;
                need(n);
                Ref<ArrayObj> a = Ref<ArrayObj>::make();
                a->elements.reserve(n);
                for (std::size_t i = st.size() - n; i < st.size(); ++i) a->elements.push_back(derefValue(st[i]));
                st.resize(st.size() - n);
                st.push_back(Value::array(a.get()));
                break;
            }
            case Cmd::MakeMap: {
                const std::uint32_t n = loadLe32(ip);
                ip += 4;
                if (n % 2 != 0) throw ScriptError::mapInitCount(n);
                need(n);
                Ref<MapObj> m = Ref<MapObj>::make();
                for (std::size_t i = st.size() - n; i < st.size(); i += 2) {
                    Value k = derefValue(st[i]);
                    Value v = derefValue(st[i + 1]);
                    m->at(k) = std::move(v);
                }
                st.resize(st.size() - n);
                st.push_back(Value::map(m.get()));
                break;
            }
            case Cmd::Keys: case Cmd::Values: {
                need(1);
                Value m = resolve(pop());
                if (!m.is(Tag::Map)) throw ScriptError::notAMap();
                Ref<ArrayObj> a = Ref<ArrayObj>::make();
                a->elements.reserve(m.mapObj()->size());
                for (const MapPair& p : *m.mapObj())
                    a->elements.push_back(static_cast<Cmd>(op) == Cmd::Keys ? p.key : derefValue(p.value));
                st.push_back(Value::array(a.get()));
                break;
            }
            case Cmd::Defined: {
                need(1);
                const bool d = !derefValue(st.back()).isUndefined();
                st.back() = Value::boolean(d);
                break;
            }
            case Cmd::Export: {
                need(1);
                Value v = derefValue(st.back());
                // Quoting can grow a string sixfold; repeated exports must not grow without end.
                if (v.is(Tag::String) && v.str().size() > kMaxStringLength / 6) fail("String too long");
                st.back() = Value::string(v.exportSource());
                break;
            }
            case Cmd::DefinedIndex: {
                need(2);
                Value index = pop();
                Value c = pop();
                st.push_back(Value::boolean(indexDefined(c, index)));
                break;
            }
            case Cmd::Wait: {
                need(1);
                Value v = pop();
                const float seconds = toFloat(v);
                save();
                t->state = ThreadState::Sleeping;
                t->wakeTime = t->group->clock + static_cast<double>(seconds);
                flush();
                return Value();
            }
            case Cmd::SkipFrame:
                save();
                t->state = ThreadState::Sleeping;
                t->wakeTime = t->group->clock + 0.00001;
                flush();
                return Value();
            case Cmd::Thread: case Cmd::ThreadInGroup: {
                const std::uint32_t off = loadLe32(ip);
                ip += 4;
                ThreadGroup* g = &group(u"");
                if (static_cast<Cmd>(op) == Cmd::ThreadInGroup) {
                    need(1);
                    Value n = pop();
                    g = &group(toStr(n));
                }
                std::size_t alive = 0;
                for (const auto& grp : groups) alive += grp->threads.size();
                if (alive >= kMaxThreads) fail("Too many threads");
                ThreadObj* nt = newThread(*g);
                Frame nf;
                nf.kind = FrameKind::Body;
                nf.code = f->code;
                nf.pc = static_cast<std::uint32_t>(ip - bc) + off;
                nf.thisObj = f->thisObj;
                nf.env = Ref<Env>::make();
                if (f->env) nf.env->slots = f->env->slots;
                nt->frames.push_back(std::move(nf));
                st.push_back(Value::thread(nt));
                break;
            }
            case Cmd::Pause: case Cmd::Resume: {
                need(1);
                Value n = pop();
                ThreadGroup& g = group(toStr(n));
                g.pauseCount += static_cast<Cmd>(op) == Cmd::Pause ? 1 : -1;
                break;
            }
            case Cmd::Echo: {
                need(1);
                Value v = pop();
                std::string text = utf16ToUtf8(toStr(v));
                if (printSink) printSink(text);
                else logWrite(LogLevel::Info, std::string(text.c_str()));
                break;
            }
            case Cmd::Assert: {
                need(1);
                Value v = pop();
                if (!truthy(v)) {
                    save();
                    report("Assert failed!", t);
                }
                break;
            }
            case Cmd::Delete: {
                need(1);
                Value v = resolve(pop());
                if (v.is(Tag::Thread)) {
                    ThreadObj* target = v.threadObj();
                    target->state = ThreadState::Finished;
                    if (target == t) {
                        save();
                        finish();
                        flush();
                        return Value();
                    }
                } else if (v.is(Tag::Object)) {
                    save();
                    flush();
                    destroy(v.objectPtr());
                } else if (!v.is(Tag::Null)) {
                    throw ScriptError::valueless();
                }
                if (Object* o = thisObj(); o && o->destroyed) {
                    save();
                    finish();
                    flush();
                    return Value();
                }
                break;
            }
            case Cmd::Load: case Cmd::LoadWith: {
                need(static_cast<Cmd>(op) == Cmd::LoadWith ? 2 : 1);
                Value file = pop();
                LoadOptions options;
                if (static_cast<Cmd>(op) == Cmd::LoadWith) {
                    Value groupName = pop();
                    options.group = toStr(groupName);
                }
                const std::u16string path = toStr(file);
                save();
                flush();
                // The loaded top level runs now, nested, on a thread of its own.
                Value loaded = load(path, options);
                st.push_back(std::move(loaded));
                break;
            }

            case Cmd::Macro: {
                const std::uint8_t argc = ip[0];
                const std::uint16_t nlocals = loadLe16(ip + 1);
                const std::uint32_t off = loadLe32(ip + 3);
                ip += 7;
                need(argc);
                Ref<MacroObj> m = Ref<MacroObj>::make();
                m->code = f->code;
                m->pc = static_cast<std::uint32_t>(ip - bc) + off;
                m->localCount = nlocals;
                m->thisObj = f->thisObj;
                m->captured.assign(st.end() - argc, st.end());
                st.resize(st.size() - argc);
                st.push_back(Value::macro(m.get()));
                break;
            }
            case Cmd::Event: case Cmd::EventIf: {
                const std::uint32_t index = loadLe32(ip);
                ip += 4;
                if (VESK_UNLIKELY(index >= code->handlers.size())) badBytecode();
                const bool keyed = static_cast<Cmd>(op) == Cmd::EventIf;
                need(keyed ? 3 : 2);
                Value condition;
                if (keyed) condition = resolve(pop());
                const std::u16string event = pop().toString();
                Value target = resolve(pop());
                installHandler(*f, index, target, event, keyed ? &condition : nullptr);
                break;
            }
            case Cmd::WithBegin: {
                need(1);
                Value v = derefValue(pop());
                t->contexts.push_back(ContextEntry{std::move(v), false, 0});
                break;
            }
            case Cmd::ContextEnd:
                if (!t->contexts.empty()) t->contexts.pop_back();
                break;
            case Cmd::ForeachBegin: case Cmd::ForeachReverseBegin: {
                const std::uint32_t skip = loadLe32(ip);
                ip += 4;
                need(1);
                Value v = resolve(pop());
                const std::int64_t n = iterCount(v);
                t->contexts.push_back(ContextEntry{std::move(v), true, static_cast<Cmd>(op) == Cmd::ForeachBegin ? 0 : -1});
                if (n == 0) ip = bc + static_cast<std::uint32_t>(static_cast<std::uint32_t>(ip - bc) + skip);
                break;
            }
            case Cmd::ForeachNext: case Cmd::ForeachReverseNext: {
                const std::int32_t off = loadLeI32(ip);
                ip += 4;
                if (VESK_UNLIKELY(t->contexts.empty())) badBytecode();
                ContextEntry& c = t->contexts.back();
                const std::int64_t n = iterCount(c.value);
                bool again;
                if (static_cast<Cmd>(op) == Cmd::ForeachNext) again = ++c.index < n;
                else again = --c.index >= -n;
                if (again)
                    ip = bc + static_cast<std::uint32_t>(static_cast<std::uint32_t>(ip - bc) + static_cast<std::uint32_t>(off));
                break;
            }
            case Cmd::ParamDefault: {
                const Value& s = slot(loadLe16(ip));
                const std::uint32_t skip = loadLe32(ip + 2);
                ip += 6;
                if (!derefValue(s).isUndefined())
                    ip = bc + static_cast<std::uint32_t>(static_cast<std::uint32_t>(ip - bc) + skip);
                break;
            }
            case Cmd::EndBody: case Cmd::Exit:
                save();
                finish();
                flush();
                return Value();
            default: throw ScriptError::invalidCommand(op);
            }
        }
    }
}

} // namespace vesk::script
