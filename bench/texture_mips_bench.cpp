// The DDS mip chain that "saveToFile" writes for a 2048² texture, timed against stb_image_resize
// box-filtering the same pixels level by level (each level from the one before, as ours does) in
// the same run. The ratio of the two is reported by comparing BM_TextureMips_Vesk with
// BM_TextureMips_StbResize.
#include "engine/gui/texture_natives.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kSide = 2048;

const vesk::Bytes& pixels() {
    static const vesk::Bytes p = [] {
        vesk::Bytes b(std::size_t(kSide) * kSide * 4);
        std::uint32_t s = 12345;
        for (auto& v : b) {
            s = s * 1664525u + 1013904223u;
            v = std::uint8_t(s >> 24);
        }
        return b;
    }();
    return p;
}

void BM_TextureMips_Vesk(benchmark::State& state) {
    for (auto _ : state) {
        vesk::Bytes file = vesk::engine::textureDds(pixels(), kSide, kSide);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(pixels().size()));
}

// The same chain (header aside) with stb's box filter, written into one buffer.
void BM_TextureMips_StbResize(benchmark::State& state) {
    for (auto _ : state) {
        vesk::Bytes file;
        file.reserve(128 + pixels().size() * 2);
        file.resize(128 + pixels().size());
        std::copy(pixels().begin(), pixels().end(), file.begin() + 128);
        std::size_t at = 128;
        for (int w = kSide, h = kSide; w > 1 || h > 1;) {
            const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
            const std::size_t next = at + std::size_t(w) * std::size_t(h) * 4;
            file.resize(next + std::size_t(nw) * std::size_t(nh) * 4);
            stbir_resize_uint8_generic(file.data() + at, w, h, 0, file.data() + next, nw, nh, 0, 4,
                                       STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
            at = next;
            w = nw;
            h = nh;
        }
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(pixels().size()));
}

BENCHMARK(BM_TextureMips_Vesk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureMips_StbResize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
