// 64 DXT5 textures of 256x256 with full mip chains, read from disk and decoded: our decode step
// with 1 and with 8 worker threads, the display's whole upload (decode and upload to the OpenGL
// device on llvmpipe), and ImageMagick decoding the same files, in one run. Needs an X server
// (xvfb-run -a ./bench_texture_upload_bench). The end prints the time ratios.
#include "bench/hidden_display.h"
#include "bench/seconds_per_run.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/gui/texture_registry.h"
#include "engine/registrations.h"
#include "engine/frame/texture_decode.h"
#include "render/gpu/device.h"
#include "script/binding.h"
#include "script/vm.h"
#include "tests/support/dds_builder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vesk;

// Writes 64 texture files once into a temporary folder, times three ways of reading them and
// prints how the times compare. The fixture is built on first use and shared by the three
// benchmarks, so they all work on the same bytes. Each benchmark adds up its own steady-clock
// spans, leaving its preparation out, and hands the sum to record under a text key. main looks
// those keys up in gSeconds after the runs, so a key changed in a benchmark must be changed there
// too. A call that ends with an error returns before it records.
constexpr int kTextures = 64;

// Owns the folder and the virtual file system that looks into it. The process id in the folder
// name keeps simultaneous runs apart, and the destructor deletes the folder when the static in
// fixture() is destroyed at normal exit.
struct Fixture {
    fs::path root;
    std::vector<std::string> names;  // virtual paths
    Vfs vfs;

    Fixture() {
        root = fs::temp_directory_path() / ("vesk_texture_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "tex");
        test::DdsShape shape;
        shape.width = shape.height = 256;
        // A full chain down to one pixel: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes nine levels.
        shape.mipCount = 9;
        shape.fourCC = "DXT5";
        std::vector<uint8_t> file = test::buildDdsChain(shape);
        std::mt19937 rng(7);
        for (int i = 0; i < kTextures; ++i) {
            // A DDS file starts with a 4-byte magic and a 124-byte header, so writing from byte
            // 128 on keeps the description intact and randomises only the blocks. Any bit pattern
            // is a valid DXT5 block. The generator has a fixed seed and runs on from file to file,
            // so the files differ from each other but not from run to run.
            for (size_t k = 128; k < file.size(); ++k) file[k] = static_cast<uint8_t>(rng());
            const std::string name = "tex/t" + std::to_string(i) + ".dds";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the rescan below.
            std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                               static_cast<std::streamsize>(file.size()));
            names.push_back(name);
        }
        vfs.gameRoot = root;
        vfs.looseGameFiles = true;  // loose files in the game folder's sub-folders
        vfs.rescan();
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using vesk::bench::gSeconds;
using vesk::bench::record;

void BM_Decode(benchmark::State& state) {
    Fixture& f = fixture();
    const int workers = static_cast<int>(state.range(0));
    double total = 0;
    for (auto _ : state) {
        // The records are new in each iteration, so no decoded flag is left over from the last
        // one. The vector has its full size from the start, which keeps the pointers taken below
        // valid.
        std::vector<engine::DecodedImage> records(kTextures);
        std::vector<engine::DecodedImage*> pointers;
        for (int i = 0; i < kTextures; ++i) {
            records[i].name = f.names[i];
            pointers.push_back(&records[i]);
        }
        const auto t0 = std::chrono::steady_clock::now();
        engine::decodeBatch(f.vfs, pointers, workers, false);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const engine::DecodedImage& r : records) {
            if (!r.decoded) {
                state.SkipWithError(("not decoded: " + r.name).c_str());
                return;
            }
        }
    }
    record(state, "decode/" + std::to_string(workers), total);
}
// Real time matters here: by default the library goes by the CPU time of the calling thread, which
// would miss work done on other threads.
BENCHMARK(BM_Decode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The display's whole upload on a real window and OpenGL device, workers as the hardware allows
// (at most 8).
void BM_UploadTextures(benchmark::State& state) {
    Fixture& f = fixture();
    std::string error;
    std::unique_ptr<engine::Display> display = bench::openHiddenDisplay(64, error);
    if (!display) {
        state.SkipWithError(("no window: " + error).c_str());
        return;
    }
    script::VM vm(f.vfs);
    engine::registerGeneratedApi(vm);
    engine::registerUiNatives(vm);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Holds the references for the whole iteration, because list carries only raw pointers.
        std::vector<script::Ref<engine::TextureObj>> keep;
        std::vector<engine::TextureObj*> list;
        for (const std::string& name : f.names) {
            // Widening char by char is enough because the names are plain ASCII, such as
            // tex/t0.dds.
            keep.push_back(engine::getTexture(vm, std::u16string(name.begin(), name.end())));
            keep.back()->deviceTexture = 0;
            list.push_back(keep.back().get());
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        display->uploadTextures(vm, list);
        render::gpu::dev()->finish();
        if (display->textureBytes.size() < size_t(kTextures)) {
            state.SkipWithError("not every texture was uploaded");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        for (engine::TextureObj* t : list) display->renderer2d.destroyTexture(t->deviceTexture);
        state.ResumeTiming();
    }
    record(state, "upload", total);
    // Runs while display still exists; the locals are destroyed after it, vm before display.
    render::gpu::setDevice(nullptr);
}
BENCHMARK(BM_UploadTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ImageMagick reads and decodes the same 64 files in one process (its start-up included).
void BM_ImageMagick(benchmark::State& state) {
    Fixture& f = fixture();
    std::string cmd = "convert";
    for (const std::string& name : f.names) {
        cmd += ' ';
        cmd += (f.root / name).string();
    }
    cmd += " null: 2>/dev/null";
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The shell that system starts is part of the measured time too. Error text is discarded,
        // so the exit status is the only sign of a failure.
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "imagemagick", total);
}
BENCHMARK(BM_ImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* a, const char* b) {
        // Asking count first keeps operator[] from inserting a missing key, so a benchmark left
        // out by a filter gives no line. With 0.02 s for decode/8 and 0.08 s for decode/1 the
        // ratio is 0.25.
        if (gSeconds.count(a) && gSeconds.count(b) && gSeconds[b] > 0)
            std::printf("%-28s %8.2f\n", (std::string(a) + " / " + b).c_str(), gSeconds[a] / gSeconds[b]);
    };
    std::printf("\ntime ratios (below 1: the first is quicker)\n");
    ratio("decode/8", "decode/1");
    ratio("decode/1", "imagemagick");
    ratio("decode/8", "imagemagick");
    ratio("upload", "imagemagick");
    return 0;
}
