// The interpreter, operators, indexing and the VM's bounds, run on hand-assembled bytecode.
#include "script/vm.h"

#include "core/text.h"
#include "core/vfs.h"
#include "script/compiler.h"
#include "script/parser.h"
#include "tests/support/bytecode_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace vesk::script {
namespace {

using test::BytecodeAsm;

const char* tagName(Tag t) {
    static const char* names[] = {"undef", "null", "bool", "int", "float", "str", "array", "map",
                                  "object", "func", "macro", "thread", "vec", "quat", "ref"};
    return names[static_cast<int>(t)];
}

// "int 3", "str \"12\"", "float 1.500", "err 3 Operator 6 not defined for operands!".
std::string show(const Value& v) {
    std::string s = tagName(v.tag());
    if (v.is(Tag::Undefined)) return s;
    if (v.is(Tag::String) || v.is(Tag::Array) || v.is(Tag::Map)) return s + " " + utf16ToUtf8(v.exportSource());
    return s + " " + utf16ToUtf8(v.toString());
}

struct VmFixture : ::testing::Test {
    Vfs vfs;
    VM vm{vfs};
    std::vector<std::string> errors;

    VmFixture() {
        vm.errorSink = [this](const std::string& s) { errors.push_back(s); };
    }

    // Runs the unit's top level on a new thread of `self` (a new script object when null) with
    // the given locals, calling the interpreter directly so that the error code is seen.
    // Returns the value of $r, or "err <code> <message>".
    std::string run(BytecodeAsm& a, std::vector<Value> locals = {}, Object* self = nullptr) {
        vm.link(*a.code, nullptr);
        Ref<Object> obj = self ? Ref<Object>(self) : vm.newObject(nullptr, nullptr);
        ThreadObj* t = vm.newThread(vm.group(u""));
        Ref<ThreadObj> hold(t);
        Frame f;
        f.code = a.code;
        f.thisObj = obj;
        f.env = Ref<Env>::make(std::max<std::size_t>(locals.size(), 4));
        for (std::size_t i = 0; i < locals.size(); ++i) f.env->slots[i] = locals[i];
        t->frames.push_back(std::move(f));
        std::string error;
        try {
            vm.currentThread = t;
            t->state = ThreadState::Running;
            vm.execute(t);
        } catch (const ScriptError& e) {
            error = "err " + std::to_string(e.code()) + " " + e.what();
        }
        vm.currentThread = nullptr;
        stop = t->frames.empty() ? "finished"
                                 : "pc " + std::to_string(t->frames.back().pc) + ", " +
                                       std::to_string(t->frames.size()) + " frames, " +
                                       std::to_string(t->stack.size()) + " values";
        if (!error.empty()) return error;
        const Value* r = obj->findVar(u"r");
        return r ? show(*r) : "no $r";
    }
    // Where the latest run left its thread.
    std::string stop;

    // Compiles script source into a's unit.
    static void compileSource(const std::string& source, BytecodeAsm& a) {
        ParseResult parsed = parse(utf8ToUtf16(source));
        ASSERT_TRUE(parsed.root) << parsed.error;
        CompileResult compiled = compile(parsed.root.get(), u"test.script");
        ASSERT_TRUE(compiled.code) << compiled.error;
        a.code = compiled.code;
    }
};

Value I(std::int32_t i) { return Value::integer(i); }
Value F(float f) { return Value::number(f); }
Value S(const char* s) { return Value::string(s); }
Value B(bool b) { return Value::boolean(b); }
Value N() { return Value::null(); }
Value U() { return Value(); }
Value V(float x, float y, float z) { return Value::vector(x, y, z); }
Value Qt(float x, float y, float z, float w) { return Value::quat(x, y, z, w); }
Value Arr(std::vector<Value> e) {
    Ref<ArrayObj> a = Ref<ArrayObj>::make(std::move(e));
    return Value::array(a.get());
}
Value Mp(std::vector<std::pair<Value, Value>> kv) {
    Ref<MapObj> m = Ref<MapObj>::make();
    for (auto& [k, v] : kv) m->at(k) = v;
    return Value::map(m.get());
}

struct BinCase {
    const char* text;
    Value a;
    Op op;
    Value b;
    const char* expect;
};

// $r = a <op> b, with a and b in locals 0 and 1.
TEST_F(VmFixture, OperatorMatrix) {
    const std::vector<BinCase> cases = {
        {"1 + 2", I(1), Op::Add, I(2), "int 3"},
        {"1 + \"2\"", I(1), Op::Add, S("2"), "int 3"},
        {"\"1\" + 2", S("1"), Op::Add, I(2), "str \"12\""},
        {"1.5 + \"x\"", F(1.5f), Op::Add, S("x"), "float 1.500"},
        {"1 + 1.5", I(1), Op::Add, F(1.5f), "float 2.500"},
        {"\"a\" + 1.5", S("a"), Op::Add, F(1.5f), "str \"a1.500\""},
        {"\"a\" + null", S("a"), Op::Add, N(), "str \"anull\""},
        {"\"a\" + undefined", S("a"), Op::Add, U(), "err 5 Cannot read valueless variant!"},
        {"2147483647 + 1", I(INT_MAX), Op::Add, I(1), "int -2147483648"},
        {"null + 1", N(), Op::Add, I(1), "err 3 Operator 1 not defined for operands!"},
        {"true + 1", B(true), Op::Add, I(1), "err 3 Operator 1 not defined for operands!"},
        {"5 - 7", I(5), Op::Sub, I(7), "int -2"},
        {"5.5 - 1", F(5.5f), Op::Sub, I(1), "float 4.500"},
        {"\"a\" - 1", S("a"), Op::Sub, I(1), "err 3 Operator 2 not defined for operands!"},
        {"65536 * 65536", I(65536), Op::Mul, I(65536), "int 0"},
        {"3 * 2.5", I(3), Op::Mul, F(2.5f), "float 7.500"},
        {"7 / 2", I(7), Op::Div, I(2), "int 3"},
        {"-7 / 2", I(-7), Op::Div, I(2), "int -3"},
        {"7 / 0", I(7), Op::Div, I(0), "err 1 Division by zero!"},
        {"7.0 / 0.0", F(7), Op::Div, F(0), "err 1 Division by zero!"},
        {"7.0 / -0.0", F(7), Op::Div, F(-0.0f), "err 1 Division by zero!"},
        {"7 / 2.0", I(7), Op::Div, F(2), "float 3.500"},
        {"INT_MIN / -1", I(INT_MIN), Op::Div, I(-1), "int -2147483648"},
        {"-7 % 3", I(-7), Op::Mod, I(3), "int -1"},
        {"7 % -3", I(7), Op::Mod, I(-3), "int 1"},
        {"7 % 0", I(7), Op::Mod, I(0), "err 1 Division by zero!"},
        {"INT_MIN % -1", I(INT_MIN), Op::Mod, I(-1), "int 0"},
        {"7.5 % 2", F(7.5f), Op::Mod, I(2), "float 1.500"},
        {"7.5 % 0.0", F(7.5f), Op::Mod, F(0), "err 1 Division by zero!"},
        {"1 == 1", I(1), Op::Eq, I(1), "bool true"},
        {"1 == 1.0", I(1), Op::Eq, F(1), "bool true"},
        {"1 == true", I(1), Op::Eq, B(true), "err 3 Operator 6 not defined for operands!"},
        {"true == 1.0", B(true), Op::Eq, F(1), "err 3 Operator 6 not defined for operands!"},
        {"true == true", B(true), Op::Eq, B(true), "bool true"},
        {"undefined == undefined", U(), Op::Eq, U(), "err 3 Operator 6 not defined for operands!"},
        {"undefined == null", U(), Op::Eq, N(), "bool false"},
        {"null == null", N(), Op::Eq, N(), "bool true"},
        {"null != null", N(), Op::Ne, N(), "bool false"},
        {"\"ab\" == \"ab\"", S("ab"), Op::Eq, S("ab"), "bool true"},
        {"\"1\" == 1", S("1"), Op::Eq, I(1), "err 3 Operator 6 not defined for operands!"},
        {"[1] == [1]", Arr({I(1)}), Op::Eq, Arr({I(1)}), "bool false"},
        {"vec == vec", V(1, 2, 3), Op::Eq, V(1, 2, 3), "bool true"},
        {"vec != vec", V(1, 2, 3), Op::Ne, V(1, 2, 4), "bool true"},
        {"1 < 2", I(1), Op::Lt, I(2), "bool true"},
        {"2 <= 1.5", I(2), Op::Le, F(1.5f), "bool false"},
        {"\"10\" < \"9\"", S("10"), Op::Lt, S("9"), "bool true"},
        {"\"ab\" < \"abc\"", S("ab"), Op::Lt, S("abc"), "bool true"},
        {"\"b\" >= \"abc\"", S("b"), Op::Ge, S("abc"), "bool true"},
        {"null < null", N(), Op::Lt, N(), "bool false"},
        {"1 < \"2\"", I(1), Op::Lt, S("2"), "err 3 Operator 8 not defined for operands!"},
        {"1 << 33", I(1), Op::Shl, I(33), "int 2"},
        {"-8 >> 1", I(-8), Op::Shr, I(1), "int -4"},
        {"-8 >>> 28", I(-8), Op::UShr, I(28), "int 15"},
        {"6 & 3", I(6), Op::BitAnd, I(3), "int 2"},
        {"6 | 3", I(6), Op::BitOr, I(3), "int 7"},
        {"6 ^ 3", I(6), Op::BitXor, I(3), "int 5"},
        {"6 & 3.0", I(6), Op::BitAnd, F(3), "err 3 Operator 18 not defined for operands!"},
        {"1 && 0", I(1), Op::LogAnd, I(0), "bool false"},
        {"\"x\" || 0", S("x"), Op::LogOr, I(0), "bool true"},
        {"0 && undefined", I(0), Op::LogAnd, U(), "bool false"},
        {"undefined || 1", U(), Op::LogOr, I(1), "err 5 Cannot read valueless variant!"},
        {"vec && vec", V(1, 1, 1), Op::LogAnd, V(1, 1, 1), "err 3 Operator 15 not defined for operands!"},
        {"true ? 5", B(true), Op::Question, I(5), "int 5"},
        {"false ? 5", B(false), Op::Question, I(5), "undef"},
        {"undefined : 7", U(), Op::Colon, I(7), "int 7"},
        {"4 : 7", I(4), Op::Colon, I(7), "int 4"},
        {"vec + vec", V(1, 2, 3), Op::Add, V(1, 1, 1), "vec (2.000, 3.000, 4.000)"},
        {"vec / vec", V(1, 2, 3), Op::Div, V(2, 0, 1), "vec (0.500, 0.000, 3.000)"},
        {"quat * quat", Qt(0, 0, 0, 1), Op::Mul, Qt(1, 2, 3, 4), "quat (1.000, 2.000, 3.000, 4.000)"},
        {"quat * vec", Qt(0, 0, 0, 1), Op::Mul, V(1, 2, 3), "vec (1.000, 2.000, 3.000)"},
        {"vec * 2", V(1, 2, 3), Op::Mul, I(2), "err 3 Operator 3 not defined for operands!"},
    };
    for (const BinCase& c : cases) {
        BytecodeAsm a;
        a.loadLocal(0).loadLocal(1).binary(c.op).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {c.a, c.b}), c.expect) << c.text;
    }
}

