/*
 * Opens the playback device, works out a direction for each mix channel that has one, and tears it
 * all down again. init asks the backend for the layout's channel positions, reads back what the
 * device really gives, builds the mix format from that and only then starts the device. From then
 * on the device calls deviceCallback, which mixes a block and hands it to the capture. Everything
 * works on the single AudioState, and teardown closes the device before freeing what the callback
 * reads.
 */
#include "engine/sound/audio.h"
#include "engine/sound/audio_state.h"

#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

namespace vesk::audio {

namespace {

using namespace platform;

struct LayoutRow {
    const char* name;
    std::vector<uint8_t> request; // empty: the device's own channels
};

const LayoutRow& layoutRow(Layout l) {
    // Indexed by the numeric value of Layout, so the rows must keep the enum's order. The 9 below
    // and the loop bound in layoutFromName must both match the number of rows.
    static const LayoutRow rows[] = {
        {"Default", {}},
        {"Mono", {kChannelMono}},
        {"Stereo", {kChannelFL, kChannelFR}},
        {"Quad", {kChannelFL, kChannelFR, kChannelBL, kChannelBR}},
        {"Surround", {kChannelFL, kChannelFR, kChannelFC, kChannelBL, kChannelBR}},
        {"5p1", {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelSL, kChannelSR}},
        {"7p1", {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBL, kChannelBR, kChannelSL, kChannelSR}},
        {"Prologic", {kChannelFL, kChannelFR}},
        {"Headphones", {kChannelFL, kChannelFR}},
    };
    int i = static_cast<int>(l);
    return rows[i >= 0 && i < 9 ? i : 0];
}

const char* positionName(uint8_t p) {
    static const char* const names[] = {"?", "M", "FL", "FR", "FC", "LFE", "BL", "BR",
                                        "FLC", "FRC", "BC", "SL", "SR"};
    return p < 13 ? names[p] : "?";
}

float radians(double degrees) { return static_cast<float>(degrees * std::numbers::pi / 180.0); }

// Directions of the mix channels and the indices of front left, front right and LFE.
void placeSpeakers(AudioState& s) {
    s.speakers.clear();
    s.leftChannel = s.rightChannel = s.lfeChannel = -1;
    // The angles of the back and side pairs depend on which other pairs exist, so a first pass
    // looks for them before any direction is assigned.
    bool hasBack = false, hasSide = false;
    for (uint32_t c = 0; c < s.mixChannels; ++c) {
        uint8_t p = s.mixMap[c];
        hasBack |= p == kChannelBL || p == kChannelBR;
        hasSide |= p == kChannelSL || p == kChannelSR;
    }
    const bool quad = s.mixChannels == 4 && hasBack && !hasSide;
    for (uint32_t c = 0; c < s.mixChannels; ++c) {
        const int32_t ch = static_cast<int32_t>(c);
        double deg = 0;
        // With FL FR FC LFE SL SR there is no back pair, so the sides go to -110 and 110 degrees;
        // after sorting, the speakers are channels 4, 0, 2, 1, 5. When a back pair is present too,
        // the sides move to -90 and 90 and the backs to -150 and 150.
        switch (s.mixMap[c]) {
        case kChannelFL: deg = quad ? -45 : -30; s.leftChannel = ch; break;
        case kChannelFR: deg = quad ? 45 : 30; s.rightChannel = ch; break;
        case kChannelFC: deg = 0; break;
        case kChannelBL: deg = quad ? -135 : hasSide ? -150 : -110; break;
        case kChannelBR: deg = quad ? 135 : hasSide ? 150 : 110; break;
        case kChannelSL: deg = hasBack ? -90 : -110; break;
        case kChannelSR: deg = hasBack ? 90 : 110; break;
        case kChannelFLC: deg = -15; break;
        case kChannelFRC: deg = 15; break;
        case kChannelBC: deg = 180; break;
        // The LFE channel keeps its index but gets no speaker entry, so pan's search between
        // neighbouring speakers cannot pick it. Mono and unnamed positions drop out the same way
        // below.
        case kChannelLFE: s.lfeChannel = ch; continue;
        default: continue;
        }
        s.speakers.push_back({ch, radians(deg)});
    }
    // pan walks up to the first speaker at or past the source's azimuth and pairs it with the one
    // before, which only works on an ascending list.
    std::stable_sort(s.speakers.begin(), s.speakers.end(),
                     [](const Speaker& a, const Speaker& b) { return a.azimuth < b.azimuth; });
    // Without a complete front pair both indices are replaced, by channels 0 and 1, or by 0 twice
    // on a one-channel mix. The gain code uses them as array indices, so neither may stay -1.
    if (s.leftChannel < 0 || s.rightChannel < 0) {
        s.leftChannel = 0;
        s.rightChannel = s.mixChannels >= 2 ? 1 : 0;
    }
}

// The mix bus and speakers of the device just opened.
void takeDeviceFormat(AudioState& s) {
    const std::vector<uint8_t> positions = s.device->positions();
    s.deviceChannels = s.device->channels();
    s.outputChannels = std::min<uint32_t>(s.deviceChannels, 8);
    s.sampleRate = s.device->sampleRate();
    s.mixMap.fill(kChannelNone);
    // Here the bus is not as wide as the output: five channels are mixed while outputChannels
    // keeps the device's own count, so the two must not be used for one another.
    if (s.layout == Layout::Prologic) {
        s.mixChannels = 5;
        s.mixMap = {kChannelFL, kChannelFR, kChannelFC, kChannelBL, kChannelBR, 0, 0, 0};
    } else {
        s.mixChannels = s.outputChannels;
        // A channel whose position the device does not report stays kChannelNone and so gets no
        // direction.
        for (uint32_t c = 0; c < s.mixChannels && c < positions.size(); ++c) s.mixMap[c] = positions[c];
        if (s.mixChannels == 1) s.mixMap[0] = kChannelMono;
    }
    placeSpeakers(s);
}

void deviceCallback(void* user, float* out, uint32_t frames) {
    auto& s = *static_cast<AudioState*>(user);
    // Mixing fills the block that the capture then copies, so this order must stay.
    mixBlock(s, out, frames);
    appendCapture(s, out, frames);
}

// Closes the device (no callback runs after it) and the audio system.
void closeDevice(AudioState& s) {
    // The device came from the context, so it goes first. A failed init also ends up here, with no
    // device to close.
    if (s.device) s.device->close();
    s.device.reset();
    s.running = false;
    s.context.reset();
    s.contextOpen = false;
}

} // namespace

AudioState& audioState() {
    static AudioState state;
    return state;
}

AudioState::~AudioState() {
    // The device's thread must stop before the voices and buses it mixes are freed.
    closeDevice(*this);
}

Layout layoutFromName(const std::string& name) {
    for (int i = 1; i < 9; ++i) {
        if (name == layoutRow(static_cast<Layout>(i)).name) return static_cast<Layout>(i);
    }
    return Layout::Default;
}

const char* layoutName(Layout layout) { return layoutRow(layout).name; }

std::vector<std::string> deviceNames() {
    std::vector<std::string> names;
    // Uses a backend of its own, dropped on return, so the list is available before init and the
    // shared state is not touched.
    std::unique_ptr<AudioBackend> backend = openAudioBackend();
    if (backend && !backend->listDevices(names)) names.clear();
    return names;
}

bool init(const InitOptions& options) {
    AudioState& s = audioState();
    if (s.running) return true;
    s.context = openAudioBackend();
    if (!s.context) {
        logWrite(LogLevel::Warn, "audio: no audio backend, the game runs silent");
        return false;
    }
    s.contextOpen = true;

    AudioRequest request;
    if (options.device != "Default") {
        std::vector<std::string> names;
        if (s.context->listDevices(names)) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i] == options.device) request.device = static_cast<int>(i); // the last of equal names
            }
        }
        // The index is still negative when no name matched or the list could not be read; both
        // cases fall back to the default device.
        if (request.device < 0)
            logWrite(LogLevel::Warn, "audio: device \"" + options.device + "\" not found, using the default");
    }
    s.layout = options.layout;
    request.positions = layoutRow(options.layout).request;
    // A mix has at most 8 channels; a device that still opens wider gets its other channels silent.
    request.maxChannels = 8;
    request.callback = &deviceCallback;
    request.user = &s;
    s.device = s.context->open(request);
    if (!s.device || s.device->channels() == 0) {
        logWrite(LogLevel::Warn, "audio: no output device, the game runs silent");
        closeDevice(s);
        return false;
    }
    // Must come before the start: the callback may run as soon as the device does and needs the
    // channel counts and mix map. The capture header below needs the channel count and rate too.
    takeDeviceFormat(s);

    if (!options.capturePath.empty()) openCapture(s, options.capturePath);

    // Set before describeOutput, which names the device only while running. A failed start leaves
    // it set, and init still returns true.
    s.running = true;
    if (!s.device->start()) logWrite(LogLevel::Warn, "audio: the device did not start");
    logWrite(LogLevel::Info, "audio: " + describeOutput());
    return true;
}

