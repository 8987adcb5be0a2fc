// Interpreter speed on five small programs — recursive fib, a numeric loop, string building,
// array work and map work — against the same programs in Lua 5.4 and Python 3, in the same run.
// The script programs are assembled by hand (the bytecode the compiler emits for them). Lua and
// Python run as child processes that time only the workload themselves (os.clock, perf_counter)
// and print the seconds; those are reported through manual timing, so process start-up and
// source compilation are not counted.
#include "script/vm.h"

#include "core/vfs.h"
#include "tests/support/bytecode_asm.h"

#include "bench/peer_runner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vesk::script;
using vesk::test::BytecodeAsm;

constexpr int kFibN = 27;
constexpr int kLoopN = 3000000;
constexpr int kStringN = 20000;
constexpr int kArrayN = 300000;
constexpr int kMapN = 100000;

// --- the script programs ---------------------------------------------------------------------
// Each leaves its result in $r.

// function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }  $r = fib(N);
Ref<Code> fibProgram() {
    BytecodeAsm a;
    std::uint32_t skip = a.jumpForward(Cmd::Jump);
    a.fibFunction();
    a.bind(skip);
    a.pushFunction(u"fib").pushInt(kFibN).call(1).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    return a.code;
}

// `for (local i = 0; i < n; i++) body;` with i in local 1; `body` emits the statement.
template <class Body>
void countedLoop(BytecodeAsm& a, int n, Body body) {
    a.pushInt(0).storeLocal(1).op(Cmd::Pop);
    const std::uint32_t top = a.here();
    a.loadLocal(1).pushInt(n).binary(Op::Lt);
    const std::uint32_t exit = a.jumpForward(Cmd::JumpIfFalse);
    body();
    a.updateLocal(1, UpdateCode::PostInc).op(Cmd::Pop);
    a.jumpTo(Cmd::Jump, top);
    a.bind(exit);
}

// local s = 0; for (local i = 0; i < N; i++) s = (s + i * 3) % 1000003;  $r = s;
Ref<Code> loopProgram() {
    BytecodeAsm a;
    a.pushInt(0).storeLocal(0).op(Cmd::Pop);
    countedLoop(a, kLoopN, [&] {
        a.loadLocal(0).loadLocal(1).pushInt(3).binary(Op::Mul).binary(Op::Add).pushInt(1000003).binary(Op::Mod);
        a.storeLocal(0).op(Cmd::Pop);
    });
    a.loadLocal(0).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    return a.code;
}

// local s = ""; for (local i = 0; i < N; i++) s = s + "x";  $r = #s;
Ref<Code> stringProgram() {
    BytecodeAsm a;
    a.pushString(u"").storeLocal(0).op(Cmd::Pop);
    countedLoop(a, kStringN, [&] { a.loadLocal(0).pushString(u"x").binary(Op::Add).storeLocal(0).op(Cmd::Pop); });
    a.loadLocal(0).unary(Op::Hash).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    return a.code;
}

// local a = []; for (i = 0; i < N; i++) a[] = i;
// local s = 0; for (i = 0; i < N; i++) s = s + a[i];  $r = s;
Ref<Code> arrayProgram() {
    BytecodeAsm a;
    a.op(Cmd::MakeArray).u32(0).storeLocal(0).op(Cmd::Pop);
    countedLoop(a, kArrayN, [&] { a.loadLocal(0).loadLocal(1).op(Cmd::Append).op(Cmd::Pop); });
    a.pushInt(0).storeLocal(2).op(Cmd::Pop);
    countedLoop(a, kArrayN, [&] {
        a.loadLocal(2).loadLocal(0).loadLocal(1).op(Cmd::GetIndex).binary(Op::Add).storeLocal(2).op(Cmd::Pop);
    });
    a.loadLocal(2).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    return a.code;
}

// local m = map(); for (i = 0; i < N; i++) m[i * 7] = i;
// local s = 0; for (i = 0; i < N; i++) s = s + m[i * 7];  $r = s;
Ref<Code> mapProgram() {
    BytecodeAsm a;
    a.op(Cmd::MakeMap).u32(0).storeLocal(0).op(Cmd::Pop);
    countedLoop(a, kMapN, [&] {
        a.loadLocal(0).loadLocal(1).pushInt(7).binary(Op::Mul).loadLocal(1).op(Cmd::SetIndex).op(Cmd::Pop);
    });
    a.pushInt(0).storeLocal(2).op(Cmd::Pop);
    countedLoop(a, kMapN, [&] {
        a.loadLocal(2).loadLocal(0).loadLocal(1).pushInt(7).binary(Op::Mul).op(Cmd::GetIndex);
        a.binary(Op::Add).storeLocal(2).op(Cmd::Pop);
    });
    a.loadLocal(2).storeVar(u"r").op(Cmd::Pop).op(Cmd::EndBody);
    return a.code;
}

