// cut <in> <out.wav> <start s> <length s> <fade s> [loop]
// Cuts a stretch out of any sound file the decoders read, fades its end out or, for a loop,
// crossfades its start with what follows the cut in the source, and writes it as 16-bit stereo
// WAV at 44100 Hz.
#include "tool/commands.h"

#include "core/bytes.h"
#include "core/disk_file.h"
#include "engine/sound/audio.h"

#include <samplerate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::tool {

namespace {

constexpr uint32_t kRate = 44100;
constexpr const char* kCutUsage = "usage: vesk-tool cut <in> <out.wav> <start s> <length s> <fade s> [loop]\n";

bool readWhole(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(f);
    return true;
}

// The longest source that is resampled: ten minutes at 44100 Hz. The best converter makes about a
// million frames a second, and a small file at a low rate stands for hours of them.
constexpr uint64_t kMaxResampledFrames = uint64_t{600} * kRate;

// The file as interleaved stereo frames at 44100 Hz: mono doubled, channels after the second
// dropped, other rates resampled. Empty when it does not decode; `limit` then names the limit that
// refused it, if one did.
std::vector<float> decodeStereo44k(std::vector<uint8_t> bytes, std::string& limit) {
    std::string error;
    std::shared_ptr<audio::Clip> clip = audio::loadClip(std::move(bytes), false, &error);
    if (!clip || clip->samples.empty()) {
        if (error == "too long to decode whole") limit = error;
        return {};
    }
    if (clip->sampleRate != kRate && static_cast<double>(clip->frames) * kRate / clip->sampleRate > kMaxResampledFrames) {
        limit = "more than ten minutes to resample";
        return {};
    }
    const uint32_t channels = clip->channels;
    std::vector<float> stereo(static_cast<size_t>(clip->frames) * 2);
    for (uint64_t i = 0; i < clip->frames; ++i) {
        const float* in = &clip->samples[i * channels];
        stereo[i * 2] = in[0];
        stereo[i * 2 + 1] = channels >= 2 ? in[1] : in[0];
    }
    if (clip->sampleRate == kRate) return stereo;
    const uint32_t rate = clip->sampleRate;
    clip.reset();
    SRC_DATA d{};
    d.src_ratio = static_cast<double>(kRate) / rate;
    if (!src_is_valid_ratio(d.src_ratio)) return {};
    const uint64_t inFrames = stereo.size() / 2;
    const uint64_t outFrames = static_cast<uint64_t>(std::ceil(static_cast<double>(inFrames) * d.src_ratio)) + 16;
    if (inFrames > static_cast<uint64_t>(LONG_MAX) || outFrames > static_cast<uint64_t>(LONG_MAX)) return {};
    std::vector<float> out(outFrames * 2);
    d.data_in = stereo.data();
    d.input_frames = static_cast<long>(inFrames);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(outFrames);
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 2) != 0) return {};
    out.resize(static_cast<size_t>(d.output_frames_gen) * 2);
    return out;
}

// A time in seconds as a frame count; false when it is negative, not a number or too large.
bool framesOf(const char* arg, uint64_t& frames) {
    const double t = std::strtod(arg, nullptr) * kRate;
    if (!(t >= 0.0) || !(t < 18446744073709551616.0)) return false;
    frames = static_cast<uint64_t>(t);
    return true;
}

void putText(std::vector<uint8_t>& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

// The 16-bit stereo WAV file of the cut: the header, then every sample rounded half away from
// zero and limited to -32767..32767.
std::vector<uint8_t> wavBytes(const std::vector<float>& cut) {
    const uint64_t data = cut.size() * 2;
    std::vector<uint8_t> b;
    b.reserve(44 + data);
    putText(b, "RIFF");
    appendLe32(b, static_cast<uint32_t>(data + 36));
    putText(b, "WAVEfmt ");
    appendLe32(b, 16);
    appendLe16(b, 1);
    appendLe16(b, 2);
    appendLe32(b, kRate);
    appendLe32(b, kRate * 4);
    appendLe16(b, 4);
    appendLe16(b, 16);
    putText(b, "data");
    appendLe32(b, static_cast<uint32_t>(data));
    for (float x : cut) {
        const float scaled = x * 32767.0f;
        const long s = std::isnan(scaled) ? 0 : std::lround(std::clamp(scaled, -32767.0f, 32767.0f));
        appendLe16(b, static_cast<uint16_t>(static_cast<int16_t>(s)));
    }
    return b;
}

// The file written in a folder made for it; false with errno set to the reason of the first
// step that failed.
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return writeWholeFile(path, bytes);
}

} // namespace

int cmdCut(int argc, char** argv) {
    uint64_t s = 0, l = 0, f = 0;
    if (argc < 7 || !framesOf(argv[4], s) || !framesOf(argv[5], l) || !framesOf(argv[6], f)) {
        std::fputs(kCutUsage, stderr);
        return 1;
    }
    const std::filesystem::path in = pathFromArg(argv[2]), out = pathFromArg(argv[3]);
    const bool loop = argc > 7 && std::strcmp(argv[7], "loop") == 0;
    std::vector<uint8_t> bytes;
    if (!readWhole(in, bytes)) {
        std::fprintf(stderr, "cut: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string limit;
    std::vector<float> source = decodeStereo44k(std::move(bytes), limit);
    if (source.empty()) {
        if (limit.empty()) std::fprintf(stderr, "cut: cannot decode %s\n", argv[2]);
        else std::fprintf(stderr, "cut: cannot decode %s: %s\n", argv[2], limit.c_str());
        return 1;
    }
    const uint64_t t = source.size() / 2;

    // Fit the request to the source (compared without overflow).
    const uint64_t tail = loop ? f : 0;
    if (s > t || l > t - s || tail > t - s - l) {
        const uint64_t q = t / 4;
        s = std::min(s, q);
        l = t - s - (loop ? std::min(q, f) : 0);
        f = std::min(f, l / 2);
    }

    std::vector<float> cut(source.begin() + static_cast<ptrdiff_t>(s * 2),
                           source.begin() + static_cast<ptrdiff_t>((s + l) * 2));
    if (!loop) {
        for (uint64_t k = 0; k < std::min(f, l); ++k) {
            const float g = static_cast<float>(k) / static_cast<float>(f);
            const uint64_t frame = l - 1 - k;
            cut[frame * 2] *= g;
            cut[frame * 2 + 1] *= g;
        }
    } else if (f > 0) {
        // Only frames that exist after the cut take part: a cut shortened to fit a short source
        // blends fewer.
        const uint64_t n = std::min({f, l, t - s - l});
        for (uint64_t i = 0; i < n; ++i) {
            const float theta = static_cast<float>(i) / static_cast<float>(f) * 1.5707963f;
            const float a = std::sin(theta), b = std::cos(theta);
            const float* next = &source[(s + l + i) * 2];
            cut[i * 2] = cut[i * 2] * a + next[0] * b;
            cut[i * 2 + 1] = cut[i * 2 + 1] * a + next[1] * b;
        }
    }
    std::vector<float>().swap(source);

    const bool done = writeFile(out, wavBytes(cut));
    // The reason on standard error, then the result line.
    if (!done) reportCannotWrite("cut", out);
    std::printf("cut: %s %s (%.1f s from %.1f s%s)\n", done ? "wrote" : "FAILED", argv[3],
                static_cast<double>(l) / kRate, static_cast<double>(s) / kRate, loop ? ", loop" : "");
    return done ? 0 : 1;
}

} // namespace vesk::tool