struct UnCase {
    const char* text;
    Op op;
    Value a;
    const char* expect;
};

TEST_F(VmFixture, UnaryOperators) {
    const std::vector<UnCase> cases = {
        {"-5", Op::Neg, I(5), "int -5"},
        {"-INT_MIN", Op::Neg, I(INT_MIN), "int -2147483648"},
        {"-1.5", Op::Neg, F(1.5f), "float -1.500"},
        {"-vec", Op::Neg, V(1, 0, -2), "vec (-1.000, -0.000, 2.000)"},
        {"-\"1\"", Op::Neg, S("1"), "err 3 Operator 27 not defined for operands!"},
        {"!0", Op::Not, I(0), "bool true"},
        {"!\"false\"", Op::Not, S("false"), "bool true"},
        {"!undefined", Op::Not, U(), "err 5 Cannot read valueless variant!"},
        {"~5", Op::BitNot, I(5), "int -6"},
        {"+2.5", Op::Plus, F(2.5f), "float 2.500"},
        {"+\"2\"", Op::Plus, S("2"), "err 3 Operator 26 not defined for operands!"},
        {"#\"abc\"", Op::Hash, S("abc"), "int 3"},
        {"#[1,2]", Op::Hash, Arr({I(1), I(2)}), "int 2"},
        {"#map", Op::Hash, Mp({{I(1), I(2)}}), "int 1"},
        {"#5", Op::Hash, I(5), "err 8 Variant not indexable!"},
        {"@5", Op::Ref, I(5), "err 10 Variant cannot be referenced!"},
    };
    for (const UnCase& c : cases) {
        BytecodeAsm a;
        a.loadLocal(0).unary(c.op).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {c.a}), c.expect) << c.text;
    }
}

struct UpdCase {
    const char* text;
    Value start;
    std::uint8_t code;
    Value operand;  // pushed only in operator mode
    const char* pushed;
    const char* stored;
};

// $r = (local0 <update>); the stored value is checked in $s.
TEST_F(VmFixture, CompoundUpdates) {
    const std::vector<UpdCase> cases = {
        {"x++ of 5", I(5), UpdateCode::PostInc, U(), "int 5", "int 6"},
        {"++x of 5", I(5), UpdateCode::PreInc, U(), "int 6", "int 6"},
        {"x-- of 5", I(5), UpdateCode::PostDec, U(), "int 5", "int 4"},
        {"--x of INT_MIN", I(INT_MIN), UpdateCode::PreDec, U(), "int 2147483647", "int 2147483647"},
        {"x += 2 of 5", I(5), 1, I(2), "int 7", "int 7"},
        {"x += \"a\" of \"b\"", S("b"), 1, S("a"), "str \"ba\"", "str \"ba\""},
        {"x -= 0.5 of 2", I(2), 2, F(0.5f), "float 1.500", "float 1.500"},
        {"x /= 0 of 2", I(2), 4, I(0), "err 1 Division by zero!", ""},
        {"x <<= 2 of 1", I(1), 12, I(2), "int 4", "int 4"},
        {"x &= 3 of 6", I(6), 18, I(3), "int 2", "int 2"},
        {"++x of 1.5", F(1.5f), UpdateCode::PreInc, U(), "err 3 Operator 22 not defined for operands!", ""},
        {"x++ of 1.5", F(1.5f), UpdateCode::PostInc, U(), "err 3 Operator 24 not defined for operands!", ""},
        {"x == 1 (no compound)", I(1), 6, I(1), "err 3 Operator 0 not defined for operands!", ""},
        {"q *= q", Qt(0, 0, 0, 1), 3, Qt(0, 0, 0, 1), "err 3 Operator 31 not defined for operands!", ""},
    };
    for (const UpdCase& c : cases) {
        BytecodeAsm a;
        if (c.code < 0xF0) a.loadLocal(1);
        a.updateLocal(0, c.code).storeVar(u"r").op(Cmd::Pop);
        a.loadLocal(0).storeVar(u"s").op(Cmd::Pop).op(Cmd::EndBody);
        Ref<Object> self = vm.newObject(nullptr, nullptr);
        EXPECT_EQ(run(a, {c.start, c.operand}, self.get()), c.pushed) << c.text;
        if (*c.stored) {
            const Value* s = self->findVar(u"s");
            ASSERT_NE(s, nullptr) << c.text;
            EXPECT_EQ(show(*s), c.stored) << c.text;
        }
    }
}

struct IdxCase {
    const char* text;
    Value container;
    Value index;
    const char* expect;
};

TEST_F(VmFixture, IndexReads) {
    const std::vector<IdxCase> cases = {
        {"[1,2,3][0]", Arr({I(1), I(2), I(3)}), I(0), "int 1"},
        {"[1,2,3][-1]", Arr({I(1), I(2), I(3)}), I(-1), "int 3"},
        {"[1,2,3][2.7]", Arr({I(1), I(2), I(3)}), F(2.7f), "int 3"},
        {"[1,2,3][\"1\"]", Arr({I(1), I(2), I(3)}), S("1"), "int 2"},
        {"[1,2,3][3]", Arr({I(1), I(2), I(3)}), I(3), "err 6 Array index out of bounds (3)!"},
        {"[1,2,3][-4]", Arr({I(1), I(2), I(3)}), I(-4), "err 6 Array index out of bounds (-4)!"},
        {"[1][undefined]", Arr({I(1)}), U(), "err 5 Cannot read valueless variant!"},
        {"{\"a\":1}[\"a\"]", Mp({{S("a"), I(1)}}), S("a"), "int 1"},
        {"{1:2}[1.0]", Mp({{I(1), I(2)}}), F(1), "int 2"},
        {"{\"a\":1}[\"b\"]", Mp({{S("a"), I(1)}}), S("b"), "err 7 Map index out of bounds (\"b\")!"},
        {"{}[3]", Mp({}), I(3), "err 7 Map index out of bounds (3)!"},
        {"\"abc\"[0]", S("abc"), I(0), "err 8 Variant not indexable!"},
        {"vec[0]", V(1, 2, 3), I(0), "err 8 Variant not indexable!"},
        {"5[0]", I(5), I(0), "err 8 Variant not indexable!"},
    };
    for (const IdxCase& c : cases) {
        BytecodeAsm a;
        a.loadLocal(0).loadLocal(1).op(Cmd::GetIndex).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {c.container, c.index}), c.expect) << c.text;
    }
}

struct SetCase {
    const char* text;
    Value container;
    Value index;
    const char* expect;  // the container afterwards, or the error
};

TEST_F(VmFixture, IndexWrites) {
    const std::vector<SetCase> cases = {
        {"a[0] = 9", Arr({I(1), I(2)}), I(0), "array [9, 2]"},
        {"a[-1] = 9", Arr({I(1), I(2)}), I(-1), "array [1, 9]"},
        {"a[n+2] = 9 grows", Arr({I(1)}), I(3), "array [1, 0 /* cannot export variant */, 0 /* cannot export variant */, 9]"},
        {"a[-n-1] = 9", Arr({I(1), I(2)}), I(-3), "err 6 Array index out of bounds (-3)!"},
        {"a[2000000000] = 9", Arr({}), I(2000000000), "err 6 Array index out of bounds (2000000000)!"},
        {"m[\"k\"] = 9", Mp({{S("a"), I(1)}}), S("k"), "map map [\"a\", 1, \"k\", 9]"},
        {"s[0] = 9", S("ab"), I(0), "err 8 Variant not indexable!"},
    };
    for (const SetCase& c : cases) {
        BytecodeAsm a;
        a.loadLocal(0).loadLocal(1).pushInt(9).op(Cmd::SetIndex).op(Cmd::Pop);
        a.loadLocal(0).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {c.container, c.index}), c.expect) << c.text;
    }
}

TEST_F(VmFixture, DefinedElementsAndAppend) {
    struct Case {
        const char* text;
        Value c, i;
        Cmd cmd;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"defined(a[5]) of 3", Arr({I(1), I(2), I(3)}), I(5), Cmd::DefinedIndex, "bool false"},
        {"defined(a[1])", Arr({I(1), U(), I(3)}), I(1), Cmd::DefinedIndex, "bool false"},
        {"defined(a[-1])", Arr({I(1), U(), I(3)}), I(-1), Cmd::DefinedIndex, "bool true"},
        {"defined(m[k]) undefined value", Mp({{S("k"), U()}}), S("k"), Cmd::DefinedIndex, "bool true"},
        {"defined(m[x])", Mp({{S("k"), U()}}), S("x"), Cmd::DefinedIndex, "bool false"},
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.loadLocal(0).loadLocal(1).op(c.cmd).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {c.c, c.i}), c.expect) << c.text;
    }
    for (Value target : {Mp({}), S("x"), U()}) {
        BytecodeAsm a;
        a.loadLocal(0).pushInt(1).op(Cmd::Append).op(Cmd::EndBody);
        EXPECT_EQ(run(a, {target}), "err 8 Variant not indexable!");
    }
    BytecodeAsm a;
    a.loadLocal(0).pushInt(7).op(Cmd::Append).op(Cmd::Pop).loadLocal(0).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(a, {Arr({I(1)})}), "array [1, 7]");
}

