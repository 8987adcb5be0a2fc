// The audio output on SDL's dummy driver: a real device thread that takes 22050 Hz stereo unless
// SDL's own variables say otherwise. Each case runs in a child process with the driver chosen:
// starting SDL connects to the session bus, whose library leaks a buffer when no bus is there
// (no bus is needed, so the children have it disabled).
#include "engine/sound/audio.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_builder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace vesk::audio {
namespace {

// Runs DummyDevice.DISABLED_<name> in a child on the dummy driver, with `env` added.
test::ChildResult runDummy(const std::string& name, std::map<std::string, std::optional<std::string>> env = {}) {
    test::ChildOptions o;
    // The caller's variables go in first because emplace leaves an existing key alone: with
    // {"SDL_AUDIODRIVER", "disk"} in env, the "dummy" default below is dropped.
    o.env = std::move(env);
    o.env.emplace("SDL_AUDIODRIVER", "dummy");
    o.env.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // GoogleTest skips names with the DISABLED_ prefix in an ordinary run, so a new case needs
    // both the prefix and a call from one of the AudioDevice tests below.
    return test::runTestInChild("DummyDevice.DISABLED_" + name, o);
}

class DummyDevice : public testing::Test {
protected:
    // A failed ASSERT leaves the case early, so the device is closed here too. Cases that have
    // already called shutdown() run it a second time, which it has to tolerate.
    void TearDown() override { shutdown(); }
};

TEST_F(DummyDevice, DISABLED_ListsItsOneDevice) {
    EXPECT_EQ(deviceNames(), std::vector<std::string>{"System audio output device"});
}

TEST_F(DummyDevice, DISABLED_OpensLayouts) {
    // "Default" is described with an empty device name, while a device asked for by name is
    // quoted. Surround is 5.1 without its LFE, and Prologic opens two channels for a 5.0 bus that
    // is folded into them.
    const struct {
        Layout layout;
        const char* device;
        const char* description;
    } cases[] = {
        {Layout::Default, "Default", "22050 Hz, 2 channels (FL FR), layout Default, device \"\""},
        {Layout::Surround, "Default", "22050 Hz, 5 channels (FL FR FC BL BR), layout Surround, device \"\""},
        {Layout::FiveOne, "Default", "22050 Hz, 6 channels (FL FR FC LFE SL SR), layout 5p1, device \"\""},
        {Layout::SevenOne, "Default",
         "22050 Hz, 8 channels (FL FR FC LFE BL BR SL SR), layout 7p1, device \"\""},
        {Layout::Quad, "System audio output device",
         "22050 Hz, 4 channels (FL FR BL BR), layout Quad, device \"System audio output device\""},
        {Layout::Mono, "Default", "22050 Hz, 1 channels (M), layout Mono, device \"\""},
        {Layout::Prologic, "Default",
         "22050 Hz, 2 channels (FL FR), layout Prologic (5.0 bus, Lt/Rt encoded), device \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(layoutName(c.layout));
        ASSERT_TRUE(init({c.device, c.layout, ""}));
        EXPECT_TRUE(available());
        EXPECT_EQ(describeOutput(), c.description);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the device thread run
        // Closing inside the loop lets the next layout start from a closed device.
        shutdown();
        EXPECT_FALSE(available());
    }
}

TEST_F(DummyDevice, DISABLED_CapturesWhatTheDevicePlays) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "half.wav";
    ASSERT_TRUE(init({"Default", Layout::Default, path.string()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Capturing starts just before shutdown(), so the log holds what closing the capture writes
    // and nothing from the half second of playing.
    testing::internal::CaptureStderr();
    shutdown();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[info] audio: capture closed ("), std::string::npos) << log;

    const std::string file = test::readFile(path);
    std::optional<test::WavHeader> h = test::readWavHeader(file);
    ASSERT_TRUE(h);
    EXPECT_GT(h->dataSize, 0u);
    // A RIFF size leaves out the 8 bytes of the tag and the size field itself; the data size
    // leaves out the whole 44-byte header. Both depend on the final length, so the file is read
    // only after shutdown().
    EXPECT_EQ(h->riffSize, file.size() - 8);
    EXPECT_EQ(h->dataSize, file.size() - 44);
    EXPECT_EQ(h->format, 1);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sampleRate, 22050u);
    // A frame is 2 channels of 2 bytes, so 4 bytes, and a second takes 22050 x 4 = 88200 bytes.
    EXPECT_EQ(h->byteRate, 22050u * 4);
    EXPECT_EQ(h->blockAlign, 4);
    EXPECT_EQ(h->bits, 16);

    // libsndfile reads it as the same stereo 16-bit PCM WAV.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(static_cast<uint64_t>(info.frames), h->dataSize / 4);
    sf_close(f);
}

TEST_F(DummyDevice, DISABLED_Init) {
    const char* capture = std::getenv("CAPTURE_PATH");
    // The result is printed, not asserted: AnUnknownDriverIsNoBackend expects "init 0" together
    // with exit code 0. The parent tests search the child's output for this line, so its wording
    // is part of the check.
    bool ok = init({"Default", Layout::Default, capture ? capture : ""});
    std::printf("init %d: %s\n", ok, describeOutput().c_str());
    // std::exit does not return to the fixture, so TearDown() and its shutdown() are skipped. The
    // short wait lets the device thread get going first.
    if (std::getenv("NO_SHUTDOWN")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fflush(stdout);
        std::exit(0); // the device thread still runs while the process ends
    }
}

// Mono DC at half scale.
std::shared_ptr<Clip> halfScaleClip(uint64_t frames, uint32_t rate = 48000) {
    auto clip = std::make_shared<Clip>();
    // The fields are filled by hand and must agree: one channel means one sample a frame. At an
    // output of 48000 Hz the default rate needs no resampling.
    clip->channels = 1;
    clip->sampleRate = rate;
    clip->frames = frames;
    clip->samples.assign(frames, 0.5f);
    return clip;
}

std::vector<int16_t> captureSamples(const std::filesystem::path& path) {
    const std::string file = test::readFile(path);
    std::vector<int16_t> v;
    // Samples start after the 44-byte header, low byte first. The casts to uint8_t stop a byte
    // above 0x7F from spreading its sign into the high half: 0x41, 0x2D gives 0x2D41 = 11585. An
    // odd last byte is dropped.
    for (size_t at = 44; at + 1 < file.size(); at += 2)
        v.push_back(static_cast<int16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8));
    return v;
}

TEST_F(DummyDevice, DISABLED_MixesAVoiceIntoTheCapture) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "voice.wav";
    ASSERT_TRUE(init({"Default", Layout::Default, path.string()}));
    // The parent sets the rate to 48000. At another rate the clip would be resampled and the exact
    // count of 9600 below would not hold.
    ASSERT_EQ(describeOutput(), "48000 Hz, 2 channels (FL FR), layout Default, device \"\"");
    const int id = play(halfScaleClip(4800), VoiceParams{});
    ASSERT_GT(id, 0);
    // The device thread keeps real time only when it gets the processor: under load a tenth of a
    // second of sound can take far longer, so wait up to ten seconds.
    for (int i = 0; i < 500 && isPlaying(id); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        update();
    }
    EXPECT_FALSE(isPlaying(id));
    shutdown();
    size_t tone = 0, silent = 0, other = 0;
    // The expected level is 0.5 x 0.70711 x 32767 = 11584.9, rounded to 11585. Anything else but
    // silence counts as other, so a fade at the start or end of the voice would fail the test.
    for (int16_t s : captureSamples(path)) ++(s == 11585 ? tone : s == 0 ? silent : other);
    EXPECT_EQ(tone, 9600u); // 4800 frames on both channels
    EXPECT_GT(silent, 0u);
    EXPECT_EQ(other, 0u);
}

TEST_F(DummyDevice, DISABLED_TheDiskDriverWritesWhatIsCaptured) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "surround.wav";
    ASSERT_TRUE(init({"Default", Layout::Surround, path.string()}));
    ASSERT_EQ(describeOutput(), "48000 Hz, 5 channels (FL FR FC BL BR), layout Surround, device \"\"");
    VoiceParams p;
    // The place is in the listener's own axes, where -z is ahead: x = 3 is to the right and z = 1
    // slightly behind.
    p.positional = true;
    p.relative = true;
    p.position = {3.0f, 0.0f, 1.0f}; // between FR and BR
    p.loop = true;
    ASSERT_GT(play(halfScaleClip(4800), p), 0);
    // Wait until the driver has written two clip lengths (6 float channels a frame), not for a fixed
    // time: a loaded machine runs the device thread late.
    const std::filesystem::path raw = std::getenv("SDL_DISKAUDIOFILE");
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        // On an error file_size returns the largest value, which would pass the comparison, so ec
        // is checked too: the file may not exist yet. Two clip lengths are 2 x 4800 x 24 = 230400
        // bytes.
        if (std::filesystem::file_size(raw, ec) >= 2 * 4800 * 24 && !ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shutdown();

    const std::vector<int16_t> captured = captureSamples(path);
    const std::string rawBytes = test::readFile(raw);
    // The divisions drop an unfinished frame at the end of either file; a raw frame is 6 floats,
    // or 24 bytes.
    const size_t rawFrames = rawBytes.size() / 24, capturedFrames = captured.size() / 5;
    std::vector<float> rawSamples(rawFrames * 6);
    std::memcpy(rawSamples.data(), rawBytes.data(), rawFrames * 24);
    for (size_t i = 0; i < rawFrames; ++i) ASSERT_EQ(rawSamples[i * 6 + 3], 0.0f) << i; // LFE
    // The driver may write blocks before the capture opens, so the capture matches the raw output
    // from some whole frame on: find that frame, then every captured sample must match.
    const size_t slots[5] = {0, 1, 2, 4, 5}; // SDL's 5.1 order; slot 3 is its LFE
    // Compares only the overlap of the two recordings. skip must not exceed rawFrames, or the
    // unsigned subtraction wraps. The scaling by 32767 and the rounding have to equal the
    // capture's own, since the samples are compared exactly.
    auto matchesFrom = [&](size_t skip) {
        const size_t frames = std::min(rawFrames - skip, capturedFrames);
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 5; ++c)
                if (captured[i * 5 + c] != static_cast<int16_t>(std::lrint(rawSamples[(skip + i) * 6 + slots[c]] * 32767.0f)))
                    return false;
        return true;
    };
    size_t skip = 0;
    while (skip < rawFrames && !matchesFrom(skip)) ++skip;
    ASSERT_LT(skip, rawFrames) << "the capture matches the driver's output at no frame";
    const size_t frames = std::min(rawFrames - skip, capturedFrames);
    // The overlap shrinks as skip grows, and a few silent frames at the end could match by chance.
    // More than one clip length must therefore agree, and the count of non-zero samples below
    // rules out a match of pure silence.
    ASSERT_GT(frames, 4800u);
    size_t loud = 0;
    for (size_t i = 0; i < frames * 5; ++i) loud += captured[i] != 0;
    EXPECT_GT(loud, 4800u);
}

TEST_F(DummyDevice, DISABLED_VoicesChangeWhileTheDeviceMixes) {
    ASSERT_TRUE(init({"Default", Layout::Headphones, ""}));
    std::shared_ptr<Clip> clip = halfScaleClip(2400);
    std::vector<int> ids;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // This thread keeps changing voices while the device thread mixes them. The round number picks
    // the mix: every second voice is placed, every third loops, and the pitch runs from 0.5 to
    // 2.0.
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        VoiceParams p;
        p.positional = round % 2 == 0;
        p.loop = round % 3 == 0;
        p.position = {static_cast<float>(round % 20) - 10.0f, 0.0f, -5.0f};
        p.pitch = 0.5f + static_cast<float>(round % 7) * 0.25f;
        ids.push_back(play(clip, p));
        // The clip lasts 2400 / 48000 = 0.05 s at pitch 1, so many of these ids belong to voices
        // that have ended. Calls on them must do nothing.
        for (size_t i = 0; i < ids.size(); ++i) {
            const float pos[3] = {static_cast<float>(round % 30) - 15.0f, 1.0f, static_cast<float>(i % 9) - 4.0f};
            const float vel[3] = {1.0f, 0.0f, -2.0f};
            set3D(ids[i], false, pos, vel, 2.0f, 50.0f);
            if ((i + round) % 5 == 0) setVolume(ids[i], 0.3f);
            if ((i + round) % 11 == 0) setPaused(ids[i], round % 2 == 0);
        }
        // Stopping the oldest voice keeps the list at 40, also when that voice loops and would
        // never end by itself.
        if (ids.size() > 40) {
            stop(ids.front());
            ids.erase(ids.begin());
        }
        const float at[3] = {0, 0, static_cast<float>(round % 5)}, fwd[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        // The position is passed as the velocity as well, so the listener's speed changes from
        // round to round along with its place.
        setListener(at, fwd, up, at);
        update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const Stats st = takeStats();
    EXPECT_GT(st.voices, 0u);
    EXPECT_EQ(st.channels, 2u);
    shutdown();
}

TEST(AudioDevice, VoicesOnADeviceThread) {
    for (const char* name : {"MixesAVoiceIntoTheCapture", "VoicesChangeWhileTheDeviceMixes"}) {
        test::ChildResult r = runDummy(name, {{"SDL_AUDIO_FREQUENCY", "48000"}});
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err; // no sanitizer report
    }
    test::TempDir dir;
    // The map's own SDL_AUDIODRIVER wins over runDummy's default. The raw file lies in this
    // process's temporary directory, which outlives the child.
    test::ChildResult r = runDummy("TheDiskDriverWritesWhatIsCaptured",
                                   {{"SDL_AUDIODRIVER", "disk"}, {"SDL_AUDIO_FREQUENCY", "48000"},
                                    {"SDL_DISKAUDIOFILE", (dir / "out.raw").string()}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(AudioDevice, Cases) {
    for (const char* name : {"ListsItsOneDevice", "OpensLayouts", "CapturesWhatTheDevicePlays"}) {
        test::ChildResult r = runDummy(name);
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    }
}

TEST(AudioDevice, ChannelsOfSdlsOwnVariables) {
    // SDL's variable decides the channel count here although the layout asked for is Default, and
    // the speaker names must follow the 8 channels really opened.
    test::ChildResult r = runDummy("Init", {{"SDL_AUDIO_CHANNELS", "8"}, {"SDL_AUDIO_FREQUENCY", "48000"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("init 1: 48000 Hz, 8 channels (FL FR FC LFE BL BR SL SR), layout Default, device \"\""),
              std::string::npos)
        << r.out;
}

TEST(AudioDevice, AnUnknownDriverIsNoBackend) {
    test::ChildResult r = runDummy("Init", {{"SDL_AUDIODRIVER", "bogus"}});
    // The child exits with 0 because Init does not assert on a failed start. The description then
    // shows 48000 Hz and two unnamed channels.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("init 0: 48000 Hz, 2 channels (? ?), layout Default, device \"\""), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[warn] audio: no audio backend, the game runs silent\n"), std::string::npos) << r.err;
}

TEST(AudioDevice, AProcessMayEndWithTheDeviceOpen) {
    test::TempDir dir;
    test::ChildResult r = runDummy("Init", {{"NO_SHUTDOWN", "1"}, {"CAPTURE_PATH", (dir / "c.wav").string()}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    // Without this line the test could pass with no device thread at all, had the start failed.
    EXPECT_NE(r.out.find("init 1: 22050 Hz, 2 channels (FL FR)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err; // no sanitizer report
}

} // namespace
} // namespace vesk::audio
