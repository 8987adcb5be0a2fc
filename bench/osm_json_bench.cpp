// The map module's JSON reader on a synthetic Overpass answer (nodes with tags, ways with tags
// and full geometry, multipolygon relations), timed against nlohmann::json and simdjson's DOM
// parser on the same bytes: 1 to 5 MB (the sizes of the import's own answers, medians of three
// runs), 100 MB and 200 MB (how the time grows when the answer doubles), and
// a document of 200-level nestings (the reader's depth limit) repeated. After the timed runs, one
// run of each parser in a child process gives its time and peak memory beyond the input, and the
// ratios to ours. The table is made first, while the process holds nothing but the input, and
// gives processor time (the machine may be shared).
#include "engine/realmap/json.h"

#include <benchmark/benchmark.h>
#ifdef VESK_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif
#ifdef VESK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// About `bytes` of an Overpass "out geom" answer, the same for every run.
const std::string& syntheticAnswer(std::size_t bytes) {
    static std::map<std::size_t, std::string> answers;
    std::string& out = answers[bytes];
    if (!out.empty()) return out;
    out.reserve(bytes + 4096);
    out += "{\"version\":0.6,\"generator\":\"Overpass API\",\"osm3s\":{\"timestamp_osm_base\":\"2024-01-01T00:00:00Z\"},"
           "\"elements\":[\n";
    std::uint64_t id = 1000000, seed = 12345;
    char line[512];
    for (std::size_t n = 0; out.size() < bytes; ++n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double lat = 52.5 + static_cast<double>(seed >> 40) * 1e-9, lon = 13.4 + static_cast<double>(seed >> 44) * 1e-8;
        if (n % 3 == 0) {
            std::snprintf(line, sizeof line,
                          "{\"type\":\"node\",\"id\":%llu,\"lat\":%.7f,\"lon\":%.7f,\"tags\":{\"amenity\":\"bench\","
                          "\"name\":\"Bank \\u00e9 %llu\"}},\n",
                          static_cast<unsigned long long>(id++), lat, lon, static_cast<unsigned long long>(n));
            out += line;
        } else if (n % 3 == 1) {
            std::snprintf(line, sizeof line,
                          "{\"type\":\"way\",\"id\":%llu,\"bounds\":{\"minlat\":%.7f,\"minlon\":%.7f,\"maxlat\":%.7f,"
                          "\"maxlon\":%.7f},\"tags\":{\"building\":\"yes\",\"building:levels\":\"4\",\"addr:street\":"
                          "\"Hauptstra\\u00dfe\"},\"geometry\":[",
                          static_cast<unsigned long long>(id++), lat, lon, lat + 1e-4, lon + 1e-4);
            out += line;
            for (int p = 0; p < 8; ++p) {
                std::snprintf(line, sizeof line, "%s{\"lat\":%.7f,\"lon\":%.7f}", p ? "," : "", lat + p * 1e-5, lon - p * 1e-5);
                out += line;
            }
            out += "]},\n";
        } else {
            const std::uint64_t relation = id++;
            std::snprintf(line, sizeof line,
                          "{\"type\":\"relation\",\"id\":%llu,\"members\":[{\"type\":\"way\",\"ref\":%llu,\"role\":"
                          "\"outer\",\"geometry\":[{\"lat\":%.7f,\"lon\":%.7f},{\"lat\":%.7f,\"lon\":%.7f}]}],\"tags\":{"
                          "\"type\":\"multipolygon\",\"natural\":\"water\"}},\n",
                          static_cast<unsigned long long>(relation), static_cast<unsigned long long>(relation + 7), lat, lon,
                          lat + 2e-4, lon);
            out += line;
        }
    }
    out += "{\"type\":\"node\",\"id\":1,\"lat\":0,\"lon\":0}\n]}";
    return out;
}

// `bytes` of arrays nested 200 deep, side by side in one array.
const std::string& deepAnswer(std::size_t bytes) {
    static std::string out;
    if (!out.empty()) return out;
    const std::string one = std::string(199, '[') + "1" + std::string(199, ']');
    out = "[";
    while (out.size() < bytes) out += one + ",";
    out += "0]";
    return out;
}

std::size_t oursParse(const std::string& text) {
    vesk::engine::OsmJson root;
    if (!vesk::engine::osmJsonParseText(root, text.data(), text.size())) std::abort();
    return root.type == 5 ? root.members().size() : root.items().size();
}

