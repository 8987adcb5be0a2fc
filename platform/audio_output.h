#pragma once
// Playback devices of the system (SDL2), or the fake of the tests when one is set
// (platform/audio_fake.h). Main thread only, except the data callback, which runs on the
// device's own thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {

// Speaker position codes of a channel map.
enum ChannelPosition : uint8_t {
    kChannelNone = 0,
    kChannelMono = 1,
    kChannelFL = 2,
    kChannelFR = 3,
    kChannelFC = 4,
    kChannelLFE = 5,
    kChannelBL = 6,
    kChannelBR = 7,
    kChannelFLC = 8,
    kChannelFRC = 9,
    kChannelBC = 10,
    kChannelSL = 11,
    kChannelSR = 12,
};

// Fills `frames` frames of interleaved 32-bit floats, `AudioDevice::channels()` per frame.
using AudioCallback = void (*)(void* user, float* out, uint32_t frames);

struct AudioRequest {
    int device = -1;                     // index in listDevices(); -1: the system's default
    std::vector<uint8_t> positions;      // channels wanted, in order; empty: the device's own
    uint32_t maxChannels = 8;            // with the device's own channels, ask for at most this many
    AudioCallback callback = nullptr;
    void* user = nullptr;
};

// One open playback device, stopped until start().
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Channels per frame of the callback's buffer, and their positions (kChannelNone where unknown).
    virtual uint32_t channels() const = 0;
    virtual std::vector<uint8_t> positions() const = 0;
    virtual uint32_t sampleRate() const = 0;
    // The device's name; "" for the system's default when the system does not name it.
    virtual std::string name() const = 0;
    // Starts the callbacks; false when the device would not start (it stays open).
    virtual bool start() = 0;
    // Stops and closes the device; no callback runs after it returns. Called by the destructor too.
    virtual void close() = 0;
};

// The audio system, open while this object lives.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Names of the playback devices in the system's order; false when they cannot be listed.
    virtual bool listDevices(std::vector<std::string>& names) = 0;
    // Opens a device as asked (positions converted where the system can); null on failure.
    virtual std::unique_ptr<AudioDevice> open(const AudioRequest& request) = 0;
};

// Starts the audio system; null when there is none (no driver, or it failed to start).
std::unique_ptr<AudioBackend> openAudioBackend();

} // namespace vesk::platform
