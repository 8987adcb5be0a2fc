#pragma once
// A playing instance of a clip and the reader that decodes a streamed clip for it. Internal to
// vesk::audio: voices live in the audio state's table, are touched by the mixer on the device
// thread under the audio lock, and are created and deleted on the main thread.
#include "engine/sound/audio.h"
#include "platform/audio_decoder.h"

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
    bool loop = false;
    ClipStream stream; // used when the clip is streamed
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
