// Ear clipping of building outlines against mapbox earcut (python3-mapbox-earcut, its C++ core
// behind a Python call) on the same outlines in the same run. Three shapes per size: convex (every
// first corner is an ear), star (random reflex corners) and comb (long runs of corners that are
// no ear, the ear clipping's bad case). The peer times itself in a child process, best of five
// rounds, so its start-up is not counted; its per-call Python overhead (about a microsecond) is.
// The versus entries report both times per call and their ratio (ours / earcut).
#include "engine/buildings/outline_geometry.h"

#include "bench/peer_runner.h"
#include "tests/support/outline_shapes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using vesk::engine::Outline;
using vesk::engine::OutlineTriangles;

enum Shape { kConvex, kStar, kComb };

Outline makeOutline(Shape shape, int n) {
    switch (shape) {
    case kConvex: return vesk::test::convexOutline(n, 7);
    case kStar: return vesk::test::starOutline(n, 7);
    case kComb: return vesk::test::combOutline(n);
    }
    return {};
}

// Calls per timed round, so that a round lasts a few milliseconds on either side.
int repsFor(int n) { return std::max(1, 65536 / (n * 4)); }

// Best of five rounds, seconds per call.
double timeOurs(const Outline& outline, int reps) {
    double best = 1e9;
    OutlineTriangles triangles;
    triangles.reserve(outline.size());
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            triangles.clear();
            benchmark::DoNotOptimize(vesk::engine::triangulateOutline(outline, triangles));
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    return best;
}

std::string earcutSource(const Outline& outline, int reps) {
    std::string points;
    char buf[64];
    for (const auto& [x, z] : outline) {
        std::snprintf(buf, sizeof buf, "%.9g,%.9g,", x, z);
        points += buf;
    }
    return "import sys, time\n"
           "import numpy as np\n"
           "import mapbox_earcut as earcut\n"
           "v = np.array([" + points + "], dtype=np.float64).reshape(-1, 2)\n"
           "rings = np.array([len(v)], dtype=np.uint32)\n"
           "reps = " + std::to_string(reps) + "\n"
           "earcut.triangulate_float64(v, rings)\n"
           "best = 1e9\n"
           "for _ in range(5):\n"
           "  t0 = time.perf_counter()\n"
           "  for _ in range(reps):\n"
           "    earcut.triangulate_float64(v, rings)\n"
           "  best = min(best, (time.perf_counter() - t0) / reps)\n"
           "sys.stdout.write('%.12f' % best)\n";
}

void BM_TriangulateOutline(benchmark::State& state, Shape shape) {
    const Outline outline = makeOutline(shape, static_cast<int>(state.range(0)));
    OutlineTriangles triangles;
    for (auto _ : state) {
        triangles.clear();
        if (!vesk::engine::triangulateOutline(outline, triangles)) {
            state.SkipWithError("outline did not triangulate");
            break;
        }
        benchmark::DoNotOptimize(triangles.data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["corners"] = static_cast<double>(outline.size());
}

// Ours and the peer on the same outline; the iteration time is ours.
void BM_VersusEarcut(benchmark::State& state, Shape shape) {
    const int n = static_cast<int>(state.range(0));
    const Outline outline = makeOutline(shape, n);
    const int reps = repsFor(n);
    const std::string source = earcutSource(outline, reps);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours = timeOurs(outline, reps);
        theirs = vesk::bench::runPeer("/usr/bin/python3", source);
        if (theirs <= 0) {
            state.SkipWithError("python3 with mapbox_earcut could not be run");
            break;
        }
        state.SetIterationTime(ours);
    }
    state.counters["ours_us"] = ours * 1e6;
    state.counters["earcut_us"] = theirs * 1e6;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

#define OUTLINE_BENCH(shape)                                                                                  \
    BENCHMARK_CAPTURE(BM_TriangulateOutline, shape, shape)->Arg(16)->Arg(256)->Arg(1024)->Complexity();       \
    BENCHMARK_CAPTURE(BM_VersusEarcut, shape, shape)->Arg(16)->Arg(256)->Arg(1024)->UseManualTime()->Iterations(1);

OUTLINE_BENCH(kConvex)
OUTLINE_BENCH(kStar)
OUTLINE_BENCH(kComb)

} // namespace

BENCHMARK_MAIN();
