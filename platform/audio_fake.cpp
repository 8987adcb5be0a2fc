/*
 * Implements the audio interfaces on top of a FakeAudio that the test shares. setFakeAudio stores
 * it, openAudioBackend wraps it in a FakeBackend, and open() there creates a FakeDevice that
 * registers itself in FakeAudio::device_. The test then drives the device through FakeAudio, whose
 * pull() runs the request's callback directly. Without a fake set, openAudioBackend goes on to
 * SDL.
 */
#include "platform/audio_fake.h"
#include "platform/audio_output_internal.h"

#include <algorithm>

namespace vesk::platform {

class FakeDevice final : public AudioDevice {
public:
    FakeDevice(std::shared_ptr<FakeAudio> fake, const AudioRequest& r) : fake_(std::move(fake)), request_(r) {
        const FakeAudioSetup& s = fake_->setup;
        if (s.keepsOwnChannels || r.positions.empty()) {
            positions_ = s.ownPositions;
            // Keeps the leading channels: a six-channel map with maxChannels 2 is cut to its first
            // two positions.
            if (!s.keepsOwnChannels && positions_.size() > r.maxChannels) positions_.resize(r.maxChannels);
        } else {
            positions_ = r.positions;
        }
        // The default index -1 and an index past the list both report defaultName instead of
        // failing.
        name_ = r.device >= 0 && static_cast<size_t>(r.device) < s.names.size() ? s.names[r.device] : s.defaultName;
        fake_->device_ = this;
        ++fake_->opens;
    }
    ~FakeDevice() override { close(); }

    uint32_t channels() const override { return static_cast<uint32_t>(positions_.size()); }
    std::vector<uint8_t> positions() const override { return positions_; }
    uint32_t sampleRate() const override { return fake_->setup.sampleRate; }
    std::string name() const override { return name_; }
    bool start() override {
        if (fake_->setup.startFails) return false;
        started_ = true;
        return true;
    }
    void close() override {
        // device_ doubles as the open flag. The destructor calls close() again after an explicit
        // close, and this return keeps closes and onClose from counting twice.
        if (fake_->device_ != this) return;
        fake_->device_ = nullptr;
        ++fake_->closes;
        // Runs after device_ is cleared, so deviceOpen() is already false inside the hook.
        if (fake_->setup.onClose) fake_->setup.onClose();
        started_ = false;
    }

    bool started() const { return started_; }
    std::vector<float> pull(uint32_t frames) {
        std::vector<float> out(size_t{frames} * positions_.size(), 1.0f); // stale data the callback must overwrite
        request_.callback(request_.user, out.data(), frames);
        return out;
    }

private:
    // Shared ownership keeps the setup and counters alive for close(), even if the test has
    // dropped its own pointer.
    std::shared_ptr<FakeAudio> fake_;
    AudioRequest request_;
    std::vector<uint8_t> positions_;
    std::string name_;
    bool started_ = false;
};

namespace {

class FakeBackend final : public AudioBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeAudio> fake) : fake_(std::move(fake)) {}
    bool listDevices(std::vector<std::string>& names) override {
        if (fake_->setup.listFails) return false;
        names = fake_->setup.names;
        return true;
    }
    std::unique_ptr<AudioDevice> open(const AudioRequest& request) override {
        // Recorded before the failure check, so a test can also inspect a request that was
        // refused.
        fake_->lastRequest = request;
        // FakeAudio tracks a single device, so a second open returns null until the first is
        // closed.
        if (fake_->setup.openFails || fake_->deviceOpen()) return nullptr;
        return std::make_unique<FakeDevice>(fake_, request);
    }

private:
    std::shared_ptr<FakeAudio> fake_;
};

std::shared_ptr<FakeAudio>& currentFake() {
    static std::shared_ptr<FakeAudio> fake;
    return fake;
}

} // namespace

bool FakeAudio::started() const { return device_ && device_->started(); }
uint32_t FakeAudio::channels() const { return device_ ? device_->channels() : 0; }

std::vector<float> FakeAudio::pull(uint32_t frames) {
    // Calling the callback before start() or after close() would break the device contract, so the
    // result is empty instead.
    if (!device_ || !device_->started()) return {};
    return device_->pull(frames);
}

void setFakeAudio(std::shared_ptr<FakeAudio> fake) { currentFake() = std::move(fake); }

std::unique_ptr<AudioBackend> openAudioBackend() {
    // The fake is looked up at each call; a backend made earlier keeps the one it was created
    // with.
    if (const std::shared_ptr<FakeAudio>& fake = currentFake()) {
        if (fake->setup.noBackend) return nullptr;
        return std::make_unique<FakeBackend>(fake);
    }
    return openSdlAudioBackend();
}

} // namespace vesk::platform
