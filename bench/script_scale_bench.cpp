// Script speed where the data or the program grows, against Lua 5.4 and Python 3 in the same run:
// - map fill + lookup with keys in ascending, descending, scattered (i * 7919 mod n) and text
//   ("key" + i) order, at 50k and 200k pairs, so the growth on doubling shows beside the ratio;
// - a counted loop on `$` variables (object variables; globals in Lua and Python);
// - 40M member calls `this.f(x)` (a method call `o:f(x)` in Lua, `o.f(x)` in Python);
// - 40M calls `$o.add(k)` of an object loaded from another script file whose function updates
//   its own `$total`, the result discarded and kept (Lua: `o:add(k)` on a table with a
//   metatable), and recursive fib calls (paired with Lua only);
// - parse + compile of 1 MiB and 2 MiB scripts against `luac5.4 -p`, time and peak memory.
// The script programs are compiled from source and run in-process; the peers run as child
// processes that time only the workload themselves and print the seconds. All three take the
// process CPU time of the workload (Lua's os.clock, Python's process_time, CLOCK_PROCESS_CPUTIME_ID
// here), so a busy machine that takes the CPU away from one of them does not tilt the ratios.
// Run with --benchmark_repetitions=N for medians; every benchmark here also repeats itself (see
// kRepeats). The BM_Paired ones run ours and Lua's back to back and give the median ratio.
#include "script/compiler.h"
#include "script/parser.h"
#include "script/vm.h"

#include "core/text.h"
#include "core/vfs.h"

#include "bench/object_call_workload.h"
#include "bench/peer_runner.h"
#include "bench/script_sources.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace vesk::script;

constexpr int kRepeats = 5;  // medians over this many runs per benchmark
constexpr int kVarLoopN = 3000000;
constexpr int kCallN = 40000000;

// --- programs: the same work in the script language, Lua and Python -----------------------

enum class KeyOrder { Ascending, Descending, Scattered, Text };

struct Program {
    std::string script, lua, python;
    // Other script files the program loads, by name, beside it in the game folder.
    std::vector<std::pair<std::string, std::string>> files;
};

// Fills a map with n keys in the given order (value i), then sums the values looked up in the
// same order. The result, the sum 0 + ... + (n - 1), is $r.
Program mapProgram(KeyOrder order, int n) {
    const std::string N = std::to_string(n);
    std::string sk, lk, pk;  // the key of step i
    switch (order) {
    case KeyOrder::Ascending: sk = "$i"; lk = "i"; pk = "i"; break;
    case KeyOrder::Descending: sk = "$n - $i"; lk = "n - i"; pk = "n - i"; break;
    case KeyOrder::Scattered: sk = "($i * 7919) % $n"; lk = "(i * 7919) % n"; pk = "(i * 7919) % n"; break;
    case KeyOrder::Text: sk = "\"key\" + $i"; lk = "'key' .. i"; pk = "'key' + str(i)"; break;
    }
    Program p;
    p.script = "local $n = " + N + "; local $m = map[]; local $i;\n"
               "for ($i = 0; $i < $n; $i++) $m[" + sk + "] = $i;\n"
               "local $s = 0; for ($i = 0; $i < $n; $i++) $s = $s + $m[" + sk + "];\n"
               "$r = $s;\n";
    p.lua = "local t0 = os.clock() local n = " + N + " local m = {}\n"
            "for i = 0, n - 1 do m[" + lk + "] = i end\n"
            "local s = 0 for i = 0, n - 1 do s = s + m[" + lk + "] end\n";
    p.python = "def run():\n  n = " + N + "\n  m = {}\n  for i in range(n):\n    m[" + pk + "] = i\n"
               "  s = 0\n  for i in range(n):\n    s = s + m[" + pk + "]\n  return s\n";
    return p;
}

// $s = 0; for ($i = 0; $i < N; $i++) $s = ($s + $i * 3) % 1000003; on object variables.
Program variableLoopProgram() {
    const std::string N = std::to_string(kVarLoopN);
    Program p;
    p.script = "$s = 0; for ($i = 0; $i < " + N + "; $i++) $s = ($s + $i * 3) % 1000003; $r = $s;\n";
    p.lua = "local t0 = os.clock() s = 0 i = 0\n"
            "while i < " + N + " do s = (s + i * 3) % 1000003 i = i + 1 end\n";
    p.python = "s = 0\ni = 0\ndef run():\n  global s, i\n  s = 0\n  i = 0\n"
               "  while i < " + N + ":\n    s = (s + i * 3) % 1000003\n    i = i + 1\n  return s\n";
    return p;
}

