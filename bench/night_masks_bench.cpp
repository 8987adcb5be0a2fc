// Night masks: the window masks of 200 building models read, decoded and analysed with 1 and with
// 8 worker threads; the analysis of the same specular maps alone beside OpenCV's dilate and
// connectedComponents on the same glass masks, and the analysis's own step that does what that
// pair does (the glass dilated and its areas numbered, with their glass counts) on those masks;
// and the sign mask of models of 5k and 10k faces (its dominant direction bounds every face's
// support and sums exactly only the faces that can win). The end prints the ratios.
#include "bench/seconds_per_run.h"
#include "core/vfs.h"
#include "engine/display.h"
#include "engine/night/window_areas.h"
#include "engine/night/window_masks.h"
#include "render/gpu/device.h"
#include "render/image.h"
#include "script/vm.h"
#include "tests/support/dds_builder.h"
#include "tests/support/null_device.h"

#include <benchmark/benchmark.h>
#ifdef VESK_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vesk;

constexpr int kModels = 200;
constexpr int kMapSize = 256;

// A facade: a grid of windows of random sizes, some missing, on a dull wall.
std::vector<uint8_t> facadeLevel(std::mt19937& rng) {
    std::vector<uint8_t> bgra(static_cast<size_t>(kMapSize) * kMapSize * 4, 0);
    for (size_t i = 0; i < bgra.size(); i += 4) bgra[i] = bgra[i + 1] = bgra[i + 2] = static_cast<uint8_t>(20 + rng() % 30);
    for (int cy = 0; cy < kMapSize; cy += 32)
        for (int cx = 0; cx < kMapSize; cx += 32) {
            if (rng() % 5 == 0) continue;
            const int w = 8 + static_cast<int>(rng() % 16), h = 8 + static_cast<int>(rng() % 16);
            for (int y = cy + 4; y < cy + 4 + h; ++y)
                for (int x = cx + 4; x < cx + 4 + w; ++x) {
                    uint8_t* p = &bgra[(static_cast<size_t>(y) * kMapSize + x) * 4];
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(180 + rng() % 76);
                }
        }
    return bgra;
}

struct Fixture {
    fs::path root;
    Vfs vfs;
    std::vector<std::string> speculars;  // virtual paths
    std::vector<render::Image> images;    // the same maps, parsed
    render::MeshData wall;