// The checked conversions read references and macros and refuse undefined.
TEST_F(VmFixture, CheckedConversions) {
    BytecodeAsm body;  // a macro body: $0 * 10
    body.loadLocal(0).pushInt(10).binary(Op::Mul).op(Cmd::EndFragment);
    Ref<MacroObj> m = Ref<MacroObj>::make();
    m->code = body.code;
    m->localCount = 1;
    m->captured.push_back(I(2));
    Value macro = Value::macro(m.get());
    EXPECT_EQ(vm.toInt(macro), 20);
    EXPECT_EQ(vm.toFloat(macro), 20.0f);
    EXPECT_EQ(vm.toStr(macro), u"20");
    EXPECT_TRUE(vm.truthy(macro));
    Value local = I(7);
    Value ref = vm.makeRef([&] { return local; }, [&](const Value& v) { local = v; });
    EXPECT_EQ(vm.toInt(ref), 7);
    EXPECT_EQ(vm.toStr(F(2.5f)), u"2.500");
    EXPECT_EQ(vm.toInt(S(" 12abc")), 12);
    EXPECT_FALSE(vm.truthy(S("0")));
    for (const Value& bad : {U(), Value(vm.makeRef([] { return Value(); }, [](const Value&) {}))}) {
        try {
            vm.toInt(bad);
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.code(), 5);
            EXPECT_STREQ(e.what(), "Cannot read valueless variant!");
        }
    }
    // storeSlot writes through a reference held in the slot and keeps the reference there.
    Value slot = ref;
    vm.storeSlot(slot, I(42));
    EXPECT_TRUE(slot.is(Tag::Reference));
    EXPECT_EQ(show(local), "int 42");
}

TEST_F(VmFixture, StepBudgetStopsASelfJump) {
    BytecodeAsm a;
    a.op(Cmd::Jump).i32(-5);  // lands on itself
    const std::uint64_t before = vm.instructionCount;
    EXPECT_EQ(run(a), "err 18 Script runs too long without waiting (possible endless loop)");
    EXPECT_EQ(vm.instructionCount - before, kStepBudget);
}

TEST_F(VmFixture, UnknownOpcodes) {
    for (int opcode : {72, 200, 255}) {
        BytecodeAsm a;
        a.op(Cmd::Nop).u8(static_cast<std::uint8_t>(opcode));
        const std::uint64_t before = vm.instructionCount;
        EXPECT_EQ(run(a), "err 0 Invalid command (" + std::to_string(opcode) + ")!");
        EXPECT_EQ(vm.instructionCount - before, 2u);  // the failing fetch counts
    }
}

TEST_F(VmFixture, BytecodeRunningOffTheEndFailsCleanly) {
    BytecodeAsm a;
    a.pushInt(1);  // no terminating instruction
    EXPECT_EQ(run(a), "err 18 Corrupt bytecode");
    BytecodeAsm b;
    b.op(Cmd::PushInt).u8(1);  // operand cut short
    EXPECT_EQ(run(b), "err 18 Corrupt bytecode");
}

TEST_F(VmFixture, ScriptFunctionCalls) {
    BytecodeAsm a;
    std::uint32_t skip = a.jumpForward(Cmd::Jump);
    a.fibFunction();
    a.bind(skip);
    a.pushFunction(u"fib").pushInt(15).call(1).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    EXPECT_EQ(run(a), "int 610");

    BytecodeAsm b;  // too many arguments
    std::uint32_t s2 = b.jumpForward(Cmd::Jump);
    b.fibFunction();
    b.bind(s2);
    b.pushFunction(u"fib").pushInt(1).pushInt(2).call(2).op(Cmd::EndBody);
    EXPECT_EQ(run(b), "err 11 Wrong number of arguments (2)!");

    BytecodeAsm c;
    c.pushInt(3).call(0).op(Cmd::EndBody);
    EXPECT_EQ(run(c), "err 4 Cannot call non-function variant!");
}

TEST_F(VmFixture, NativeFunctionsAndLinking) {
    vm.defineFunction(u"twice", 1, 1, [](VM& v, Object*, int, const Value* args) {
        return Value::integer(v.toInt(args[0]) * 2);
    });
    BytecodeAsm a;
    a.pushFunction(u"twice").pushInt(21).call(1).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(a), "int 42");

    BytecodeAsm b;
    b.pushFunction(u"twice").call(0).op(Cmd::EndBody);
    EXPECT_EQ(run(b), "err 11 Wrong number of arguments (0)!");

    BytecodeAsm c;
    c.ref(u"nowhere", 7);
    c.op(Cmd::EndBody);
    try {
        vm.link(*c.code, nullptr);
        ADD_FAILURE() << "linked";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.code(), 18);
        EXPECT_STREQ(e.what(), "Linker error in \"test.script\" at line 7: Undefined identifier \"nowhere\"!");
    }
}

// A call of the unit's own function by name runs without a function value only where nothing but
// that call can see the value; everywhere else the value is real.
TEST_F(VmFixture, CallsByNameWhereTheFunctionValueIsSeen) {
    // function seven() { return 7; }
    auto seven = [](BytecodeAsm& a) {
        a.function(u"seven", 0, 0, 0);
        a.pushInt(7).op(Cmd::Return);
    };
    {  // A jump past the PushFunction lands on the Call: the callee is the int 0 below it, which
       // must not be taken for function 0.
        BytecodeAsm a;
        std::uint32_t skip = a.jumpForward(Cmd::Jump);
        seven(a);
        a.bind(skip);
        a.pushFunction(u"seven").call(0).op(Cmd::Pop);  // an ordinary call first
        a.pushInt(0);
        std::uint32_t over = a.jumpForward(Cmd::Jump);
        a.pushFunction(u"seven");
        a.bind(over);
        a.call(0).storeVar(u"r").op(Cmd::EndBody);
        EXPECT_EQ(run(a), "err 4 Cannot call non-function variant!");
    }
    {  // The value is duplicated and called twice.
        BytecodeAsm a;
        std::uint32_t skip = a.jumpForward(Cmd::Jump);
        seven(a);
        a.bind(skip);
        a.pushFunction(u"seven").op(Cmd::Dup).call(0).op(Cmd::Pop).call(0).storeVar(u"r").op(Cmd::EndBody);
        EXPECT_EQ(run(a), "int 7");
    }
    {  // Two pushes of the same name are two function values.
        BytecodeAsm a;
        std::uint32_t skip = a.jumpForward(Cmd::Jump);
        seven(a);
        a.bind(skip);
        a.pushFunction(u"seven").pushFunction(u"seven").binary(Op::Eq).storeVar(u"r").op(Cmd::EndBody);
        EXPECT_EQ(run(a), "bool false");
    }
    {  // seven() + seven() inside an array literal: calls within calls' reach.
        BytecodeAsm a;
        std::uint32_t skip = a.jumpForward(Cmd::Jump);
        seven(a);
        a.bind(skip);
        a.pushFunction(u"seven").call(0).pushFunction(u"seven").call(0).binary(Op::Add);
        a.op(Cmd::MakeArray).u32(1).pushInt(0).op(Cmd::GetIndex).storeVar(u"r").op(Cmd::EndBody);
        EXPECT_EQ(run(a), "int 14");
    }
}

// Every fetched instruction counts once, also where the interpreter runs two at a time
// (an assignment statement, `i++;`) and across calls and returns: with any budget below what a
// program needs it fails after exactly that many instructions.
TEST_F(VmFixture, StepBudgetIsExactInLoopsAndCalls) {
    // Forever: local 1 = local 0; $r = local 1; local 0++. Nine instructions a round; the
    // fifth stores the round's number in $r.
    BytecodeAsm loop;
    std::uint32_t top = loop.here();
    loop.loadLocal(0).storeLocal(1).op(Cmd::Pop).loadLocal(1).storeVar(u"r").op(Cmd::Pop);
    loop.updateLocal(0, UpdateCode::PostInc).op(Cmd::Pop);
    loop.jumpTo(Cmd::Jump, top);
    for (std::uint64_t budget = 1; budget <= 30; ++budget) {
        SCOPED_TRACE(budget);
        vm.stepBudget = budget;
        Ref<Object> obj = vm.newObject(nullptr, nullptr);
        const std::uint64_t before = vm.instructionCount;
        EXPECT_EQ(run(loop, {I(0), I(0)}, obj.get()),
                  "err 18 Script runs too long without waiting (possible endless loop)");
        EXPECT_EQ(vm.instructionCount - before, budget);
        const Value* r = obj->findVar(u"r");
        if (budget < 5) EXPECT_EQ(r, nullptr);
        else EXPECT_EQ(r ? show(*r) : "none", "int " + std::to_string((budget - 5) / 9));
    }

    BytecodeAsm fib;
    std::uint32_t skip = fib.jumpForward(Cmd::Jump);
    fib.fibFunction();
    fib.bind(skip);
    fib.pushFunction(u"fib").pushInt(4).call(1).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    vm.stepBudget = kStepBudget;
    std::uint64_t before = vm.instructionCount;
    ASSERT_EQ(run(fib), "int 3");
    const std::uint64_t needed = vm.instructionCount - before;
    for (std::uint64_t budget = 1; budget < needed; ++budget) {
        SCOPED_TRACE(budget);
        vm.stepBudget = budget;
        before = vm.instructionCount;
        EXPECT_EQ(run(fib), "err 18 Script runs too long without waiting (possible endless loop)");
        EXPECT_EQ(vm.instructionCount - before, budget);
    }
    vm.stepBudget = needed;
    before = vm.instructionCount;
    EXPECT_EQ(run(fib), "int 3");
    EXPECT_EQ(vm.instructionCount - before, needed);
}

