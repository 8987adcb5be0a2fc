#pragma once
// 16-bit PCM WAV files for the sound tests, their headers read back, and sox as the outside
// converter to other formats.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct WavPcm16 {
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;
    std::vector<int16_t> samples;          // interleaved
    std::optional<uint32_t> statedDataSize; // the data chunk's size field; default: the real size
};

// A 44-byte header RIFF WAVE file followed by the samples, little-endian.
std::vector<uint8_t> buildWav(const WavPcm16& wav);

// The same layout with 32-bit IEEE float samples (format 3), for values a 16-bit file cannot hold.
struct WavFloat32 {
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;
    std::vector<float> samples; // interleaved
};
std::vector<uint8_t> buildWav(const WavFloat32& wav);

// The fields of a canonical 44-byte WAV header; nullopt when the ids are not where they belong.
struct WavHeader {
    uint32_t riffSize = 0;
    uint16_t format = 0, channels = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    uint16_t blockAlign = 0, bits = 0;
    uint32_t dataSize = 0;
};
std::optional<WavHeader> readWavHeader(const std::string& bytes);

// Converts `in` to `out` with sox (the format by out's extension); false when sox fails.
bool soxConvert(const std::filesystem::path& in, const std::filesystem::path& out,
                const std::vector<std::string>& outOptions = {});

} // namespace vesk::test
