// Operators and the checked conversions: one table lookup by operator and the two operand
// categories picks a handler; the handlers do the arithmetic with 32-bit wrap-around.
#include "script/operators.h"

#include "script/vm.h"

#include <cmath>

namespace vesk::script {

namespace {

// Row count of the table. buildTable() runs at compile time, so an Op value of 44 or more used
// there stops the build instead of writing past the array.
constexpr int kOps = 44;
// Slot 8 has no name in Cat, yet the loops that run to kCats fill it like the others.
constexpr int kCats = 12;

// The values must match what Value::category() returns, because binop() and unop() index the table
// with that result directly. CU, which is 0, also stands for the absent operand of a unary
// operator.
enum Cat : int { CU = 0, CB = 1, CI = 2, CF = 3, CS = 4, CO = 5, CA = 6, CFn = 7, CM = 9, CV = 10, CQ = 11 };

struct OperatorTableData {
    // Starts zero-filled, so a combination that no builder call sets reads as 0, which binop(),
    // unop() and update() turn into an undefined-operator error. Entries are bytes, so handler
    // numbers must stay within 255.
    std::uint8_t t[kOps][kCats][kCats] = {};
};

// The left operand decides the kind of arithmetic. With the Add numbers 8, 9, 68, 76, int + float
// gives 9, int + string 8, float + string 9 and string + int 68: a string on the right does not
// cause concatenation. Vectors need both sides. Passing 0 for hStr or hVec leaves those entries
// undefined.
constexpr void arith(OperatorTableData& d, int op, int hInt, int hFloat, int hStr, int hVec) {
    for (int r = 0; r < kCats; ++r) {
        d.t[op][CI][r] = static_cast<std::uint8_t>(r == CF ? hFloat : hInt);
        d.t[op][CF][r] = static_cast<std::uint8_t>(hFloat);
        if (hStr) d.t[op][CS][r] = static_cast<std::uint8_t>(hStr);
    }
    if (hVec) d.t[op][CV][CV] = static_cast<std::uint8_t>(hVec);
}

// Like categories compare with like, and int mixes with float. With allIdent the whole CO row and
// column are filled, so comparing a null with an integer yields "not equal" from sameIdentity()
// instead of an error. The ordering operators pass false and accept CO only against CO.
constexpr void compare(OperatorTableData& d, int op, int hBool, int hInt, int hFloat, int hStr,
                       int hIdent, bool allIdent, int hVec, int hQuat) {
    if (hBool) d.t[op][CB][CB] = static_cast<std::uint8_t>(hBool);
    d.t[op][CI][CI] = static_cast<std::uint8_t>(hInt);
    d.t[op][CI][CF] = d.t[op][CF][CI] = d.t[op][CF][CF] = static_cast<std::uint8_t>(hFloat);
    d.t[op][CS][CS] = static_cast<std::uint8_t>(hStr);
    if (allIdent) {
        for (int c = 0; c < kCats; ++c) d.t[op][CO][c] = d.t[op][c][CO] = static_cast<std::uint8_t>(hIdent);
        d.t[op][CA][CA] = d.t[op][CFn][CFn] = d.t[op][CM][CM] = static_cast<std::uint8_t>(hIdent);
    } else {
        d.t[op][CO][CO] = static_cast<std::uint8_t>(hIdent);
    }
    if (hVec) d.t[op][CV][CV] = static_cast<std::uint8_t>(hVec);
    if (hQuat) d.t[op][CQ][CQ] = static_cast<std::uint8_t>(hQuat);
}

constexpr void allButVectors(OperatorTableData& d, int op, int h) {
    for (int l = 0; l < kCats; ++l)
        for (int r = 0; r < kCats; ++r) d.t[op][l][r] = static_cast<std::uint8_t>(h);
    // Just the two like pairs are taken back out; a vector beside an integer or a quaternion keeps
    // h.
    d.t[op][CV][CV] = d.t[op][CQ][CQ] = 0;
}

// The operand's category goes on the right with 0 on the left, the same layout unop() uses for its
// lookup.
constexpr void unary(OperatorTableData& d, int op, int cat, int h) {
    d.t[op][0][cat] = static_cast<std::uint8_t>(h);
}

// The numbers given here are the case labels of applyHandler(), so both must change together. A
// plain operator and its assigning form have separate numbers, such as 8 and 10 for addition, even
// where they share one case body.
constexpr OperatorTableData buildTable() {
    OperatorTableData d;
    auto o = [](Op op) { return static_cast<int>(op); };
    arith(d, o(Op::Add), 8, 9, 68, 76);
    arith(d, o(Op::Sub), 12, 13, 0, 78);
    arith(d, o(Op::Mul), 16, 17, 0, 80);
    // Only quaternion * vector is defined. The reverse order stays 0 and throws.
    d.t[o(Op::Mul)][CQ][CV] = 87;
    d.t[o(Op::Mul)][CQ][CQ] = 85;
    arith(d, o(Op::Div), 20, 21, 0, 82);
    d.t[o(Op::Div)][CQ][CQ] = 86;
    arith(d, o(Op::Mod), 24, 25, 0, 0);
    compare(d, o(Op::Eq), 34, 35, 36, 70, 37, true, 88, 90);
    compare(d, o(Op::Ne), 38, 39, 40, 71, 41, true, 89, 91);
    compare(d, o(Op::Lt), 0, 42, 43, 72, 44, false, 0, 0);
    compare(d, o(Op::Le), 0, 45, 46, 73, 47, false, 0, 0);
    compare(d, o(Op::Gt), 0, 48, 49, 74, 50, false, 0, 0);
    compare(d, o(Op::Ge), 0, 51, 52, 75, 53, false, 0, 0);
    // Shifts and bitwise operators take two integers; a float operand is rejected rather than
    // truncated.
    d.t[o(Op::Shl)][CI][CI] = 61;
    d.t[o(Op::Shr)][CI][CI] = 63;
    d.t[o(Op::UShr)][CI][CI] = 65;
    allButVectors(d, o(Op::LogAnd), 2);
    allButVectors(d, o(Op::LogOr), 3);
    // Category 0 is accepted too, so an undefined operand gets past the table and is refused by
    // truthy() in handler 4.
    for (int c = 0; c < kCats; ++c) unary(d, o(Op::Not), c, 4);
    d.t[o(Op::BitAnd)][CI][CI] = 54;
    d.t[o(Op::BitOr)][CI][CI] = 56;
    d.t[o(Op::BitXor)][CI][CI] = 58;
    unary(d, o(Op::BitNot), CI, 60);
    unary(d, o(Op::PreInc), CI, 30);
    unary(d, o(Op::PreDec), CI, 31);
    // Postfix forms put the operand on the left with 0 on the right, which is why handlers 32 and
    // 33 read a while 30 and 31 read b.
    d.t[o(Op::PostInc)][CI][0] = 32;
    d.t[o(Op::PostDec)][CI][0] = 33;
    unary(d, o(Op::Plus), CI, 1);
    unary(d, o(Op::Plus), CF, 1);
    unary(d, o(Op::Neg), CI, 28);
    unary(d, o(Op::Neg), CF, 29);
    unary(d, o(Op::Neg), CV, 84);
    arith(d, o(Op::AddAssign), 10, 11, 69, 77);
    arith(d, o(Op::SubAssign), 14, 15, 0, 79);
    arith(d, o(Op::MulAssign), 18, 19, 0, 81);
    arith(d, o(Op::DivAssign), 22, 23, 0, 83);
    arith(d, o(Op::ModAssign), 26, 27, 0, 0);
    d.t[o(Op::AndAssign)][CI][CI] = 55;
    d.t[o(Op::OrAssign)][CI][CI] = 57;
    d.t[o(Op::XorAssign)][CI][CI] = 59;
    d.t[o(Op::ShlAssign)][CI][CI] = 62;
    d.t[o(Op::ShrAssign)][CI][CI] = 64;
    d.t[o(Op::UShrAssign)][CI][CI] = 66;
    allButVectors(d, o(Op::Question), 5);
    // Row 0 matters here: the left operand is undefined whenever handler 5 found its condition
    // false.
    allButVectors(d, o(Op::Colon), 6);
    for (int c = 0; c < kCats; ++c) unary(d, o(Op::Ref), c, 7);
    for (int c = 0; c < kCats; ++c) unary(d, o(Op::Hash), c, 67);
    return d;
}

constexpr OperatorTableData kTable = buildTable();

// Compound operator of an update byte below 0xF0; 0 when the byte names none.
int compoundOf(std::uint8_t b) {
    // The result is used as a table row by update(). The offset differs by group (1 to 5 add 28,
    // 12 to 14 add 25, 18 to 20 add 16), so it cannot be replaced by one addition.
    switch (b) {
    case 1: return 29;
    case 2: return 30;
    case 3: return 31;
    case 4: return 32;
    case 5: return 33;
    case 12: return 37;
    case 13: return 38;
    case 14: return 39;
    case 18: return 34;
    case 19: return 35;
    case 20: return 36;
    default: return 0;
    }
}

// Signed overflow is undefined in C++, so the sum is formed on unsigned values, modulo 2^32:
// 2147483647 + 1 gives -2147483648.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// Also serves as negation through wrapSub(0, n), where -2147483648 maps to itself.
std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// Keeps the low 32 bits: 65536 * 65536 gives 0.
std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Field order follows component(0) to component(3) and the argument order of Value::quat().
struct Q {
    float x, y, z, w;
};
Q quatOf(const Value& v) { return {v.component(0), v.component(1), v.component(2), v.component(3)}; }
// The product a * b, which depends on the order: (1,0,0,0) times (0,1,0,0) is (0,0,1,0), and
// swapped it is (0,0,-1,0).
Q hamilton(Q a, Q b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Equals the inverse only for a quaternion of unit length; nothing here normalises.
Q conj(Q q) { return {-q.x, -q.y, -q.z, q.w}; }

// Order key of category-5 values: object id, 0 for null, the thread key for threads.
std::uint64_t identityOrderKey(const Value& v) {
    if (v.is(Tag::Object)) return v.objectPtr()->id;
    if (v.is(Tag::Thread)) return threadIdentityKey(*v.threadObj());
    // Other heap values are ordered by address, so their order can differ from run to run.
    if (v.isCounted()) return reinterpret_cast<std::uintptr_t>(v.heapObj());
    return 0;
}

// Compares which object it is, not its contents: two arrays with equal elements are different.
// Values with no heap object match only when both are null.
bool sameIdentity(const Value& a, const Value& b) {
    if (a.is(Tag::Null) && b.is(Tag::Null)) return true;
    return a.tag() == b.tag() && a.isCounted() && a.heapObj() == b.heapObj();
}

// Code unit order is not code point order: surrogate pairs begin at 0xD800 and so sort before
// U+E000 to U+FFFF.
int strOrder(const std::u16string& a, const std::u16string& b) {
    int c = a.compare(b);  // char16_t compares as unsigned code units
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// Out-of-range arguments give 0, the same answer as an undefined combination, so callers need one
// check only.
std::uint8_t operatorEntry(int op, int left, int right) {
    if (op < 0 || op >= kOps || left < 0 || left >= kCats || right < 0 || right >= kCats) return 0;
    return kTable.t[op][left][right];
}

// Follows one reference and evaluates a macro found directly or behind it. The result is not
// resolved again. Getters and macros may run script code, so each call can have side effects.
Value VM::resolve(const Value& v) {
    if (v.is(Tag::Reference)) {
        Value got = v.refObj()->getter();
        if (got.is(Tag::Macro)) return evalMacro(got.macroObj());
        return got;
    }
    if (v.is(Tag::Macro)) return evalMacro(v.macroObj());
    return v;
}

// Writing to a slot that holds a reference goes through its setter and leaves the reference to do
// the store. Unlike resolve(), this does not evaluate a macro; the macro itself is stored.
void VM::storeSlot(Value& slot, const Value& value) {
    // A reference value is read one level: a getter that returns a reference stores that.
    Value got;
    // got outlives the expression, so v can bind to the getter's result; a plain value is bound
    // without a copy.
    const Value& v = value.is(Tag::Reference) ? (got = value.refObj()->getter()) : value;
    if (slot.is(Tag::Reference)) {
        Ref<RefObj> keep(slot.refObj());  // the setter may overwrite the slot itself
        keep->setter(v);
        return;
    }
    slot = v;
}

// A bool needs no resolving. Anything else may run a getter or macro first, and an undefined
// outcome throws instead of counting as false.
bool VM::truthy(const Value& v) {
    if (v.is(Tag::Bool)) return v.asBool();
    Value r = resolve(v);
    if (r.isUndefined()) throw ScriptError::valueless();
    return r.toBool();
}

std::int32_t VM::toInt(const Value& v) {
    if (v.is(Tag::Int)) return v.asInt();
    Value r = resolve(v);
    if (r.isUndefined()) throw ScriptError::valueless();
    return r.toInt();
}

float VM::toFloat(const Value& v) {
    if (v.is(Tag::Float)) return v.asFloat();
    Value r = resolve(v);
    if (r.isUndefined()) throw ScriptError::valueless();
    return r.toFloat();
}

std::u16string VM::toStr(const Value& v) {
    if (v.is(Tag::String)) return v.str();
    Value r = resolve(v);
    if (r.isUndefined()) throw ScriptError::valueless();
    return r.toString();
}

// Both operands are dereferenced, left before right, ahead of the lookup, so the categories are
// those of the values read.
Value VM::binop(int op, const Value& a0, const Value& b0) {
    Value a = deref(a0), b = deref(b0);
    std::uint8_t h = operatorEntry(op, a.category(), b.category());
    if (h == 0) throw ScriptError::operatorUndefined(op);
    return applyHandler(h, op, a, b);
}

Value VM::unop(int op, const Value& a0) {
    Value a = deref(a0);
    // Settled before the table, because row Ref holds handler 7 for each category and could not
    // tell a reference from anything else.
    if (op == static_cast<int>(Op::Ref)) {
        if (a.is(Tag::Reference)) return a0;
        throw ScriptError::notReferenceable();
    }
    std::uint8_t h = operatorEntry(op, 0, a.category());
    if (h == 0) throw ScriptError::operatorUndefined(op);
    return applyHandler(h, op, Value(), a);
}

// Returns the new value for postfix codes as well; old0 is not changed here.
Value VM::update(int op, std::uint8_t b, const Value& old0, const Value& operand0) {
    (void)op;
    Value old = deref(old0);
    if (b >= 0xF0) {
        bool prefix = b == UpdateCode::PreInc || b == UpdateCode::PreDec;
        bool inc = b == UpdateCode::PreInc || b == UpdateCode::PostInc;
        int which = b == UpdateCode::PreInc    ? static_cast<int>(Op::PreInc)
                    : b == UpdateCode::PreDec  ? static_cast<int>(Op::PreDec)
                    : b == UpdateCode::PostInc ? static_cast<int>(Op::PostInc)
                                               : static_cast<int>(Op::PostDec);
        // Only integers have entries in these four rows, so past the check old can be converted
        // directly.
        std::uint8_t h = prefix ? operatorEntry(which, 0, old.category()) : operatorEntry(which, old.category(), 0);
        if (h == 0) throw ScriptError::operatorUndefined(which);
        return Value::integer(inc ? wrapAdd(old.toInt(), 1) : wrapSub(old.toInt(), 1));
    }
    int g = compoundOf(b);
    Value operand = deref(operand0);
    // A byte that names no operator skips the lookup, so row 0 is not consulted by mistake.
    std::uint8_t h = g ? operatorEntry(g, old.category(), operand.category()) : 0;
    if (h == 0) throw ScriptError::operatorUndefined(g);
    return applyHandler(h, g, old, operand);
}

// For prefix operators the operand is b and a is undefined. op serves only the error in the
// default case. Binary cases that convert operands store the first in a local, since C++ does not
// fix the evaluation order of arguments and a conversion may run script code or throw.
Value VM::applyHandler(int h, int op, const Value& a, const Value& b) {
    switch (h) {
    case 1: return b;
    // The result is a bool, not one of the operands, and b is not converted when a is false.
    case 2: return Value::boolean(truthy(a) && truthy(b));
    case 3: return Value::boolean(truthy(a) || truthy(b));
    case 4: return Value::boolean(!truthy(b));
    case 5: return truthy(a) ? b : Value();
    // Works with the next case: grouped as (c ? x) : y, a false c yields undefined and the colon
    // then picks y. An undefined x also yields y.
    case 6: return a.isUndefined() ? b : a;
    case 7:
        if (b.is(Tag::Reference)) return b;
        throw ScriptError::notReferenceable();
    case 8: case 10: { std::int32_t x = toInt(a); return Value::integer(wrapAdd(x, toInt(b))); }
    case 9: case 11: { float x = toFloat(a); return Value::number(x + toFloat(b)); }
    case 12: case 14: { std::int32_t x = toInt(a); return Value::integer(wrapSub(x, toInt(b))); }
    case 13: case 15: { float x = toFloat(a); return Value::number(x - toFloat(b)); }
    case 16: case 18: { std::int32_t x = toInt(a); return Value::integer(wrapMul(x, toInt(b))); }
    case 17: case 19: { float x = toFloat(a); return Value::number(x * toFloat(b)); }
    case 20: case 22: {
        // The divisor is converted first, so a zero is reported before a is converted.
        std::int32_t d = toInt(b);
        if (d == 0) throw ScriptError::divisionByZero();
        std::int32_t n = toInt(a);
        if (d == -1) return Value::integer(wrapSub(0, n));  // INT_MIN / -1 wraps to INT_MIN
        // Truncates toward zero: -7 / 2 is -3.
        return Value::integer(n / d);
    }
    case 21: case 23: {
        float d = toFloat(b);
        // Negative zero compares equal to 0.0f and throws too.
        if (d == 0.0f) throw ScriptError::divisionByZero();
        return Value::number(toFloat(a) / d);
    }
    case 24: case 26: {
        std::int32_t d = toInt(b);
        if (d == 0) throw ScriptError::divisionByZero();
        std::int32_t n = toInt(a);
        // -2147483648 % -1 is undefined in C++; the remainder by -1 is 0 for any n.
        if (d == -1) return Value::integer(0);
        // The sign follows the dividend: -7 % 3 is -1.
        return Value::integer(n % d);
    }
    case 25: case 27: {
        float d = toFloat(b);
        if (d == 0.0f) throw ScriptError::divisionByZero();
        return Value::number(std::fmod(toFloat(a), d));
    }
    case 28: return Value::integer(wrapSub(0, toInt(b)));
    case 29: return Value::number(-toFloat(b));
    case 30: return Value::integer(wrapAdd(toInt(b), 1));
    case 31: return Value::integer(wrapSub(toInt(b), 1));
    case 32: return Value::integer(wrapAdd(toInt(a), 1));
    case 33: return Value::integer(wrapSub(toInt(a), 1));
    case 34: case 38: { bool x = truthy(a); bool e = x == truthy(b); return Value::boolean(h == 34 ? e : !e); }
    case 35: case 39: { std::int32_t x = toInt(a); bool e = x == toInt(b); return Value::boolean(h == 35 ? e : !e); }
    // Exact comparison, with no tolerance. A NaN makes equality false and inequality true.
    case 36: case 40: { float x = toFloat(a); bool e = x == toFloat(b); return Value::boolean(h == 36 ? e : !e); }
    case 37: return Value::boolean(sameIdentity(a, b));
    case 41: return Value::boolean(!sameIdentity(a, b));
    case 42: { std::int32_t x = toInt(a); return Value::boolean(x < toInt(b)); }
    case 45: { std::int32_t x = toInt(a); return Value::boolean(x <= toInt(b)); }
    case 48: { std::int32_t x = toInt(a); return Value::boolean(x > toInt(b)); }
    case 51: { std::int32_t x = toInt(a); return Value::boolean(x >= toInt(b)); }
    case 43: { float x = toFloat(a); return Value::boolean(x < toFloat(b)); }
    case 46: { float x = toFloat(a); return Value::boolean(x <= toFloat(b)); }
    case 49: { float x = toFloat(a); return Value::boolean(x > toFloat(b)); }
    case 52: { float x = toFloat(a); return Value::boolean(x >= toFloat(b)); }
    case 44: return Value::boolean(identityOrderKey(a) < identityOrderKey(b));
    case 47: return Value::boolean(identityOrderKey(a) <= identityOrderKey(b));
    case 50: return Value::boolean(identityOrderKey(a) > identityOrderKey(b));
    case 53: return Value::boolean(identityOrderKey(a) >= identityOrderKey(b));
    case 54: case 55: { std::int32_t x = toInt(a); return Value::integer(x & toInt(b)); }
    case 56: case 57: { std::int32_t x = toInt(a); return Value::integer(x | toInt(b)); }
    case 58: case 59: { std::int32_t x = toInt(a); return Value::integer(x ^ toInt(b)); }
    case 60: return Value::integer(~toInt(b));
    // The mask keeps the count in 0 to 31, as larger or negative shifts are undefined in C++: 33
    // shifts by 1 and -1 by 31.
    case 61: case 62: {
        std::int32_t x = toInt(a);
        return Value::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (toInt(b) & 31)));
    }
    // Keeps the sign: -8 >> 1 is -4.
    case 63: case 64: { std::int32_t x = toInt(a); return Value::integer(x >> (toInt(b) & 31)); }
    // Fills with zeros: -1 shifted by 28 is 15.
    case 65: case 66: {
        std::int32_t x = toInt(a);
        return Value::integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) >> (toInt(b) & 31)));
    }
    // The table admits each category for this operator, so the type check happens here. A string
    // counts UTF-16 units, so a character outside the basic plane counts as two.
    case 67: {
        Value r = resolve(b);
        switch (r.tag()) {
        case Tag::String: return Value::integer(static_cast<std::int32_t>(r.str().size()));
        case Tag::Array: return Value::integer(static_cast<std::int32_t>(r.arrayObj()->elements.size()));
        case Tag::Map: return Value::integer(static_cast<std::int32_t>(r.mapObj()->size()));
        case Tag::Object:
            if (moduleClass && r.objectPtr()->cls->isA(moduleClass))
                return Value::integer(static_cast<std::int32_t>(r.objectPtr()->children.size()));
            break;
        default: break;
        }
        throw ScriptError::notIndexable();
    }
    case 68: case 69: {
        std::u16string right = toStr(b);
        if (a.is(Tag::String)) {
            if (a.str().size() + right.size() > kMaxStringLength) fail("String too long");  // one allocation for the common string + anything
            const std::u16string& left = a.str();
            std::u16string s;
            s.reserve(left.size() + right.size());
            s.append(left).append(right);
            return Value::string(std::move(s));
        }
        std::u16string s = toStr(a);
        if (s.size() + right.size() > kMaxStringLength) fail("String too long");
        s += right;
        return Value::string(std::move(s));
    }
    case 70: case 71: {
        std::u16string x = toStr(a);
        bool e = x == toStr(b);
        return Value::boolean(h == 70 ? e : !e);
    }
    case 72: case 73: case 74: case 75: {
        std::u16string x = toStr(a);
        int c = strOrder(x, toStr(b));
        bool r = h == 72 ? c < 0 : h == 73 ? c <= 0 : h == 74 ? c > 0 : c >= 0;
        return Value::boolean(r);
    }
    case 76: case 77:
        return Value::vector(a.component(0) + b.component(0), a.component(1) + b.component(1),
                             a.component(2) + b.component(2));
    case 78: case 79:
        return Value::vector(a.component(0) - b.component(0), a.component(1) - b.component(1),
                             a.component(2) - b.component(2));
    // Componentwise, not a dot product: (1,2,3) * (4,5,6) is (4,10,18).
    case 80: case 81:
        return Value::vector(a.component(0) * b.component(0), a.component(1) * b.component(1),
                             a.component(2) * b.component(2));
    // A zero component in the divisor gives 0 in that place rather than an error: (6,1,9) /
    // (2,0,3) is (3,0,3).
    case 82: case 83: {
        float c[3];
        for (int i = 0; i < 3; ++i) c[i] = b.component(i) == 0.0f ? 0.0f : a.component(i) / b.component(i);
        return Value::vector(c[0], c[1], c[2]);
    }
    case 84: return Value::vector(-b.component(0), -b.component(1), -b.component(2));
    case 85: { Q r = hamilton(quatOf(a), quatOf(b)); return Value::quat(r.x, r.y, r.z, r.w); }
    // Removes b from the left: for unit b, (b * c) / b gives c.
    case 86: { Q r = hamilton(conj(quatOf(b)), quatOf(a)); return Value::quat(r.x, r.y, r.z, r.w); }
    // The conjugate stands on the left, which sets the turning direction: with q = (0, 0, 0.7071,
    // 0.7071), (1,0,0) becomes about (0,-1,0). A q that is not of unit length also scales the
    // vector.
    case 87: {
        Q q = quatOf(a);
        Q v{b.component(0), b.component(1), b.component(2), 0.0f};
        Q r = hamilton(hamilton(conj(q), v), q);
        return Value::vector(r.x, r.y, r.z);
    }
    case 88: case 89: {
        bool e = a.component(0) == b.component(0) && a.component(1) == b.component(1) &&
                 a.component(2) == b.component(2);
        return Value::boolean(h == 88 ? e : !e);
    }
    case 90: case 91: {
        bool e = a.component(0) == b.component(0) && a.component(1) == b.component(1) &&
                 a.component(2) == b.component(2) && a.component(3) == b.component(3);
        return Value::boolean(h == 90 ? e : !e);
    }
    default: throw ScriptError::operatorUndefined(op);
    }
}

} // namespace vesk::script
