// The run command's work on a script-heavy game: the engine is built on a game folder whose start
// script starts 200 (and 400) script threads that compute a little and wait for the next frame,
// then 120 frames are stepped. Reported as frames and instructions per second. The peers run the
// same workload in the same run: as many Lua 5.4 coroutines and Python generators resumed once
// per frame, timed by themselves (child processes; start-up is not counted). The two thread
// counts show how a frame's cost grows with the threads.
#include "engine/engine.h"
#include "engine/runtime/host.h"
#include "script/vm.h"

#include "bench/peer_runner.h"
#include "bench/thread_workload.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kFrames = 120;
constexpr int kInner = 40;

std::string pythonSource(int threads) {
    return "import time, sys\n"
           "total = 0\n"
           "def work(k, n):\n  s = 0\n  while n > 0:\n    s = (s + n * k) % 1000\n    n = n - 1\n  return s\n"
           "def worker(k):\n  global total\n  while True:\n"
           "    total = (total + work(k, " + std::to_string(kInner) + ")) % 100000\n    yield\n"
           "t0 = time.perf_counter()\n"
           "gens = [worker(t) for t in range(" + std::to_string(threads) + ")]\n"
           "for f in range(" + std::to_string(kFrames) + "):\n  for g in gens:\n    next(g)\n"
           "sys.stdout.write('%.9f' % (time.perf_counter() - t0))\n";
}

// A game folder with the start script as a loose file; the engine indexes loose sub-folders
// when the host asks for it, as the script command does.
struct GameTree {
    std::filesystem::path root;
    explicit GameTree(int threads) {
        char tmpl[] = "/tmp/vesk_run_bench_XXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::create_directories(root / "metro" / "scripts");
        std::ofstream(root / "metro" / "scripts" / "init.script", std::ios::binary) << vesk::bench::threadWorkloadScript(threads, kInner);
    }
    ~GameTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_VeskRun(benchmark::State& state) {
    GameTree tree(static_cast<int>(state.range(0)));
    vesk::engine::host().indexUserAddons = true;
    std::uint64_t instructions = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        vesk::engine::Engine engine(tree.root, tree.root / "user");
        engine.onError = [&](const std::string& s) { state.SkipWithError(s.c_str()); };
        if (!engine.init(u"metro/scripts/init.script")) {
            state.SkipWithError("start script failed");
            break;
        }
        for (int i = 0; i < kFrames; ++i) engine.frame(1.0f / 60.0f);
        instructions += engine.vm->instructionCount;
        frames += kFrames;
    }
    state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

using vesk::bench::runPeer;

void BM_Peer(benchmark::State& state, const char* interpreter, bool lua) {
    const int threads = static_cast<int>(state.range(0));
    const std::string src = lua ? vesk::bench::threadWorkloadLua(threads, kInner, kFrames, true) : pythonSource(threads);
    std::int64_t frames = 0;
    for (auto _ : state) {
        const double s = runPeer(interpreter, src);
        if (s < 0) {
            state.SkipWithError("peer interpreter failed");
            break;
        }
        state.SetIterationTime(s);
        frames += kFrames;
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VeskRun)->Arg(200)->Arg(400)->ArgName("threads")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(BM_Peer, lua, "/usr/bin/lua5.4", true)
    ->Arg(200)->Arg(400)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Peer, python, "python3", false)
    ->Arg(200)->Arg(400)->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
