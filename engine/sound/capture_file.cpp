// The WAV copy of the output: 16-bit PCM at the device's channel count and rate, its header
// written with data size 0 when opened and rewritten with the size on disk after every append,
// so a capture whose process is killed still states the samples it holds.
#include "engine/sound/audio_state.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::audio {

namespace {

// 2^32 - 52: the RIFF size (data + 36) then stays at or below 2^32 - 16.
constexpr uint64_t kMaxDataBytes = 4'294'967'244ull;

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Writes the header at the start of the file; false on a write error.
bool writeHeader(AudioState& s) {
    const std::array<uint8_t, 44> h = captureHeader(s.outputChannels, s.sampleRate, s.captureBytes);
    return std::fseek(s.captureFile, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), s.captureFile) == h.size() &&
           std::fflush(s.captureFile) == 0;
}

// Ends the capture without a closing message: nothing more is appended or written.
void dropCapture(AudioState& s) {
    {
        std::lock_guard<std::mutex> g(s.captureLock);
        s.captureOpen = false;
        std::vector<int16_t>().swap(s.captureBuffer);
    }
    std::fclose(s.captureFile);
    s.captureFile = nullptr;
}

void warnCapture(const AudioState& s) {
    logWrite(LogLevel::Warn, "audio: cannot write the capture file " + s.capturePath);
}

} // namespace

std::array<uint8_t, 44> captureHeader(uint32_t channels, uint32_t sampleRate, uint64_t dataBytes) {
    const uint32_t data = static_cast<uint32_t>(std::min(dataBytes, kMaxDataBytes));
    std::array<uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(&h[4], data + 36);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);
    put16(&h[22], channels);
    put32(&h[24], sampleRate);
    put32(&h[28], sampleRate * channels * 2);
    put16(&h[32], channels * 2);
    put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data);
    return h;
}

void openCapture(AudioState& s, const std::string& path) {
    s.capturePath = path;
    s.captureFile = std::fopen(path.c_str(), "wb");
    if (!s.captureFile) {
        warnCapture(s);
        return;
    }
    // Unbuffered: each write reaches the file at once, so a failure is seen where it happens and
    // the count of bytes written is exact.
    std::setvbuf(s.captureFile, nullptr, _IONBF, 0);
    s.captureBytes = 0;
    if (!writeHeader(s)) {
        warnCapture(s);
        dropCapture(s);
        return;
    }
    std::lock_guard<std::mutex> g(s.captureLock);
    s.captureBuffer.clear();
    s.captureOpen = true;
}

void appendCapture(AudioState& s, const float* out, uint32_t frames) {
    std::lock_guard<std::mutex> g(s.captureLock);
    if (!s.captureOpen) return;
    const uint32_t stride = s.deviceChannels;
    const uint32_t channels = s.outputChannels;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            float v = std::clamp(out[size_t{i} * stride + c], -1.0f, 1.0f);
            s.captureBuffer.push_back(static_cast<int16_t>(std::lrint(v * 32767.0f))); // ties to even
        }
    }
}

void flushCapture(AudioState& s) {
    if (!s.captureFile) return;
    std::vector<int16_t> samples;
    {
        std::lock_guard<std::mutex> g(s.captureLock);
        samples.swap(s.captureBuffer);
    }
    if (samples.empty()) return;
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) put16(&bytes[i * 2], static_cast<uint16_t>(samples[i]));
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), s.captureFile);
    s.captureBytes += written;
    const bool appended = written == bytes.size() && std::fflush(s.captureFile) == 0;
    if (appended && writeHeader(s) && std::fseek(s.captureFile, 0, SEEK_END) == 0) return;
    // Keep what did reach the disk playable: its header states exactly those bytes.
    warnCapture(s);
    writeHeader(s);
    dropCapture(s);
}

void closeCapture(AudioState& s) {
    if (!s.captureFile) return;
    flushCapture(s);
    if (!s.captureFile) return; // the flush failed and ended the capture
    {
        std::lock_guard<std::mutex> g(s.captureLock);
        s.captureOpen = false;
    }
    if (!writeHeader(s)) {
        warnCapture(s);
        dropCapture(s);
        return;
    }
    const bool closed = std::fclose(s.captureFile) == 0;
    s.captureFile = nullptr;
    if (!closed) {
        warnCapture(s);
        return;
    }
    const double seconds = static_cast<double>(s.captureBytes) * 0.5 / std::max<uint32_t>(s.outputChannels, 1) /
                           std::max<uint32_t>(s.sampleRate, 1);
    char line[64];
    std::snprintf(line, sizeof line, "audio: capture closed (%.1f s)", seconds);
    logWrite(LogLevel::Info, line);
}

} // namespace vesk::audio
