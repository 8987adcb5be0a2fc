// Script values against their outside peers: copying and releasing a counted value against a
// std::shared_ptr held in a std::variant, number reads against strtod/strtol, and the float text
// against snprintf("%#.3f").
#include "script/heap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using namespace vesk::script;

namespace {

using PeerValue = std::variant<std::monostate, bool, int, float, std::shared_ptr<std::u16string>>;

// Even slots hold strings and odd ones integers, so half of the 256 copies carry a string and half
// a plain number.
void ValueCopyRelease(benchmark::State& state) {
    std::vector<Value> src;
    for (int i = 0; i < 256; ++i)
        src.push_back(i % 2 ? Value::integer(i) : Value::string(u"text"));
    std::vector<Value> dst(src.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
        // Emptying dst here puts the release inside the timed part and lets the next pass copy
        // over empty values again.
        for (auto& v : dst) v = Value();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(ValueCopyRelease);

void PeerVariantSharedPtrCopyRelease(benchmark::State& state) {
    std::vector<PeerValue> src;
    // One string is shared by all 128 even slots: its count is 129 once src is filled, 257 after a
    // copy pass and 129 again after the reset.
    auto text = std::make_shared<std::u16string>(u"text");
    for (int i = 0; i < 256; ++i) src.push_back(i % 2 ? PeerValue(i) : PeerValue(text));
    std::vector<PeerValue> dst(src.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[i];
        for (auto& v : dst) v = std::monostate();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(PeerVariantSharedPtrCopyRelease);

const char* const kNumbers[] = {"  12.5", "-0.25e3", "1000000", "3.14159", "0x1p4", "7"};

void ValueParseFloat(benchmark::State& state) {
    std::vector<Value> v;
    // The values are built before the timed loop, so only the conversions count; one iteration is
    // six reads, as in the peer.
    for (const char* n : kNumbers) v.push_back(Value::string(n));
    for (auto _ : state)
        for (const Value& x : v) benchmark::DoNotOptimize(x.toFloat());
}
BENCHMARK(ValueParseFloat);

void PeerStrtod(benchmark::State& state) {
    for (auto _ : state)
        for (const char* n : kNumbers) benchmark::DoNotOptimize(std::strtod(n, nullptr));
}
BENCHMARK(PeerStrtod);

void ValueParseInt(benchmark::State& state) {
    std::vector<Value> v;
    for (const char* n : kNumbers) v.push_back(Value::string(n));
    for (auto _ : state)
        for (const Value& x : v) benchmark::DoNotOptimize(x.toInt());
}
BENCHMARK(ValueParseInt);

void PeerStrtol(benchmark::State& state) {
    // Base 10 stops at the first character that is no digit, so the six texts give 12, 0, 1000000,
    // 3, 0 and 7.
    for (auto _ : state)
        for (const char* n : kNumbers) benchmark::DoNotOptimize(std::strtol(n, nullptr, 10));
}
BENCHMARK(PeerStrtol);

void ValueFormatFloat(benchmark::State& state) {
    float f = 0.1f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatFloat(f));
        // The input moves on each time (0.1, 1.47, 2.84), so the call can't be computed once and
        // reused.
        f += 1.37f;
    }
}
BENCHMARK(ValueFormatFloat);

void PeerSnprintf(benchmark::State& state) {
    float f = 0.1f;
    char buf[64];
    for (auto _ : state) {
        int n = std::snprintf(buf, sizeof buf, "%#.3f", static_cast<double>(f));
        // Widening to a UTF-16 string is timed too. The largest float takes 44 characters with its
        // sign, so n stays within buf.
        benchmark::DoNotOptimize(std::u16string(buf, buf + n));
        f += 1.37f;
    }
}
BENCHMARK(PeerSnprintf);

} // namespace

BENCHMARK_MAIN();