// N calls of a member function that adds one.
Program memberCallProgram() {
    const std::string N = std::to_string(kCallN);
    Program p;
    p.script = "function f($x) { return $x + 1; }\n"
               "local $s = 0; local $i; for ($i = 0; $i < " + N + "; $i++) $s = this.f($s); $r = $s;\n";
    p.lua = "local o = {} function o:f(x) return x + 1 end\n"
            "local t0 = os.clock() local s = 0 for i = 1, " + N + " do s = o:f(s) end\n";
    p.python = "class O:\n  def f(self, x):\n    return x + 1\n"
               "def run():\n  o = O()\n  s = 0\n  for i in range(" + N + "):\n    s = o.f(s)\n  return s\n";
    return p;
}

// N calls of another loaded object's function that adds k to its `$total`; `kept` assigns each
// result to a local, else it is dropped.
Program otherObjectCallProgram(bool kept) {
    const std::string N = std::to_string(kCallN);
    Program p;
    p.files = {{"counter.script", vesk::bench::kCounterScript}};
    p.script = "local $o = load \"counter.script\"; local $s = 0; local $i;\n"
               "for ($i = 0; $i < " + N + "; $i++) " + (kept ? "$s = $o.add(1);" : "$o.add(1);") +
               "\n$r = $o.$total + $s;\n";
    p.lua = std::string(vesk::bench::kLuaCounter) +
            "local t0 = os.clock() local s = 0 for i = 1, " + N + " do " + (kept ? "s = o:add(1)" : "o:add(1)") +
            " end\n";
    return p;
}

constexpr int kFibN = 30;

// Recursive calls: fib(30), 2.7M calls of a function of the running unit by its bare name.
Program fibProgram() {
    Program p;
    p.script = "function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); }\n"
               "$r = fib(" + std::to_string(kFibN) + ");\n";
    p.lua = "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
            "local t0 = os.clock() local r = fib(" + std::to_string(kFibN) + ")\n";
    return p;
}

std::string luaSource(const Program& p) { return p.lua + "io.write(string.format('%.9f', os.clock() - t0))\n"; }

std::string pythonSource(const Program& p) {
    return "import time, sys\n" + p.python +
           "t0 = time.process_time()\nrun()\nsys.stdout.write('%.9f' % (time.process_time() - t0))\n";
}

// --- runners -------------------------------------------------------------------------------

