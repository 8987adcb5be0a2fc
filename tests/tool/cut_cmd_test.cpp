// The cut command: fitting the request to the source, the fade, the loop crossfade, the WAV it
// writes, resampling to 44100 Hz stereo, and its failures.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace vesk::test {
namespace {

using testing::HasSubstr;

constexpr uint32_t kT = 88200; // frames of the 2 s source

// Source frame i: left i % 30000, right its negative; every frame of a stretch is told apart.
int16_t rampLeft(uint64_t i) { return static_cast<int16_t>(i % 30000); }

// What an unchanged source frame's left sample becomes: read as s / 32768, written as x × 32767.
int16_t written(uint64_t i) {
    return static_cast<int16_t>(std::lround(static_cast<float>(rampLeft(i)) / 32768.0f * 32767.0f));
}

struct Cut {
    std::optional<WavHeader> header;
    std::vector<int16_t> samples;
    int16_t left(size_t i) const { return samples.at(i * 2); }
    int16_t right(size_t i) const { return samples.at(i * 2 + 1); }
    size_t frames() const { return samples.size() / 2; }
};

Cut readCut(const std::filesystem::path& p) {
    Cut c;
    const std::string file = readFile(p);
    c.header = readWavHeader(file);
    for (size_t at = 44; at + 1 < file.size(); at += 2)
        c.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8));
    return c;
}

class CutCommand : public testing::Test {
protected:
    void SetUp() override {
        WavPcm16 ramp;
        ramp.channels = 2;
        ramp.sampleRate = 44100;
        for (uint64_t i = 0; i < kT; ++i) {
            ramp.samples.push_back(rampLeft(i));
            ramp.samples.push_back(static_cast<int16_t>(-rampLeft(i)));
        }
        source = write("ramp.wav", buildWav(ramp));
    }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return dir / name;
    }
    ChildResult cut(std::vector<std::string> args) {
        args.insert(args.begin(), "cut");
        return runTool(args);
    }
    TempDir dir;
    std::filesystem::path source;
};