// --- the same programs in Lua and Python -------------------------------------------------------

std::string luaSource(const std::string& name) {
    std::string body;
    if (name == "fib") {
        body = "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
               "local t0 = os.clock() local r = fib(" + std::to_string(kFibN) + ")\n";
    } else if (name == "loop") {
        body = "local t0 = os.clock() local s = 0\n"
               "for i = 0, " + std::to_string(kLoopN - 1) + " do s = (s + i * 3) % 1000003 end local r = s\n";
    } else if (name == "string") {
        body = "local t0 = os.clock() local s = ''\n"
               "for i = 1, " + std::to_string(kStringN) + " do s = s .. 'x' end local r = #s\n";
    } else if (name == "array") {
        body = "local t0 = os.clock() local a = {}\n"
               "for i = 0, " + std::to_string(kArrayN - 1) + " do a[#a + 1] = i end\n"
               "local s = 0 for i = 1, " + std::to_string(kArrayN) + " do s = s + a[i] end local r = s\n";
    } else {
        body = "local t0 = os.clock() local m = {}\n"
               "for i = 0, " + std::to_string(kMapN - 1) + " do m[i * 7] = i end\n"
               "local s = 0 for i = 0, " + std::to_string(kMapN - 1) + " do s = s + m[i * 7] end local r = s\n";
    }
    return body + "io.write(string.format('%.9f', os.clock() - t0))\n";
}

std::string pythonSource(const std::string& name) {
    std::string body = "import time, sys\nsys.setrecursionlimit(10000)\n";
    if (name == "fib") {
        body += "def fib(n):\n  return n if n < 2 else fib(n - 1) + fib(n - 2)\n"
                "def run():\n  return fib(" + std::to_string(kFibN) + ")\n";
    } else if (name == "loop") {
        body += "def run():\n  s = 0\n  for i in range(" + std::to_string(kLoopN) + "):\n"
                "    s = (s + i * 3) % 1000003\n  return s\n";
    } else if (name == "string") {
        body += "def run():\n  s = ''\n  for i in range(" + std::to_string(kStringN) + "):\n"
                "    s = s + 'x'\n  return len(s)\n";
    } else if (name == "array") {
        body += "def run():\n  a = []\n  for i in range(" + std::to_string(kArrayN) + "):\n    a.append(i)\n"
                "  s = 0\n  for i in range(" + std::to_string(kArrayN) + "):\n    s = s + a[i]\n  return s\n";
    } else {
        body += "def run():\n  m = {}\n  for i in range(" + std::to_string(kMapN) + "):\n    m[i * 7] = i\n"
                "  s = 0\n  for i in range(" + std::to_string(kMapN) + "):\n    s = s + m[i * 7]\n  return s\n";
    }
    return body + "t0 = time.perf_counter()\nrun()\nsys.stdout.write('%.9f' % (time.perf_counter() - t0))\n";
}

using vesk::bench::runPeer;

Ref<Code> programFor(const std::string& name) {
    if (name == "fib") return fibProgram();
    if (name == "loop") return loopProgram();
    if (name == "string") return stringProgram();
    if (name == "array") return arrayProgram();
    return mapProgram();
}

void BM_Vesk(benchmark::State& state, const char* name) {
    vesk::Vfs vfs;
    VM vm(vfs);
    Ref<Code> code = programFor(name);
    vm.link(*code, nullptr);
    Ref<Object> obj = vm.newObject(nullptr, nullptr);
    vm.errorSink = [&](const std::string& s) { state.SkipWithError(s.c_str()); };
    for (auto _ : state) {
        vm.runCode(code, 0, 4, obj.get());
        benchmark::DoNotOptimize(obj->findVar(u"r"));
    }
    state.counters["r"] = obj->findVar(u"r") ? obj->findVar(u"r")->toInt() : -1;
}

void BM_Peer(benchmark::State& state, const char* interpreter, const char* name, bool lua) {
    const std::string src = lua ? luaSource(name) : pythonSource(name);
    for (auto _ : state) {
        double s = runPeer(interpreter, src);
        if (s < 0) {
            state.SkipWithError("peer interpreter failed");
            break;
        }
        state.SetIterationTime(s);
    }
}

#define VM_BENCH(name)                                                                           \
    BENCHMARK_CAPTURE(BM_Vesk, name, #name)->Unit(benchmark::kMillisecond)->MinTime(0.5);         \
    BENCHMARK_CAPTURE(BM_Peer, lua_##name, "/usr/bin/lua5.4", #name, true)                       \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);                         \
    BENCHMARK_CAPTURE(BM_Peer, python_##name, "python3", #name, false)                           \
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

VM_BENCH(fib)
VM_BENCH(loop)
VM_BENCH(string)
VM_BENCH(array)
VM_BENCH(map)

} // namespace

BENCHMARK_MAIN();