// The fast loop must be invisible: each program runs with it and with the general handlers
// alone, at every step budget up to the one it needs and beyond, and the result or error, the
// instruction count and where the thread stopped must agree. The programs reach each joined
// run of instructions along with the cases that make it fall back (floats, mixed operands,
// strings, references, errors inside a joined run, calls and returns of each kind).
TEST_F(VmFixture, FastLoopAgreesWithTheGeneralHandlers) {
    const char* sources[] = {
        "local $s = 0; local $i; for ($i = 0; $i < 25; $i++) $s = ($s + $i * 3) % 7; $r = $s;",
        "local $x = 1.5; local $n = 0; while ($x < 10) { $x = $x * 2; $n = $n + 1; } $r = $n + $x;",
        "local $a = 3; local $b = 4; local $f = 2.5; local $c; $c = $a * $b; if ($a < $b) $c = $c + 1;"
        " if ($b <= $a) $c = 0; $c = $c - $a; $r = $c + $a * $f + ($f < $a) + ($a == 3) + ($f != $f);",
        "local $a = 7; local $m = -1; local $z = 0; $r = $a % 3 + $a / 2 + $a % $m; $r = $r + $a / $z;",
        "local $a = 2147483647; local $b = 0 - $a - 1; $r = $a + 1; $r = $b / -1;",
        "local $s = \"\"; local $i; for ($i = 0; $i < 6; $i++) $s = $s + \"ab\"; local $t = $s;"
        " $s = $s + \"x\"; $r = $t + \"|\" + $s;",
        "local $a = array[]; local $i; for ($i = 0; $i < 6; $i++) $a[] = $i * $i; $r = $a[2] + $a[-1]; $r = $a[9];",
        // Arrays and maps in locals read at, and appended from, locals.
        "local $a = array[]; local $i; local $f = 2.5; local $t = \"x\"; for ($i = 0; $i < 5; $i++) $a[] = $i;"
        " $a[] = $f; $a[] = $t; local $s = 0; for ($i = -7; $i < 6; $i++) $s = $s + $a[$i]; $r = $s + $a[6];",
        "local $a = array[1, 2]; local $i = 2; $r = 0; $r = $a[$i];",
        "local $a = array[1, 2]; local $f = 1.5; $r = 0; $r = $a[$f];",
        "local $n = 5; local $j = 0; $r = 0; $r = $n[$j];",
        "local $n = 5; local $j = 0; $r = 0; $n[] = $j;",
        "local $m = map[1, 2, \"k\", 5]; local $k = \"k\"; local $j = 1; $r = $m[$k] + $m[$j]; $r = $r + $m[$r];",
        "function put($p) { local $a = array[]; $a[] = $p; $a[] = $a[0]; return $a[1]; } local $x = 4; $r = put(@$x);",
        "function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); } $r = fib(7);",
        "function id($x) { return $x; } function add($a, $b) { return $a + $b; }"
        " $r = add(id(2), add(id(3.5), 1.5)) + id(\"s\");",
        "function two($a, $b) { return $a; } $r = two(1);",
        "function two($a, $b) { return $a; } local $x = 3; $r = 1; $r = two($x + 1);",
        "function down($n) { if ($n <= 0) return 0; return down($n - 1) + 1; } local $f = 2.5; local $m = 3;"
        " $r = down($m - 1) * 10 + down($f - 1) + down($m * 2);",
        "function g($s) { return $s; } local $t = \"a\"; local $f = 1.5; $r = g($t + 1) + g($f - 1) + g($f * 2);",
        "function bump($p) { $p = $p + 1; $p++; } local $x = 5; bump(@$x); bump(@$x); $r = $x;",
        "local $i = 0; local $j = 10; while ($i < 5 || $j < 3) { $i++; $j--; if ($i == 2) continue; } $r = $i * 100 + $j;",
        "local $i = 3; $r = $i++ + ++$i; $r = $r * 10 + $i--; $r = $r + --$i;",
        "local $u; local $n = 1; $r = $n + $u;",
        // Loops whose way back joins their condition, with the condition turning to floats.
        "local $n = 4.5; local $i; local $s = 0; for ($i = 0; $i < $n; $i++) $s = $s + $i; local $j = 0;"
        " local $k = 3; while ($j < $k) { $j++; if ($j == 2) $k = 2.5; } for ($i = 0.5; $i < 3; $i++) $s++;"
        " $r = $s * 100 + $j;",
        "function inc($x) { return $x + 1; } function half($x) { return $x / 2; }"
        " $r = inc(1) + inc(1.5) + inc(\"a\") + half(7) + half(0.5) + inc(2147483647);",
        // `$` variables of the object: created by the first store, read and counted at their kept place.
        "$s = 0; for ($i = 0; $i < 25; $i++) $s = ($s + $i * 3) % 7; $r = $s + $i;",
        "$f = 1.5; $f++; $n = \"a\"; $n = $n + 1; $r = $f + $n;",
        "function bump($p) { $p = $p + 1; $p++; } $x = 5; bump(@$x); $y = @$x; $y++; $r = $x + $y;",
        "$i = 2147483647; $i++; $i--; $i--; $j = $i; $j--; $r = $j;",
        "$r = 1; $r = $r + $missing;",
        "$r = 2; $k++;",
        // Maps stored to and read at int and text keys, new and present; other keys, a missing
        // key and a reference stored in a map go to the general handlers.
        "local $m = map[0, 0]; local $i; for ($i = 0; $i < 30; $i++) $m[$i % 7] = $m[0] + $i;"
        " $m[\"k\"] = \"v\"; $m[\"k\"] = $m[\"k\"] + 1; $m[2.5] = 4; local $y = $m[9] = 6;"
        " $r = $m[3] + $m[2.5] + $y + $m[\"k\"] + #$m;",
        "local $m = map[1, 2]; local $x = 5; $m[3] = @$x; $m[3] = 7; $r = $x + $m[1] + $m[3]; $r = $m[4];",
        "local $m = map[]; $m[\"a\"] = \"x\"; $m[\"a\"] = $m[\"a\"] + \"y\"; $m[1.5] = map[\"a\", 2]; local $k = \"b\";"
        " $m[$k] = $k + $k; $r = #$m + $m[1.5][\"a\"] + $m[\"b\"] + ($m[$k + 1] = 3); $m[1.5][$k] = $k; $r = $r + $m[1.5][\"b\"];",
        // Member calls of the running object's functions (it runs this unit), and the cases the
        // member call sites hand on: other objects, values, bad counts, missing members.
        "function f($x) { return $x + 1; } local $s = 0; local $i; for ($i = 0; $i < 6; $i++) $s = this.f($s); $r = $s;",
        "function f($x) { return $x * 2; } function g($a, $b) { return $a - $b; }"
        " $r = this.g(this.f(3), this.f(this.f(1))) + g(this.f(5), 1);",
        "function fib($n) { if ($n < 2) return $n; return this.fib($n - 1) + this.fib($n - 2); } $r = this.fib(6);",
        "function f($x) { return $x + 1; } $o = this; $r = $o.f(1) + $o.f(2);",
        "function f($x) { return $x + 1; } local $g = this.f; $r = $g(4) + $g(5) + this.f;",
        "function f() { return 7; } function g($a, $b) { return $a - $b; } function h($p) { return this.g($p, $p); }"
        " local $a = 9; local $b = 2.5; $r = this.f() + this.g($a, $b) + this.g($b, $a); $x = 4;"
        " $r = $r + h(@$x) + this.h($a) + this.g($a, \"s\");",
        "function g($a, $b) { return $a; } local $a = 1; $r = 0; $r = this.g($a);",
        "function f($x) { return $x; } $r = 1; $r = this.f();",
        "function f($x) { return $x; } $r = 2; $r = this.f(1, 2, 3);",
        "$r = 3; $r = this.g(1);",
        "local $a = 5; $r = 4; $r = $a.f(1);",
        "function f($x) { return $x; } function kill() { delete this; return 1; } $r = 5; $r = this.f(kill());",
        // Results moved back into the caller: heap values onto the stack and into locals, into a
        // local that held the result's only other count or that held what the result was part of.
        "function id($v) { return $v; } local $a = array[1, 2]; $a = id($a); $a = id($a); local $s = \"ab\";"
        " $s = id($s + \"c\"); local $b = array[array[5], 6]; $b = id($b[0]); $r = $s + $a[1] + $b[0] + #id($a);",
        "function id($v) { return $v; } function pick($m, $k) { return $m[$k]; } local $m = map[1, \"x\"];"
        " local $t = pick($m, 1); $t = id($t) + id(map[2, 3])[2]; $m = pick(map[0, $m], 0); $r = $t + $m[1];",
        // `f(local op constant)` on a parameter that holds a reference, and an error inside a
        // callee it entered.
        "function g($p) { return h($p + 1); } function h($v) { return $v * 2; } local $x = 4; $r = g(@$x) + $x;",
        "function d($n) { if ($n > 2) return $n / 0; return d($n + 1); } $r = 1; $r = d(0);",
        // More locals than a kept Env holds: entered with an Env of its own.
        "function big($n) { local $a = 1; local $b = 2; local $c = 3; local $d = 4; local $e = 5; local $g = $n;"
        " if ($n <= 0) return $a + $g; return big($n - 1) + $g * 10 + $e; } $r = big(4);",
        // A call's result assigned to a local, also to one that holds a reference.
        "function id($v) { return $v; } function set($p) { $p = id(7); } local $x = 1; set(@$x); local $y;"
        " $y = id($x + 1); $y = this.id($y * 2.5); $r = $x * 100 + $y;",
        // this.f(locals) entered with copies of the caller's locals: counted values the callee
        // changes in its own slots (strings and arrays released with its slots), more locals than
        // a kept Env holds, recursion deeper than the kept Envs and the frames' storage, and an
        // error inside the callee.
        "function f($a, $b) { $a = $a + \"x\"; $b[] = $a; local $c = $a + #$b; return $c; } local $s = \"s\";"
        " local $t = array[]; local $i; for ($i = 0; $i < 3; $i++) $s = this.f($s, $t); $r = $s + #$t + $t[0];",
        "function big($a, $b) { local $c = 1; local $d = 2; local $e = 3; local $g = 4; local $h = $a + $b;"
        " return $h + $g; } local $x = 1; local $y = 2.5; $r = this.big($x, $y) + this.big($y, $x);",
        "function down($n) { local $m = $n - 1; if ($n <= 0) return 0; return this.down($m) + 1; } local $k = 30;"
        " $r = this.down($k) * 100 + this.down($k);",
        "function f($x) { local $y = $x - 1; return 10 / $y; } local $a = 3; $r = this.f($a); local $b = 1;"
        " $r = this.f($b);",
        // A for loop's step joined with its way back: counting down, to a local bound, and a step
        // that meets a float (which has no increment: the step fails).
        "local $s = 0; local $i; local $n = 3; for ($i = 6; $i > 0; $i--) $s = $s * 2 + $i;"
        " for ($i = 0; $i < $n; $i++) $s++; for ($i = $n; $i >= 0 - $n; $i--) $s = $s + $i; $r = $s * 10 + $i;"
        " for ($i = 0; $i < 6; $i++) if ($i == 2) $i = 2.5;",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        BytecodeAsm a;
        ASSERT_NO_FATAL_FAILURE(compileSource(source, a));
        auto outcome = [&](bool fast, std::uint64_t budget) {
            vm.useFastLoop = fast;
            vm.stepBudget = budget;
            const std::uint64_t before = vm.instructionCount;
            // A new object running this unit each time: its functions are its members.
            Ref<Object> self = vm.newObject(nullptr, nullptr);
            self->code = a.code;
            std::string r = run(a, {}, self.get());
            self->code = nullptr;
            for (Variable& v : self->vars) v.value = Value();  // `$o = this` would keep it alive
            return r + "; " + std::to_string(vm.instructionCount - before) + " steps; " + stop;
        };
        outcome(false, kStepBudget);
        const std::uint64_t needed = vm.instructionCount;  // all of it, for a bound below
        std::uint64_t before = vm.instructionCount;
        outcome(false, kStepBudget);
        const std::uint64_t steps = vm.instructionCount - before;
        ASSERT_LT(steps, 2000u) << needed;
        for (std::uint64_t budget = 1; budget <= steps + 1; ++budget) {
            SCOPED_TRACE(budget);
            EXPECT_EQ(outcome(true, budget), outcome(false, budget));
        }
    }
    vm.useFastLoop = true;
    vm.stepBudget = kStepBudget;
}

