/*
 * Presents a block of bytes to libsndfile as a seekable file and reads decoded frames back from
 * it. The five mem callbacks share one Memory, whose pos is the file cursor; libsndfile gets its
 * address in open() and passes it to each callback. read() and seek() fail until open() has
 * succeeded, and open() closes any earlier file first, so one decoder can be used for several
 * files in turn.
 */
#include "platform/audio_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <limits>

namespace vesk::platform {

namespace {

using Memory = AudioDecoder::Memory;

sf_count_t memLength(void* user) { return static_cast<Memory*>(user)->size; }

sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // Refuses a target before byte 0 or past the largest count, leaving pos unchanged. With size
    // 100 and SEEK_END, offset -44 moves to 56 while -101 returns -1. A target beyond the end is
    // accepted.
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > std::numeric_limits<sf_count_t>::max() - base))
        return -1;
    m->pos = base + offset;
    return m->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // After a seek beyond the end pos can exceed size; returning 0 here keeps n below from going
    // negative.
    if (count <= 0 || m->pos >= m->size) return 0;
    sf_count_t n = std::min(count, m->size - m->pos);
    std::copy_n(m->data + m->pos, n, static_cast<uint8_t*>(ptr));
    m->pos += n;
    return n;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->pos; }

// The containers the engine plays: RIFF WAVE and its relatives, FLAC and MPEG audio.
bool playableFormat(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_MPEG: return true;
    default: return false;
    }
}

} // namespace

bool AudioDecoder::open(const uint8_t* data, size_t size) {
    close();
    // Memory holds the size as a signed count, so a size that would not fit is refused before the
    // cast.
    if (!data || size == 0 || size > static_cast<size_t>(std::numeric_limits<sf_count_t>::max())) return false;
    mem_ = Memory{data, static_cast<int64_t>(size), 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem_);
    if (!f) return false;
    // file_ is still null here, so a rejected file has to be closed through f; close() would not
    // see it.
    if (!playableFormat(info.format) || info.channels <= 0 || info.samplerate < 0) {
        sf_close(f);
        return false;
    }
    file_ = f;
    channels_ = static_cast<uint32_t>(info.channels);
    sampleRate_ = static_cast<uint32_t>(info.samplerate);
    // libsndfile states an unknown length as its largest count.
    frames_ = info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<uint64_t>(info.frames) : 0;
    return true;
}

void AudioDecoder::close() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    channels_ = sampleRate_ = 0;
    frames_ = 0;
}

uint64_t AudioDecoder::read(float* out, uint64_t count, bool* failed) {
    if (failed) *failed = false;
    if (!file_) {
        if (failed) *failed = true;
        return 0;
    }
    auto* f = static_cast<SNDFILE*>(file_);
    sf_count_t want = static_cast<sf_count_t>(std::min<uint64_t>(count, std::numeric_limits<sf_count_t>::max()));
    // Counts frames, not single samples: 512 stereo frames write 1024 floats to out.
    sf_count_t got = sf_readf_float(f, out, want);
    if (got < 0) got = 0;
    // A short read alone is not a failure. With 300 frames left, a request for 1024 returns 300
    // and sets failed just when libsndfile also reports an error.
    if (got < want && failed && sf_error(f) != SF_ERR_NO_ERROR) *failed = true;
    return static_cast<uint64_t>(got);
}

bool AudioDecoder::seek(uint64_t frame) {
    if (!file_ || frame > static_cast<uint64_t>(std::numeric_limits<sf_count_t>::max())) return false;
    return sf_seek(static_cast<SNDFILE*>(file_), static_cast<sf_count_t>(frame), SEEK_SET) >= 0;
}

} // namespace vesk::platform