std::string describeOutput() {
    const AudioState& s = audioState();
    std::string names;
    for (uint32_t c = 0; c < s.outputChannels; ++c) {
        if (c) names += ' ';
        // For Prologic, mixMap describes the five-channel bus and not the output channels, so
        // their names are given directly.
        if (s.layout == Layout::Prologic) names += c == 0 ? "FL" : "FR";
        else names += positionName(c < s.mixMap.size() ? s.mixMap[c] : 0);
    }
    const std::string device = s.running && s.device ? s.device->name() : std::string();
    char line[256];
    // The text is cut at 255 characters, which a very long device name can reach.
    std::snprintf(line, sizeof line, "%u Hz, %u channels (%s), layout %s%s, device \"%s\"", s.sampleRate,
                  s.outputChannels, names.c_str(), layoutName(s.layout),
                  s.layout == Layout::Prologic ? " (5.0 bus, Lt/Rt encoded)" : "", device.c_str());
    return line;
}

void shutdown() {
    AudioState& s = audioState();
    // With the device closed, no callback can mix a voice or append to the capture, so both can be
    // taken apart. The voices are moved out under the lock, and their streams are closed after it
    // is released.
    closeDevice(s);
    std::map<int32_t, std::unique_ptr<Voice>> ended;
    {
        std::lock_guard<std::mutex> g(s.lock);
        ended.swap(s.voices);
    }
    for (auto& [id, voice] : ended) closeStream(voice->stream);
    ended.clear();
    closeCapture(s);
}

bool available() { return audioState().running; }
uint32_t outputChannels() { return audioState().outputChannels; }
uint32_t sampleRate() { return audioState().sampleRate; }
Layout layout() { return audioState().layout; }

} // namespace vesk::audio