// Member calls of another unit's object (`$o.f(...)` where $o runs a unit of its own, as an
// object loaded from another file does) are entered straight from the member call site in both
// loops; they must agree with each other at every step budget, on the result, the callee
// object's own `$` variables afterwards, the step count and where the thread stopped: results
// dropped, assigned and passed on, reference arguments, errors inside the callee and at the call,
// a callee that calls back into the caller's object, and a member name that another class's
// object reads in between (the call site then reads the member by its name again).
TEST_F(VmFixture, FastLoopAgreesOnCallsOfAnotherUnitsObject) {
    struct Case {
        const char* callee;  // the unit of $o
        const char* caller;  // runs on an object whose $o and $p are set
        const char* third;   // the unit of $p; none when null
        const char* expect;  // $r, or the error, of the first run
    };
    const char* counter = "$total = 0; function add($k) { $total = $total + $k; return $total; }"
                          " function bump($p) { $p = $p + 1; $p++; return $p; } function bad($k) { return $k / 0; }"
                          " function kill() { delete this; return 1; } function twice($x) { return $x * 2; }"
                          " function relay($q, $x) { return $q.f($x) + twice($x) + $total; }";
    const Case cases[] = {
        {counter, "local $i; for ($i = 0; $i < 6; $i++) $o.add($i); $r = $o.$total;", nullptr, "int 15"},
        {counter, "local $s = 0; local $i; for ($i = 0; $i < 5; $i++) $s = $o.add(2); $r = $s * 1000 + $o.$total;",
         nullptr, "int 10010"},
        {counter, "function twice($x) { return $x * 3; } $r = twice($o.add(3)) + $o.add($o.add(1)) + $o.twice(1.5);",
         nullptr, "float 20.000"},
        {counter, "$r = $o.add(5); $t = $o.add(1.5); $r = $r + $t;", nullptr, "float 11.500"},
        {counter, "local $x = 5; $o.bump(@$x); $y = 1; $r = $o.bump(@$y) * 100 + $x * 10 + $y;", nullptr, "int 373"},
        {counter, "$r = 1; $o.add(1); $r = $o.bad(2);", nullptr, "err 1 Division by zero!"},
        {counter, "$r = 2; $r = $o.add();", nullptr, "err 11 Wrong number of arguments (0)!"},
        {counter, "$r = 3; $r = $o.add(1, 2, 3);", nullptr, "err 11 Wrong number of arguments (3)!"},
        {counter, "$r = 4; $r = $o.nope(1);", nullptr, ""},
        {counter, "$r = 5; $r = $o.kill(); $r = $r + 1;", nullptr, ""},
        {counter, "function f($x) { return $x + 100; } $o.add(7); $r = $o.relay(this, 3) + $o.relay(this, 4);", nullptr,
         "int 235"},
        {counter, "local $i; $r = 0; for ($i = 0; $i < 4; $i++) $r = $r + $o.add($p.add($i));",
         "function add($k) { return $k * 10; }", "int 100"},
        {counter, "$r = $o.add($p.add(1)) + $p.add($o.add(2)) + $o.add($p.add(3));",
         "$total = 100; function add($k) { $total = $total + $k; return $total; }", "int 615"},
        // $o's member is found at its kept place, then $p's read of the same name keeps $p's.
        {counter, "$o.add(1); $r = $o.add($p.add(2)) + $o.add(3);",
         "$total = 100; function add($k) { $total = $total + $k; return $total; }", "int 209"},
        // The arguments replace $o's unit: the Call reads the member by its name in the new one.
        {counter, "$o.add(1); $r = $o.add(swapUnit()); $r = $r + $o.add(1);",
         "function other() { return 0; } function add($k) { return $k * 10; }",
         "int 60"},
    };
    // swapUnit(): puts the third unit into the callee object, as loading a file into it would.
    Object* swapped = nullptr;
    Ref<Code> swapTo;
    vm.defineFunction(u"swapUnit", 0, 0, [&](VM&, Object*, int, const Value*) {
        if (swapped) swapped->code = swapTo;
        return Value::integer(5);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        BytecodeAsm callee, caller, third;
        ASSERT_NO_FATAL_FAILURE(compileSource(c.callee, callee));
        ASSERT_NO_FATAL_FAILURE(compileSource(c.caller, caller));
        if (c.third) {
            ASSERT_NO_FATAL_FAILURE(compileSource(c.third, third));
        }
        auto outcome = [&](bool fast, std::uint64_t budget) {
            // New objects for every run, each with its unit's top level run on it.
            vm.useFastLoop = true;
            vm.stepBudget = kStepBudget;
            Ref<Object> o = vm.newObject(nullptr, nullptr);
            o->code = callee.code;
            run(callee, {}, o.get());
            swapped = o.get();
            swapTo = third.code;
            Ref<Object> q;
            if (c.third) {
                q = vm.newObject(nullptr, nullptr);
                q->code = third.code;
                run(third, {}, q.get());
            }
            Ref<Object> self = vm.newObject(nullptr, nullptr);
            self->code = caller.code;
            self->var(u"o") = Value::object(o.get());
            self->var(u"p") = q ? Value::object(q.get()) : Value::null();
            vm.useFastLoop = fast;
            vm.stepBudget = budget;
            const std::uint64_t before = vm.instructionCount;
            std::string r = run(caller, {}, self.get());
            r += "; " + std::to_string(vm.instructionCount - before) + " steps; " + stop;
            const Value* total = o->findVar(u"total");
            r += "; $o.$total " + (total ? show(*total) : std::string("none"));
            r += o->destroyed ? " (destroyed)" : "";
            for (Object* x : {o.get(), q.get(), self.get()}) {
                if (!x) continue;
                x->code = nullptr;
                for (Variable& v : x->vars) v.value = Value();
            }
            swapped = nullptr;
            return r;
        };
        const std::string first = outcome(false, kStepBudget);
        if (*c.expect) {
            EXPECT_EQ(first.substr(0, first.find(';')), c.expect);
        }
        const std::uint64_t steps = std::stoull(first.substr(first.find("; ") + 2));
        ASSERT_LT(steps, 2000u) << first;
        for (std::uint64_t budget = 1; budget <= steps + 1; ++budget) {
            SCOPED_TRACE(budget);
            EXPECT_EQ(outcome(true, budget), outcome(false, budget));
        }
    }
    vm.useFastLoop = true;
    vm.stepBudget = kStepBudget;
    swapTo = nullptr;
}

// Nothing one run leaves behind (decoded forms, the places kept for variables and members, spare
// frames, freed records whose storage a later run gets) may change a later run: each program runs
// many times in one VM, the fast loop and the general handlers in turn, on one object and on new
// ones, with the threads it starts run to their end in between; every run gives the value worked
// out by hand and the same step count. Thread handles order by age under the comparisons and as
// map keys, wherever their records happen to lie.
TEST_F(VmFixture, RepeatedRunsAgreeInBothLoops) {
    struct RepeatCase {
        const char* source;
        const char* expect;
    };
    const RepeatCase cases[] = {
        {"local $a = thread :: { }; local $b = thread :: { }; local $c = thread :: { };"
         " $r = \"\" + ($a < $b) + \" \" + ($b < $c) + \" \" + ($c > $a) + \" \" + ($b >= $a) + \" \" + ($a <= $a)"
         " + \" \" + ($c < $b) + \" \" + ($a > null) + \" \" + ($b == $b) + \" \" + ($a != $b);",
         "str \"true true true true true false true true true\""},
        {"local $a = thread :: { }; local $b = thread :: { }; local $c = thread :: { }; local $m = map[];"
         " $m[$c] = 3; $m[$a] = 1; $m[null] = 0; $m[$b] = 2; $v = values $m;"
         " $r = $v[0] * 1000 + $v[1] * 100 + $v[2] * 10 + $v[3];",
         "int 123"},
        {"function f($x) { return $x + 1; } local $s = 0; local $i; for ($i = 0; $i < 6; $i++) $s = this.f($s);"
         " $r = $s + this.f(10);",
         "int 17"},
        // A member call of `this` with two locals: each argument from its own local, and a local
        // that holds a reference (h's parameter $q, given @$b) passes its value, not the
        // reference: g's write to its parameter stays in g.
        {"function g($x, $y) { return $x - $y; } local $a = 5; local $b = 2; $r = this.g($a, $b);", "int 3"},
        {"function set($p) { $p = 7; } function g($x, $y) { $y = 0; return $x; } function h($a, $q) { return this.g($a, $q); }"
         " local $a = 1; local $b = 1; set(@$b); $r = this.h($a, @$b) * 10 + $b;",
         "int 17"},
        {"$s = 0; for ($i = 0; $i < 9; $i++) $s = $s + $i; $t = \"x\"; $t = $t + $s; $r = $t + $i;", "str \"x369\""},
        {"function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); } $r = fib(8) + this.fib(5);",
         "int 26"},
        {"function id($v) { return $v; } function set($p) { $p = id(7); } local $x = 1; set(@$x); local $y;"
         " $y = id($x + 1); $y = this.id($y * 2.5); $r = $x * 100 + $y;",
         "float 720.000"},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.source);
        BytecodeAsm a;
        ASSERT_NO_FATAL_FAILURE(compileSource(c.source, a));
        Ref<Object> kept = vm.newObject(nullptr, nullptr);
        kept->code = a.code;
        std::string first;
        for (int i = 0; i < 120; ++i) {
            SCOPED_TRACE(i);
            vm.useFastLoop = i % 2 == 0;
            Ref<Object> self = i % 3 == 0 ? kept : vm.newObject(nullptr, nullptr);
            self->code = a.code;
            const std::uint64_t before = vm.instructionCount;
            const std::string got = run(a, {}, self.get()) + "; " + std::to_string(vm.instructionCount - before) + " steps";
            if (self != kept) self->code = nullptr;
            vm.runThreads(0.0f);
            if (i == 0) {
                first = got;
                EXPECT_EQ(got.substr(0, got.find(';')), c.expect);
            } else {
                EXPECT_EQ(got, first);
            }
        }
        kept->code = nullptr;
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
    vm.useFastLoop = true;
}

// A foreach over a map steps by position while the body inserts and erases pairs; the count of
// steps and the pairs left are those of one sorted array, for maps that cross the storage's runs.
TEST_F(VmFixture, ForeachOverAMapThatChangesInItsBody) {
    vm.defineFunction(u"drop", 2, 2, [](VM&, Object*, int, const Value* a) {
        return Value::boolean(a[0].is(Tag::Map) && a[0].mapObj()->erase(a[1]));
    });
    // Plain: even int keys, held densely. FarKey: a key far above them arrives at the second
    // step (the map moves to runs) and leaves at the ninth. TextKey: the map starts with a text
    // key among the ints (runs); the first step drops it and adds enough keys below the others
    // for the ints to be held densely again.
    enum class Pattern { Plain, FarKey, TextKey };
    struct Case {
        int n;
        Pattern pattern;
    };
    const int runLength = static_cast<int>(MapObj::kRunMax);
    std::vector<Case> cases;
    for (int n : {0, 1, 2, runLength - 1, runLength, runLength + 1, 2 * runLength + 1, 5 * runLength + 3})
        cases.push_back({n, Pattern::Plain});
    for (int n : {1, 20, runLength + 1, 5 * runLength + 3}) {
        cases.push_back({n, Pattern::FarKey});
        cases.push_back({n, Pattern::TextKey});
    }
    constexpr long long kFar = 1000000;
    constexpr long long kText = 1LL << 40;  // the text key "x" in the model: after every number
    for (const Case& c : cases) {
        const int n = c.n;
        const int below = 2 * n + 16;  // keys the text pattern adds below the others
        SCOPED_TRACE(std::to_string(n) + " pattern " + std::to_string(static_cast<int>(c.pattern)));
        // The same steps on a sorted array of the keys.
        std::vector<long long> keys;
        for (int i = 0; i < n; ++i) keys.push_back(i * 2);
        if (c.pattern == Pattern::TextKey) keys.push_back(kText);
        auto insert = [&](long long k) {
            auto it = std::lower_bound(keys.begin(), keys.end(), k);
            if (it == keys.end() || *it != k) keys.insert(it, k);
        };
        auto erase = [&](long long k) {
            auto it = std::lower_bound(keys.begin(), keys.end(), k);
            if (it != keys.end() && *it == k) keys.erase(it);
        };
        int steps = 0;
        if (!keys.empty()) {
            std::size_t index = 0;
            do {
                ++steps;
                if (steps % 3 == 0) insert(steps * 2 + 1);
                if (steps % 4 == 0) erase(steps * 2 - 2);
                if (steps % 5 == 0) erase(steps);  // a key before the current position
                if (c.pattern == Pattern::FarKey && steps == 2) insert(kFar);
                if (c.pattern == Pattern::FarKey && steps == 9) erase(kFar);
                if (c.pattern == Pattern::TextKey && steps == 1) {
                    erase(kText);
                    for (int j = 1; j <= below; ++j) insert(-j);
                }
            } while (++index < keys.size());
        }
        std::string want = "str \"" + std::to_string(steps);
        for (long long k : keys) want += " " + (k == kText ? std::string("x") : std::to_string(k));
        want += "\"";

        std::string extra, setup;
        if (c.pattern == Pattern::FarKey)
            extra = " if ($steps == 2) $m[" + std::to_string(kFar) + "] = 0; if ($steps == 9) drop($m, " + std::to_string(kFar) + ");";
        if (c.pattern == Pattern::TextKey) {
            setup = " $m[\"x\"] = 0;";
            extra = " if ($steps == 1) { drop($m, \"x\"); for ($j = 1; $j <= " + std::to_string(below) + "; $j++) $m[-$j] = 0; }";
        }
        const std::string source =
            "local $m = map[]; local $i; local $j; for ($i = 0; $i < " + std::to_string(n) + "; $i++) $m[$i * 2] = $i;" +
            setup +
            " local $steps = 0;"
            " foreach ($m) { $steps++; if ($steps % 3 == 0) $m[$steps * 2 + 1] = 0;"
            " if ($steps % 4 == 0) drop($m, $steps * 2 - 2); if ($steps % 5 == 0) drop($m, $steps);" +
            extra +
            " }"
            " $r = \"\" + $steps; foreach (keys $m) $r = $r + \" \" + current;";
        BytecodeAsm a;
        ASSERT_NO_FATAL_FAILURE(compileSource(source, a));
        EXPECT_EQ(run(a), want);
    }
}

// A unit keeps where each `$` variable was found; that place is used only for the same object
// with the same set of variables, so other objects, variables created or removed between runs
// and code added by fragments all read and write the right variable.
TEST_F(VmFixture, VariablePlacesFollowObjectsAndTheirVariables) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        ParseResult parsed = parse(u"$n = $n + 1; $r = $n * 100 + $k;");
        ASSERT_TRUE(parsed.root);
        CompileResult compiled = compile(parsed.root.get(), u"places.script");
        ASSERT_TRUE(compiled.code);
        FragmentInfo block, expr;
        std::string error;
        ASSERT_TRUE(compileFragment(*compiled.code, u"$k = $k + 5; $fresh = $n;", false, block, &error)) << error;
        ASSERT_TRUE(compileFragment(*compiled.code, u"$fresh * 1000 + $k", true, expr, &error)) << error;
        BytecodeAsm a;
        a.code = compiled.code;
        Ref<Object> one = vm.newObject(nullptr, nullptr);
        Ref<Object> two = vm.newObject(nullptr, nullptr);
        one->var(u"n") = I(10);
        one->var(u"k") = I(1);
        two->var(u"k") = I(2);  // another order of the same names
        two->var(u"n") = I(20);
        EXPECT_EQ(run(a, {}, one.get()), "int 1101");
        EXPECT_EQ(run(a, {}, two.get()), "int 2102");
        EXPECT_EQ(run(a, {}, one.get()), "int 1201");
        // Variables created in front of the kept ones' names, and one removed before them.
        one->var(u"a1") = I(0);
        one->var(u"a2") = I(0);
        ASSERT_TRUE(one->removeVar(u"n"));
        EXPECT_EQ(run(a, {}, one.get()), "err 3 Operator 1 not defined for operands!");
        one->var(u"n") = I(7);
        EXPECT_EQ(run(a, {}, one.get()), "int 801");
        ASSERT_TRUE(one->removeVar(u"a1"));
        EXPECT_EQ(run(a, {}, one.get()), "int 901");
        // A new object at whatever address, with the variables in yet another order.
        two.reset();
        Ref<Object> three = vm.newObject(nullptr, nullptr);
        three->var(u"r") = I(0);
        three->var(u"k") = I(3);
        three->var(u"n") = I(30);
        EXPECT_EQ(run(a, {}, three.get()), "int 3103");
        // The fragments' code and names came after the body's; they see the same variables.
        one->code = compiled.code;
        vm.runFragment(one.get(), block.entry, block.localCount, false);
        EXPECT_EQ(vm.runFragment(one.get(), expr.entry, expr.localCount, true).toInt(), 9006);
        EXPECT_EQ(show(*one->findVar(u"k")), "int 6");
        one->code = nullptr;
    }
    vm.useFastLoop = true;
}

