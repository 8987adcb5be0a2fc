// The built-in 2x upscaler against libvips and ImageMagick Lanczos enlargements, and our BC1/BC3
// block encoder against libsquish's range and cluster fits: speed and PSNR.
//
// The upscaler is timed on one thread (the cache run gives each worker one texture) at three
// sizes, so the growth with the pixel count shows. The outside programs are timed as whole
// processes (start-up and PNG reading and writing included), on the same picture. The block
// encoders are timed on a smooth picture (ImageMagick's "logo:") and on noise, the worst case of
// the endpoint search.
#include "engine/night/texture_upscale.h"
#include "tests/support/dds_builder.h"
#include "tests/support/image_metrics.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

// The benchmarks store their rates here as they run, and main reads them for its ratio tables once
// all have finished. The key text ties the two together: "ours/512" or "vips/512" for the
// upscalers, "BC1 logo ours" for the block encoders. A benchmark that is skipped or filtered out
// leaves no key.
std::map<std::string, double> gRate;  // name -> units per second
// Filled under the same keys as the block encoders' rates and in the same place, because main
// tests only gRate before it reads both maps.
std::map<std::string, double> gPsnr;

// A picture from ImageMagick as RGBA, tiled or cut to size x size.
std::vector<std::uint8_t> magickRgba(const char* name, int size) {
    const std::string cmd = "/usr/bin/convert -size " + std::to_string(size) + "x" + std::to_string(size) + " tile:" + name +
                            " -depth 8 rgba:- 2>/dev/null";
    // Four bytes per pixel, so size 512 needs 1,048,576 bytes. The cast comes first so that the
    // whole product is computed as size_t.
    std::vector<std::uint8_t> out(std::size_t(size) * size * 4);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    const std::size_t n = std::fread(out.data(), 1, out.size(), p);
    pclose(p);
    // popen starts a shell, so a missing program or unreadable picture shows up only as too few
    // bytes. The empty vector is the failure sign that BM_Blocks looks for.
    if (n != out.size()) return {};
    return out;
}

// The fixed seed gives every encoder the same noise, so their speeds and PSNR can be compared.
std::vector<std::uint8_t> noiseRgba(int size) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> out(std::size_t(size) * size * 4);
    // Every fourth byte is alpha and stays opaque; the generator is drawn from only for the three
    // colour bytes, keeping its low eight bits.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i % 4 == 3) ? 255 : std::uint8_t(rng());
    return out;
}

// Wraps the pixels as a DDS file in memory and parses it, so the upscaler gets its input in the
// form the DDS parser produces.
render::Image textureOf(const std::vector<std::uint8_t>& rgba, int size) {
    test::DdsShape s;
    s.width = s.height = size;
    render::Image image;
    render::parseDds(test::buildDdsRgba(s, rgba), image, nullptr);
    return image;
}

