// Whole runs of the program, from exec to exit, against the Lua programs on the same work:
// `vesk-tool parse-all` on a folder holding the 1 MiB (and the 2 MiB) synthetic script beside
// `luac5.4 -p` on the same program written in Lua, and the start-up alone (an empty script) of
// `vesk-tool parse-all` and `vesk-tool script` beside `luac5.4 -p` and `lua5.4` on an empty file.
// Each iteration starts the program as a child process and waits for it. The counter peak_MB is
// the program's peak resident size from one more run under /usr/bin/time: a child of this
// process would report at least this process's own size, which it held until its exec.
#include "bench/script_sources.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