// The CPU time of this process, the clock the peers' os.clock and process_time read.
double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A program compiled and linked once, run in-process as a loaded script's object would run it.
class ScriptRunner {
public:
    explicit ScriptRunner(const std::string& source,
                          const std::vector<std::pair<std::string, std::string>>& files = {})
        : vm_(scanned(vfs_, folder_, files)) {
        ParseResult parsed = parse(vesk::utf8ToUtf16(source));
        if (!parsed.root) {
            error_ = parsed.error;
            return;
        }
        CompileResult compiled = compile(parsed.root.get(), u"bench.script");
        if (!compiled.code) {
            error_ = compiled.error;
            return;
        }
        code_ = compiled.code;
        vm_.link(*code_, nullptr);
        vm_.stepBudget = ~std::uint64_t{0};  // the 40M calls run longer than a frame's budget
        obj_ = vm_.newObject(nullptr, nullptr);
        obj_->code = code_;  // its functions are its members
        vm_.errorSink = [this](const std::string& s) { error_ = s; };
    }
    ~ScriptRunner() {
        if (obj_) obj_->code = nullptr;
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    const std::string& error() const { return error_; }
    // The CPU seconds of one run; -1 when it failed (see error()).
    double run() {
        if (!code_) return -1;
        const double t0 = processSeconds();
        vm_.runCode(code_, 0, code_->topLocals, obj_.get());
        const double secs = processSeconds() - t0;
        return error_.empty() ? secs : -1;
    }
    double result() const {
        const Value* r = obj_ ? obj_->findVar(u"r") : nullptr;
        return r ? r->toFloat() : -1;
    }

private:
    // The files written into a new temporary game folder that vfs indexes as loose files; vfs
    // itself when there are none.
    static vesk::Vfs& scanned(vesk::Vfs& vfs, std::filesystem::path& folder,
                              const std::vector<std::pair<std::string, std::string>>& files) {
        if (files.empty()) return vfs;
        char tmpl[] = "/tmp/vesk_scale_bench_XXXXXX";
        if (!mkdtemp(tmpl)) return vfs;
        folder = tmpl;
        for (const auto& [name, text] : files) std::ofstream(folder / name, std::ios::binary) << text;
        vfs.gameRoot = folder;
        vfs.looseGameFiles = true;
        vfs.scanAll();
        return vfs;
    }

    std::filesystem::path folder_;
    vesk::Vfs vfs_;
    VM vm_;
    Ref<Code> code_;
    Ref<Object> obj_;
    std::string error_;
};

void runScript(benchmark::State& state, const std::string& source) {
    ScriptRunner runner(source);
    for (auto _ : state) {
        const double secs = runner.run();
        if (secs < 0) {
            state.SkipWithError(runner.error().c_str());
            break;
        }
        state.SetIterationTime(secs);
    }
    state.counters["r"] = runner.result();
}

void runPeer(benchmark::State& state, const char* interpreter, const std::string& source) {
    for (auto _ : state) {
        double s = vesk::bench::runPeer(interpreter, source);
        if (s < 0) {
            state.SkipWithError("peer interpreter failed");
            break;
        }
        state.SetIterationTime(s);
    }
}

void BM_Map(benchmark::State& state, KeyOrder order, int n, int who) {
    const Program p = mapProgram(order, n);
    if (who == 0) runScript(state, p.script);
    else if (who == 1) runPeer(state, "/usr/bin/lua5.4", luaSource(p));
    else runPeer(state, "python3", pythonSource(p));
}

void BM_Program(benchmark::State& state, Program (*make)(), int who) {
    const Program p = make();
    if (who == 0) runScript(state, p.script);
    else if (who == 1) runPeer(state, "/usr/bin/lua5.4", luaSource(p));
    else runPeer(state, "python3", pythonSource(p));
}

// Ours and Lua's run of one program back to back, kRepeats pairs in alternating order. The
// median of the pairs' ratios (counter vsLua, ours / Lua) holds up on a machine whose speed drifts
// between one benchmark's repetitions and the next's, which the separate medians above do not.
void BM_Paired(benchmark::State& state, const Program& p) {
    ScriptRunner ours(p.script, p.files);
    const std::string lua = luaSource(p);
    std::vector<double> ratios;
    for (auto _ : state) {
        double mine = 0, theirs = 0;
        if (ratios.size() % 2 == 0) {
            mine = ours.run();
            theirs = vesk::bench::runPeer("/usr/bin/lua5.4", lua);
        } else {
            theirs = vesk::bench::runPeer("/usr/bin/lua5.4", lua);
            mine = ours.run();
        }
        if (mine < 0 || theirs <= 0) {
            state.SkipWithError(mine < 0 ? ours.error().c_str() : "peer interpreter failed");
            break;
        }
        ratios.push_back(mine / theirs);
        state.SetIterationTime(mine);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["vsLua"] = ratios[ratios.size() / 2];
    state.counters["r"] = ours.result();
}

#define THREE_WAY(fn, name, ...)                                                                        \
    BENCHMARK_CAPTURE(fn, name, __VA_ARGS__, 0)->UseManualTime()->Unit(benchmark::kMillisecond)        \
        ->Iterations(1)                                                                                \
        ->Repetitions(kRepeats)->ReportAggregatesOnly(true);                                           \
    BENCHMARK_CAPTURE(fn, lua_##name, __VA_ARGS__, 1)->UseManualTime()->Unit(benchmark::kMillisecond)  \
        ->Iterations(1)->Repetitions(kRepeats)->ReportAggregatesOnly(true);                            \
    BENCHMARK_CAPTURE(fn, python_##name, __VA_ARGS__, 2)->UseManualTime()->Unit(benchmark::kMillisecond) \
        ->Iterations(1)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

THREE_WAY(BM_Map, ascending_50k, KeyOrder::Ascending, 50000)
THREE_WAY(BM_Map, ascending_200k, KeyOrder::Ascending, 200000)
THREE_WAY(BM_Map, descending_50k, KeyOrder::Descending, 50000)
THREE_WAY(BM_Map, descending_200k, KeyOrder::Descending, 200000)
THREE_WAY(BM_Map, scattered_50k, KeyOrder::Scattered, 50000)
THREE_WAY(BM_Map, scattered_200k, KeyOrder::Scattered, 200000)
THREE_WAY(BM_Map, text_50k, KeyOrder::Text, 50000)
THREE_WAY(BM_Map, text_200k, KeyOrder::Text, 200000)
THREE_WAY(BM_Program, variable_loop, variableLoopProgram)
THREE_WAY(BM_Program, member_calls_40M, memberCallProgram)

#define PAIRED(name, program)                                                                          \
    BENCHMARK_CAPTURE(BM_Paired, name, program)->UseManualTime()->Unit(benchmark::kMillisecond)       \
        ->Iterations(kRepeats);

PAIRED(map_ascending_200k, mapProgram(KeyOrder::Ascending, 200000))
PAIRED(map_descending_200k, mapProgram(KeyOrder::Descending, 200000))
PAIRED(map_scattered_200k, mapProgram(KeyOrder::Scattered, 200000))
PAIRED(map_text_200k, mapProgram(KeyOrder::Text, 200000))
PAIRED(variable_loop, variableLoopProgram())
PAIRED(member_calls_40M, memberCallProgram())
PAIRED(other_object_calls_40M, otherObjectCallProgram(false))
PAIRED(other_object_calls_kept_40M, otherObjectCallProgram(true))
PAIRED(fib_calls, fibProgram())

// --- parse + compile against luac -p: time and peak memory -----------------------------------
// Our time is taken in-process; luac's is its whole run less its run on an empty file. Peak
// memory is what the work adds to a process: for us the peak resident memory of a forked child
// above where it started, for luac its peak (as /usr/bin/time reports it) less its peak on an
// empty file.

constexpr const char* kLuac = "/usr/bin/luac5.4";
constexpr const char* kTime = "/usr/bin/time";

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return 0;
}

// As the loader does it: each statement compiled once parsed.
bool parseCompile(const std::u16string& text) {
    ParseResult parseError;
    return parseAndCompile(text, u"bench.script", parseError).code != nullptr;
}

// The peak resident memory that parse + compile add to a forked child, in KiB; -1 on failure.
long parseCompilePeakKiB(const std::u16string& text) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Hand the parent's free heap pages back first: reused, they would not show in the peak.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count here
        const long start = statusKiB("VmRSS:");
        const long peak = parseCompile(text) ? statusKiB("VmHWM:") - start : -1;
        if (write(fds[1], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long peak = -1;
    if (pid <= 0 || read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return peak;
}

// Runs luac -p on the file under /usr/bin/time; returns the wall seconds and sets luac's peak
// resident memory in KiB.
double runLuac(const std::filesystem::path& file, long& peakKiB) {
    const std::string path = file.string();
    const std::string report = (std::filesystem::temp_directory_path() / "vesk_scale_bench_time.txt").string();
    char* argv[] = {const_cast<char*>(kTime), const_cast<char*>("-f"), const_cast<char*>("%M"),
                    const_cast<char*>("-o"), const_cast<char*>(report.c_str()), const_cast<char*>(kLuac),
                    const_cast<char*>("-p"), const_cast<char*>(path.c_str()), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, kTime, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream in(report);
    if (!(in >> peakKiB)) return -1;
    return secs;
}

const vesk::bench::Sources& sourcesOf(int mib) {
    static const vesk::bench::Sources two = vesk::bench::makeScriptSources(2u << 20);
    return mib == 1 ? vesk::bench::scriptSources() : two;
}

void BM_ParseCompile(benchmark::State& state, int mib) {
    const std::string& src = sourcesOf(mib).script;
    const std::u16string text(src.begin(), src.end());
    // The peak is taken once, before the timed runs: a forked child leaves the parent's pages
    // copy-on-write, which the first run after it pays for.
    static long peakKiB[3] = {0, 0, 0};
    if (peakKiB[mib] == 0) peakKiB[mib] = parseCompilePeakKiB(text);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = parseCompile(text);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) {
            state.SkipWithError("parse or compile failed");
            break;
        }
    }
    state.counters["peakMiB"] = static_cast<double>(peakKiB[mib]) / 1024.0;
}

// luac's time less its start-up, and its peak less its peak on an empty file.
void BM_LuacParse(benchmark::State& state, int mib) {
    if (access(kLuac, X_OK) != 0 || access(kTime, X_OK) != 0) {
        state.SkipWithError("luac5.4 or /usr/bin/time not installed");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path();
    const auto file = dir / ("vesk_scale_bench_" + std::to_string(mib) + ".lua");
    const auto empty = dir / "vesk_scale_bench_empty.lua";
    std::ofstream(file, std::ios::binary) << sourcesOf(mib).lua;
    std::ofstream(empty, std::ios::binary) << "";
    long peak = 0, emptyPeak = 0;
    for (auto _ : state) {
        double base = 1e9;
        for (int k = 0; k < 3; ++k) {
            const double b = runLuac(empty, emptyPeak);
            if (b >= 0 && b < base) base = b;
        }
        const double s = runLuac(file, peak);
        if (s < 0 || base > 1e8) {
            state.SkipWithError("luac5.4 failed");
            break;
        }
        state.SetIterationTime(s > base ? s - base : 0.0);
    }
    state.counters["peakMiB"] = static_cast<double>(peak - emptyPeak) / 1024.0;
    std::filesystem::remove(file);
    std::filesystem::remove(empty);
}

#define PARSE_PAIR(mib)                                                                                 \
    BENCHMARK_CAPTURE(BM_ParseCompile, mib##MiB, mib)->UseManualTime()->Unit(benchmark::kMillisecond)   \
        ->Iterations(1)->Repetitions(kRepeats)->ReportAggregatesOnly(true);                             \
    BENCHMARK_CAPTURE(BM_LuacParse, mib##MiB, mib)->UseManualTime()->Unit(benchmark::kMillisecond)      \
        ->Iterations(1)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

PARSE_PAIR(1)
PARSE_PAIR(2)

} // namespace

BENCHMARK_MAIN();
