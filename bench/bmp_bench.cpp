// The BMP reader timed against stb_image decoding the same files in the same run: 24-bit images
// of 1024² and 2048² (how the time grows with the pixel count), and 2048² 8-bit (a palette lookup
// per pixel) and 32-bit files, bottom-up (the common form) and top-down.
#include "engine/map/bmp_reader.h"
#include "tests/support/bmp_builder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/stb_image_bmp.h"

namespace {

// A side² image of `bits` bits, rows bottom-up (top-down when `topDown`), built once per shape.
const std::string& bmp(int side, int bits, bool topDown) {
    static std::map<std::tuple<int, int, bool>, std::string> files;
    std::string& file = files[{side, bits, topDown}];
    if (!file.empty()) return file;
    vesk::test::BmpSpec s;
    s.width = side;
    s.height = topDown ? -side : side;
    s.bits = static_cast<std::uint16_t>(bits);
    s.pixels.resize(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            s.pixels[static_cast<std::size_t>(y) * side + x] =
                bits == 8 ? static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF)
                          : static_cast<std::uint32_t>((x * 40503u) ^ (y * 2654435761u)) & 0xFFFFFF;
    if (bits == 8)
        for (std::uint32_t i = 0; i < 256; ++i) s.palette.push_back(i * 0x010203u & 0xFFFFFF);
    file = vesk::test::bmpFile(s);
    return file;
}

void setBytes(benchmark::State& state, int side) {
    state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}

void BM_ParseBmp_Vesk(benchmark::State& state) {
    const int side = int(state.range(0)), bits = int(state.range(1));
    const std::string& file = bmp(side, bits, state.range(2) != 0);
    const vesk::ByteView bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    for (auto _ : state) {
        if (!vesk::engine::parseBmp(bytes, w, h, pixels)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    setBytes(state, side);
}

// stb_image to 4 bytes per pixel, the same output size as the reader's.
void BM_ParseBmp_Stb(benchmark::State& state) {
    const int side = int(state.range(0)), bits = int(state.range(1));
    const std::string& file = bmp(side, bits, state.range(2) != 0);
    int w = 0, h = 0, n = 0;
    for (auto _ : state) {
        stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), int(file.size()), &w, &h, &n, 4);
        if (!p) state.SkipWithError("stb failed");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    setBytes(state, side);
}

void shapes(benchmark::internal::Benchmark* b) {
    b->Args({1024, 24, 0})->Args({2048, 24, 0})->Args({2048, 24, 1})->Args({2048, 8, 0})->Args({2048, 32, 0});
    b->ArgNames({"side", "bits", "topdown"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ParseBmp_Vesk)->Apply(shapes);
BENCHMARK(BM_ParseBmp_Stb)->Apply(shapes);

} // namespace

BENCHMARK_MAIN();