    Fixture() {
        root = fs::temp_directory_path() / ("vesk_night_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "b");
        std::mt19937 rng(11);
        test::DdsShape shape;
        shape.width = shape.height = kMapSize;
        for (int i = 0; i < kModels; ++i) {
            const std::vector<uint8_t> file = test::buildDds(shape, facadeLevel(rng));
            const std::string name = "b/s" + std::to_string(i) + ".dds";
            std::ofstream(root / name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                               static_cast<std::streamsize>(file.size()));
            speculars.push_back(name);
            render::Image image;
            render::parseDds(file, image, nullptr);
            images.push_back(std::move(image));
        }
        vfs.gameRoot = root;
        vfs.looseGameFiles = true;
        vfs.rescan();
        // A wall of 16 x 16 quads, 1 unit each, its UVs spanning the texture.
        for (int y = 0; y <= 16; ++y)
            for (int x = 0; x <= 16; ++x) {
                wall.positions.insert(wall.positions.end(), {float(x), float(y), 0});
                wall.normals.insert(wall.normals.end(), {0, 0, 1});
                wall.uv0.insert(wall.uv0.end(), {x / 16.0f, y / 16.0f});
            }
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t a = y * 17 + x;
                wall.indices.insert(wall.indices.end(), {a, a + 1, a + 18, a, a + 18, a + 17});
            }
        wall.parts.push_back({0, 0, 0, static_cast<uint32_t>(wall.indices.size()), 0, 0});
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using vesk::bench::gSeconds;
using vesk::bench::record;

// The batch over all models. The mask cache keeps every analysed pair of maps, so each iteration
// names its own (missing) illumination map: a fresh key, the same work.
void BM_PrepareWindowMasks(benchmark::State& state) {
    Fixture& f = fixture();
    const int workers = static_cast<int>(state.range(0));
    render::gpu::setDevice(std::make_unique<test::NullDevice>());
    engine::Display display;
    script::VM vm(f.vfs);
    static int round = 0;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        std::deque<render::ObjectData> models(kModels);
        std::vector<std::pair<const render::ObjectData*, std::string>> list;
        for (int i = 0; i < kModels; ++i) {
            render::ObjectData& m = models[static_cast<size_t>(i)];
            m.mesh = f.wall;
            render::MaterialDef def;
            def.flags = 0x4000 | 0x10 | 0x20000;
            def.textures = {"b/diffuse.dds", f.speculars[static_cast<size_t>(i)], "b/none" + std::to_string(round) + ".dds"};
            m.materials.push_back(def);
            list.emplace_back(&m, "bench/buildings/m" + std::to_string(i) + ".object");
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        engine::prepareWindowMasks(display, vm, list, workers);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (engine::buildingWindowMask(display, vm, models[0].materials[0], list[0].second, &models[0].mesh, 0) == 0) {
            state.SkipWithError("no mask made");
            break;
        }
    }
    record(state, "prepare/" + std::to_string(workers), total);
    render::gpu::setDevice(nullptr);
}
BENCHMARK(BM_PrepareWindowMasks)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The analysis alone on the 200 parsed maps, one thread, without and with the mesh.
void BM_MakeWindowMask(benchmark::State& state) {
    Fixture& f = fixture();
    const bool withMesh = state.range(0) != 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const render::Image& image : f.images) {
            render::Image out;
            engine::WindowMaskInfo info;
            benchmark::DoNotOptimize(engine::makeWindowMask(image, nullptr, out, &info, withMesh ? &f.wall : nullptr, 0));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, withMesh ? "analysis/mesh" : "analysis/bare", total);
}
BENCHMARK(BM_MakeWindowMask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The glass masks OpenCV gets below: the specular value above the glass threshold, one byte a
// texel.
const std::vector<std::vector<uint8_t>>& glassMasks() {
    static const std::vector<std::vector<uint8_t>> masks = [] {
        std::vector<std::vector<uint8_t>> all;
        for (const render::Image& image : fixture().images) {
            Bytes rgba;
            int w = 0, h = 0;
            render::decodeRgba(image, 0, rgba, w, h);
            std::vector<uint8_t> m(static_cast<size_t>(w) * h);
            for (size_t t = 0; t < m.size(); ++t) m[t] = std::max({rgba[4 * t], rgba[4 * t + 1], rgba[4 * t + 2]}) > 102 ? 1 : 0;
            all.push_back(std::move(m));
        }
        return all;
    }();
    return masks;
}

// The analysis's step that OpenCV's pair matches: dilation by the same square and the areas of
// the result, numbered in scan order (4-connected), with their glass counts.
void BM_WindowAreas(benchmark::State& state) {
    const auto& masks = glassMasks();
    const int radius = std::max(1, kMapSize / 128);
    engine::nightmask::WindowAreas areas;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::vector<uint8_t>& m : masks) {
            engine::nightmask::findWindowAreas(m.data(), kMapSize, kMapSize, radius, areas);
            benchmark::DoNotOptimize(areas.glassCount.size());
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "areas", total);
}
BENCHMARK(BM_WindowAreas)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VESK_HAVE_OPENCV
// OpenCV on the same glass masks (the specular value above the glass threshold): a square
// dilation of the same radius and the 4-connected components.
void BM_OpenCvDilateComponents(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<cv::Mat> glass;
    for (const render::Image& image : f.images) {
        Bytes rgba;
        int w = 0, h = 0;
        render::decodeRgba(image, 0, rgba, w, h);
        cv::Mat m(h, w, CV_8U);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                m.at<uint8_t>(y, x) = std::max({p[0], p[1], p[2]}) > 102 ? 1 : 0;
            }
        glass.push_back(m);
    }
    const int radius = std::max(1, kMapSize / 128);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const cv::Mat& m : glass) {
            cv::Mat grown, labels;
            cv::dilate(m, grown, kernel);
            benchmark::DoNotOptimize(cv::connectedComponents(grown, labels, 4, CV_32S));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "opencv", total);
}
BENCHMARK(BM_OpenCvDilateComponents)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// A sign model of `faces` triangles in random directions, half of them of the measured material.
render::MeshData signModel(int faces) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-1, 1);
    render::MeshData mesh;
    for (int i = 0; i < faces * 3; ++i) {
        mesh.positions.insert(mesh.positions.end(), {coord(rng), coord(rng), coord(rng)});
        mesh.uv0.insert(mesh.uv0.end(), {(coord(rng) + 1) / 2, (coord(rng) + 1) / 2});
        mesh.indices.push_back(static_cast<uint32_t>(i));
    }
    const uint32_t half = static_cast<uint32_t>(faces / 2) * 3;
    mesh.parts.push_back({0, 0, 0, half, 0, 0});
    mesh.parts.push_back({0, 0, half, static_cast<uint32_t>(faces) * 3 - half, 1, 0});
    return mesh;
}

void BM_MakeSignMask(benchmark::State& state) {
    const int faces = static_cast<int>(state.range(0));
    const render::MeshData mesh = signModel(faces);
    double total = 0;
    for (auto _ : state) {
        render::Image out;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine::makeSignMask(mesh, 0, 512, 512, out, nullptr));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    record(state, "sign/" + std::to_string(faces), total);
}
BENCHMARK(BM_MakeSignMask)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* a, const char* b) {
        if (gSeconds.count(a) && gSeconds.count(b) && gSeconds[b] > 0)
            std::printf("%-28s %s / %s = %.2f\n", "ratio:", a, b, gSeconds[a] / gSeconds[b]);
    };
    ratio("prepare/1", "prepare/8");
    ratio("analysis/bare", "opencv");
    ratio("analysis/mesh", "opencv");
    ratio("areas", "opencv");
    ratio("sign/10000", "sign/5000");
    return 0;
}
