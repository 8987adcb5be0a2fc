// Voices, their gains and the mixer, pulled block by block through the fake output; the upkeep,
// the listener, group volumes and the statistics.
#include "engine/sound/audio.h"
#include "engine/sound/audio_state.h"
#include "platform/audio_fake.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

namespace vesk::audio {
namespace {

using namespace platform;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTol = 1e-4f;

// A decoded clip that holds the same frame all along.
std::shared_ptr<Clip> dcClip(std::vector<float> frame, uint64_t frames = 48000, uint32_t rate = 48000) {
    // With the same value in every frame, interpolation and the read position have no effect on
    // the output, which then shows the bare gains.
    auto clip = std::make_shared<Clip>();
    clip->channels = static_cast<uint32_t>(frame.size());
    clip->sampleRate = rate;
    clip->frames = frames;
    for (uint64_t i = 0; i < frames; ++i) clip->samples.insert(clip->samples.end(), frame.begin(), frame.end());
    return clip;
}

// A mono clip whose frame i holds (i + 1) / scale.
std::shared_ptr<Clip> countingClip(uint64_t frames, float scale = 100.0f) {
    auto clip = dcClip({0.0f}, frames);
    // Counting from 1 keeps frame 0 apart from silence. Each value names its frame: at scale 100,
    // 0.05 is frame 4. Tests that read far into a clip pass a larger scale to stay below the
    // output limit of 1.
    for (uint64_t i = 0; i < frames; ++i) clip->samples[i] = static_cast<float>(i + 1) / scale;
    return clip;
}

VoiceParams placed(float x, float y, float z) {
    VoiceParams p;
    p.positional = true;
    // Relative places are in the listener's axes: +x right, +y up, -z ahead. The tests below rely
    // on the default distances, full gain up to 10 and silence from 100.
    p.relative = true;
    p.position = {x, y, z};
    return p;
}

// At `degrees` from straight ahead (positive to the right), in the horizontal plane, 5 units away.
VoiceParams atAzimuth(double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    // 90 degrees gives (5, 0, 0) and 0 degrees gives (0, 0, -5). A distance of 5 is inside the
    // full-gain range, so only the direction matters.
    return placed(static_cast<float>(5 * std::sin(a)), 0.0f, static_cast<float>(-5 * std::cos(a)));
}

class Mixer : public testing::Test {
protected:
    // The audio state is shared by the whole process, and some tests expect exact ids.
    void SetUp() override { audioState().nextVoiceId = 1; }
    void open(Layout layout = Layout::Stereo, FakeAudioSetup setup = {}) {
        // The fake has to be in place before init() opens the output. Tests call open()
        // themselves, some of them several times with a shutdown() between.
        fake = std::make_shared<FakeAudio>(std::move(setup));
        setFakeAudio(fake);
        ASSERT_TRUE(init({"Default", layout, ""}));
    }
    void TearDown() override {
        // The output is closed before its fake is taken away. Volumes, listener and id counter are
        // then put back by hand so that no test depends on the one before, and takeStats() empties
        // the levels gathered so far.
        shutdown();
        setFakeAudio(nullptr);
        AudioState& s = audioState();
        s.nextVoiceId = 1;
        s.masterVolume = 1.0f;
        s.groupVolumes.fill(1.0f);
        const float zero[3] = {0, 0, 0}, fwd[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        setListener(zero, fwd, up, zero);
        takeStats();
    }
    // One frame of a fresh block of 256.
    std::vector<float> frameOf(uint32_t frames = 256, uint32_t index = 255) {
        // Each call moves the voices on by a whole block. The default index is the block's last
        // frame, where a gain ramp has reached its target; index must be below frames.
        std::vector<float> out = fake->pull(frames);
        const uint32_t ch = fake->channels();
        return {out.begin() + index * ch, out.begin() + (index + 1) * ch};
    }
    // at() throws for an id that has no voice. The reference may be used only while the voice
    // stays in the map, and update() takes stopped voices out.
    Voice& voice(int id) { return *audioState().voices.at(id); }
    std::shared_ptr<FakeAudio> fake;
};

void expectFrame(const std::vector<float>& got, const std::vector<float>& want, float tol = kTol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

TEST_F(Mixer, StraightToTheSpeakers) {
    // Mono is shared by the front pair at 0.7071 each, which keeps the power at 1. Stereo on a
    // mono output is averaged: (0.25 - 0.5) / 2 = -0.125.
    const struct {
        const char* what;
        Layout layout;
        std::vector<float> source;
        std::vector<float> want;
    } cases[] = {
        {"mono on stereo", Layout::Stereo, {1.0f}, {0.70710677f, 0.70710677f}},
        {"stereo on stereo", Layout::Stereo, {0.25f, -0.5f}, {0.25f, -0.5f}},
        {"stereo on mono", Layout::Mono, {0.25f, -0.5f}, {-0.125f}},
        {"mono on mono", Layout::Mono, {0.5f}, {0.5f}},
        {"three channels: the third is ignored", Layout::Stereo, {0.25f, 0.5f, 1.0f}, {0.25f, 0.5f}},
        {"mono on 5.1 goes to the front pair", Layout::FiveOne, {1.0f}, {0.70710677f, 0.70710677f, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.layout);
        VoiceParams p;
        ASSERT_GT(play(dcClip(c.source), p), 0);
        expectFrame(frameOf(256, 0), c.want, 1e-7f); // a new voice starts at its targets
        expectFrame(frameOf(), c.want, 1e-7f);
        shutdown();
    }
}

TEST_F(Mixer, PlacedOnStereo) {
    // Gain falls in a straight line between the two distances: at 55 it is (100 - 55) / (100 - 10)
    // = 0.5. Plain stereo makes no difference between ahead and behind, so z = 55 is as good as z
    // = -55.
    const struct {
        const char* what;
        VoiceParams params;
        std::vector<float> want;
    } cases[] = {
        {"ahead", placed(0, 0, -5), {0.70710677f, 0.70710677f}},
        {"right", placed(5, 0, 0), {0.0f, 1.0f}},
        {"left", placed(-5, 0, 0), {1.0f, 0.0f}},
        {"at the listener", placed(0, 0, 0), {0.70710677f, 0.70710677f}},
        {"distance 55 of 10..100", placed(0, 0, 55), {0.5f * 0.70710677f, 0.5f * 0.70710677f}},
        {"distance 5 of 10..100", placed(0, 0, 5), {0.70710677f, 0.70710677f}},
        {"distance 100 of 10..100", placed(0, 100, 0), {0.0f, 0.0f}},
    };
    open(Layout::Stereo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = play(dcClip({1.0f}, 4800), c.params);
        ASSERT_GT(id, 0);
        expectFrame(frameOf(), c.want);
        // The output stays open for all the cases, so the old voice has to go before the next one
        // is heard.
        stop(id);
        update();
    }
}

TEST_F(Mixer, DopplerFollowsTheApproachSpeed) {
    // The rate is 340 / (340 - speed), held between 0.5 and 2: 34 gives 1.111, and -1000 would
    // give 0.254 but stops at 0.5. At 500 the divisor is negative, and the result must still be
    // the upper bound.
    const struct {
        float speed; // toward the listener
        float rate;
    } cases[] = {{34.0f, 340.0f / 306.0f}, {0.0f, 1.0f}, {-340.0f, 0.5f}, {-1000.0f, 0.5f}, {170.0f, 2.0f}, {500.0f, 2.0f}};
    open(Layout::Stereo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        VoiceParams p;
        p.positional = true;
        p.position = {0, 0, -20};
        p.velocity = {0, 0, c.speed};
        const int id = play(dcClip({1.0f}, 4800), p);
        // No block has been pulled and no update() made, so play() itself must have worked out
        // rate and distance.
        Stats st = takeStats();
        ASSERT_EQ(st.loudest.size(), 1u);
        EXPECT_NEAR(st.loudest[0].rate, c.rate, 1e-5f);
        EXPECT_NEAR(st.loudest[0].distance, 20.0f, 1e-5f);
        EXPECT_NEAR(st.loudest[0].z, -20.0f, 1e-5f);
        stop(id);
        update();
    }
    // A listener moving toward a source at rest, and a clip at half the output's rate.
    VoiceParams p;
    p.positional = true;
    p.position = {0, 0, -20};
    const float zero[3] = {0, 0, 0}, fwd[3] = {0, 0, -1}, up[3] = {0, 1, 0}, toward[3] = {0, 0, -34};
    setListener(zero, fwd, up, toward);
    play(dcClip({1.0f}, 4800, 24000), p);
    // The listener's speed goes into the numerator: (340 + 34) / 340 = 1.1. The clip's 24000 Hz
    // against 48000 halves that to 0.55.
    EXPECT_NEAR(takeStats().loudest.at(0).rate, 0.5f * 374.0f / 340.0f, 1e-5f);
}

TEST_F(Mixer, HeadphonesDelayFilterAndLevelTheFarEar) {
    open(Layout::Headphones);
    const int id = play(dcClip({1.0f}), placed(5, 0, 0));
    const Voice& v = voice(id);
    EXPECT_TRUE(v.binaural);
    // Index 0 is the left ear, the far one here. For an angle a the delay is 0.0875 x (a + sin a)
    // / 343 seconds; at a = pi / 2 and 48000 Hz that makes 31.48 samples.
    EXPECT_NEAR(v.delays[0], 31.48f, 0.01f);
    EXPECT_EQ(v.delays[1], 0.0f);
    // A one-pole filter with cutoff f has the coefficient 1 - exp(-2 pi f / rate). The far ear's
    // 1800 Hz gives 0.2099 and the near ear's 18000 Hz gives 0.9052.
    EXPECT_NEAR(v.lowpass[0], 1 - std::exp(-2 * M_PI * 1800 / 48000), 1e-5);
    EXPECT_NEAR(v.lowpass[0], 0.2099f, 1e-4f);
    EXPECT_NEAR(v.lowpass[1], 0.9052f, 1e-4f);
    // The far ear has half the near ear's gain, scaled so that the squares add up to 1: 0.2 + 0.8.
    EXPECT_NEAR(v.gains[0][0], 0.4472f, 1e-4f);
    EXPECT_NEAR(v.gains[0][1], 0.8944f, 1e-4f);
    // Once the delay line and filters have settled, DC comes out at the ear gains.
    frameOf(4096);
    expectFrame(frameOf(), {0.4472136f, 0.8944272f});

    // Mirrored to the left, and a source behind is dulled on both ears.
    const int left = play(dcClip({1.0f}), placed(-5, 0, 0));
    EXPECT_NEAR(voice(left).delays[1], 31.48f, 0.01f);
    EXPECT_EQ(voice(left).delays[0], 0.0f);
    const int behind = play(dcClip({1.0f}), placed(0, 0, 5));
    // Straight behind, both ears get the same cutoff of 18000 x 0.35 = 6300 Hz and equal gains, so
    // only the duller sound tells it from a source ahead.
    EXPECT_NEAR(voice(behind).lowpass[0], 1 - std::exp(-2 * M_PI * 18000 * 0.35 / 48000), 1e-5);
    EXPECT_NEAR(voice(behind).lowpass[1], voice(behind).lowpass[0], 1e-7f);
    EXPECT_NEAR(voice(behind).gains[0][0], 0.70710677f, 1e-6f);
}

TEST_F(Mixer, SurroundPanning) {
    // Straight overhead has no direction in the horizontal plane, so the power is split evenly
    // over the speakers other than the LFE: five of 5.1, seven of 7.1.
    const float r5 = std::sqrt(1.0f / 5), r7 = std::sqrt(1.0f / 7);
    // Panning turns the place between two neighbouring speakers into an angle of 0 to 90 degrees,
    // with cosine and sine as the gains. 45 degrees lies 15 into the 80 between FR at 30 and SR at
    // 110; 170 lies 20 into the 60 between BR and BL.
    const double t45 = 15.0 / 80 * M_PI / 2, t170 = 20.0 / 60 * M_PI / 2;
    const struct {
        const char* what;
        Layout layout;
        VoiceParams params;
        std::vector<float> want;
    } cases[] = {
        // FL FR FC LFE SL SR
        {"5.1 at 45 degrees", Layout::FiveOne, atAzimuth(45),
         {0, static_cast<float>(std::cos(t45)), 0, 0, 0, static_cast<float>(std::sin(t45))}},
        {"5.1 overhead", Layout::FiveOne, placed(0, 5, 0), {r5, r5, r5, 0, r5, r5}},
        {"5.1 ahead", Layout::FiveOne, atAzimuth(0), {0, 0, 1, 0, 0, 0}},
        {"5.1 at the listener", Layout::FiveOne, placed(0, 0, 0), {0.70710677f, 0.70710677f, 0, 0, 0, 0}},
        // FL FR FC LFE BL BR SL SR: 170 degrees lies between BR at 150 and BL at -150.
        {"7.1 wraps past 150 degrees", Layout::SevenOne, atAzimuth(170),
         {0, 0, 0, 0, static_cast<float>(std::sin(t170)), static_cast<float>(std::cos(t170)), 0, 0}},
        {"7.1 overhead", Layout::SevenOne, placed(0, 5, 0), {r7, r7, r7, 0, r7, r7, r7, r7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.layout);
        ASSERT_GT(play(dcClip({1.0f}), c.params), 0);
        expectFrame(frameOf(), c.want);
        shutdown();
    }
    // 5.1 at 45 degrees, by value.
    open(Layout::FiveOne);
    play(dcClip({1.0f}), atAzimuth(45));
    std::vector<float> f = frameOf();
    // The pan angle is 15 / 80 of a quarter turn, 0.2945 radians. Channel 1 is FR with its cosine,
    // channel 5 is SR with its sine.
    EXPECT_NEAR(f[1], 0.9569f, 1e-4f);
    EXPECT_NEAR(f[5], 0.2903f, 1e-4f);
}

TEST_F(Mixer, PrologicEncodesSurroundOutOfPhase) {
    open(Layout::Prologic);
    const int ahead = play(dcClip({0.5f}), atAzimuth(0));
    expectFrame(frameOf(), {0.70710677f * 0.5f, 0.70710677f * 0.5f});
    stop(ahead);
    update();
    play(dcClip({0.5f}), atAzimuth(180));
    // A source behind comes out with opposite signs, so left and right cancel when summed, while
    // the source ahead is equal on both. This sign is what a surround decoder separates the two
    // by.
    expectFrame(frameOf(), {-0.70710677f * 0.5f, 0.70710677f * 0.5f});
}

TEST_F(Mixer, ChangesRampOverOneBlock) {
    open(Layout::Stereo);
    const int id = play(dcClip({1.0f}), VoiceParams{});
    // The first block settles the voice at full gain, so the ramp below has a known start.
    fake->pull(256);
    setVolume(id, 0.0f);
    const uint32_t n = 256;
    std::vector<float> out = fake->pull(n);
    // The gain moves before each frame is written: frame 0 is already at 255/256 of the old gain
    // and frame 255 is exactly 0, so the next block starts without a jump.
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_NEAR(out[i * 2], 0.70710677f * static_cast<float>(n - 1 - i) / n, 1e-6f) << i;
    EXPECT_EQ(frameOf()[0], 0.0f);
    // set3D waits for the next gain computation.
    const float right[3] = {5, 0, 0}, still[3] = {0, 0, 0};
    setVolume(id, 1.0f);
    fake->pull(256);
    set3D(id, true, right, still, 10, 100);
    expectFrame(frameOf(), {0.70710677f, 0.70710677f});
}

TEST_F(Mixer, LoopingAndEndingWithinABlock) {
    open(Layout::Mono);
    VoiceParams loop;
    loop.loop = true;
    const int looping = play(countingClip(10), loop);
    // 25 frames are two full passes of the 10-frame clip and 5 frames more. The reported position
    // is the one inside the clip, 5 / 48000 s, not the total time played.
    std::vector<float> out = fake->pull(25);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_FLOAT_EQ(out[i], static_cast<float>(i % 10 + 1) / 100) << i;
    EXPECT_NEAR(positionSeconds(looping), 5.0 / 48000, 1e-12);
    stop(looping);
    update();

    const int once = play(countingClip(10), VoiceParams{});
    out = fake->pull(25);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_FLOAT_EQ(out[i], i < 10 ? static_cast<float>(i + 1) / 100 : 0.0f) << i;
    // The voice reports its end before any upkeep has run; update() then removes it, which the
    // voice count shows.
    EXPECT_FALSE(isPlaying(once));
    update();
    EXPECT_EQ(takeStats().voices, 0u);

    // A start past the end: a looping voice starts over, any other ends at once.
    VoiceParams late = loop;
    // One second is frame 48000, far beyond the 10 frames of the clip.
    late.start = 1.0;
    const int lateLoop = play(countingClip(10), late);
    EXPECT_FLOAT_EQ(fake->pull(3)[0], 0.01f);
    stop(lateLoop);
    late.loop = false;
    const int lateOnce = play(countingClip(10), late);
    EXPECT_FLOAT_EQ(fake->pull(3)[0], 0.0f);
    EXPECT_FALSE(isPlaying(lateOnce));
}

TEST_F(Mixer, PitchInterpolatesBetweenFrames) {
    open(Layout::Mono);
    VoiceParams p;
    p.pitch = 0.5f;
    play(countingClip(10), p);
    std::vector<float> out = fake->pull(6);
    // The cursor moves half a frame per output frame. Output 1 is at 0.5, halfway between 0.01 and
    // 0.02, so 0.015.
    const float want[] = {0.01f, 0.015f, 0.02f, 0.025f, 0.03f, 0.035f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-7f) << i;
}

// Across the loop seam the interpolation runs from the last frame into the first one.
TEST_F(Mixer, ALoopingClipInterpolatesAcrossItsSeam) {
    open(Layout::Mono);
    VoiceParams p;
    p.pitch = 0.5f;
    p.loop = true;
    play(countingClip(10), p);
    std::vector<float> out = fake->pull(24);
    EXPECT_NEAR(out[18], 0.10f, 1e-7f);   // cursor 9
    // Output 19 is at 19 x 0.5 = 9.5. Reading silence instead of frame 0 as the neighbour would
    // give 0.05 here and click on each pass.
    EXPECT_NEAR(out[19], 0.055f, 1e-7f);  // cursor 9.5: halfway from 0.10 back to 0.01
    EXPECT_NEAR(out[20], 0.01f, 1e-7f);   // cursor 10 is frame 0 again
    EXPECT_NEAR(out[21], 0.015f, 1e-7f);
}

// Volumes above 1 act as 1, below 0 as 0, when a voice starts and when its volume is set.
TEST_F(Mixer, VolumesAreClampedToOne) {
    open(Layout::Mono);
    const struct {
        float volume;
        float want;
    } cases[] = {{2.0f, 0.25f}, {1.0f, 0.25f}, {0.5f, 0.125f}, {-1.0f, 0.0f}, {1e30f, 0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        VoiceParams p;
        p.volume = c.volume;
        // The clip's level of 0.25 leaves room under the output limit: an unclamped volume of 2
        // would show up as 0.5 and not be hidden by the limit.
        const int id = play(dcClip({0.25f}), p);
        expectFrame(frameOf(), {c.want}, 1e-7f);
        // Going down to 0 first makes sure that the second result comes from setVolume() and is
        // not left over from play().
        setVolume(id, 0.0f);
        fake->pull(256);
        setVolume(id, c.volume);
        fake->pull(256); // the ramp back up
        expectFrame(frameOf(), {c.want}, 1e-7f);
        stop(id);
        update();
    }
}

// The far ear hears the signal later by a fractional number of samples, interpolated toward the
// older sample. A ramp x(n) = (n + 1) / 300 through a delay d and the one-pole filter of
// coefficient k settles at x(n - d) - (1 - k) / k / 300.
TEST_F(Mixer, HeadphoneDelaysAreFractionalAndPointBackInTime) {
    open(Layout::Headphones);
    // The distance is 5 and the sine of the angle 3 / 5 = 0.6, to the right, so the left ear is
    // the far one. At scale 300 the 256 frames read stay below 256 / 300 = 0.853, clear of the
    // limit.
    const int id = play(countingClip(4096, 300.0f), placed(3, 0, -4));
    const Voice& v = voice(id);
    const float delay = v.delays[0];
    EXPECT_NEAR(delay, 15.227f, 0.001f); // asin 0.6 + 0.6, over 343, at 48000
    EXPECT_EQ(v.delays[1], 0.0f);
    const std::vector<float> out = fake->pull(256);
    // By these frames the filter's start from zero has died away. At frame 200 the far ear hears
    // the ramp at 200 - 15.227, a value of 0.619; a delay applied the wrong way round would read
    // 0.721.
    for (uint32_t n : {200u, 255u}) {
        for (int ear = 0; ear < 2; ++ear) {
            const double d = ear == 0 ? delay : 0.0, k = v.lowpass[ear];
            const double want = v.gains[0][ear] * ((n - d + 1) / 300.0 - (1 - k) / k / 300.0);
            EXPECT_NEAR(out[n * 2 + static_cast<uint32_t>(ear)], want, 2e-6) << "frame " << n << " ear " << ear;
        }
    }
}

TEST_F(Mixer, AStreamedFlacAtPitchThreeQuartersEqualsItsDecodedClip) {
    test::TempDir dir;
    test::WavPcm16 wav;
    // A fixed seed gives the same noise on every run. Neighbouring samples are unrelated, so a
    // frame skipped or repeated when the stream refills its buffer shows up, which a smooth signal
    // could hide.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        wav.samples.push_back(static_cast<int16_t>((x >> 16) & 0x7FFF) - 16384);
    }
    const std::vector<uint8_t> bytes = test::buildWav(wav);
    std::ofstream(dir / "noise.wav", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(test::soxConvert(dir / "noise.wav", dir / "noise.flac"));
    std::ifstream in(dir / "noise.flac", std::ios::binary);
    const std::vector<uint8_t> flac{std::istreambuf_iterator<char>(in), {}};

    auto render = [&](bool stream) {
        std::string error;
        std::shared_ptr<Clip> clip = loadClip(flac, stream, &error);
        // GoogleTest's ASSERT macros need a function that returns void, so this lambda uses
        // EXPECT.
        EXPECT_TRUE(clip) << error;
        open(Layout::Mono);
        VoiceParams p;
        p.pitch = 0.75f;
        const int id = play(clip, p);
        EXPECT_GT(id, 0);
        std::vector<float> all;
        // 60 blocks of 512 are 30720 frames, more than the 26667 the clip lasts at this pitch, so
        // the comparison also covers the end and the silence after it.
        for (int b = 0; b < 60; ++b) {
            std::vector<float> block = fake->pull(512);
            all.insert(all.end(), block.begin(), block.end());
        }
        EXPECT_FALSE(isPlaying(id));
        shutdown();
        return all;
    };
    const std::vector<float> decoded = render(false), streamed = render(true);
    ASSERT_EQ(decoded.size(), streamed.size());
    // Two silent results would be equal as well, so this makes sure that there is sound late in
    // the clip.
    EXPECT_NE(decoded[20000], 0.0f);
    EXPECT_EQ(decoded[26700], 0.0f); // 20000 frames at 0.75 end after 26667
    for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], streamed[i]) << i;
}

TEST_F(Mixer, PlayRefusals) {
    VoiceParams p;
    // Refusal is a return value of 0, which is never a voice's id. Here the output has not been
    // opened yet.
    EXPECT_EQ(play(dcClip({1.0f}), p), 0); // not running
    open();
    EXPECT_EQ(play(nullptr, p), 0);
    EXPECT_EQ(play(std::make_shared<Clip>(), p), 0);
    auto bad = std::make_shared<Clip>();
    bad->stream = true;
    // The clip has bytes, but no decoder can open them; the stream is opened inside play(), so the
    // failure surfaces there.
    bad->encoded = {1, 2, 3};
    EXPECT_EQ(play(bad, p), 0);
    // 4 is the first value past the last group. Such a number must be turned away before it can
    // index the group volumes.
    for (int32_t g : {4, -1, 1000}) {
        p.group = static_cast<Group>(g);
        EXPECT_EQ(play(dcClip({1.0f}), p), 0) << g;
    }
    EXPECT_EQ(takeStats().voices, 0u);
    // The id is 1 in spite of all the refusals above, so a refused play() uses up no id.
    EXPECT_EQ(play(dcClip({1.0f}), VoiceParams{}), 1);
    EXPECT_EQ(play(dcClip({1.0f}), VoiceParams{}), 2);
    // Operations on ids that name no voice do nothing.
    for (int id : {0, 3, -1}) {
        EXPECT_FALSE(isPlaying(id));
        stop(id);
        setVolume(id, 0.5f);
        EXPECT_EQ(positionSeconds(id), 0.0);
    }
}

TEST_F(Mixer, VoiceIdsWrapToOneAndSkipIdsInUse) {
    open();
    const int first = play(dcClip({1.0f}), VoiceParams{});
    ASSERT_EQ(first, 1);
    // After the largest id the count goes back to 1, not into a signed overflow. Id 1 still
    // belongs to the first voice, so the next free one is 2.
    audioState().nextVoiceId = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(play(dcClip({1.0f}), VoiceParams{}), std::numeric_limits<int32_t>::max());
    const int wrapped = play(dcClip({1.0f}), VoiceParams{});
    EXPECT_EQ(wrapped, 2);
    EXPECT_TRUE(isPlaying(first));
    EXPECT_EQ(takeStats().voices, 3u);
}

TEST_F(Mixer, ScriptValuesThatAreNoNumbersStayFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 is itself a valid float, but its square overflows to infinity on the way to a distance,
    // so large finite places need the same care as NaN and infinity.
    const struct {
        const char* what;
        Layout layout;
        VoiceParams params;
    } cases[] = {
        {"NaN volume", Layout::Stereo, [] { VoiceParams p; p.volume = kNaN; return p; }()},
        {"NaN position", Layout::Stereo, placed(kNaN, 0, 0)},
        {"NaN position, 7.1", Layout::SevenOne, placed(0, kNaN, 0)},
        {"NaN position, headphones", Layout::Headphones, placed(kNaN, 0, 1)},
        {"huge position", Layout::Headphones, placed(3e38f, 0, -3e38f)},
        {"infinite position", Layout::FiveOne, placed(inf, 0, 0)},
        {"NaN velocity", Layout::Stereo, [] { VoiceParams p = placed(0, 0, 0); p.relative = false; p.position = {0, 0, -5};
                                              p.velocity = {kNaN, 0, 0}; return p; }()},
        {"NaN distances", Layout::Stereo, [] { VoiceParams p = placed(0, 0, -50); p.minDistance = kNaN; p.maxDistance = kNaN; return p; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.layout);
        const int id = play(dcClip({1.0f}), c.params);
        ASSERT_GT(id, 0);
        update();
        for (float x : fake->pull(512)) ASSERT_TRUE(std::isfinite(x));
        // The output limit turns NaN into silence, so finite samples alone prove little. The
        // voice's own gain and step are checked as well.
        const Voice& v = voice(id);
        EXPECT_TRUE(std::isfinite(v.gain));
        EXPECT_TRUE(std::isfinite(v.step));
        shutdown();
    }
    // Pitch: NaN and nothing below 0.01 play at the floor; a huge one at a bounded step.
    open(Layout::Mono);
    for (float pitch : {kNaN, -inf, 0.0f, 1e30f, inf}) {
        SCOPED_TRACE(pitch);
        VoiceParams p;
        p.pitch = pitch;
        p.loop = true;
        const int id = play(countingClip(100), p);
        EXPECT_TRUE(std::isfinite(voice(id).step));
        EXPECT_GE(voice(id).step, 0.01f);
        for (float x : fake->pull(512)) ASSERT_TRUE(std::isfinite(x));
        // A huge step passes the end of the 100-frame clip many times in one output frame; the
        // position must still be brought back inside it.
        EXPECT_LT(positionSeconds(id), 100.0 / 48000);
        stop(id);
        update();
    }
}

TEST_F(Mixer, TheLimitClampsAndSilencesNaN) {
    open(Layout::Stereo);
    const int loud = play(dcClip({4.0f, -4.0f}), VoiceParams{});
    expectFrame(frameOf(), {1.0f, -1.0f}, 0.0f);
    stop(loud);
    const int id = play(dcClip({1.0f}), VoiceParams{});
    // NaN parameters are stopped earlier, as the test above shows, so the gains are overwritten
    // directly to reach the limit.
    voice(id).gains[0][0] = voice(id).gains[0][1] = kNaN; // what the limit must still catch
    voice(id).currentInit = false;
    expectFrame(frameOf(), {0.0f, 0.0f}, 0.0f);
}

TEST_F(Mixer, UpkeepMixesTheSixtyFourLoudest) {
    open();
    std::vector<int> ids;
    for (int i = 0; i < 70; ++i) {
        VoiceParams p;
        // Volumes rise from 0.01 to 0.70, so the quietest voices come first. Keeping simply the 64
        // oldest would fail the test: voices 0 to 5 have to give way.
        p.volume = static_cast<float>(i + 1) / 100;
        ids.push_back(play(dcClip({0.001f}, 4800), p));
    }
    update();
    Stats st = takeStats();
    EXPECT_EQ(st.voices, 70u);
    EXPECT_EQ(st.mixed, 64u);
    EXPECT_EQ(st.virtualVoices, 6u);
    EXPECT_EQ(st.paused, 0u);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(voice(ids[i]).isVirtual, i < 6) << i;
    // Virtual voices keep advancing.
    fake->pull(480);
    // 480 frames at 48000 Hz are 0.01 s, for the unheard voice as for the loudest one.
    EXPECT_NEAR(positionSeconds(ids[0]), 0.01, 1e-9);
    EXPECT_NEAR(positionSeconds(ids[69]), 0.01, 1e-9);
}

TEST_F(Mixer, AVoiceOutOfRangeIsVirtualAndKeepsItsPlace) {
    open();
    // At 150 the voice is beyond the outer distance of 100, so its gain is 0 and update() takes it
    // out of the mix.
    const int id = play(countingClip(48000, 100000.0f), placed(0, 0, -150));
    update();
    Stats st = takeStats();
    EXPECT_EQ(st.mixed, 0u);
    EXPECT_EQ(st.virtualVoices, 1u);
    EXPECT_EQ(fake->pull(480), std::vector<float>(960, 0.0f));
    EXPECT_NEAR(positionSeconds(id), 0.01, 1e-9);
    const float right[3] = {5, 0, 0}, still[3] = {0, 0, 0};
    set3D(id, true, right, still, 10, 100);
    update();
    EXPECT_FALSE(voice(id).isVirtual);
    const std::vector<float> out = fake->pull(2);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    // Frame 480 of the clip, on the right, ramping up from silence over the block.
    EXPECT_FLOAT_EQ(out[1], 0.5f * 481.0f / 100000);
    // The ramp spans the block, here only 2 frames long: the gain is 1/2 on the first and 1 on the
    // second. The clip's frame 481 holds 482 / 100000.
    EXPECT_FLOAT_EQ(out[3], 482.0f / 100000);
}

TEST_F(Mixer, StoppedPausedAndStatistics) {
    open();
    const int stopped = play(dcClip({0.5f}), VoiceParams{});
    const int paused = play(dcClip({0.5f}), VoiceParams{});
    const int playing = play(dcClip({0.5f}), VoiceParams{});
    fake->pull(256);
    // The flag is set by hand to show two things: update() does not touch it on a paused voice,
    // and such a voice is counted as paused but not as virtual.
    voice(paused).isVirtual = true;
    setPaused(paused, true);
    stop(stopped);
    EXPECT_FALSE(isPlaying(stopped));
    EXPECT_TRUE(isPlaying(paused));
    // A stopped voice is no longer playing at once but is still counted until update() removes it,
    // hence 3 here and 2 below.
    EXPECT_EQ(takeStats().voices, 3u);
    update();
    Stats st = takeStats();
    EXPECT_EQ(st.voices, 2u);
    EXPECT_EQ(st.mixed, 1u);
    EXPECT_EQ(st.virtualVoices, 0u);
    EXPECT_EQ(st.paused, 1u);
    EXPECT_TRUE(voice(paused).isVirtual); // left as it was
    EXPECT_EQ(audioState().voices.count(stopped), 0u);
    setVolume(stopped, 1.0f);

    // One voice of 0.5 x 0.7071 on each channel: RMS 0.3536, in the interface group.
    const double before = positionSeconds(paused);
    // Only this block goes into the levels checked below; the one pulled with all three voices was
    // cleared by the takeStats() calls since.
    fake->pull(512);
    EXPECT_EQ(positionSeconds(paused), before);
    st = takeStats();
    EXPECT_EQ(st.channels, 2u);
    EXPECT_NEAR(st.channelRms[0], 0.35355f, 1e-4f);
    EXPECT_NEAR(st.channelRms[1], 0.35355f, 1e-4f);
    EXPECT_EQ(st.channelRms[2], 0.0f);
    EXPECT_NEAR(st.groupRms[2], 0.35355f, 1e-4f);
    EXPECT_EQ(st.groupRms[0], 0.0f);
    EXPECT_TRUE(st.loudest.empty()); // not positional
    // Taking the statistics empties the levels, so with no block pulled in between they read 0.
    // The voice counts describe the present state and stay.
    st = takeStats();
    EXPECT_EQ(st.channelRms[0], 0.0f);
    EXPECT_EQ(st.groupRms[2], 0.0f);
    EXPECT_EQ(st.mixed, 1u);
    stop(playing);
}

TEST_F(Mixer, TheLoudestPlacedVoicesAreReported) {
    open();
    for (float z : {-95.0f, -20.0f, -50.0f, -5.0f, -70.0f, -30.0f}) play(dcClip({1.0f}), placed(0, 0, z));
    // At distance 1 this voice would be among the loudest, so its absence shows that paused voices
    // are left out.
    VoiceParams pausedOne = placed(0, 0, -1);
    pausedOne.paused = true;
    play(dcClip({1.0f}), pausedOne);
    Stats st = takeStats();
    ASSERT_EQ(st.loudest.size(), 4u);
    // Only four voices are reported, loudest first, which here means nearest first: the gains are
    // 1, 0.889, 0.778 and 0.556. The voice at distance 5 was the fourth to start, hence id 4.
    const float want[] = {5, 20, 30, 50};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(st.loudest[i].distance, want[i]) << i;
    EXPECT_EQ(st.loudest[0].id, 4);
    EXPECT_EQ(st.loudest[0].group, 2);
    EXPECT_FLOAT_EQ(st.loudest[0].gain, 1.0f);
    EXPECT_NEAR(st.loudest[0].gains[0], 0.70710677f, 1e-6f);
    EXPECT_EQ(st.loudest[0].gains[2], 0.0f);
    EXPECT_FLOAT_EQ(st.loudest[0].rate, 1.0f);
}

TEST_F(Mixer, GroupAndMasterVolumes) {
    EXPECT_STREQ(groupName(Group::Effects), "effects");
    EXPECT_STREQ(groupName(Group::Ambience), "ambience");
    EXPECT_STREQ(groupName(Group::Interface), "interface");
    EXPECT_STREQ(groupName(Group::Music), "music");
    EXPECT_STREQ(groupName(static_cast<Group>(4)), "?");
    EXPECT_STREQ(groupName(static_cast<Group>(-1)), "?");
    setGroupVolume(Group::Effects, 1.5f);
    EXPECT_EQ(groupVolume(Group::Effects), 1.0f);
    setGroupVolume(Group::Effects, -0.2f);
    EXPECT_EQ(groupVolume(Group::Effects), 0.0f);
    setGroupVolume(Group::Effects, kNaN);
    EXPECT_EQ(groupVolume(Group::Effects), 0.0f);
    // A group that does not exist is ignored when set and reads as 1, so it neither changes a real
    // group nor mutes anything.
    setGroupVolume(static_cast<Group>(5), 0.0f);
    EXPECT_EQ(groupVolume(static_cast<Group>(5)), 1.0f);

    open();
    setGroupVolume(Group::Music, 0.5f);
    VoiceParams music;
    music.group = Group::Music;
    play(dcClip({1.0f}), music);
    expectFrame(frameOf(), {0.35355339f, 0.35355339f});
    setMasterVolume(3.0f);
    // The master volume is stored as given and limited only in use, so the output stays at 0.7071
    // x 0.5 = 0.3536. Group volumes are limited when they are set.
    EXPECT_EQ(audioState().masterVolume, 3.0f);
    expectFrame(frameOf(), {0.35355339f, 0.35355339f});
    setMasterVolume(0.5f);
    expectFrame(frameOf(), {0.1767767f, 0.1767767f});
    setMasterVolume(kNaN);
    expectFrame(frameOf(), {0.0f, 0.0f});
}

TEST_F(Mixer, TheListenerTurnsAndMoves) {
    open();
    const int id = play(dcClip({1.0f}), [] { VoiceParams p; p.positional = true; p.position = {5, 0, 0}; return p; }());
    expectFrame(frameOf(), {0.0f, 1.0f}); // world +x is to the right of the default listener
    // Facing +x with an up vector that leans forward: the source is straight ahead.
    const float at[3] = {0, 0, 0}, fwd[3] = {3, 0, 0}, up[3] = {1, 1, 0}, still[3] = {0, 0, 0}, none[3] = {0, 0, 0};
    setListener(at, fwd, up, still);
    // The direction given had length 3 and is stored with length 1; otherwise the offsets below
    // would come out three times too large.
    EXPECT_FLOAT_EQ(audioState().listenerForward[0], 1.0f);
    update();
    EXPECT_NEAR(voice(id).back, -5.0f, 1e-6f);
    EXPECT_NEAR(voice(id).right, 0.0f, 1e-6f);
    // The up vector's lean along the view must be taken out first. Using (1, 1, 0) merely scaled
    // to length 1 would put the source 3.54 above the listener.
    EXPECT_NEAR(voice(id).up, 0.0f, 1e-6f);
    // A zero forward keeps the direction; moving the listener puts the source behind it.
    const float past[3] = {10, 0, 0};
    setListener(past, none, up, still);
    EXPECT_FLOAT_EQ(audioState().listenerForward[0], 1.0f);
    update();
    // back is positive behind the listener. From x = 10, still facing +x, the source at x = 5 is 5
    // units behind.
    EXPECT_NEAR(voice(id).back, 5.0f, 1e-6f);
}

} // namespace
} // namespace vesk::audio
