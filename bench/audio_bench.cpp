// The mixer's block callback with 64 placed voices (varied pitches, one streamed) at 48 kHz in
// 512-frame blocks on stereo, 7.1 and headphones, and the upkeep of 1000 voices. In the same run:
// sox mixing the same clips to 8-channel float, and a hand loop with fixed gains and no
// resampling, as the floor of what mixing costs. Reported: voice-seconds mixed per CPU second,
// the real-time factor, the worst block against the 10.7 ms a 512-frame block lasts, and ratios.
#include "engine/sound/audio.h"
#include "platform/audio_fake.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vesk;

// Generates noise clips once, feeds them to the mixer through a fake audio device, and measures
// CPU time instead of wall time. The mixing benchmarks convert their work to one unit, seconds of
// a single voice mixed per CPU second, and leave it in a shared map. Setup such as clip
// generation, loading and warm-up runs before the CPU clock is first read. After the benchmarks
// finish, main divides the mixer's map entries by those of the two peers.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 512;
constexpr int kVoices = 64;
constexpr uint32_t kClipFrames = 10 * kRate;
// The cast matters: both operands are unsigned integers, and 512 / 48000 would otherwise be 0.
constexpr double kBlockSeconds = static_cast<double>(kBlock) / kRate;

// Keyed by "mixBlock " plus the layout name, "hand loop" or "sox -m". The library may call a
// benchmark function several times while it looks for an iteration count, so each call overwrites
// the entry and the last one stands.
std::map<std::string, double> g_voiceSecondsPerCpuSecond;

// Mono noise, 16-bit, as a WAV file's bytes.
std::vector<uint8_t> noiseWav(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(44 + kClipFrames * 2);
    // Writes the low n bytes of v, least significant first, as WAV needs whatever the host's byte
    // order.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 960044 - 8 = 960036.
    put(4, static_cast<uint32_t>(b.size() - 8), 4);
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, kRate, 4);
    put(28, kRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&b[36], "data", 4);
    put(40, kClipFrames * 2, 4);
    // The subtraction wraps in unsigned arithmetic and the cast keeps the low 16 bits, giving the
    // two's complement sample. A remainder of 0 becomes 0xF060, which reads back as -4000; the
    // range is -4000 to 3999.
    for (uint32_t i = 0; i < kClipFrames; ++i) put(44 + i * 2, static_cast<uint16_t>(rng() % 8000 - 4000), 2);
    return b;
}

// Built on first use and kept until exit, about 61 MB. Seeds 1 to 64 make the clips differ from
// each other but stay the same from run to run.
const std::vector<std::vector<uint8_t>>& wavFiles() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> f;
        for (int i = 0; i < kVoices; ++i) f.push_back(noiseWav(static_cast<uint32_t>(i + 1)));
        return f;
    }();
    return files;
}

// CPU time of the calling thread: the worst block is the mixer's own cost, refills included,
// without the time another process held the core.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// RUSAGE_SELF covers all threads of the process. RUSAGE_CHILDREN counts only children that have
// ended and been waited for.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 64 voices around the listener at distances 5..60, pitches 0.8..1.3, voice 0 streamed.
std::shared_ptr<platform::FakeAudio> startVoices(audio::Layout layout) {
    platform::FakeAudioSetup setup;
    setup.sampleRate = kRate;
    setup.ownPositions = {platform::kChannelFL, platform::kChannelFR};
    auto fake = std::make_shared<platform::FakeAudio>(setup);
    // The fake is installed before init and taken away only after shutdown; stopVoices keeps the
    // reverse order.
    platform::setFakeAudio(fake);
    audio::init({"Default", layout, ""});
    for (int i = 0; i < kVoices; ++i) {
        std::string error;
        std::shared_ptr<audio::Clip> clip = audio::loadClip(wavFiles()[i], i == 0, &error);
        audio::VoiceParams p;
        p.positional = true;
        p.loop = true;
        // The last voice gets 0.8 + 0.5 * 63 / 64, about 1.29, so 1.3 itself is not reached.
        p.pitch = 0.8f + 0.5f * static_cast<float>(i) / kVoices;
        // Steps of 0.7 radians take about nine voices round the listener once, while the distance
        // repeats every 12, so direction and distance do not move in step.
        const float a = static_cast<float>(i) * 0.7f, d = 5.0f + static_cast<float>(i % 12) * 5.0f;
        p.position = {d * std::sin(a), static_cast<float>(i % 3) - 1.0f, -d * std::cos(a)};
        p.group = static_cast<audio::Group>(i % 4);
        audio::play(clip, p);
    }
    // The only update for these voices: the timed loop just pulls blocks, so upkeep is not part of
    // its figures.
    audio::update();
    return fake;
}

void stopVoices() {
    audio::shutdown();
    platform::setFakeAudio(nullptr);
}

void BM_MixBlock(benchmark::State& state) {
    const auto layout = static_cast<audio::Layout>(state.range(0));
    std::shared_ptr<platform::FakeAudio> fake = startVoices(layout);
    for (int i = 0; i < 200; ++i) fake->pull(kBlock); // past the first allocations
    double worst = 0;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        std::vector<float> out = fake->pull(kBlock);
        // Only work on this thread counts here, while the total below takes in the whole process.
        worst = std::max(worst, threadCpuSeconds() - t0);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double mixed = static_cast<double>(state.iterations()) * kBlockSeconds;
    // 1000 blocks are 10.67 s of sound; at 0.1 s of CPU that is 106.7 times real time and about
    // 6827 voice-seconds per CPU second.
    state.counters["voice_s_per_cpu_s"] = mixed * kVoices / cpu;
    state.counters["realtime_x"] = mixed / cpu;
    state.counters["worst_block_cpu_ms"] = worst * 1000;
    state.counters["block_budget_ms"] = kBlockSeconds * 1000;
    state.SetLabel(audio::layoutName(layout));
    // main looks these keys up by literal layout names, so the names must match or the ratio lines
    // are silently left out.
    g_voiceSecondsPerCpuSecond[std::string("mixBlock ") + audio::layoutName(layout)] = mixed * kVoices / cpu;
    stopVoices();
}
BENCHMARK(BM_MixBlock)
    ->Arg(static_cast<int>(audio::Layout::Stereo))
    ->Arg(static_cast<int>(audio::Layout::SevenOne))
    ->Arg(static_cast<int>(audio::Layout::Headphones))
    ->Unit(benchmark::kMicrosecond);

