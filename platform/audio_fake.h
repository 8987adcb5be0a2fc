#pragma once
// A playback device of the tests' making: any device names, channel maps and rates, failures on
// request, and blocks pulled synchronously on the caller's thread instead of a device thread.
#include "platform/audio_output.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {

struct FakeAudioSetup {
    bool noBackend = false;  // openAudioBackend gives null
    bool listFails = false;  // listDevices gives false
    bool openFails = false;  // open gives null
    bool startFails = false; // start gives false
    std::vector<std::string> names{"Fake speakers"};
    std::string defaultName = "Fake speakers"; // the name the default device reports
    uint32_t sampleRate = 48000;
    std::vector<uint8_t> ownPositions{kChannelFL, kChannelFR}; // the device's own channel map
    // Opens with its own map whatever is asked, even wider than the request's maxChannels.
    bool keepsOwnChannels = false;
    std::function<void()> onClose; // runs as the device closes
};

class FakeDevice;

class FakeAudio {
public:
    explicit FakeAudio(FakeAudioSetup setup) : setup(std::move(setup)) {}

    FakeAudioSetup setup;
    AudioRequest lastRequest; // what the last open asked
    int opens = 0;            // successful opens
    int closes = 0;

    bool deviceOpen() const { return device_ != nullptr; }
    bool started() const;
    // Channels per frame of the open device (0 when none is open).
    uint32_t channels() const;
    // Runs the open, started device's callback once for `frames` frames and returns what it
    // wrote; empty when no device runs.
    std::vector<float> pull(uint32_t frames);

private:
    friend class FakeDevice;
    FakeDevice* device_ = nullptr;
};

// From now on openAudioBackend uses `fake`; null gives the system's audio back.
void setFakeAudio(std::shared_ptr<FakeAudio> fake);

} // namespace vesk::platform