// `$n++;` as the first instruction of a thread (whose stack has no storage yet) counts once, in
// the fast loop at the place kept by the run before as in the general handlers.
TEST_F(VmFixture, VariableStepFirstOnAFreshThread) {
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        for (const char* source : {"$n++; $r = $n;", "$n--; $r = $n;", "++$n; $r = $n;"}) {
            SCOPED_TRACE(source);
            BytecodeAsm a;
            ASSERT_NO_FATAL_FAILURE(compileSource(source, a));
            Ref<Object> self = vm.newObject(nullptr, nullptr);
            self->var(u"n") = I(10);
            const int step = std::string(source).find("--") != std::string::npos ? -1 : 1;
            for (int k = 1; k <= 3; ++k) {
                const std::uint64_t before = vm.instructionCount;
                EXPECT_EQ(run(a, {}, self.get()), "int " + std::to_string(10 + k * step));
                EXPECT_EQ(vm.instructionCount - before, 6u);
            }
        }
    }
    vm.useFastLoop = true;
}

// `o.f(x)` finds f through a place kept per name for the object's class and unit: objects of
// another unit, a unit replaced under an object, a `$` variable holding one of the unit's
// functions and a destroyed object all read what the name means for them at that moment.
TEST_F(VmFixture, MemberFunctionsFollowTheObjectsUnit) {
    BytecodeAsm unitA, unitB, caller, viaVar;
    ASSERT_NO_FATAL_FAILURE(compileSource("function f($x) { return $x + 1; } function g($x) { return $x * 10; }", unitA));
    ASSERT_NO_FATAL_FAILURE(compileSource("function g($x) { return $x - 1; } function f($x) { return $x + 100; }", unitB));
    ASSERT_NO_FATAL_FAILURE(compileSource("$r = $o.f(5) * 1000 + $o.f(6);", caller));
    ASSERT_NO_FATAL_FAILURE(compileSource("$r = $o.$f(5);", viaVar));
    vm.link(*unitA.code, nullptr);
    vm.link(*unitB.code, nullptr);
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        Ref<Object> a = vm.newObject(nullptr, nullptr);
        Ref<Object> b = vm.newObject(nullptr, nullptr);
        a->code = unitA.code;
        b->code = unitB.code;
        Ref<Object> self = vm.newObject(nullptr, nullptr);
        self->var(u"o") = Value::object(a.get());
        EXPECT_EQ(run(caller, {}, self.get()), "int 6007");
        EXPECT_EQ(run(caller, {}, self.get()), "int 6007");
        self->var(u"o") = Value::object(b.get());
        EXPECT_EQ(run(caller, {}, self.get()), "int 105106");
        self->var(u"o") = Value::object(a.get());
        EXPECT_EQ(run(caller, {}, self.get()), "int 6007");
        a->code = unitB.code;  // the unit replaced under the object
        EXPECT_EQ(run(caller, {}, self.get()), "int 105106");
        // A `$` variable holding the unit's g, read as a member of the object.
        a->code = unitA.code;
        b->var(u"f") = vm.getMember(Value::object(a.get()), u"g");
        self->var(u"o") = Value::object(b.get());
        EXPECT_EQ(run(viaVar, {}, self.get()), "int 50");
        EXPECT_EQ(run(caller, {}, self.get()), "int 105106");
        self->var(u"o") = Value::object(a.get());
        vm.destroy(a.get());
        EXPECT_EQ(run(caller, {}, self.get()), "err 14 Trying to use destroyed object!");
        a->code = nullptr;
        b->code = nullptr;
        b->var(u"f") = Value();
    }
    vm.useFastLoop = true;
}