void BM_Update1000(benchmark::State& state) {
    platform::FakeAudioSetup setup;
    auto fake = std::make_shared<platform::FakeAudio>(setup);
    platform::setFakeAudio(fake);
    audio::init({"Default", audio::Layout::SevenOne, ""});
    std::string error;
    std::shared_ptr<audio::Clip> clip = audio::loadClip(wavFiles()[0], false, &error);
    for (int i = 0; i < 1000; ++i) {
        audio::VoiceParams p;
        p.positional = true;
        p.loop = true;
        // A grid of 40 by 25 voices 3 units apart, x from -60 to 57 and z from -40 to 32.
        p.position = {static_cast<float>(i % 40) * 3 - 60, 0.0f, static_cast<float>(i / 40) * 3 - 40};
        audio::play(clip, p);
    }
    for (auto _ : state) audio::update();
    state.SetLabel("1000 voices, 7.1");
    audio::shutdown();
    platform::setFakeAudio(nullptr);
}
BENCHMARK(BM_Update1000)->Unit(benchmark::kMicrosecond);

// The floor: 64 voices, fixed gains over 8 channels, one source frame per output frame.
void BM_HandLoop(benchmark::State& state) {
    std::vector<std::vector<float>> clips(kVoices, std::vector<float>(kClipFrames));
    std::mt19937 rng(7);
    for (auto& c : clips) {
        // About -0.12 to 0.124, close to the level of the 16-bit clips once scaled to float.
        for (float& x : c) x = static_cast<float>(rng() % 8000) / 32768.0f - 0.12f;
    }
    float gains[kVoices][8];
    for (int v = 0; v < kVoices; ++v) {
        // Every fifth gain is 0 but is still multiplied, so the work per voice stays constant.
        for (int c = 0; c < 8; ++c) gains[v][c] = static_cast<float>((v + c) % 5) * 0.1f;
    }
    std::vector<float> out(kBlock * 8);
    size_t cursor = 0;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int v = 0; v < kVoices; ++v) {
            const float* src = clips[v].data() + cursor;
            for (uint32_t i = 0; i < kBlock; ++i) {
                for (int c = 0; c < 8; ++c) out[i * 8 + c] += gains[v][c] * src[i];
            }
        }
        // The cursor stays below 479488, so a read of 512 frames ends within the clip's 480000.
        // After 479232 it wraps to 256, not 0.
        cursor = (cursor + kBlock) % (kClipFrames - kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double mixed = static_cast<double>(state.iterations()) * kBlockSeconds;
    state.counters["voice_s_per_cpu_s"] = mixed * kVoices / cpu;
    g_voiceSecondsPerCpuSecond["hand loop"] = mixed * kVoices / cpu;
}
BENCHMARK(BM_HandLoop)->Unit(benchmark::kMicrosecond);

// sox -m of the 64 clips (10 s each) into one 8-channel float file; its user + system time.
void BM_SoxMix(benchmark::State& state) {
    // The process id keeps runs at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vesk_audio_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string cmd = "sox -m";
    for (int i = 0; i < kVoices; ++i) {
        const std::filesystem::path p = dir / ("clip" + std::to_string(i) + ".wav");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(wavFiles()[i].data(), 1, wavFiles()[i].size(), f);
        std::fclose(f);
        cmd += ' ';
        cmd += p.string();
    }
    cmd += " -e floating-point -b 32 -c 8 " + (dir / "mix.wav").string() + " 2>/dev/null";
    double cpu = 0;
    for (auto _ : state) {
        // std::system waits for the shell, so sox's time has been added to the children's total by
        // the second reading.
        const double c0 = cpuSeconds(RUSAGE_CHILDREN);
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
        cpu += cpuSeconds(RUSAGE_CHILDREN) - c0;
    }
    std::filesystem::remove_all(dir);
    // The 10.0 is the clip length in seconds and must follow kClipFrames; one run mixes 640
    // voice-seconds.
    const double mixed = static_cast<double>(state.iterations()) * kVoices * 10.0;
    state.counters["voice_s_per_cpu_s"] = mixed / cpu;
    state.counters["cpu_s_per_run"] = cpu / static_cast<double>(state.iterations());
    g_voiceSecondsPerCpuSecond["sox -m"] = mixed / cpu;
}
BENCHMARK(BM_SoxMix)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& v = g_voiceSecondsPerCpuSecond;
    for (const char* layout : {"Stereo", "7p1", "Headphones"}) {
        const auto it = v.find(std::string("mixBlock ") + layout);
        // A benchmark left out by a filter has no entry, so its lines are skipped. A ratio above 1
        // means the mixer does more per CPU second than the peer.
        if (it == v.end()) continue;
        for (const char* peer : {"sox -m", "hand loop"}) {
            const auto p = v.find(peer);
            if (p != v.end())
                std::printf("ratio mixBlock %s / %s: %.2f (voice-seconds per CPU second)\n", layout, peer,
                            it->second / p->second);
        }
    }
    return 0;
}
