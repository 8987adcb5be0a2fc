/*
 * Plays the engine's float callback through SDL2 devices. Opening a device settles the channel
 * layout: the wanted positions are matched against SDL's fixed orders, and if they do not line up
 * one to one, fill() renders into a scratch buffer and spreadFrames moves each channel to its
 * slot. SDL opens devices paused, so open() can set the layout fields after SDL_OpenAudioDevice;
 * once start() has run, SDL's audio thread reads them without a lock, and they must not change.
 */
#include "platform/audio_output.h"
#include "platform/audio_output_internal.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace vesk::platform {

// The index in each list is the channel's place in SDL's interleaved frame, so reordering an entry
// would send sound to the wrong speaker. Counts outside 1 to 8 get that many kChannelNone entries.
std::vector<uint8_t> sdlChannelPositions(uint32_t channels) {
    switch (channels) {
    case 1: return {kChannelMono};
    case 2: return {kChannelFL, kChannelFR};
    case 3: return {kChannelFL, kChannelFR, kChannelLFE};
    case 4: return {kChannelFL, kChannelFR, kChannelBL, kChannelBR};
    case 5: return {kChannelFL, kChannelFR, kChannelLFE, kChannelBL, kChannelBR};
    case 6: return {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelSL, kChannelSR};
    case 7: return {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBC, kChannelSL, kChannelSR};
    case 8: return {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBL, kChannelBR, kChannelSL, kChannelSR};
    default: return std::vector<uint8_t>(channels, kChannelNone);
    }
}

namespace {

// SDL's six-channel order is 5.1 with its surround pair at the sides or at the back.
bool slotTakes(uint32_t sdlChannels, uint8_t sdlPosition, uint8_t wanted) {
    if (sdlPosition == wanted) return true;
    if (sdlChannels != 6) return false;
    // Lets a wanted BL, BR pair use the side slots of the six-channel order, so 5.1 with back
    // speakers opens with 6 channels rather than 8.
    return (sdlPosition == kChannelSL && wanted == kChannelBL) || (sdlPosition == kChannelSR && wanted == kChannelBR);
}

} // namespace

// Tries counts upward, so the first fit is the smallest. For FL, FR, FC the orders of 3, 4 and 5
// channels lack FC; the order of 6 has it, giving sdlChannels 6 and slots 0, 1, 2. On failure
// slots is empty and sdlChannels is untouched.
bool sdlChannelSlots(const std::vector<uint8_t>& wanted, uint32_t& sdlChannels, std::vector<uint32_t>& slots) {
    for (uint32_t count = std::max<uint32_t>(1, static_cast<uint32_t>(wanted.size())); count <= 8; ++count) {
        const std::vector<uint8_t> order = sdlChannelPositions(count);
        // A slot serves one channel. For SL and BL together, the six-channel order offers just
        // slot 4 to both, so the search goes on to 8 channels, with slots 6 and 4.
        std::vector<bool> used(count, false);
        slots.clear();
        for (uint8_t w : wanted) {
            for (uint32_t s = 0; s < count; ++s) {
                if (!used[s] && slotTakes(count, order[s], w)) {
                    used[s] = true;
                    slots.push_back(s);
                    break;
                }
            }
        }
        // A position without a free slot adds nothing to slots, so a shorter list means this count
        // does not fit.
        if (slots.size() == wanted.size()) {
            sdlChannels = count;
            return true;
        }
    }
    slots.clear();
    return false;
}

void spreadFrames(const float* mix, uint32_t frames, const std::vector<uint32_t>& slots, float* out,
                  uint32_t sdlChannels) {
    const size_t n = slots.size();
    for (uint32_t i = 0; i < frames; ++i) {
        float* frame = out + size_t{i} * sdlChannels;
        // With slots 0, 1, 2 and six SDL channels, the third channel of frame 1 goes from mix[5]
        // to out[8].
        for (size_t c = 0; c < n; ++c) frame[slots[c]] = mix[i * n + c];
    }
}

namespace {

class SdlDevice final : public AudioDevice {
public:
    ~SdlDevice() override { close(); }

