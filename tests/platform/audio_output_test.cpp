// SDL's channel orders and the libsndfile decoder from memory.
#include "platform/audio_decoder.h"
#include "platform/audio_output_internal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

namespace vesk::platform {
namespace {

// Each row gives the wanted channel positions, the channel count to open in SDL and, for each
// wanted channel, its index in an SDL frame. In the 5.0 row the fourth wanted channel, BL, goes to
// slot 4 of 6, because slot 3 belongs to LFE.
TEST(SdlChannels, WantedPositionsFindTheirSlots) {
    const struct {
        const char* what;
        std::vector<uint8_t> wanted;
        uint32_t sdlChannels;
        std::vector<uint32_t> slots;
    } cases[] = {
        {"mono", {kChannelMono}, 1, {0}},
        {"stereo", {kChannelFL, kChannelFR}, 2, {0, 1}},
        {"quad", {kChannelFL, kChannelFR, kChannelBL, kChannelBR}, 4, {0, 1, 2, 3}},
        // SDL's five channels carry LFE, not FC: 5.0 goes into 5.1 with LFE left silent.
        {"5.0", {kChannelFL, kChannelFR, kChannelFC, kChannelBL, kChannelBR}, 6, {0, 1, 2, 4, 5}},
        {"5.1", {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelSL, kChannelSR}, 6, {0, 1, 2, 3, 4, 5}},
        {"7.1", {kChannelFL, kChannelFR, kChannelFC, kChannelLFE, kChannelBL, kChannelBR, kChannelSL, kChannelSR}, 8,
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"front pair in another order", {kChannelFR, kChannelFL}, 2, {1, 0}},
    };
    for (const auto& c : cases) {
        uint32_t n = 0;
        std::vector<uint32_t> slots;
        ASSERT_TRUE(sdlChannelSlots(c.wanted, n, slots)) << c.what;
        EXPECT_EQ(n, c.sdlChannels) << c.what;
        EXPECT_EQ(slots, c.slots) << c.what;
    }
    // From here on come the refusals, so the values left in n and slots are not looked at.
    uint32_t n = 0;
    std::vector<uint32_t> slots;
    EXPECT_FALSE(sdlChannelSlots({kChannelFLC, kChannelFRC}, n, slots));
    // Nine entries are more than the eight of 7.1, the widest layout above.
    EXPECT_FALSE(sdlChannelSlots(std::vector<uint8_t>(9, kChannelFL), n, slots));
    // A five-channel SDL frame has no FC slot, so a 5.0 mix needs the six-channel order instead.
    EXPECT_EQ(sdlChannelPositions(5),
              (std::vector<uint8_t>{kChannelFL, kChannelFR, kChannelLFE, kChannelBL, kChannelBR}));
}

TEST(SdlChannels, AFiveChannelMixSpreadsOverSixWithLfeSilent) {
    uint32_t n = 0;
    std::vector<uint32_t> slots;
    ASSERT_TRUE(sdlChannelSlots({kChannelFL, kChannelFR, kChannelFC, kChannelBL, kChannelBR}, n, slots));
    // Two interleaved frames of five; the second frame's values are the first's plus ten, so a
    // sample that lands in the wrong frame shows.
    const float mix[] = {1, 2, 3, 4, 5, 11, 12, 13, 14, 15};
    std::vector<float> out(12, 0.0f);
    // Sample c of frame f lands at f * 6 + slots[c]: the 14 is c = 3 of frame 1, so it goes to 6 +
    // 4 = 10. Indexes 3 and 9 keep the zero that out was filled with.
    spreadFrames(mix, 2, slots, out.data(), n);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 4, 5, 11, 12, 13, 0, 14, 15}));
}

// A file written by libsndfile itself, through its own virtual I/O into memory.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // One cursor shared by the seek, read, write and tell callbacks, as in a real file.
    sf_count_t pos = 0;
};

