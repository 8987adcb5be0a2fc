/*
 * Turns a sound file's bytes into a Clip and feeds streamed voices from such a clip piece by
 * piece. loadClip either decodes everything to floats or, for a stream, checks that the bytes open
 * and keeps them encoded. A streamed voice has its own decoder over the clip's bytes: openStream
 * places it at the start offset, readStreamFrame refills a small buffer as the requested index
 * advances, and closeStream releases both.
 */
#include "engine/sound/audio.h"
#include "engine/sound/voice.h"

#include <algorithm>
#include <new>

namespace vesk::audio {

namespace {

constexpr const char* kDamaged = "unsupported or damaged audio file";

void setError(std::string* error, const char* text) {
    if (error) *error = text;
}

// Frames decoded per stream refill; the buffer holds one more, the kept history frame.
constexpr uint32_t kStreamFrames = 4096;

// The most samples a clip decoded whole may hold (512 MB of floats: over 20 minutes of stereo at
// 48 kHz). A few hundred kilobytes of compressed silence can decode to hours; longer sounds are
// played as streams.
constexpr uint64_t kMaxDecodedSamples = uint64_t{1} << 27;
constexpr const char* kTooLong = "too long to decode whole";

std::shared_ptr<Clip> decodeClip(std::vector<uint8_t>& bytes, bool stream, std::string* error) {
    platform::AudioDecoder decoder;
    if (!decoder.open(bytes.data(), bytes.size())) {
        setError(error, kDamaged);
        return nullptr;
    }
    auto clip = std::make_shared<Clip>();
    clip->channels = decoder.channels();
    clip->sampleRate = decoder.sampleRate();
    clip->stream = stream;
    clip->frames = decoder.frames();
    if (!stream) {
        const uint64_t channels = std::max<uint32_t>(clip->channels, 1);
        // The header's length is only a claim: never reserve more samples than the file has bytes.
        clip->samples.reserve(static_cast<size_t>(std::min<uint64_t>(channels * clip->frames, bytes.size())));
        float scratch[4096];
        // Whole frames only: stereo reads 2048 at a time, six channels 682, which fills 4092 of
        // the 4096 floats.
        const uint64_t perRead = std::max<uint64_t>(4096 / channels, 1);
        for (;;) {
            bool failed = false;
            const uint64_t got = decoder.read(scratch, perRead, &failed);
            // Tested before the append, so the vector never grows past the cap.
            if (clip->samples.size() + got * channels > kMaxDecodedSamples) {
                setError(error, kTooLong);
                return nullptr;
            }
            clip->samples.insert(clip->samples.end(), scratch, scratch + got * channels);
            // A short read marks the end. After a decoding error, what was decoded so far is kept
            // as the clip.
            if (failed || got < perRead) break;
        }
        // The length now comes from the samples themselves, replacing the one the file stated.
        clip->frames = clip->channels ? clip->samples.size() / clip->channels : 0;
    }
    decoder.close();
    if (clip->channels == 0 || clip->sampleRate == 0) {
        setError(error, "no audio data");
        return nullptr;
    }
    // Taken over last, once the decoder that was opened on this memory is closed.
    if (stream) clip->encoded = std::move(bytes);
    return clip;
}

} // namespace

std::shared_ptr<Clip> loadClip(std::vector<uint8_t> bytes, bool stream, std::string* error) {
    try {
        return decodeClip(bytes, stream, error);
    } catch (const std::bad_alloc&) {
        setError(error, kDamaged);
        return nullptr;
    } catch (const std::length_error&) {
        setError(error, kDamaged);
        return nullptr;
    }
}

ClipInfo clipInfo(const std::shared_ptr<Clip>& clip) {
    if (!clip) return {};
    return {clip->channels, clip->sampleRate, clip->frames, clip->stream};
}

bool openStream(Voice& voice, double startSeconds) {
    ClipStream& st = voice.stream;
    closeStream(st);
    const Clip& clip = *voice.clip;
    if (!st.decoder.open(clip.encoded.data(), clip.encoded.size())) return false;
    st.decoderOpen = true;
    if (startSeconds > 0) {
        double start = startSeconds * clip.sampleRate;
        // Converting a double of 2^64 or more to uint64_t is undefined, so a huge or infinite
        // offset saturates at the largest double below that. An ordinary one, 1.5 s at 44100 Hz,
        // gives frame 66150.
        uint64_t frame = start >= 18446744073709549568.0 ? UINT64_MAX : static_cast<uint64_t>(start);
        if (clip.frames != 0) frame = std::min(frame, clip.frames);
        // A start the decoder cannot reach lies past the end.
        if (!st.decoder.seek(frame)) st.atEnd = true;
        // Buffer positions count from the clip's beginning, so the first refill must be labelled
        // with the frame sought.
        st.bufferStart = frame;
    }
    return true;
}

void closeStream(ClipStream& st) {
    st.decoder.close();
    st.decoderOpen = false;
    st.atEnd = false;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(st.buffer);
    st.bufferStart = 0;
    st.bufferFrames = 0;
}

bool readStreamFrame(Voice& voice, uint64_t index, float out[2]) {
    ClipStream& st = voice.stream;
    const uint32_t channels = voice.clip->channels;
    const size_t n = std::max<uint32_t>(channels, 1);
    int rewinds = 0;
    // The index keeps counting through loops. In a looping clip of 5000 frames, the second refill
    // covers 4095 to 4999; asking for 5000 rewinds the decoder, and its frame 0 is stored as index
    // 5000.
    while (st.bufferStart + st.bufferFrames <= index) {
        if (st.atEnd) {
            // The limit on rewinds per call ends the loop for a clip that yields no frames, which
            // would otherwise rewind forever.
            if (!voice.loop || rewinds == 2 || !st.decoder.seek(0)) return false;
            st.atEnd = false;
            ++rewinds;
        }
        // The newest frame moves to the front before the refill, so the frame just before the new
        // data can still be read, even across a loop's seam.
        if (st.bufferFrames > 0) {
            std::copy_n(st.buffer.begin() + (st.bufferFrames - 1) * n, n, st.buffer.begin());
            st.bufferStart += st.bufferFrames - 1;
            st.bufferFrames = 1;
        }
        st.buffer.resize(n * (kStreamFrames + 1));
        bool failed = false;
        const uint64_t got = st.decoder.read(st.buffer.data() + st.bufferFrames * n, kStreamFrames, &failed);
        st.bufferFrames += static_cast<uint32_t>(got);
        if (failed || got < kStreamFrames) st.atEnd = true;
    }
    // Frames older than the kept one are gone; the buffer only moves forward.
    if (index < st.bufferStart) return false;
    const size_t p = static_cast<size_t>(index - st.bufferStart) * n;
    out[0] = st.buffer[p];
    // Mono is copied to both outputs; of more than two channels, only the first two are used.
    out[1] = channels >= 2 ? st.buffer[p + 1] : st.buffer[p];
    return true;
}

} // namespace vesk::audio
