// Clips from WAV files written here and from their FLAC and MP3 forms made by sox; streamed
// reading frame by frame.
#include "engine/sound/audio.h"
#include "engine/sound/voice.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::audio {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

test::WavPcm16 pcm(uint16_t channels, uint32_t rate, std::vector<int16_t> samples,
                   std::optional<uint32_t> statedDataSize = std::nullopt) {
    return {channels, rate, std::move(samples), statedDataSize};
}

// A ramp that differs in every frame and channel: sample i of channel c.
std::vector<int16_t> ramp(uint32_t frames, uint16_t channels) {
    std::vector<int16_t> s;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c)
            s.push_back(static_cast<int16_t>(static_cast<int32_t>((i * 7 + c * 1000) % 60000) - 30000));
    }
    return s;
}

// A 0.25 s tone, not a ramp: what lossy encoders keep.
std::vector<int16_t> tone(uint32_t frames, uint16_t channels) {
    std::vector<int16_t> s;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c) s.push_back(static_cast<int16_t>(10000 * std::sin(i * 0.05 + c)));
    }
    return s;
}

TEST(AudioClip, WavAndItsSoxForms) {
    test::TempDir dir;
    test::WavPcm16 wav = pcm(2, 44100, ramp(5000, 2));
    const std::vector<uint8_t> b = test::buildWav(wav);
    const std::filesystem::path wavPath = test::writeFile(dir / "ramp.wav", std::string(b.begin(), b.end()));
    ASSERT_TRUE(test::soxConvert(wavPath, dir / "ramp.flac"));

    for (const char* name : {"ramp.wav", "ramp.flac"}) {
        SCOPED_TRACE(name);
        for (bool stream : {false, true}) {
            std::string error;
            const std::string file = test::readFile(dir / name);
            std::shared_ptr<Clip> clip = loadClip(bytesOf(file), stream, &error);
            ASSERT_TRUE(clip) << error;
            ClipInfo info = clipInfo(clip);
            EXPECT_EQ(info.channels, 2u);
            EXPECT_EQ(info.sampleRate, 44100u);
            EXPECT_EQ(info.frames, 5000u);
            EXPECT_EQ(info.stream, stream);
            if (stream) {
                EXPECT_TRUE(clip->samples.empty());
                EXPECT_EQ(clip->encoded, bytesOf(file));
                continue;
            }
            EXPECT_TRUE(clip->encoded.empty());
            ASSERT_EQ(clip->samples.size(), wav.samples.size());
            for (size_t i = 0; i < wav.samples.size(); ++i)
                ASSERT_EQ(clip->samples[i], wav.samples[i] / 32768.0f) << "sample " << i;
        }
    }
}

TEST(AudioClip, Mp3LengthIsNearTheSource) {
    test::TempDir dir;
    test::WavPcm16 wav = pcm(1, 48000, tone(48000, 1));
    std::vector<uint8_t> b = test::buildWav(wav);
    test::writeFile(dir / "tone.wav", std::string(b.begin(), b.end()));
    ASSERT_TRUE(test::soxConvert(dir / "tone.wav", dir / "tone.mp3"));
    for (bool stream : {false, true}) {
        std::string error;
        std::shared_ptr<Clip> clip = loadClip(bytesOf(test::readFile(dir / "tone.mp3")), stream, &error);
        ASSERT_TRUE(clip) << error;
        EXPECT_EQ(clip->channels, 1u);
        EXPECT_EQ(clip->sampleRate, 48000u);
        // MP3 adds the encoder's delay and padding, and states its length as an estimate.
        EXPECT_GE(clip->frames, 48000u) << stream;
        EXPECT_LE(clip->frames, 48000u + 4 * 1152) << stream;
        if (!stream) {
            EXPECT_EQ(clip->samples.size(), clip->frames);
        }
    }
}

TEST(AudioClip, BadBytes) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"text", bytesOf("Hello, this is not a sound file at all.\n")},
        {"riff without a format", bytesOf(std::string("RIFF\x04\0\0\0WAVE", 12))},
        {"a truncated header", [] {
             std::vector<uint8_t> b = test::buildWav(pcm(2, 48000, ramp(10, 2)));
             b.resize(30);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        for (bool stream : {false, true}) {
            std::string error;
            EXPECT_FALSE(loadClip(c.bytes, stream, &error)) << c.what;
            EXPECT_EQ(error, "unsupported or damaged audio file") << c.what;
            EXPECT_FALSE(loadClip(c.bytes, stream, nullptr)); // no error text wanted
        }
    }
    // A WAV whose rate is 0: refused by the decoder or found to hold no audio, never a clip.
    std::string error;
    EXPECT_FALSE(loadClip(test::buildWav(pcm(1, 0, ramp(100, 1))), false, &error));
    EXPECT_TRUE(error == "unsupported or damaged audio file" || error == "no audio data") << error;

    ClipInfo none = clipInfo(nullptr);
    EXPECT_EQ(none.channels, 0u);
    EXPECT_EQ(none.sampleRate, 0u);
    EXPECT_EQ(none.frames, 0u);
    EXPECT_FALSE(none.stream);
}

TEST(AudioClip, AStatedLengthBeyondTheFileLoadsWhatIsThere) {
    // 200 bytes of mono samples under a data size of nearly 4 GB, and a stated size a little
    // too long: both load the 100 frames that are there.
    for (uint32_t stated : {0xFFFFFFF0u, 300u}) {
        test::WavPcm16 wav = pcm(1, 8000, ramp(100, 1), stated);
        std::string error;
        std::shared_ptr<Clip> clip = loadClip(test::buildWav(wav), false, &error);
        ASSERT_TRUE(clip) << error;
        EXPECT_EQ(clip->frames, 100u);
        EXPECT_EQ(clip->samples.size(), 100u);
        EXPECT_LE(clip->samples.capacity(), 1024u);
        EXPECT_EQ(clip->samples.back(), wav.samples.back() / 32768.0f);
    }
}

