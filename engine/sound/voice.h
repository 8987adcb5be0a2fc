#pragma once
// A playing instance of a clip and the reader that decodes a streamed clip for it. Internal to
// vesk::audio: voices live in the audio state's table, are touched by the mixer on the device
// thread under the audio lock, and are created and deleted on the main thread.
#include "engine/sound/audio.h"
#include "platform/audio_decoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::audio {

// Decodes a streamed clip 4096 frames at a time. Frame indices count from the voice's start
// point and keep growing when a looping stream starts over.
struct ClipStream {
    platform::AudioDecoder decoder; // over the clip's encoded bytes
    bool decoderOpen = false;
    bool atEnd = false;             // the decoder reported its end or an error
    std::vector<float> buffer;      // decoded frames, interleaved; the first may be kept history
    uint64_t bufferStart = 0;       // stream index of buffer's first frame
    uint32_t bufferFrames = 0;
};

struct Voice {
    int32_t id = 0;
    std::shared_ptr<Clip> clip;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool paused = false;
    bool stopped = false; // stop was asked
    bool positional = false;
    bool relative = false;
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};
    float minDistance = 10.0f;
    float maxDistance = 100.0f;
    int32_t group = 0;

    // Targets of the last gain computation. Row 0 takes the source's first channel (or its mono
    // sum), row 1 its second channel when splitStereo is set.
    float gains[2][8] = {};
    bool splitStereo = false;
    float step = 1.0f;     // source frames per output frame
    bool isVirtual = false; // advanced but not mixed
    float gain = 0.0f;     // volume x group volume x attenuation: the rank among voices
    float right = 0.0f, up = 0.0f, back = 0.0f, distance = 0.0f; // listener space
    bool binaural = false; // rendered for headphones
    float delays[2] = {0.0f, 0.0f};  // samples, left ear then right ear
    float lowpass[2] = {1.0f, 1.0f}; // one-pole coefficients; 1 is unfiltered

    // What the mixer uses; ramps toward the targets over one block.
    float currentGains[2][8] = {};
    bool currentInit = false;
    double cursor = 0.0; // source frames
    bool finished = false; // the clip ended or cannot be read further
    ClipStream stream;     // used when the clip is streamed
    float delayLine[64] = {};
    int32_t writeIndex = 0;
    float currentDelays[2] = {0.0f, 0.0f};
    float currentLowpass[2] = {1.0f, 1.0f};
    float filterState[2] = {0.0f, 0.0f};

    bool live() const { return !stopped && !finished; }
};

// Opens the voice's stream on its clip's bytes, starting `startSeconds` in; false when the
// decoder cannot read them. The first frame decoded gets index bufferStart.
bool openStream(Voice& voice, double startSeconds);
// Closes the decoder and frees the buffer.
void closeStream(ClipStream& stream);
// Frame `index` of a streamed voice as (first channel, second channel); a mono clip gives its
// value twice. False past the end of a voice that does not loop, or before bufferStart.
bool readStreamFrame(Voice& voice, uint64_t index, float out[2]);

} // namespace vesk::audio
