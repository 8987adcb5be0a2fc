// Whole runs of the program, from exec to exit, against the Lua programs on the same work:
// `vesk-tool parse-all` on a folder holding the 1 MiB (and the 2 MiB) synthetic script beside
// `luac5.4 -p` on the same program written in Lua, and the start-up alone (an empty script) of
// `vesk-tool parse-all` and `vesk-tool script` beside `luac5.4 -p` and `lua5.4` on an empty file.
// Each iteration starts the program as a child process and waits for it. BM_ToolScriptPaired runs
// script workloads (recursive calls, calls of another loaded object's function, string building,
// arrays, a map filled in descending key order) under `vesk-tool script` and the same work under
// `lua5.4`, whole processes back to back in alternating order, and gives the median of the pairs'
// wall-time ratios (counter vsLua, ours / Lua). BM_ToolRunThreadsPaired does the same for
// `vesk-tool run` on a game whose start script starts 400 script threads that compute a little
// and wait for the next frame, stepped for 12,000 frames, beside as many Lua coroutines resumed
// once per frame by `lua5.4`. The counter peak_MB is
// the program's peak resident size from one more run under /usr/bin/time: a child of this
// process would report at least this process's own size, which it held until its exec.
#include "bench/object_call_workload.h"
#include "bench/script_sources.h"
#include "bench/thread_workload.h"
#include "tests/support/game_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kLuac = "/usr/bin/luac5.4";
constexpr const char* kLua = "/usr/bin/lua5.4";
constexpr const char* kTime = "/usr/bin/time";

// The inputs, written once per process below a temporary folder:
//   game1/big.script, game2/big.script   the 1 and 2 MiB scripts, one per game folder
//   big1.lua, big2.lua                   the same programs in Lua
//   empty/s/empty.script, empty.lua      empty files
//   work/s/<name>.script, <name>.lua     the paired workloads (kWorkloads)
//   threads/metro.gs, threads.lua        the thread workload: its start script in the game's
//                                        archive (`run` reads no loose game files), and in Lua
//   threads_user/                        the run's user folder
struct Workload {
    const char* name;
    std::string script, lua;
};

// 5M calls: a script thread runs at most kStepBudget (200M) instructions before it must wait.
const std::string kCalls = "5000000";

const Workload kWorkloads[] = {
    {"fib", "function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); }\n$r = fib(32);\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\nlocal r = fib(32)\n"},
    {"other_object_calls", "local $o = load \"counter.script\"; local $i;\nfor ($i = 0; $i < " + kCalls +
                               "; $i++) $o.add(1);\n$r = $o.$total;\n",
     std::string(vesk::bench::kLuaCounter) + "for i = 1, " + kCalls + " do o:add(1) end\n"},
    {"other_object_calls_kept", "local $o = load \"counter.script\"; local $s = 0; local $i;\nfor ($i = 0; $i < " +
                                    kCalls + "; $i++) $s = $o.add(1);\n$r = $s;\n",
     std::string(vesk::bench::kLuaCounter) + "local s = 0 for i = 1, " + kCalls + " do s = o:add(1) end\n"},
    {"string_building", "local $s = \"\"; local $i; for ($i = 0; $i < 40000; $i++) $s = $s + \"x\"; $r = #$s;\n",
     "local s = '' for i = 1, 40000 do s = s .. 'x' end local r = #s\n"},
    {"arrays", "local $a = array[]; local $i; for ($i = 0; $i < 3000000; $i++) $a[] = $i;\n"
               "local $s = 0; for ($i = 0; $i < 3000000; $i++) $s = $s + $a[$i]; $r = $s;\n",
     "local a = {} for i = 0, 2999999 do a[#a + 1] = i end\n"
     "local s = 0 for i = 1, 3000000 do s = s + a[i] end local r = s\n"},
    {"map_descending", "local $n = 1000000; local $m = map[]; local $i;\nfor ($i = 0; $i < $n; $i++) $m[$n - $i] = $i;\n"
                       "local $s = 0; for ($i = 0; $i < $n; $i++) $s = $s + $m[$n - $i]; $r = $s;\n",
     "local n = 1000000 local m = {}\nfor i = 0, n - 1 do m[n - i] = i end\n"
     "local s = 0 for i = 0, n - 1 do s = s + m[n - i] end\n"},
};

// The thread workload: kThreads threads, each adding up kInner products a frame, for kFrames frames.
constexpr int kThreads = 400;
constexpr int kThreadFrames = 12000;
constexpr int kInner = 40;

