// The drawn textures of procedural buildings: the whole 66-slot set on one thread and on the
// default thread count, and the brick and plaster generators against the same formulas in numpy
// (python3-numpy, whole-array float32 and uint32 arithmetic) on 256 x 256 in the same run. The
// peer times itself in a child process, best of five rounds, so its start-up is not counted.
// The versus entry reports both times per brick + plaster pair and their ratio (ours / numpy).
#include "engine/buildings/textures.h"

#include "bench/peer_runner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using vesk::engine::DrawnTexture;

void BM_DrawTextureSet(benchmark::State& state) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        auto set = vesk::engine::detail::drawProcBuildingTextures(threads);
        benchmark::DoNotOptimize(set.data());
    }
    state.counters["threads"] = threads;
    state.counters["slots_per_s"] = benchmark::Counter(66, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DrawTextureSetDefault(benchmark::State& state) {
    for (auto _ : state) {
        auto set = vesk::engine::drawProcBuildingTextures();
        benchmark::DoNotOptimize(set.data());
    }
    state.counters["hardware_threads"] = std::thread::hardware_concurrency();
}

// Best of five rounds, seconds per brick + plaster pair.
double timeOurs(int reps) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            DrawnTexture brick = vesk::engine::drawBrickTexture({0.58f, 0.27f, 0.2f});
            DrawnTexture plaster = vesk::engine::drawPlasterTexture({0.86f, 0.8f, 0.68f});
            benchmark::DoNotOptimize(brick.data());
            benchmark::DoNotOptimize(plaster.data());
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    return best;
}

std::string numpySource(int reps) {
    return "import sys, time\n"
           "import numpy as np\n"
           "np.seterr(over='ignore')\n"
           "ys, xs = np.mgrid[0:256, 0:256].astype(np.uint32)\n"
           "def N(cx, cy, s):\n"
           "  h = (cx * np.uint32(73856093)) ^ (cy * np.uint32(19349663)) ^ np.uint32(s)\n"
           "  h ^= h >> np.uint32(16)\n"
           "  h *= np.uint32(0x7FEB352D)\n"
           "  h ^= h >> np.uint32(15)\n"
           "  h *= np.uint32(0x846CA68B)\n"
           "  return ((h ^ (h >> np.uint32(16))) & np.uint32(0xFFFF)).astype(np.float32) / np.float32(65535)\n"
           "def to_bytes(rgb):\n"
           "  return (np.clip(rgb, 0, 1) * np.float32(255)).astype(np.uint8)\n"
           "def brick(c):\n"
           "  X = xs + (ys & np.uint32(16))\n"
           "  f = N(X // 32, ys // 16, 7) * np.float32(0.15) + np.float32(0.85)\n"
           "  rgb = np.stack([f * np.float32(c[0]), f * np.float32(c[1]), f * np.float32(c[2])], -1)\n"
           "  out = np.full((256, 256, 4), 255, np.uint8)\n"
           "  out[..., :3] = to_bytes(rgb)\n"
           "  out[(X % 32) <= 1, :3] = (178, 168, 153)\n"
           "  out[(ys % 16) <= 1, :3] = (178, 168, 153)\n"
           "  return out\n"
           "def plaster(c):\n"
           "  A = N(xs // 3, ys // 3, 5); B = N(xs // 40, ys // 40, 8)\n"
           "  H = B * np.float32(-0.04) + (A * np.float32(0.08) + np.float32(0.92))\n"
           "  e = np.where(ys <= 7, np.float32(0.86), np.float32(1))\n"
           "  rgb = np.stack([(np.float32(c[0]) * H) * e, (np.float32(c[1]) * H) * e, (np.float32(c[2]) * H) * e], -1)\n"
           "  out = np.full((256, 256, 4), 255, np.uint8)\n"
           "  out[..., :3] = to_bytes(rgb)\n"
           "  return out\n"
           "assert tuple(brick((0.58, 0.27, 0.2))[2, 5]) == (139, 65, 48, 255)\n"
           "assert tuple(plaster((0.86, 0.8, 0.68))[100, 100]) == (200, 186, 158, 255)\n"
           "reps = " + std::to_string(reps) + "\n"
           "best = 1e9\n"
           "for _ in range(5):\n"
           "  t0 = time.perf_counter()\n"
           "  for _ in range(reps):\n"
           "    brick((0.58, 0.27, 0.2)); plaster((0.86, 0.8, 0.68))\n"
           "  best = min(best, (time.perf_counter() - t0) / reps)\n"
           "sys.stdout.write('%.12f' % best)\n";
}

// Ours and the peer on the same two textures; the iteration time is ours.
void BM_VersusNumpy(benchmark::State& state) {
    constexpr int kReps = 20;
    const std::string source = numpySource(kReps);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours = timeOurs(kReps);
        theirs = vesk::bench::runPeer("/usr/bin/python3", source);
        if (theirs <= 0) {
            state.SkipWithError("python3 with numpy could not be run");
            break;
        }
        state.SetIterationTime(ours);
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["numpy_ms"] = theirs * 1e3;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

BENCHMARK(BM_DrawTextureSet)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTextureSetDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VersusNumpy)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
