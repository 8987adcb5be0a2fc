// Parse speed of a 1 MB synthetic script, against luac5.4 -p on the same program written in Lua.
// luac runs as a child process per iteration, so its time includes process start-up; the
// start-up alone is timed on an empty file for subtraction. luac also compiles to bytecode, so it
// does more work per byte than parse().
#include "bench/script_sources.h"
#include "script/parser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kLuac = "/usr/bin/luac5.4";

std::filesystem::path writeTemp(const char* name, const std::string& text) {
    const auto p = std::filesystem::temp_directory_path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

bool runLuac(const std::filesystem::path& file) {
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(kLuac), const_cast<char*>("-p"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kLuac, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_VeskParse(benchmark::State& state) {
    const std::string& src = vesk::bench::scriptSources().script;
    const std::u16string text(src.begin(), src.end());
    for (auto _ : state) {
        vesk::script::ParseResult r = vesk::script::parse(text);
        if (!r.root) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(r.root.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_VeskParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the allocator keeping freed pages instead of returning them to the system, as a
// long-running engine's heap does: separates parsing work from fresh-page faults, which dominate
// the cold figure on virtual machines. Runs after the cold one (mallopt is process-wide).
void BM_VeskParseWarmHeap(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    BM_VeskParse(state);
}
BENCHMARK(BM_VeskParseWarmHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

void luacBench(benchmark::State& state, const std::string& text, const char* name) {
    if (access(kLuac, X_OK) != 0) {
        state.SkipWithError("luac5.4 not installed");
        return;
    }
    const auto file = writeTemp(name, text);
    for (auto _ : state) {
        if (!runLuac(file)) {
            state.SkipWithError("luac5.4 -p failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove(file);
}

void BM_LuacParse(benchmark::State& state) { luacBench(state, vesk::bench::scriptSources().lua, "vesk_parse_bench.lua"); }
BENCHMARK(BM_LuacParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuacStartupOnly(benchmark::State& state) { luacBench(state, "", "vesk_parse_bench_empty.lua"); }
BENCHMARK(BM_LuacStartupOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
