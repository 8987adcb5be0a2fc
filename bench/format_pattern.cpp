// Expansion of a control's text pattern, as the control tick does every frame for visible
// controls, against snprintf with the nearest printf format on the same values (plus the widening
// of its UTF-8 result that the scripts' UTF-16 text needs).
#include "engine/stdlib/format_pattern.h"

#include "core/text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using vesk::script::Value;

namespace {

const Value kArgs[] = {Value::number(1234.5678f), Value::integer(42), Value::integer(1234567)};

void BM_formatPattern(benchmark::State& state) {
    const std::u16string pattern = u"Speed: %f0 km/h, line %i1, %it,2 passengers";
    for (auto _ : state) {
        std::u16string out = vesk::engine::formatPattern(pattern, kArgs, 3);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_formatPattern);

void BM_snprintf(benchmark::State& state) {
    for (auto _ : state) {
        char buf[128];
        // snprintf has no thousands separator in the "C" locale; the plain %d is the closest.
        int n = std::snprintf(buf, sizeof buf, "Speed: %#.3f km/h, line %d, %d passengers",
                              static_cast<double>(kArgs[0].asFloat()), kArgs[1].asInt(), kArgs[2].asInt());
        std::u16string out = vesk::utf8ToUtf16(std::string_view(buf, static_cast<std::size_t>(n)));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_snprintf);

} // namespace

BENCHMARK_MAIN();
