#pragma once
// Seconds per iteration of a program's benchmarks, by name, for the ratios it prints at its end.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace vesk::bench {

inline std::map<std::string, double> gSeconds;

// Records `total` seconds over the state's iterations under `name`.
inline void record(const benchmark::State& state, const std::string& name, double total) {
    if (state.iterations() > 0) gSeconds[name] = total / double(state.iterations());
}

} // namespace vesk::bench