void BM_Upscale(benchmark::State& state) {
    const int size = int(state.range(0));
    // Made before the loop, so neither ImageMagick nor the DDS parsing counts towards the time.
    const render::Image image = textureOf(magickRgba("granite:", size), size);
    Bytes out;
    int w = 0, h = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // w and h receive the output size, which the rate below needs. Returning on failure also
        // keeps this size out of gRate.
        if (!engine::texup::upscaleLevel0(image, engine::texup::Kind::Colour, true, out, w, h)) {
            state.SkipWithError("upscale failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Counts output pixels, as peerUpscale does, so the two rates divide directly. A 512 picture
    // enlarged to 1024 x 1024 is about 1.05 MPix per iteration.
    const double mpix = double(w) * h * double(state.iterations()) / 1e6;
    state.counters["MPix/s"] = mpix / seconds;
    gRate["ours/" + std::to_string(size)] = mpix / seconds;
}
BENCHMARK(BM_Upscale)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// One outside enlargement of a size x size PNG to twice its size, as a whole process.
void peerUpscale(benchmark::State& state, const char* name, const std::string& commandFormat) {
    const int size = int(state.range(0));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vesk_upscale_bench";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
    // The input is the same granite tile at the same size as in BM_Upscale. It is written before
    // the clock starts, and each size overwrites the file of the one before.
    if (std::system(("/usr/bin/convert -size " + std::to_string(size) + "x" + std::to_string(size) + " tile:granite: " + in +
                     " 2>/dev/null")
                        .c_str()) != 0) {
        state.SkipWithError("convert failed");
        return;
    }
    char cmd[512];
    // commandFormat is a printf format that must hold exactly two %s, the input path first and the
    // output path second.
    std::snprintf(cmd, sizeof cmd, commandFormat.c_str(), in.c_str(), out.c_str());
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd) != 0) {
            state.SkipWithError((std::string(name) + " failed").c_str());
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The factor 4 is twice the width times twice the height: size 256 gives 262,144 output
    // pixels, about 0.26 MPix per run.
    const double mpix = 4.0 * size * size * double(state.iterations()) / 1e6;
    state.counters["MPix/s"] = mpix / seconds;
    gRate[std::string(name) + "/" + std::to_string(size)] = mpix / seconds;
}
void BM_Vips(benchmark::State& state) {
    // The variable holds vips to one worker thread, to match the single thread of our upscaler.
    peerUpscale(state, "vips", "VIPS_CONCURRENCY=1 vips resize %s %s 2 --kernel lanczos3 2>/dev/null");
}
void BM_Magick(benchmark::State& state) {
    // The doubled percent sign survives snprintf as one, so the shell sees "-resize 200%".
    peerUpscale(state, "magick", "MAGICK_THREAD_LIMIT=1 /usr/bin/convert %s -filter Lanczos -resize 200%% %s 2>/dev/null");
}
BENCHMARK(BM_Vips)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Magick)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Blocks per second and PSNR of one encoder over a 512x512 picture (16384 blocks).
enum Encoder { kOurs, kRange, kCluster };
// The arguments are noise, BC3 and encoder, in that order. All encoders' blocks go through the
// same libsquish decoder, so PSNR differences come from the encoding alone.
void BM_Blocks(benchmark::State& state) {
    const bool noise = state.range(0) != 0;
    const bool bc3 = state.range(1) != 0;
    const Encoder enc = Encoder(state.range(2));
    const int size = 512;
    const std::vector<std::uint8_t> rgba = noise ? noiseRgba(size) : magickRgba("logo:", size);
    if (rgba.empty()) {
        state.SkipWithError("no picture");
        return;
    }
    const int flag = bc3 ? squish::kDxt5 : squish::kDxt1;
    // Half the size of rgba, because buildUpscaled takes the original texture together with its
    // enlarged pixels: a 256 source for a 512 picture. The fourCC has to agree with flag, which
    // the decoder uses later.
    const render::Image source = [&] {
        test::DdsShape s;
        s.width = s.height = size / 2;
        s.fourCC = bc3 ? "DXT5" : "DXT1";
        render::Image image;
        render::parseDds(test::buildDdsChain(s), image, nullptr);
        return image;
    }();
    // CompressImage writes straight into this buffer, so it must have its full size first: 16384
    // blocks take 131,072 bytes in BC1 at 8 each and 262,144 in BC3 at 16.
    std::vector<std::uint8_t> blocks(std::size_t(squish::GetStorageRequirements(size, size, flag)));
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (enc == kOurs) {
            render::Image out;
            engine::texup::buildUpscaled(source, rgba, out);
            // Level 0 is the 512 x 512 one that the decoder below expects. The copy falls within
            // the timed span.
            blocks = out.levels[0];
        } else {
            squish::CompressImage(rgba.data(), size, size, blocks.data(),
                                  flag | (enc == kRange ? squish::kColourRangeFit : squish::kColourClusterFit));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::vector<std::uint8_t> decoded(rgba.size());
    // Decodes the blocks of the last iteration, outside the timing.
    squish::DecompressImage(decoded.data(), size, size, blocks.data(), flag);
    // Indexed by enc, so the order must follow the Encoder enumerators, and the texts must match
    // the peers named in main.
    const char* names[] = {"ours", "squish-range", "squish-cluster"};
    const std::string key = std::string(bc3 ? "BC3 " : "BC1 ") + (noise ? "noise " : "logo ") + names[enc];
    const double rate = double(size / 4) * (size / 4) * double(state.iterations()) / seconds;
    state.counters["blocks/s"] = rate;
    state.counters["PSNR"] = test::psnrRgb(rgba, decoded);
    gRate[key] = rate;
    gPsnr[key] = test::psnrRgb(rgba, decoded);
}
BENCHMARK(BM_Blocks)
    ->ArgsProduct({{0, 1}, {0, 1}, {kOurs, kRange, kCluster}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

// Written out instead of using BENCHMARK_MAIN because the ratio tables need the results of several
// benchmarks and can be printed only after all have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nupscaler throughput ratios (ours / peer, output MPix/s; above 1: ours is quicker)\n");
    for (const char* size : {"256", "512", "1024"}) {
        for (const char* peer : {"vips", "magick"}) {
            const std::string a = std::string("ours/") + size, b = std::string(peer) + "/" + size;
            // The count tests come first because operator[] would insert a zero rate for a missing
            // key. Pairs that did not both run print no line.
            if (gRate.count(a) && gRate.count(b) && gRate[b] > 0)
                std::printf("  %-6s %-7s %8.2f\n", size, peer, gRate[a] / gRate[b]);
        }
    }
    std::printf("\nblock encoders (ours / libsquish: speed ratio, PSNR difference in dB)\n");
    for (const char* kind : {"BC1 logo", "BC1 noise", "BC3 logo", "BC3 noise"}) {
        for (const char* peer : {"squish-range", "squish-cluster"}) {
            const std::string a = std::string(kind) + " ours", b = std::string(kind) + " " + peer;
            if (gRate.count(a) && gRate.count(b))
                std::printf("  %-10s %-15s speed %7.2f  PSNR %6.2f vs %6.2f (%+.2f)\n", kind, peer, gRate[a] / gRate[b],
                            gPsnr[a], gPsnr[b], gPsnr[a] - gPsnr[b]);
        }
    }
    return 0;
}