// At a member call site `this.f(...)` of the object's own unit the member is kept as the object
// with f's index until the Call: the unit replaced under the object while the arguments run, the
// object destroyed meanwhile, functions added by a fragment and objects of another class all
// call what reading the member gave at that moment.
TEST_F(VmFixture, MemberCallSitesCallWhatTheMemberWas) {
    BytecodeAsm unitA, unitB;
    ASSERT_NO_FATAL_FAILURE(compileSource(
        "function f($x) { return $x + 1; } $r = this.f(swap()) * 1000 + this.f(7);", unitA));
    ASSERT_NO_FATAL_FAILURE(compileSource("function f($x) { return $x + 100; }", unitB));
    vm.link(*unitB.code, nullptr);
    Object* swapped = nullptr;
    vm.defineFunction(u"swap", 0, 0, [&](VM&, Object*, int, const Value*) {
        if (swapped) swapped->code = unitB.code;
        return Value::integer(5);
    });
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        Ref<Object> self = vm.newObject(nullptr, nullptr);
        for (int k = 0; k < 2; ++k) {  // the second time with the members' places kept
            self->code = unitA.code;
            swapped = nullptr;
            EXPECT_EQ(run(unitA, {}, self.get()), "int 6008");
            // Replaced between the member read and its call: the call is still unit A's f;
            // the next read sees unit B's.
            self->code = unitA.code;
            swapped = self.get();
            EXPECT_EQ(run(unitA, {}, self.get()), "int 6107");
        }
        self->code = nullptr;
    }
    swapped = nullptr;

    // The object destroyed while the arguments run (the running object itself, or another of the
    // same unit): f never runs, as with a call of the member's value.
    BytecodeAsm killer;
    ASSERT_NO_FATAL_FAILURE(compileSource(
        "function f($x) { $r = \"called\"; return $x; } $r = \"before\"; $n = $o.f(kill($o)); $r = \"after\";",
        killer));
    vm.defineFunction(u"kill", 1, 1, [](VM& v, Object*, int, const Value* a) {
        if (a[0].is(Tag::Object)) v.destroy(a[0].objectPtr());
        return Value::integer(1);
    });
    vm.link(*killer.code, nullptr);
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        for (const bool own : {true, false}) {
            Ref<Object> self = vm.newObject(nullptr, nullptr);
            self->code = killer.code;
            Ref<Object> other = vm.newObject(nullptr, nullptr);
            other->code = killer.code;
            self->var(u"o") = Value::object(own ? self.get() : other.get());
            EXPECT_EQ(run(killer, {}, self.get()), "str \"before\"");
            self->code = nullptr;
            other->code = nullptr;
            self->var(u"o") = Value();
        }
    }

    // The object's last holder let go while the arguments run: the call site's own value keeps
    // it until the call's frame does (freed before, the object would be used after its end).
    // Twice in one run, so that the second call site finds the first one's hold handed back.
    BytecodeAsm orphan;
    ASSERT_NO_FATAL_FAILURE(compileSource(
        "function f($x) { return this.g($x); } function g($x) { return $x * 10; }"
        " $r = $o.f(forget(this, \"o\")) + $p.f(forget(this, \"p\") + 1);", orphan));
    vm.defineFunction(u"forget", 2, 2, [](VM&, Object*, int, const Value* a) {
        if (a[0].is(Tag::Object) && a[1].is(Tag::String)) a[0].objectPtr()->var(a[1].strObj()->text) = Value();
        return Value::integer(2);
    });
    vm.link(*orphan.code, nullptr);
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        Ref<Object> self = vm.newObject(nullptr, nullptr);
        self->code = orphan.code;
        for (const char16_t* name : {u"o", u"p"}) {
            Ref<Object> other = vm.newObject(nullptr, nullptr);
            other->code = orphan.code;
            self->var(name) = Value::object(other.get());
        }
        EXPECT_EQ(run(orphan, {}, self.get()), "int 50");
        EXPECT_TRUE(self->var(u"o").isUndefined());
        EXPECT_TRUE(self->var(u"p").isUndefined());
        self->code = nullptr;
    }

    // A fragment adds a function to the unit; member calls of the old and new functions.
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        vm.useFastLoop = fast;
        BytecodeAsm a;
        ASSERT_NO_FATAL_FAILURE(compileSource("function f($x) { return $x + 1; } $r = this.f(1);", a));
        Ref<Object> self = vm.newObject(nullptr, nullptr);
        self->code = a.code;
        EXPECT_EQ(run(a, {}, self.get()), "int 2");
        FragmentInfo block;
        std::string error;
        ASSERT_TRUE(compileFragment(*a.code, u"function h($x) { return $x * 3; } $r = this.h(this.f(2)) + this.f(0);",
                                    false, block, &error))
            << error;
        vm.link(*a.code, self.get());
        vm.runFragment(self.get(), block.entry, block.localCount, false);
        EXPECT_EQ(show(*self->findVar(u"r")), "int 10");
        EXPECT_EQ(run(a, {}, self.get()), "int 2");
        self->code = nullptr;
    }
    vm.useFastLoop = true;
}

// A jump may land inside a run of instructions the fast loop joins; from there the rest runs
// as it would alone. Here the PushInt of `local0 + 3 -> local1` is entered with 10 on the stack.
TEST_F(VmFixture, JumpIntoAJoinedRun) {
    BytecodeAsm a;
    a.pushInt(10);
    const std::uint32_t skip = a.jumpForward(Cmd::Jump);
    a.loadLocal(0);
    a.bind(skip);
    a.pushInt(3).binary(Op::Add).storeLocal(1).op(Cmd::Pop);
    a.loadLocal(1).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    for (bool fast : {true, false}) {
        vm.useFastLoop = fast;
        const std::uint64_t before = vm.instructionCount;
        EXPECT_EQ(run(a, {I(100), I(0)}), "int 13");
        EXPECT_EQ(vm.instructionCount - before, 10u);
    }
    vm.useFastLoop = true;
}

// A script recursing without end fails as a script error that ends only its thread.
TEST_F(VmFixture, RecursionDepthIsBounded) {
    BytecodeAsm a;
    a.line(1);
    std::uint32_t skip = a.jumpForward(Cmd::Jump);
    a.line(2);
    a.function(u"down", 1, 1, 1);
    a.pushFunction(u"down").loadLocal(0).pushInt(1).binary(Op::Add).call(1).op(Cmd::Return);
    a.bind(skip);
    a.line(3);
    a.pushFunction(u"down").pushInt(0).call(1).storeVar(u"r").op(Cmd::EndBody);
    vm.link(*a.code, nullptr);
    Ref<Object> obj = vm.newObject(nullptr, nullptr);
    Value r = vm.runCode(a.code, 0, 1, obj.get());
    EXPECT_TRUE(r.isUndefined());
    ASSERT_EQ(errors.size(), kMaxCallDepth);
    EXPECT_EQ(errors[0], "Runtime error in \"test.script\" at line 2: "
                         "Script calls nest too deeply (possible endless recursion)");
    EXPECT_EQ(errors.back(), "Called from \"test.script\" at line 3");
    EXPECT_EQ(vm.threadCount(), 0u);
    // The VM goes on.
    BytecodeAsm b;
    b.pushInt(1).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(b), "int 1");
}

// Calls of the unit's own function on `local op constant`, entered by the fast loop's joined
// step, give the same errors as the general call in both loops: a recursion that reaches the
// nesting bound, and an error several such calls deep, each naming the line of the failing
// instruction and then the line of every call.
TEST_F(VmFixture, DirectCallErrorsNameTheirLinesInBothLoops) {
    struct Case {
        const char* source;
        std::size_t errorCount;
        const char* first;   // the error
        const char* middle;  // the line of every call between
        const char* last;    // the top level's call
    };
    const Case cases[] = {
        {"function down($n) {\n  return down($n + 1);\n}\n$r = down(0);\n", kMaxCallDepth,
         "Runtime error in \"test.script\" at line 2: Script calls nest too deeply (possible endless recursion)",
         "Called from \"test.script\" at line 2", "Called from \"test.script\" at line 4"},
        // The result assigned to a local, which the return hands over without the stack.
        {"function down($n) {\n  if ($n > 5000) return 0;\n  local $k = down($n + 1);\n  return $k;\n}\n"
         "$r = down(1);\n",
         kMaxCallDepth,
         "Runtime error in \"test.script\" at line 3: Script calls nest too deeply (possible endless recursion)",
         "Called from \"test.script\" at line 3", "Called from \"test.script\" at line 6"},
        {"function f($n) {\n  if ($n > 2)\n    return $n / 0;\n  return f($n + 1) + 1;\n}\n$r = f(0);\n", 5,
         "Runtime error in \"test.script\" at line 3: Division by zero!", "Called from \"test.script\" at line 4",
         "Called from \"test.script\" at line 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        BytecodeAsm a;
        ASSERT_NO_FATAL_FAILURE(compileSource(c.source, a));
        vm.link(*a.code, nullptr);
        std::vector<std::string> seen[2];
        for (bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast loop" : "general handlers");
            vm.useFastLoop = fast;
            errors.clear();
            Ref<Object> obj = vm.newObject(nullptr, nullptr);
            obj->code = a.code;
            EXPECT_TRUE(vm.runCode(a.code, 0, 1, obj.get()).isUndefined());
            obj->code = nullptr;
            EXPECT_EQ(vm.threadCount(), 0u);
            ASSERT_EQ(errors.size(), c.errorCount);
            EXPECT_EQ(errors[0], c.first);
            for (std::size_t i = 1; i + 1 < errors.size(); ++i) ASSERT_EQ(errors[i], c.middle) << i;
            EXPECT_EQ(errors.back(), c.last);
            seen[fast ? 0 : 1] = errors;
        }
        EXPECT_EQ(seen[0], seen[1]);
    }
    vm.useFastLoop = true;
}

// Natives that call back into script nest native runs; their depth is bounded too.
TEST_F(VmFixture, NativeReentryDepthIsBounded) {
    BytecodeAsm a;
    a.function(u"again", 0, 0, 0);
    a.pushFunction(u"reenter").call(0).op(Cmd::Return);
    vm.defineFunction(u"reenter", 0, 0, [&a](VM& v, Object*, int, const Value*) {
        return v.runCode(a.code, 0, 0, nullptr);
    });
    vm.link(*a.code, nullptr);
    vm.runCode(a.code, 0, 0, nullptr);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "Runtime error in \"test.script\" at line 0: "
                         "Script calls nest too deeply (possible endless recursion)");
    EXPECT_EQ(vm.runDepth, 0);
}