struct Inputs {
    fs::path root;
    Inputs() {
        root = fs::temp_directory_path() / ("vesk_tool_process_bench_" + std::to_string(getpid()));
        fs::create_directories(root / "empty" / "s");
        for (int mib : {1, 2}) {
            const vesk::bench::Sources s = vesk::bench::makeScriptSources(std::size_t(mib) << 20);
            const fs::path game = root / ("game" + std::to_string(mib));
            fs::create_directories(game);
            std::ofstream(game / "big.script", std::ios::binary) << s.script;
            std::ofstream(root / ("big" + std::to_string(mib) + ".lua"), std::ios::binary) << s.lua;
        }
        std::ofstream(root / "empty" / "s" / "empty.script", std::ios::binary);
        std::ofstream(root / "empty.lua", std::ios::binary);
        fs::create_directories(root / "work" / "s");
        std::ofstream(root / "work" / "s" / "counter.script", std::ios::binary)
            << vesk::bench::kCounterScript;
        for (const Workload& w : kWorkloads) {
            std::ofstream(root / "work" / "s" / (std::string(w.name) + ".script"), std::ios::binary) << w.script;
            std::ofstream(root / (std::string(w.name) + ".lua"), std::ios::binary) << w.lua;
        }
        fs::create_directories(root / "threads");
        fs::create_directories(root / "threads_user");
        std::ofstream(root / "threads" / "metro.gs", std::ios::binary)
            << vesk::test::GsArchive().stored("scripts/init.script", vesk::bench::threadWorkloadScript(kThreads, kInner)).bytes();
        std::ofstream(root / "threads.lua", std::ios::binary) << vesk::bench::threadWorkloadLua(kThreads, kInner, kThreadFrames, false);
    }
    ~Inputs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// Runs the program with its output going to /dev/null; its exit status, or -1 when it did not
// run or end normally.
int runChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's peak resident size in MiB as /usr/bin/time reports it, or -1.
double peakMiB(const std::vector<std::string>& args) {
    if (access(kTime, X_OK) != 0) return -1;
    const fs::path out = inputs().root / "peak.txt";
    std::vector<std::string> timed = {kTime, "-f", "%M", "-o", out.string()};
    timed.insert(timed.end(), args.begin(), args.end());
    if (runChild(timed) != 0) return -1;
    long kib = -1;
    std::ifstream(out) >> kib;
    return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0;
}

void processBench(benchmark::State& state, const std::vector<std::string>& args) {
    if (access(args[0].c_str(), X_OK) != 0) {
        state.SkipWithError((args[0] + " not installed").c_str());
        return;
    }
    for (auto _ : state) {
        if (runChild(args) != 0) {
            state.SkipWithError((args[0] + " failed").c_str());
            return;
        }
    }
    state.counters["peak_MB"] = peakMiB(args);
}

std::string in(const char* rel) { return (inputs().root / rel).string(); }

void BM_ToolParseAll(benchmark::State& state) {
    processBench(state, {VESK_TOOL_PATH, "parse-all", in(state.range(0) == 1 ? "game1" : "game2")});
}
BENCHMARK(BM_ToolParseAll)->Arg(1)->Arg(2)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuacWholeProgram(benchmark::State& state) {
    processBench(state, {kLuac, "-p", in(state.range(0) == 1 ? "big1.lua" : "big2.lua")});
}
BENCHMARK(BM_LuacWholeProgram)->Arg(1)->Arg(2)->ArgName("MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolParseAllStartup(benchmark::State& state) {
    processBench(state, {VESK_TOOL_PATH, "parse-all", in("empty/s")});
}
BENCHMARK(BM_ToolParseAllStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolScriptStartup(benchmark::State& state) {
    processBench(state, {VESK_TOOL_PATH, "script", in("empty/s/empty.script")});
}
BENCHMARK(BM_ToolScriptStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuacStartup(benchmark::State& state) { processBench(state, {kLuac, "-p", in("empty.lua")}); }
BENCHMARK(BM_LuacStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuaStartup(benchmark::State& state) { processBench(state, {kLua, in("empty.lua")}); }
BENCHMARK(BM_LuaStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wall seconds of one whole run of the program, or -1 when it failed.
double wallSeconds(const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    if (runChild(args) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs ours and Lua's whole processes back to back, in alternating order; the median of the
// pairs' ratios goes to the counter vsLua.
void pairedRuns(benchmark::State& state, const std::vector<std::string>& ours, const std::vector<std::string>& lua) {
    std::vector<double> ratios;
    for (auto _ : state) {
        double mine = 0, theirs = 0;
        if (ratios.size() % 2 == 0) {
            mine = wallSeconds(ours);
            theirs = wallSeconds(lua);
        } else {
            theirs = wallSeconds(lua);
            mine = wallSeconds(ours);
        }
        if (mine < 0 || theirs <= 0) {
            state.SkipWithError(mine < 0 ? "vesk-tool failed" : "lua5.4 failed");
            return;
        }
        ratios.push_back(mine / theirs);
        state.SetIterationTime(mine);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["vsLua"] = ratios[ratios.size() / 2];
}

void BM_ToolScriptPaired(benchmark::State& state, const Workload* w) {
    pairedRuns(state, {VESK_TOOL_PATH, "script", in("work/s") + "/" + w->name + ".script"},
               {kLua, in("") + w->name + ".lua"});
}
BENCHMARK_CAPTURE(BM_ToolScriptPaired, fib, &kWorkloads[0])->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ToolScriptPaired, other_object_calls, &kWorkloads[1])
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ToolScriptPaired, other_object_calls_kept, &kWorkloads[2])
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ToolScriptPaired, string_building, &kWorkloads[3])
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ToolScriptPaired, arrays, &kWorkloads[4])->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ToolScriptPaired, map_descending, &kWorkloads[5])
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToolRunThreadsPaired(benchmark::State& state) {
    pairedRuns(state, {VESK_TOOL_PATH, "run", in("threads"), std::to_string(kThreadFrames), in("threads_user")},
               {kLua, in("threads.lua")});
}
BENCHMARK(BM_ToolRunThreadsPaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