#ifdef VESK_HAVE_NLOHMANN_JSON
std::size_t nlohmannParse(const std::string& text) {
    const nlohmann::json root = nlohmann::json::parse(text);
    return root.size();
}
#endif

#ifdef VESK_HAVE_SIMDJSON
std::size_t simdjsonParse(const std::string& text, simdjson::dom::parser& parser) {
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) std::abort();
    return root.is_object() ? 1 : 2;
}
#endif

void BM_OsmJsonReader(benchmark::State& state) {
    const std::string& text = syntheticAnswer(static_cast<std::size_t>(state.range(0)) * kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(oursParse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#ifdef VESK_HAVE_NLOHMANN_JSON
void BM_NlohmannJson(benchmark::State& state) {
    const std::string& text = syntheticAnswer(static_cast<std::size_t>(state.range(0)) * kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmannParse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif
#ifdef VESK_HAVE_SIMDJSON
void BM_SimdjsonDom(benchmark::State& state) {
    const std::string& text = syntheticAnswer(static_cast<std::size_t>(state.range(0)) * kMiB);
    simdjson::dom::parser parser;
    for (auto _ : state) benchmark::DoNotOptimize(simdjsonParse(text, parser));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif
void BM_OsmJsonReaderDeep(benchmark::State& state) {
    const std::string& text = deepAnswer(16 * kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(oursParse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The import's own answer sizes, 1 to 5 MiB, each parser in turn.
void answerSizes(benchmark::internal::Benchmark* b) {
    b->DenseRange(1, 5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_OsmJsonReader)->Apply(answerSizes);
#ifdef VESK_HAVE_SIMDJSON
BENCHMARK(BM_SimdjsonDom)->Apply(answerSizes);
#endif
#ifdef VESK_HAVE_NLOHMANN_JSON
BENCHMARK(BM_NlohmannJson)->Apply(answerSizes);
#endif
BENCHMARK(BM_OsmJsonReader)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OsmJsonReaderDeep)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef VESK_HAVE_NLOHMANN_JSON
void BM_NlohmannJsonDeep(benchmark::State& state) {
    const std::string& text = deepAnswer(16 * kMiB);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmannParse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannJson)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NlohmannJsonDeep)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
#ifdef VESK_HAVE_SIMDJSON
BENCHMARK(BM_SimdjsonDom)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

struct ChildRun {
    double seconds = -1;
    long peakKiB = -1;
};

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `parse` once in a child process: its processor time and its peak resident size (which
// includes the pages it shares with this process, the same for every child).
template <typename Fn>
ChildRun runInChild(Fn parse) {
    const pid_t pid = fork();
    if (pid == 0) {
        parse();
        _exit(0);
    }
    ChildRun out;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        out.seconds = cpuSeconds(usage);
        out.peakKiB = usage.ru_maxrss;
    }
    return out;
}

void printPeerTable() {
    const std::string& text = syntheticAnswer(200 * kMiB);
    malloc_trim(0);
    const ChildRun idle = runInChild([&] { benchmark::DoNotOptimize(text.data()); });
    const ChildRun ours = runInChild([&] { oursParse(text); });
#ifdef VESK_HAVE_NLOHMANN_JSON
    const ChildRun nlohmann = runInChild([&] { nlohmannParse(text); });
#endif
#ifdef VESK_HAVE_SIMDJSON
    const ChildRun simd = runInChild([&] {
        simdjson::dom::parser parser;
        simdjsonParse(text, parser);
    });
#endif
    std::printf("%.0f MB answer, one parse each in a child process: processor seconds and peak memory beyond the "
                "input\n", text.size() / 1e6);
    std::printf("%-16s %10s %12s %14s %14s\n", "parser", "cpu s", "peak MiB", "time / ours", "memory / ours");
    auto row = [&](const char* name, const ChildRun& r) {
        const double mib = (r.peakKiB - idle.peakKiB) / 1024.0, oursMib = (ours.peakKiB - idle.peakKiB) / 1024.0;
        std::printf("%-16s %10.3f %12.1f %14.2f %14.2f\n", name, r.seconds, mib, r.seconds / ours.seconds, mib / oursMib);
    };
    row("osm json reader", ours);
#ifdef VESK_HAVE_NLOHMANN_JSON
    row("nlohmann::json", nlohmann);
#endif
#ifdef VESK_HAVE_SIMDJSON
    row("simdjson dom", simd);
#endif
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    printPeerTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