TEST_F(CutCommand, ARequestThatDoesNotFitMovesBackAndShortens) {
    const std::string out = (dir / "a.wav").string();
    const ChildResult r = cut({source.string(), out, "1", "2", "0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "cut: wrote " + out + " (1.5 s from 0.5 s)\n");
    const Cut c = readCut(out);
    ASSERT_EQ(c.frames(), 66150u);
    EXPECT_EQ(c.left(0), written(22050));
    EXPECT_EQ(c.right(0), -written(22050));
    EXPECT_EQ(c.left(60000), written(82050));
    // The last 4410 frames fade out linearly; the last one is silent.
    EXPECT_EQ(c.left(66149), 0);
    const uint64_t k = 1000; // frames before the last
    EXPECT_EQ(c.left(66149 - k), static_cast<int16_t>(std::lround(
                                      static_cast<float>(rampLeft(88199 - k)) / 32768.0f *
                                      (static_cast<float>(k) / 4410.0f) * 32767.0f)));
}

TEST_F(CutCommand, ALoopCrossfadesItsStartWithWhatFollows) {
    const std::string out = (dir / "loop.wav").string();
    const ChildResult r = cut({source.string(), out, "0.5", "1", "0.25", "loop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "cut: wrote " + out + " (1.0 s from 0.5 s, loop)\n");
    const Cut c = readCut(out);
    ASSERT_EQ(c.frames(), 44100u);
    // The seam: the cut starts with source frame S + L and blends into its own material.
    EXPECT_EQ(c.left(0), written(66150));
    const uint64_t i = 5000;
    const float theta = static_cast<float>(i) / 11025.0f * 1.5707963f;
    const float own = static_cast<float>(rampLeft(22050 + i)) / 32768.0f, next = static_cast<float>(rampLeft(66150 + i)) / 32768.0f;
    EXPECT_EQ(c.left(i), static_cast<int16_t>(std::lround((own * std::sin(theta) + next * std::cos(theta)) * 32767.0f)));
    EXPECT_EQ(c.left(11025), written(33075));
    EXPECT_EQ(c.left(44099), written(66149));
}

TEST_F(CutCommand, AShortenedLoopBlendsOnlyFramesThatExist) {
    const std::string out = (dir / "short.wav").string();
    // 0.1 + 1.9 + 1.0 does not fit: S 4410, L 61740, fade 30870, but only 22050 frames follow.
    const ChildResult r = cut({source.string(), out, "0.1", "1.9", "1.0", "loop"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "cut: wrote " + out + " (1.4 s from 0.1 s, loop)\n");
    const Cut c = readCut(out);
    ASSERT_EQ(c.frames(), 61740u);
    EXPECT_EQ(c.left(0), written(66150));
    EXPECT_EQ(c.left(22050), written(4410 + 22050)); // past the frames that follow: unchanged
    EXPECT_EQ(c.left(30000), written(34410));
}

TEST_F(CutCommand, EdgeCases) {
    // Length 0: a header alone.
    std::string out = (dir / "empty.wav").string();
    ChildResult r = cut({source.string(), out, "0.5", "0", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "cut: wrote " + out + " (0.0 s from 0.5 s)\n");
    std::string file = readFile(out);
    ASSERT_EQ(file.size(), 44u);
    std::optional<WavHeader> h = readWavHeader(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->riffSize, 36u);
    EXPECT_EQ(h->dataSize, 0u);
    EXPECT_EQ(h->format, 1);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sampleRate, 44100u);
    EXPECT_EQ(h->byteRate, 176400u);
    EXPECT_EQ(h->blockAlign, 4);
    EXPECT_EQ(h->bits, 16);

    // A loop without fade copies the stretch; a seventh word other than "loop" is ignored.
    for (const char* word : {"loop", "LOOP"}) {
        SCOPED_TRACE(word);
        out = (dir / "plain.wav").string();
        r = cut({source.string(), out, "0.25", "0.5", "0", word, "extra"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "cut: wrote " + out + " (0.5 s from 0.2 s" + (word[0] == 'l' ? ", loop" : "") + ")\n");
        const Cut c = readCut(out);
        ASSERT_EQ(c.frames(), 22050u);
        for (size_t i = 0; i < c.frames(); i += 1000) EXPECT_EQ(c.left(i), written(11025 + i)) << i;
        EXPECT_EQ(c.left(22049), written(33074));
    }

    // Full scale: +1.0 and -1.0 become 32767 and -32767, beyond is limited, and halves round
    // away from zero. Missing parent folders are made.
    WavFloat32 loud;
    loud.channels = 2;
    loud.sampleRate = 44100;
    loud.samples = {1.0f, -1.0f, 2.0f, -2.0f, 0.5f / 32767.0f, -1.5f / 32767.0f};
    const std::filesystem::path in = write("loud.wav", buildWav(loud));
    out = (dir / "made/for/it.wav").string();
    r = cut({in.string(), out, "0", "3", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const Cut c = readCut(out);
    EXPECT_EQ(c.samples, (std::vector<int16_t>{32767, -32767, 32767, -32767, 1, -2}));
}

TEST_F(CutCommand, OtherRatesAndChannelsBecome44kStereo) {
    const struct {
        uint16_t channels;
        uint32_t rate;
    } cases[] = {{1, 48000}, {1, 22050}, {3, 48000}, {2, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate);
        WavPcm16 w;
        w.channels = c.channels;
        w.sampleRate = c.rate;
        for (uint32_t i = 0; i < c.rate; ++i) {
            for (uint16_t ch = 0; ch < c.channels; ++ch) w.samples.push_back(static_cast<int16_t>(8192 * (ch + 1)));
        }
        const std::filesystem::path in = write("rate.wav", buildWav(w));
        const std::string out = (dir / "rate-out.wav").string();
        const ChildResult r = cut({in.string(), out, "0", "5", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "cut: wrote " + out + " (1.0 s from 0.0 s)\n"); // a whole second is 44100 frames
        const Cut cut = readCut(out);
        ASSERT_EQ(cut.frames(), 44100u);
        // Away from the edges the DC level holds: mono in both, otherwise the first two channels.
        EXPECT_NEAR(cut.left(20000), 8192 * 32767.0 / 32768, 2);
        EXPECT_NEAR(cut.right(20000), (c.channels == 1 ? 8192 : 16384) * 32767.0 / 32768, 2);
    }
}

TEST_F(CutCommand, Failures) {
    const std::string usage = "usage: vesk-tool cut <in> <out.wav> <start s> <length s> <fade s> [loop]\n";
    const std::string out = (dir / "x.wav").string();
    const std::vector<std::vector<std::string>> badLines = {
        {source.string(), out, "0", "1"},
        {source.string(), out, "-1", "1", "0"},
        {source.string(), out, "0", "-0.5", "0"},
        {source.string(), out, "0", "1", "nan"},
        {source.string(), out, "inf", "1", "0"},
        {source.string(), out, "0", "1e300", "0"},
    };
    for (const auto& args : badLines) {
        SCOPED_TRACE(args[2] + " " + args[3]);
        const ChildResult r = cut(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    ChildResult r = cut({(dir / "none.wav").string(), out, "0", "1", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cut: cannot read " + (dir / "none.wav").string() + "\n");
    const std::filesystem::path junk = write("junk.wav", {'R', 'I', 'F', 'F', 0, 0});
    r = cut({junk.string(), out, "0", "1", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cut: cannot decode " + junk.string() + "\n");
    const std::filesystem::path silent = write("nothing.wav", buildWav(WavPcm16{}));
    r = cut({silent.string(), out, "0", "1", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "cut: cannot decode " + silent.string() + "\n");

    // An output that cannot be written: the reason on standard error, the result line with
    // FAILED on standard output.
    const std::filesystem::path file = write("file.bin", {1, 2, 3});
    const struct {
        std::string out, reason;
    } outputs[] = {
        {dir.path().string(), "Is a directory"},
        {"/dev/full", "No space left on device"},
        {(file / "x.wav").string(), "Not a directory"},
    };
    for (const auto& o : outputs) {
        r = cut({source.string(), o.out, "0", "1", "0"});
        EXPECT_EQ(r.exitCode, 1) << o.out;
        EXPECT_EQ(r.out, "cut: FAILED " + o.out + " (1.0 s from 0.0 s)\n");
        EXPECT_EQ(r.err, "cut: cannot write " + o.out + ": " + o.reason + "\n");
    }
    EXPECT_EQ(readFile(file), std::string("\x01\x02\x03"));
}

} // namespace
} // namespace vesk::test