    // Opens with the positions asked (an order SDL does not have keeps SDL's own for that count),
    // or with the device's own channels up to `maxChannels`.
    bool open(const AudioRequest& r) {
        callback_ = r.callback;
        user_ = r.user;
        if (r.device >= 0) {
            // SDL opens devices by name, so the index is turned into one first. For the default
            // device name_ stays empty and a null name is passed.
            const char* n = SDL_GetAudioDeviceName(r.device, 0);
            if (!n) return false;
            name_ = n;
        }
        SDL_AudioSpec want{};
        want.format = AUDIO_F32SYS;
        want.callback = &SdlDevice::fill;
        want.userdata = this;
        // The device may pick its own rate and buffer size, which are read back from got. A format
        // change is not allowed, since fill() treats the stream as floats.
        int changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
        uint32_t sdlChannels = 0;
        std::vector<uint32_t> slots;
        if (r.positions.empty()) {
            changes |= SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
        } else if (sdlChannelSlots(r.positions, sdlChannels, slots)) {
            want.channels = static_cast<Uint8>(sdlChannels);
        } else {
            // No SDL order holds these positions, so just the count is kept. A request for FLC and
            // FRC opens two channels, which are then reported as FL and FR.
            want.channels = static_cast<Uint8>(std::min<size_t>(r.positions.size(), 8));
        }
        const char* device = r.device >= 0 ? name_.c_str() : nullptr;
        SDL_AudioSpec got{};
        id_ = SDL_OpenAudioDevice(device, 0, &want, &got, changes);
        // A device may offer more than the caller can mix. With 8 channels and maxChannels 2, it
        // is closed and reopened at 2 without permission to change the count, which leaves the
        // conversion to SDL.
        if (id_ != 0 && r.positions.empty() && got.channels > r.maxChannels) {
            SDL_CloseAudioDevice(id_);
            want.channels = static_cast<Uint8>(r.maxChannels);
            id_ = SDL_OpenAudioDevice(device, 0, &want, &got, changes & ~SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        }
        // fill() divides by the channel count, so zero must not get through.
        if (id_ == 0 || got.channels == 0) return false;
        sdlChannels_ = got.channels;
        rate_ = static_cast<uint32_t>(got.freq);
        if (!slots.empty() && sdlChannels == got.channels) {
            positions_ = r.positions;
            // FL, FR on a stereo device gives slots 0, 1: slots_ stays empty and the callback
            // writes straight into SDL's buffer. FR, FL gives 1, 0 and needs the scratch, as does
            // FL, FR, FC within six channels.
            bool identity = slots.size() == sdlChannels;
            for (size_t i = 0; identity && i < slots.size(); ++i) identity = slots[i] == i;
            if (!identity) {
                slots_ = slots;
                scratchFrames_ = std::max<uint32_t>(got.samples, 256);
                // Allocated here so that the audio thread does not have to allocate in fill().
                scratch_.assign(size_t{scratchFrames_} * positions_.size(), 0.0f);
            }
        } else {
            positions_ = sdlChannelPositions(got.channels);
        }
        return true;
    }

    uint32_t channels() const override { return static_cast<uint32_t>(positions_.size()); }
    std::vector<uint8_t> positions() const override { return positions_; }
    uint32_t sampleRate() const override { return rate_; }
    std::string name() const override { return name_; }
    bool start() override {
        if (id_ == 0) return false;
        SDL_PauseAudioDevice(id_, 0);
        return true;
    }
    void close() override {
        if (id_ != 0) SDL_CloseAudioDevice(id_); // waits for a running callback
        // Makes a second close harmless and lets start() refuse a closed device.
        id_ = 0;
    }

private:
    // SDL takes a plain function pointer, so this is static and finds its device through userdata.
    static void SDLCALL fill(void* user, Uint8* stream, int len) {
        auto* d = static_cast<SdlDevice*>(user);
        auto* out = reinterpret_cast<float*>(stream);
        // len is in bytes and a float takes 4: 4096 bytes at two channels are 512 frames.
        uint32_t frames = static_cast<uint32_t>(len) / (4 * d->sdlChannels_);
        if (d->slots_.empty()) {
            d->callback_(d->user_, out, frames);
            return;
        }
        // The mix has fewer channels than SDL's order: render into the scratch, then spread
        // it over the slots; the others (LFE) stay silent.
        std::memset(stream, 0, static_cast<size_t>(len));
        // SDL's block may exceed the scratch, so it is rendered in parts: 1000 frames with a
        // scratch of 256 run as 256, 256, 256 and 232.
        for (uint32_t done = 0; done < frames;) {
            uint32_t part = std::min(frames - done, d->scratchFrames_);
            d->callback_(d->user_, d->scratch_.data(), part);
            spreadFrames(d->scratch_.data(), part, d->slots_, out + size_t{done} * d->sdlChannels_, d->sdlChannels_);
            done += part;
        }
    }

    SDL_AudioDeviceID id_ = 0;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::string name_;
    std::vector<uint8_t> positions_;
    // Width of a frame in SDL's buffer; larger than channels() when some slots go unused.
    uint32_t sdlChannels_ = 0;
    uint32_t rate_ = 0;
    std::vector<uint32_t> slots_;  // SDL slot of each reported channel; empty: the same order
    std::vector<float> scratch_;   // scratchFrames_ frames of the reported channels
    uint32_t scratchFrames_ = 0;
};

class SdlBackend final : public AudioBackend {
public:
    ~SdlBackend() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    bool listDevices(std::vector<std::string>& names) override {
        int count = SDL_GetNumAudioDevices(0);
        // A negative count means SDL cannot list the devices, which differs from having none;
        // names is left as it was.
        if (count < 0) return false;
        names.clear();
        for (int i = 0; i < count; ++i) {
            const char* n = SDL_GetAudioDeviceName(i, 0);
            // A nameless device still gets an entry, because a position in this list is the index
            // that AudioRequest::device passes back to SDL.
            names.emplace_back(n ? n : "");
        }
        return true;
    }

    std::unique_ptr<AudioDevice> open(const AudioRequest& request) override {
        auto d = std::make_unique<SdlDevice>();
        // If opening fails after SDL gave a device, the destructor of d closes it.
        if (!d->open(request)) return nullptr;
        return d;
    }
};

} // namespace

std::unique_ptr<AudioBackend> openSdlAudioBackend() {
    // SDL counts initialisations of a subsystem: each backend holds one.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    return std::make_unique<SdlBackend>();
}

} // namespace vesk::platform
