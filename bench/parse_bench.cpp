// Parse speed of a 1 MB synthetic script, against luac5.4 -p on the same program written in Lua.
// luac runs as a child process per iteration, so its time includes process start-up; the
// start-up alone is timed on an empty file for subtraction. luac also compiles to bytecode, so it
// does more work per byte than parse().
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

struct Sources {
    std::string script;  // ASCII
    std::string lua;
};

// The same functions in both languages, with varied names and numbers.
const Sources& sources() {
    static const Sources s = [] {
        Sources out;
        std::uint32_t seed = 12345;
        auto rnd = [&](std::uint32_t n) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % n;
        };
        char buf[2048];
        for (int i = 0; out.script.size() < (1u << 20); ++i) {
            const unsigned k1 = rnd(100), k2 = rnd(50) + 1, k3 = rnd(1000);
            std::snprintf(buf, sizeof buf,
                          "// helper %d\n"
                          "function f%d($a, $b) {\n"
                          "  local $x = $a + $b * %u - ($a %% %u);\n"
                          "  if ($x > %u && $b != 2) { echo \"value \" + $x; } else { $x = $x - 1.5; }\n"
                          "  while ($x < %u) { $x += 3; }\n"
                          "  local $t = [1, 2, %u, \"s\"];\n"
                          "  $t[1] = f%d($x, $t[0]).name;\n"
                          "  return $x;\n"
                          "}\n",
                          i, i, k1, k2, k3, k3 + 100, k1, i > 0 ? i - 1 : 0);
            out.script += buf;
            std::snprintf(buf, sizeof buf,
                          "-- helper %d\n"
                          "function f%d(a, b)\n"
                          "  local x = a + b * %u - (a %% %u)\n"
                          "  if x > %u and b ~= 2 then print(\"value \" .. x) else x = x - 1.5 end\n"
                          "  while x < %u do x = x + 3 end\n"
                          "  local t = {1, 2, %u, \"s\"}\n"
                          "  t[1] = f%d(x, t[0]).name\n"
                          "  return x\n"
                          "end\n",
                          i, i, k1, k2, k3, k3 + 100, k1, i > 0 ? i - 1 : 0);
            out.lua += buf;
        }
        return out;
    }();
    return s;
}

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
    const std::string& src = sources().script;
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

void BM_LuacParse(benchmark::State& state) { luacBench(state, sources().lua, "vesk_parse_bench.lua"); }
BENCHMARK(BM_LuacParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuacStartupOnly(benchmark::State& state) { luacBench(state, "", "vesk_parse_bench_empty.lua"); }
BENCHMARK(BM_LuacStartupOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
