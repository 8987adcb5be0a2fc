#pragma once
// Decodes a WAV, MP3 or FLAC file held in memory (libsndfile) to interleaved 32-bit floats at
// the file's own channel count and rate; integer samples s of b bits read as s / 2^(b-1).
// One decoder per thread at a time; the bytes are not copied and must outlive it.
#include <cstddef>
#include <cstdint>

namespace vesk::platform {

class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder() { close(); }
    AudioDecoder(const AudioDecoder&) = delete; // libsndfile holds a pointer to this object
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // False (and closed) when the bytes are no WAV, MP3 or FLAC file that can be read.
    bool open(const uint8_t* data, size_t size);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    uint32_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    // Length in frames as the file states it (an estimate for MP3); 0 when unknown.
    uint64_t frames() const { return frames_; }

    // Reads up to `count` frames into `out` (channels() × count floats) and returns how many were
    // read; sets `*failed` when the read stopped on an error rather than at the end.
    uint64_t read(float* out, uint64_t count, bool* failed);
    // Moves to frame `frame`; false when the file cannot go there.
    bool seek(uint64_t frame);

    struct Memory {
        const uint8_t* data = nullptr;
        int64_t size = 0;
        int64_t pos = 0;
    };

private:
    void* file_ = nullptr; // SNDFILE*
    Memory mem_;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint64_t frames_ = 0;
};

} // namespace vesk::platform