TEST(AudioClip, AStatedFlacLengthBeyondItsFramesLoadsWhatIsThere) {
    test::TempDir dir;
    const test::WavPcm16 wav = pcm(1, 8000, ramp(1000, 1));
    const std::vector<uint8_t> b = test::buildWav(wav);
    test::writeFile(dir / "short.wav", std::string(b.begin(), b.end()));
    ASSERT_TRUE(test::soxConvert(dir / "short.wav", dir / "short.flac"));
    std::vector<uint8_t> flac = bytesOf(test::readFile(dir / "short.flac"));
    // STREAMINFO follows "fLaC" and its block header; bytes 18..25 end in the 36-bit total.
    ASSERT_GE(flac.size(), 42u);
    ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
    flac[21] |= 0x0F;
    for (int i = 22; i < 26; ++i) flac[i] = 0xFF;
    std::string error;
    std::shared_ptr<Clip> stream = loadClip(flac, true, &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->frames, (uint64_t{1} << 36) - 1); // the claim, as the decoder states it
    std::shared_ptr<Clip> clip = loadClip(flac, false, &error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->frames, 1000u);
    EXPECT_EQ(clip->samples.back(), wav.samples.back() / 32768.0f);
}

class StreamVoice : public testing::Test {
protected:
    // A streamed clip of `frames` frames of the ramp, in a voice opened at `start` seconds.
    void open(uint32_t frames, uint16_t channels, bool loop, double start = 0) {
        wav = pcm(channels, 10000, ramp(frames, channels));
        std::string error;
        voice.clip = loadClip(test::buildWav(wav), true, &error);
        ASSERT_TRUE(voice.clip) << error;
        voice.loop = loop;
        ASSERT_TRUE(openStream(voice, start));
    }
    // Frame `f` of the source as the reader gives it.
    std::pair<float, float> source(uint64_t f) const {
        const uint16_t n = wav.channels;
        float a = wav.samples[f * n] / 32768.0f;
        return {a, n >= 2 ? wav.samples[f * n + 1] / 32768.0f : a};
    }
    std::pair<float, float> read(uint64_t index) {
        float out[2] = {-9, -9};
        ok = readStreamFrame(voice, index, out);
        return {out[0], out[1]};
    }

    test::WavPcm16 wav;
    Voice voice;
    bool ok = false;
};

TEST_F(StreamVoice, ALoopingStreamStartsOverWithGrowingIndices) {
    open(10000, 2, true);
    EXPECT_EQ(read(0), source(0));
    EXPECT_EQ(read(9999), source(9999));
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(10000), source(0));
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(9999), source(9999)); // the kept history frame
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(10001), source(1));
    EXPECT_EQ(read(25432), source(5432)); // a third pass
    EXPECT_TRUE(ok);
}

TEST_F(StreamVoice, EveryFrameInOrderAndItsNeighbour) {
    // The mixer asks for floor(position) and the next frame; across refills both stay readable.
    open(9000, 2, false);
    for (uint64_t f = 0; f + 1 < 9000; ++f) {
        ASSERT_EQ(read(f), source(f)) << f;
        ASSERT_EQ(read(f + 1), source(f + 1)) << f;
    }
    read(9000);
    EXPECT_FALSE(ok);
}

TEST_F(StreamVoice, PastTheEndOrBeforeTheBuffer) {
    open(10000, 2, false);
    read(9999);
    EXPECT_TRUE(ok);
    read(10000);
    EXPECT_FALSE(ok);
    read(10000); // stays ended
    EXPECT_FALSE(ok);

    open(10000, 2, false);
    read(5000); // the buffer now starts at 4095
    EXPECT_TRUE(ok);
    read(100);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read(4095), source(4095));
    EXPECT_TRUE(ok);
}

TEST_F(StreamVoice, MonoFillsBothSlots) {
    open(3000, 1, false);
    for (uint64_t f : {0u, 1u, 2999u}) {
        std::pair<float, float> got = read(f);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got.first, wav.samples[f] / 32768.0f);
        EXPECT_EQ(got.second, got.first);
    }
}

TEST_F(StreamVoice, AStartOffsetSeeksAndNumbersFromThere) {
    open(10000, 2, false, 0.5); // 10000 Hz: frame 5000
    EXPECT_EQ(voice.stream.bufferStart, 5000u);
    EXPECT_EQ(read(5000), source(5000));
    EXPECT_TRUE(ok);
    read(4999);
    EXPECT_FALSE(ok);

    open(10000, 2, true, 3.0); // past the end: held at the end, a loop starts over
    EXPECT_EQ(voice.stream.bufferStart, 10000u);
    EXPECT_EQ(read(10000), source(0));
    EXPECT_TRUE(ok);

    open(10000, 2, false, 3.0);
    read(10000);
    EXPECT_FALSE(ok);
}

TEST_F(StreamVoice, AStreamThatCannotOpen) {
    voice.clip = std::make_shared<Clip>();
    voice.clip->stream = true;
    voice.clip->encoded = bytesOf("not sound");
    EXPECT_FALSE(openStream(voice, 0));
    EXPECT_FALSE(voice.stream.decoderOpen);
}

} // namespace
} // namespace vesk::audio
