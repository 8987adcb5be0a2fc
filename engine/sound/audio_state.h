#pragma once
// The one process-wide audio state and the internal steps that share it. Internal to
// vesk::audio.
#include "engine/sound/audio.h"
#include "engine/sound/voice.h"
#include "platform/audio_output.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::audio {

// 1/sqrt(2): the gain that keeps the power of a signal split evenly over two channels.
inline constexpr float kHalfPower = 0.70710677f;

// A mix channel with a direction; azimuth in radians, 0 ahead, positive to the right, -pi..pi.
struct Speaker {
    int32_t channel = 0;
    float azimuth = 0.0f;
};

struct AudioState {
    AudioState() = default;
    ~AudioState();
    AudioState(const AudioState&) = delete;
    AudioState& operator=(const AudioState&) = delete;

    std::mutex lock; // guards everything below but the capture fields
    bool running = false; // the device was opened and a start attempted
    std::unique_ptr<platform::AudioBackend> context;
    bool contextOpen = false;
    std::unique_ptr<platform::AudioDevice> device;
    Layout layout = Layout::Default;
    uint32_t outputChannels = 2;   // the device's channels, at most 8
    uint32_t deviceChannels = 2;   // floats per frame of the device's buffer (>= outputChannels)
    uint32_t mixChannels = 2;      // 5 for Prologic, else outputChannels
    uint32_t sampleRate = 48000;
    std::array<uint8_t, 8> mixMap{}; // position of each mix channel
    std::vector<Speaker> speakers;   // sorted by azimuth, ascending
    int32_t leftChannel = 0, rightChannel = 1, lfeChannel = -1;
    std::map<int32_t, std::unique_ptr<Voice>> voices; // walked in id order
    int32_t nextVoiceId = 1;
    float masterVolume = 1.0f;
    std::array<float, 4> groupVolumes{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 3> listenerPosition{0.0f, 0.0f, 0.0f};
    std::array<float, 3> listenerForward{0.0f, 0.0f, -1.0f};
    std::array<float, 3> listenerUp{0.0f, 1.0f, 0.0f};
    std::array<float, 3> listenerVelocity{0.0f, 0.0f, 0.0f};
    std::vector<float> mixBus;                     // mixChannels × frames of the last block
    std::array<std::vector<float>, 4> groupBuses;
    std::array<double, 8> channelEnergy{};
    std::array<double, 4> groupEnergy{};
    uint64_t framesMixed = 0;
    uint32_t mixedCount = 0, virtualCount = 0, pausedCount = 0;

    // The capture: the mixer appends under captureLock; the file is the main thread's alone.
    std::mutex captureLock;
    bool captureOpen = false;           // guarded by captureLock: the mixer appends only then
    std::vector<int16_t> captureBuffer; // guarded by captureLock: samples not yet on disk
    std::FILE* captureFile = nullptr;
    std::string capturePath;
    uint64_t captureBytes = 0;          // sample bytes written to the file
};

// Created on first use, destroyed at process exit.
AudioState& audioState();

// The device's data callback: `frames` frames of deviceChannels floats, of which the first
// outputChannels carry the mix and the rest stay silent. Device thread.
void mixBlock(AudioState& s, float* out, uint32_t frames);

// The voice's gain targets, headphone values and step from its parameters, the listener, the
// group volumes and the layout. Under the audio lock.
void computeGains(AudioState& s, Voice& v);

// The voice's next id after `nextVoiceId`, wrapping to 1 and skipping ids in use. Under the lock.
int32_t takeVoiceId(AudioState& s);

// Capture file (main thread, except appendCapture on the device thread).
void openCapture(AudioState& s, const std::string& path);
void appendCapture(AudioState& s, const float* out, uint32_t frames);
// Writes the buffered samples to the file; on a write error warns and stops the capture.
void flushCapture(AudioState& s);
// Flushes, writes the final header, closes the file and logs the capture's length.
void closeCapture(AudioState& s);

// The 44-byte header of a 16-bit PCM WAV file; the data size is capped so that the RIFF
// size stays below 2^32 - 16.
std::array<uint8_t, 44> captureHeader(uint32_t channels, uint32_t sampleRate, uint64_t dataBytes);

} // namespace vesk::audio
