// DXT block decoding and PNG writing/reading, timed against libpng and stb_image in one run.
#include "render/image.h"
#include "render/png_decode.h"
#include "render/png_write.h"

#include <benchmark/benchmark.h>
#include <png.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <cmath>
#include <cstring>

namespace {

using vesk::Bytes;

// A photo-like test picture: smooth gradients with some texture, varying alpha.
Bytes picture(int w, int h) {
    // Four bytes per pixel, RGBA, rows packed without padding. The size_t cast makes the product
    // wide before it is multiplied out.
    Bytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Red stays within 28 to 243 (128 ± 100, plus at most 15) and green within 28 to 235,
            // so neither wraps in a byte.
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.01) + ((x * y) & 15));
            p[1] = uint8_t(128 + 100 * std::cos(y * 0.013) + ((x ^ y) & 7));
            // A slow diagonal ramp that wraps at 256: at x = 1919, y = 1079 it is 2998 / 8 = 374,
            // stored as 118.
            p[2] = uint8_t((x + y) / 8);
            // Alpha is a checkerboard of 64-pixel squares, 200 or 255: pixel (64, 0) gets 255,
            // pixel (64, 64) gets 200 again.
            p[3] = uint8_t(200 + ((x / 64 + y / 64) & 1) * 55);
        }
    return px;
}

// Compresses the test picture into a one-level image. The side n must be a multiple of 4, because
// only whole 4 x 4 blocks are visited.
vesk::render::Image dxtImage(int n, bool alpha) {
    const Bytes px = picture(n, n);
    vesk::render::Image img;
    img.format = alpha ? vesk::render::Image::Format::Dxt5 : vesk::render::Image::Format::Dxt1;
    img.width = img.height = n;
    img.mipCount = 1;
    Bytes level;
    uint8_t block[64], out[16];
    for (int by = 0; by < n / 4; ++by)
        for (int bx = 0; bx < n / 4; ++bx) {
            // Gathers the block's four rows, 16 bytes each, which lie n pixels apart in the
            // picture. With n = 2048, block (1, 1) starts at byte (4 * 2048 + 4) * 4 = 32784.
            for (int r = 0; r < 4; ++r) std::memcpy(block + r * 16, &px[(size_t(by * 4 + r) * n + bx * 4) * 4], 16);
            stb_compress_dxt_block(out, block, alpha ? 1 : 0, STB_DXT_NORMAL);
            // A block takes 8 bytes without alpha and 16 with it, so a side of 2048 gives 2 MiB or
            // 4 MiB.
            level.insert(level.end(), out, out + (alpha ? 16 : 8));
        }
    img.levels.push_back(std::move(level));
    return img;
}

void BM_DxtDecode(benchmark::State& state) {
    // Compressed before the loop, so only decoding is timed. Argument 5 picks DXT5, anything else
    // DXT1.
    const vesk::render::Image img = dxtImage(2048, state.range(0) == 5);
    Bytes rgba;
    int w, h;
    for (auto _ : state) {
        vesk::render::decodeRgba(img, 0, rgba, w, h);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_DxtDecode)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

constexpr int kW = 1920, kH = 1080;
// Built on the first call and then shared, so every encoder and both decoder inputs start from the
// same pixels.
const Bytes& frame() {
    static const Bytes px = picture(kW, kH);
    return px;
}

Bytes libpngEncode(const Bytes& px) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call then writes the
    // file. The stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

void BM_PngEncode_Vesk(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vesk::render::encodePng(frame().data(), kW, kH));
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngEncode_Vesk)->Unit(benchmark::kMillisecond);

// libpng's simplified writer, its default (compressing) settings.
void BM_PngEncode_Libpng(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(libpngEncode(frame()));
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngEncode_Libpng)->Unit(benchmark::kMillisecond);

// stb_image_write with its lowest compression level.
void BM_PngEncode_Stb(benchmark::State& state) {
    stbi_write_png_compression_level = 1;
    for (auto _ : state) {
        int len = 0;
        // The returned buffer belongs to the caller, so each pass frees it, and that cost is part
        // of the time.
        unsigned char* p = stbi_write_png_to_mem(frame().data(), kW * 4, kW, kH, 4, &len);
        benchmark::DoNotOptimize(p);
        STBIW_FREE(p);
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngEncode_Stb)->Unit(benchmark::kMillisecond);

// Decoders on two inputs: 0 = our stored-block file, 1 = libpng's compressed file.
const Bytes& decodeInput(int which) {
    // The first call builds both files, whichever is asked for. The decoders call this ahead of
    // their loops, which keeps encoding out of their times.
    static const Bytes stored = vesk::render::encodePng(frame().data(), kW, kH);
    static const Bytes compressed = libpngEncode(frame());
    return which ? compressed : stored;
}

void BM_PngDecode_Vesk(benchmark::State& state) {
    const Bytes& file = decodeInput(int(state.range(0)));
    Bytes rgba;
    int w, h;
    for (auto _ : state) {
        if (!vesk::engine::texup::decodePng(file, rgba, w, h)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    // Counts decoded pixel bytes, not file bytes, so the rates for the two inputs can be compared.
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngDecode_Vesk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngDecode_Libpng(benchmark::State& state) {
    const Bytes& file = decodeInput(int(state.range(0)));
    Bytes rgba(size_t(kW) * kH * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Must follow the begin call, which fills in the format found in the file; setting it here
        // asks for RGBA output.
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngDecode_Libpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PngDecode_Stb(benchmark::State& state) {
    const Bytes& file = decodeInput(int(state.range(0)));
    for (auto _ : state) {
        int w, h, n;
        // The last argument forces four channels, while n receives the count in the file. The
        // pixels are newly allocated each pass, unlike the libpng run, which reuses one buffer.
        stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!p) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PngDecode_Stb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