// Takes interleaved samples and returns the whole encoded file, or an empty vector after a failed
// expectation if libsndfile cannot open the format. The callbacks are plain C function pointers
// and capture nothing, so they reach the file through the user pointer, which is &m.
std::vector<uint8_t> writeWithSndfile(int format, int channels, int rate, const std::vector<int16_t>& samples) {
    MemoryFile m;
    SF_VIRTUAL_IO io{
        [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<MemoryFile*>(u)->bytes.size()); },
        [](sf_count_t off, int whence, void* u) -> sf_count_t {
            auto* f = static_cast<MemoryFile*>(u);
            // The position may go past the end; a read there gives 0 bytes, and a write there
            // grows the file, with zeros in the gap.
            f->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<sf_count_t>(f->bytes.size())) + off;
            return f->pos;
        },
        [](void* p, sf_count_t n, void* u) -> sf_count_t {
            auto* f = static_cast<MemoryFile*>(u);
            // Clamps to what is left: with 100 bytes and pos 90 a request for 20 gives 10, and
            // with pos 120 the -20 becomes 0.
            sf_count_t k = std::max<sf_count_t>(0, std::min<sf_count_t>(n, static_cast<sf_count_t>(f->bytes.size()) - f->pos));
            std::memcpy(p, f->bytes.data() + f->pos, static_cast<size_t>(k));
            f->pos += k;
            return k;
        },
        [](const void* p, sf_count_t n, void* u) -> sf_count_t {
            auto* f = static_cast<MemoryFile*>(u);
            // Grows the file just when the write ends past it. A write further back, such as a
            // header being updated, replaces bytes and keeps the size.
            if (f->bytes.size() < static_cast<size_t>(f->pos + n)) f->bytes.resize(static_cast<size_t>(f->pos + n));
            std::memcpy(f->bytes.data() + f->pos, p, static_cast<size_t>(n));
            f->pos += n;
            return n;
        },
        [](void* u) -> sf_count_t { return static_cast<MemoryFile*>(u)->pos; }};
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    if (!f) return {};
    // The count is in frames, not samples: 9000 samples in 3 channels are 3000 frames.
    sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    // Closing may still write through the callbacks to finish the file, so it has to come before
    // m.bytes is returned.
    sf_close(f);
    return m.bytes;
}

TEST(AudioDecoder, ReadsAndSeeksWhatLibsndfileWrote) {
    std::vector<int16_t> samples;
    // The ramp wraps at 65536, so it covers nearly the full range: i = 0 gives -32768, i = 1771
    // gives 32759 and i = 1772 starts again at -32740.
    for (int i = 0; i < 3000 * 3; ++i) samples.push_back(static_cast<int16_t>((i * 37 % 65536) - 32768));
    // Every format reads 16-bit samples back as s / 32768.
    std::vector<float> expected;
    // Dividing a 16-bit value by a power of two is exact in a float, which is why the results can
    // be compared without a tolerance.
    for (int16_t v : samples) expected.push_back(v / 32768.0f);
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_W64 | SF_FORMAT_PCM_16,
                       SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> file = writeWithSndfile(format, 3, 32000, samples);
        AudioDecoder d;
        ASSERT_TRUE(d.open(file.data(), file.size()));
        EXPECT_EQ(d.channels(), 3u);
        EXPECT_EQ(d.sampleRate(), 32000u);
        EXPECT_EQ(d.frames(), 3000u);
        // Room for 10 frames more than the file has, so the read below can ask past the end.
        std::vector<float> got(3000 * 3 + 30);
        // Starts as true, so the check after the read shows that read itself cleared it.
        bool failed = true;
        EXPECT_EQ(d.read(got.data(), 3010, &failed), 3000u);
        EXPECT_FALSE(failed);
        got.resize(expected.size());
        EXPECT_EQ(got, expected);
        // Frame 2999 is the last one. Its third channel is the last sample of all, and the read
        // after it finds the end: 0 frames, but no failure.
        ASSERT_TRUE(d.seek(2999));
        float last[3];
        EXPECT_EQ(d.read(last, 1, &failed), 1u);
        EXPECT_EQ(last[2], expected.back());
        EXPECT_EQ(d.read(last, 1, &failed), 0u);
        EXPECT_FALSE(failed);
        EXPECT_FALSE(d.seek(3001));
    }
}

TEST(AudioDecoder, RefusesWhatIsNoWavMp3OrFlac) {
    std::vector<int16_t> samples(200, 8192);
    // libsndfile can write both formats, so the refusal has to come from the decoder's own choice
    // of formats.
    for (int format : {SF_FORMAT_AU | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS}) {
        std::vector<uint8_t> file = writeWithSndfile(format, 1, 8000, samples);
        // Without this check a failed write would hand the decoder an empty buffer, and its
        // refusal would say nothing about the format.
        ASSERT_FALSE(file.empty());
        AudioDecoder d;
        EXPECT_FALSE(d.open(file.data(), file.size())) << format;
        EXPECT_FALSE(d.isOpen());
    }
    AudioDecoder d;
    EXPECT_FALSE(d.open(nullptr, 0));
    const uint8_t text[] = "just some text";
    EXPECT_FALSE(d.open(text, sizeof text));
    float out[2];
    bool failed = false;
    // With nothing open a read gives 0 frames and reports failure, which sets it apart from the
    // end of a file.
    EXPECT_EQ(d.read(out, 1, &failed), 0u);
    EXPECT_TRUE(failed);
}

} // namespace
} // namespace vesk::platform