TEST_F(VmFixture, LocalsVariablesAndReferences) {
    // A chained assignment: $r = local0 = local1 = 3.
    BytecodeAsm a;
    a.pushInt(3).storeLocal(1).storeLocal(0).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    EXPECT_EQ(run(a), "int 3");

    // A parameter that received a reference is an alias: function setp(p) { p = 9; ++p; }
    // called as setp(@local0) leaves local0 at 10. Storing a reference into a local copies
    // the referenced value instead.
    BytecodeAsm b;
    std::uint32_t skip = b.jumpForward(Cmd::Jump);
    b.function(u"setp", 1, 1, 1);
    b.pushInt(9).storeLocal(0).op(Cmd::Pop).updateLocal(0, UpdateCode::PreInc).op(Cmd::Return);
    b.bind(skip);
    b.pushInt(5).storeLocal(0).op(Cmd::Pop);
    b.op(Cmd::RefLocal).u16(0).storeLocal(1).op(Cmd::Pop);  // local1 = 5, not an alias
    b.pushFunction(u"setp").op(Cmd::RefLocal).u16(0).call(1).op(Cmd::Pop);
    b.loadLocal(0).loadLocal(1).binary(Op::Sub).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(b), "int 5");  // 10 - 5

    // LoadVar of a missing variable is undefined and creates nothing.
    Ref<Object> self = vm.newObject(nullptr, nullptr);
    BytecodeAsm c;
    c.loadVar(u"missing").op(Cmd::Defined).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(c, {}, self.get()), "bool false");
    EXPECT_EQ(self->findVar(u"missing"), nullptr);
}

// Dup pushes a value of the stack itself, also when the push has to grow the stack.
TEST_F(VmFixture, DupAcrossStackGrowth) {
    BytecodeAsm a;
    a.pushString(u"s");
    for (int i = 0; i < 200; ++i) a.op(Cmd::Dup);
    a.op(Cmd::MakeArray).u32(201).unary(Op::Hash).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(a), "int 201");
}

// Loops that build ever larger strings or start threads without end fail as script errors
// before they exhaust memory.
TEST_F(VmFixture, RunawayGrowthIsBounded) {
    BytecodeAsm a;  // local s = "x"; loop s = s + s;
    a.pushString(u"x").storeLocal(0).op(Cmd::Pop);
    std::uint32_t top = a.here();
    a.loadLocal(0).loadLocal(0).binary(Op::Add).storeLocal(0).op(Cmd::Pop).jumpTo(Cmd::Jump, top);
    EXPECT_EQ(run(a), "err 18 String too long");

    BytecodeAsm b;  // loop export(s): quoting grows the text each time
    b.pushString(u"\"").storeLocal(0).op(Cmd::Pop);
    std::uint32_t top2 = b.here();
    b.loadLocal(0).op(Cmd::Export).storeLocal(0).op(Cmd::Pop).jumpTo(Cmd::Jump, top2);
    EXPECT_EQ(run(b), "err 18 String too long");

    BytecodeAsm c;  // loop { thread { } }
    std::uint32_t top3 = c.here();
    c.op(Cmd::Thread).u32(5);
    std::uint32_t over = c.jumpForward(Cmd::Jump);
    c.op(Cmd::EndBody);
    c.bind(over);
    c.op(Cmd::Pop).jumpTo(Cmd::Jump, top3);
    EXPECT_EQ(run(c), "err 18 Too many threads");
    EXPECT_EQ(vm.threadCount(), kMaxThreads);
    vm.runThreads(0.1f);  // each new thread runs once per pass, up to 1000 in a group
    EXPECT_EQ(vm.threadCount(), kMaxThreads - 1000);
}

TEST_F(VmFixture, ArrayAndMapLiterals) {
    BytecodeAsm a;
    a.pushString(u"b").pushInt(1).pushString(u"a").pushInt(2).pushString(u"b").pushInt(3);
    a.op(Cmd::MakeMap).u32(6).op(Cmd::Keys).storeVar(u"r").op(Cmd::EndBody);
    EXPECT_EQ(run(a), "array [\"a\", \"b\"]");
    BytecodeAsm b;
    b.pushInt(1).op(Cmd::MakeMap).u32(1).op(Cmd::EndBody);
    EXPECT_EQ(run(b), "err 16 Initializing map with invalid number of arguments (1)!");
    BytecodeAsm c;
    c.pushInt(1).pushFloat(2.5f).op(Cmd::MakeArray).u32(2).op(Cmd::Values).op(Cmd::EndBody);
    EXPECT_EQ(run(c), "err 17 Variant is not a map!");
}

TEST_F(VmFixture, ReturnsWaitsAndDestroyedObjects) {
    // Returning from the first frame finishes the thread with that value.
    BytecodeAsm a;
    a.pushInt(41).pushInt(1).binary(Op::Add).op(Cmd::Return);
    vm.link(*a.code, nullptr);
    EXPECT_EQ(show(vm.runCode(a.code, 0, 0, nullptr)), "int 42");

    // $n = 0; $n++; wait 0.05; $n++; -- the rest runs on the scheduler once the clock passes.
    BytecodeAsm b;
    b.pushInt(0).storeVar(u"n").op(Cmd::Pop);
    b.op(Cmd::UpdateVar).u32(b.str(u"n")).u8(UpdateCode::PostInc).op(Cmd::Pop);
    b.pushFloat(0.05f).op(Cmd::Wait);
    b.op(Cmd::UpdateVar).u32(b.str(u"n")).u8(UpdateCode::PostInc).op(Cmd::Pop).op(Cmd::EndBody);
    vm.link(*b.code, nullptr);
    Ref<Object> obj = vm.newObject(nullptr, nullptr);
    EXPECT_TRUE(vm.runCode(b.code, 0, 0, obj.get()).isUndefined());
    EXPECT_EQ(show(*obj->findVar(u"n")), "int 1");
    EXPECT_EQ(vm.threadCount(), 1u);
    vm.runThreads(0.04f);
    EXPECT_EQ(show(*obj->findVar(u"n")), "int 1");
    vm.runThreads(0.04f);
    EXPECT_EQ(show(*obj->findVar(u"n")), "int 2");
    EXPECT_EQ(vm.threadCount(), 0u);
    EXPECT_TRUE(vm.groups.front()->threads.empty());

    // A native that destroys the running object ends the thread right after the call.
    vm.defineFunction(u"selfDestruct", 0, 0, [](VM& v, Object*, int, const Value*) {
        v.destroy(v.currentThread->frames.back().thisObj.get());
        return Value();
    });
    BytecodeAsm c;
    c.pushFunction(u"selfDestruct").call(0).op(Cmd::Pop).pushInt(1).storeVar(u"after").op(Cmd::EndBody);
    vm.link(*c.code, nullptr);
    Ref<Object> doomed = vm.newObject(nullptr, nullptr);
    vm.runCode(c.code, 0, 0, doomed.get());
    EXPECT_TRUE(doomed->destroyed);
    EXPECT_EQ(doomed->findVar(u"after"), nullptr);
    EXPECT_TRUE(errors.empty());
}

// A VM with class "gsProbe", whose objects note their class name in `freed` as they are freed,
// and a probe "MAIN" with one child.
struct ProbeWorld {
    static inline std::string freed;
    struct Probe : Object {
        using Object::Object;
        ~Probe() override { freed += cls->name + ";"; }
    };
    Vfs vfs;
    VM vm{vfs};
    ClassInfo* cls = nullptr;
    Ref<Object> main;
    Ref<Object> child;

    ProbeWorld() {
        freed.clear();
        cls = vm.defineClass("gsProbe", "gsScript");
        cls->factory = [](const ClassInfo* k) { return Ref<Object>(new Probe(k)); };
        main = vm.newObject(cls, nullptr);
        child = vm.newObject(cls, main.get());
        vm.globals[u"MAIN"] = Value::object(main.get());
    }
};

// A global object whose class is gone by the time it is released would touch freed memory.
TEST(VmLifetime, GlobalsAndKeptObjectsGoBeforeClasses) {
    {
        ProbeWorld w;
        w.vm.kept.push_back(w.vm.newObject(w.cls, nullptr));
        EXPECT_EQ(w.vm.newObject(nullptr, nullptr)->id, 4u);
        EXPECT_EQ(w.vm.newObject(w.cls, nullptr)->cls, w.cls);
    }
    EXPECT_EQ(ProbeWorld::freed, "gsProbe;gsProbe;gsProbe;gsProbe;");
}

// A unit that names "MAIN" holds the object that owns it through its linked values; the VM
// still frees that object and its children when it goes.
TEST(VmLifetime, UnitsLinkedAgainstTheirOwnObjectAreFreed) {
    {
        ProbeWorld w;
        for (Object* owner : {w.main.get(), w.child.get()}) {
            BytecodeAsm a;
            a.pushFunction(u"MAIN").op(Cmd::Pop).op(Cmd::EndBody);
            w.vm.link(*a.code, owner);
            owner->code = a.code;
        }
    }
    EXPECT_EQ(ProbeWorld::freed, "gsProbe;gsProbe;");
}

TEST(VmCore, FreshVmAndClasses) {
    Vfs vfs;
    VM vm(vfs);
    EXPECT_EQ(vm.classes.size(), 1u);
    EXPECT_EQ(vm.scriptClass, vm.findClass("gsScript"));
    EXPECT_EQ(vm.scriptClass->parent, nullptr);
    EXPECT_TRUE(vm.globals.empty());
    EXPECT_EQ(vm.groups.size(), 1u);
    EXPECT_EQ(vm.threadCount(), 0u);
    ClassInfo* base = vm.defineClass("gsObjectVariant", "");
    EXPECT_EQ(vm.defineClass("gsScript", "gsObjectVariant"), vm.scriptClass);
    EXPECT_EQ(vm.scriptClass->parent, base);
    vm.defineClass("gsScript", "");
    EXPECT_EQ(vm.scriptClass->parent, base);
    EXPECT_EQ(vm.defineClass("gsOrphan", "gsNowhere")->parent, nullptr);
    vm.globals[u"X"] = Value::integer(3);
    vm.defineFunction(u"X", 0, 0, [](VM&, Object*, int, const Value*) { return Value(); });
    ASSERT_NE(vm.findGlobal(u"X"), nullptr);
    EXPECT_TRUE(vm.findGlobal(u"X")->is(Tag::Function));
    EXPECT_EQ(vm.newObject(nullptr, nullptr)->id, 1u);
    EXPECT_EQ(vm.newObject(base, nullptr)->id, 2u);
    // Named groups start paused.
    EXPECT_EQ(vm.group(u"g").pauseCount, 1);
    EXPECT_EQ(&vm.group(u""), vm.groups.front().get());
}

} // namespace
} // namespace vesk::script
