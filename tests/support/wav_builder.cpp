/*
 * Builds WAV files in memory and reads their headers back. Both buildWav overloads take their
 * header from wavHeader and append the samples through put16 or put32, so the bytes come out
 * little-endian whatever the host's order. readWavHeader goes the other way with get at fixed
 * offsets, which must stay in step with the order of the puts in wavHeader.
 */
#include "tests/support/wav_builder.h"

#include <cstdlib>
#include <cstring>

namespace vesk::test {

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void putText(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }

// Folds from the last byte down, so the first byte ends up lowest: 44 AC reads as 0xAC44, which is
// 44100. The range is the caller's to check.
uint32_t get(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The 44-byte header of a one-chunk WAV file.
std::vector<uint8_t> wavHeader(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataSize) {
    const uint32_t frameBytes = channels * (bits / 8u);
    std::vector<uint8_t> b;
    putText(b, "RIFF");
    // The RIFF size does not count the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    put32(b, dataSize + 36);
    putText(b, "WAVEfmt ");
    put32(b, 16);
    put16(b, format);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * frameBytes);
    put16(b, frameBytes);
    put16(b, bits);
    putText(b, "data");
    put32(b, dataSize);
    return b;
}

} // namespace

std::vector<uint8_t> buildWav(const WavPcm16& wav) {
    const uint32_t data = static_cast<uint32_t>(wav.samples.size() * 2);
    // A stated size changes both size fields of the header, but not the samples that follow.
    std::vector<uint8_t> b = wavHeader(1, wav.channels, wav.sampleRate, 16, wav.statedDataSize.value_or(data));
    for (int16_t s : wav.samples) put16(b, static_cast<uint16_t>(s));
    return b;
}

std::vector<uint8_t> buildWav(const WavFloat32& wav) {
    std::vector<uint8_t> b = wavHeader(3, wav.channels, wav.sampleRate, 32, static_cast<uint32_t>(wav.samples.size() * 4));
    for (float s : wav.samples) {
        uint32_t bits;
        std::memcpy(&bits, &s, 4);
        put32(b, bits);
    }
    return b;
}

std::optional<WavHeader> readWavHeader(const std::string& s) {
    // The length test comes first, so the fixed offsets read after it, up to byte 43, exist.
    if (s.size() < 44 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 8, "WAVEfmt ") != 0 ||
        s.compare(36, 4, "data") != 0 || get(s, 16, 4) != 16)
        return std::nullopt;
    WavHeader h;
    h.riffSize = get(s, 4, 4);
    h.format = static_cast<uint16_t>(get(s, 20, 2));
    h.channels = static_cast<uint16_t>(get(s, 22, 2));
    h.sampleRate = get(s, 24, 4);
    h.byteRate = get(s, 28, 4);
    h.blockAlign = static_cast<uint16_t>(get(s, 32, 2));
    h.bits = static_cast<uint16_t>(get(s, 34, 2));
    h.dataSize = get(s, 40, 4);
    return h;
}

} // namespace vesk::test
