// Compile speed of the 1 MB synthetic script (the parse benchmark's), against luac5.4 compiling
// the same program written in Lua to bytecode. luac runs as a child process per iteration, so its
// time includes process start-up (timed alone on an empty file for subtraction) and its parsing;
// compare it with BM_VeskParseAndCompile. BM_VeskCompile times the tree -> bytecode step alone.
#include "bench/script_sources.h"
#include "script/compiler.h"
#include "script/parser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

std::u16string scriptText() {
    const std::string& src = vesk::bench::scriptSources().script;
    return std::u16string(src.begin(), src.end());
}

void BM_VeskCompile(benchmark::State& state) {
    const vesk::script::ParseResult parsed = vesk::script::parse(scriptText());
    if (!parsed.root) {
        state.SkipWithError(parsed.error.c_str());
        return;
    }
    std::size_t bytecode = 0;
    for (auto _ : state) {
        vesk::script::CompileResult r = vesk::script::compile(parsed.root.get(), u"bench.script");
        if (!r.code) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        bytecode = r.code->bytecode.size();
        benchmark::DoNotOptimize(r.code.get());
    }
    state.counters["bytecode"] = static_cast<double>(bytecode);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vesk::bench::scriptSources().script.size()));
}
BENCHMARK(BM_VeskCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeskParseAndCompile(benchmark::State& state) {
    const std::u16string text = scriptText();
    for (auto _ : state) {
        vesk::script::ParseResult parsed = vesk::script::parse(text);
        vesk::script::CompileResult r;
        if (parsed.root) r = vesk::script::compile(parsed.root.get(), u"bench.script");
        if (!r.code) {
            state.SkipWithError(parsed.root ? r.error.c_str() : parsed.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(r.code.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VeskParseAndCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the allocator keeping freed pages, as a long-running engine's heap does (see the parse
// benchmark); runs after the cold one because mallopt is process-wide.
void BM_VeskParseAndCompileWarmHeap(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    BM_VeskParseAndCompile(state);
}
BENCHMARK(BM_VeskParseAndCompileWarmHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

bool runLuac(const std::filesystem::path& file) {
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(kLuac), const_cast<char*>("-o"), const_cast<char*>("/dev/null"),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kLuac, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void luacBench(benchmark::State& state, const std::string& text, const char* name) {
    if (access(kLuac, X_OK) != 0) {
        state.SkipWithError("luac5.4 not installed");
        return;
    }
    const auto file = std::filesystem::temp_directory_path() / name;
    std::ofstream(file, std::ios::binary) << text;
    for (auto _ : state) {
        if (!runLuac(file)) {
            state.SkipWithError("luac5.4 failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    std::filesystem::remove(file);
}

void BM_LuacCompile(benchmark::State& state) {
    luacBench(state, vesk::bench::scriptSources().lua, "vesk_compile_bench.lua");
}
BENCHMARK(BM_LuacCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuacStartupOnly(benchmark::State& state) { luacBench(state, "", "vesk_compile_bench_empty.lua"); }
BENCHMARK(BM_LuacStartupOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
